#include "platform/image/PixelFormat.h"
#include "platform/image/math/GaussianBlur.h"
#include "tests/imagemath/EarlierBlurs.h"
#include "tests/imagemath/PixelBuffers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace platform::image::math {
namespace {

using testing::Buffer;

using Blur = void (*)(PixelView, double);

struct BlurCase {
    const char* name;
    Blur blur;
    double sigma;
};

const BlurCase kBlurCases[] = {
    {"exact 0.3", gaussianBlurExact, 0.3},      {"exact 2", gaussianBlurExact, 2.0},
    {"exact 12", gaussianBlurExact, 12.0},      {"recursive 3", gaussianBlurRecursive, 3.0},
    {"recursive 30", gaussianBlurRecursive, 30.0}, {"recursive 210", gaussianBlurRecursive, 210.0},
};

TEST(GaussianBlur, ConstantImageStaysConstantUpToTheBorders) {
    for (const auto& c : kBlurCases) {
        SCOPED_TRACE(c.name);
        Buffer image = testing::constantBuffer(37, 23, {0.25f, 2.5f, -0.5f, 1.0f});
        c.blur(image.view(), c.sigma);
        for (int y : {0, 11, 22})
            for (int x : {0, 18, 36}) {
                EXPECT_NEAR(image.at(x, y)[0], 0.25f, 1e-5f);
                EXPECT_NEAR(image.at(x, y)[1], 2.5f, 1e-5f);
                EXPECT_NEAR(image.at(x, y)[2], -0.5f, 1e-5f);
                EXPECT_NEAR(image.at(x, y)[3], 1.0f, 1e-5f);
            }
    }
}

// The buffer's edges repeat: blurring it equals blurring a copy padded by repeated edge pixels
// and cropping back. This pins down the recursive filter's edge start.
TEST(GaussianBlur, EdgesBehaveAsRepeatedEdgePixels) {
    for (const auto& c : kBlurCases) {
        if (c.sigma > 50) continue;
        SCOPED_TRACE(c.name);
        const int w = 40, h = 30, pad = static_cast<int>(8 * c.sigma) + 4;
        Buffer image = testing::testScene(w, h);
        Buffer padded = testing::makeBuffer(w + 2 * pad, h + 2 * pad, [&](int x, int y, int ch) {
            return image.at(std::clamp(x - pad, 0, w - 1), std::clamp(y - pad, 0, h - 1))[ch];
        });
        c.blur(image.view(), c.sigma);
        c.blur(padded.view(), c.sigma);
        Buffer cropped = testing::makeBuffer(w, h, [&](int x, int y, int ch) { return padded.at(x + pad, y + pad)[ch]; });
        EXPECT_LT(testing::maxDifference(image, cropped), 2e-4f);
    }
}

TEST(GaussianBlur, ExactBlurOfAnImpulseHasTheGaussiansMassAndSpread) {
    const double sigma = 4.0;
    Buffer image(81, 81);
    image.at(40, 40)[0] = 1.0f;
    gaussianBlurExact(image.view(), sigma);
    double mass = 0, variance = 0;
    for (int y = 0; y < 81; ++y)
        for (int x = 0; x < 81; ++x) {
            mass += image.at(x, y)[0];
            variance += image.at(x, y)[0] * (x - 40) * (x - 40);
        }
    EXPECT_NEAR(mass, 1.0, 1e-5);
    EXPECT_NEAR(variance, sigma * sigma, 0.05);
    EXPECT_NEAR(image.at(40, 40)[0], 1.0 / (2 * M_PI * sigma * sigma), 1e-4);
}

// Relative to the scene's range of values (0 to 1).
TEST(GaussianBlur, RecursiveBlurIsWithinOnePercentOfTheExactOne) {
    for (double sigma : {3.0, 5.0, 12.0, 30.0, 60.0}) {
        SCOPED_TRACE(sigma);
        Buffer exact = testing::testScene(300, 200), recursive = exact;
        gaussianBlurExact(exact.view(), sigma);
        gaussianBlurRecursive(recursive.view(), sigma);
        EXPECT_LT(testing::maxDifference(exact, recursive), 0.01f);
    }
}

// The direct convolution's plain form: every source row filtered along x, then along y, each
// sum taken tap by tap from 0. The blocked, vectorised form must give the very same floats, for
// windows that reach past every edge of odd-sized sources, and carry NaN the same way.
TEST(GaussianBlur, ExactBlurEqualsTheTapByTapSums) {
    struct Window {
        int sourceWidth, sourceHeight, offsetX, offsetY, width, height;
    };
    const Window windows[] = {{37, 23, 0, 0, 37, 23}, {41, 97, -5, 3, 50, 80}, {5, 3, 2, -9, 13, 21},
                              {130, 70, 11, 7, 100, 50}, {1, 1, 0, 0, 3, 2},
                              // Rows enough for two bands.
                              {300, 260, -3, 2, 300, 250}};
    for (double sigma : {0.3, 1.0, 2.6, 2.99}) {
        const std::vector<float> taps = gaussianKernel(sigma);
        const int r = static_cast<int>(taps.size() / 2);
        for (const Window& w : windows) {
            SCOPED_TRACE(sigma * 1000 + w.sourceWidth);
            Buffer source = testing::testScene(w.sourceWidth, w.sourceHeight);
            for (std::size_t i = 3; i < source.data.size(); i += 20) source.data[i] = testing::hashNoise(int(i), 1, 3);
            source.at(w.sourceWidth / 2, w.sourceHeight / 2)[1] = std::nanf("");
            Buffer out(w.width, w.height);
            gaussianBlurExact(source.constView(), w.offsetX, w.offsetY, out.view(), sigma);

            auto at = [&](int x, int y) {
                return source.at(std::clamp(x, 0, w.sourceWidth - 1), std::clamp(y, 0, w.sourceHeight - 1));
            };
            for (int j = 0; j < w.height; ++j)
                for (int i = 0; i < w.width; ++i)
                    for (int c = 0; c < 4; ++c) {
                        float sum = 0;
                        for (int k = 0; k <= 2 * r; ++k) {
                            float across = 0;
                            for (int m = 0; m <= 2 * r; ++m)
                                across += taps[m] * at(i + m - r + w.offsetX, j + k - r + w.offsetY)[c];
                            sum += taps[k] * across;
                        }
                        float expected[4] = {0, 0, 0, 0};
                        expected[c] = sum;
                        settleAlphaAndDenormals(expected, 1);
                        const float actual = out.at(i, j)[c];
                        if (std::isnan(expected[c]))
                            ASSERT_TRUE(std::isnan(actual)) << i << ", " << j << " channel " << c;
                        else
                            ASSERT_EQ(actual, expected[c]) << i << ", " << j << " channel " << c;
                    }
        }
    }
}

// tapSums sums each output in its own registers, the last ones again as part of whole vectors
// that end at n: every length around the block sizes, along a row (step 1) and down columns
// (step n), must give the tap-by-tap floats, NaN and infinity where they fall.
TEST(GaussianBlur, TapSumsEqualTheTapByTapSumsForEveryLength) {
    const std::vector<float> taps = gaussianKernel(1.7);
    const int count = int(taps.size());
    for (int n : {1, 3, 7, 8, 9, 13, 16, 20, 31, 48, 63, 64, 65, 72, 100, 127, 128, 130, 191, 240, 242, 256, 257})
        for (bool down : {false, true}) {
            SCOPED_TRACE(n * 2 + int(down));
            const std::ptrdiff_t step = down ? n : 1;
            std::vector<float> source(std::size_t(down ? count * n : n + count));
            for (std::size_t i = 0; i < source.size(); ++i) source[i] = 4 * testing::hashNoise(int(i), n, 1) - 1;
            source[source.size() / 2] = std::nanf("");
            source[source.size() / 3] = std::numeric_limits<float>::infinity();
            std::vector<float> out(std::size_t(n), -7.0f);
            tapSums(source.data(), step, taps.data(), count, out.data(), n);
            for (int i = 0; i < n; ++i) {
                float sum = 0;
                for (int k = 0; k < count; ++k) sum += taps[k] * source[k * step + i];
                if (std::isnan(sum))
                    ASSERT_TRUE(std::isnan(out[i])) << i;
                else
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(sum)) << i;
            }
        }
}

// The grey blur against the four-channel one: its colour channels hold the luminance of the
// four-channel result, its alpha that result's alpha, over windows past the edges, opaque and
// partly transparent sources, both filters and the float and double recursions. Values span
// -1...2 here.
TEST(GaussianBlur, LuminanceBlurMatchesTheLuminanceOfTheFourChannelBlur) {
    struct Window {
        int sourceWidth, sourceHeight, offsetX, offsetY, width, height;
    };
    const Window windows[] = {{97, 61, 0, 0, 97, 61}, {120, 90, -7, 5, 100, 70}, {3, 2, 1, -4, 9, 8}};
    for (bool opaque : {true, false})
        for (double sigma : {0.03, 0.3, 1.0, 2.6, 3.0, 5.9, 6.0, 16.0, 64.0, 210.0})
            for (const Window& w : windows) {
                SCOPED_TRACE(sigma * 1000 + w.sourceWidth + (opaque ? 0.5 : 0));
                const Buffer scene = testing::testScene(w.sourceWidth, w.sourceHeight);
                Buffer source = testing::makeBuffer(w.sourceWidth, w.sourceHeight, [&](int x, int y, int c) {
                    return c == 3 ? (opaque ? 1.0f : testing::hashNoise(x, y, 3)) : 3 * scene.at(x, y)[c] - 1;
                });
                Buffer colour(w.width, w.height), grey(w.width, w.height);
                gaussianBlur(source.constView(), w.offsetX, w.offsetY, colour.view(), sigma);
                luminanceGaussianBlur(source.constView(), w.offsetX, w.offsetY, grey.view(), sigma);
                const float bound = 3e-5f; // 1e-5 of the range
                float largest = 0;
                for (int j = 0; j < w.height; ++j)
                    for (int i = 0; i < w.width; ++i) {
                        const float* c = colour.at(i, j);
                        const float* g = grey.at(i, j);
                        const float luminance = kLumaR * c[0] + kLumaG * c[1] + kLumaB * c[2];
                        ASSERT_EQ(g[0], g[1]);
                        ASSERT_EQ(g[0], g[2]);
                        largest = std::max({largest, std::fabs(g[0] - luminance), std::fabs(g[3] - c[3])});
                    }
                EXPECT_LT(largest, bound);
            }
}

// The recursive blur filters several rows side by side along x, and the grey guides' blur
// copies columns out without clamping each: the floats must be those of each row filtered alone
// (earlier::), bit for bit but for NaN's sign, for odd sizes, windows past every edge, both precisions of the grey
// recursion, NaN, infinity, alpha below 1 and in place.
TEST(GaussianBlur, RecursiveBlurEqualsItsRowByRowForm) {
    struct Window {
        int sourceWidth, sourceHeight, offsetX, offsetY, width, height;
    };
    const Window windows[] = {{37, 23, 0, 0, 37, 23}, {41, 97, -5, 3, 50, 80}, {5, 3, 2, -9, 13, 21},
                              {130, 70, 11, 7, 100, 50}, {1, 1, 0, 0, 3, 2}, {211, 75, 0, 0, 211, 75}};
    // NaN as NaN: which operand's NaN an operation passes on depends on how the compiler ordered it.
    auto same = [](float a, float b) {
        return std::isnan(a) ? std::isnan(b) : std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    };
    for (double sigma : {3.5, 5.9, 9.7, 30.0})
        for (const Window& w : windows) {
            SCOPED_TRACE(sigma * 1000 + w.sourceWidth);
            Buffer source = testing::makeBuffer(w.sourceWidth, w.sourceHeight, [&](int x, int y, int c) {
                return c == 3 ? ((x + y) % 7 == 3 ? 0.3f : 1.0f) : 2 * testing::hashNoise(x, y, c) - 0.2f;
            });
            source.at(w.sourceWidth / 2, w.sourceHeight / 2)[1] = std::nanf("");
            source.at(w.sourceWidth / 3, w.sourceHeight / 3)[2] = std::numeric_limits<float>::infinity();
            Buffer out(w.width, w.height), expected(w.width, w.height);
            gaussianBlurRecursive(source.constView(), w.offsetX, w.offsetY, out.view(), sigma);
            earlier::gaussianBlurRecursive(source.constView(), w.offsetX, w.offsetY, expected.view(), sigma);
            for (std::size_t i = 0; i < out.data.size(); ++i) ASSERT_TRUE(same(out.data[i], expected.data[i])) << i;
            if (w.offsetX == 0 && w.offsetY == 0 && w.width == w.sourceWidth && w.height == w.sourceHeight) {
                Buffer inPlace = source;
                gaussianBlurRecursive(inPlace.view(), sigma);
                for (std::size_t i = 0; i < out.data.size(); ++i) ASSERT_TRUE(same(inPlace.data[i], expected.data[i])) << i;
            }

            // The grey plane of the opaque source: float below sigma 6, double from there on.
            for (std::size_t i = 3; i < source.data.size(); i += 4) source.data[i] = 1;
            std::vector<float> luminance(std::size_t(w.sourceWidth) * w.sourceHeight);
            for (std::size_t i = 0; i < luminance.size(); ++i) {
                const float* p = &source.data[4 * i];
                luminance[i] = kLumaR * p[0] + kLumaG * p[1] + kLumaB * p[2];
            }
            std::vector<float> plane(std::size_t(w.width) * w.height), planeExpected(plane.size());
            ASSERT_TRUE(luminanceGaussianBlurPlane(source.constView(), w.offsetX, w.offsetY, w.width, w.height,
                                                   plane.data(), sigma));
            (sigma < 6 ? earlier::recursivePlane<float> : earlier::recursivePlane<double>)(
                luminance.data(), w.sourceWidth, w.sourceHeight, w.offsetX, w.offsetY, planeExpected.data(), w.width,
                w.height, sigma);
            for (std::size_t i = 0; i < plane.size(); ++i) ASSERT_TRUE(same(plane[i], planeExpected[i])) << i;
        }
}

// The grey blur takes luminance and alpha in one pass and blurs each as a plane of its own:
// the floats of the earlier form (earlier::), for opaque sources and ones with an alpha below 1
// only in a corner, only in a later row or everywhere, both filters, windows past every edge,
// NaN and infinity.
TEST(GaussianBlur, LuminanceBlurEqualsItsEarlierForm) {
    struct Window {
        int sourceWidth, sourceHeight, offsetX, offsetY, width, height;
    };
    // The last: several blocks of rows along x and chunks of columns down, each side.
    const Window windows[] = {{37, 23, 0, 0, 37, 23}, {41, 57, -5, 3, 50, 40}, {5, 3, 2, -9, 13, 21},
                              {130, 40, 11, 7, 100, 30}, {301, 203, -7, 5, 290, 211}};
    auto same = [](float a, float b) {
        return std::isnan(a) ? std::isnan(b) : std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    };
    for (int transparency : {0, 1, 2, 3})
        for (double sigma : {0.03, 1.0, 2.4, 2.88, 3.5, 9.7})
            for (const Window& w : windows) {
                SCOPED_TRACE(std::to_string(sigma) + " " + std::to_string(w.sourceWidth) + " transparency " +
                             std::to_string(transparency));
                Buffer source = testing::makeBuffer(w.sourceWidth, w.sourceHeight, [&](int x, int y, int c) {
                    if (c < 3) return 2 * testing::hashNoise(x, y, c) - 0.2f;
                    if (transparency == 1) return x == w.sourceWidth - 1 && y == 0 ? 0.5f : 1.0f;
                    // Below 1 in a later row alone (its band's rows before it, and the bands before, opaque).
                    if (transparency == 3) return x == 1 && y == w.sourceHeight - 2 ? 0.5f : 1.0f;
                    return transparency == 2 ? testing::hashNoise(x, y, 3) * 1.2f - 0.1f : 1.0f;
                });
                // The recursive filter spreads a NaN over the whole output: only one case of them there.
                if (sigma < kRecursiveBlurSigma || transparency == 2) {
                    source.at(w.sourceWidth / 2, w.sourceHeight / 2)[1] = std::nanf("");
                    source.at(w.sourceWidth / 3, w.sourceHeight / 3)[2] = std::numeric_limits<float>::infinity();
                }
                Buffer out(w.width, w.height), expected(w.width, w.height);
                luminanceGaussianBlur(source.constView(), w.offsetX, w.offsetY, out.view(), sigma);
                earlier::luminanceGaussianBlur(source.constView(), w.offsetX, w.offsetY, expected.view(), sigma);
                for (std::size_t i = 0; i < out.data.size(); ++i)
                    ASSERT_TRUE(same(out.data[i], expected.data[i])) << i << ": " << out.data[i] << " against "
                                                                     << expected.data[i];
                // Rounded to half floats as its rows are written: the values above, rounded.
                Buffer rounded(w.width, w.height);
                luminanceGaussianBlurToHalves(source.constView(), w.offsetX, w.offsetY, rounded.view(), sigma);
                roundToHalves(out.data.data(), out.data.data(), out.data.size());
                for (std::size_t i = 0; i < out.data.size(); ++i)
                    ASSERT_TRUE(same(rounded.data[i], out.data[i])) << i << ": " << rounded.data[i] << " against "
                                                                    << out.data[i];
                // The planes before spreading, as the kernel nodes take them.
                std::vector<float> plane(std::size_t(w.width) * w.height), alpha(plane.size(), -5.0f);
                const bool opaque = luminanceGaussianBlurPlanes(source.constView(), w.offsetX, w.offsetY, w.width,
                                                                w.height, plane.data(), alpha.data(), sigma);
                EXPECT_EQ(opaque, transparency == 0);
                std::vector<float> row(4 * std::size_t(w.width));
                for (int j = 0; j < w.height; ++j) {
                    spreadLuminanceRow(plane.data() + j * w.width, opaque ? nullptr : alpha.data() + j * w.width,
                                       row.data(), w.width);
                    for (int i = 0; i < 4 * w.width; ++i) ASSERT_TRUE(same(row[i], expected.at(0, j)[i])) << j << ", " << i;
                }
                if (opaque) {
                    EXPECT_EQ(alpha[0], -5.0f);
                }
            }
}

TEST(GaussianBlur, TinySigmaLeavesTheImageUntouched) {
    Buffer image = testing::testScene(20, 10);
    const Buffer before = image;
    gaussianBlur(image.view(), kNoBlurSigma);
    EXPECT_EQ(image.data, before.data);
    gaussianBlur(image.view(), 0.3);
    EXPECT_NE(image.data, before.data);
}

// Opaque specks on a transparent ground: alpha from 0 and 1 only. The recursive filter rings
// below 0 and decays into denormals far from the specks; the blur's result keeps alpha within
// 0...1 and holds no denormal value, so that dividing colour by alpha later stays finite.
TEST(GaussianBlur, AlphaStaysWithinZeroAndOneWithoutDenormals) {
    for (const auto& c : kBlurCases) {
        SCOPED_TRACE(c.name);
        Buffer image = testing::makeBuffer(300, 40, [](int x, int y, int ch) {
            const bool speck = (x == 7 && y == 20) || (x >= 150 && x < 153 && y >= 18 && y < 21);
            return speck ? (ch == 3 ? 1.0f : 0.8f) : 0.0f;
        });
        c.blur(image.view(), c.sigma);
        int outside = 0, denormal = 0;
        for (float v : image.data) denormal += v != 0 && std::fabs(v) < 1.17549435e-38f;
        for (std::size_t i = 3; i < image.data.size(); i += 4) outside += !(image.data[i] >= 0 && image.data[i] <= 1);
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(denormal, 0);
    }
}

TEST(PixelMath, DividingByAlphaStaysFinite) {
    for (float alpha : {0.0f, -1e-9f, 1e-40f, 1e-7f, std::nanf("")}) EXPECT_EQ(inverseAlpha(alpha), 0.0f) << alpha;
    EXPECT_EQ(inverseAlpha(0.5f), 2.0f);
}

// Below the smallest sigma the grey blur's plane passes through, so its output is the luminance
// spread to r, g and b and settled like every blur's (denormals to 0, alpha within 0...1, NaN
// alpha to 0): bit for bit, for widths around the vector steps, opaque and transparent sources,
// denormals, NaN and values outside 0...1.
TEST(GaussianBlur, LuminanceBlurSpreadsTheSettledLuminance) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float specials[] = {0.0f, -0.0f, 1e-39f, -1e-39f, 1.2e-38f, 3.0f, -2.0f, nan, 1e30f, 0.5f};
    for (bool opaque : {true, false})
        for (int width : {1, 3, 4, 5, 8, 9, 13, 31}) {
            SCOPED_TRACE(std::to_string(width) + (opaque ? " opaque" : ""));
            Buffer source = testing::makeBuffer(width, 3, [&](int x, int y, int c) {
                const int k = x + 3 * y + c;
                if (c == 3) return opaque ? 1.0f : specials[(k * 7) % 10];
                return (x + y) % 3 == 0 ? specials[k % 10] : testing::hashNoise(x, y, c) * 2 - 0.5f;
            });
            // The denormal luminances: pixels of equal channels.
            source.at(0, 1)[0] = source.at(0, 1)[1] = source.at(0, 1)[2] = 1e-39f;
            Buffer out(width, 3);
            luminanceGaussianBlur(source.constView(), 0, 0, out.view(), 0.03);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < width; ++x) {
                    const float* p = source.at(x, y);
                    const float v = kLumaR * p[0] + kLumaG * p[1] + kLumaB * p[2];
                    float expected[4] = {v, v, v, opaque ? 1.0f : p[3]};
                    settleAlphaAndDenormals(expected, 1);
                    for (int c = 0; c < 4; ++c) {
                        const float got = out.at(x, y)[c];
                        if (std::isnan(expected[c]))
                            ASSERT_TRUE(std::isnan(got)) << x << ", " << y << " channel " << c;
                        else
                            ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(expected[c]))
                                << x << ", " << y << " channel " << c;
                    }
                }
        }
}

}  // namespace
}  // namespace platform::image::math
