#include "platform/image/WideRegisters.h"
#include "platform/image/math/Gradients.h"
#include "platform/image/math/Neighbourhood.h"
#include "platform/image/math/UnsharpMask.h"
#include "tests/imagemath/PixelBuffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace platform::image::math {
namespace {

using testing::Buffer;

TEST(MorphologyMinimum, ADarkPixelSpreadsOverTheDisc) {
    struct Case {
        double radius;
        int darkPixels;  // lattice points with dx^2 + dy^2 <= r^2
    };
    for (const auto& c : {Case{1, 5}, Case{2, 13}, Case{2.5, 21}, Case{0, 1}}) {
        SCOPED_TRACE(c.radius);
        Buffer in = testing::constantBuffer(15, 15, {1, 1, 1, 1});
        in.at(7, 7)[1] = 0;
        Buffer out(15, 15);
        morphologyMinimum(in.constView(), 0, 0, out.view(), c.radius);
        int dark = 0;
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 15; ++x) {
                dark += out.at(x, y)[1] == 0;
                EXPECT_EQ(out.at(x, y)[0], 1.0f);
            }
        EXPECT_EQ(dark, c.darkPixels);
    }
}

TEST(MorphologyMinimum, ReadsItsSourceThroughTheOffset) {
    Buffer in = testing::constantBuffer(20, 20, {1, 1, 1, 1});
    in.at(12, 12)[0] = -1;
    Buffer out(6, 6);
    morphologyMinimum(in.constView(), 10, 10, out.view(), 1);
    EXPECT_EQ(out.at(2, 2)[0], -1.0f);
    EXPECT_EQ(out.at(2, 3)[0], -1.0f);
    EXPECT_EQ(out.at(3, 3)[0], 1.0f);
}

TEST(MorphologyMinimum, GreyAndColourImagesMatchTheMinimumOverEachDisc) {
    // A grey opaque image (a dark channel) takes a one-channel path: both equal a plain search
    // of every disc, edges repeated outward, read through an offset.
    auto value = [](int x, int y) { return float((x * 37 + y * 91) % 23) / 23 + 0.01f * float(x % 3); };
    const Buffer grey = testing::makeBuffer(41, 29, [&](int x, int y, int c) { return c == 3 ? 1.0f : value(x, y); });
    const Buffer colour =
        testing::makeBuffer(41, 29, [&](int x, int y, int c) { return c == 3 ? 0.5f + 0.01f * float(y) : value(x + c, y); });
    struct Size {
        int width, height;
    };
    // Output heights around the grey path's groups of eight rows; the largest radius reaches
    // past every edge of the source.
    for (const Buffer* in : {&grey, &colour})
        for (double radius : {1.5, 4.0, 7.3, 30.0})
            for (const Size size : {Size{30, 20}, Size{1, 1}, Size{7, 7}, Size{9, 8}, Size{33, 17}}) {
                SCOPED_TRACE(::testing::Message() << radius << " " << size.width << "x" << size.height);
                Buffer out(size.width, size.height);
                morphologyMinimum(in->constView(), 5, 4, out.view(), radius);
                const int reach = int(radius);
                for (int y = 0; y < size.height; ++y)
                    for (int x = 0; x < size.width; ++x)
                        for (int c = 0; c < 4; ++c) {
                            float expected = 1e30f;
                            for (int dy = -reach; dy <= reach; ++dy)
                                for (int dx = -reach; dx <= reach; ++dx)
                                    if (dx * dx + dy * dy <= radius * radius)
                                        expected = std::min(expected, in->at(std::clamp(x + 5 + dx, 0, 40),
                                                                             std::clamp(y + 4 + dy, 0, 28))[c]);
                            ASSERT_EQ(out.at(x, y)[c], expected) << x << ", " << y << " channel " << c;
                        }
            }
}

TEST(MorphologyMinimum, LeavesOutNaNAndAgreesOverEveryOffsetBitForBit) {
    // NaN, -0 and infinities among the values, in a grey opaque image (with NaN pixels too, which
    // stay on the grey path) and a colour one: every output window, read through any offset, equals
    // a plain search that leaves NaN out and reads -0 as +0, to the bit (AVX2 and 512-bit forms).
    platform::image::atEachRegisterWidth([&] {
        const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        auto value = [&](int x, int y) {
            const int k = (x * 7 + y * 13) % 29;
            return k == 0 ? -0.0f : k == 1 ? inf : k == 2 ? -inf : float((x * 37 + y * 91) % 23) / 23 - 0.2f;
        };
        const Buffer grey = testing::makeBuffer(45, 31, [&](int x, int y, int c) { return c == 3 ? 1.0f : value(x, y); });
        Buffer greyWithNaN = grey;
        for (float* p : {greyWithNaN.at(20, 15), greyWithNaN.at(3, 30)}) p[0] = p[1] = p[2] = nan;
        const Buffer colour = testing::makeBuffer(45, 31, [&](int x, int y, int c) {
            return (x + 3 * y + c) % 17 == 0 ? nan : c == 3 ? 0.25f * float(y % 4) : value(x + c, y);
        });
        auto ordered = [](float v) { return std::isnan(v) ? std::numeric_limits<float>::infinity() : v + 0.0f; };
        struct Window {
            int x, y, width, height;
        };
        for (const Buffer* in : {&grey, static_cast<const Buffer*>(&greyWithNaN), &colour})
            for (double radius : {1.0, 3.6, 14.4})
                for (const Window w : {Window{0, 0, 45, 31}, Window{-3, 5, 20, 70}, Window{17, 9, 3, 1}, Window{30, -4, 21, 11}}) {
                    SCOPED_TRACE(::testing::Message() << radius << " at " << w.x << ", " << w.y);
                    Buffer out(w.width, w.height);
                    morphologyMinimum(in->constView(), w.x, w.y, out.view(), radius);
                    const int reach = int(radius);
                    for (int y = 0; y < w.height; ++y)
                        for (int x = 0; x < w.width; ++x)
                            for (int c = 0; c < 4; ++c) {
                                float expected = inf;
                                for (int dy = -reach; dy <= reach; ++dy)
                                    for (int dx = -reach; dx <= reach; ++dx)
                                        if (dx * dx + dy * dy <= radius * radius)
                                            expected = std::min(expected, ordered(in->at(std::clamp(x + w.x + dx, 0, 44),
                                                                                         std::clamp(y + w.y + dy, 0, 30))[c]));
                                ASSERT_EQ(std::memcmp(out.at(x, y) + c, &expected, sizeof expected), 0)
                                    << x << ", " << y << " channel " << c << ": " << out.at(x, y)[c] << " against " << expected;
                            }
                }
    });
}

TEST(MorphologyMinimum, OfValuesEqualsTheMinimumOfAnImageOfThem) {
    // Values computed row by row as the minimum reads them (grey and opaque, as a dark channel's;
    // or not, when the image of them is made after all) against the minimum of that image: the
    // same bits, read through offsets, with NaN, -0 and infinities among the source's values.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Buffer in = testing::makeBuffer(53, 37, [&](int x, int y, int c) {
        const int k = (x * 5 + y * 11 + c) % 31;
        return k == 0 ? nan : k == 1 ? -0.0f : k == 2 ? inf : c == 3 ? 0.5f : testing::hashNoise(x, y, c) * 1.5f - 0.3f;
    });
    using Values = std::function<void(const float*, int, int, int, float*)>;
    const Values dark = [](const float* p, int count, int, int, float* o) {
        for (int i = 0; i < count; ++i, p += 4, o += 4) {
            const float d = std::max(0.0f, std::min(p[0], std::min(p[1], p[2])));
            o[0] = o[1] = o[2] = d;
            o[3] = 1.0f;
        }
    };
    // Colour that depends on the position handed over, to show the columns and rows are right.
    const Values placed = [](const float* p, int count, int column, int row, float* o) {
        for (int i = 0; i < count; ++i, p += 4, o += 4)
            for (int c = 0; c < 4; ++c) o[c] = p[c] + 0.01f * float((column + i) * (c + 1)) - 0.02f * float(row);
    };
    struct Window {
        int x, y, width, height;
    };
    for (const Values* values : {&dark, &placed})
        for (double radius : {1.0, 5.5, 14.4})
            for (const Window w : {Window{0, 0, 53, 37}, Window{-4, 6, 30, 80}, Window{40, 30, 19, 9}, Window{26, -9, 1, 3}}) {
                SCOPED_TRACE(::testing::Message() << (values == &dark ? "dark " : "placed ") << radius << " at " << w.x
                                                  << ", " << w.y);
                Buffer image(in.width, in.height);
                for (int y = 0; y < in.height; ++y) (*values)(in.at(0, y), in.width, 0, y, image.at(0, y));
                Buffer expected(w.width, w.height), got(w.width, w.height);
                morphologyMinimum(image.constView(), w.x, w.y, expected.view(), radius);
                morphologyMinimum(in.constView(), w.x, w.y, got.view(), radius, *values);
                ASSERT_EQ(std::memcmp(got.data.data(), expected.data.data(), got.data.size() * sizeof(float)), 0);
                if (values != &dark) continue;
                // The grey values given one per pixel as the minimum takes them (the columns and
                // rows handed over kept in): one value per pixel, rows a stride apart, the red of
                // the same pixels.
                const GreyValues greys = [&](const float* p, int count, int column, int row, float* o) {
                    ASSERT_EQ(p, in.at(column, row));
                    std::vector<float> rgba(4 * std::size_t(count));
                    dark(p, count, column, row, rgba.data());
                    for (int i = 0; i < count; ++i) o[i] = std::isnan(rgba[4 * i]) ? inf : rgba[4 * i] + 0.0f;
                };
                const std::ptrdiff_t stride = w.width + 3;
                std::vector<float> plane(std::size_t(stride * w.height));
                greyMorphologyMinimum(in.constView(), w.x, w.y, w.width, w.height, radius, greys, plane.data(), stride);
                for (int y = 0; y < w.height; ++y)
                    for (int x = 0; x < w.width; ++x)
                        ASSERT_EQ(std::memcmp(&plane[std::size_t(y * stride + x)], expected.at(x, y), sizeof(float)), 0)
                            << x << ", " << y;
            }
}

TEST(Edges, GradientMagnitudeInValuePerPixelTimesIntensity) {
    struct Case {
        const char* name;
        std::function<float(int, int, int)> scene;
        int x, y;
        float expected;
    };
    const Case cases[] = {
        {"flat", [](int, int, int) { return 0.7f; }, 5, 5, 0},
        {"ramp of 0.1 per pixel along x", [](int x, int, int) { return 0.1f * x; }, 5, 5, 6 * 0.1f},
        {"diagonal ramp", [](int x, int y, int) { return 0.03f * x + 0.04f * y; }, 5, 5, 6 * 0.05f},
        {"step beside the pixel", [](int x, int, int) { return x >= 6 ? 1.0f : 0.0f; }, 5, 5, 6 * 0.5f},
        {"step two pixels away", [](int x, int, int) { return x >= 7 ? 1.0f : 0.0f; }, 5, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Buffer in = testing::makeBuffer(11, 11, [&](int x, int y, int ch) { return ch == 3 ? 0.9f : c.scene(x, y, ch); });
        Buffer out(11, 11);
        edges(in.constView(), 0, 0, out.view(), 6);
        EXPECT_NEAR(out.at(c.x, c.y)[0], c.expected, 1e-5f);
        EXPECT_EQ(out.at(c.x, c.y)[3], 0.9f);
    }
}

// The Sobel magnitude as first written, every neighbour read through a clamp.
void clampedEdges(ConstPixelView source, int offsetX, int offsetY, PixelView out, float intensity) {
    auto at = [&](int x, int y) { return source.at(std::clamp(x, 0, source.width - 1), std::clamp(y, 0, source.height - 1)); };
    for (int j = 0; j < out.height; ++j)
        for (int i = 0; i < out.width; ++i) {
            const int x = i + offsetX, y = j + offsetY;
            const float *bl = at(x - 1, y - 1), *b = at(x, y - 1), *br = at(x + 1, y - 1), *l = at(x - 1, y),
                        *r = at(x + 1, y), *tl = at(x - 1, y + 1), *t = at(x, y + 1), *tr = at(x + 1, y + 1);
            float* o = out.at(i, j);
            for (int c = 0; c < 3; ++c) {
                const float gx = (tr[c] + 2 * r[c] + br[c]) - (tl[c] + 2 * l[c] + bl[c]);
                const float gy = (tl[c] + 2 * t[c] + tr[c]) - (bl[c] + 2 * b[c] + br[c]);
                o[c] = intensity * 0.125f * std::sqrt(gx * gx + gy * gy);
            }
            o[3] = at(x, y)[3];
        }
}

TEST(Edges, EqualTheClampedFormBitForBitOverSizesOffsetsAndNaN) {
    struct Case {
        int sourceWidth, sourceHeight, outWidth, outHeight, offsetX, offsetY;
    };
    for (const auto& c : {Case{1, 1, 3, 2, -1, 0}, Case{2, 5, 2, 5, 0, 0}, Case{17, 9, 15, 7, 1, 1},
                          Case{17, 9, 21, 13, -2, -2}, Case{40, 3, 10, 3, 30, 0}, Case{9, 9, 4, 4, 7, 7}}) {
        // Colour, and grey (one value in red, green and blue: the sharpening's blurred luminance,
        // computed once per pixel) with NaN in all three and alpha varying.
        for (bool grey : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.sourceWidth << " x " << c.sourceHeight << " offset " << c.offsetX
                                              << (grey ? " grey" : ""));
            const Buffer in = testing::makeBuffer(c.sourceWidth, c.sourceHeight, [grey](int x, int y, int ch) {
                const int channel = grey && ch < 3 ? 0 : ch;
                return (x * 3 + y) % 13 == 5 && (channel == 1 || (grey && ch < 3)) ? NAN
                                                                                  : testing::hashNoise(x, y, channel) * 3 - 1;
            });
            Buffer fast(c.outWidth, c.outHeight), reference(c.outWidth, c.outHeight);
            edges(in.constView(), c.offsetX, c.offsetY, fast.view(), 6);
            clampedEdges(in.constView(), c.offsetX, c.offsetY, reference.view(), 6);
            EXPECT_EQ(std::memcmp(fast.data.data(), reference.data.data(), fast.data.size() * sizeof(float)), 0);
        }
    }
}

double variance(const Buffer& b, int channel) {
    double sum = 0, sum2 = 0;
    const int n = b.width * b.height;
    for (int i = 0; i < n; ++i) {
        sum += b.data[4 * i + channel];
        sum2 += b.data[4 * i + channel] * b.data[4 * i + channel];
    }
    return sum2 / n - (sum / n) * (sum / n);
}

TEST(NoiseReduction, SmoothsNoiseBelowTheLevelAndKeepsEdges) {
    const Buffer noisy = testing::makeBuffer(64, 64, [](int x, int y, int c) { return 0.5f + 0.02f * (testing::hashNoise(x, y, 0) - 0.5f) + 0 * c; });
    Buffer out(64, 64);
    noiseReduction(noisy.constView(), 0, 0, out.view(), 0.06f, 0);
    EXPECT_LT(variance(out, 1), 0.25 * variance(noisy, 1));

    const Buffer step = testing::makeBuffer(16, 16, [](int x, int, int c) { return c == 3 ? 1.0f : (x >= 8 ? 1.0f : 0.0f); });
    out = Buffer(16, 16);
    noiseReduction(step.constView(), 0, 0, out.view(), 0.06f, 0);
    EXPECT_LT(testing::maxDifference(out, step), 1e-6f);
    noiseReduction(step.constView(), 0, 0, out.view(), 0, 0);
    EXPECT_LT(testing::maxDifference(out, step), 1e-6f);
    // Sharpening steepens the edge: overshoot on both sides.
    noiseReduction(step.constView(), 0, 0, out.view(), 0.06f, 0.9f);
    EXPECT_LT(out.at(7, 8)[0], 0.0f);
    EXPECT_GT(out.at(8, 8)[0], 1.0f);
}

TEST(Gradients, LinearRampIsSShapedBetweenItsPoints) {
    Buffer out(11, 1);
    // Pixel centres at x + 0.5: 0.5 lies at t = 0, 10.5 at t = 1.
    smoothLinearGradient({0.5, 0}, {10.5, 0}, {1, 1, 1, 1}, {0, 0, 0, 1}, out.data.data(), 11, 0, 0);
    const std::pair<int, float> expected[] = {{0, 1}, {10, 0}, {5, 0.5f}, {2, 1 - 0.104f}, {8, 0.104f}};
    for (const auto& [x, v] : expected) EXPECT_NEAR(out.at(x, 0)[0], v, 1e-5f) << x;
    Buffer beyond(1, 1);
    smoothLinearGradient({0.5, 0}, {10.5, 0}, {1, 1, 1, 1}, {0, 0, 0, 1}, beyond.data.data(), 1, -20, 0);
    EXPECT_EQ(beyond.at(0, 0)[0], 1.0f);
}

TEST(Gradients, RadialRampIsLinearBetweenItsRadii) {
    Buffer out(21, 1);
    radialGradient({0.5, 0.5}, 4, 12, {1, 1, 1, 1}, {0, 0, 0, 1}, out.data.data(), 21, 0, 0);
    const std::pair<int, float> expected[] = {{0, 1}, {4, 1}, {8, 0.5f}, {10, 0.25f}, {12, 0}, {20, 0}};
    for (const auto& [x, v] : expected) EXPECT_NEAR(out.at(x, 0)[0], v, 1e-6f) << x;
    radialGradient({0.5, 0.5}, 4, 4, {1, 1, 1, 1}, {0, 0, 0, 1}, out.data.data(), 21, 0, 0);
    EXPECT_EQ(out.at(3, 0)[0], 1.0f);
    EXPECT_EQ(out.at(4, 0)[0], 0.0f);
}

// Pixels certainly inside the inner radius or beyond the outer one skip the distance, and the
// others take it four at a time as a square root: the same floats as the ramp of hypot over every
// pixel, on distances that land exactly on either radius (3-4-5 offsets), just off them, and with
// radii that leave no ramp (equal, crossed, infinite, NaN, negative).
TEST(Gradients, RadialRampTheSameBitsWhereItSkipsTheDistance) {
    auto reference = [](Point2 c, double r0, double r1, double px, double py) {
        const double d = std::hypot(px - c.x, py - c.y);
        if (r1 == r0) return float(d < r0 ? 0.0 : 1.0);
        return float(std::clamp((d - r0) / (r1 - r0), 0.0, 1.0));
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Point2 centres[] = {{0.5, 0.5}, {10.5, -3.5}, {0.3, 0.7}, {0.5 + 1e-12, 0.5}, {nan, 0.5}, {0, 0.5}};
    const std::pair<double, double> radii[] = {{5, 10}, {0, 5}, {3, 3}, {10, 5}, {2.5, inf}, {nan, 4},
                                               {-5, 5}, {5 * (1 - 3e-7), 10 * (1 + 3e-7)},
                                               {1e-300, 1e-299}, {4e153, 5e153},
                                               // 3.5 from the centre the ramp is halfway between two floats
                                               {3 - 0x1p-25, 4 - 0x1p-25}};
    // Spans of every length up to a few vector groups, starting anywhere on the row.
    for (const Point2& c : centres) {
        for (const auto& [r0, r1] : radii) {
            for (int row = -12; row <= 12; ++row) {
                const int width = 41 - (row + 12) % 9, start = -20 + (row + 12) % 4;
                Buffer out(width, 1);
                radialGradient(c, r0, r1, {0, 0.5f, -2, 1}, {1, 2, 0, 0.25f}, out.data.data(), width, start, row);
                for (int x = 0; x < width; ++x) {
                    const float s = reference(c, r0, r1, x + start + 0.5, row + 0.5);
                    const float expected[4] = {0 + s * (1 - 0), 0.5f + s * (2 - 0.5f), -2 + s * (0 - -2),
                                               1 + s * (0.25f - 1)};
                    for (int ch = 0; ch < 4; ++ch)
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(out.at(x, 0)[ch]), std::bit_cast<std::uint32_t>(expected[ch]))
                            << "centre " << c.x << ", radii " << r0 << " " << r1 << ", pixel " << x << " " << row;
                }
            }
        }
    }
    // Every pixel of a mask's circle as masks draw it (centre at the origin, soft and hard ramps)
    // and about a centre off the pixel grid: distances the square root gives as hypot does, and
    // others where it may not.
    const struct {
        Point2 c;
        double r0, r1;
    } circles[] = {{{0, 0}, 480 * (1 - 0.95 * 0.6), 480}, {{0, 0}, 0, 97}, {{0.3, -7.9}, 31.7, 160.1}};
    for (const auto& circle : circles) {
        const int reach = int(circle.r1) + 3, width = 2 * reach + 1;
        Buffer out(width, 1);
        for (int row = -reach; row <= reach; ++row) {
            radialGradient(circle.c, circle.r0, circle.r1, {1, 1, 1, 1}, {0, 0, 0, 1}, out.data.data(), width, -reach, row);
            for (int x = 0; x < width; ++x) {
                const float s = reference(circle.c, circle.r0, circle.r1, x - reach + 0.5, row + 0.5);
                ASSERT_EQ(std::bit_cast<std::uint32_t>(out.at(x, 0)[0]), std::bit_cast<std::uint32_t>(1 + s * (0 - 1)))
                    << "radii " << circle.r0 << " " << circle.r1 << ", pixel " << x - reach << " " << row;
            }
        }
    }
}

TEST(UnsharpMask, LeavesFlatAreasAndOvershootsAtEdges) {
    Buffer flat = testing::constantBuffer(20, 20, {0.4f, 0.4f, 0.4f, 1});
    unsharpMask(flat.view(), 2.5, 1.0f);
    EXPECT_LT(testing::maxDifference(flat, testing::constantBuffer(20, 20, {0.4f, 0.4f, 0.4f, 1})), 1e-6f);
    Buffer step = testing::makeBuffer(20, 20, [](int x, int, int c) { return c == 3 ? 1.0f : (x >= 10 ? 1.0f : 0.0f); });
    unsharpMask(step.view(), 2.5, 1.0f);
    EXPECT_LT(step.at(9, 10)[0], 0.0f);
    EXPECT_GT(step.at(10, 10)[0], 1.0f);
    EXPECT_EQ(step.at(10, 10)[3], 1.0f);
}

}  // namespace
}  // namespace platform::image::math
