#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "platform/image/BuiltinNodes.h"
#include "platform/image/Context.h"
#include "platform/image/Filters.h"
#include "platform/image/Kernel.h"
#include "platform/image/Node.h"
#include "platform/image/PixelFormat.h"
#include "platform/image/RowsOnDemand.h"
#include "platform/image/SharedPixels.h"
#include "platform/image/WideRegisters.h"
#include "platform/image/math/BilinearRows.h"
#include "platform/memory/Bands.h"
#include "platform/memory/BlockPool.h"

using namespace platform::image;

namespace {

// A grey image whose pixel values are given top row first; alpha 1.
Image grey(std::int64_t width, std::int64_t height, const std::vector<float>& values, Point origin = {}) {
    std::vector<float> rgba;
    for (float v : values) rgba.insert(rgba.end(), {v, v, v, 1.0f});
    return Image::fromRGBAFloat(width, height, std::move(rgba), origin);
}

// Red rising left to right, green bottom to top (top row first), blue 0.5; alpha 1.
Image ramp(int width, int height) {
    std::vector<float> rgba;
    for (int i = 0; i < width * height; ++i)
        rgba.insert(rgba.end(), {float(i % width) / float(width), float(i / width) / float(height), 0.5f, 1});
    return Image::fromRGBAFloat(width, height, std::move(rgba));
}

// Red channel of rect, top row first.
std::vector<float> reds(const Image& image, const IntRect& rect, const Context& context = Context()) {
    auto pixels = context.renderFloat(image, rect);
    std::vector<float> out;
    for (std::size_t i = 0; i < pixels.size(); i += 4) out.push_back(pixels[i]);
    return out;
}

std::vector<float> alphas(const Image& image, const IntRect& rect) {
    auto pixels = Context().renderFloat(image, rect);
    std::vector<float> out;
    for (std::size_t i = 3; i < pixels.size(); i += 4) out.push_back(pixels[i]);
    return out;
}

void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance = 1e-5f) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "at " << i;
}

// out = in0 * args[0] + args[1] (+ in1 when given), alpha from in0.
extern "C" void scaleAdd(float* out, const float* const* in, int inputCount, const float* args, int, int count, float,
                         float) {
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c)
            out[4 * i + c] = in[0][4 * i + c] * args[0] + args[1] + (inputCount > 1 ? in[1][4 * i + c] : 0.0f);
    for (int i = 0; i < count; ++i) out[4 * i + 3] = in[0][4 * i + 3];
}

// Writes the pixel's own x + 10 y into red (checks the span positions the graph passes).
extern "C" void positionKernel(float* out, const float* const*, int, const float*, int, int count, float x0, float y) {
    for (int i = 0; i < count; ++i) {
        out[4 * i] = (x0 + float(i)) + 10 * y;
        out[4 * i + 1] = out[4 * i + 2] = 0;
        out[4 * i + 3] = 1;
    }
}

// Mirrors about x = args[0].
extern "C" void mirrorWarp(float* xy, const float* args, int, int count, float x0, float y) {
    for (int i = 0; i < count; ++i) {
        xy[2 * i] = 2 * args[0] - (x0 + float(i) + 0.5f);
        xy[2 * i + 1] = y + 0.5f;
    }
}

const ColorKernel& scaleAddKernel() {
    static const ColorKernel kernel("scale_add", scaleAdd);
    return kernel;
}

Image scaled(const Image& image, double factor, double offset) {
    return *scaleAddKernel().apply(image.extent(), {image, factor, offset});
}

} // namespace

TEST(Geometry, RectsAndTransforms) {
    Rect a{0, 0, 4, 3}, b{2, 1, 4, 4};
    EXPECT_EQ(a.intersection(b), (Rect{2, 1, 2, 2}));
    EXPECT_EQ(a.unionWith(b), (Rect{0, 0, 6, 5}));
    EXPECT_TRUE(a.intersection(Rect{10, 10, 1, 1}).isEmpty());
    EXPECT_EQ(Rect::infinite().intersection(a), a);
    EXPECT_TRUE(a.unionWith(Rect::infinite()).isInfinite());
    EXPECT_EQ((Rect{0.5, -0.25, 10, 0.5}).integral(), (IntRect{0, -1, 11, 2}));
    EXPECT_EQ(Rect::infinite().integral(), std::nullopt);
    EXPECT_EQ(Rect{}.integral(), std::nullopt);

    auto t = AffineTransform::rotation(M_PI / 2).concatenating(AffineTransform::translation(5, 0));
    Point p = t.apply(Point{1, 0});
    EXPECT_NEAR(p.x, 5, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12);
    Point back = t.inverted()->apply(p);
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 0, 1e-12);
    Rect r = t.apply(Rect{0, 0, 2, 1});
    EXPECT_NEAR(r.x, 4, 1e-12);
    EXPECT_NEAR(r.width, 1, 1e-12);
    EXPECT_NEAR(r.height, 2, 1e-12);
    EXPECT_FALSE(AffineTransform::scale(0, 1).inverted());
}

TEST(Graph, SourcePixelsRenderTopRowFirstWithTransparencyOutside) {
    Image image = grey(3, 2, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(image.extent(), (Rect{0, 0, 3, 2}));
    expectNear(reds(image, {0, 0, 3, 2}), {1, 2, 3, 4, 5, 6});
    // y-up: the bottom row (4 5 6) is y = 0.
    expectNear(reds(image, {1, 0, 2, 1}), {5, 6});
    expectNear(reds(image, {2, 1, 2, 2}), {0, 0, 3, 0});
    expectNear(alphas(image, {2, 1, 2, 2}), {0, 0, 1, 0});
}

TEST(Graph, CropClampAndExtents) {
    Image image = grey(3, 2, {1, 2, 3, 4, 5, 6});
    Image crop = image.cropped({1, 0, 1, 2});
    EXPECT_EQ(crop.extent(), (Rect{1, 0, 1, 2}));
    expectNear(reds(crop, {0, 0, 3, 2}), {0, 2, 0, 0, 5, 0});
    // A crop holding the whole extent is the image itself; a disjoint one is empty.
    EXPECT_TRUE(image.cropped({-1, -1, 10, 10}) == image);
    EXPECT_TRUE(image.cropped({10, 10, 1, 1}).isEmpty());
    EXPECT_EQ(image.cropped({0.5, 0, 0.4, 2}).extent(), (Rect{0.5, 0, 0.4, 2}));

    Image clamped = grey(2, 2, {1, 2, 3, 4}).clampedToExtent();
    EXPECT_TRUE(clamped.extent().isInfinite());
    expectNear(reds(clamped, {-2, -1, 5, 4}), {1, 1, 1, 2, 2, //
                                               1, 1, 1, 2, 2, //
                                               3, 3, 3, 4, 4, //
                                               3, 3, 3, 4, 4});
    // Far away from the extent the corner pixel still repeats.
    expectNear(reds(clamped, {1000, -1000, 1, 1}), {4});
    Image back = clamped.cropped({0, 0, 2, 2});
    expectNear(reds(back, {0, 0, 2, 2}), {1, 2, 3, 4});

    EXPECT_TRUE(Image().isEmpty());
    EXPECT_TRUE(Image().clampedToExtent().isEmpty());
    EXPECT_TRUE(Image::constantColor({1, 0, 0, 1}).extent().isInfinite());
    expectNear(reds(Image::constantColor({0.25f, 0, 0, 1}).cropped({0, 0, 2, 1}), {0, 0, 3, 1}), {0.25f, 0.25f, 0});
}

TEST(Graph, TranslatedToOrigin) {
    Image image = grey(2, 1, {7, 8}, {10, -5});
    EXPECT_EQ(image.extent(), (Rect{10, -5, 2, 1}));
    Image moved = image.translatedToOrigin();
    EXPECT_EQ(moved.extent(), (Rect{0, 0, 2, 1}));
    expectNear(reds(moved, {0, 0, 2, 1}), {7, 8});
    EXPECT_TRUE(moved.translatedToOrigin() == moved);
    Image infinite = image.clampedToExtent();
    EXPECT_TRUE(infinite.translatedToOrigin() == infinite);
}

TEST(Graph, AffineTransformsSampleBilinearly) {
    Image row = grey(4, 1, {0, 1, 2, 3});
    // Whole-pixel moves are exact copies.
    Image shifted = row.transformed(AffineTransform::translation(2, 1));
    EXPECT_EQ(shifted.extent(), (Rect{2, 1, 4, 1}));
    expectNear(reds(shifted, {2, 1, 4, 1}), {0, 1, 2, 3});
    // Half a pixel to the right: each output centre lies between two source centres.
    Image half = row.clampedToExtent().transformed(AffineTransform::translation(0.5, 0)).cropped({0, 0, 4, 1});
    expectNear(reds(half, {0, 0, 4, 1}), {0, 0.5f, 1.5f, 2.5f});
    // Scale 2: output centre x maps to x / 2 in the source, whose pixel i has its centre at i + 0.5.
    Image big = row.clampedToExtent().transformed(AffineTransform::scale(2, 1)).cropped({0, 0, 8, 1});
    expectNear(reds(big, {0, 0, 8, 1}), {0, 0.25f, 0.75f, 1.25f, 1.75f, 2.25f, 2.75f, 3});
    // A quarter turn counter-clockwise about the origin: (x, y) -> (-y, x).
    Image column = row.transformed(AffineTransform::rotation(M_PI / 2));
    Rect e = column.extent();
    EXPECT_NEAR(e.x, -1, 1e-9);
    EXPECT_NEAR(e.y, 0, 1e-9);
    EXPECT_NEAR(e.width, 1, 1e-9);
    EXPECT_NEAR(e.height, 4, 1e-9);
    expectNear(reds(column, {-1, 0, 1, 4}), {3, 2, 1, 0}, 1e-4f);
    // Edges fade through alpha without darkening the colour.
    Image dot = grey(1, 1, {0.8f}).transformed(AffineTransform::translation(0.5, 0));
    expectNear(reds(dot, {0, 0, 2, 1}), {0.8f, 0.8f});
    expectNear(alphas(dot, {0, 0, 2, 1}), {0.5f, 0.5f});
    // Shrinking by 4 with high quality averages the whole footprint; plain bilinear does not.
    Image wide = grey(8, 1, {0, 0, 0, 4, 4, 0, 0, 0}).clampedToExtent();
    Image hq = wide.transformed(AffineTransform::scale(0.25, 1), Sampling::highQuality);
    expectNear(reds(hq, {0, 0, 2, 1}), {1, 1});
}

// Scales and moves without rotation take a separable path (the read-back of reduced guides): it
// must give what bilinear sampling of each output centre gives, over odd sizes, fractional
// extents, transparent and partly transparent pixels, edges, flips and NaN.
TEST(Graph, AxisAlignedTransformsMatchPointSampling) {
    std::uint32_t seed = 7;
    auto random = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    auto source = [&](std::int64_t w, std::int64_t h, Point origin, bool nan) {
        std::vector<float> rgba;
        for (std::int64_t i = 0; i < w * h; ++i) {
            const float alphas[] = {1, 1, 1, 0, 0.5f, random(), 1e-7f};
            rgba.insert(rgba.end(), {2 * random(), random(), random() - 0.5f, alphas[std::size_t(random() * 7)]});
        }
        if (nan) rgba[4 * std::size_t(w * h / 2)] = std::nanf("");
        return Image::fromRGBAFloat(w, h, std::move(rgba), origin);
    };
    struct Case {
        Image image;
        AffineTransform transform;
    };
    const Image odd = source(7, 5, {-2, 3}, false);
    const Image guide = source(13, 11, {0, 0}, false).clampedToExtent().cropped({-1, -1, 15, 13});
    const Case cases[] = {
        {odd, AffineTransform::scale(2, 2)},
        {odd, AffineTransform::scale(3, 3)},
        {guide, AffineTransform::scale(9, 9)},
        {guide, AffineTransform::scale(4, 4)},
        {odd.cropped({-1.5, 3.25, 5.5, 4.5}), AffineTransform::scale(2.5, 0.75).concatenating(AffineTransform::translation(0.3, -1.7))},
        {odd, AffineTransform::translation(0.25, 0.5)},
        {odd, AffineTransform::scale(-2, 3)},
        {source(9, 6, {0.5, -0.25}, true), AffineTransform::scale(3, 2)},
        {source(1, 1, {0, 0}, false), AffineTransform::scale(5, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transform.a);
        // Every pixel of the source, y-up, for the reference samples.
        const IntRect from = *c.image.extent().integral();
        const std::vector<float> top = Context().renderFloat(c.image, from);
        std::vector<float> pixels(top.size());
        const std::size_t row = std::size_t(from.width) * 4;
        for (std::int64_t y = 0; y < from.height; ++y)
            std::memcpy(&pixels[std::size_t(y) * row], &top[std::size_t(from.height - 1 - y) * row], row * sizeof(float));
        const PixelBuffer buffer{from, pixels.data(), std::ptrdiff_t(row)};

        const Image moved = c.image.transformed(c.transform);
        const AffineTransform inverse = *c.transform.inverted();
        const IntRect drawn = *moved.extent().integral();
        const IntRect to = *moved.extent().insetBy(-2, -2).integral();
        for (auto [w, h] : {std::pair{0, 0}, {7, 5}, {3, 256}}) {
            Context::Options options;
            options.tileWidth = w;
            options.tileHeight = h;
            options.growTilesForMargins = false;
            const std::vector<float> actual = Context(options).renderFloat(moved, to);
            for (std::int64_t y = 0; y < to.height; ++y)
                for (std::int64_t x = 0; x < to.width; ++x) {
                    const Point p = inverse.apply(Point{double(to.x + x) + 0.5, double(to.maxY() - 1 - y) + 0.5});
                    float expected[4] = {0, 0, 0, 0};
                    // Nothing is drawn past the transformed extent.
                    const IntRect pixel{to.x + x, to.maxY() - 1 - y, 1, 1};
                    if (drawn.intersection(pixel) == pixel) sampleBilinear(buffer, p.x, p.y, expected);
                    for (int k = 0; k < 4; ++k) {
                        const float a = actual[std::size_t((y * to.width + x) * 4 + k)];
                        if (std::isnan(expected[k])) {
                            EXPECT_TRUE(std::isnan(a)) << x << ", " << y << " channel " << k;
                        } else {
                            ASSERT_NEAR(a, expected[k], 1e-5f * std::max(1.0f, std::abs(expected[k])))
                                << x << ", " << y << " channel " << k << " tiles " << w << " x " << h;
                        }
                    }
                }
        }
    }
}

namespace {

// The general transform loop before its interior run was sampled in one call, kept verbatim:
// the reference the faster form must match bit for bit.
void previousGeneralTransform(const PixelBuffer& out, const PixelBuffer& src, const AffineTransform& m) {
    const IntRect& r = src.rect;
    for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y) {
        float* d = out.row(y);
        Point start = m.apply(Point{double(out.rect.x) + 0.5, double(y) + 0.5});
        for (std::int64_t i = 0; i < out.rect.width; ++i, d += 4) {
            double fx = start.x + m.a * double(i) - 0.5, fy = start.y + m.b * double(i) - 0.5;
            if (fx >= double(r.x) && fx < double(r.maxX() - 1) && fy >= double(r.y) && fy < double(r.maxY() - 1)) {
                std::int64_t xi = std::int64_t(fx), yi = std::int64_t(fy);
                xi -= double(xi) > fx;
                yi -= double(yi) > fy;
                const float tx = float(fx - double(xi)), ty = float(fy - double(yi));
                const float* p = src.pixel(xi, yi);
                const float* q = p + src.rowStride;
                const float w00 = (1 - tx) * (1 - ty) * p[3], w10 = tx * (1 - ty) * p[7], w01 = (1 - tx) * ty * q[3],
                            w11 = tx * ty * q[7];
                const float a = w00 + w10 + w01 + w11;
                if (a == 1.0f) {
                    for (int c = 0; c < 3; ++c) d[c] = w00 * p[c] + w10 * p[4 + c] + w01 * q[c] + w11 * q[4 + c];
                } else {
                    const float inverse = a > 1e-6f ? 1.0f / a : 0.0f;
                    for (int c = 0; c < 3; ++c)
                        d[c] = (w00 * p[c] + w10 * p[4 + c] + w01 * q[c] + w11 * q[4 + c]) * inverse;
                }
                d[3] = a;
                if (!(a > 1e-6f)) d[3] = 0;
            } else {
                sampleBilinear(src, fx + 0.5, fy + 0.5, d);
            }
        }
    }
}

bool sameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

// Rotations and shears sample the run of each row that lies inside the source in one call: the
// same floats as the per-pixel loop, over odd sizes, buffers smaller and larger than the output
// needs, partly transparent and transparent pixels, NaN and infinity, and both signs of steps.
TEST(Graph, RotatedTransformsMatchThePerPixelLoopExactly) {
    std::uint32_t seed = 11;
    auto random = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    struct Case {
        IntRect source, output;
        AffineTransform transform;
    };
    const double pi = std::acos(-1.0);
    auto turn = [&](double degrees, double scale, double tx, double ty) {
        return AffineTransform::rotation(degrees * pi / 180)
            .concatenating(AffineTransform::scale(scale, scale))
            .concatenating(AffineTransform::translation(tx, ty));
    };
    const Case cases[] = {
        {{0, 0, 37, 23}, {0, 0, 37, 23}, turn(2.5, 0.93, 1.3, -0.7)},
        {{-5, 3, 41, 29}, {-3, 4, 33, 21}, turn(-2.5, 0.97, 0.25, 0.5)},
        {{0, 0, 9, 7}, {-4, -4, 17, 15}, turn(30, 1, 2, -1)},
        {{2, 2, 13, 11}, {0, 0, 20, 20}, turn(90.001, 1.7, 14, 1)},
        {{0, 0, 16, 16}, {0, 0, 16, 16}, turn(180, 1, 16, 16)},
        {{0, 0, 1, 1}, {-2, -2, 5, 5}, turn(45, 1, 0, 0)},
        {{0, 0, 2, 31}, {0, 0, 6, 31}, AffineTransform{1, 0.37, -0.2, 1, 0.1, -0.3}},
        {{-7, -9, 64, 48}, {-7, -9, 64, 48}, AffineTransform{-0.998, 0.05, -0.05, -0.998, -13.9, -18.2}},
    };
    for (const Case& c : cases) {
        for (bool special : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.transform.a << ", " << c.transform.b << (special ? " special" : ""));
            std::vector<float> pixels(std::size_t(c.source.width * c.source.height) * 4);
            const float alphas[] = {1, 1, 1, 0, 0.5f, 0.25f, 1e-7f};
            for (std::size_t k = 0; k < pixels.size(); k += 4) {
                pixels[k] = 2 * random() - 0.25f;
                pixels[k + 1] = random();
                pixels[k + 2] = random() - 0.5f;
                pixels[k + 3] = special ? alphas[std::size_t(random() * 7)] : 1.0f;
            }
            if (special) {
                pixels[4 * (pixels.size() / 8)] = std::nanf("");
                pixels[4 * (pixels.size() / 12) + 1] = INFINITY;
                pixels[4 * (pixels.size() / 16) + 3] = std::nanf("");
            }
            const PixelBuffer src{c.source, pixels.data(), std::ptrdiff_t(c.source.width) * 4};
            const Image transformed =
                Image::fromRGBAFloat(c.source.width, c.source.height, pixels).transformed(c.transform);
            const auto& node = *transformed.node();
            EXPECT_EQ(node.operation(), "affineTransform");
            std::vector<float> actual(std::size_t(c.output.width * c.output.height) * 4, -1.0f), expected = actual;
            const std::ptrdiff_t stride = std::ptrdiff_t(c.output.width) * 4;
            node.evaluate({c.output, actual.data(), stride}, std::span<const PixelBuffer>(&src, 1));
            previousGeneralTransform({c.output, expected.data(), stride}, src, *c.transform.inverted());
            std::size_t differing = 0;
            for (std::size_t k = 0; k < actual.size(); ++k) differing += !sameFloat(actual[k], expected[k]);
            EXPECT_EQ(differing, 0u);
        }
    }
}

// The interior run four samples at a time (AVX2), sixteen at a time (512-bit registers, where the
// processor has them) and one at a time: the same floats, over runs around the batch sizes from
// odd starts, both signs of steps and partly transparent pixels with NaN, infinities, -0 and
// alphas that are NaN, infinite or too faint to divide by.
TEST(Graph, RotatedSamplesFourOrSixteenAtATimeEqualOneAtATime) {
    const IntRect rect{-3, 5, 40, 30};
    std::vector<float> pixels(std::size_t(rect.width * rect.height) * 4);
    for (std::size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = k % 4 == 3 ? float((k * 37) % 5) / 4.0f : float((k * 7919) % 1000) / 300.0f - 1.0f;
    pixels[4 * 301] = std::nanf("");
    const float specials[] = {std::nanf(""), INFINITY, -INFINITY, -0.0f, 1e-7f, 3e-6f};
    for (std::size_t k = 0; k < 60; ++k) pixels[4 * (37 * k % 1200) + (k % 4)] = specials[k % 6];
    const PixelBuffer src{rect, pixels.data(), std::ptrdiff_t(rect.width) * 4};
    struct Line {
        double startX, startY, stepX, stepY;
        int count;
    };
    for (const Line& line : {Line{-1.7, 6.2, 0.93, 0.041, 33}, Line{30.4, 31.9, -0.998, -0.05, 29},
                             Line{0.5, 20.5, 1, 0, 4}, Line{2.25, 7.75, 0.5, 0.5, 7}, Line{10.1, 10.1, 0.3, 0.7, 1},
                             Line{-2.4, 5.6, 1.17, 0.7, 31}, Line{36.2, 5.7, -1.07, 0.83, 32}})
    for (const auto registers : {math::Registers::upTo256Bits, math::Registers::widest})
    for (const auto& [begin, end] : {std::pair{0, line.count}, std::pair{3, line.count},
                                    std::pair{1, std::min(line.count, 17)}, std::pair{0, std::min(line.count, 16)}}) {
        if (begin >= end) continue;
        auto sample = [&](math::Registers r) {
            std::vector<float> out(4 * std::size_t(end - begin));
            math::sampleInteriorLine(src.pixel(rect.x, rect.y), src.rowStride, rect.x, rect.y, line.startX,
                                     line.startY, line.stepX, line.stepY, begin, end, out.data(), r);
            return out;
        };
        const auto wide = sample(registers), narrow = sample(math::Registers::one);
        std::size_t differing = 0;
        for (std::size_t k = 0; k < wide.size(); ++k) differing += !sameFloat(wide[k], narrow[k]);
        EXPECT_EQ(differing, 0u) << line.startX << " " << int(registers) << " from " << begin << " to " << end;
    }
}

// The axis-aligned read-back's row steps two pixels at a time (AVX2) and one at a time: the
// same floats, over odd counts, weights 0 and 1, and pixels transparent, faint, NaN and infinite.
TEST(Graph, AxisAlignedRowStepsTwoAtATimeEqualOneAtATime) {
    const std::size_t width = 23;
    std::vector<float> line(4 * width);
    const float alphas[] = {1, 0, 0.5f, 1e-7f, 2e-6f, 1, 0.25f};
    for (std::size_t k = 0; k < line.size(); ++k)
        line[k] = k % 4 == 3 ? alphas[(k / 4) % 7] : float((k * 7919) % 1000) / 300.0f - 1.0f;
    line[4 * 5] = std::nanf("");
    line[4 * 9 + 3] = std::nanf("");
    line[4 * 13 + 1] = INFINITY;
    line[4 * 17 + 3] = -0.0f;
    for (std::size_t count : {0u, 1u, 2u, 3u, 8u, 21u}) {
        std::vector<std::int64_t> left;
        std::vector<float> weight;
        for (std::size_t c = 0; c < count; ++c) {
            // Pairs up to the line's last two pixels (read from either start), and no further.
            left.push_back(std::int64_t((c * 5) % (width - 2)));
            weight.push_back(c % 5 == 0 ? 0.0f : c % 5 == 1 ? 1.0f : float(c % 7) / 7.0f);
        }
        std::vector<float> rows[2][2];
        for (int wide = 0; wide < 2; ++wide)
            for (int r = 0; r < 2; ++r) {
                rows[wide][r].assign(4 * count, -1.0f);
                math::blendAlongRow(line.data() + 4 * r, left.data(), weight.data(), count, rows[wide][r].data(),
                                    wide == 1);
            }
        std::size_t differing = 0;
        for (int r = 0; r < 2; ++r)
            for (std::size_t k = 0; k < 4 * count; ++k) differing += !sameFloat(rows[0][r][k], rows[1][r][k]);
        EXPECT_EQ(differing, 0u) << count;
        for (float t : {0.0f, 0.3f, 1.0f}) {
            std::vector<float> wide(4 * count, -1.0f), narrow = wide;
            math::blendRowsAndUnpremultiply(rows[0][0].data(), rows[0][1].data(), t, count, wide.data(), true);
            math::blendRowsAndUnpremultiply(rows[0][0].data(), rows[0][1].data(), t, count, narrow.data(), false);
            differing = 0;
            for (std::size_t k = 0; k < wide.size(); ++k) differing += !sameFloat(wide[k], narrow[k]);
            EXPECT_EQ(differing, 0u) << count << " " << t;
        }
    }
}

// An edge repeated from one row (a single pixel spread everywhere, or the rows above or below an
// image) gives colour kernels the same values as the repeated rows written out, in any tiling.
TEST(Rendering, OneRowRepeatedByTheEdgeGivesKernelsEveryRow) {
    const Image pixel = grey(1, 1, {0.75f}, {5, 3}).clampedToExtent();
    const Image tall = grey(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {2, 2}).clampedToExtent();
    const IntRect rect{-4, -6, 13, 17};
    const Image source = ramp(13, 17).transformed(AffineTransform::translation(-4, -6));
    const Image graph = *scaleAddKernel().apply(Rect::fromInt(rect), {scaled(source, 1, 0), 2.0, 0.0, pixel});
    const Image edges = *scaleAddKernel().apply(Rect::fromInt(rect), {scaled(source, 1, 0), 1.0, 0.0, tall});
    auto expected = [&](const Image& edge, float factor) {
        std::vector<float> out;
        const auto base = Context().renderFloat(source, rect);
        const auto e = Context().renderFloat(edge, rect);
        for (std::size_t k = 0; k < base.size(); k += 4) out.push_back(base[k] * factor + e[k]);
        return out;
    };
    const auto pixelExpected = expected(pixel, 2), edgesExpected = expected(tall, 1);
    for (auto [w, h] : {std::pair{0, 0}, {1, 1}, {5, 2}, {13, 3}, {4, 17}}) {
        Context::Options options;
        options.tileWidth = w;
        options.tileHeight = h;
        options.growTilesForMargins = false;
        EXPECT_EQ(reds(graph, rect, Context(options)), pixelExpected) << w << " x " << h;
        EXPECT_EQ(reds(edges, rect, Context(options)), edgesExpected) << w << " x " << h;
    }
}

TEST(Graph, ColourKernelsTakeImagesArgumentsAndPositions) {
    Image a = grey(2, 1, {1, 2});
    Image b = grey(2, 1, {10, 20});
    auto sum = scaleAddKernel().apply(a.extent(), {a, 3.0, 0.5, b});
    ASSERT_TRUE(sum);
    expectNear(reds(*sum, {0, 0, 2, 1}), {13.5f, 26.5f});

    // The extent given to apply wins over the inputs': outside the inputs they read as transparent.
    auto wider = scaleAddKernel().apply({0, 0, 3, 1}, {a, 1.0, 1.0});
    expectNear(reds(*wider, {0, 0, 3, 1}), {2, 3, 1});

    ColorKernel positions("positions", positionKernel);
    auto p = positions.apply({-1, 2, 3, 2}, {});
    expectNear(reds(*p, {-1, 2, 3, 2}), {29, 30, 31, 19, 20, 21});

    ColorKernel typed("typed", scaleAdd, std::vector{ArgumentKind::image, ArgumentKind::number, ArgumentKind::number});
    EXPECT_TRUE(typed.apply(a.extent(), {a, 1.0, 2.0}));
    EXPECT_FALSE(typed.apply(a.extent(), {a, 1.0}));
    EXPECT_FALSE(typed.apply(a.extent(), {a, std::array{1.0, 2.0}, 2.0}));
}

TEST(Graph, FusedAndSharedKernelChainsGiveTheSameValues) {
    Image source = grey(3, 1, {1, 2, 3});
    // Ten kernels in a row (fused into one pass): ((v * 2 + 1) * 2 + 1) ...
    Image chain = source;
    for (int i = 0; i < 10; ++i) chain = scaled(chain, 2, 1);
    auto expected = [](float v) {
        for (int i = 0; i < 10; ++i) v = v * 2 + 1;
        return v;
    };
    expectNear(reds(chain, {0, 0, 3, 1}), {expected(1), expected(2), expected(3)});

    // An intermediate read twice cannot be fused away and must be computed once for both readers.
    Image middle = scaled(source, 2, 0);
    Image both = *scaleAddKernel().apply(source.extent(), {scaled(middle, 1, 1), 1.0, 0.0, middle});
    expectNear(reds(both, {0, 0, 3, 1}), {5, 9, 13});
}

TEST(Graph, WarpKernelsSampleWhereTheyPointAndReadTheirRegionOfInterest) {
    Image row = grey(4, 1, {0, 1, 2, 3});
    WarpKernel mirror("mirror", mirrorWarp);
    std::mutex mutex;
    std::vector<Rect> asked;
    auto warped = mirror.apply(
        row.extent(),
        [&](const Rect& r) {
            std::lock_guard lock(mutex);
            asked.push_back(r);
            return Rect{4 - r.maxX(), r.y, r.width, r.height};
        },
        row, {2.0});
    ASSERT_TRUE(warped);
    expectNear(reds(*warped, {0, 0, 4, 1}), {3, 2, 1, 0});
    expectNear(reds(*warped, {3, 0, 1, 1}), {0});
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), (Rect{3, 0, 1, 1}));
    EXPECT_FALSE(mirror.apply(row.extent(), nullptr, row, {row}));

    // A kernel of one image following the warp: its pixels over the warp's samples; refused for a
    // kernel of no signature, arguments it does not take, or the warp's own misfit.
    const ColorKernel typed("typed", scaleAdd, std::vector{ArgumentKind::image, ArgumentKind::number, ArgumentKind::number});
    auto followed = mirror.apply(row.extent(), nullptr, row, {2.0}, typed, {3.0, 1.0});
    ASSERT_TRUE(followed);
    expectNear(reds(*followed, {0, 0, 4, 1}), {10, 7, 4, 1});
    EXPECT_EQ(followed->describe()["arguments"]["then"]["kernel"], "typed");
    EXPECT_FALSE(mirror.apply(row.extent(), nullptr, row, {2.0}, scaleAddKernel(), {3.0, 1.0}));
    EXPECT_FALSE(mirror.apply(row.extent(), nullptr, row, {2.0}, typed, {3.0}));
    EXPECT_FALSE(mirror.apply(row.extent(), nullptr, row, {2.0}, typed, {3.0, row}));
    EXPECT_FALSE(WarpKernel("typed warp", mirrorWarp, std::vector{ArgumentKind::number})
                     .apply(row.extent(), nullptr, row, {}, typed, {3.0, 1.0}));
}

namespace {
// Sample positions of every kind: fractional, on whole pixel edges (zero weights), past every
// edge, far outside and not a number.
extern "C" void scatterWarp(float* xy, const float*, int, int count, float x0, float y) {
    for (int i = 0; i < count; ++i) {
        const float x = x0 + float(i);
        xy[2 * i] = (int(x + y) % 11 == 0) ? NAN : 0.73f * x - 0.31f * y + 1.5f * float(int(x) % 3 == 0);
        xy[2 * i + 1] = (int(x) % 7 == 0) ? std::floor(0.5f * y) + 0.5f : 0.41f * y + 0.27f * x - 2.25f;
    }
}
// A gentle stretch, as a lens correction's: long runs of samples inside the source, now and then
// on a whole pixel edge.
extern "C" void stretchWarp(float* xy, const float*, int, int count, float x0, float y) {
    for (int i = 0; i < count; ++i) {
        const float x = x0 + float(i) + 0.5f;
        xy[2 * i] = int(x) % 13 == 0 ? std::floor(x) + 0.5f : 0.93f * x + 0.011f * y + 0.7f;
        xy[2 * i + 1] = int(x) % 5 == 0 ? std::floor(y) + 0.5f : 1.07f * y - 0.003f * x * x / 8 + 0.2f;
    }
}
} // namespace

TEST(Graph, WarpKernelsSampleAsSampleBilinearDoesEverywhere) {
    // The warp's inline reads of samples inside the buffer (four at a time where the processor
    // has AVX2, sixteen with 512-bit registers: both forms) against sampleBilinear itself, over odd sizes, transparent and nearly transparent
    // pixels, negative values, infinities and NaN.
    platform::image::atEachRegisterWidth([&] {
        for (auto warp : {scatterWarp, stretchWarp})
        for (auto [width, height] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{37, 23}, std::pair{61, 5}, std::pair{70, 9}}) {
            std::vector<float> rgba;
            for (int i = 0; i < width * height; ++i)
                rgba.insert(rgba.end(), {i % 17 == 0 ? NAN : float(i % 9) / 4 - 0.5f, i % 23 == 3 ? INFINITY : float(i % 5),
                                         -float(i % 3), i % 6 == 0 ? 0.0f : (i % 6 == 1 ? 1e-7f : float(i % 4) / 3)});
            const Image source = Image::fromRGBAFloat(width, height, rgba);
            // The same pixels y-up, as the warp reads them.
            std::vector<float> yUp(rgba.size());
            for (int y = 0; y < height; ++y)
                std::copy_n(rgba.begin() + std::ptrdiff_t(4 * (height - 1 - y) * width), 4 * width,
                            yUp.begin() + std::ptrdiff_t(4 * y * width));
            const PixelBuffer buffer{{0, 0, width, height}, yUp.data(), 4 * std::ptrdiff_t(width)};
            WarpKernel scatter("scatter", warp);
            const Rect out{-3, -2, double(width) + 9, double(height) + 5};
            auto warped = scatter.apply(out, [&](const Rect&) { return source.extent(); }, source, {});
            ASSERT_TRUE(warped);
            const IntRect rect = *out.integral();
            const auto pixels = Context().renderFloat(*warped, rect);
            std::vector<float> xy(std::size_t(rect.width) * 2);
            for (std::int64_t y = rect.y; y < rect.maxY(); ++y) {
                warp(xy.data(), nullptr, 0, int(rect.width), float(rect.x), float(y));
                for (std::int64_t i = 0; i < rect.width; ++i) {
                    float expected[4];
                    sampleBilinear(buffer, xy[2 * i], xy[2 * i + 1], expected);
                    // renderFloat is top row first.
                    const float* got = &pixels[std::size_t(((rect.maxY() - 1 - y) * rect.width + i) * 4)];
                    ASSERT_EQ(std::memcmp(got, expected, sizeof expected), 0)
                        << width << " x " << height << " at " << i << ", " << y << ": " << got[0] << " " << expected[0];
                }
            }
        }
    });
}

// A warp over half floats held in memory behind a clamp (a decoder's output) reads them where
// they lie: the same floats as through the clamp of the same pixels as floats, for regions of
// interest that hold every sample or leave some outside, several tilings and odd rectangles,
// with NaN (quiet and signalling), infinities, subnormals, -0 and transparent or faint alpha; in
// the AVX2 form and, where the processor has them, with 512-bit registers.
TEST(Graph, WarpsReadHeldHalvesInPlaceAsThroughTheirClamp) {
    platform::image::atEachRegisterWidth([&] {
        const std::uint16_t specials[] = {0x7e00, 0x7d01, 0x7c00, 0xfc00, 0x0001, 0x8000, 0x3555, 0xc000};
        for (auto warp : {scatterWarp, stretchWarp})
        for (auto [width, height] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{37, 23}, std::pair{70, 9}}) {
            std::vector<std::uint16_t> halves;
            for (int i = 0; i < width * height; ++i) {
                const std::uint16_t alpha = i % 6 == 0 ? 0 : (i % 6 == 1 ? 0x0002 : floatToHalf(float(i % 4) / 3));
                halves.insert(halves.end(), {i % 13 == 5 ? specials[i % 8] : floatToHalf(float(i % 9) / 4 - 0.5f),
                                             floatToHalf(float(i % 5) * 1.37f), specials[(i / 3) % 8],
                                             i % 19 == 7 ? specials[i % 8] : alpha});
            }
            std::vector<float> floats(halves.size());
            halvesToFloats(halves.data(), floats.data(), halves.size());
            const Image held = Image::fromRGBAHalf(width, height, halves).clampedToExtent();
            const Image copied = Image::fromRGBAFloat(width, height, floats).clampedToExtent();
            const Rect out{-3, -2, double(width) + 9, double(height) + 5};
            const std::function<Rect(const Rect&)> regions[] = {
                [&](const Rect&) { return Rect{0, 0, double(width), double(height)}; },
                [](const Rect& r) { return r; },
                [](const Rect& r) { return Rect{r.x + r.width / 3, r.y, r.width / 3, r.height / 2}; }};
            for (const auto& region : regions) {
                const auto inPlace = WarpKernel("warp", warp).apply(out, region, held, {});
                const auto converted = WarpKernel("warp", warp).apply(out, region, copied, {});
                ASSERT_TRUE(inPlace && converted);
                EXPECT_TRUE(inPlace->node()->regionOfInterest(0, out).isEmpty());
                for (int tile : {0, 7, 16}) {
                    // The same tiles for both (a region that leaves samples outside makes the
                    // pixels depend on them).
                    Context::Options options;
                    options.tileWidth = options.tileHeight = tile;
                    options.growTilesForMargins = options.parallel = false;
                    const Context context(options);
                    for (const IntRect& rect : {*out.integral(), IntRect{1, -1, width + 2, height}}) {
                        const auto expected = context.renderFloat(*converted, rect);
                        const auto actual = context.renderFloat(*inPlace, rect);
                        ASSERT_EQ(actual.size(), expected.size());
                        EXPECT_EQ(std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(float)), 0)
                            << width << " x " << height << ", tiles " << tile << ", rect " << rect.x << " " << rect.y;
                    }
                }
            }
        }
    });
}

// Rows made on first need: threads asking for overlapping rows at once each get them made on
// return, every band made once; a band whose making throws is made again by the next asker.
TEST(Graph, RowsOnDemandAreMadeOnceAndReadyOnReturn) {
    constexpr std::int64_t height = 203, bandRows = 8;
    std::vector<std::atomic<int>> madeRows(height);
    std::vector<std::atomic<int>> calls((height + bandRows - 1) / bandRows);
    std::atomic<bool> failOnce{true};
    auto held = std::make_shared<int>(); // what making holds, let go once every band is made
    const std::weak_ptr<int> heldByMaking = held;
    RowsOnDemand rows(height, bandRows, [&, held = std::move(held)](std::int64_t first, std::int64_t last) {
        ASSERT_EQ(first % bandRows, 0);
        ASSERT_EQ(last, std::min(height, first + bandRows));
        ++calls[std::size_t(first / bandRows)];
        if (first == 13 * bandRows && failOnce.exchange(false)) throw std::runtime_error("no memory");
        std::this_thread::sleep_for(std::chrono::microseconds(200)); // others come while it works
        for (std::int64_t r = first; r < last; ++r) madeRows[std::size_t(r)] = 1;
    });
    EXPECT_THROW(rows.ready(100, 110), std::runtime_error);
    EXPECT_EQ(madeRows[104], 0);
    EXPECT_FALSE(heldByMaking.expired());
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (std::int64_t first = -5 + 7 * t; first < height; first += 31) {
                const std::int64_t last = first + 40 + t;
                rows.ready(first, last);
                for (std::int64_t r = std::max<std::int64_t>(first, 0); r < std::min(last, height); ++r)
                    missing += madeRows[std::size_t(r)] == 0;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(missing, 0);
    rows.ready(0, height);
    for (std::size_t b = 0; b < calls.size(); ++b) EXPECT_EQ(calls[b], b == 13 ? 2 : 1) << "band " << b;
    EXPECT_TRUE(heldByMaking.expired());
}

// Halves made as renders read them (a decoder's output still being made) give what the same
// halves made before give: through a warp reading them in place, read into tiles and sampled by
// a transform, over several tilings, serial and parallel; a failure while making them fails the
// render, and the next render makes the rows.
TEST(Graph, HalvesMadeOnDemandRenderAsHalvesMadeBefore) {
    const std::int64_t width = 53, height = 71;
    std::vector<std::uint16_t> halves;
    for (int i = 0; i < width * height; ++i)
        halves.insert(halves.end(), {floatToHalf(float(i % 9) / 4 - 0.5f), floatToHalf(float(i % 5) * 1.37f),
                                     i % 29 == 3 ? std::uint16_t(0x7e00) : floatToHalf(float(i % 7)), floatToHalf(1)});
    const Image made = Image::fromRGBAHalf(width, height, halves);
    // Held by what makes the rows: idle threads may still be making some after the test.
    const auto source = std::make_shared<const std::vector<std::uint16_t>>(halves);
    const auto fail = std::make_shared<std::atomic<bool>>(false);
    // Made only as renders read them (no idle threads making them first, which would hide a
    // reader that does not ask for them), or also in the background.
    auto onDemand = [&](bool background) {
        auto pixels = std::make_shared<platform::memory::Buffer<std::uint16_t>>(halves.size());
        std::fill(pixels->begin(), pixels->end(), std::uint16_t(0xfc00));
        std::uint16_t* out = pixels->data();
        auto rows = std::make_shared<RowsOnDemand>(height, 4, [source, fail, out, width](std::int64_t first, std::int64_t last) {
            if (*fail) throw std::runtime_error("failed");
            std::copy(source->begin() + first * width * 4, source->begin() + last * width * 4, out + first * width * 4);
        });
        if (background) return imageOfSharedRGBAHalf(width, height, std::move(pixels), std::move(rows));
        return Image(std::make_shared<detail::PixelsNode<std::uint16_t>>(width, height, std::move(pixels), std::move(rows)));
    };
    auto throughWarp = [](const Image& source) {
        return *WarpKernel("warp", stretchWarp).apply(source.extent().insetBy(-2, -2), nullptr, source.clampedToExtent(), {});
    };
    auto throughTransform = [](const Image& source) {
        return source.transformed(AffineTransform::scale(0.6, 0.45).concatenating(AffineTransform::translation(3.25, -1.5)));
    };
    for (auto graph : {std::function<Image(const Image&)>(throughWarp), std::function<Image(const Image&)>(throughTransform),
                       std::function<Image(const Image&)>([](const Image& i) { return i; })}) {
        for (int tile : {0, 16, 64}) {
            for (bool parallel : {false, true}) {
                Context::Options options;
                options.tileWidth = options.tileHeight = tile;
                options.parallel = parallel;
                const Context context(options);
                const Image want = graph(made);
                const IntRect rect = *want.extent().integral();
                const auto expected = context.renderFloat(want, rect);
                for (bool background : {false, true}) {
                    const auto actual = context.renderFloat(graph(onDemand(background)), rect);
                    ASSERT_EQ(actual.size(), expected.size());
                    EXPECT_EQ(std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(float)), 0)
                        << "tiles " << tile << " parallel " << parallel << " background " << background;
                }
            }
        }
    }
    *fail = true;
    const Image failing = onDemand(false);
    EXPECT_THROW(Context().renderFloat(throughWarp(failing), {0, 0, 10, 10}), RenderFailure);
    *fail = false;
    const auto again = Context().renderFloat(throughWarp(failing), {0, 0, 10, 10});
    const auto expected = Context().renderFloat(throughWarp(made), {0, 0, 10, 10});
    EXPECT_EQ(std::memcmp(again.data(), expected.data(), again.size() * sizeof(float)), 0);
}

TEST(Graph, CompositeOverBackground) {
    std::vector<float> half = {1, 0, 0, 0.5f};
    Image red = Image::fromRGBAFloat(1, 1, half);
    Image blue = Image::constantColor({0, 0, 1, 1});
    Image over = red.composited(blue);
    EXPECT_TRUE(over.extent().isInfinite());
    auto pixels = Context().renderFloat(over, {0, 0, 2, 1});
    expectNear(pixels, {0.5f, 0, 0.5f, 1, 0, 0, 1, 1});
}

namespace {
// A custom operation as a filter would write one: horizontal 3-tap box average, recording
// every rectangle it is asked to evaluate.
class BoxNode final : public Node {
public:
    explicit BoxNode(const Image& input) : Node(input.extent(), {input}) {}
    Rect regionOfInterest(std::size_t, const Rect& r) const override { return r.insetBy(-1, 0); }
    void evaluate(const PixelBuffer& out, std::span<const PixelBuffer> in) const override {
        {
            std::lock_guard lock(mutex);
            asked.push_back(out.rect);
        }
        for (auto y = out.rect.y; y < out.rect.maxY(); ++y)
            for (auto x = out.rect.x; x < out.rect.maxX(); ++x)
                for (int c = 0; c < 4; ++c)
                    out.pixel(x, y)[c] =
                        (in[0].pixel(x - 1, y)[c] + in[0].pixel(x, y)[c] + in[0].pixel(x + 1, y)[c]) / 3;
    }
    std::string operation() const override { return "box"; }
    mutable std::mutex mutex;
    mutable std::vector<IntRect> asked;
};
} // namespace

TEST(Graph, CustomNodesAreEvaluatedOnlyWhereNeeded) {
    Image row = grey(6, 2, {3, 6, 9, 12, 15, 18, 0, 0, 0, 0, 0, 0});
    auto box = std::make_shared<BoxNode>(row.clampedToExtent());
    Image blurred = Image(box).cropped({0, 0, 6, 2});
    EXPECT_TRUE(box->asked.empty()); // building computes nothing
    expectNear(reds(blurred, {0, 1, 6, 1}), {4, 6, 9, 12, 15, 17});
    // A region far inside asks the box for that region only.
    box->asked.clear();
    expectNear(reds(blurred.cropped({2, 1, 2, 1}), {0, 0, 6, 2}), {0, 0, 9, 12, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(box->asked.size(), 1u);
    EXPECT_EQ(box->asked[0], (IntRect{2, 1, 2, 1}));
}

TEST(Graph, DescribeDumpsOperationsArgumentsAndExtents) {
    Image image = grey(4, 2, {0, 0, 0, 0, 0, 0, 0, 0});
    Image graph = scaled(image.clampedToExtent().transformed(AffineTransform::scale(2, 2)), 0.5, 0).cropped({1, 1, 4, 2});
    nlohmann::json d = graph.describe();
    EXPECT_EQ(d["operation"], "crop");
    EXPECT_EQ(d["extent"], nlohmann::json::array({1.0, 1.0, 4.0, 2.0}));
    const auto& kernel = d["inputs"][0];
    EXPECT_EQ(kernel["operation"], "colorKernel");
    EXPECT_EQ(kernel["arguments"]["kernel"], "scale_add");
    EXPECT_EQ(kernel["arguments"]["arguments"], nlohmann::json::parse(R"([{"image":0}, 0.5, 0.0])"));
    EXPECT_EQ(kernel["extent"], "infinite");
    EXPECT_EQ(kernel["inputs"][0]["operation"], "affineTransform");
    EXPECT_EQ(kernel["inputs"][0]["inputs"][0]["operation"], "clampToExtent");
    EXPECT_EQ(kernel["inputs"][0]["inputs"][0]["inputs"][0]["operation"], "pixels");
}

TEST(Graph, DescribeEachNodeListsASharedNodeOnceWhereItsFirstReaderIsMet) {
    // shared is read by both inputs of the top kernel, and through them by a chain that doubles
    // at every step: describe() repeats it 2^8 times, the list holds it once.
    const Image source = grey(3, 2, {0, 1, 2, 3, 4, 5});
    const Image shared = scaled(source, 2, 0);
    Image top = shared;
    for (int i = 0; i < 8; ++i) top = *scaleAddKernel().apply(source.extent(), {top, 1.0, 0.0, top});
    const Image graph = *scaleAddKernel().apply(source.extent(), {scaled(top, 3, 0), 1.0, 0.0, shared});
    const auto nodes = graph.describeEachNode();
    // graph, scaled(top), the 8 steps, shared, source.
    ASSERT_EQ(nodes.size(), 12u);
    EXPECT_EQ(nodes[0]["inputs"], nlohmann::json::array({1, 10}));
    EXPECT_EQ(nodes[1]["arguments"]["arguments"], nlohmann::json::parse(R"([{"image":0}, 3.0, 0.0])"));
    for (std::size_t i = 2; i < 10; ++i) EXPECT_EQ(nodes[i]["inputs"], nlohmann::json::array({i + 1, i + 1})) << i;
    EXPECT_EQ(nodes[10]["arguments"]["arguments"], nlohmann::json::parse(R"([{"image":0}, 2.0, 0.0])"));
    EXPECT_EQ(nodes[10]["inputs"], nlohmann::json::array({11}));
    EXPECT_EQ(nodes[11]["operation"], "pixels");
    EXPECT_EQ(nodes[11]["extent"], nlohmann::json::array({0.0, 0.0, 3.0, 2.0}));
    EXPECT_EQ(nodes[11]["inputs"], nlohmann::json::array());
    // Each entry is describe()'s node without the inputs' descriptions.
    auto own = [](nlohmann::json d) {
        d.erase("inputs");
        return d;
    };
    EXPECT_EQ(own(nodes[0]), own(graph.describe()));
    EXPECT_EQ(own(nodes[10]), own(shared.describe()));
}

namespace {
// A graph exercising every operation, on a 61 x 37 image with distinct values.
Image busyGraph() {
    std::vector<float> rgba;
    for (int i = 0; i < 61 * 37; ++i)
        rgba.insert(rgba.end(), {float(i % 61) / 61, float(i / 61) / 37, float((i * 7) % 13) / 13, 1});
    Image source = Image::fromRGBAFloat(61, 37, std::move(rgba), {3, -2});
    Image turned = source.clampedToExtent()
                       .transformed(AffineTransform::rotation(0.3).concatenating(AffineTransform::scale(1.3, 0.8)))
                       .cropped({-10, -10, 70, 50});
    auto box = std::make_shared<BoxNode>(turned.clampedToExtent());
    Image blurred = Image(box).cropped(turned.extent());
    Image mixed = *scaleAddKernel().apply(blurred.extent(), {scaled(scaled(blurred, 0.5, 0.1), 2, 0), 1.0, 0.0, turned});
    return mixed.composited(Image::constantColor({0.2f, 0.3f, 0.4f, 1}));
}
} // namespace

TEST(Rendering, TiledAndOnePieceRendersAreIdentical) {
    Image graph = busyGraph();
    IntRect rect{-12, -14, 80, 60};
    Context::Options whole;
    whole.tileWidth = 0;
    whole.tileHeight = 0;
    auto reference = Context(whole).renderFloat(graph, rect);
    for (auto [w, h] : {std::pair{1, 1}, {7, 5}, {16, 16}, {80, 3}}) {
        Context::Options tiled;
        tiled.tileWidth = w;
        tiled.tileHeight = h;
        tiled.growTilesForMargins = false;
        EXPECT_EQ(Context(tiled).renderFloat(graph, rect), reference) << w << " x " << h;
    }
    // A region of the whole is the same as that part of the whole.
    auto part = Context().renderFloat(graph, {0, 0, 10, 10});
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10 * 4; ++x)
            ASSERT_EQ(part[std::size_t(y * 40 + x)], reference[std::size_t((y + 36) * 80 * 4 + 12 * 4 + x)]);
}

TEST(Rendering, ManyThreadsRenderAtOnce) {
    Image graph = busyGraph();
    const Context context;
    IntRect rect{-12, -14, 80, 60};
    auto reference = context.renderFloat(graph, rect);
    std::atomic<int> mismatches = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                if (context.renderFloat(graph, rect) != reference) ++mismatches;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, 0);
}

TEST(ReadBack, FormatsAndColourSpaces) {
    std::vector<float> px = {0.5f, 1.0f, -0.25f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f};
    Image image = Image::fromRGBAFloat(2, 1, px);
    Context context;

    auto srgb = context.createBitmap(image, {0, 0, 2, 1}, PixelFormat::RGBA8, &ColorSpace::sRGB());
    EXPECT_EQ(srgb.bytesPerRow, 8u);
    // sRGB(0.5) = 1.055 * 0.5^(1/2.4) - 0.055 = 0.73536; negatives clip to 0.
    EXPECT_EQ(std::vector<std::uint8_t>(srgb.bytes.begin(), srgb.bytes.end()),
              (std::vector<std::uint8_t>{188, 255, 0, 255, 255, 0, 0, 128}));

    // Working-space red in Display P3: linear (0.82246, 0.03319, 0.01708), then the sRGB curve.
    auto p3 = context.createBitmap(image, {1, 0, 1, 1}, PixelFormat::RGBAf, &ColorSpace::displayP3());
    EXPECT_NEAR(p3.component(0, 0, 0), sRGBEncode(0.822462f), 1e-4);
    EXPECT_NEAR(p3.component(0, 0, 1), sRGBEncode(0.033194f), 1e-4);
    EXPECT_NEAR(p3.component(0, 0, 2), sRGBEncode(0.017083f), 1e-4);
    // Extended keeps negative components, mirrored through the curve.
    auto extended = context.createBitmap(image, {0, 0, 1, 1}, PixelFormat::RGBAh, &ColorSpace::extendedDisplayP3());
    EXPECT_LT(extended.component(0, 0, 2), -0.1f);
    EXPECT_EQ(extended.format, PixelFormat::RGBAh);
    auto sixteen = context.createBitmap(image, {0, 0, 1, 1}, PixelFormat::RGBA16, nullptr);
    EXPECT_NEAR(sixteen.component(0, 0, 0), 0.5f, 1e-5);
    EXPECT_EQ(sixteen.colorSpace, &ColorSpace::extendedLinearSRGB());

    // A fractional rectangle grows to whole pixels; an empty or infinite one has no bitmap.
    EXPECT_EQ(context.createBitmap(image, {0.5, 0.25, 1, 0.5}, PixelFormat::RGBA8, nullptr).width, 2);
    EXPECT_THROW(context.createBitmap(image, {0, 0, 0, 1}, PixelFormat::RGBA8, nullptr), RenderFailure);
    EXPECT_THROW(context.createBitmap(image, Rect::infinite(), PixelFormat::RGBA8, nullptr), RenderFailure);
}

TEST(ReadBack, ColourSpacesRoundTrip) {
    for (const ColorSpace* space : {&ColorSpace::extendedDisplayP3(), &ColorSpace::extendedLinearDisplayP3()}) {
        float p[4] = {0.2f, -0.1f, 1.7f, 1};
        space->convertFromWorking(p, 1);
        space->convertToWorking(p, 1);
        EXPECT_NEAR(p[0], 0.2f, 1e-5);
        EXPECT_NEAR(p[1], -0.1f, 1e-5);
        EXPECT_NEAR(p[2], 1.7f, 1e-4);
    }
}

TEST(ReadBack, HalfFloats) {
    struct Case {
        float value;
        std::uint16_t bits;
    };
    // Past the largest half, infinity among them, conversions saturate: what is held stays finite.
    for (auto [value, bits] : {Case{1.0f, 0x3c00}, Case{-2.0f, 0xc000}, Case{65504.0f, 0x7bff}, Case{65519.0f, 0x7bff},
                               Case{65520.0f, 0x7bff}, Case{1e30f, 0x7bff}, Case{-1e6f, 0xfbff}, Case{INFINITY, 0x7bff},
                               Case{-INFINITY, 0xfbff}, Case{5.9604645e-8f, 0x0001}, Case{1e-9f, 0x0000},
                               Case{0.333333f, 0x3555}, Case{6.1035156e-5f, 0x0400}}) {
        EXPECT_EQ(floatToHalf(value), bits) << value;
        if (std::abs(value) > 1e-8f) {
            EXPECT_NEAR(halfToFloat(bits), std::clamp(value, -65504.0f, 65504.0f), std::abs(value) * 1e-3f) << value;
        }
    }
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(NAN))));
    // The same in the many-at-once forms, through their vector loops and their tails.
    std::vector<float> values;
    for (int i = 0; i < 13; ++i) values.insert(values.end(), {70000.0f, -INFINITY, INFINITY, 65520.0f, -1e30f, 0.5f, NAN});
    std::vector<std::uint16_t> halves(values.size());
    floatsToHalves(values.data(), halves.data(), values.size());
    std::vector<float> rounded(values.size()), streamed(values.size());
    roundToHalves(values.data(), rounded.data(), values.size());
    roundToHalvesStreamed(values.data(), streamed.data(), values.size());
    finishStreamedStores();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float want = std::clamp(values[i], -65504.0f, 65504.0f);
        if (std::isnan(values[i])) {
            EXPECT_TRUE(std::isnan(halfToFloat(halves[i])) && std::isnan(rounded[i]) && std::isnan(streamed[i])) << i;
            continue;
        }
        EXPECT_EQ(halfToFloat(halves[i]), want) << i;
        EXPECT_EQ(rounded[i], want) << i;
        EXPECT_EQ(streamed[i], want) << i;
    }
    std::vector<std::uint16_t> half = {floatToHalf(0.25f), floatToHalf(0.5f), floatToHalf(-1.0f), floatToHalf(1.0f)};
    expectNear(Context().renderFloat(Image::fromRGBAHalf(1, 1, half), {0, 0, 1, 1}), {0.25f, 0.5f, -1, 1});
}

namespace {
// Reads 64 pixels around each output pixel (returns the centre value) and counts the source
// pixels it is handed.
class WideNode final : public Node {
public:
    explicit WideNode(const Image& input) : Node(input.extent(), {input}) {}
    Rect regionOfInterest(std::size_t, const Rect& r) const override { return r.insetBy(-64, -64); }
    void evaluate(const PixelBuffer& out, std::span<const PixelBuffer> in) const override {
        read += in[0].rect.area();
        for (auto y = out.rect.y; y < out.rect.maxY(); ++y)
            std::memcpy(out.row(y), in[0].pixel(out.rect.x, y), std::size_t(out.rect.width) * 16);
    }
    std::string operation() const override { return "wide"; }
    mutable std::atomic<std::int64_t> read = 0;
};
} // namespace

TEST(Rendering, TilesGrowWhenMarginsDominate) {
    Image source = Image::constantColor({0.5f, 0.25f, 1, 1}).cropped({0, 0, 1024, 1024});
    auto fixedNode = std::make_shared<WideNode>(source);
    auto growingNode = std::make_shared<WideNode>(source);
    Context::Options fixed;
    fixed.tileWidth = fixed.tileHeight = 64;
    fixed.growTilesForMargins = false;
    Context::Options growing = fixed;
    growing.growTilesForMargins = true;
    auto a = Context(fixed).renderFloat(Image(fixedNode), {0, 0, 1024, 1024});
    auto b = Context(growing).renderFloat(Image(growingNode), {0, 0, 1024, 1024});
    EXPECT_EQ(a, b);
    // 64-pixel tiles read (64 + 128)^2 per 64^2 written; 512-pixel tiles far less.
    EXPECT_GT(fixedNode->read.load(), 5 * 1024 * 1024);
    EXPECT_LT(growingNode->read.load(), 2 * 1024 * 1024);
}

namespace {
// Samples one input pixel of each factor x factor block, as a reduction reads them, and
// records the largest input it is handed.
class ReduceNode final : public Node {
public:
    ReduceNode(const Image& input, std::int64_t factor)
        : Node(Rect{0, 0, std::floor(input.extent().width / double(factor)), std::floor(input.extent().height / double(factor))},
               {input}),
          factor_(factor) {}
    Rect regionOfInterest(std::size_t, const Rect& r) const override {
        return {r.x * double(factor_), r.y * double(factor_), r.width * double(factor_), r.height * double(factor_)};
    }
    void evaluate(const PixelBuffer& out, std::span<const PixelBuffer> in) const override {
        for (std::int64_t seen = largest.load(); in[0].rect.area() > seen && !largest.compare_exchange_weak(seen, in[0].rect.area());) {
        }
        for (auto y = out.rect.y; y < out.rect.maxY(); ++y)
            for (auto x = out.rect.x; x < out.rect.maxX(); ++x)
                std::memcpy(out.pixel(x, y), in[0].pixel(x * factor_, y * factor_), 16);
    }
    std::string operation() const override { return "reduce"; }
    mutable std::atomic<std::int64_t> largest = 0;

private:
    std::int64_t factor_;
};
} // namespace

TEST(Rendering, TilesShrinkWhenAReductionWouldReadTooMuchAtOnce) {
    // Held in half floats, so each tile reads a float copy of what it needs.
    std::vector<std::uint16_t> half;
    for (int i = 0; i < 1024 * 1024; ++i)
        for (float v : {float(i % 1024) / 1024, float(i / 1024) / 1024, 0.5f, 1.0f}) half.push_back(floatToHalf(v));
    const Image source = Image::fromRGBAHalf(1024, 1024, std::move(half));
    auto tiled = std::make_shared<ReduceNode>(source, 32);
    auto whole = std::make_shared<ReduceNode>(source, 32);
    Context::Options onePiece;
    onePiece.tileWidth = onePiece.tileHeight = 0;
    const auto a = Context().renderFloat(Image(tiled), {0, 0, 32, 32});
    EXPECT_EQ(a, Context(onePiece).renderFloat(Image(whole), {0, 0, 32, 32}));
    // One 256-pixel tile would read all 16 MB of the input as floats at once.
    EXPECT_EQ(whole->largest.load(), 1024 * 1024);
    EXPECT_LE(tiled->largest.load(), 512 * 512);
}

TEST(Graph, RegionsOfInterestOfTheBuiltInOperations) {
    Image image = grey(4, 3, std::vector<float>(12, 1.0f));
    struct Case {
        Image image;
        Rect output;
        Rect expected;
    };
    const Case cases[] = {
        // Clamping reads the nearest edge pixels, even for a rectangle far outside.
        {image.clampedToExtent(), {-10, 1, 3, 1}, {0, 1, 1, 1}},
        {image.clampedToExtent(), {100, 100, 5, 5}, {3, 2, 1, 1}},
        {image.clampedToExtent(), {1, 1, 2, 1}, {1, 1, 2, 1}},
        // Whole-pixel moves read the same rectangle moved back.
        {image.transformed(AffineTransform::translation(5, -2)), {5, -2, 2, 2}, {0, 0, 2, 2}},
        // Resampling reads the rectangle mapped back, grown by a pixel for the bilinear taps.
        {image.transformed(AffineTransform::scale(2, 2)), {0, 0, 4, 4}, {-1, -1, 4, 4}},
        {image.cropped({1, 1, 2, 2}), {1, 1, 2, 2}, {1, 1, 2, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.image.node()->regionOfInterest(0, c.output), c.expected) << c.image.describe();
}

namespace {
class FailingNode final : public Node {
public:
    FailingNode() : Node(Rect{0, 0, 4, 4}, {}) {}
    void evaluate(const PixelBuffer&, std::span<const PixelBuffer>) const override { throw std::runtime_error("no"); }
    std::string operation() const override { return "failing"; }
};
} // namespace

TEST(Rendering, AFailureIsThrownWithItsReason) {
    const Image failing(std::make_shared<FailingNode>());
    std::vector<float> pixels(64, 0.5f);
    auto reasonOf = [](auto&& render) -> std::string {
        try {
            render();
        } catch (const RenderFailure& failure) {
            return failure.what();
        } catch (...) {
            return "another exception";
        }
        return "no failure";
    };
    EXPECT_EQ(reasonOf([&] { Context().render(failing, {0, 0, 4, 4}, pixels.data(), 64, PixelFormat::RGBAf, nullptr); }),
              "An operation failed: no");
    // Read back, in pieces or whole, and through an operation that renders its input itself.
    for (int tile : {0, 2}) {
        Context::Options options;
        options.tileWidth = options.tileHeight = tile;
        EXPECT_EQ(reasonOf([&] { Context(options).renderFloat(failing.composited(Image::constantColor({1, 0, 0, 1})), {0, 0, 4, 4}); }),
                  "An operation failed: no");
    }
    EXPECT_EQ(reasonOf([&] { Context().createBitmap(failing, {0, 0, 4, 4}, PixelFormat::RGBA8, nullptr); }),
              "An operation failed: no");
    // A row stride too short for the rectangle is refused rather than overrun.
    EXPECT_THROW(Context().render(Image(), {0, 0, 4, 4}, pixels.data(), 32, PixelFormat::RGBAf, nullptr), RenderFailure);
    EXPECT_THROW(Context().render(Image(), {0, 0, 4, 4}, nullptr, 64, PixelFormat::RGBAf, nullptr), RenderFailure);
    // An empty rectangle renders nothing and fails nothing.
    Context().render(Image(), {0, 0, 0, 4}, pixels.data(), 64, PixelFormat::RGBAf, nullptr);
    EXPECT_EQ(pixels[0], 0.5f);
    EXPECT_TRUE(Context().renderFloat(failing, {0, 0, 4, 0}).empty());
    // Regions too large to hold fail rather than being attempted.
    EXPECT_THROW(Context().renderFloat(Image::constantColor({1, 1, 1, 1}), {0, 0, std::int64_t(1) << 31, 4}), RenderFailure);
}

TEST(Rendering, MovedAndCroppedPixelsSharedWithAnotherReader) {
    Image clamped = grey(3, 1, {1, 2, 3}).clampedToExtent();
    Image moved = clamped.cropped({0, 0, 2, 1}).transformed(AffineTransform::translation(1, 0));
    Image sum = *scaleAddKernel().apply({0, 0, 4, 1}, {moved, 1.0, 0.0, clamped});
    for (int tile : {0, 1, 2}) {
        Context::Options options;
        options.tileWidth = options.tileHeight = tile;
        options.growTilesForMargins = false;
        expectNear(reds(sum, {0, 0, 4, 1}, Context(options)), {1, 3, 5, 3});
        expectNear(reds(moved, {0, 0, 4, 1}, Context(options)), {0, 1, 2, 0});
    }
}

namespace {
// Every evaluation the renders of a context ask for, by node.
class EvaluationLog {
public:
    Context::Options options(int tile) {
        Context::Options o;
        o.tileWidth = o.tileHeight = tile;
        o.growTilesForMargins = false;
        o.evaluationObserver = [this](const Node& node, const IntRect& rect) {
            std::lock_guard lock(mutex_);
            rects_[&node].push_back(rect);
        };
        return o;
    }
    std::map<const Node*, std::vector<IntRect>> rects() {
        std::lock_guard lock(mutex_);
        return rects_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        rects_.clear();
    }

private:
    std::mutex mutex_;
    std::map<const Node*, std::vector<IntRect>> rects_;
};

std::int64_t totalArea(const std::vector<IntRect>& rects) {
    std::int64_t area = 0;
    for (const IntRect& r : rects) area += r.area();
    return area;
}

bool overlapping(const std::vector<IntRect>& rects) {
    for (std::size_t i = 0; i < rects.size(); ++i)
        for (std::size_t j = i + 1; j < rects.size(); ++j)
            if (!rects[i].intersection(rects[j]).isEmpty()) return true;
    return false;
}
} // namespace

TEST(Scheduling, EachNodeIsEvaluatedOncePerPixel) {
    // A node read by a large blur (evaluated whole), through it by an area maximum, and directly.
    const Image source = ramp(61, 37);
    const Image shared = scaled(source, 0.5, 0.1);
    const Image guide = gaussianBlur(shared.clampedToExtent(), 30).cropped(shared.extent());
    const Image brightest = areaMaximum(guide, shared.extent())->clampedToExtent();
    const Image both = *scaleAddKernel().apply(shared.extent(), {shared, 1.0, 0.0, guide});
    const Image result = *scaleAddKernel().apply(shared.extent(), {both, 1.0, 0.0, brightest});
    const IntRect rect{0, 0, 61, 37};

    EvaluationLog log;
    const auto reference = Context(log.options(0)).renderFloat(result, rect);
    for (int tile : {0, 8, 16}) {
        log.clear();
        EXPECT_EQ(Context(log.options(tile)).renderFloat(result, rect), reference) << tile;
        const auto rects = log.rects();
        for (const auto& [node, list] : rects) EXPECT_FALSE(overlapping(list)) << node->operation() << " " << tile;
        EXPECT_EQ(rects.at(shared.node().get()).size(), tile == 0 ? 1u : std::size_t((61 + tile - 1) / tile * ((37 + tile - 1) / tile)));
        EXPECT_EQ(totalArea(rects.at(shared.node().get())), 61 * 37);
        EXPECT_EQ(rects.at(guide.node()->inputs()[0].node().get()).size(), 1u); // the blur, whole
        EXPECT_EQ(rects.at(brightest.node()->inputs()[0].node().get()).size(), 1u); // the area maximum
    }
}

TEST(Scheduling, RendersBandByBandEvaluateAWholeOperationOnce) {
    const Image source = grey(40, 30, std::vector<float>(1200, 0.5f));
    const Image blurred = gaussianBlur(source.clampedToExtent(), 30).cropped(source.extent());
    EvaluationLog log;
    const Context context(log.options(0));
    for (std::int64_t y = 0; y < 30; y += 5) context.renderFloat(blurred, {0, y, 40, 5});
    const auto rects = log.rects();
    EXPECT_EQ(rects.at(blurred.node()->inputs()[0].node().get()).size(), 1u);
    // Another context keeps its own results.
    Context(log.options(0)).renderFloat(blurred, {0, 0, 40, 5});
    EXPECT_EQ(log.rects().at(blurred.node()->inputs()[0].node().get()).size(), 2u);
}

TEST(Scheduling, TilesDoNotComputeTheWideMarginsOfTheirNeighbours) {
    // Blurs read a wide margin around each tile; the kernels below them are evaluated once per
    // pixel all the same, whatever the tiles (margins that compound would make every tile
    // compute most of a small image).
    const Image source = ramp(150, 90);
    const Image first = scaled(source, 0.5, 0.1);
    const Image once = gaussianBlur(first.clampedToExtent(), 8).cropped(source.extent());
    const Image second = scaled(once, 2, -0.1);
    const Image twice = gaussianBlur(second.clampedToExtent(), 8).cropped(source.extent());
    const IntRect rect{0, 0, 150, 90};

    EvaluationLog log;
    const auto reference = Context(log.options(0)).renderFloat(twice, rect);
    for (int tile : {16, 40}) {
        log.clear();
        const auto pixels = Context(log.options(tile)).renderFloat(twice, rect);
        ASSERT_EQ(pixels.size(), reference.size());
        for (std::size_t i = 0; i < pixels.size(); ++i) ASSERT_NEAR(pixels[i], reference[i], 1e-5f) << i;
        const auto rects = log.rects();
        for (const Image& kernel : {first, second}) {
            EXPECT_FALSE(overlapping(rects.at(kernel.node().get()))) << tile;
            EXPECT_EQ(totalArea(rects.at(kernel.node().get())), 150 * 90) << tile;
        }
    }
}

TEST(Scheduling, ASmallResultReadingALargeRegionIsSplitAmongThreads) {
    // A guide reduced from the whole image: one default tile of output would read all of it on
    // one thread.
    const Image source = ramp(1200, 800);
    const Image reduced = boxReduced(scaled(source, 0.5, 0.1), 20);
    const IntRect rect{0, 0, 60, 40};
    EvaluationLog log;
    const auto reference = Context(log.options(0)).renderFloat(reduced, rect);
    log.clear();
    Context::Options options = log.options(256);
    options.growTilesForMargins = true;
    EXPECT_EQ(Context(options).renderFloat(reduced, rect), reference);
    const auto evaluations = log.rects().at(reduced.node().get());
    EXPECT_GE(evaluations.size(), 8u);
    EXPECT_FALSE(overlapping(evaluations));
    EXPECT_EQ(totalArea(evaluations), 60 * 40);
}

namespace {
// The passes a render ran, as they ended (the observer may be called from several threads at once).
struct PassLog {
    explicit PassLog(Context::Options& options) {
        options.passObserver = [this](const Node& node, const IntRect&, auto, auto) {
            std::lock_guard lock(mutex);
            passes.push_back(&node);
        };
    }
    std::mutex mutex;
    std::vector<const Node*> passes;
};
} // namespace

TEST(Scheduling, AreaStatisticsReadTheirInputTileByTileWithoutHoldingIt) {
    // What only an area statistic reads is rendered in tiles into it, never held whole (a
    // full-size guide read only for its maximum was a 384 MB buffer).
    constexpr int width = 150, height = 90;
    std::vector<float> rgba;
    for (int i = 0; i < width * height; ++i)
        rgba.insert(rgba.end(), {float((i * 37) % 101) / 101, float(i % width) / width, float(i / width) / height, 1});
    const Image source = Image::fromRGBAFloat(width, height, rgba);
    const Image input = scaled(source, 0.5, 0.1);
    const IntRect area{7, 3, 131, 80};
    std::array<double, 3> maximum{-1, -1, -1}, sum{0, 0, 0};
    for (std::int64_t y = area.y; y < area.maxY(); ++y)
        for (std::int64_t x = area.x; x < area.maxX(); ++x)
            for (std::size_t c = 0; c < 3; ++c) {
                // y-up: row y is row height - 1 - y of the top-first pixels.
                const float v = rgba[std::size_t(((height - 1 - y) * width + x) * 4) + c] * 0.5f + 0.1f;
                maximum[c] = std::max(maximum[c], double(v));
                sum[c] += v;
            }
    const Image brightest = *areaMaximum(input, Rect::fromInt(area));
    const Image mean = *areaAverage(input, Rect::fromInt(area));
    for (int tile : {0, 16, 40})
        for (const Image* statistic : {&brightest, &mean}) {
            EvaluationLog log;
            Context::Options options = log.options(tile);
            PassLog passLog(options);
            const std::vector<const Node*>& passes = passLog.passes;
            const auto value = Context(options).renderFloat(*statistic, {area.x, area.y, 1, 1});
            for (std::size_t c = 0; c < 3; ++c) {
                if (statistic == &brightest) {
                    EXPECT_EQ(value[c], float(maximum[c])) << tile;
                } else {
                    EXPECT_NEAR(value[c], sum[c] / double(area.area()), 1e-6) << tile;
                }
            }
            EXPECT_EQ(std::count(passes.begin(), passes.end(), input.node().get()), 0) << tile;
            const auto evaluations = log.rects().at(input.node().get());
            EXPECT_FALSE(overlapping(evaluations)) << tile;
            EXPECT_EQ(totalArea(evaluations), area.area()) << tile;
            if (tile > 0) {
                EXPECT_GT(evaluations.size(), 2u) << tile;
            }
        }
}

TEST(Scheduling, AStageReadAroundEachTileIsTheOnlyBufferOfItsPass) {
    // A stage read by a blur (around each tile) and by a reduction: its own pass renders what it
    // marks straight into its buffer, never into a second full-size buffer copied into it.
    const Image source = ramp(300, 200);
    const Image marked = scaled(source, 0.5, 0.1);
    const Image stage = marked.asStage();
    EXPECT_EQ(stage.asStage().node().get(), stage.node().get()); // marking a stage again adds nothing
    const Image blurred = gaussianBlur(stage.clampedToExtent(), 20).cropped(source.extent());
    const Image reduced = boxReduced(stage, 10).transformed(AffineTransform::scale(10, 10)).cropped(source.extent());
    const Image both = *scaleAddKernel().apply(source.extent(), {stage, 1.0, 0.0, blurred});
    const Image graph = *scaleAddKernel().apply(source.extent(), {both, 1.0, 0.0, reduced});
    const IntRect rect{0, 0, 300, 200};
    for (int tile : {0, 32}) {
        EvaluationLog log;
        Context::Options options = log.options(tile);
        PassLog passLog(options);
        const std::vector<const Node*>& passes = passLog.passes;
        const auto pixels = Context(options).renderFloat(graph, rect);
        EXPECT_EQ(std::count(passes.begin(), passes.end(), stage.node().get()), 1) << tile;
        EXPECT_EQ(std::count(passes.begin(), passes.end(), marked.node().get()), 0) << tile;
        EXPECT_EQ(totalArea(log.rects().at(marked.node().get())), 300 * 200) << tile;
        // The same pixels as when the stage is not held (its input then is, for the blur).
        Context::Options unkept = log.options(tile);
        unkept.stagePixels = 0;
        EXPECT_EQ(pixels, Context(unkept).renderFloat(graph, rect)) << tile;
    }
}

TEST(Scheduling, WhatOnlyAReductionOrAMovedReadReadsIsNotHeld) {
    // A reduction reads each input pixel for one output tile, and so does a scale that reads
    // elsewhere: their inputs are evaluated in their readers' tiles, once per pixel, never held.
    constexpr int width = 400, height = 300;
    std::vector<float> rgba;
    for (int i = 0; i < width * height; ++i)
        rgba.insert(rgba.end(), {float(i % width) / width, float(i / width) / height, float((i * 7) % 13) / 13, 1});
    const Image source = Image::fromRGBAFloat(width, height, std::move(rgba));
    const Image reducedInput = scaled(source, 0.5, 0.1);
    const Image reduced = boxReduced(reducedInput, 10);
    const Image guide = gaussianBlur(reduced.clampedToExtent(), 8).cropped(reduced.extent());
    const Image movedInput = scaled(source, 2, -0.3);
    const Image moved = movedInput.transformed(AffineTransform::scale(1.5, 1).concatenating(AffineTransform::translation(-100, 0)))
                            .cropped(source.extent());
    const Image graph = *scaleAddKernel().apply(source.extent(),
                                                {moved, 1.0, 0.0, guide.transformed(AffineTransform::scale(10, 10), Sampling::linear)
                                                                      .cropped(source.extent())});
    const IntRect rect{0, 0, width, height};
    EvaluationLog log;
    const auto reference = Context(log.options(0)).renderFloat(graph, rect);
    for (int tile : {32, 64}) {
        log.clear();
        Context::Options options = log.options(tile);
        PassLog passLog(options);
        const std::vector<const Node*>& passes = passLog.passes;
        const auto pixels = Context(options).renderFloat(graph, rect);
        ASSERT_EQ(pixels.size(), reference.size());
        for (std::size_t i = 0; i < pixels.size(); ++i) ASSERT_NEAR(pixels[i], reference[i], 1e-5f) << i;
        for (const Image* input : {&reducedInput, &movedInput})
            EXPECT_EQ(std::count(passes.begin(), passes.end(), input->node().get()), 0) << tile;
        const auto rects = log.rects();
        EXPECT_FALSE(overlapping(rects.at(reducedInput.node().get()))) << tile;
        EXPECT_EQ(totalArea(rects.at(reducedInput.node().get())), width * height) << tile;
    }
}

TEST(BlockPool, ReturnedBlocksServeLaterRequestsWithinItsBounds) {
    using platform::memory::BlockPool;
    constexpr std::size_t MB = std::size_t(1) << 20;
    BlockPool pool(10 * MB, 4 * MB);
    std::byte* first = nullptr;
    {
        auto block = pool.take(3 * MB); // one 4 MB block (2 MB granules)
        first = block.get();
        std::memset(block.get(), 1, 3 * MB);
    }
    EXPECT_EQ(pool.freshBytes(), 4 * MB);
    EXPECT_EQ(pool.pooledBytes(), 4 * MB);
    {
        // A block far larger than asked is not handed out for a small request.
        auto small = pool.take(1);
        EXPECT_NE(small.get(), first);
        EXPECT_EQ(pool.freshBytes(), 6 * MB);
        auto again = pool.take(4 * MB - 1);
        EXPECT_EQ(again.get(), first);
        EXPECT_EQ(pool.freshBytes(), 6 * MB);
        EXPECT_EQ(pool.pooledBytes(), 0u);
    }
    EXPECT_EQ(pool.reusedBlocks(), 1u);
    EXPECT_EQ(pool.pooledBytes(), 6 * MB);
    pool.take(6 * MB); // above the largest kept block: freed at once
    EXPECT_EQ(pool.pooledBytes(), 6 * MB);
    {
        auto c = pool.take(2 * MB), d = pool.take(2 * MB), e = pool.take(2 * MB), f = pool.take(2 * MB);
        EXPECT_EQ(pool.reusedBlocks(), 2u); // one of them is the kept 2 MB block
        EXPECT_EQ(pool.pooledBytes(), 4 * MB);
    }
    // Beyond the limit the block returned longest ago goes: 4 + 4 x 2 MB would be 12.
    EXPECT_EQ(pool.pooledBytes(), 8 * MB);
}

TEST(BlockPool, TileBuffersShareBlocksAcrossNearbySizesAndTakeAnyLargerIdleOne) {
    using platform::memory::BlockPool;
    constexpr std::size_t KB = 1024, MB = KB * KB;
    BlockPool pool(8 * MB, 4 * MB, 64 * KB, BlockPool::Fit::classes);
    std::byte* block = nullptr;
    {
        auto a = pool.take(MB + 70 * KB); // 18 granules: the class of 20
        block = a.get();
        std::memset(a.get(), 1, MB + 70 * KB);
    }
    EXPECT_EQ(pool.freshBytes(), 20 * 64 * KB);
    {
        // A tile a few rows taller falls in the same class.
        auto b = pool.take(MB + 200 * KB);
        EXPECT_EQ(b.get(), block);
        EXPECT_EQ(pool.freshBytes(), 20 * 64 * KB);
    }
    {
        // Far smaller: the idle block serves rather than fresh memory beside it.
        auto c = pool.take(64 * KB);
        EXPECT_EQ(c.get(), block);
        // Nothing kept is large enough: fresh.
        auto d = pool.take(3 * MB);
        EXPECT_NE(d.get(), block);
    }
    EXPECT_EQ(pool.reusedBlocks(), 2u);
    EXPECT_EQ(pool.pooledBytes(), 20 * 64 * KB + 3 * MB);
}

TEST(BlockPool, KeepsLittleIdleWhileARenderOfAFullSizePhotoLeansOnIt) {
    using platform::memory::BlockPool;
    constexpr std::size_t MB = std::size_t(1) << 20;
    BlockPool pool(16 * MB, 8 * MB, 2 * MB, BlockPool::Fit::close, 4 * MB);
    auto fill = [&] {
        std::vector<std::shared_ptr<std::byte>> blocks;
        for (int i = 0; i < 6; ++i) blocks.push_back(pool.take(2 * MB));
    };
    fill();
    EXPECT_EQ(pool.pooledBytes(), 12 * MB);
    {
        BlockPool::Lean outer(pool);
        EXPECT_EQ(pool.pooledBytes(), 4 * MB); // trimmed at once
        {
            BlockPool::Lean inner(pool); // two renders at once
            fill();
            EXPECT_EQ(pool.pooledBytes(), 4 * MB);
        }
        fill();
        EXPECT_EQ(pool.pooledBytes(), 4 * MB); // the other render still leans
        // Larger than the lean limit: given back whole, the idle ones kept.
        pool.take(6 * MB);
        EXPECT_EQ(pool.pooledBytes(), 4 * MB);
    }
    fill();
    EXPECT_EQ(pool.pooledBytes(), 12 * MB);
}

namespace {
// Values beyond half precision, infinities, NaN and alpha.
Image extremePattern(int width, int height, Point origin) {
    std::vector<float> rgba;
    for (int i = 0; i < width * height; ++i)
        rgba.insert(rgba.end(), {i % 29 == 0 ? INFINITY : float(i % 97) / 7.0001f, i % 13 == 0 ? NAN : 1e-5f * float(i),
                                 -0.3f + float(i % 5), float(i % 4) / 3});
    return Image::fromRGBAFloat(width, height, std::move(rgba), origin);
}

// Opaque, with values beyond half precision, past its range and below its normal numbers.
Image opaquePattern(int width, int height, Point origin) {
    std::vector<float> rgba;
    for (int i = 0; i < width * height; ++i)
        rgba.insert(rgba.end(), {i % 31 == 0 ? 9e4f : float(i % 97) / 7.0001f, 1e-5f * float(i % 53), 2e-7f * float(i % 11), 1});
    return Image::fromRGBAFloat(width, height, std::move(rgba), origin);
}
} // namespace

TEST(Scheduling, SmallRendersHoldHalfFloatValuesInFloatStorageWithTheSamePixels) {
    // Held in half floats, or (small renders) in floats rounded to half, their tiles evaluated
    // straight into the buffer, and a node evaluated whole rounded where it lies: the same
    // pixels, over odd sizes and origins, tile sizes, alpha, values beyond half precision,
    // infinities and NaN.
    for (auto [width, height] : {std::pair{37, 23}, std::pair{300, 1}, std::pair{1, 301}, std::pair{513, 259}})
        for (Point origin : {Point{0, 0}, Point{-7, 3}})
            for (int tile : {16, 100, 256}) {
                const Image source = extremePattern(width, height, origin);
                const Image shared = scaled(source, 1.0001, 0.0003);
                // Read by a blur (around each tile) and by a kernel beside it: held.
                const Image blurred = gaussianBlur(shared.clampedToExtent(), 20).cropped(source.extent());
                const Image wide = gaussianBlur(shared.clampedToExtent(), 30).cropped(source.extent());
                // A grey blur evaluated whole, of an opaque image: rounded as it spreads its rows.
                const Image grey = luminanceGaussianBlur(opaquePattern(width, height, origin).clampedToExtent(), 30)
                                       .cropped(source.extent());
                const Image sum = *scaleAddKernel().apply(
                    source.extent(), {*scaleAddKernel().apply(source.extent(), {shared, 1.0, 0.0, blurred}), 1.0, 0.0, wide});
                const Image graph = *scaleAddKernel().apply(source.extent(), {sum, 1.0, 0.0, grey});
                Context::Options inPlace;
                inPlace.workingFormat = PixelFormat::RGBAh;
                inPlace.tileWidth = inPlace.tileHeight = tile;
                Context::Options half = inPlace;
                half.stagePixels = 0;
                const IntRect rect = *source.extent().integral();
                const auto a = Context(inPlace).renderFloat(graph, rect), b = Context(half).renderFloat(graph, rect);
                ASSERT_EQ(a.size(), b.size());
                EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0)
                    << width << " x " << height << " at " << origin.x << ", tiles of " << tile;
            }
}

TEST(Scheduling, StagePassesWriteWhatTheyMarkStraightIntoTheirBuffers) {
    // A stage's pass evaluates the node below its crop (through whole-pixel moves and crops)
    // into the stage's buffer: the same pixels as the graph without stages, over odd sizes and
    // origins, tile sizes, moves, crops inside the extent, alpha, infinities and NaN.
    for (auto [width, height] : {std::pair{37, 23}, std::pair{300, 1}, std::pair{513, 259}})
        for (Point origin : {Point{0, 0}, Point{5, -3}})
            for (int tile : {16, 100, 256}) {
                const Image source = extremePattern(width, height, origin);
                const Rect e = source.extent();
                auto graph = [&](bool stages) {
                    auto stage = [&](const Image& image) { return stages ? image.asStage() : image; };
                    const Image first = stage(scaled(source, 1.0001, 0.0003));
                    const Image moved = stage(scaled(first, 0.999, 0.01).transformed(AffineTransform::translation(3, -2)));
                    const Image inner = stage(scaled(moved, 1.01, 0.0).cropped({e.x + 2, e.y, e.width - 2.5, e.height}));
                    const Image blurred = gaussianBlur(inner.clampedToExtent(), 8).cropped(e);
                    return *scaleAddKernel().apply(e, {*scaleAddKernel().apply(e, {moved, 1.0, 0.0, inner}), 1.0, 0.0, blurred});
                };
                // The same tiles for both (a region that leaves samples outside makes the
                // pixels depend on them).
                Context::Options options;
                options.tileWidth = options.tileHeight = tile;
                options.growTilesForMargins = options.parallel = false;
                const IntRect rect = *source.extent().integral();
                const auto a = Context(options).renderFloat(graph(true), rect);
                const auto b = Context(options).renderFloat(graph(false), rect);
                ASSERT_EQ(a.size(), b.size());
                EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0)
                    << width << " x " << height << " at " << origin.x << ", tiles of " << tile;
            }
}

TEST(ReadBack, HalvesConvertSixteenAtATimeAsEightAtATime) {
    // Every half value (NaN quiet and signalling, subnormals, infinities, -0) from odd starts and
    // at counts around the vector loops of 16 and 8: the same bits as converting eight at a time
    // (the loop of 8 alone) and the tail as before.
    std::vector<std::uint16_t> halves(65536 + 3);
    for (std::size_t h = 0; h < halves.size(); ++h) halves[h] = std::uint16_t(h * 40503u);
    for (std::size_t start : {0, 1, 3})
        for (std::size_t count : {15, 16, 17, 24, 31, 33, 47, 65536}) {
            std::vector<float> got(count), expected(count);
            halvesToFloats(halves.data() + start, got.data(), count);
            std::size_t i = 0;
            for (; i + 8 <= count; i += 8) halvesToFloats(halves.data() + start + i, expected.data() + i, 8);
            halvesToFloats(halves.data() + start + i, expected.data() + i, count - i);
            EXPECT_EQ(std::memcmp(got.data(), expected.data(), count * sizeof(float)), 0) << start << " " << count;
        }
}

TEST(ReadBack, RoundingToHalvesEqualsConvertingThereAndBack) {
    // Every half value's neighbourhood, infinities, NaN and subnormals, at every count up to 39
    // (the vector loops of 16 and 8 and their tail), in place and not, and streamed to a
    // destination on a cache line's start and off it.
    std::vector<float> values;
    for (std::uint32_t h = 0; h < 65536; h += 7) {
        const float f = halfToFloat(std::uint16_t(h));
        values.insert(values.end(), {f, std::nextafter(f, INFINITY), std::nextafter(f, -INFINITY), f * 1.0004f});
    }
    values.insert(values.end(), {INFINITY, -INFINITY, NAN, -NAN, 1e-30f, -1e-30f, 65519.0f, 65520.0f, 1e30f});
    auto reference = [](const float* source, float* destination, std::size_t count) {
        std::vector<std::uint16_t> halves(count);
        floatsToHalves(source, halves.data(), count);
        halvesToFloats(halves.data(), destination, count);
    };
    std::vector<float> space(64 + 16);
    float* lineStart = reinterpret_cast<float*>((reinterpret_cast<std::uintptr_t>(space.data()) + 63) & ~std::uintptr_t(63));
    for (std::size_t count = 0; count < 40; ++count)
        for (std::size_t start = 0; start + count <= values.size(); start += 997) {
            std::vector<float> expected(count), rounded(count), inPlace(values.begin() + std::ptrdiff_t(start),
                                                                        values.begin() + std::ptrdiff_t(start + count));
            reference(values.data() + start, expected.data(), count);
            roundToHalves(values.data() + start, rounded.data(), count);
            roundToHalves(inPlace.data(), inPlace.data(), count);
            // (memcmp must not see the null data of empty vectors.)
            if (count == 0) continue;
            EXPECT_EQ(std::memcmp(rounded.data(), expected.data(), count * sizeof(float)), 0) << count << " at " << start;
            EXPECT_EQ(std::memcmp(inPlace.data(), expected.data(), count * sizeof(float)), 0) << count << " at " << start;
            for (std::size_t offset : {0, 1, 4}) {
                float* streamed = lineStart + offset;
                roundToHalvesStreamed(values.data() + start, streamed, count);
                finishStreamedStores();
                EXPECT_EQ(std::memcmp(streamed, expected.data(), count * sizeof(float)), 0)
                    << count << " at " << start << " streamed at +" << offset;
            }
        }
    std::vector<float> all(values.size());
    std::vector<float> expected(values.size());
    reference(values.data(), expected.data(), values.size());
    roundToHalves(values.data(), all.data(), values.size());
    EXPECT_EQ(std::memcmp(all.data(), expected.data(), all.size() * sizeof(float)), 0);
}

namespace {

// A chain of held buffers: each is read by a wide blur around each tile (so held) and by the
// next one, which is its last reader; a whole-pixel move and a crop in between.
Image heldChain(const Image& source, int links) {
    Image image = source;
    for (int i = 0; i < links; ++i) {
        const Image shared = scaled(image, 0.9 + 0.01 * i, 0.001 * i);
        const Image blurred = gaussianBlur(shared.clampedToExtent(), 6 + 3 * i).cropped(source.extent());
        const Image moved = shared.transformed(AffineTransform::translation(i % 2 ? 3 : -2, 1)).cropped(source.extent());
        image = *scaleAddKernel().apply(source.extent(), {moved, 0.5, 0.0, blurred});
    }
    return image;
}

Image testPattern(int width, int height) {
    std::vector<float> rgba;
    rgba.reserve(std::size_t(width) * std::size_t(height) * 4);
    for (int i = 0; i < width * height; ++i)
        rgba.insert(rgba.end(), {float(i % 97) / 7.0001f, i % 13 == 0 ? NAN : 1e-5f * float(i % 100000),
                                 -0.3f + float(i % 5), float(i % 4) / 3});
    return Image::fromRGBAFloat(width, height, std::move(rgba));
}

} // namespace

TEST(Scheduling, HeldBuffersInBandsGiveTheSamePixels) {
    // Held half-float buffers in bands, their rows released as the last pass reading them passes
    // them (a row read after its release fails the render): the same pixels as whole blocks,
    // over odd sizes, tile sizes, one thread or many, alpha and NaN.
    for (auto [width, height] : {std::pair{37, 23}, std::pair{300, 1}, std::pair{1, 301}, std::pair{513, 259}})
        for (int tile : {16, 100, 256})
            for (bool parallel : {false, true}) {
                const Image graph = heldChain(testPattern(width, height), 3);
                Context::Options whole;
                whole.workingFormat = PixelFormat::RGBAh;
                whole.stagePixels = 0; // held in half floats whatever the size
                whole.tileWidth = whole.tileHeight = tile;
                whole.parallel = parallel;
                Context::Options banded = whole;
                banded.bandedBufferBytes = 0;
                const IntRect rect{0, 0, width, height};
                const auto a = Context(whole).renderFloat(graph, rect), b = Context(banded).renderFloat(graph, rect);
                ASSERT_EQ(a.size(), b.size());
                EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0)
                    << width << " x " << height << ", tiles of " << tile << (parallel ? ", parallel" : "");
            }
}

TEST(Scheduling, HeldBuffersInBandsHandTheirRowsOnWithinTheRender) {
    // Each buffer's last reader releases its rows as it passes them, and its own output takes
    // them. Released only after the pass, each buffer would stay whole while the next one is
    // written: two buffers mapped. Here a band or two lag behind.
    constexpr int width = 2048, height = 1024; // 256 rows of half floats per 4 MB band
    const std::size_t bufferBytes = std::size_t(width) * height * 8;
    const Image graph = heldChain(testPattern(width, height), 4);
    Context::Options options;
    options.workingFormat = PixelFormat::RGBAh;
    options.stagePixels = 0;
    options.tileWidth = options.tileHeight = 128;
    options.parallel = false;
    options.bandedBufferBytes = 0;
    auto& pool = platform::memory::BlockPool::bands();
    pool.trim(0);
    const auto fresh = pool.freshBytes();
    const auto pixels = Context(options).renderFloat(graph, {0, 0, width, height});
    EXPECT_GE(pool.freshBytes() - fresh, bufferBytes);
    EXPECT_LT(pool.freshBytes() - fresh, 2 * bufferBytes);
    options.bandedBufferBytes = SIZE_MAX;
    const auto whole = Context(options).renderFloat(graph, {0, 0, width, height});
    ASSERT_EQ(pixels.size(), whole.size());
    EXPECT_EQ(std::memcmp(pixels.data(), whole.data(), pixels.size() * sizeof(float)), 0);
}

TEST(Bands, RowsTakeBandsAsWrittenAndGiveThemBackAsReleased) {
    using platform::memory::Bands;
    using platform::memory::BlockPool;
    constexpr std::size_t MB = std::size_t(1) << 20, rowBytes = MB + 1000;
    BlockPool pool(64 * MB, 8 * MB);
    Bands bands(pool, rowBytes, 10);
    ASSERT_EQ(bands.rowsPerBand(), 3); // four bands, the last of one row
    EXPECT_THROW(bands.row(0), std::logic_error); // never written
    std::vector<std::thread> writers;
    for (int r = 0; r < 10; ++r)
        writers.emplace_back([&, r] { std::memset(bands.writableRow(r), r + 1, rowBytes); });
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(bands.bandsHeld(), 4u);
    EXPECT_EQ(pool.freshBytes(), 4 * 4 * MB);
    for (int r = 0; r < 10; ++r) {
        EXPECT_EQ(int(bands.row(r)[0]), r + 1);
        EXPECT_EQ(int(bands.row(r)[rowBytes - 1]), r + 1);
    }
    bands.releaseBelow(5); // rows 0-2 go; row 5 shares its band with rows 3 and 4
    EXPECT_EQ(bands.bandsHeld(), 3u);
    EXPECT_EQ(pool.pooledBytes(), 4 * MB);
    EXPECT_THROW(bands.row(2), std::logic_error);
    EXPECT_THROW(bands.writableRow(0), std::logic_error);
    EXPECT_EQ(int(bands.row(3)[0]), 4);
    {
        // The band given back serves the next buffer's rows.
        Bands next(pool, rowBytes, 3);
        next.writableRow(2)[0] = std::byte{9};
        EXPECT_EQ(pool.freshBytes(), 4 * 4 * MB);
        EXPECT_EQ(pool.reusedBlocks(), 1u);
    }
    bands.releaseBelow(10);
    EXPECT_EQ(bands.bandsHeld(), 0u);
    EXPECT_EQ(pool.pooledBytes(), 16 * MB);
    pool.trim(4 * MB);
    EXPECT_EQ(pool.pooledBytes(), 4 * MB);
}

TEST(Scheduling, BuffersOfOneRenderServeTheNext) {
    // What a slider change re-renders: the same sizes of held buffers as the render before it.
    const Image source = ramp(700, 500);
    const IntRect rect{0, 0, 700, 500};
    Context::Options options;
    options.workingFormat = PixelFormat::RGBAh;
    options.wholeResultBytes = 0; // nothing kept between renders: every buffer is new
    options.parallel = false;     // the same tiles in the same order each time
    const Context context(options);
    auto graph = [&](double offset) {
        const Image stage = scaled(source, 0.5, offset).asStage();
        const Image blurred = gaussianBlur(stage.clampedToExtent(), 20).cropped(source.extent());
        return *scaleAddKernel().apply(source.extent(), {stage, 1.0, 0.0, blurred});
    };
    context.renderFloat(graph(0.1), rect);
    auto& pool = platform::memory::BlockPool::shared();
    const auto fresh = pool.freshBytes();
    const auto reused = pool.reusedBlocks();
    const auto pixels = context.renderFloat(graph(0.2), rect);
    EXPECT_EQ(pool.freshBytes(), fresh);
    EXPECT_GE(pool.reusedBlocks(), reused + 1); // the stage's buffer at least
    EXPECT_EQ(pixels, Context(options).renderFloat(graph(0.2), rect));
}

TEST(Scheduling, RendersBeyondAPreviewsSizeKeepLittleIdleInThePools) {
    // Blocks left idle by earlier renders (previews) and by a large render's own passes would
    // be held on top of its full-size buffers; a preview's render keeps them for the next one.
    using platform::memory::BlockPool;
    constexpr std::size_t MB = std::size_t(1) << 20;
    const Image source = ramp(600, 400);
    const Image held = scaled(source, 1.0001, 0.0003);
    const Image blurred = gaussianBlur(held.clampedToExtent(), 20).cropped(source.extent());
    const Image graph = *scaleAddKernel().apply(source.extent(), {held, 1.0, 0.0, blurred});
    auto idleFrom = [&](std::int64_t stagePixels) {
        for (BlockPool* pool : {&BlockPool::shared(), &BlockPool::scratch()}) {
            std::vector<std::shared_ptr<std::byte>> blocks;
            for (int i = 0; i < 20; ++i) blocks.push_back(pool->take(3 * MB / 2));
        }
        Context::Options options;
        options.workingFormat = PixelFormat::RGBAh;
        options.stagePixels = stagePixels;
        std::size_t most = 0;
        options.passObserver = [&](const Node&, const IntRect&, auto, auto) {
            most = std::max(most, BlockPool::shared().pooledBytes() + BlockPool::scratch().pooledBytes());
        };
        Context(options).renderFloat(graph, {0, 0, 600, 400});
        return most;
    };
    EXPECT_LE(idleFrom(100'000), 48 * MB);
    EXPECT_GT(idleFrom(1'000'000), 48 * MB);
}

TEST(Scheduling, ResultsTakenOverBySlidersMovingLeaveTheirMemoryToTheNextRender) {
    // A slider dragging: each render stores new stages where the last one's were. Kept, those
    // would make every render's buffers fresh memory; taken over, their blocks serve the next.
    const Image source = ramp(640, 400);
    const IntRect rect{0, 0, 640, 400};
    Context::Options options;
    options.workingFormat = PixelFormat::RGBAh;
    options.parallel = false; // the same tiles in the same order each time
    std::atomic<int> evaluations{0};
    Context::Options counting = options;
    // The kernels of the two stages (the last pass, from them to the output, runs in every render).
    counting.evaluationObserver = [&](const Node& node, const IntRect&) {
        if (node.operation() == "colorKernel" && node.inputs().size() == 1) ++evaluations;
    };
    const Context context(counting);
    auto graph = [&](double gain) {
        const Image base = scaled(source, 0.9, 0.01).asStage(); // before the slider: found again
        const Image stage = scaled(base, gain, 0.0).asStage();
        const Image blurred = gaussianBlur(stage.clampedToExtent(), 20).cropped(source.extent());
        return scaleAddKernel().apply(source.extent(), {stage, 1.0, 0.0, blurred})->asStage();
    };
    context.renderFloat(graph(1.0), rect);
    context.renderFloat(graph(1.001), rect);
    // More renders than the pool (a quarter of a gigabyte, maybe filled by earlier renders) could
    // serve if each one's stages stayed in the cache.
    auto& pool = platform::memory::BlockPool::shared();
    const auto fresh = pool.freshBytes();
    double gain = 1.001;
    std::vector<float> pixels;
    for (int i = 0; i < 40; ++i) pixels = context.renderFloat(graph(gain += 0.001), rect);
    EXPECT_EQ(pool.freshBytes(), fresh);
    EXPECT_EQ(pixels, Context(options).renderFloat(graph(gain), rect));
    // What the last render stored is kept: the same graph again evaluates neither stage.
    evaluations = 0;
    EXPECT_EQ(context.renderFloat(graph(gain), rect), pixels);
    EXPECT_EQ(evaluations, 0);
}

TEST(Scheduling, AStageCroppingAHeldBufferViewsItWithTheSamePixels) {
    // The stage crops a kernel that a blur reads too (so it is held): the stage's pass is a view
    // on that buffer instead of a copy. The same pixels as a stage that copies the kernel's
    // values through an identity kernel, in half and float working formats, over odd sizes,
    // values beyond half precision and NaN; crops inside the extent too.
    for (auto [width, height] : {std::pair{37, 23}, std::pair{300, 1}, std::pair{513, 259}}) {
        std::vector<float> rgba;
        for (int i = 0; i < width * height; ++i)
            rgba.insert(rgba.end(), {float(i % 97) / 7.0001f, i % 13 == 0 ? NAN : 1e-5f * float(i), -0.3f + float(i % 5),
                                     float(i % 4) / 3});
        const Image source = Image::fromRGBAFloat(width, height, std::move(rgba));
        const Image held = scaled(source, 1.0001, 0.0003);
        const Image blurred = gaussianBlur(held.clampedToExtent(), 20).cropped(source.extent());
        for (const Rect& crop : {source.extent(), Rect{1, 0, double(width) - 2.5, double(height)}}) {
            auto graph = [&](const Image& stageInput) {
                const Image stage = stageInput.cropped(crop).asStage();
                return *scaleAddKernel().apply(source.extent(), {stage, 1.0, 0.0, blurred});
            };
            for (PixelFormat format : {PixelFormat::RGBAh, PixelFormat::RGBAf}) {
                Context::Options options;
                options.workingFormat = format;
                const IntRect rect{0, 0, width, height};
                const auto views = Context(options).renderFloat(graph(held), rect);
                const auto copies = Context(options).renderFloat(graph(scaled(held, 1, 0)), rect);
                ASSERT_EQ(views.size(), copies.size());
                EXPECT_EQ(std::memcmp(views.data(), copies.data(), views.size() * sizeof(float)), 0)
                    << width << " x " << height << ", crop " << crop.width << ", format " << int(format);
            }
        }
    }
}

namespace {

// A graph of many passes: stages over stages, one a view cropping part of the one before and
// read only in part; an area maximum (evaluated in parts), a guide reduced and read back
// scaled, a large blur (whole) and a small one (around each tile).
Image manyPasses(const Image& source) {
    const Rect e = source.extent();
    const Image first = scaled(source, 1.0001, 0.0003).asStage();
    const Image brightest = *areaMaximum(first, e);
    const Image lifted = (*scaleAddKernel().apply(e, {first, 0.5, 0.0, brightest.clampedToExtent()})).asStage();
    const Image guide = boxReduced(lifted, 4).transformed(AffineTransform::scale(4, 4)).cropped(e);
    const Image wide = gaussianBlur(lifted.clampedToExtent(), 40).cropped(e);
    const Image near = gaussianBlur(lifted.clampedToExtent(), 6).cropped(e);
    const Image toned = *scaleAddKernel().apply(e, {*scaleAddKernel().apply(e, {lifted, 0.7, 0.0, guide}), 1.0, 0.0, wide});
    const Image stage = toned.asStage();
    const Rect inner{e.x + 1, e.y + 2, std::max(1.0, e.width - 7.5), std::max(1.0, e.height - 3)};
    const Image part = stage.cropped(inner).asStage();
    const Image detail = (*scaleAddKernel().apply(e, {part, 1.0, 0.0, near})).asStage();
    const Image corner = scaled(detail, 0.9, 0.01).cropped({e.x, e.y, std::ceil(e.width / 2), e.height}).asStage();
    return *scaleAddKernel().apply(e, {corner, 1.0, 0.0, stage});
}

} // namespace

TEST(Scheduling, OverlappedPassesGiveTheSamePixelsAsOneAfterAnother) {
    // A small render runs its passes as one graph of tiles, each tile starting as soon as what
    // it reads is written: the same bytes as one pass after another, over odd sizes, tile
    // sizes, working formats, values beyond half precision, alpha and NaN.
    for (auto [width, height] : {std::pair{37, 23}, std::pair{300, 1}, std::pair{61, 400}, std::pair{513, 259}}) {
        const Image graph = manyPasses(testPattern(width, height));
        const IntRect rect{0, 0, width, height};
        for (int tile : {256, 16, 0})
            for (PixelFormat format : {PixelFormat::RGBAh, PixelFormat::RGBAf}) {
                // The same tiles for both (a region that leaves samples outside makes the
                // pixels depend on them).
                Context::Options options;
                options.tileWidth = options.tileHeight = tile;
                options.growTilesForMargins = options.parallel = false;
                options.workingFormat = format;
                Context::Options serial = options;
                serial.overlapPasses = false;
                const auto one = Context(serial).renderFloat(graph, rect);
                for (int round = 0; round < 3; ++round) {
                    const auto overlapped = Context(options).renderFloat(graph, rect);
                    ASSERT_EQ(overlapped.size(), one.size());
                    EXPECT_EQ(std::memcmp(overlapped.data(), one.data(), one.size() * sizeof(float)), 0)
                        << width << " x " << height << ", tile " << tile << ", format " << int(format);
                }
            }
    }
}

TEST(Scheduling, PreviewsBeyondAMegapixelOverlapThreeLargePassesAtOnceWithTheSamePixels) {
    // Passes of more than a megapixel (a 2400 px preview's) overlap three large ones at a time:
    // each starts once the large one three before it has ended, while small ones (the area
    // maximum, the reduced guide, of a quarter of the render or less) run whenever what they
    // read is written. The same bytes as one pass after another, in half and float working
    // formats.
    constexpr int width = 1203, height = 901;
    const Image graph = manyPasses(testPattern(width, height));
    const IntRect rect{0, 0, width, height};
    for (PixelFormat format : {PixelFormat::RGBAh, PixelFormat::RGBAf}) {
        Context::Options options;
        options.workingFormat = format;
        std::mutex mutex;
        std::vector<std::pair<std::chrono::steady_clock::time_point, int>> edges; // +1 a start, -1 an end
        int small = 0;
        options.passObserver = [&](const Node&, const IntRect& r, auto start, auto end) {
            std::lock_guard lock(mutex);
            if (r.area() * 4 <= rect.area()) {
                ++small;
                return;
            }
            edges.push_back({start, 1});
            edges.push_back({end, -1});
        };
        Context::Options serial = options;
        serial.overlapPasses = false;
        serial.passObserver = nullptr;
        const auto one = Context(serial).renderFloat(graph, rect);
        const auto overlapped = Context(options).renderFloat(graph, rect);
        ASSERT_EQ(overlapped.size(), one.size());
        EXPECT_EQ(std::memcmp(overlapped.data(), one.data(), one.size() * sizeof(float)), 0) << int(format);
        // Ends before starts at the same time: a pass started as another ended does not overlap it.
        std::sort(edges.begin(), edges.end());
        EXPECT_GT(edges.size(), 12u);
        EXPECT_GE(small, 1) << int(format); // the area maximum
        int running = 0, most = 0;
        for (const auto& edge : edges) most = std::max(most, running += edge.second);
        EXPECT_EQ(running, 0);
        EXPECT_LE(most, 3) << int(format);
    }
}

TEST(Scheduling, ClampsReadHeldBuffersWithTheirEdgesRepeatedAroundThemInPlace) {
    // Overlapped passes of renders over a megapixel keep the edges of a held buffer repeated
    // around it where clamps read a few pixels past it (a blur's margin), written as each tile
    // along an edge is: the same bytes as
    // one pass after another, which copies every clamped tile. Also a margin too wide for that
    // (copied still), a stage cropped smaller (its own edges, not those of the buffer below it),
    // an area maximum's and average's tiles reading through a clamp (each part a task of its own,
    // the parts combined in the order of the tiles), a stage found again by the next render, odd
    // sizes and origins, tilings, NaN, alpha and values beyond half precision.
    for (auto [width, height] : {std::pair{1001, 1003}, std::pair{4001, 251}}) {
        const Image source = testPattern(width + 5, height + 3).cropped({3, 2, double(width), double(height)});
        const Rect e = source.extent();
        const Image stage = scaled(source, 1.0001, 0.0003).asStage();
        const Image near = gaussianBlur(stage.clampedToExtent(), 2).cropped(e);
        const Image far = gaussianBlur(stage.clampedToExtent(), 30).cropped(e);
        const Rect inner{e.x, e.y + 1, std::ceil(e.width / 2), std::max(1.0, e.height - 2)};
        const Image part = stage.cropped(inner).asStage();
        const Image partNear = gaussianBlur(part.clampedToExtent(), 1.5).cropped(e);
        const Image brightest = *areaMaximum(gaussianBlur(stage.clampedToExtent(), 1.5).cropped(e), e);
        const Image mean = *areaAverage(gaussianBlur(stage.clampedToExtent(), 1.5).cropped(e), e);
        const Image sum = *scaleAddKernel().apply(e, {*scaleAddKernel().apply(e, {near, 1.0, 0.0, far}), 1.0, 0.0, partNear});
        const Image lit = *scaleAddKernel().apply(
            e, {*scaleAddKernel().apply(e, {sum, 1.0, 0.0, brightest.clampedToExtent()}), 1.0, 0.0, mean.clampedToExtent()});
        const Image graph = *scaleAddKernel().apply(e, {lit, 0.5, 0.0, stage});
        const IntRect rect = *e.integral();
        for (int tile : {37, 256})
            for (PixelFormat format : {PixelFormat::RGBAh, PixelFormat::RGBAf}) {
                Context::Options options;
                options.tileWidth = options.tileHeight = tile;
                options.growTilesForMargins = false;
                options.workingFormat = format;
                Context::Options serial = options;
                serial.overlapPasses = false;
                const auto one = Context(serial).renderFloat(graph, rect);
                const Context context(options);
                for (int round = 0; round < 2; ++round) {
                    const auto overlapped = context.renderFloat(graph, rect);
                    ASSERT_EQ(overlapped.size(), one.size());
                    EXPECT_EQ(std::memcmp(overlapped.data(), one.data(), one.size() * sizeof(float)), 0)
                        << width << " x " << height << ", tile " << tile << ", format " << int(format) << ", round " << round;
                }
            }
    }
}

TEST(Scheduling, WholeGreyBlursBegunOnTheirInputsRowsGiveTheSamePixels) {
    // A grey blur evaluated whole over a reduction of the render's own pass takes each band of
    // the reduction's rows as soon as it is written, in tasks of its own, and ends after them:
    // the same bytes as one pass after another, for an opaque source (both precisions of the
    // recursion) and one with alpha below 1 (blurred whole again at the end), in renders under
    // and over a megapixel, tilings, odd sizes and origins, formats, NaN and values beyond half
    // precision.
    for (auto [width, height] : {std::pair{301, 203}, std::pair{1203, 901}})
        for (bool opaque : {true, false}) {
            const Point origin{-5, 3};
            const Image source = opaque ? opaquePattern(width, height, origin)
                                        : testPattern(width, height).transformed(AffineTransform::translation(-5, 3));
            const Rect e = source.extent();
            // The graph, and its two grey blurs of a reduction, the first with float recursion.
            auto graphOf = [&](double factor) {
                const Image stage = scaled(source, factor, 0.0003).asStage();
                const Image reduced = boxReduced(stage, 3);
                const Image wide = luminanceGaussianBlur(reduced.clampedToExtent(), 30);
                const Image near = wholeEdgeClampedBlur(reduced, 4.5, true);
                auto back = [&](const Image& guide) { return guide.transformed(AffineTransform::scale(3, 3)).cropped(e); };
                const Image graph = *scaleAddKernel().apply(
                    e, {*scaleAddKernel().apply(e, {stage, 1.0, 0.0, back(wide)}), 0.5, 0.0, back(near)});
                return std::tuple{graph, wide, near};
            };
            const auto [graph, wide, near] = graphOf(1.0001);
            // Rendered before each overlapped render: the buffers the pools hand it next hold other
            // values, so a band taken before its rows were written would show.
            const Image other = std::get<0>(graphOf(-3));
            const IntRect rect = *e.integral();
            for (int tile : {37, 256})
                for (PixelFormat format : {PixelFormat::RGBAh, PixelFormat::RGBAf}) {
                    Context::Options options;
                    options.tileWidth = options.tileHeight = tile;
                    options.workingFormat = format;
                    Context::Options serial = options;
                    serial.overlapPasses = false;
                    Context(serial).renderFloat(other, rect);
                    std::mutex mutex;
                    std::map<const Node*, int> tasks;
                    options.taskObserver = [&](const Node& node, auto, auto) {
                        std::lock_guard lock(mutex);
                        ++tasks[&node];
                    };
                    const auto overlapped = Context(options).renderFloat(graph, rect);
                    const auto one = Context(serial).renderFloat(graph, rect);
                    ASSERT_EQ(overlapped.size(), one.size());
                    EXPECT_EQ(std::memcmp(overlapped.data(), one.data(), one.size() * sizeof(float)), 0)
                        << width << " x " << height << (opaque ? " opaque" : "") << ", tile " << tile << ", format "
                        << int(format);
                    // Bands of rows and the blur's end: more than one task each.
                    EXPECT_GT(tasks[wide.node().get()], 1);
                    EXPECT_GT(tasks[near.node().get()], 1);
                }
        }
}

TEST(Scheduling, OverlappedPassesEvaluateWhatOnePassAfterAnotherDoesAndFailWithTheReason) {
    // Each node over the same rectangles as one pass after another, each pass once.
    const Image source = testPattern(150, 97);
    const Image graph = manyPasses(source);
    auto evaluations = [&](bool overlap) {
        EvaluationLog log;
        Context::Options options = log.options(32);
        options.overlapPasses = overlap;
        std::mutex mutex;
        std::map<const Node*, int> passes;
        options.passObserver = [&](const Node& node, const IntRect&, auto start, auto end) {
            std::lock_guard lock(mutex);
            EXPECT_LE(start, end);
            ++passes[&node];
        };
        Context(options).renderFloat(graph, {0, 0, 150, 97});
        std::map<const Node*, std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>>> rects;
        for (const auto& [node, list] : log.rects()) {
            for (const IntRect& r : list) rects[node].emplace_back(r.x, r.y, r.width, r.height);
            std::sort(rects[node].begin(), rects[node].end());
        }
        return std::pair{rects, passes};
    };
    const auto [overlapped, passes] = evaluations(true);
    const auto [serial, serialPasses] = evaluations(false);
    EXPECT_EQ(overlapped, serial);
    EXPECT_EQ(passes, serialPasses);
    EXPECT_GT(passes.size(), 6u);
    for (const auto& [node, count] : passes) EXPECT_EQ(count, 1) << node->operation();
    EvaluationLog log;
    // A tile failing in the middle of the graph fails the render, saying why, with the rest
    // left unstarted or finished.
    struct Failing : Node {
        explicit Failing(const Image& input) : Node(input.extent(), {input}) {}
        Rect regionOfInterest(std::size_t, const Rect& rect) const override { return rect; }
        void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
            if (output.rect.contains({40, 40, 1, 1})) throw std::runtime_error("no pixels here");
            for (std::int64_t y = output.rect.y; y < output.rect.maxY(); ++y)
                std::copy_n(inputs[0].pixel(output.rect.x, y), output.rect.width * 4, output.row(y));
        }
        std::string operation() const override { return "failing"; }
    };
    const Image failing = manyPasses(Image(std::make_shared<Failing>(manyPasses(source))));
    try {
        Context(log.options(32)).renderFloat(failing, {0, 0, 150, 97});
        FAIL() << "no failure";
    } catch (const RenderFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find("no pixels here"), std::string::npos) << failure.what();
    }
}

// What a clamp reads is evaluated into the clamp's buffer, which then repeats its edges in place:
// the pixels must be those of a clamp copying from a buffer of its own (a clamp over held float
// pixels, which it reads where they lie), for a colour kernel, a mask blend and half-float pixels
// under the clamp, read past every edge by a rotation and a blur, and read directly beside the
// clamp too, at odd origins and tilings, with not-a-number, infinite and partly transparent pixels.
TEST(Scheduling, AClampOverWhatIsEvaluatedIntoItsBufferRepeatsTheSameEdges) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::int64_t width = 53, height = 41;
    const Point origin{3, -5};
    std::vector<float> rgba;
    for (std::int64_t i = 0; i < width * height; ++i) {
        const float x = float(i % width), y = float(i / width);
        rgba.insert(rgba.end(), {0.1f + x / 60, 0.9f - y / 50, 0.3f + 0.2f * std::sin(x * y), i % 7 == 3 ? 0.4f : 1.0f});
    }
    rgba[4 * 17] = nan;                  // top row
    rgba[4 * (width * 20) + 1] = inf;    // left column
    rgba[4 * (width * 31 - 1) + 2] = -inf; // right column
    std::vector<std::uint16_t> halves(rgba.size());
    floatsToHalves(rgba.data(), halves.data(), rgba.size());
    const Image source = Image::fromRGBAFloat(width, height, rgba, origin);
    // A held copy of what image renders to over its extent, read where it lies.
    auto held = [&](const Image& image) {
        return Image::fromRGBAFloat(width, height, Context().renderFloat(image, *image.extent().integral()), origin);
    };
    struct Case {
        const char* name;
        Image under, reference;
    };
    const Image larger = *scaleAddKernel().apply({origin.x - 4, origin.y - 3, width + 9.0, height + 5.0},
                                                 {source.clampedToExtent(), 0.5, 0.1});
    const Case cases[] = {
        {"colour kernel", scaled(source, 0.5, 0.1), held(scaled(source, 0.5, 0.1))},
        {"mask blend", blendWithMask(scaled(source, 0.5, 0.1), source, ramp(30, 20)),
         held(blendWithMask(scaled(source, 0.5, 0.1), source, ramp(30, 20)))},
        {"half floats", Image::fromRGBAHalf(width, height, halves, origin),
         held(Image::fromRGBAHalf(width, height, halves, origin))},
        // Evaluated past the image, cropped to it (the crop a view of all it made).
        {"cropped colour kernel", larger.cropped(source.extent()), held(larger.cropped(source.extent()))},
    };
    const IntRect around{-9, -17, 75, 62};
    for (const Case& c : cases) {
        struct Reader {
            const char* name;
            Image fresh, reference;
        };
        const auto rotation = AffineTransform::rotation(0.3);
        const Reader readers[] = {
            {"rotation", c.under.clampedToExtent().transformed(rotation), c.reference.clampedToExtent().transformed(rotation)},
            {"blur", gaussianBlur(c.under.clampedToExtent(), 2.0), gaussianBlur(c.reference.clampedToExtent(), 2.0)},
            // What the clamp reads read directly too.
            {"kernel beside it",
             *scaleAddKernel().apply(c.under.extent(), {c.under.clampedToExtent().transformed(rotation), 1.0, 0.0, c.under}),
             *scaleAddKernel().apply(c.under.extent(),
                                     {c.reference.clampedToExtent().transformed(rotation), 1.0, 0.0, c.reference})},
        };
        for (const Reader& reader : readers)
            for (auto [tileWidth, tileHeight] : {std::pair{0, 0}, std::pair{16, 16}, std::pair{37, 23}, std::pair{9, 64}}) {
                SCOPED_TRACE(std::string(c.name) + " read by a " + reader.name + ", tiles " + std::to_string(tileWidth) +
                             " x " + std::to_string(tileHeight));
                Context::Options options;
                options.tileWidth = tileWidth;
                options.tileHeight = tileHeight;
                options.growTilesForMargins = false;
                const Context context(options);
                const auto fresh = context.renderFloat(reader.fresh, around);
                const auto reference = context.renderFloat(reader.reference, around);
                ASSERT_EQ(fresh.size(), reference.size());
                EXPECT_EQ(std::memcmp(fresh.data(), reference.data(), fresh.size() * sizeof(float)), 0);
            }
    }
}
