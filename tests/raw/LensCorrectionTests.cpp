/*
 * Checks the lens correction against a plain version that handles one value at a time with
 * lensfun's modifier. A decoded photo has special values written into it and is copied twice; the
 * reference corrects one copy in place and the code under test the other. The results are compared
 * as 16-bit patterns, not as floats, so NaNs can match and a difference in the last bit counts.
 */
#include "platform/image/PixelFormat.h"
#include "platform/raw/LensCorrection.h"
#include "platform/raw/RAWDecoder.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>
#include <lensfun/lensfun.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace platform::raw;
using platform::image::floatToHalf;

namespace {

// The correction one value at a time, as it was first written: the reference for the row-wise
// conversions.
void referenceApply(const LensCorrection& correction, RGBAImage& image) {
    const auto* l = static_cast<const lfLens*>(correction.lens);
    lfModifier modifier(l, correction.cropFactor, image.width, image.height);
    // Returns the corrections lensfun can really make from this lens's calibration, which may be
    // fewer than were asked for. Passing the lens's own type as the target geometry keeps the
    // projection, and the final false asks to correct the faults, not to simulate them.
    const int flags = modifier.Initialize(l, LF_PF_F32, correction.focalLength, correction.aperture, 1000.0f, 1.0f,
                                          l->Type, LF_MODIFY_TCA | LF_MODIFY_VIGNETTING | LF_MODIFY_DISTORTION, false);
    const int width = image.width;
    const int height = image.height;
    const int stride = width * 4 * static_cast<int>(sizeof(float));
    const float* half = platform::image::halfToFloatTable();
    // Vignetting comes first because its strength depends on where a pixel lay in the photo as
    // taken. The geometry step then resamples the evened-out pixels.
    if (flags & LF_MODIFY_VIGNETTING) {
        for (int y = 0; y < height; ++y) {
            std::uint16_t* pixels = image.pixels.data() + static_cast<std::size_t>(y) * width * 4;
            std::vector<float> row(static_cast<std::size_t>(width) * 4);
            for (std::size_t i = 0; i < row.size(); ++i) {
                row[i] = half[pixels[i]];
            }
            // The UNKNOWN role makes lensfun pass over the fourth value of each pixel.
            modifier.ApplyColorModification(row.data(), 0.0f, static_cast<float>(y), width, 1,
                                            LF_CR_4(RED, GREEN, BLUE, UNKNOWN), stride);
            for (std::size_t i = 0; i < row.size(); ++i) {
                pixels[i] = floatToHalf(row[i]);
            }
        }
    }
    if (!(flags & (LF_MODIFY_TCA | LF_MODIFY_DISTORTION))) {
        return;
    }
    // The geometry step writes into the image it reads from, and a pixel may need a row that is
    // already overwritten, so it samples a copy.
    const std::vector<std::uint16_t> source(image.pixels.begin(), image.pixels.end());
    // Bilinear sample with coordinates held to the edge. At x = 239 in a 240-wide image x0 is 238
    // and tx is 1, so x1 has all the weight. The neighbour is still multiplied by zero, which
    // gives NaN if it is NaN or infinite, so skipping zero weights would change the result.
    auto sample = [&](float x, float y, int channel) {
        x = std::clamp(x, 0.0f, static_cast<float>(width - 1));
        y = std::clamp(y, 0.0f, static_cast<float>(height - 1));
        const int x0 = std::min(static_cast<int>(x), width - 2 < 0 ? 0 : width - 2);
        const int y0 = std::min(static_cast<int>(y), height - 2 < 0 ? 0 : height - 2);
        const int x1 = std::min(x0 + 1, width - 1);
        const int y1 = std::min(y0 + 1, height - 1);
        const float tx = x - static_cast<float>(x0);
        const float ty = y - static_cast<float>(y0);
        auto at = [&](int xx, int yy) { return half[source[(static_cast<std::size_t>(yy) * width + xx) * 4 + channel]]; };
        return (1 - ty) * ((1 - tx) * at(x0, y0) + tx * at(x1, y0)) + ty * ((1 - tx) * at(x0, y1) + tx * at(x1, y1));
    };
    for (int y = 0; y < height; ++y) {
        // Six floats per pixel: an x and y for each of red, green and blue, since lateral colour
        // shifts the channels differently.
        std::vector<float> coordinates(static_cast<std::size_t>(width) * 6);
        if (!modifier.ApplySubpixelGeometryDistortion(0.0f, static_cast<float>(y), width, 1, coordinates.data())) {
            continue;
        }
        std::uint16_t* out = image.pixels.data() + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const float* c = coordinates.data() + static_cast<std::size_t>(x) * 6;
            for (int k = 0; k < 3; ++k) {
                // Only the three colours are resampled; the fourth value stays as it was.
                out[4 * x + k] = floatToHalf(sample(c[2 * k], c[2 * k + 1], k));
            }
        }
    }
}

} // namespace

// Vignetting, distortion and lateral colour of a lens the database knows, over a decoded photo
// with special values written in (NaN of both signs and with payloads, infinities, negatives,
// values that round to subnormal halves or past the largest one): the same halves as the value-by-value form, at
// widths around the groups of eight values the conversions take.
TEST(LensCorrection, RowConversionsGiveTheValueByValueHalves) {
    const CameraInfo camera{"Canon", "Canon EOS 5D Mark II", "Canon EF 24-70mm f/2.8L USM"};
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // In half precision 3e-8 rounds to the smallest subnormal, about 6e-8, while 6e-5 lies just
    // below the smallest normal value, about 6.1e-5. 70000 is past the largest finite half, 65504.
    const float specials[] = {nan, -nan, inf, -inf, -0.25f, 3e-8f, 6e-5f, 65519.0f, 70000.0f, -0.0f, 1e-30f, 2.5f};
    fixtures::DNGOptions options;
    options.make = camera.make;
    options.model = camera.model;
    options.lens = camera.lens;
    options.focalLength = 24;
    auto decoder = RAWDecoder::make(
        std::make_shared<const std::vector<std::uint8_t>>(fixtures::makeDNG(fixtures::patchScene(240, 180), options)));
    ASSERT_TRUE(decoder);
    // The file names a known lens, so the decoder's own correction has to be off or the input
    // would already be corrected.
    decoder->parameters.lensCorrection = false;
    // 240 x 180, 129 x 97 and 9 x 7.
    for (double scale : {1.0, 0.5375, 0.0375}) {
        // Against groups of eight, width 240 is 30 full groups, 129 is 16 groups and one pixel,
        // and 9 is one group and one pixel.
        decoder->parameters.scaleFactor = scale;
        auto plain = decoder->takeOutputImage();
        ASSERT_TRUE(plain);
        const int width = plain->width, height = plain->height;
        for (std::size_t i = 0; i < plain->pixels.size(); i += 37) {
            if (i % 4 != 3) plain->pixels[i] = floatToHalf(specials[(i / 37) % std::size(specials)]);
        }
        // NaN halves with a payload, quiet and signalling.
        for (std::size_t i = 5; i < plain->pixels.size(); i += 101) plain->pixels[i] = i % 2 ? 0x7e01 : 0xfd55;
        for (double aperture : {2.8, 8.0}) {
            SCOPED_TRACE(testing::Message() << width << " x " << height << ", f/" << aperture);
            const auto correction = LensCorrection::find(camera, 24, aperture);
            ASSERT_TRUE(correction);
            auto copy = [&] {
                RGBAImage image;
                image.width = plain->width;
                image.height = plain->height;
                image.pixels = platform::memory::Buffer<std::uint16_t>(plain->pixels.size());
                std::copy(plain->pixels.begin(), plain->pixels.end(), image.pixels.begin());
                return image;
            };
            RGBAImage expected = copy(), got = copy();
            referenceApply(*correction, expected);
            correction->apply(got, {width, height});
            // Shows that the reference changed something, as two corrections that both did nothing
            // would also agree.
            ASSERT_NE(std::vector<std::uint16_t>(expected.pixels.begin(), expected.pixels.end()),
                      std::vector<std::uint16_t>(plain->pixels.begin(), plain->pixels.end()));
            int mismatches = 0;
            for (std::size_t i = 0; i < got.pixels.size(); ++i) {
                // The count goes up for each differing value, but only the first three are
                // printed.
                if (got.pixels[i] != expected.pixels[i] && mismatches++ < 3) {
                    ADD_FAILURE() << "value " << i << ": " << got.pixels[i] << " against " << expected.pixels[i];
                }
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
}
