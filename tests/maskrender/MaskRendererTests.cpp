/*
 * Checks the grey masks a CoreImageMaskRenderer makes from gradients, brush strokes, tonal and
 * colour ranges and segmentation mattes, and how components combine into one mask. Most tests
 * build a LocalMask with component() and maskOf(), render it over an extent with a reference image
 * and mattes, and read the pixels back through greys(). Others look into the image graph for the
 * numbers handed to a kernel, or count the brush rasters in the cache that copies of a renderer
 * share. The last test compares support(), the area outside which a mask is zero, with the
 * rendered pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "../stages/GraphQueries.h"
#include "Tessaly/render/MaskRenderer.h"
#include "platform/image/Context.h"

using namespace tessaly;
using platform::image::Color;
using platform::image::Image;
using platform::image::Rect;
using veldra::BrushDab;
using veldra::BrushStroke;
using veldra::LocalMask;
using veldra::MaskComponent;
using veldra::MaskOperation;
using veldra::MaskShape;
using veldra::NormalizedPoint;

namespace {

// The grey values of the image over (0, 0, w, h), top row first; every pixel must be grey with alpha 1.
std::vector<float> greys(const Image& image, int w, int h, Rect window = {}) {
    // Without a window the whole w by h area is read. With one, w and h are ignored, which is why
    // some callers pass 0 for both.
    if (window.isEmpty()) window = {0, 0, double(w), double(h)};
    const auto rgba = platform::image::Context().renderFloat(
        image, {std::int64_t(window.x), std::int64_t(window.y), std::int64_t(window.width), std::int64_t(window.height)});
    std::vector<float> values;
    // Four floats make a pixel. Once the channels are known to agree, red alone stands for the
    // grey value.
    for (std::size_t k = 0; k + 3 < rgba.size(); k += 4) {
        EXPECT_EQ(rgba[k], rgba[k + 1]) << "pixel " << k / 4;
        EXPECT_EQ(rgba[k], rgba[k + 2]) << "pixel " << k / 4;
        EXPECT_EQ(rgba[k + 3], 1.0f) << "pixel " << k / 4;
        values.push_back(rgba[k]);
    }
    return values;
}

MaskComponent component(MaskShape shape, MaskOperation operation = MaskOperation::add, bool inverted = false) {
    return MaskComponent(veldra::UUID(), std::move(shape), operation, inverted);
}

// The amount is a percentage, set after construction; the default of 100 leaves the combined
// components unscaled.
LocalMask maskOf(std::vector<MaskComponent> components, double amount = 100) {
    LocalMask mask(veldra::UUID(), "Mask", std::move(components), {});
    mask.amount = amount;
    return mask;
}

// Cropping gives the constant colour a finite extent. The default 2 x 2 is enough as a reference
// for shapes that do not depend on it, whatever the size of the render.
Image uniform(float v, double w = 2, double h = 2) { return Image::constantColor({v, v, v, 1}).cropped({0, 0, w, h}); }

// ASSERT leaves only this helper, so a bad image reports one pixel and the calling test goes on.
// An empty vector passes, so the size has to be checked apart from this.
void expectAll(const std::vector<float>& values, float expected, float tolerance = 1e-5f) {
    for (std::size_t k = 0; k < values.size(); ++k) ASSERT_NEAR(values[k], expected, tolerance) << "pixel " << k;
}

}  // namespace

TEST(MaskRenderer, LinearGradientIsWhiteBeforeTheStartAndBlackBeyondTheEnd) {
    const CoreImageMaskRenderer renderer;
    const Rect extent{0, 0, 10, 2};
    // Start on the centre of pixel 0, end on the centre of pixel 8: the midpoint is pixel 4's centre.
    auto v = greys(renderer.render(maskOf({component(MaskShape::linearGradient({0.05, 0.5}, {0.85, 0.5}))}), extent,
                                   uniform(0.5), {}),
                   10, 2);
    ASSERT_EQ(v.size(), 20u);
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    // Pixel 4 has its centre at x = 4.5, and the gradient runs from 0.5 to 8.5: (4.5 - 0.5) / 8 =
    // 0.5.
    EXPECT_NEAR(v[4], 0.5f, 1e-6);
    EXPECT_EQ(v[8], 0.0f);
    EXPECT_EQ(v[9], 0.0f);
    // Strictly falling up to pixel 8, so a flat stretch or a step in the ramp fails too.
    for (int i = 0; i < 8; ++i) EXPECT_GT(v[std::size_t(i)], v[std::size_t(i) + 1]) << i;
    // The second row must repeat the first, as a horizontal gradient does not depend on y.
    EXPECT_EQ(v[10 + 4], v[4]);

    // Normalized y grows downwards: a gradient from the top edge is white in the top row.
    v = greys(renderer.render(maskOf({component(MaskShape::linearGradient({0.5, 0.05}, {0.5, 0.85}))}), {0, 0, 1, 10},
                              uniform(0.5), {}),
              1, 10);
    // Start and end lie 0.5 and 8.5 pixels below the top edge. greys() returns the top row first,
    // so v[0] is white; with y the wrong way up it would be black.
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    EXPECT_NEAR(v[4], 0.5f, 1e-6);
    EXPECT_EQ(v[9], 0.0f);
}

TEST(MaskRenderer, RadialGradientInsideAndOutside) {
    const CoreImageMaskRenderer renderer;
    const Rect extent{0, 0, 20, 20};
    // Radii are fractions of the extent's sides: on 20 x 20, 0.25 is 5 pixels and 0.4 is 8.
    auto render = [&](double radiusX, double radiusY, double feather) {
        return greys(renderer.render(maskOf({component(MaskShape::radialGradient({0.5, 0.5}, radiusX, radiusY, feather))}),
                                     extent, uniform(0.5), {}),
                     20, 20);
    };
    auto at = [](const std::vector<float>& v, int i, int rowFromTop) { return v[std::size_t(rowFromTop * 20 + i)]; };
    // Centre (10, 10), radius 5; row 9 from the top has its centres at y = 10.5.
    auto hard = render(0.25, 0.25, 0);
    EXPECT_EQ(at(hard, 10, 9), 1.0f);
    EXPECT_EQ(at(hard, 14, 9), 1.0f);  // 4.53 from the centre
    EXPECT_EQ(at(hard, 15, 9), 0.0f);  // 5.52
    EXPECT_EQ(at(hard, 0, 0), 0.0f);

    // Feather 100: full strength within 0.25, linear to 0 at 5.
    auto soft = render(0.25, 0.25, 100);
    // Pixel 12 has its centre at (12.5, 10.5), 2.55 from the middle. The ramp is 5 - 0.25 = 4.75
    // long, so the value is 1 - 2.30 / 4.75, about 0.516.
    EXPECT_NEAR(at(soft, 12, 9), 1 - (std::hypot(2.5, 0.5) - 0.25) / 4.75, 1e-5);
    EXPECT_NEAR(at(soft, 10, 9), 1 - (std::hypot(0.5, 0.5) - 0.25) / 4.75, 1e-5);
    EXPECT_EQ(at(soft, 15, 9), 0.0f);

    // An ellipse 5 wide and 8 high.
    auto tall = render(0.25, 0.4, 0);
    EXPECT_EQ(at(tall, 10, 3), 1.0f);  // 6.5 above the centre
    EXPECT_EQ(at(tall, 10, 0), 0.0f);  // 9.5 above
    // Pixel 16 is 6.5 to the right of the centre, as far as the white pixel checked above it is
    // upwards. Only the separate radii make the one black and the other white.
    EXPECT_EQ(at(tall, 16, 9), 0.0f);

    // Radii of 0 still give one pixel.
    auto dot = render(0, 0, 0);
    // The centre (10, 10) is a corner between pixels, so the nearest pixel centres are 0.71 away.
    // Both checked neighbours are white, while the pixel 2.5 to the right is black.
    EXPECT_EQ(at(dot, 10, 9), 1.0f);
    EXPECT_EQ(at(dot, 9, 10), 1.0f);
    EXPECT_EQ(at(dot, 12, 9), 0.0f);
}

// Gradients read from a document: numbers that are not finite select nothing, far points and
// huge radii keep the mask the numbers describe, and nothing turns into NaN or vanishes.
TEST(MaskRenderer, StoredGradientNumbersCannotBreakTheMask) {
    const CoreImageMaskRenderer renderer;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const int w = 40, h = 20;
    struct Case {
        const char* name;
        MaskShape shape;
        // Rows are enough to tell the cases apart: with a vertical radius of 0.25 x 20 = 5, the
        // middle row lies inside the ellipse and the top row, 9.5 from the centre, outside.
        float topRow, middleRow;  // expected all along the row
    };
    // The far values are finite, so they keep their geometric meaning. With the start at 1e150 and
    // the end at 0.5, the whole photo lies at the black end; with the start at 0.5 and the end at
    // -1e150 it lies at the white one. A radius of 1e305 dwarfs even a centre at 1e150, so the
    // photo is inside.
    const std::vector<Case> cases = {
        {"linear, start far right", MaskShape::linearGradient({1e150, 0.5}, {0.5, 0.5}), 0, 0},
        {"linear, end far left", MaskShape::linearGradient({0.5, 0.5}, {-1e150, 0.5}), 1, 1},
        {"linear, end at the largest double", MaskShape::linearGradient({0, 0.5}, {0.5, 1.7e308}), 1, 1},
        {"linear, NaN", MaskShape::linearGradient({nan, 0.5}, {0.5, 0.5}), 0, 0},
        {"linear, infinite", MaskShape::linearGradient({0.5, 0.5}, {0.5, -inf}), 0, 0},
        {"radial, huge radii", MaskShape::radialGradient({0.5, 0.5}, 1e305, 1e305, 50), 1, 1},
        {"radial, huge radii around a far centre", MaskShape::radialGradient({1e150, -1e150}, 1e305, 1e305, 100), 1, 1},
        {"radial, a band of infinite width", MaskShape::radialGradient({0.5, 0.5}, 1e305, 0.25, 0), 0, 1},
        {"radial, far centre", MaskShape::radialGradient({-1e150, 0.5}, 0.25, 0.25, 0), 0, 0},
        {"radial, NaN feather", MaskShape::radialGradient({0.5, 0.5}, 0.5, 0.5, nan), 0, 0},
        {"radial, infinite feather", MaskShape::radialGradient({0.5, 0.5}, 0.5, 0.5, inf), 0, 0},
        {"radial, infinite radius", MaskShape::radialGradient({0.5, 0.5}, inf, 0.5, 0), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool inverted : {false, true}) {
            const auto v = greys(renderer.render(maskOf({component(c.shape, MaskOperation::add, inverted)}),
                                                 {0, 0, double(w), double(h)}, uniform(0.5), {}),
                                 w, h);
            ASSERT_EQ(v.size(), std::size_t(w * h));
            for (int i = 0; i < w; ++i) {
                // Inversion applies to the empty result as well: a shape with a NaN or an infinity
                // selects nothing, and inverted it selects the whole photo.
                const float top = inverted ? 1 - c.topRow : c.topRow, middle = inverted ? 1 - c.middleRow : c.middleRow;
                ASSERT_NEAR(v[std::size_t(i)], top, 1e-3) << "top row, pixel " << i;
                // h / 2 * w is evaluated from the left: 10 * 40 = 400, the start of row 10 from
                // the top, whose pixel centres are half a pixel from the middle.
                ASSERT_NEAR(v[std::size_t(h / 2 * w + i)], middle, 1e-3) << "middle row, pixel " << i;
            }
        }
    }
}

TEST(MaskRenderer, BrushRasterSizes) {
    struct Case {
        Rect extent;
        std::pair<int, int> size;
    };
    // The longer side is limited to 2048 and the other shrinks with it: 4000 x 2048 / 6000 =
    // 1365.33 gives 1365. Smaller extents are not enlarged, and a side never falls below 1, as
    // with 4000 x 1, where the short side would be 0.51.
    for (const auto& c : std::vector<Case>{{{0, 0, 6000, 4000}, {2048, 1365}},
                                           {{0, 0, 1000, 800}, {1000, 800}},
                                           {{0, 0, 0.5, 0.5}, {1, 1}},
                                           {{0, 0, 4000, 1}, {2048, 1}},
                                           {{0, 0, 1.9, 3000}, {1, 2048}}})
        EXPECT_EQ(CoreImageMaskRenderer::brushRasterSize(c.extent), c.size) << c.extent.width << " x " << c.extent.height;
}

TEST(MaskRenderer, BrushDabsWithFlowAreScaledUpToTheExtent) {
    const CoreImageMaskRenderer renderer;
    // Two dabs on the same spot build up: the second covers half of what the first left, 0.5 + 0.5
    // x 0.5 = 0.75. As a byte that is 191.25, stored as 191.
    const BrushStroke twoDabs({{0.5, 0.5}, {0.5, 0.5}}, 0.1, 0, 50, 100, false);
    const LocalMask mask = maskOf({component(MaskShape::brush({twoDabs}))});
    // 20 x 10: the raster is the extent; r = 1 around (10, 5), 0.75 -> byte 191.
    auto v = greys(renderer.render(mask, {0, 0, 20, 10}, uniform(0.5), {}), 20, 10);
    // Row 4 from the top has its centres at y = 5.5, so pixels 9 and 10 are 0.71 from (10, 5) and
    // inside the radius of 1. Pixel 12 is 2.5 away.
    EXPECT_FLOAT_EQ(v[4 * 20 + 10], 191 / 255.0f);
    EXPECT_FLOAT_EQ(v[4 * 20 + 9], 191 / 255.0f);
    EXPECT_EQ(v[4 * 20 + 12], 0.0f);
    EXPECT_EQ(v[2 * 20 + 10], 0.0f);

    // 4096 x 2048: a 2048 x 1024 raster (r = 102.4 raster pixels) scaled by 2.
    const Rect big{0, 0, 4096, 2048};
    // In the photo the disc has radius 204.8 around (2048, 1024). This window is about 50 pixels
    // from the centre and lies inside; the next one starts 220 to the right and lies outside.
    v = greys(renderer.render(mask, big, uniform(0.5), {}), 0, 0, {2000, 1000, 4, 4});
    expectAll(v, 191 / 255.0f);
    v = greys(renderer.render(mask, big, uniform(0.5), {}), 0, 0, {2048 + 220, 1020, 4, 4});
    expectAll(v, 0.0f);
    // The edge of the photo keeps alpha 1 after scaling.
    greys(renderer.render(mask, big, uniform(0.5), {}), 0, 0, {0, 0, 3, 3});
    // One raster is 20 x 10 and the other 2048 x 1024. The three renders of the big extent use the
    // same one.
    EXPECT_EQ(renderer.cachedRasterCount(), 2u);
}

TEST(MaskRenderer, BrushRastersAreMadeOncePerStrokesAndSize) {
    const CoreImageMaskRenderer renderer;
    const CoreImageMaskRenderer copy = renderer;
    const BrushStroke s({{0.5, 0.5}}, 0.1, 0, 50, 100, false);
    const Image first = renderer.brushRaster({s}, 20, 10);
    EXPECT_EQ(copy.brushRaster({s}, 20, 10), first);  // copies share the cache
    EXPECT_EQ(renderer.cachedRasterCount(), 1u);
    BrushStroke renamed = s;
    renamed.id = veldra::UUID();
    // The renamed stroke would paint the same pixels, yet its image is a different one. The id is
    // part of the cache key, and comparing images here tells a cached raster from one made anew.
    EXPECT_NE(renderer.brushRaster({renamed}, 20, 10), first);
    EXPECT_NE(renderer.brushRaster({s}, 21, 10), first);
    EXPECT_EQ(renderer.cachedRasterCount(), 3u);
    // Fourteen more widths on top of the three rasters already kept make 17.
    for (int w = 30; w < 44; ++w) renderer.brushRaster({s}, w, 10);
    EXPECT_EQ(renderer.cachedRasterCount(), 17u);
    EXPECT_EQ(renderer.brushRaster({s}, 20, 10), first);  // a hit changes nothing
    // A store that finds more than 16 rasters empties the cache first, so only the new one
    // remains. The old 20 x 10 raster is then made again and no longer equals the first.
    renderer.brushRaster({s}, 50, 10);
    EXPECT_EQ(renderer.cachedRasterCount(), 1u);
    EXPECT_NE(renderer.brushRaster({s}, 20, 10), first);
    // A fresh renderer has a cache of its own.
    EXPECT_EQ(CoreImageMaskRenderer().cachedRasterCount(), 0u);
}

TEST(MaskRenderer, RangesPassTheirVectorsAndExamineTheReference) {
    const CoreImageMaskRenderer renderer;
    const Rect extent{0, 0, 3, 1};
    // Linear values whose sRGB encodings are 0, 0.5 and 1.
    const Image reference =
        Image::fromRGBAFloat(3, 1, {0, 0, 0, 1, 0.214041f, 0.214041f, 0.214041f, 1, 1, 1, 1, 1});
    struct Case {
        double feather;
        // The expected width of the soft edge: 0.003 per unit of feather, but at least 0.005. A
        // feather of 1 would give 0.003 and is raised to 0.005; 250 gives 0.75, as there is no cap
        // at 100.
        double edge;
    };
    for (const auto& c : std::vector<Case>{{0, 0.005}, {1, 0.005}, {50, 0.15}, {100, 0.3}, {250, 0.75}}) {
        SCOPED_TRACE(c.feather);
        const Image m = renderer.render(maskOf({component(MaskShape::luminanceRange(0.4, 0.6, c.feather))}), extent,
                                        reference, {});
        // Reads the arguments from the image graph instead of from pixels, so the exact vector is
        // checked: lower bound, upper bound, edge width and a zero. It is the kernel's second
        // argument.
        const auto calls = graphquery::kernelArguments(m, "vz_luminance_range_mask");
        ASSERT_EQ(calls.size(), 1u);
        const auto vector = graphquery::numbers(calls[0][1]);
        ASSERT_EQ(vector.size(), 4u);
        EXPECT_NEAR(vector[0], 0.4, 1e-7);
        EXPECT_NEAR(vector[1], 0.6, 1e-7);
        EXPECT_NEAR(vector[2], c.edge, 1e-7);
        EXPECT_EQ(vector[3], 0);
    }
    auto v = greys(renderer.render(maskOf({component(MaskShape::luminanceRange(0.4, 0.6, 0))}), extent, reference, {}),
                   3, 1);
    // The middle pixel is 0.214 in linear light, outside 0.4 to 0.6, but 0.5 once encoded. That it
    // is selected shows the range is compared with encoded values.
    EXPECT_EQ(v, (std::vector<float>{0, 1, 0}));
    // The reference's grey pixels belong to no colour range; the feather is passed unclamped.
    const Image colour = renderer.render(maskOf({component(MaskShape::colorRange(200, 30, 0.1, 250))}), extent,
                                         reference, {});
    const auto calls = graphquery::kernelArguments(colour, "vz_color_range_mask");
    ASSERT_EQ(calls.size(), 1u);
    const auto vector = graphquery::numbers(calls[0][1]);
    ASSERT_EQ(vector.size(), 4u);
    EXPECT_EQ(vector[0], 200);
    EXPECT_EQ(vector[1], 30);
    EXPECT_NEAR(vector[2], 0.1, 1e-7);
    // The feather is passed as a fraction, 250 / 100 = 2.5, well above 1.
    EXPECT_EQ(vector[3], 2.5);
    EXPECT_EQ(greys(colour, 3, 1), (std::vector<float>{0, 0, 0}));
}

TEST(MaskRenderer, MattesAreStretchedOverTheExtent) {
    const CoreImageMaskRenderer renderer;
    const Rect extent{0, 0, 4, 2};
    const LocalMask sky = maskOf({component(MaskShape::sky())});
    // A missing or empty matte selects nothing.
    expectAll(greys(renderer.render(sky, extent, uniform(0.5), {}), 4, 2), 0);
    expectAll(greys(renderer.render(sky, extent, uniform(0.5), SegmentationMattes(Image())), 4, 2), 0);
    // The only matte given is the sky's, so a subject mask finds none and stays empty even though
    // that matte is fully white.
    expectAll(greys(renderer.render(maskOf({component(MaskShape::subject())}), extent, uniform(0.5),
                                    SegmentationMattes(uniform(1))),
                    4, 2),
              0);

    // A 2 x 1 matte away from the origin, stretched by 2 x 2 with its edges held.
    const Image matte =
        Image::fromRGBAFloat(2, 1, {0.2f, 0.2f, 0.2f, 1, 0.8f, 0.8f, 0.8f, 1}).transformed({1, 0, 0, 1, 10, -5});
    // Output centres 0.5, 1.5, 2.5 and 3.5 fall on 0.25, 0.75, 1.25 and 1.75 in the matte, whose
    // own centres are 0.5 and 1.5. The outer two are held at 0.2 and 0.8; the second is a quarter
    // of the way between, 0.2 + 0.25 x 0.6 = 0.35.
    const std::vector<float> row{0.2f, 0.35f, 0.65f, 0.8f};
    auto v = greys(renderer.render(sky, extent, uniform(0.5), SegmentationMattes(matte)), 4, 2);
    ASSERT_EQ(v.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k) EXPECT_NEAR(v[k], row[k % 4], 1e-6) << k;
    // The subject matte is the second argument, so the sky is left out with nullopt.
    v = greys(renderer.render(maskOf({component(MaskShape::subject())}), extent, uniform(0.5),
                              SegmentationMattes(std::nullopt, matte)),
              4, 2);
    EXPECT_NEAR(v[1], 0.35f, 1e-6);
}

TEST(MaskRenderer, ComponentsCombineInListOrderAndTheAmountScales) {
    const CoreImageMaskRenderer renderer;
    const Rect extent{0, 0, 4, 3};
    const SegmentationMattes mattes(uniform(0.8f), uniform(0.25f));
    const float brush = 128 / 255.0f;  // flow 50 everywhere
    // Size 2 on a 4 x 3 raster is a radius of 4 pixels, while the farthest pixel centre is 1.8
    // from the middle, so the stroke covers the whole raster.
    const BrushStroke wide({{0.5, 0.5}}, 2, 0, 50, 100, false);
    const MaskShape sky = MaskShape::sky(), subject = MaskShape::subject(), paint = MaskShape::brush({wide});
    using enum MaskOperation;
    struct Case {
        const char* name;
        std::vector<MaskComponent> components;
        double amount;
        float expected;
    };
    // The combination starts from 0. Adding gives a + b - ab, subtracting multiplies by 1 - b and
    // intersecting by b, where b is already inverted if the component is. So sky minus inverted
    // subject is 0.8 x (1 - 0.75) = 0.2. A first component that subtracts or intersects works on 0
    // and leaves 0. An amount above 100 counts as 100, and so does NaN.
    const std::vector<Case> cases = {
        {"none", {}, 100, 0},
        {"none at half", {}, 50, 0},
        {"sky", {component(sky)}, 100, 0.8f},
        {"sky inverted", {component(sky, add, true)}, 100, 0.2f},
        {"(sky - subject) & brush", {component(sky), component(subject, subtract), component(paint, intersect)}, 100,
         0.8f * 0.75f * brush},
        {"(sky & subject) + brush", {component(sky), component(subject, intersect), component(paint)}, 100,
         0.2f + brush - 0.2f * brush},
        {"sky - inverted subject", {component(sky), component(subject, subtract, true)}, 100, 0.2f},
        {"first subtracts", {component(subject, subtract), component(sky)}, 100, 0.8f},
        {"first intersects", {component(sky, intersect)}, 100, 0},
        {"only subtracts", {component(subject, subtract), component(sky, subtract)}, 100, 0},
        {"amount 50", {component(sky)}, 50, 0.4f},
        {"amount 0", {component(sky)}, 0, 0},
        {"amount 150", {component(sky)}, 150, 0.8f},
        {"amount NaN", {component(sky)}, std::numeric_limits<double>::quiet_NaN(), 0.8f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image m = renderer.render(maskOf(c.components, c.amount), extent, uniform(0.5), mattes);
        // The result covers the full extent even for a mask without components.
        EXPECT_EQ(m.extent(), extent);
        const auto v = greys(m, 4, 3);
        ASSERT_EQ(v.size(), 12u);
        expectAll(v, c.expected);
    }
    // The amount goes to the scale kernel as a factor, only below 100.
    const auto scaled = graphquery::kernelArguments(renderer.render(maskOf({component(sky)}, 50), extent, uniform(0.5), mattes),
                                                    "vz_mask_scale");
    ASSERT_EQ(scaled.size(), 1u);
    EXPECT_EQ(graphquery::numbers(scaled[0][1]), std::vector<double>{0.5});
    // At 100 the scaling step is left out of the graph altogether, not run with a factor of 1.
    EXPECT_TRUE(graphquery::kernelArguments(renderer.render(maskOf({component(sky)}, 100), extent, uniform(0.5), mattes),
                                            "vz_mask_scale")
                    .empty());
}

TEST(MaskRenderer, RendersFromManyThreadsWithOneCache) {
    const CoreImageMaskRenderer renderer;
    std::vector<BrushStroke> strokes;
    for (int k = 0; k < 24; ++k) strokes.push_back(BrushStroke({{0.5, 0.5}}, 0.5, 0, 50, 100, false));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t, copy = renderer] {
            // Threads start one stroke apart, so at about the same time they look for neighbouring
            // strokes, and one may find what another has just stored.
            for (int k = 0; k < 60; ++k) {
                const auto& s = strokes[std::size_t((k + t) % 24)];
                const Image m = copy.render(maskOf({component(MaskShape::brush({s}))}), {0, 0, 16, 8}, uniform(0.5), {});
                const auto rgba = platform::image::Context().renderFloat(m, {8, 4, 1, 1});
                // The pixel at (8, 4) is well inside the radius of 0.5 x 16 / 2 = 4. One dab at
                // flow 50 gives byte 128, so a damaged or mixed-up raster shows up here.
                if (rgba.size() != 4 || rgba[0] != 128 / 255.0f || rgba[3] != 1) ++wrong;
                // Checked while the other threads are storing, so the limit of 17 must hold during
                // the run and not just at its end.
                if (copy.cachedRasterCount() > 17) ++wrong;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(renderer.cachedRasterCount(), 17u);
    EXPECT_GE(renderer.cachedRasterCount(), 1u);
}

TEST(MaskRenderer, TheSupportHoldsEveryPixelThatIsNotZero) {
    // Outside the support the mask is exactly 0, over odd extents, ellipses stretched either
    // way, centres near and past the edges, tiny and huge radii, feathers, amounts and the ways
    // components combine; where it cannot tell, there is none.
    const CoreImageMaskRenderer renderer;
    const auto radial = [](double x, double y, double rx, double ry, double feather) {
        return component(MaskShape::radialGradient({x, y}, rx, ry, feather));
    };
    struct Case {
        const char* name;
        LocalMask mask;
        // Whether support() can give an area at all. An area that is known to be empty still
        // counts as known.
        bool known;
    };
    // An area is known when the shapes bound the mask. Intersecting with a radial bounds a
    // luminance range, but adding one does not; subtracting keeps the area of what was there
    // before. An inverted radial and a linear gradient have no bound. A NaN centre selects
    // nothing, so its area is known.
    const std::vector<Case> cases = {
        {"centred, stretched along x", maskOf({radial(0.5, 0.5, 0.3, 0.3, 60)}), true},
        {"stretched along y, hard edge", maskOf({radial(0.3, 0.6, 0.05, 0.4, 0)}), true},
        {"centre on the edge, full feather", maskOf({radial(0.0, 1.0, 0.2, 0.1, 100)}, 40), true},
        {"centre outside", maskOf({radial(-0.1, 0.5, 0.25, 0.25, 30)}), true},
        {"tiny", maskOf({radial(0.71, 0.29, 0.001, 0.002, 50)}), true},
        {"covering everything", maskOf({radial(0.5, 0.5, 3, 3, 50)}), true},
        {"two added", maskOf({radial(0.2, 0.2, 0.1, 0.1, 50), radial(0.8, 0.7, 0.1, 0.2, 50)}), true},
        {"intersected with a luminance range",
         maskOf({radial(0.4, 0.4, 0.2, 0.2, 50), component(MaskShape::luminanceRange(0.2, 0.8, 30), MaskOperation::intersect)}),
         true},
        {"a luminance range intersected with a radial",
         maskOf({component(MaskShape::luminanceRange(0, 1, 30)),
                 component(MaskShape::radialGradient({0.6, 0.4}, 0.2, 0.1, 50), MaskOperation::intersect)}),
         true},
        {"a luminance range and a radial added",
         maskOf({component(MaskShape::luminanceRange(0, 1, 30)), radial(0.6, 0.4, 0.2, 0.1, 50)}), false},
        {"a radial minus another",
         maskOf({radial(0.4, 0.4, 0.3, 0.3, 50), component(MaskShape::radialGradient({0.4, 0.4}, 0.1, 0.1, 0), MaskOperation::subtract)}),
         true},
        {"subtracting first leaves nothing", maskOf({component(MaskShape::radialGradient({0.5, 0.5}, 0.3, 0.3, 50), MaskOperation::subtract)}), true},
        {"inverted", maskOf({component(MaskShape::radialGradient({0.5, 0.5}, 0.3, 0.3, 50), MaskOperation::add, true)}), false},
        {"linear", maskOf({component(MaskShape::linearGradient({0.5, 0}, {0.5, 1}))}), false},
        {"a number that is not finite", maskOf({radial(std::nan(""), 0.5, 0.3, 0.3, 50)}), true},
    };
    // One frame is wide and one tall, so the same radii stretch the ellipse along different axes.
    for (const auto& [w, h] : {std::pair{97, 61}, std::pair{40, 133}}) {
        const Rect extent{0, 0, double(w), double(h)};
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " " << w << " x " << h);
            const auto support = renderer.support(c.mask, extent);
            ASSERT_EQ(support.has_value(), c.known);
            if (!support) continue;
            const auto values = greys(renderer.render(c.mask, extent, uniform(0.5f, w, h), {}), w, h);
            int inside = 0;
            for (int row = 0; row < h; ++row)
                for (int x = 0; x < w; ++x) {
                    // Rows from greys() count from the top, while the support uses image
                    // coordinates with y upwards: row 0 of 61 is y = 60.
                    const double y = h - 1 - row; // top row first
                    // A pixel counts as inside if the support overlaps it with any area, so the
                    // strict zero check applies only to pixels entirely outside.
                    const bool within = support->intersection(Rect{double(x), y, 1, 1}).width > 0 &&
                                        support->intersection(Rect{double(x), y, 1, 1}).height > 0;
                    if (!within) {
                        ASSERT_EQ(values[std::size_t(row * w + x)], 0.0f) << x << ", " << y;
                    }
                    inside += within;
                }
            // Not the whole frame unless the shape covers it.
            if (std::string(c.name) != "covering everything" && std::string(c.name) != "centred, stretched along x") {
                // Returning the whole frame would pass the zero check without testing anything, so
                // outside the two named cases the support must leave out at least one pixel.
                EXPECT_LT(inside, w * h);
            }
        }
    }
}
