/*
 * Checks decodeBitmap and bitmapSize against pictures whose colours are known in advance. Most
 * tests write a synthetic picture into a temporary folder through the fixtures, read it back as
 * bytes with readAll, and compare the decoded floats with the colours that went in, converted to
 * linear light. The decoder sees only bytes in memory, so damage is done by cutting or overwriting
 * the vector between reading and decoding. Refusal shows as an empty result, which the tests
 * demand for malformed or unsupported input and tolerate for random damage. FloatPicture supplies
 * both the samples written to floating-point TIFFs and the values expected back, so the two sides
 * must change together.
 */
#include "platform/codecs/BitmapDecoder.h"
#include "platform/image/PixelFormat.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/TIFFBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <iterator>
#include <random>

using namespace platform::codecs;
using Format = fixtures::BitmapFormat;

namespace {

// Copies the file byte for byte; binary mode stops line-ending translation from altering image
// data. A file that cannot be opened gives an empty vector, so a fixture that wrote nothing shows
// up as a failed decode rather than as an error here.
std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// One combination of file format, stored orientation and colour profile. The tolerance belongs to
// the case because the loss depends on the format: 0.03 for HEIF, but 0.0005 for the 16-bit files.
struct Case {
    Format format;
    int orientation;
    bool displayP3;
    float tolerance; // linear light
};

// Builds the test's suffix, such as "jpeg_o6_p3" for a JPEG with orientation 6 and Display P3. The
// format's enumerator value is the index into names, so the array must keep the order of
// fixtures::BitmapFormat. Two cases differing only in tolerance would get the same name, and
// GoogleTest requires names to be unique.
std::string name(const Case& c) {
    static const char* const names[] = {"jpeg", "png8", "png16", "tiff16", "heif"};
    return std::string(names[static_cast<int>(c.format)]) + "_o" + std::to_string(c.orientation) + (c.displayP3 ? "_p3" : "");
}

class BitmapDecoding : public ::testing::TestWithParam<Case> {};

// Every patch of the scene comes back upright, in linear sRGB, whatever the file stores.
TEST_P(BitmapDecoding, PatchesComeBackUprightInLinearSRGB) {
    const Case c = GetParam();
    fixtures::TemporaryFolder folder;
    const auto picture = fixtures::patchScene(96, 64);
    fixtures::BitmapOptions options;
    options.orientation = c.orientation;
    options.displayP3 = c.displayP3;
    fixtures::writeBitmap(folder / "photo", picture, c.format, options);
    const auto bitmap = decodeBitmap(readAll(folder / "photo"));
    ASSERT_TRUE(bitmap);
    // The sides differ on purpose: a picture left lying on its side by an orientation from 5 to 8
    // would come out 64 x 96 and fail here, before pixels are indexed with a width of 96.
    ASSERT_EQ(bitmap->width, 96);
    ASSERT_EQ(bitmap->height, 64);
    // The size query has to report the upright size too, not the size as stored.
    EXPECT_EQ(bitmapSize(readAll(folder / "photo")), (std::array<int, 2>{96, 64}));
    for (int i = 0; i < 12; ++i) {
        const auto centre = fixtures::patchCentre(i, 96, 64);
        // Pixels are rows of four interleaved floats, so the offset is (y * width + x) * 4. For a
        // centre at x 10, y 2 that is (2 * 96 + 10) * 4 = 808.
        const float* p = bitmap->pixels.data() + (static_cast<std::size_t>(centre[1]) * 96 + centre[0]) * 4;
        const auto expected = fixtures::patchColors()[i];
        for (int k = 0; k < 3; ++k) {
            // The patch colours are sRGB-encoded while the decoder returns linear light, so the
            // expected value is converted before comparing; the tolerance is therefore in linear
            // units.
            EXPECT_NEAR(p[k], fixtures::linearFromSRGB(expected[k]), c.tolerance) << "patch " << i << " channel " << k;
        }
        // The scene carries only red, green and blue, so the decoder has to fill in an opaque
        // alpha.
        EXPECT_FLOAT_EQ(p[3], 1.0f);
    }
}

// The ten cases together use each orientation from 1 to 8 at least once, spread over the formats
// instead of testing every combination. The last argument names each case through name().
INSTANTIATE_TEST_SUITE_P(Formats, BitmapDecoding,
                         ::testing::Values(Case{Format::jpeg, 1, false, 0.01f}, Case{Format::jpeg, 6, true, 0.01f},
                                           Case{Format::jpeg, 8, false, 0.01f}, Case{Format::png8, 3, true, 0.004f},
                                           Case{Format::png16, 5, false, 0.0005f}, Case{Format::png16, 2, true, 0.0005f},
                                           Case{Format::tiff16, 7, true, 0.0005f}, Case{Format::tiff16, 4, false, 0.0005f},
                                           Case{Format::heif, 1, false, 0.03f}, Case{Format::heif, 6, true, 0.03f}),
                         [](const auto& info) { return name(info.param); });

// What the header promises the pixels keep: a tiled 16-bit TIFF whose edge tiles reach past the
// picture, and a CMYK JPEG with Adobe's inverted inks, read naively or through its CMYK
// profile (which swaps red and green, so a profile left unused shows), whole and reduced.
TEST(BitmapDecoder, DecodesTiledTIFFsAndCMYKJPEGsTheHeaderAccepts) {
    fixtures::TemporaryFolder folder;
    const auto picture = fixtures::patchScene(100, 70);
    struct Layout {
        // Serves both as the file name and as the trace that tells which layout failed.
        const char* name;
        Format format;
        bool tiled, cmyk, profile;
        float tolerance;
    };
    const Layout layouts[] = {
        {"tiled.tif", Format::tiff16, true, false, false, 0.0005f},
        {"cmyk.jpg", Format::jpeg, false, true, false, 0.02f},
        {"cmyk-profile.jpg", Format::jpeg, false, true, true, 0.03f},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        fixtures::BitmapOptions options;
        // Orientation 6 is a quarter turn, so the size check below also shows that tiled and CMYK
        // files are turned upright.
        options.orientation = 6;
        options.tiled = layout.tiled;
        options.cmyk = layout.cmyk;
        options.cmykProfile = layout.profile;
        fixtures::writeBitmap(folder / layout.name, picture, layout.format, options);
        const auto bytes = readAll(folder / layout.name);
        ASSERT_EQ(bitmapSize(bytes), (std::array<int, 2>{100, 70}));
        // The limit is the smallest scale the decoder may return, not a scale it must return. At
        // 0.5 a full-size bitmap is also accepted.
        for (const double reduction : {1.0, 0.5}) {
            BitmapDecodeOptions decodeOptions;
            decodeOptions.reductionLimit = reduction;
            const auto bitmap = decodeBitmap(bytes, decodeOptions);
            ASSERT_TRUE(bitmap) << reduction;
            // The full width stays that of the unreduced picture, whatever size was decoded.
            ASSERT_EQ(bitmap->fullWidth, 100);
            // Taken from the width actually returned, since the decoder chooses the reduction.
            // With a 50-pixel-wide result the scale is 0.5, and a centre at x 37 is looked up at x
            // 18.
            const double scale = double(bitmap->width) / 100;
            for (int i = 0; i < 12; ++i) {
                const auto centre = fixtures::patchCentre(i, 100, 70);
                const int x = int(centre[0] * scale), y = int(centre[1] * scale);
                const float* p = bitmap->pixels.data() + (static_cast<std::size_t>(y) * bitmap->width + x) * 4;
                auto expected = fixtures::patchColors()[i];
                if (layout.profile) std::swap(expected[0], expected[1]);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(p[k], fixtures::linearFromSRGB(expected[k]), layout.tolerance)
                        << "patch " << i << " channel " << k << " at " << reduction;
                EXPECT_FLOAT_EQ(p[3], 1.0f);
            }
        }
    }
}

// A saturated Display P3 red lies outside sRGB: extended range keeps the negative components,
// standard range clips them.
TEST(BitmapDecoder, ProfileConversionKeepsOrClipsColoursOutsideSRGB) {
    fixtures::TemporaryFolder folder;
    fixtures::Picture red;
    red.width = 8;
    red.height = 8;
    red.rgb.assign(8 * 8 * 3, 0.0f);
    // Steps over whole pixels and sets only the first of each three values, giving solid red.
    for (std::size_t i = 0; i < red.rgb.size(); i += 3) {
        red.rgb[i] = 1.0f;
    }
    fixtures::BitmapOptions options;
    options.displayP3 = true;
    // The stored 1, 0, 0 must mean the red primary of Display P3 itself. An sRGB red converted to
    // P3 for storage would come back as 1, 0, 0 and never leave the sRGB range.
    options.valuesAsGiven = true;
    fixtures::writeBitmap(folder / "red.tif", red, Format::tiff16, options);
    const auto bytes = readAll(folder / "red.tif");
    const auto extended = decodeBitmap(bytes);
    ASSERT_TRUE(extended);
    // The three expected numbers are the red column of the linear Display P3 to sRGB matrix: what
    // pure P3 red becomes in sRGB coordinates.
    EXPECT_NEAR(extended->pixels[0], 1.2249f, 2e-3f);
    EXPECT_NEAR(extended->pixels[1], -0.0421f, 2e-3f);
    EXPECT_NEAR(extended->pixels[2], -0.0196f, 2e-3f);
    BitmapDecodeOptions standard;
    standard.extendedRange = false;
    const auto clipped = decodeBitmap(bytes, standard);
    ASSERT_TRUE(clipped);
    // Clipping yields the exact bounds, 1.2249 to 1 and the two negatives to 0, so no tolerance is
    // needed.
    EXPECT_EQ(clipped->pixels[0], 1.0f);
    EXPECT_EQ(clipped->pixels[1], 0.0f);
    EXPECT_EQ(clipped->pixels[2], 0.0f);
}

// HDR values as a merge stores them: far above 1, below 0, and the odd NaN or infinity, with
// straight alpha. 20 x 18 so that 16 x 16 tiles reach past the right and bottom edges.
struct FloatPicture {
    static constexpr int width = 20, height = 18;
    std::vector<float> rgba; // as written, rows from the top

    // Fills a gradient, then overwrites the first three pixels with the awkward values. At x 19, y
    // 17 the gradient gives about 7.2, 1.37, 969 and 0.25. Green is negative in rows 0 to 4, and
    // alpha cycles through 0, 0.25, 0.5, 0.75 and 1. The finite values stay well below the
    // half-precision maximum of 65504, so storing them in 16 bits does not turn them into
    // infinity.
    FloatPicture() {
        const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                rgba.insert(rgba.end(), {0.37f * x + 0.01f * y, 0.11f * y - 0.5f, 3.0f * x * y, (x + y) % 5 / 4.0f});
            }
        }
        const float special[3][4] = {{2.5f, 40.0f, 1000.0f, 0.5f}, {nan, inf, -inf, nan}, {-0.25f, 0.0f, 1.0f, 7.0f}};
        // Treats the three rows of four as one run of 12 floats, replacing pixels 0 to 2 of the
        // top row.
        std::copy(&special[0][0], &special[0][0] + 12, rgba.begin());
    }

    // The samples' bytes as the file holds them.
    std::vector<std::uint8_t> samples(int bits, int channels) const {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < rgba.size(); ++i) {
            // With three channels this drops every fourth value, the alpha; with four it drops
            // nothing.
            if (i % 4 >= static_cast<std::size_t>(channels)) {
                continue;
            }
            std::uint8_t value[4];
            if (bits == 16) {
                const std::uint16_t half = platform::image::floatToHalf(rgba[i]);
                std::memcpy(value, &half, 2);
            } else {
                std::memcpy(value, &rgba[i], 4);
            }
            // Appends only the bytes that were filled: two for a half, four for a float.
            bytes.insert(bytes.end(), value, value + bits / 8);
        }
        return bytes;
    }

    // What the decoder should give for value i: half precision where stored so, nothing that is
    // not finite, alpha within 0...1 (1 when the file has none).
    float expected(std::size_t i, int bits, int channels) const {
        if (i % 4 == 3 && channels == 3) {
            return 1.0f;
        }
        // Making the same trip through half precision as the stored sample gives the rounded
        // value, which lets the test compare for exact equality.
        float v = bits == 16 ? platform::image::halfToFloat(platform::image::floatToHalf(rgba[i])) : rgba[i];
        // Must come before the clamp. An infinite alpha would otherwise clamp to 1 instead of 0,
        // and a NaN would not be brought into range at all. The special alphas NaN and 7 thus
        // become 0 and 1.
        v = std::isfinite(v) ? v : 0.0f;
        return i % 4 == 3 ? std::clamp(v, 0.0f, 1.0f) : v;
    }
};

// Floating-point TIFFs without a profile are the working space: read back unclamped, whatever
// their layout, with NaN and infinity made 0.
TEST(BitmapDecoder, ReadsFloatTIFFsUnclamped) {
    fixtures::TemporaryFolder folder;
    const FloatPicture picture;
    struct Layout {
        int bits, channels;
        bool tiled;
    };
    // Four layouts are enough for each bit depth and each channel count to appear both tiled and
    // in strips.
    for (const Layout layout : {Layout{16, 4, false}, Layout{16, 3, true}, Layout{32, 4, true}, Layout{32, 3, false}}) {
        SCOPED_TRACE(::testing::Message() << layout.bits << " bits, " << layout.channels << " channels, tiled " << layout.tiled);
        fixtures::FloatTIFFOptions options;
        options.bits = layout.bits;
        options.samples = layout.channels;
        options.tiled = layout.tiled;
        fixtures::writeFloatTIFF(folder / "hdr.tif", picture.width, picture.height, picture.samples(layout.bits, layout.channels),
                                 options);
        const auto bytes = readAll(folder / "hdr.tif");
        EXPECT_EQ(bitmapSize(bytes), (std::array<int, 2>{picture.width, picture.height}));
        const auto bitmap = decodeBitmap(bytes);
        ASSERT_TRUE(bitmap);
        ASSERT_EQ(bitmap->width, picture.width);
        ASSERT_EQ(bitmap->height, picture.height);
        // The bitmap has four values per pixel even when the file stores three, so its indices
        // line up with those of rgba.
        ASSERT_EQ(bitmap->pixels.size(), picture.rgba.size());
        for (std::size_t i = 0; i < picture.rgba.size(); ++i) {
            // Exact comparison works because no profile means no colour conversion. It also
            // catches a NaN that slips through, since NaN equals nothing.
            ASSERT_EQ(bitmap->pixels[i], picture.expected(i, layout.bits, layout.channels)) << "value " << i;
        }
    }
}

// A profile's curve and primaries apply beyond 1 too: P3 red at twice white through the sRGB
// curve is sRGB red far above 1, with the negative green and blue of a colour outside sRGB.
TEST(BitmapDecoder, ConvertsFloatTIFFsThroughTheirProfileUnclamped) {
    fixtures::TemporaryFolder folder;
    // Two pixels: red at twice white, then a mid grey inside the normal range as a control.
    const std::vector<float> red{2.0f, 0.0f, 0.0f, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f};
    std::vector<std::uint8_t> samples(red.size() * 4);
    std::memcpy(samples.data(), red.data(), samples.size());
    fixtures::FloatTIFFOptions options;
    options.bits = 32;
    options.iccProfile = fixtures::displayP3Profile();
    fixtures::writeFloatTIFF(folder / "p3.tif", 2, 1, samples, options);
    const auto bitmap = decodeBitmap(readAll(folder / "p3.tif"));
    ASSERT_TRUE(bitmap);
    // About 4.95, so the red expected below is about 6.07 and the green about -0.21. A decoder
    // that clamped before applying the curve would give 1.2249 instead.
    const float twice = std::pow((2.0f + 0.055f) / 1.055f, 2.4f); // the sRGB curve continued past 1
    EXPECT_NEAR(bitmap->pixels[0], 1.2249f * twice, 0.01f);
    EXPECT_NEAR(bitmap->pixels[1], -0.0421f * twice, 0.005f);
    EXPECT_NEAR(bitmap->pixels[2], -0.0196f * twice, 0.005f);
    // Indices 4 to 6 are the grey pixel's colours. Display P3 and sRGB share a white point and a
    // curve, so grey stays neutral and only the curve changes it, to about 0.214.
    for (int k = 4; k < 7; ++k) EXPECT_NEAR(bitmap->pixels[k], fixtures::linearFromSRGB(0.5f), 0.002f);
}

// Cut short, a float TIFF is refused rather than read with invented rows; damaged, it is refused
// or read with finite values only. Float planes stored apart and a DNG's mosaic stay refused.
TEST(BitmapDecoder, RefusesFloatTIFFsCutShortOrLaidOutOtherwise) {
    fixtures::TemporaryFolder folder;
    const FloatPicture picture;
    // The directory before its one uncompressed strip, so that a cut loses rows, not the header.
    fixtures::TIFFBuilder builder;
    builder.addLong(256, {picture.width});
    builder.addLong(257, {picture.height});
    builder.addShort(258, {16, 16, 16, 16});
    builder.addShort(259, {1});
    builder.addShort(262, {2});
    builder.addShort(277, {4});
    // As many rows per strip as the picture has rows, which makes the data a single strip.
    builder.addLong(278, {picture.height});
    builder.addShort(284, {1});
    builder.addShort(338, {2});
    // Marks the samples as floating point; without it TIFF readers take 16-bit samples as unsigned
    // integers.
    builder.addShort(339, {3, 3, 3, 3});
    const auto uncompressed = builder.build(picture.samples(16, 4));
    // The intact file has to decode first, or the refusals that follow would prove nothing about
    // the cut.
    ASSERT_TRUE(decodeBitmap(uncompressed));
    // Loses either a single byte or exactly two rows: 2 rows of 20 pixels at 8 bytes each, 320
    // bytes.
    for (const std::size_t lost : {std::size_t(1), std::size_t(2) * picture.width * 8}) {
        auto bytes = uncompressed;
        bytes.resize(bytes.size() - lost);
        // The directory survives the cut, so the size can still be read; only decoding needs the
        // missing samples.
        EXPECT_TRUE(bitmapSize(bytes)) << lost;
        EXPECT_FALSE(decodeBitmap(bytes)) << lost;
    }
    // A header claiming more rows and columns than its strips hold.
    EXPECT_FALSE(decodeBitmap(fixtures::withClaimedSize(uncompressed, 3000, 2000)));
    // A fixed seed repeats the same damage on every run. The tiled rounds continue from the state
    // the striped rounds leave, so changing the number of draws in one changes the damage in the
    // other.
    std::mt19937 random(5);
    for (const bool tiled : {false, true}) {
        fixtures::FloatTIFFOptions options;
        options.tiled = tiled;
        fixtures::writeFloatTIFF(folder / "hdr.tif", picture.width, picture.height, picture.samples(16, 4), options);
        const auto whole = readAll(folder / "hdr.tif");
        for (const double kept : {0.5, 0.9}) {
            auto bytes = whole;
            bytes.resize(static_cast<std::size_t>(bytes.size() * kept));
            EXPECT_FALSE(decodeBitmap(bytes)) << "tiled " << tiled << ", kept " << kept;
        }
        for (int round = 0; round < 100; ++round) {
            const auto bitmap = decodeBitmap(fixtures::randomlyDamaged(whole, random, 300));
            // Either outcome is accepted for damaged data, but a bitmap that is returned must have
            // a buffer matching its own size and no NaN or infinity.
            if (bitmap) {
                ASSERT_EQ(bitmap->pixels.size(), static_cast<std::size_t>(bitmap->width) * bitmap->height * 4);
                for (const float v : bitmap->pixels) ASSERT_TRUE(std::isfinite(v));
            }
        }
    }
    fixtures::FloatTIFFOptions planar;
    planar.planar = true;
    fixtures::writeFloatTIFF(folder / "planar.tif", picture.width, picture.height, picture.samples(16, 4), planar);
    fixtures::DNGOptions linearRaw;
    linearRaw.linearRaw = true;
    fixtures::writeFloatTIFF(folder / "hdr.tif", picture.width, picture.height, picture.samples(16, 4), {});
    const std::vector<std::vector<std::uint8_t>> refused{
        readAll(folder / "planar.tif"),
        fixtures::withClaimedSize(readAll(folder / "hdr.tif"), 100000, 100000), // beyond the pixel limit
        fixtures::makeDNG(fixtures::patchScene(32, 32), {}),
        fixtures::makeDNG(fixtures::patchScene(32, 32), linearRaw),
    };
    // Unlike the shortened files above, these are refused by the size query as well, so a caller
    // learns that they are unsupported before decoding.
    for (const auto& bytes : refused) {
        EXPECT_FALSE(bitmapSize(bytes)) << bytes.size();
        EXPECT_FALSE(decodeBitmap(bytes)) << bytes.size();
    }
}

// Reduction depends on the format: the PNG comes back at its full 400 pixels even with a limit of
// 0.25. For the JPEG, a limit of 0.25 allows 100 pixels. A limit of 0.3 means at least 120, so a
// quarter is too small and the result is 150, three eighths of the width.
TEST(BitmapDecoder, ReadsJPEGReducedButNeverBelowTheLimit) {
    fixtures::TemporaryFolder folder;
    const auto picture = fixtures::patchScene(400, 300);
    fixtures::writeBitmap(folder / "photo.jpg", picture, Format::jpeg, {});
    fixtures::writeBitmap(folder / "photo.png", picture, Format::png8, {});
    const struct {
        const char* name;
        double limit;
        int width;
    } cases[] = {{"photo.jpg", 0.25, 100}, {"photo.jpg", 0.3, 150}, {"photo.jpg", 1, 400}, {"photo.png", 0.25, 400}};
    for (const auto& c : cases) {
        BitmapDecodeOptions options;
        options.reductionLimit = c.limit;
        const auto bitmap = decodeBitmap(readAll(folder / c.name), options);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->width, c.width) << c.name << " " << c.limit;
        EXPECT_EQ(bitmap->fullWidth, 400);
        EXPECT_EQ(bitmap->fullHeight, 300);
        // Centres are computed for the returned size, so the same patch is sampled at any
        // reduction.
        const auto centre = fixtures::patchCentre(4, bitmap->width, bitmap->height);
        const float* p = bitmap->pixels.data() + (static_cast<std::size_t>(centre[1]) * bitmap->width + centre[0]) * 4;
        // The red of patch 4 is 0.8 encoded, about 0.604 in linear light.
        EXPECT_NEAR(p[0], fixtures::linearFromSRGB(0.8f), 0.01f);
    }
}

TEST(BitmapDecoder, RefusesWhatIsNoImage) {
    // The empty input matters as much as the broken headers: there is not even a first byte to
    // recognise a format by.
    const std::vector<std::vector<std::uint8_t>> inputs{
        {},
        {'h', 'e', 'l', 'l', 'o'},
        {0xff, 0xd8, 0xff, 0xe0, 0, 0},                 // a JPEG that stops after its first marker
        {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, // a PNG signature and nothing else
        {'I', 'I', 42, 0, 8, 0, 0, 0},                  // a TIFF header pointing at nothing
    };
    for (const auto& bytes : inputs) {
        EXPECT_FALSE(decodeBitmap(bytes)) << bytes.size();
        EXPECT_FALSE(bitmapSize(bytes)) << bytes.size();
    }
}

TEST(BitmapDecoder, RefusesImagesTooLargeToHold) {
    fixtures::TemporaryFolder folder;
    fixtures::writeBitmap(folder / "a.png", fixtures::patchScene(16, 16), Format::png8, {});
    auto bytes = readAll(folder / "a.png");
    // The header now claims 100000 x 100000 pixels (40 GB as floats).
    const std::uint8_t huge[8] = {0x00, 0x01, 0x86, 0xa0, 0x00, 0x01, 0x86, 0xa0};
    // A PNG starts with an 8-byte signature, then the first chunk's 4-byte length and 4-byte type,
    // so the width and height begin at byte 16. Both are big-endian, and 0x000186a0 is 100000.
    std::copy(huge, huge + 8, bytes.begin() + 16);
    EXPECT_FALSE(decodeBitmap(bytes));
}

// Bytes changed at random: each file is refused or decodes, never crashes.
TEST(BitmapDecoder, SurvivesDamagedFiles) {
    fixtures::TemporaryFolder folder;
    // The fixed seed makes a failing round repeatable, as long as the formats and the number of
    // draws stay the same.
    std::mt19937 random(11);
    for (Format format : {Format::jpeg, Format::png8, Format::tiff16, Format::heif}) {
        fixtures::writeBitmap(folder / "photo", fixtures::patchScene(48, 32), format, {});
        const auto whole = readAll(folder / "photo");
        for (int round = 0; round < 100; ++round) {
            auto bytes = whole;
            // Overwrites one to eight bytes per round, always starting from a fresh copy so that
            // damage does not build up.
            for (int flips = 1 + static_cast<int>(random() % 8); flips > 0; --flips) {
                // About half the positions are drawn from the first 300 bytes, where headers tend
                // to lie, because in a long file uniform positions would mostly hit pixel data.
                // The minimum keeps the index valid for files shorter than that.
                const std::size_t at = random() % 2 ? random() % bytes.size() : random() % std::min<std::size_t>(bytes.size(), 300);
                bytes[at] = static_cast<std::uint8_t>(random());
            }
            BitmapDecodeOptions options;
            // Asks for a reduced result so that damaged JPEGs also go through reduced decoding.
            options.reductionLimit = 0.3;
            const auto bitmap = decodeBitmap(bytes, options);
            if (bitmap) {
                EXPECT_EQ(bitmap->pixels.size(), static_cast<std::size_t>(bitmap->width) * bitmap->height * 4);
            }
        }
    }
}

// Half a file may be refused or decoded in part, in contrast to the floating-point TIFFs above,
// which must be refused. All that is required of a returned bitmap is that its buffer fits its
// stated width and height.
TEST(BitmapDecoder, TruncatedFilesFailOrDecodeWithoutCrashing) {
    fixtures::TemporaryFolder folder;
    const auto picture = fixtures::patchScene(64, 48);
    for (Format format : {Format::jpeg, Format::png8, Format::tiff16, Format::heif}) {
        fixtures::writeBitmap(folder / "photo", picture, format, {});
        auto bytes = readAll(folder / "photo");
        bytes.resize(bytes.size() / 2);
        const auto bitmap = decodeBitmap(bytes);
        if (bitmap) {
            EXPECT_EQ(bitmap->pixels.size(), static_cast<std::size_t>(bitmap->width) * bitmap->height * 4);
        }
    }
}

} // namespace
