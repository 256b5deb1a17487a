/*
 * Checks how VisionSegmentationProvider finds the sky and the subject of a photo, and how
 * SkySegmenter turns grey values into an image. The photos are painted from a colour function, so
 * the right answer at a given spot is known beforehand. A returned matte is rendered through the
 * shared RenderContext into Values and probed at fractions of its size, because a sky matte can be
 * smaller than its photo. Where there is nothing to find, or the bitmap is empty, the expected
 * result is no matte at all.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Tessaly/render/RenderContext.h"
#include "Tessaly/render/SkySegmenter.h"
#include "Tessaly/render/VisionSegmentationProvider.h"
#include "platform/image/ColorSpace.h"
#include "platform/vision/ForegroundMask.h"

using platform::image::BitmapImage;
using platform::image::Image;
using tessaly::VisionSegmentationProvider;

namespace {

using RGB = std::array<int, 3>;

// The colour function is called row by row from the top, in the order the bytes are stored. Rows
// have no padding and alpha is 255 throughout. Channels are cut to 8 bits, so they must lie in 0
// to 255.
BitmapImage paint(int w, int h, const std::function<RGB(int x, int y)>& colour) {
    BitmapImage b{w, h, platform::image::PixelFormat::RGBA8, &platform::image::ColorSpace::sRGB(), std::size_t(w) * 4, {}};
    b.bytes.reserve(b.bytesPerRow * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const RGB c = colour(x, y);
            b.bytes.insert(b.bytes.end(), {std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2]), 255});
        }
    return b;
}

// Expects RGBA8 without row padding, as paint() makes it. The bytes are scaled to 0..1 and
// converted in place as four floats a pixel, hence the row length of 16 bytes a pixel.
BitmapImage linearFloat(const BitmapImage& srgb) {
    const auto& space = platform::image::ColorSpace::extendedLinearSRGB();
    BitmapImage b{srgb.width, srgb.height, platform::image::PixelFormat::RGBAf, &space, std::size_t(srgb.width) * 16, {}};
    std::vector<float> pixels(srgb.bytes.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = float(srgb.bytes[i]) / 255.0f;
    platform::image::ColorSpace::sRGB().convertToWorking(pixels.data(), pixels.size() / 4);
    b.bytes.resize(pixels.size() * sizeof(float));
    std::memcpy(b.bytes.data(), pixels.data(), b.bytes.size());
    return b;
}

constexpr RGB blue{90, 150, 230};
// A checkerboard of 2 x 2 pixel squares: (1, 1) sums to 0 and is light, (2, 0) sums to 1 and is
// dark, (2, 2) sums to 2 and is light again.
RGB rough(int x, int y) { return ((x / 2) + (y / 2)) % 2 ? RGB{40, 30, 20} : RGB{140, 110, 80}; }
bool inDisc(int x, int y, int cx, int cy, int r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }

// A matte's grey values, top row first.
struct Values {
    int width = 0, height = 0;
    std::vector<float> rgba;
    explicit Values(const Image& matte) {
        const auto rect = *matte.extent().integral();
        width = int(rect.width);
        height = int(rect.height);
        rgba = tessaly::RenderContext::shared()->context().renderFloat(matte, rect);
    }
    // x, y as fractions of the width and height from the top-left.
    float at(double fx, double fy) const {
        // The upper limit lets a fraction of 1 read the last pixel: 1.0 * 384 is one past the end
        // and becomes 383.
        const int x = std::min(width - 1, int(fx * width)), y = std::min(height - 1, int(fy * height));
        return rgba[(std::size_t(y) * width + x) * 4];
    }
};

} // namespace

TEST(VisionSegmentationProvider, SkyAboveTexturedGround) {
    const VisionSegmentationProvider provider;
    EXPECT_EQ(provider.skyTechnique(), "Region growing (colour, texture, connectivity)");
    // 600 x 400 shrinks by 0.64 to 384 x 256, which puts the horizon at row 128. The probes at 0.4
    // and 0.6 read rows 102 and 153, well clear of that edge.
    const auto photo = paint(600, 400, [](int x, int y) { return y < 200 ? blue : rough(x, y); });
    const auto matte = provider.skyMatte(photo);
    ASSERT_TRUE(matte.has_value());
    const Values v(*matte);
    EXPECT_EQ(v.width, 384);
    EXPECT_EQ(v.height, 256);
    for (const double fx : {0.0, 0.3, 0.99}) {
        EXPECT_FLOAT_EQ(v.at(fx, 0.0), 1);
        EXPECT_FLOAT_EQ(v.at(fx, 0.4), 1);
        EXPECT_FLOAT_EQ(v.at(fx, 0.6), 0);
        EXPECT_FLOAT_EQ(v.at(fx, 0.99), 0);
    }

    // The same photo as linear float pixels is converted to sRGB first and gives the same matte.
    const BitmapImage linear = linearFloat(photo);
    const auto fromLinear = provider.skyMatte(linear);
    ASSERT_TRUE(fromLinear.has_value());
    EXPECT_EQ(Values(*fromLinear).rgba, v.rgba);
}

TEST(VisionSegmentationProvider, SkyIsSegmentedAtMost384PixelsLong) {
    const VisionSegmentationProvider provider;
    struct Case {
        int width, height, expectedWidth, expectedHeight;
    };
    // The longer side comes down to 384 and the other follows: 683 * 384 / 1024 = 256.1 gives 256.
    // Photos within 384 are not enlarged, but a height of 5 is raised to 8.
    const Case cases[] = {{4000, 3000, 384, 288}, {1024, 683, 384, 256}, {100, 5, 100, 8}, {300, 200, 300, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const auto matte = provider.skyMatte(paint(c.width, c.height, [](int, int) { return blue; }));
        ASSERT_TRUE(matte.has_value());
        const Values v(*matte);
        EXPECT_EQ(v.width, c.expectedWidth);
        EXPECT_EQ(v.height, c.expectedHeight);
        EXPECT_FLOAT_EQ(v.at(0.5, 0.5), 1);
    }
}

TEST(VisionSegmentationProvider, NoSkyGivesNoMatte) {
    const VisionSegmentationProvider provider;
    // Texture, a smooth colour that is not a sky's, and a bitmap without pixels each have to be
    // refused.
    EXPECT_FALSE(provider.skyMatte(paint(200, 150, rough)).has_value());
    EXPECT_FALSE(provider.skyMatte(paint(200, 150, [](int, int) { return RGB{50, 150, 40}; })).has_value());
    EXPECT_FALSE(provider.skyMatte(BitmapImage{}).has_value());
}

TEST(VisionSegmentationProvider, SubjectIsCutOutOfTheSky) {
    // A bright, smooth balloon in a blue sky: sky-like by brightness, but a subject.
    const auto photo = paint(480, 320, [](int x, int y) {
        if (inDisc(x, y, 240, 80, 45)) return RGB{250, 250, 245};
        return y < 200 ? blue : rough(x, y);
    });
    const VisionSegmentationProvider provider;
    const auto subject = provider.subjectMatte(photo);
    ASSERT_TRUE(subject.has_value());
    EXPECT_GT(Values(*subject).at(0.5, 0.25), 0.9f);

    const auto sky = provider.skyMatte(photo);
    ASSERT_TRUE(sky.has_value());
    const Values v(*sky);
    EXPECT_FLOAT_EQ(v.at(0.5, 0.25), 0);
    // This point is level with the balloon but outside it, so the cut-out must not take the sky
    // beside it.
    EXPECT_FLOAT_EQ(v.at(0.1, 0.25), 1);
}

TEST(VisionSegmentationProvider, SubjectOnPlainBackground) {
    const VisionSegmentationProvider provider;
    EXPECT_EQ(provider.subjectTechnique(), "OpenCV foreground instance mask");
    const auto matte = provider.subjectMatte(
        paint(400, 300, [](int x, int y) { return inDisc(x, y, 150, 170, 50) ? RGB{245, 240, 230} : RGB{70, 75, 80}; }));
    ASSERT_TRUE(matte.has_value());
    const Values v(*matte);
    // The subject matte keeps the photo's 400 pixels, where a sky matte would be reduced to 384.
    EXPECT_EQ(v.width, 400);
    EXPECT_EQ(v.height, 300);
    EXPECT_GT(v.at(150.0 / 400, 170.0 / 300), 0.9f);
    EXPECT_LT(v.at(0.9, 0.1), 0.1f);

    EXPECT_FALSE(provider.subjectMatte(paint(400, 300, [](int, int) { return RGB{128, 128, 128}; })).has_value());
    EXPECT_FALSE(provider.subjectMatte(BitmapImage{}).has_value());
}

TEST(VisionSegmentationProvider, FaintSubjectIsFoundOnTheDarkenedCopy) {
    // Pale haze: the first try sees too little contrast; darkening the mid-tones spreads it.
    const auto photo = paint(320, 240, [](int x, int y) {
        // Disc and haze differ by 11 of 255 levels. The assertion below proves that a plain mask
        // call fails on this, so the matte must come from the second try.
        const int v = inDisc(x, y, 160, 120, 70) ? 219 : 208;
        return RGB{v, v, v};
    });
    ASSERT_FALSE(platform::vision::foregroundMask({photo.bytes.data(), 320, 240, photo.bytesPerRow}).has_value());
    const auto matte = VisionSegmentationProvider().subjectMatte(photo);
    ASSERT_TRUE(matte.has_value());
    EXPECT_GT(Values(*matte).at(0.5, 0.5), 0.9f);
    EXPECT_LT(Values(*matte).at(0.05, 0.05), 0.1f);
}

TEST(SkySegmenter, MatteImageIsGreyWithTheFirstRowOnTop) {
    // Values are limited to 0..1 and rounded to 255ths: 0.5 * 255 = 127.5 becomes 128, 0.2 gives
    // 51, -1 gives 0 and 3 gives 1. The rows differ, so a vertical flip would show.
    const std::vector<float> matte = {1, 0.5f, 0, //
                                      0.2f, -1, 3};
    const Values v(tessaly::SkySegmenter::image(matte, 3, 2));
    ASSERT_EQ(v.width, 3);
    ASSERT_EQ(v.height, 2);
    const float expected[] = {1, 128 / 255.0f, 0, 51 / 255.0f, 0, 1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(v.rgba[4 * i], expected[i], 1e-6f) << i;
        EXPECT_EQ(v.rgba[4 * i + 1], v.rgba[4 * i]);
        EXPECT_EQ(v.rgba[4 * i + 3], 1);
    }
}
