/*
 * Tests the lazy image filters by building small synthetic images, applying a filter and comparing
 * the rendered floats with an independent reference: closed-form values, the plain math routines,
 * or the same filter rendered with other tiles. Test buffers keep row 0 at the bottom while the
 * image API takes and returns rows top first, so imageOf and render turn the rows over on the way
 * in and out. Contexts with deliberately small tiles show whether a filter asks for enough of its
 * input around each tile. Two custom nodes, one that counts evaluations and one that throws, check
 * that building a filter computes nothing and that an input's failure reaches the caller. The box
 * reduction tests at the end recompute each block's mean by hand and compare bits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "platform/image/Context.h"
#include "platform/image/Filters.h"
#include "platform/image/Node.h"
#include "platform/image/PixelFormat.h"
#include "platform/image/filters/FilterSupport.h"
#include "platform/image/math/GaussianBlur.h"
#include "tests/imagemath/PixelBuffers.h"

using namespace platform::image;
namespace testing_ = platform::image::math::testing;

namespace {

// An image of the buffer's pixels (the buffer's row 0 is the bottom row) at origin.
Image imageOf(const testing_::Buffer& b, Point origin = {}) {
    // Image::fromRGBAFloat wants the top row first, so the rows are appended from the highest y
    // down.
    std::vector<float> topFirst;
    // The comparison runs before the decrement, so the body sees height - 1 down to 0, and a
    // height of 0 appends nothing.
    for (int y = b.height; y-- > 0;) topFirst.insert(topFirst.end(), b.at(0, y), b.at(0, y) + 4 * b.width);
    return Image::fromRGBAFloat(b.width, b.height, std::move(topFirst), origin);
}

// The colour goes in as four plain floats, so values below 0 or above 1 reach the filters as they
// are.
Image constantImage(int w, int h, Color c, Point origin = {}) {
    return imageOf(testing_::constantBuffer(w, h, {c.red, c.green, c.blue, c.alpha}), origin);
}

// Renders rect into a y-up buffer (row 0 at rect.y).
testing_::Buffer render(const Image& image, const IntRect& rect, const Context& context = Context()) {
    const auto topFirst = context.renderFloat(image, rect);
    testing_::Buffer b(int(rect.width), int(rect.height));
    // Buffer row y is read from row height - 1 - y of the result: with a height of 3, row 0 comes
    // from row 2, the last one returned. This undoes the turn made in imageOf, so a test can
    // compare buffers directly.
    for (int y = 0; y < b.height; ++y)
        std::copy_n(&topFirst[std::size_t(b.height - 1 - y) * 4 * b.width], 4 * b.width, b.at(0, y));
    return b;
}

// Tile growth is switched off so that the sizes asked for are kept: blurs then really meet tile
// borders inside the image. A size of 0 by 0 serves as the one-piece reference in the tests below.
Context tiled(int w, int h) {
    Context::Options options;
    options.tileWidth = w;
    options.tileHeight = h;
    options.growTilesForMargins = false;
    return Context(options);
}

// The integral rectangle is dereferenced without a check, so pass images of finite extent. The
// endless gradients further down are rendered with a rectangle written out by hand instead.
IntRect whole(const Image& image) { return *image.extent().integral(); }

// Clamping has to come before the blur, so that the kernel finds repeated edge pixels rather than
// transparency beyond the border. The crop has to come after it, because the clamped image goes on
// without end and could not be rendered whole.
Image edgeClampedBlur(const Image& image, double sigma) {
    return gaussianBlur(image.clampedToExtent(), sigma).cropped(image.extent());
}

TEST(GaussianBlurFilter, BlurredConstantStaysConstantAtTheBorders) {
    // One channel above 1 and one below 0 would show up any clamping to 0..1 on the way, and the
    // origin away from zero would show a mix-up between plane and buffer coordinates.
    const Image flat = constantImage(90, 70, {0.2f, 1.5f, -0.25f, 1}, {-13, 7});
    // The sigmas lie on both sides of the switch to the recursive blur, and 210 is larger than the
    // image itself, so the kernel reaches far past both borders at once. Tiles of 32 by 16 do not
    // divide 90 by 70, which leaves cut tiles at the far edges.
    for (double sigma : {0.3, 2.0, 4.0, 30.0, 210.0}) {
        SCOPED_TRACE(sigma);
        const auto out = render(edgeClampedBlur(flat, sigma), whole(flat), tiled(32, 16));
        EXPECT_LT(testing_::maxDifference(out, testing_::constantBuffer(90, 70, {0.2f, 1.5f, -0.25f, 1})), 2e-5f);
    }
}

// The cut-off lies between 0.05, where the input comes back, and 0.06, where a new image is made.
// NaN must take the same way out as 0, so a sigma from a failed calculation leaves the picture
// unblurred.
TEST(GaussianBlurFilter, TinySigmaGivesTheInputItself) {
    const Image image = constantImage(4, 4, {1, 1, 1, 1});
    EXPECT_EQ(gaussianBlur(image, 0.05), image);
    EXPECT_EQ(gaussianBlur(image, 0), image);
    EXPECT_EQ(gaussianBlur(image, NAN), image);
    EXPECT_NE(gaussianBlur(image, 0.06), image);
}

// Tile by tile or in one piece, small and large sigma, the edge-clamped blur equals the exact
// blur of the pixels with repeated edges (the recursive one within 1 % of the scene's range).
TEST(GaussianBlurFilter, EdgeClampedBlurMatchesTheExactBlurOfThePixels) {
    const auto scene = testing_::testScene(120, 80);
    const Image image = imageOf(scene, {5, -3});
    for (double sigma : {1.5, 6.0, 25.0}) {
        SCOPED_TRACE(sigma);
        // The exact blur overwrites its pixels, so it works on a copy and the scene stays usable
        // for the next sigma.
        auto exact = scene;
        math::gaussianBlurExact(exact.view(), sigma);
        const auto out = render(edgeClampedBlur(image, sigma), whole(image), tiled(40, 24));
        // Sigma 1.5 is held to 1e-5; 6 and 25 go through the recursive approximation and are
        // allowed 0.01.
        EXPECT_LT(testing_::maxDifference(out, exact), sigma < math::kRecursiveBlurSigma ? 1e-5f : 0.01f);
    }
}

// The whole blur of a small image (guides blurred on a reduced copy): from sigma 3 on, the
// recursive blur of all its pixels in one piece, whatever the tiles asked for, repeating the
// blurred edge beyond the extent; below, the tiled blur of the image clamped to its extent.
TEST(GaussianBlurFilter, WholeEdgeClampedBlurBlursAllPixelsInOnePiece) {
    // A one-pixel-wide, a one-row and a small odd image too (reduced guides of thin crops).
    for (auto [w, h] : {std::pair{120, 80}, {1, 37}, {37, 1}, {9, 7}}) {
        auto scene = testing_::testScene(w, h);
        auto translucent = scene;
        // Alpha varies from pixel to pixel here, so a blur that failed to weigh colour by alpha
        // would give other colours than the reference. The opaque scene alone could not show that.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) translucent.at(x, y)[3] = 0.2f + 0.8f * testing_::hashNoise(x, y, 3);
        for (const auto* pixels : {&scene, &translucent})
            for (bool luminance : {false, true})
                for (double sigma : {1.5, 3.0, 9.6}) {
                    SCOPED_TRACE(testing::Message() << w << " x " << h << ", sigma " << sigma << (luminance ? ", luminance" : "")
                                                    << (pixels == &translucent ? ", translucent" : ""));
                    const Image image = imageOf(*pixels, {5, -3});
                    // A negative inset grows the rectangle by 5 on each side: for 120 by 80 at (5,
                    // -3) it becomes 130 by 90 at (0, -8). The outer ring checks what the blur
                    // gives beyond the extent.
                    const IntRect rect = *image.extent().insetBy(-5, -5).integral();
                    const auto out = render(wholeEdgeClampedBlur(image, sigma, luminance), rect, tiled(40, 24));
                    testing_::Buffer expected(int(rect.width), int(rect.height));
                    // The offsets -5, -5 in the recursive branch place the first output pixel
                    // relative to the source's first pixel and match the grown rectangle. The Blur
                    // cast names the signature that takes those offsets, so both arms of the
                    // choice have one function type.
                    if (sigma < math::kRecursiveBlurSigma) {
                        const Image clamped = image.clampedToExtent();
                        expected = render(luminance ? luminanceGaussianBlur(clamped, sigma) : gaussianBlur(clamped, sigma),
                                          rect, tiled(40, 24));
                    } else {
                        using Blur = void (*)(math::ConstPixelView, int, int, math::PixelView, double);
                        (luminance ? math::luminanceGaussianBlur : Blur(math::gaussianBlurRecursive))(
                            pixels->constView(), -5, -5, expected.view(), sigma);
                    }
                    // No tolerance is given: the filter has to run the same arithmetic as the
                    // expected side, so a change to either one alone fails here.
                    EXPECT_EQ(testing_::maxDifference(out, expected), 0.0f);
                }
    }
}

TEST(GaussianBlurFilter, UnclampedBlurGrowsTheExtentAndFadesToTransparent) {
    const Image image = constantImage(60, 40, {1, 1, 1, 1});
    for (double sigma : {2.0, 5.0}) {
        SCOPED_TRACE(sigma);
        const Image blurred = gaussianBlur(image, sigma);
        // Index reach in the render is column 0 of the image, since the blurred extent starts
        // reach pixels further out. For that column the half-pixel formula gives about 0.599 at
        // sigma 2 and 0.540 at sigma 5.
        const int reach = math::gaussianBlurMargin(sigma);
        EXPECT_EQ(blurred.extent(), (Rect{double(-reach), double(-reach), 60.0 + 2 * reach, 40.0 + 2 * reach}));
        const auto out = render(blurred, whole(blurred), tiled(16, 8));
        // The outermost corner lies a full margin away from the picture in both directions, so
        // almost no alpha may be left there. A larger value would mean that the margin cuts off a
        // visible part of the tail.
        EXPECT_LT(out.at(0, 0)[3], 1e-3f);
        // The first pixel inside the left edge has its centre half a pixel in: Phi(0.5 / sigma).
        EXPECT_NEAR(out.at(reach, 20 + reach)[3], 0.5 * std::erfc(-0.5 / sigma / std::sqrt(2.0)), 2e-3);
        // The middle lies 30 pixels from the sides and about 20 from the top and bottom, some 4
        // sigma at sigma 5, so its alpha is all but full.
        EXPECT_NEAR(out.at(30 + reach, 20 + reach)[3], 1.0f, 5e-3f);
    }
}

// A speck far from the rest of a transparent picture: the blur's tail decays towards 0 there,
// and a resampling transform that divides colour by that alpha must still give numbers.
TEST(GaussianBlurFilter, ResampledBlurOfASpeckOnTransparencyHasNoNaN) {
    // Only columns 0 and 1 of 600 have any alpha, which leaves a long run where the blurred alpha
    // sinks to tiny values.
    const Image speck = imageOf(testing_::makeBuffer(600, 3, [](int x, int, int c) {
        return x < 2 ? (c == 3 ? 1.0f : 0.7f) : 0.0f;
    }));
    for (double sigma : {3.5, 8.0}) {
        SCOPED_TRACE(sigma);
        const Image blurred = gaussianBlur(speck, sigma);
        // Enlarging, a slight rotation and a high-quality reduction are tried in turn, because
        // each of them mixes neighbouring faint pixels in a different way.
        for (const Image& image : {blurred.transformed(AffineTransform::scale(1.37, 1.1)),
                                   blurred.transformed(AffineTransform::rotation(0.01)),
                                   blurred.transformed(AffineTransform::scale(0.3, 1), Sampling::highQuality)}) {
            const auto out = render(image, whole(image));
            int bad = 0;
            // Index i runs over single floats, so i % 4 == 3 picks alpha, which must stay within
            // 0..1. Colour only has to be finite. Failures are counted and checked once, which
            // avoids thousands of messages.
            for (std::size_t i = 0; i < out.data.size(); ++i) {
                const float v = out.data[i];
                bad += !std::isfinite(v) || (i % 4 == 3 && !(v >= 0 && v <= 1));
            }
            EXPECT_EQ(bad, 0);
        }
    }
}

TEST(LanczosFilter, HalfOf100By60Is50By30AndKeepsFlatColourToTheEdges) {
    const Image image = constantImage(100, 60, {0.5f, 0.25f, 2, 1});
    const auto half = lanczosScaleTransform(image, 0.5, 1);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->extent(), (Rect{0, 0, 50, 30}));
    const auto out = render(*half, {0, 0, 50, 30}, tiled(16, 8));
    // Colour and alpha must hold right up to the border, so the resampling weights there have to
    // be made up for the pixels missing outside the image.
    EXPECT_LT(testing_::maxDifference(out, testing_::constantBuffer(50, 30, {0.5f, 0.25f, 2, 1})), 1e-5f);
    // The last argument stretches the width alone: 100 * 0.4 * 2 = 80, while the height is 60 *
    // 0.4 = 24.
    EXPECT_EQ(lanczosScaleTransform(image, 0.4, 2)->extent(), (Rect{0, 0, 80, 24}));
    // A zero, negative, NaN or infinite value gives no image at all, whichever of the two
    // arguments holds it, so callers have to test the result before using it.
    for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) {
        EXPECT_FALSE(lanczosScaleTransform(image, bad, 1));
        EXPECT_FALSE(lanczosScaleTransform(image, 0.5, bad));
    }
}

TEST(PerspectiveFilter, IdentityCornersChangeNothing) {
    const auto scene = testing_::testScene(40, 30);
    const Image image = imageOf(scene, {10, 20});
    // The points go top left, top right, bottom right, bottom left with y upwards: the image
    // covers x 10..50 and y 20..50, so its top corners have y 50.
    const auto same = perspectiveTransform(image, {10, 50}, {50, 50}, {50, 20}, {10, 20});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->extent(), image.extent());
    EXPECT_LT(testing_::maxDifference(render(*same, whole(image), tiled(16, 8)), scene), 1e-5f);
}

TEST(PerspectiveFilter, MapsCornersOntoThePointsAndLeavesTheRestTransparent) {
    // The picture squeezed into a trapezoid narrower at the top.
    const Image image = constantImage(40, 40, {1, 1, 1, 1});
    const auto warped = perspectiveTransform(image, {10, 40}, {30, 40}, {40, 0}, {0, 0});
    ASSERT_TRUE(warped);
    EXPECT_EQ(warped->extent(), (Rect{0, 0, 40, 40}));
    const auto out = render(*warped, {0, 0, 40, 40}, tiled(16, 8));
    EXPECT_EQ(out.at(20, 2)[3], 1.0f);
    EXPECT_EQ(out.at(20, 37)[3], 1.0f);
    // The left side runs from (0, 0) to (10, 40), so at the row centre 37.5 it stands at x = 9.375
    // and the right side at 30.625. Columns 2 and 37 lie outside and must be fully transparent,
    // while column 20 lies well inside.
    EXPECT_EQ(out.at(2, 37)[3], 0.0f);
    EXPECT_EQ(out.at(37, 37)[3], 0.0f);
    // Four points on one line enclose no area, so no mapping exists and no image is returned. A
    // constant colour is refused as well, even with well-placed corners.
    EXPECT_FALSE(perspectiveTransform(image, {0, 0}, {10, 10}, {20, 20}, {30, 30}));
    EXPECT_FALSE(perspectiveTransform(Image::constantColor({1, 1, 1, 1}), {0, 1}, {1, 1}, {1, 0}, {0, 0}));
}

// The image rendered region by region, each region a render of its own, stitched.
testing_::Buffer renderByRegions(const Image& image, const IntRect& rect, int size) {
    testing_::Buffer out(int(rect.width), int(rect.height));
    for (std::int64_t y = rect.y; y < rect.maxY(); y += size)
        for (std::int64_t x = rect.x; x < rect.maxX(); x += size) {
            // Regions at the right and upper border are cut to what is left: with size 7, a width
            // of 40 ends in a region 5 wide. Without the cut the copy below would write past the
            // row in out.
            const IntRect part{x, y, std::min<std::int64_t>(size, rect.maxX() - x), std::min<std::int64_t>(size, rect.maxY() - y)};
            const auto piece = render(image, part, tiled(0, 0));
            for (int j = 0; j < piece.height; ++j)
                std::copy_n(piece.at(0, j), 4 * piece.width, out.at(int(x - rect.x), int(y - rect.y) + j));
        }
    return out;
}

TEST(PerspectiveFilter, TilesOfAFractionalExtentMatchOnePiece) {
    // Cropping to a fractional extent leaves partly covered edge pixels; samples that land just
    // past the extent still blend them.
    const Image source = imageOf(testing_::testScene(41, 33)).cropped({0.3, 0.6, 39.9, 31.7});
    // The members stand in the order of perspectiveTransform's parameters, so the braces below
    // read like a call.
    struct Case {
        Point topLeft, topRight, bottomRight, bottomLeft;
    };
    // The first two shapes push corners well outside the source's rectangle; the third nearly
    // repeats it, so samples fall close to the partly covered border pixels. The cropped source
    // reaches to x 40.2, which leaves column 40 covered by only 0.2.
    for (const auto& c : {Case{{-3, 40}, {47, 38}, {44, -2}, {1, 1}}, Case{{2, 52.5}, {61.3, 47}, {58, -6.2}, {-4.4, 3}},
                          Case{{0.5, 33.2}, {40.3, 33.1}, {40.2, 0.7}, {0.4, 0.5}}}) {
        const auto warped = perspectiveTransform(source, c.topLeft, c.topRight, c.bottomRight, c.bottomLeft);
        ASSERT_TRUE(warped);
        const IntRect rect = whole(*warped);
        const auto reference = render(*warped, rect, tiled(0, 0));
        // The difference must be exactly 0: a sample may not depend on which tile asked for it.
        // The next check makes the same demand of separate renders, where each region starts anew.
        EXPECT_EQ(testing_::maxDifference(render(*warped, rect, tiled(5, 3)), reference), 0.0f);
        EXPECT_EQ(testing_::maxDifference(renderByRegions(*warped, rect, 7), reference), 0.0f);
    }
}

// Values sampled the way the tone-curve stage samples its tables: 0..4 in 1024 steps, values
// above 1 the last entry plus the excess.
std::vector<float> curveTable(const std::function<float(float)>& belowOne) {
    std::vector<float> data;
    for (int i = 0; i < 1024; ++i) {
        const float x = float(i) / 1023.0f * 4.0f;
        // The last step, i = 1023, gives x = 4 and the value belowOne(1) + 3; for a curve that
        // halves its input that is 3.5. The slope above 1 is therefore 1 whatever the curve does
        // below it.
        const float y = x >= 1 ? belowOne(1.0f) + (x - 1) : belowOne(x);
        // One value is stored three times, for red, green and blue, so the table holds 3072 floats
        // and all channels share one curve.
        data.insert(data.end(), {y, y, y});
    }
    return data;
}

TEST(ColorCurvesFilter, IdentityCurveChangesNothingAboveOneToo) {
    auto scene = testing_::testScene(16, 8);
    // Linear 3.5 and 12 are about 1.7 and 2.9 as sRGB levels when the curve is carried on past 1:
    // above white, yet inside the table's 0..4. The negative value below falls before the table's
    // start.
    scene.at(3, 3)[0] = 3.5f;
    scene.at(4, 3)[1] = 12.0f;
    scene.at(5, 3)[2] = -0.3f;
    const Image image = imageOf(scene);
    const auto curved = colorCurves(image, curveTable([](float x) { return x; }), {0, 4}, &ColorSpace::extendedSRGB());
    ASSERT_TRUE(curved);
    const auto out = render(*curved, whole(image));
    // The allowance grows with the value above 1, from 2e-4 to 2.4e-3 for the pixel of 12, because
    // the step out to levels and back has a relative error.
    for (std::size_t i = 0; i < out.data.size(); ++i)
        EXPECT_NEAR(out.data[i], scene.data[i], 2e-4f * std::max(1.0f, std::fabs(scene.data[i])));
}

TEST(ColorCurvesFilter, ActsOnLevelsOfTheGivenColourSpace) {
    // Halving sRGB levels: linear 1 is level 1 and becomes level 0.5.
    const Image white = constantImage(2, 2, {1, 1, 1, 1});
    const auto data = curveTable([](float x) { return 0.5f * x; });
    // Level 0.5 decodes to about 0.214 in linear light, which is the value expected here.
    const float quarter = render(*colorCurves(white, data, {0, 4}, &ColorSpace::extendedSRGB()), {0, 0, 2, 2}).at(0, 0)[0];
    EXPECT_NEAR(quarter, sRGBDecode(0.5f), 1e-3f);
    // With no colour space the curve acts on the working values directly, so 1 becomes 0.5 without
    // any decoding.
    const float half = render(*colorCurves(white, data, {0, 4}, nullptr), {0, 0, 2, 2}).at(0, 0)[0];
    EXPECT_NEAR(half, 0.5f, 1e-3f);
    // Three kinds of unusable table give no image: a single entry, a domain of no width, and a
    // count of floats that is not a multiple of three.
    EXPECT_FALSE(colorCurves(white, {1, 1, 1}, {0, 4}, nullptr));
    EXPECT_FALSE(colorCurves(white, data, {4, 4}, nullptr));
    EXPECT_FALSE(colorCurves(white, {1, 1, 1, 1}, {0, 1}, nullptr));
}

// Large images take each half float's answer from a table: the same bits as the curves through
// the space value by value, for halves, other floats and specials, one curve or three, through
// spaces that keep the channels apart or mix them.
TEST(ColorCurvesFilter, LargeImagesTheSameBitsAsTheGeneralPath) {
    const int w = 1031, h = 1019;  // over a million pixels: the table pays
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // These are values a half float cannot hold or that need care: 3e38 is beyond its range,
    // -1e-40 is far below its smallest step, and 1 + 1/4096 needs more fraction bits than its ten.
    const std::array<float, 7> specials{-0.0f, inf, -inf, nan, 3e38f, -1e-40f, 1.0f + 1.0f / 4096};
    std::vector<std::uint16_t> halves(std::size_t(w) * h * 4);
    // Within one channel the pattern moves on by 4 * 40503 + 7 = 162019 per pixel. That is odd, so
    // each channel passes through all 65536 bit patterns. Without the i >> 2 term the step would
    // be a multiple of 4 and reach only a quarter of them.
    for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = std::uint16_t((i * 40503u + (i >> 2) * 7u) & 0xffffu);
    std::vector<float> pixels(halves.size());
    halvesToFloats(halves.data(), pixels.data(), pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (std::isnan(pixels[i])) pixels[i] = float(i % 1000) / 250.0f;  // some plain floats
        // The listed specials go into colour channels only, every 977 floats, and i / 977 moves on
        // to the next one each time.
        if (i % 4 != 3 && i % 977 == 5) pixels[i] = specials[i / 977 % specials.size()];
    }
    // A row of floats only part way along, so a row switches paths.
    for (int x = w / 2; x < w; ++x) pixels[4 * std::size_t(x) + 1] += 1e-4f;
    const Image image = Image::fromRGBAFloat(w, h, pixels, {-3, 5});
    std::vector<float> threeCurves = curveTable([](float x) { return x * x; });
    // Red keeps the squared curve; green takes its root and blue is turned upside down. At the
    // table's end, x = 4, the three read 4, 2 and -3, so a mix-up of channels cannot pass
    // unnoticed.
    for (std::size_t i = 0; i < threeCurves.size(); i += 3) {
        threeCurves[i + 1] = std::sqrt(threeCurves[i + 1]);
        threeCurves[i + 2] = 1.0f - threeCurves[i + 2];
    }
    const std::vector<Context> contexts{Context(), tiled(61, 37)};
    for (const auto& data : {curveTable([](float x) { return 0.8f * x + 0.1f * x * x; }), threeCurves}) {
        // The cast gives the null entry the same pointer type as the others, which the braced list
        // needs. Null stands for curves on the working values themselves.
        for (const ColorSpace* space : {&ColorSpace::extendedSRGB(), &ColorSpace::sRGB(),
                                        &ColorSpace::extendedDisplayP3(), static_cast<const ColorSpace*>(nullptr)}) {
            SCOPED_TRACE(space ? space->name() : "working");
            const auto curved = colorCurves(image, data, {0, 4}, space);
            ASSERT_TRUE(curved);
            // The reference runs over the pixels in place: into the space, through the curves,
            // back again. The pixels are top first, the order renderFloat returns, so nothing has
            // to be turned over.
            std::vector<float> expected = pixels;
            if (space) space->convertFromWorking(expected.data(), expected.size() / 4);
            math::colorCurves({data, 0, 4}, expected.data(), expected.data(), int(expected.size() / 4));
            if (space) space->convertToWorking(expected.data(), expected.size() / 4);
            for (std::size_t c = 0; c < contexts.size(); ++c) {
                const auto actual = contexts[c].renderFloat(*curved, whole(image));
                ASSERT_EQ(actual.size(), expected.size());
                // Comparing bits instead of floats lets equal NaNs pass and tells -0 from +0; a
                // float comparison would do neither.
                std::size_t differing = 0;
                for (std::size_t i = 0; i < actual.size(); ++i)
                    differing += std::bit_cast<std::uint32_t>(actual[i]) != std::bit_cast<std::uint32_t>(expected[i]);
                EXPECT_EQ(differing, 0u) << "context " << c;
            }
        }
    }
}

TEST(BlendWithMaskFilter, InputWhereTheMaskIsOneBackgroundWhereZero) {
    const Image input = constantImage(4, 1, {1, 0.5f, 0.25f, 1});
    const Image background = constantImage(4, 1, {0, 0, 1, 1});
    // Mask values 1, 0, 0.5 over the first three pixels; the fourth lies outside the mask.
    testing_::Buffer maskPixels = testing_::makeBuffer(3, 1, [](int x, int, int c) {
        return c == 3 ? 1.0f : std::array{1.0f, 0.0f, 0.5f}[x];
    });
    const auto out = render(blendWithMask(input, background, imageOf(maskPixels)), {0, 0, 4, 1});
    // At mask 0.5 each channel is the mean of both images, so blue is (0.25 + 1) / 2 = 0.625. The
    // pixel outside the mask shows the background, as if the mask were 0 there.
    const std::array<std::array<float, 4>, 4> expected{{{1, 0.5f, 0.25f, 1}, {0, 0, 1, 1}, {0.5f, 0.25f, 0.625f, 1}, {0, 0, 1, 1}}};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(out.at(x, 0)[c], expected[x][c]) << x << "," << c;
}

// The blends as colour kernels over every pixel: the reference for the blend that reads the
// input and the mask only where the mask has pixels.
Image blendAsColorKernel(const Image& input, const Image& background, const Image& mask, std::optional<double> scale) {
    // The pointers in `in` follow the order of the images in the list passed to colorKernel, and
    // the scale arrives as args[0]. Changing the order there means changing it in both lambdas.
    auto grey = [](float* out, const float* const* in, int, const float*, int, int count, float, float) {
        math::blendWithMask(out, in[0], in[1], in[2], count);
    };
    auto scaled = [](float* out, const float* const* in, int, const float* args, int, int count, float, float) {
        math::blendWithScaledMask(out, in[0], in[1], in[2], args[0], count);
    };
    // The mask has no part in the extent: where only the background has pixels the result still
    // has to show it.
    const Rect extent = filters::unionExtent({&input, &background});
    return scale ? filters::colorKernel("blendWithScaledMask", scaled, extent, {input, background, mask, *scale})
                 : filters::colorKernel("blendWithMask", grey, extent, {input, background, mask});
}

TEST(BlendWithMaskFilter, OutsideTheMaskTheSameBitsAsTheFullBlend) {
    // Outside the mask the blend is b + 0 (0 - b): -0 becomes +0 and infinities NaN there, and a
    // negative scale weighs -0 (keeping -0). Specials in every channel, alpha included.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::array<float, 9> specials{-0.0f, 0.0f, inf, -inf, nan, -nan, 3e38f, -1e-40f, 1.0f};
    // One value in five is replaced by a special. The salt shifts both the noise and the places of
    // the specials, so input and background meet special values in different pairings.
    auto values = [&](int salt) {
        return [&specials, salt](int x, int y, int c) {
            const float v = testing_::hashNoise(x + salt, y, c) * 2 - 0.5f;
            return (x * 7 + y * 3 + c + salt) % 5 == 0 ? specials[std::size_t(x + 2 * y + c + salt) % specials.size()] : v;
        };
    };
    // A mask grey in some pixels (the grey rule), coloured in others, a few NaN.
    auto maskValues = [](int x, int y, int c) {
        if ((x + y) % 11 == 0) return std::numeric_limits<float>::quiet_NaN();
        return (x + y) % 3 == 0 ? testing_::hashNoise(x, y, 0) : testing_::hashNoise(x, y, c);
    };
    const Image background = imageOf(testing_::makeBuffer(37, 23, values(0)), {-5, 3});
    const Image fullInput = imageOf(testing_::makeBuffer(37, 23, values(1)), {-5, 3});
    const Image fullMask = imageOf(testing_::makeBuffer(60, 40, maskValues), {-20, -10});
    // Supports inside, partly outside the image, wholly outside, and none (the whole mask).
    const std::vector<std::optional<Rect>> supports{Rect{3, 8, 13, 9}, Rect{20, -2, 30, 11}, Rect{-40, 0, 10, 10},
                                                    std::nullopt};
    // With half floats as the working format, reference and blend are rendered through the same
    // context, so both go through the same format and the bits can still be compared.
    Context::Options halves;
    halves.workingFormat = PixelFormat::RGBAh;
    halves.tileWidth = 8;
    halves.tileHeight = 8;
    // Tiles of uneven shapes, down to a single column, meet the border of the mask at many
    // different places: some lie wholly inside it, some outside, some across it.
    const std::vector<Context> contexts{Context(), tiled(7, 5), tiled(16, 3), tiled(1, 64), Context(halves)};
    for (const auto& support : supports) {
        // Input and mask are cropped to the same support, while the background keeps its full
        // size. The third support misses both images, which leaves nothing to blend in.
        const Image input = support ? fullInput.cropped(*support) : fullInput;
        const Image mask = support ? fullMask.cropped(*support) : fullMask;
        for (std::optional<double> scale : {std::optional<double>(), std::optional(0.37), std::optional(-0.5),
                                            std::optional(double(inf))}) {
            const Image blended = scale ? blendWithScaledMask(input, background, mask, *scale)
                                        : blendWithMask(input, background, mask);
            const Image reference = blendAsColorKernel(input, background, mask, scale);
            ASSERT_EQ(blended.extent(), reference.extent());
            const IntRect all = whole(blended);
            // The second rectangle starts inside the image and stops short of its far edges: (-5,
            // 3, 37, 23) becomes (-2, 8, 33, 16). This catches code that takes the render's corner
            // for the image's corner.
            for (const IntRect& rect : {all, IntRect{all.x + 3, all.y + 5, all.width - 4, all.height - 7}}) {
                for (std::size_t c = 0; c < contexts.size(); ++c) {
                    const auto expected = contexts[c].renderFloat(reference, rect);
                    const auto actual = contexts[c].renderFloat(blended, rect);
                    ASSERT_EQ(actual.size(), expected.size());
                    std::size_t differing = 0;
                    for (std::size_t i = 0; i < actual.size(); ++i)
                        differing += std::bit_cast<std::uint32_t>(actual[i]) != std::bit_cast<std::uint32_t>(expected[i]);
                    EXPECT_EQ(differing, 0u) << "support " << (support ? support->x : -1) << " scale "
                                             << (scale ? *scale : -1) << " context " << c << " rect " << rect.x;
                }
            }
        }
    }
    // The input and the mask are read only within the mask's extent.
    const Image narrow = blendWithMask(fullInput.cropped({3, 8, 13, 9}), background, fullMask.cropped({3, 8, 13, 9}));
    // The index counts the images as blendWithMask takes them: 0 input, 1 background, 2 mask. For
    // a request of the whole picture only the background is needed everywhere.
    EXPECT_EQ(narrow.node()->regionOfInterest(0, {-5, 3, 37, 23}), (Rect{3, 8, 13, 9}));
    EXPECT_EQ(narrow.node()->regionOfInterest(2, {-5, 3, 37, 23}), (Rect{3, 8, 13, 9}));
    EXPECT_EQ(narrow.node()->regionOfInterest(1, {-5, 3, 37, 23}), (Rect{-5, 3, 37, 23}));
}

TEST(TemperatureAndTintFilter, SameNeutralAndTargetIsTheIdentity) {
    const auto scene = testing_::testScene(8, 8);
    const Image image = imageOf(scene);
    const auto out = render(temperatureAndTint(image, {6500, 0}, {6500, 0}), whole(image));
    EXPECT_LT(testing_::maxDifference(out, scene), 1e-5f);
    // The first pair is the neutral, the second the target. Moving from 3000 to 6500 turns a grey
    // pixel bluish, so blue ends up above red; swapped arguments would give the opposite.
    const auto warm = render(temperatureAndTint(constantImage(1, 1, {0.5f, 0.5f, 0.5f, 1}), {3000, 0}, {6500, 0}), {0, 0, 1, 1});
    EXPECT_GT(warm.at(0, 0)[2], warm.at(0, 0)[0]);
}

TEST(AreaFilters, MaximumAndAverageOfTheAreaAtItsOrigin) {
    const Image image = imageOf(testing_::makeBuffer(6, 4, [](int x, int y, int c) { return c == 3 ? 1.0f : float(x + 10 * y); }), {2, 3});
    // The image's own pixels x 3..5, y 1..2: values 13..15 and 23..25.
    const auto maximum = areaMaximum(image, {5, 4, 3, 2});
    const auto average = areaAverage(image, {5, 4, 3, 2});
    ASSERT_TRUE(maximum && average);
    EXPECT_EQ(maximum->extent(), (Rect{5, 4, 1, 1}));
    EXPECT_FLOAT_EQ(render(*maximum, {5, 4, 1, 1}).at(0, 0)[0], 25);
    // The mean of x 3..5 is 4 and of y 1..2 is 1.5, so the average is 4 + 15 = 19, against a
    // maximum of 5 + 20 = 25.
    EXPECT_FLOAT_EQ(render(*average, {5, 4, 1, 1}).at(0, 0)[0], 19);
    // Read from everywhere through the clamp, in many tiles: computed once, same everywhere.
    const auto spread = render(maximum->clampedToExtent(), {0, 0, 40, 40}, tiled(8, 8));
    EXPECT_EQ(spread.at(0, 0)[0], 25);
    EXPECT_EQ(spread.at(39, 39)[0], 25);
    // An area that misses the image has no pixels to average, and no image comes back.
    EXPECT_FALSE(areaAverage(image, {100, 100, 3, 3}));
}

TEST(GradientFilters, FollowThePlanesCoordinates) {
    const Image linear = smoothLinearGradient({0.5, 0}, {10.5, 0}, {1, 1, 1, 1}, {0, 0, 0, 1});
    EXPECT_TRUE(linear.extent().isInfinite());
    // Pixels are sampled at their centres. Index 10 is pixel 5 with its centre at 5.5, halfway
    // between 0.5 and 10.5. Index 0 lies before the start and index 19 past the end, where the end
    // colours hold exactly.
    const auto row = render(linear, {-5, 7, 20, 1});
    EXPECT_EQ(row.at(0, 0)[0], 1.0f);
    EXPECT_NEAR(row.at(10, 0)[0], 0.5f, 1e-6f);
    EXPECT_EQ(row.at(19, 0)[0], 0.0f);
    const auto radial = render(radialGradient({0, 0}, 2, 6, {1, 1, 1, 1}, {0, 0, 0, 1}), {-10, -1, 20, 2});
    // Index (13, 1) is the pixel with its centre at (3.5, 0.5), about 3.54 from the middle. The
    // fall from radius 2 to 6 is linear, so the value is about 0.616.
    EXPECT_NEAR(radial.at(13, 1)[0], 1.0f - (std::hypot(3.5, 0.5) - 2) / 4, 1e-5f);
}

// The region-of-interest rules: rendering in small tiles gives what one piece gives.
TEST(NeighbourhoodFilters, SmallTilesGiveTheSameAsOnePiece) {
    const auto scene = testing_::testScene(70, 50);
    const Image image = imageOf(scene, {-7, 4});
    // Some of the filters below run on this clamped image, so the tiles at the border have
    // repeated pixels to read. Their results are cropped back, since a rectangle of finite size is
    // needed for rendering.
    const Image clamped = image.clampedToExtent();
    // The recursive blur's tail runs past any margin: within its truncation only.
    const std::tuple<const char*, Image, float> cases[] = {
        {"blur 1.2", edgeClampedBlur(image, 1.2), 1e-6f},
        {"blur 9", gaussianBlur(image, 9.0), 1e-3f},
        {"minimum", morphologyMinimum(clamped, 3.5).cropped(image.extent()), 1e-6f},
        {"edges", edges(image, 6), 1e-6f},
        {"noise reduction", noiseReduction(image, 0.05, 0.5), 1e-6f},
        {"unsharp", unsharpMask(clamped, 2.0, 0.8).cropped(image.extent()), 1e-6f},
        {"unsharp 6", unsharpMask(clamped, 6.0, 1.0).cropped(image.extent()), 3e-4f},
        {"lanczos", *lanczosScaleTransform(image, 0.37, 1.3), 1e-6f},
        {"perspective", *perspectiveTransform(image, {-3, 50}, {60, 58}, {70, 0}, {-9, 4}), 1e-6f},
    };
    Context::Options oneTile;
    oneTile.tileWidth = oneTile.tileHeight = 0;
    for (const auto& [name, filtered, tolerance] : cases) {
        SCOPED_TRACE(name);
        const IntRect rect = whole(filtered);
        EXPECT_LT(testing_::maxDifference(render(filtered, rect, tiled(13, 7)), render(filtered, rect, Context(oneTile))),
                  tolerance);
    }
}

// Passes its input through unchanged and counts the evaluate calls, so a test can tell whether any
// pixels were asked for. The count is per call, not per render, and may be higher than 1 for a
// single picture.
class CountingNode final : public Node {
public:
    CountingNode(const Image& input, std::atomic<int>& count) : Node(input.extent(), {input}), count_(count) {}
    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        ++count_;
        // Both buffers are addressed in plane coordinates, row by row, so their strides may
        // differ. The copy relies on the input buffer covering the whole output rectangle.
        for (std::int64_t y = output.rect.y; y < output.rect.maxY(); ++y)
            std::copy_n(inputs[0].pixel(output.rect.x, y), output.rect.width * 4, output.row(y));
    }
    std::string operation() const override { return "counting"; }

private:
    // The counter belongs to the test and must outlive every image that holds this node; there it
    // is declared first and so destroyed last. Being a reference, it can be raised from the const
    // evaluate.
    std::atomic<int>& count_;
};

TEST(Filters, ComputeNothingWhenBuiltAndDescribeThemselves) {
    std::atomic<int> evaluations{0};
    const Image source(std::make_shared<CountingNode>(imageOf(testing_::testScene(32, 16)), evaluations));
    const Image mask = constantImage(32, 16, {0.5f, 0.5f, 0.5f, 1});
    const std::pair<Image, const char*> built[] = {
        {gaussianBlur(source.clampedToExtent(), 40), "gaussianBlur"},
        {gaussianBlur(source, 1), "gaussianBlur"},
        {temperatureAndTint(source, {5000, 10}, {6500, 0}), "temperatureAndTint"},
        {*colorCurves(source, {0, 0, 0, 1, 1, 1}, {0, 1}, nullptr), "colorCurves"},
        {colorMatrix(source, {}), "colorMatrix"},
        {colorControls(source, 0, 0, 1), "colorControls"},
        {linearToSRGBToneCurve(source), "linearToSRGBToneCurve"},
        {edges(source, 6), "edges"},
        {morphologyMinimum(source, 4), "morphologyMinimum"},
        {*areaMaximum(source, source.extent()), "areaMaximum"},
        {*areaAverage(source, source.extent()), "areaAverage"},
        {blendWithMask(source, mask, mask), "blendWithMask"},
        {noiseReduction(source, 0.02, 0.4), "noiseReduction"},
        {dissolveTransition(source, mask, 0.3), "dissolveTransition"},
        {*lanczosScaleTransform(source, 0.5, 1), "lanczosScaleTransform"},
        {*perspectiveTransform(source, {0, 16}, {32, 16}, {32, 0}, {0, 0}), "perspectiveTransform"},
        {gammaAdjust(source, 1.6), "gammaAdjust"},
        {smoothLinearGradient({0, 0}, {1, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}), "smoothLinearGradient"},
        {radialGradient({0, 0}, 1, 2, {1, 1, 1, 1}, {0, 0, 0, 1}), "radialGradient"},
        {additionCompositing(source, mask), "additionCompositing"},
        {colorClamp(source, {0, 0, 0, 0}, {1, 1, 1, 1}), "colorClamp"},
        {unsharpMask(source, 2.5, 0.5), "unsharpMask"},
    };
    // This has to stand before the first render: all filters above have been built by now,
    // including those that work on the whole source.
    EXPECT_EQ(evaluations, 0);
    for (const auto& [image, name] : built) {
        const auto description = image.describe();
        const std::string operation = description["operation"];
        const std::string text = description.dump();
        // Some filters are nodes of their own and carry the name as their operation; others are
        // kernels found somewhere inside the description. The search text has no space after the
        // colon because dump() without an indent writes none.
        EXPECT_TRUE(operation == name || text.find(std::string("\"kernel\":\"") + name + "\"") != std::string::npos)
            << name << ": " << text.substr(0, 200);
    }
    // Rendering one of them shows that the counter is really connected; otherwise the 0 above
    // would prove nothing.
    render(built[0].first, {0, 0, 32, 16});
    EXPECT_GT(evaluations, 0);
}

namespace {
// A source without inputs that has an extent but no readable pixels. Filters can be built on it
// without trouble, and the exception appears only once something evaluates it.
class FailingNode final : public Node {
public:
    explicit FailingNode(Rect extent) : Node(extent, {}) {}
    void evaluate(const PixelBuffer&, std::span<const PixelBuffer>) const override {
        throw std::runtime_error("sensor data unreadable");
    }
    std::string operation() const override { return "failing"; }
};
} // namespace

// Filters that render their input themselves (whole-source blurs, area statistics) pass the
// input's failure on with its reason, not as another kind of error or as black pixels.
TEST(Filters, AFailingInputFailsTheRenderWithItsReason) {
    const Image failing(std::make_shared<FailingNode>(Rect{0, 0, 64, 48}));
    const Image cases[] = {
        gaussianBlur(failing.clampedToExtent(), 40).cropped(failing.extent()),
        gaussianBlur(failing, 30),
        *areaMaximum(failing, failing.extent()),
        *areaAverage(failing, failing.extent()),
        unsharpMask(failing, 4, 0.5),
    };
    // Pixel (0, 0) lies inside the extent of all five images, the single-pixel area results
    // included, so this smallest render is enough to make each of them read the failing source.
    for (const Image& image : cases) {
        SCOPED_TRACE(image.describe().dump().substr(0, 80));
        // The reason stays empty if nothing is thrown, and the search below then fails, so a
        // render that quietly gives black pixels is caught too. An exception of another type is
        // not caught here and fails the test by itself.
        std::string reason;
        try {
            Context().renderFloat(image, {0, 0, 1, 1});
        } catch (const RenderFailure& failure) {
            reason = failure.what();
        }
        EXPECT_NE(reason.find("sensor data unreadable"), std::string::npos) << reason;
    }
}

} // namespace

TEST(BoxReduceFilter, EachPixelIsTheMeanOfItsBlockInsideTheInput) {
    // 5 x 5 pixels at origin (1, 1), value x + 10 y: factor 2 keeps the whole blocks inside,
    // [2, 6) x [2, 6), as reduced pixels (1, 1) to (2, 2).
    std::vector<float> rgba;
    for (int row = 0; row < 5; ++row)
        for (int x = 1; x <= 5; ++x) {
            // Row 0 is the top one and has y = 5, row 4 has y = 1, which fits the image's origin
            // at (1, 1).
            const int y = 5 - row; // top row first
            rgba.insert(rgba.end(), {float(x + 10 * y), 1, 0.5f, 1});
        }
    const Image image = Image::fromRGBAFloat(5, 5, std::move(rgba), {1, 1});
    // Blocks are counted from the plane's zero, not from the image's corner. Column 1 and row 1
    // belong to blocks that begin at 0, outside the input, and are therefore dropped.
    const Image reduced = boxReduced(image, 2);
    EXPECT_EQ(reduced.extent(), (Rect{1, 1, 2, 2}));
    const auto pixels = Context().renderFloat(reduced, {1, 1, 2, 2}); // top row first
    // Block (1, 1) covers x 2..3, y 2..3: mean 2.5 + 25.
    const float expected[4] = {2.5f + 10 * 4.5f, 4.5f + 10 * 4.5f, 2.5f + 10 * 2.5f, 4.5f + 10 * 2.5f};
    // The result is top first, so the upper blocks with y 4..5 come before the lower ones: 47.5,
    // 49.5, 27.5, 29.5.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(pixels[std::size_t(i) * 4], expected[i]) << i;
        EXPECT_FLOAT_EQ(pixels[std::size_t(i) * 4 + 3], 1.0f) << i;
    }
    EXPECT_TRUE(boxReduced(image, 6).isEmpty()); // no whole block fits
    EXPECT_EQ(boxReduced(image, 1), image);
}

// The reduction against its defining arithmetic, alpha-weighted sums in double over each block
// in row order, divided by the area and unpremultiplied: bit for bit, over odd sizes and origins,
// several factors and tilings, opaque inputs, inputs with transparent, partly transparent and
// not-a-number pixels, and blocks where only some rows are opaque.
TEST(BoxReduceFilter, EqualsTheWeightedMeanBitForBit) {
    // The function gives the value of channel c at buffer position (x, y), counted from the
    // source's own corner and not from its place in the plane.
    struct Input {
        const char* name;
        std::function<float(int, int, int)> pixel;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Input inputs[] = {
        {"opaque", [](int x, int y, int c) { return c == 3 ? 1.0f : 3 * testing_::hashNoise(x, y, c) - 1; }},
        {"alpha", [](int x, int y, int c) { return testing_::hashNoise(x, y, c) * (c == 3 ? 1.0f : 2.0f); }},
        {"transparent rows",
         [](int x, int y, int c) { return c == 3 ? (y % 7 == 3 ? 0.0f : 1.0f) : testing_::hashNoise(x, y, c); }},
        {"not a number",
         [nan](int x, int y, int c) {
             if (x == 5 && y == 4) return nan;                  // in every channel
             // A NaN alpha spoils all four sums of its block, as it weighs every colour; a NaN in
             // one colour, as in the next line, spoils only the sum of that channel.
             if (x == 9 && y == 2 && c == 3) return nan;         // alpha only
             if (x == 12 && y == 8 && c == 1) return nan;        // colour of an opaque pixel
             return c == 3 ? 1.0f : testing_::hashNoise(x, y, c) + 1e-39f;
         }},
        // A few pixels below 1 scattered over the blocks (any place of a block, any lane of a
        // vector of blocks): each must send its row to the weighted sums.
        {"scattered alpha",
         [](int x, int y, int c) { return c == 3 ? ((7 * x + 3 * y) % 29 == 0 ? 0.5f : 1.0f) : testing_::hashNoise(x, y, c); }},
    };
    for (const Input& input : inputs)
        for (int factor : {2, 3, 5, 10})
            for (auto [width, height, x0, y0] : {std::tuple{23, 17, 0, 0}, std::tuple{41, 31, -3, 5}, std::tuple{10, 10, 1, 1},
                                                     std::tuple{97, 21, 2, -1}}) {
                SCOPED_TRACE(std::string(input.name) + " factor " + std::to_string(factor) + " " + std::to_string(width));
                const testing_::Buffer source = testing_::makeBuffer(width, height, input.pixel);
                const Image reduced = boxReduced(imageOf(source, {double(x0), double(y0)}), factor);
                // Some combinations hold no whole block: 10 pixels starting at 1 never fill [0,
                // 10) or [10, 20), so factor 10 leaves nothing to compare.
                if (reduced.isEmpty()) continue;
                const IntRect r = whole(reduced);
                for (const Context& context : {Context(), tiled(3, 2)}) {
                    const testing_::Buffer out = render(reduced, r, context);
                    for (std::int64_t j = 0; j < r.height; ++j)
                        for (std::int64_t i = 0; i < r.width; ++i) {
                            double s[4] = {0, 0, 0, 0};
                            // Reduced pixel n covers the source positions n * factor up to, but
                            // not including, (n + 1) * factor, in plane coordinates. This holds
                            // for negative n too: with factor 2, pixel -1 covers -2 and -1.
                            for (std::int64_t sy = (r.y + j) * factor; sy < (r.y + j + 1) * factor; ++sy)
                                for (std::int64_t sx = (r.x + i) * factor; sx < (r.x + i + 1) * factor; ++sx) {
                                    // Subtracting the origin turns a plane position into a buffer
                                    // index: with x0 = -3, position -2 is column 1.
                                    const float* p = source.at(int(sx - x0), int(sy - y0));
                                    const double a = p[3];
                                    for (int c = 0; c < 3; ++c) s[c] += p[c] * a;
                                    s[3] += a;
                                }
                            const double area = double(factor * factor);
                            // The division is done in double and rounded to float once. Rounding
                            // the sums first could change the last bit and break the comparison
                            // below.
                            float expected[4] = {float(s[0] / area), float(s[1] / area), float(s[2] / area),
                                                 float(s[3] / area)};
                            // The means are still weighted by alpha at this point; dividing by the
                            // mean alpha gives back plain colour, the form in which render returns
                            // its pixels.
                            unpremultiply(expected);
                            const float* got = out.at(int(i), int(j));
                            for (int c = 0; c < 4; ++c) {
                                // A NaN only has to be met by some NaN, since its sign and payload
                                // are not part of the promise. Everything else must agree in every
                                // bit, and the first mismatch ends the test.
                                if (std::isnan(expected[c]))
                                    ASSERT_TRUE(std::isnan(got[c])) << i << ", " << j << " channel " << c;
                                else
                                    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[c]), std::bit_cast<std::uint32_t>(expected[c]))
                                        << i << ", " << j << " channel " << c << ": " << got[c] << " " << expected[c];
                            }
                        }
                }
            }
}
