#include "platform/image/math/ColorFunctions.h"
#include "platform/image/math/TemperatureAndTint.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace platform::image::math {
namespace {

using Pixel = std::array<float, 4>;

void expectPixelNear(const Pixel& actual, const Pixel& expected, float tolerance) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual[c], expected[c], tolerance) << "channel " << c;
}

TEST(ColorFunctions, PerPixelFiltersGiveHandComputedValues) {
    struct Case {
        const char* name;
        Pixel in;
        std::function<void(float*, const float*)> filter;
        Pixel expected;
    };
    ColorMatrix halve;
    halve.r = {0.5f, 0, 0, 0};
    halve.g = {0, 0.5f, 0, 0};
    halve.b = {0, 0, 0.5f, 0};
    ColorMatrix swapAndLift;
    swapAndLift.r = {0, 0, 1, 0};
    swapAndLift.b = {1, 0, 0, 0};
    swapAndLift.a = {0, 0, 0, 0.25f};
    swapAndLift.bias = {0.1f, 0.2f, 0.3f, 0};
    const Case cases[] = {
        {"matrix identity", {0.2f, 3.0f, -0.5f, 0.7f}, [](float* o, const float* i) { colorMatrix({}, o, i, 1); },
         {0.2f, 3.0f, -0.5f, 0.7f}},
        {"matrix halves colour, keeps alpha", {4, 2, 1, 1}, [&](float* o, const float* i) { colorMatrix(halve, o, i, 1); },
         {2, 1, 0.5f, 1}},
        {"matrix swaps, lifts, scales alpha", {1, 2, 3, 0.8f},
         [&](float* o, const float* i) { colorMatrix(swapAndLift, o, i, 1); }, {3.1f, 2.2f, 1.3f, 0.2f}},
        {"saturation 0 gives luma grey", {1, 0, 0, 0.5f},
         [](float* o, const float* i) { colorControls({0, 0, 1}, o, i, 1); }, {0.2126f, 0.2126f, 0.2126f, 0.5f}},
        {"brightness then contrast", {0.5f, 0.25f, 1, 1},
         [](float* o, const float* i) { colorControls({1, 0.1f, 2}, o, i, 1); }, {0.7f, 0.2f, 1.7f, 1}},
        {"sRGB curve", {0.0031308f, 0.5f, 2.0f, 0.3f}, [](float* o, const float* i) { linearToSRGBToneCurve(o, i, 1); },
         {0.04045f, 0.735357f, 1.353256f, 0.3f}},
        {"sRGB curve is odd", {-0.5f, 0, 1, 1}, [](float* o, const float* i) { linearToSRGBToneCurve(o, i, 1); },
         {-0.735357f, 0, 1, 1}},
        {"gamma 1.6", {0.5f, 1, -0.5f, 0.5f}, [](float* o, const float* i) { gammaAdjust(1.6f, o, i, 1); },
         {0.329877f, 1, -0.329877f, 0.5f}},
        {"clamp to 0..1", {-0.5f, 0.5f, 1.5f, 2}, [](float* o, const float* i) { colorClamp({0, 0, 0, 0}, {1, 1, 1, 1}, o, i, 1); },
         {0, 0.5f, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pixel out{};
        c.filter(out.data(), c.in.data());
        expectPixelNear(out, c.expected, 1e-5f);
    }
}

TEST(ColorFunctions, TwoInputFiltersMixAsDocumented) {
    const Pixel input{1, 2, 3, 1}, other{3, 2, 1, 0};
    struct Case {
        const char* name;
        Pixel mask;
        Pixel expected;
    };
    const Case blends[] = {
        {"mask 1 takes the input", {1, 1, 1, 1}, input},
        {"mask 0 takes the background", {0, 0, 0, 1}, other},
        {"mask 0.25 mixes", {0.25f, 0.25f, 0.25f, 1}, {2.5f, 2, 1.5f, 0.25f}},
    };
    for (const auto& c : blends) {
        SCOPED_TRACE(c.name);
        Pixel out{};
        blendWithMask(out.data(), input.data(), other.data(), c.mask.data(), 1);
        EXPECT_EQ(out, c.expected);
    }
    Pixel out{};
    dissolve(0.3f, out.data(), input.data(), other.data(), 1);
    expectPixelNear(out, {1.6f, 2, 2.4f, 0.7f}, 1e-6f);
    additionCompositing(out.data(), input.data(), other.data(), 1);
    EXPECT_EQ(out, (Pixel{4, 4, 4, 1}));
}

TEST(ColorFunctions, CurvesInterpolateAndContinuePastTheDomain) {
    // Two samples per channel over 0..4: red doubles, green is the identity, blue is flat at 0.5.
    ColorCurves curves;
    curves.domain0 = 0;
    curves.domain1 = 4;
    curves.table = {0, 0, 0.5f, 8, 4, 0.5f};
    const Pixel values[] = {{1, 1, 1, 0.3f}, {-0.5f, -0.5f, -0.5f, 1}, {6, 6, 6, 1}};
    const Pixel expected[] = {{2, 1, 0.5f, 0.3f}, {-1, -0.5f, 0.5f, 1}, {12, 6, 0.5f, 1}};
    for (int i = 0; i < 3; ++i) {
        Pixel out{};
        colorCurves(curves, out.data(), values[i].data(), 1);
        expectPixelNear(out, expected[i], 1e-6f);
    }
    // Many samples: linear interpolation between neighbours.
    curves.domain1 = 1;
    curves.table.clear();
    for (int i = 0; i <= 10; ++i)
        for (float v : {float(i * i) / 100, float(i) / 10, 0.0f}) curves.table.push_back(v);
    Pixel out{};
    const Pixel in{0.25f, 0.25f, 0, 1};
    colorCurves(curves, out.data(), in.data(), 1);
    expectPixelNear(out, {0.065f, 0.25f, 0, 1}, 1e-6f);
}

TEST(TemperatureAndTint, PlanckianLocusMatchesTabulatedWhites) {
    struct Case {
        double kelvin, u, v;
    };
    // CIE illuminant A (2856 K) and the blackbody at 6500 K, from their xy chromaticities.
    for (const auto& c : {Case{2856, 0.25596, 0.34953}, Case{6500, 0.20036, 0.31036}}) {
        const Point2 uv = planckianUV(c.kelvin);
        EXPECT_NEAR(uv.x, c.u, 2e-4) << c.kelvin;
        EXPECT_NEAR(uv.y, c.v, 2e-4) << c.kelvin;
    }
    // Tint moves perpendicular to the locus by tint / 3000, towards green (higher v).
    const Point2 a = whitePointUV(5000, 0), b = whitePointUV(5000, 60);
    EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y), 0.02, 1e-9);
    EXPECT_GT(b.y, a.y);
}

Pixel balanced(Point2 neutral, Point2 target, Pixel in) {
    Pixel out{};
    applyColorMatrix3(temperatureAndTintMatrix(neutral, target), out.data(), in.data(), 1);
    return out;
}

TEST(TemperatureAndTint, SameNeutralAndTargetIsTheIdentity) {
    for (const Point2 white : {Point2{6500, 0}, Point2{3200, 20}}) {
        const Pixel in{0.3f, 1.7f, -0.1f, 0.6f};
        expectPixelNear(balanced(white, white, in), in, 1e-5f);
    }
}

TEST(TemperatureAndTint, TheNeutralsWhiteRendersGrey) {
    // How a white lit at 3000 K looks in the working space (balanced for 6500 K, tint 0):
    const Pixel warmWhite = balanced({6500, 0}, {3000, 0}, {0.5f, 0.5f, 0.5f, 1});
    EXPECT_GT(warmWhite[0], warmWhite[1]);
    EXPECT_GT(warmWhite[1], warmWhite[2]);
    const Pixel rendered = balanced({3000, 0}, {6500, 0}, warmWhite);
    expectPixelNear(rendered, {0.5f, 0.5f, 0.5f, 1}, 1e-5f);
}

TEST(TemperatureAndTint, NeutralsShiftGreyTheExpectedWay) {
    struct Case {
        const char* name;
        Point2 neutral;
        bool bluer, greener;
    };
    const Case cases[] = {
        {"warm light cools the picture", {3000, 0}, true, false},
        {"cool light warms the picture", {10000, 0}, false, false},
        {"green-tinted light turns the picture magenta", {6500, 50}, false, false},
        {"magenta-tinted light turns the picture green", {6500, -50}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Pixel out = balanced(c.neutral, {6500, 0}, {1, 1, 1, 1});
        if (c.neutral.y == 0) EXPECT_EQ(out[2] > out[0], c.bluer);
        else EXPECT_EQ(out[1] > 0.5f * (out[0] + out[2]), c.greener);
    }
}

}  // namespace
}  // namespace platform::image::math
