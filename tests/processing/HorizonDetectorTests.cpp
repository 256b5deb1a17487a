/*
 * Checks the angle HorizonDetector proposes for levelling a picture, in sign, unit and precision.
 * The first test passes in its own measuring functions, so the arithmetic around a measurement is
 * tested without any picture content; the others let the detector measure drawn or photographed
 * scenes of known tilt. Scenes become 8-bit sRGB bitmaps and, where a turn is needed, pass through
 * the same GeometryStage::straighten that would apply a found angle, which ties detection and
 * straightening to one sign. A seascape drawn with tilt d must therefore be answered with d, and a
 * level picture already straightened by t with -t.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>

#include "Tessaly/processing/HorizonDetector.h"
#include "Tessaly/render/ColorSpaces.h"
#include "Tessaly/render/GeometryStage.h"
#include "Tessaly/render/RenderContext.h"
#include "tests/fixtures/Fixtures.h"

using namespace tessaly;
using platform::image::BitmapImage;

namespace {

// Rows are packed without padding, so 64 x 48 gives 256 bytes per row and 12288 in all. Filling
// with 255 makes the alpha opaque from the start, which put() relies on because it writes colour
// alone.
BitmapImage rgba8(int width, int height) {
    BitmapImage bitmap{width, height, platform::image::PixelFormat::RGBA8, &ColorSpaces::sRGB(), std::size_t(width) * 4, {}};
    bitmap.bytes.assign(bitmap.bytesPerRow * std::size_t(height), 255);
    return bitmap;
}

// Clamps before rounding, so values outside 0-1 cannot wrap around in the byte: 1.2 becomes 255
// and 0.5 becomes 127.5, rounded to 128. The coordinates are not checked and must lie inside the
// bitmap.
void put(BitmapImage& bitmap, int x, int y, const std::array<double, 3>& rgb) {
    std::uint8_t* p = bitmap.bytes.data() + std::size_t(y) * bitmap.bytesPerRow + std::size_t(x) * 4;
    for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::lround(std::clamp(rgb[c], 0.0, 1.0) * 255));
}

// The fixture's seascape as the 8-bit sRGB picture the editor hands over.
BitmapImage seascape(int width, int height, double degrees) {
    const auto picture = fixtures::seascape(width, height, degrees);
    BitmapImage bitmap = rgba8(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto c = picture.at(x, y);
            put(bitmap, x, y, {c[0], c[1], c[2]});
        }
    return bitmap;
}

// An opencv-doc photograph as the editor hands it over, 1024 pixels wide; with `skyShare` above 0
// that top share of it is replaced by a plain sky, which makes a real horizon over real ground.
BitmapImage photograph(const std::string& name, double skyShare = 0) {
    const auto picture = fixtures::examplePhoto(name, 1024, 683);
    BitmapImage bitmap = rgba8(1024, 683);
    // The share is cut down to whole rows: 0.4 of 683 is 273.2, so rows 0 to 272 become sky and
    // the horizon lies above row 273. A share of 0 leaves the photograph as it is.
    const int skyRows = int(683 * skyShare);
    for (int y = 0; y < 683; ++y)
        for (int x = 0; x < 1024; ++x) {
            // Runs from 0 in the top row to just under 1 above the horizon, darkening the sky from
            // (150, 190, 230) towards (130, 160, 190). The lower bound of 1 keeps the division
            // defined when there is no sky.
            const double t = double(y) / std::max(skyRows, 1);
            const auto c = picture.at(x, y);
            put(bitmap, x, y,
                y < skyRows ? std::array{(150 - 20 * t) / 255, (190 - 30 * t) / 255, (230 - 40 * t) / 255}
                            : std::array<double, 3>{c[0], c[1], c[2]});
        }
    return bitmap;
}

// Turns a bitmap the way the render pipeline does: to floats, into the working colour space,
// through the straightening stage and back to 8-bit sRGB. The result takes its size from the
// straightened image's extent, not from the input.
BitmapImage straightened(const BitmapImage& bitmap, double degrees) {
    std::vector<float> pixels;
    for (std::int64_t y = 0; y < bitmap.height; ++y)
        for (std::int64_t x = 0; x < bitmap.width; ++x)
            for (int c = 0; c < 4; ++c) pixels.push_back(bitmap.component(x, y, c));
    // Converts in place and counts pixels, not floats, hence the division by 4. It has to come
    // before the buffer is moved into the image.
    ColorSpaces::sRGB().convertToWorking(pixels.data(), pixels.size() / 4);
    const auto image = GeometryStage::straighten(
        platform::image::Image::fromRGBAFloat(bitmap.width, bitmap.height, std::move(pixels)), degrees);
    return RenderContext::shared()->context().createBitmap(image, image.extent(), platform::image::PixelFormat::RGBA8,
                                                           &ColorSpaces::sRGB());
}

} // namespace

TEST(HorizonDetector, AngleConventionAndSecondPass) {
    const BitmapImage picture = rgba8(64, 48);
    // A measurement is in radians and the answer in degrees with the sign turned round: 0.05 x 180
    // / pi = 2.8648, so -2.8648.
    const auto straighten = HorizonDetector::straightenAngle(picture, [](const BitmapImage&) { return 0.05; });
    ASSERT_TRUE(straighten);
    EXPECT_NEAR(*straighten, -2.8648, 1e-4);

    // The second measurement finds nothing: exactly the first angle.
    int calls = 0;
    // Answers on the first call and finds nothing afterwards; the count of 2 shows that the
    // refinement really measures a second time.
    const auto once = [&](const BitmapImage&) -> std::optional<double> { return ++calls == 1 ? std::optional(0.05) : std::nullopt; };
    const auto refined = HorizonDetector::refinedStraightenAngle(picture, once);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(refined, straighten);

    // Both measurements count.
    const auto twice = [](const BitmapImage&) { return 0.01; };
    // Each pass contributes -0.573 degrees, and the refined angle is their sum, about -1.146.
    EXPECT_NEAR(*HorizonDetector::refinedStraightenAngle(picture, twice), -2 * 0.01 * 180 / std::numbers::pi, 1e-12);

    const auto none = [](const BitmapImage&) -> std::optional<double> { return std::nullopt; };
    EXPECT_EQ(HorizonDetector::straightenAngle(picture, none), std::nullopt);
    EXPECT_EQ(HorizonDetector::refinedStraightenAngle(picture, none), std::nullopt);
    // An exception from the measurement must reach the caller and not be turned into "no horizon".
    const auto failing = [](const BitmapImage&) -> std::optional<double> { throw std::runtime_error("vision failed"); };
    EXPECT_THROW((void)HorizonDetector::refinedStraightenAngle(picture, failing), std::runtime_error);
}

// Straightening by the found angle levels the horizon: the sign holds from detection through
// the straightening stage.
TEST(HorizonDetector, StraighteningByTheAngleLevelsTheHorizon) {
    // One measurement may be off by 0.3 degrees, the refined one by half of that. Measuring again
    // after straightening catches a sign error, which would double the tilt instead of removing
    // it.
    for (const double tilt : {3.0, -5.0, 0.0, 12.0, -0.7}) {
        SCOPED_TRACE(tilt);
        const BitmapImage picture = seascape(1024, 683, tilt);
        const auto first = HorizonDetector::straightenAngle(picture);
        ASSERT_TRUE(first);
        EXPECT_NEAR(*first, tilt, 0.3);
        const auto refined = HorizonDetector::refinedStraightenAngle(picture);
        ASSERT_TRUE(refined);
        EXPECT_NEAR(*refined, tilt, 0.15);
        const auto level = HorizonDetector::straightenAngle(straightened(picture, *refined));
        ASSERT_TRUE(level);
        EXPECT_NEAR(*level, 0, 0.15);
    }
    // Portrait pictures and other colour forms are measured alike.
    const BitmapImage portrait = seascape(480, 720, -4);
    // A missing angle becomes 99 and fails the comparison, so no empty optional is dereferenced.
    EXPECT_NEAR(HorizonDetector::refinedStraightenAngle(portrait).value_or(99), -4, 0.2);
}

TEST(HorizonDetector, NoHorizon) {
    BitmapImage grey = rgba8(512, 384);
    // The fill covers the alpha bytes as well, as does the noise below.
    std::fill(grey.bytes.begin(), grey.bytes.end(), 128);
    BitmapImage noise = rgba8(512, 384);
    std::mt19937 random(3);
    for (auto& byte : noise.bytes) byte = std::uint8_t(random() & 0xff);
    BitmapImage stripes = rgba8(512, 384); // vertical edges only
    // Sixteen bands of 32 pixels, dark first: strong edges, but none that runs across the picture.
    for (int y = 0; y < 384; ++y)
        for (int x = 0; x < 512; ++x) put(stripes, x, y, (x / 32) % 2 ? std::array{0.9, 0.9, 0.9} : std::array{0.1, 0.1, 0.1});
    for (const auto* picture : {&grey, &noise, &stripes}) {
        EXPECT_EQ(HorizonDetector::straightenAngle(*picture), std::nullopt);
        EXPECT_EQ(HorizonDetector::refinedStraightenAngle(*picture), std::nullopt);
    }
    // An empty bitmap and one of 3 x 2 pixels must give no angle and must not throw.
    EXPECT_EQ(HorizonDetector::straightenAngle(BitmapImage{}), std::nullopt);
    EXPECT_EQ(HorizonDetector::straightenAngle(rgba8(3, 2)), std::nullopt);
}

// Façades, room edges and roads are no horizon: real photographs, level or turned by a known
// small angle, are levelled to within a degree or given no angle at all.
TEST(HorizonDetector, RealPhotographsWithoutAHorizon) {
    for (const char* name : {"building.jpg", "home.jpg", "messi5.jpg", "leuvenA.jpg", "aero1.jpg", "fruits.jpg", "baboon.jpg"}) {
        const BitmapImage level = photograph(name);
        for (const double turn : {0.0, 3.0, -3.0}) {
            SCOPED_TRACE(std::string(name) + " turned " + std::to_string(turn));
            // The unturned case uses the photograph directly, so it is not resampled. No angle
            // passes here; a wrong one does not.
            const auto angle = HorizonDetector::refinedStraightenAngle(turn == 0 ? level : straightened(level, turn));
            if (angle) {
                EXPECT_NEAR(*angle, -turn, 1.0);
            }
        }
    }
}

// A real horizon over real ground is found and levelled, whatever lies below it.
TEST(HorizonDetector, RealGroundUnderASky) {
    for (const char* name : {"building.jpg", "messi5.jpg", "leuvenA.jpg", "fruits.jpg"}) {
        const BitmapImage level = photograph(name, 0.4);
        for (const double turn : {0.0, 3.0, -3.0, 7.0, -12.0}) {
            SCOPED_TRACE(std::string(name) + " turned " + std::to_string(turn));
            // Unlike the photographs without a sky, these must yield an angle, even when turned by
            // 12 degrees.
            const auto angle = HorizonDetector::refinedStraightenAngle(turn == 0 ? level : straightened(level, turn));
            ASSERT_TRUE(angle);
            EXPECT_NEAR(*angle, -turn, 1.0);
        }
    }
}
