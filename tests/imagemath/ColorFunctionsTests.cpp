#include "platform/image/ColorSpace.h"
#include "platform/image/PixelFormat.h"
#include "platform/image/math/ColorFunctions.h"
#include "platform/image/math/TemperatureAndTint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>
#include <cstring>
#include <functional>
#include <limits>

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

TEST(ColorFunctions, TheSRGBCurveOfAGreyPixelEqualsItsChannelByChannelForm) {
    // Grey pixels encode one value for all three channels; the bits must equal encoding each
    // channel, for signed zeros, NaN, values past white and pixels that are nearly grey.
    const float values[] = {0.0f, -0.0f, 0.002f, 0.0031308f, 0.5f, 1.0f, 7.5f, -0.25f, NAN, 1e-30f};
    std::vector<float> in;
    for (float a : values)
        for (float b : {a, std::nextafter(a, 2.0f), -a}) in.insert(in.end(), {a, b, a, 0.5f});
    std::vector<float> out(in.size());
    const int count = int(in.size() / 4);
    linearToSRGBToneCurve(out.data(), in.data(), count);
    for (int p = 0; p < count; ++p) {
        float expected[4] = {sRGBEncode(in[4 * p]), sRGBEncode(in[4 * p + 1]), sRGBEncode(in[4 * p + 2]), in[4 * p + 3]};
        EXPECT_EQ(std::memcmp(&out[4 * std::size_t(p)], expected, sizeof expected), 0) << p;
    }
    // In place as well.
    std::vector<float> inPlace = in;
    linearToSRGBToneCurve(inPlace.data(), inPlace.data(), count);
    EXPECT_EQ(std::memcmp(inPlace.data(), out.data(), out.size() * sizeof(float)), 0);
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

// The mask blends in blocks of pixels (pairs in vector registers, the rest one by one): bit for
// bit the per-pixel form, over odd counts and counts around the block size, grey and coloured
// masks, NaN, infinities, signed zeros and the blend into its own input. The scaled form equals
// the per-pixel blend of the mask scaled first (red times the scale, grey); the blend over a
// transparent input and mask is b + w (0 - b) channel by channel.
TEST(ColorFunctions, MaskBlendsEqualTheirPerPixelFormsBitForBit) {
    auto perPixel = [](float* out, const float* input, const float* background, const float* mask, int count) {
        for (int p = 0; p < count; ++p) {
            const float* m = mask + 4 * p;
            const bool grey = m[0] == m[1] && m[1] == m[2];
            const float weight = grey ? m[0] : 0.2126f * m[0] + 0.7152f * m[1] + 0.0722f * m[2];
            for (int ch = 0; ch < 4; ++ch) {
                const float b = background[4 * p + ch];
                out[4 * p + ch] = b + weight * (input[4 * p + ch] - b);
            }
        }
    };
    std::uint32_t seed = 5;
    auto random = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24);
    };
    for (int count : {1, 2, 3, 7, 63, 64, 65, 200}) {
        SCOPED_TRACE(count);
        std::vector<float> input(4 * std::size_t(count)), background(input.size()), mask(input.size());
        for (std::size_t k = 0; k < input.size(); ++k) {
            input[k] = 3 * random() - 1;
            background[k] = 3 * random() - 1;
        }
        for (int p = 0; p < count; ++p) {
            const float m = p % 7 == 3 ? -0.0f : random();
            const bool grey = p % 3 != 0;
            mask[4 * p] = m;
            mask[4 * p + 1] = grey ? m : random();
            mask[4 * p + 2] = grey ? m : random();
            mask[4 * p + 3] = 1;
        }
        mask[4 * std::size_t(count / 2)] = NAN;
        input[4 * std::size_t(count - 1) + 1] = NAN;
        background[std::size_t(count) % input.size()] = INFINITY;
        background[std::size_t(3 * count) % input.size()] = -0.0f;
        input[std::size_t(2 * count + 1) % input.size()] = -INFINITY;
        if (count > 2) mask[4 * std::size_t(count - 2) + 1] = INFINITY;
        // Beyond the largest half float (rounds to infinity) and a value between two halves.
        input[std::size_t(3 * count + 2) % input.size()] = 70000.0f;
        background[std::size_t(5 * count + 1) % input.size()] = 1.0f + 0x1p-11f;
        // Each blend also with its results rounded to half floats: those are the unrounded
        // results through roundToHalves, NaN included.
        std::vector<float> expected(input.size()), actual(input.size()), rounded(input.size());
        auto sameBits = [](const std::vector<float>& a, const std::vector<float>& b) {
            return std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
        };
        auto expectRounded = [&](auto&& blend) {
            std::vector<float> halves(expected.size());
            roundToHalves(expected.data(), halves.data(), halves.size());
            blend(rounded.data(), true);
            EXPECT_TRUE(sameBits(rounded, halves));
        };
        perPixel(expected.data(), input.data(), background.data(), mask.data(), count);
        blendWithMask(actual.data(), input.data(), background.data(), mask.data(), count);
        EXPECT_TRUE(sameBits(actual, expected));
        std::vector<float> inPlace = input;
        blendWithMask(inPlace.data(), inPlace.data(), background.data(), mask.data(), count);
        EXPECT_TRUE(sameBits(inPlace, expected));
        expectRounded([&](float* out, bool round) {
            blendWithMask(out, input.data(), background.data(), mask.data(), count, round);
        });

        std::vector<float> scaled(mask.size());
        for (int p = 0; p < count; ++p)
            for (int ch = 0; ch < 4; ++ch) scaled[4 * p + ch] = ch == 3 ? 1.0f : mask[4 * p] * 0.37f;
        perPixel(expected.data(), input.data(), background.data(), scaled.data(), count);
        blendWithScaledMask(actual.data(), input.data(), background.data(), mask.data(), 0.37f, count);
        for (std::size_t k = 0; k < actual.size(); ++k) {
            if (std::isnan(expected[k])) EXPECT_TRUE(std::isnan(actual[k])) << k;
            else EXPECT_EQ(std::bit_cast<std::uint32_t>(actual[k]), std::bit_cast<std::uint32_t>(expected[k])) << k;
        }
        // (The scaled blend's NaN payloads are its own: compared with its unrounded results.)
        expected = actual;
        expectRounded([&](float* out, bool round) {
            blendWithScaledMask(out, input.data(), background.data(), mask.data(), 0.37f, count, round);
        });

        for (float weight : {0.0f, -0.0f, 0.37f}) {
            SCOPED_TRACE(weight);
            for (std::size_t k = 0; k < expected.size(); ++k) expected[k] = background[k] + weight * (0.0f - background[k]);
            blendOverTransparent(actual.data(), background.data(), weight, count);
            EXPECT_TRUE(sameBits(actual, expected));
            expectRounded([&](float* out, bool round) { blendOverTransparent(out, background.data(), weight, count, round); });
        }
    }
}

// 8-bit read-back in sRGB and linear: each channel clamped to 0...1 (NaN to 0), the encoded byte of
// the nearest of 65536 steps; alpha rounded. Every value through the per-channel formula, over a
// fine sweep past both ends, NaN, infinities and signed zeros, and counts that are not a multiple
// of any vector width.
TEST(ColorFunctions, EightBitReadBackEqualsItsPerChannelFormula) {
    std::vector<float> values = {NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1.0f, 1e-30f, 0.0031308f, 0.99999994f};
    for (int k = -2000; k <= 72000; ++k) values.push_back(float(k) / 70000.0f);
    for (const ColorSpace* space : {&ColorSpace::sRGB(), &ColorSpace::extendedLinearSRGB()}) {
        const bool curve = space == &ColorSpace::sRGB();
        auto expectedByte = [&](float v) {
            const std::uint32_t index = std::uint32_t((v > 0 ? (v < 1 ? v : 1) : 0) * 65535.0f + 0.5f);
            const float unit = float(index) / 65535.0f;
            return std::uint8_t(std::lround((curve ? sRGBEncode(unit) : unit) * 255.0f));
        };
        std::vector<float> rgba;
        for (std::size_t i = 0; i < values.size(); ++i)
            rgba.insert(rgba.end(), {values[i], values[(i * 7 + 3) % values.size()], values[(i * 13 + 5) % values.size()],
                                     values[(i * 31 + 1) % values.size()]});
        const std::size_t count = rgba.size() / 4 - 3;
        std::vector<std::uint8_t> bytes(4 * count + 4, 77);
        space->convertFromWorkingTo8Bit(rgba.data(), bytes.data(), count);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < count; ++i) {
            for (int c = 0; c < 3; ++c) wrong += bytes[4 * i + c] != expectedByte(rgba[4 * i + c]);
            const float a = rgba[4 * i + 3];
            wrong += bytes[4 * i + 3] != std::uint8_t((a > 0 ? (a < 1 ? a : 1) : 0) * 255.0f + 0.5f);
        }
        EXPECT_EQ(wrong, 0u) << space->name();
        EXPECT_EQ(bytes[4 * count], 77); // nothing past the count
    }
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

// The span loops were rewritten to vectorise (with an AVX2 build chosen at load): against their
// earlier per-channel forms they give the same bits, in place too, over odd span lengths, values
// beyond both ends of the curve's domain, NaN, and greys; alpha passes through.
TEST(ColorFunctions, VectorisedSpansGiveTheEarlierFormsBits) {
    auto earlierCurves = [](const ColorCurves& c, float* out, const float* in, int count) {
        const int samples = static_cast<int>(c.table.size() / 3);
        const float toPosition = static_cast<float>(samples - 1) / (c.domain1 - c.domain0);
        for (int p = 0; p < count; ++p) {
            for (int ch = 0; ch < 3; ++ch) {
                const float v = in[4 * p + ch];
                const float position = (v - c.domain0) * toPosition;
                const int lower = std::clamp(static_cast<int>(std::floor(position)), 0, samples - 2);
                const float f = position - static_cast<float>(lower);
                const float y0 = c.table[3 * lower + ch], y1 = c.table[3 * (lower + 1) + ch];
                out[4 * p + ch] = y0 + f * (y1 - y0);
            }
            out[4 * p + 3] = in[4 * p + 3];
        }
    };
    auto earlierControls = [](const ColorControls& c, float* out, const float* in, int count) {
        for (int p = 0; p < count; ++p) {
            const float* s = in + 4 * p;
            float* d = out + 4 * p;
            const float luma = kLumaR * s[0] + kLumaG * s[1] + kLumaB * s[2];
            for (int ch = 0; ch < 3; ++ch) {
                const float v = luma + c.saturation * (s[ch] - luma) + c.brightness;
                d[ch] = (v - 0.5f) * c.contrast + 0.5f;
            }
            d[3] = s[3];
        }
    };
    ColorCurves curves;
    curves.domain0 = -0.25f;
    curves.domain1 = 4;
    for (int i = 0; i < 1023; ++i)
        for (float k : {1.0f, 0.8f, 1.3f}) curves.table.push_back(std::pow(float(i) / 1022, k) * 3 - 0.1f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    using Span = std::function<void(float*, const float*, int)>;
    const std::vector<std::pair<Span, Span>> forms = {
        {[&](float* o, const float* i, int n) { colorCurves(curves, o, i, n); },
         [&](float* o, const float* i, int n) { earlierCurves(curves, o, i, n); }},
        {[](float* o, const float* i, int n) { colorControls({0, 0, 1}, o, i, n); },
         [&](float* o, const float* i, int n) { earlierControls({0, 0, 1}, o, i, n); }},
        {[](float* o, const float* i, int n) { colorControls({1.3f, -0.05f, 0.8f}, o, i, n); },
         [&](float* o, const float* i, int n) { earlierControls({1.3f, -0.05f, 0.8f}, o, i, n); }},
    };
    for (int count : {1, 5, 8, 31, 256, 1001}) {
        std::vector<float> in(std::size_t(4 * count));
        const float edges[] = {0, -0.0f, -0.25f, -3, 4, 3.999f, 7.5f, 1e6f, nan, 1e-40f, 0.5f, 2.0f};
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = i % 4 == 3 ? float(i % 7) / 6 : (i % 5 == 0 ? edges[(i / 5) % std::size(edges)] : float((i * 2654435761u) % 5000) / 1000 - 0.5f);
        for (std::size_t f = 0; f < forms.size(); ++f) {
            SCOPED_TRACE("form " + std::to_string(f) + ", " + std::to_string(count) + " pixels");
            std::vector<float> expected(in.size()), got(in.size()), inPlace = in;
            forms[f].second(expected.data(), in.data(), count);
            forms[f].first(got.data(), in.data(), count);
            forms[f].first(inPlace.data(), inPlace.data(), count);
            int mismatches = 0;
            for (std::size_t i = 0; i < in.size(); ++i) {
                auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b)); };
                if ((!same(got[i], expected[i]) || !same(inPlace[i], expected[i])) && mismatches++ < 3)
                    ADD_FAILURE() << "value " << i << " of " << in[i] << ": " << got[i] << " (in place " << inPlace[i] << "), earlier " << expected[i];
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
    // Past the ints (where the earlier form's floor overflowed), the end segment continues.
    const Pixel huge{1e12f, std::numeric_limits<float>::infinity(), -1e12f, 1};
    Pixel out{};
    colorCurves(curves, out.data(), huge.data(), 1);
    const float toPosition = 1022 / 4.25f;
    const float lastSlope = (curves.table[3 * 1022] - curves.table[3 * 1021]) * toPosition;
    EXPECT_NEAR(out[0] / 1e12f, lastSlope, 1e-3f * lastSlope);
    EXPECT_EQ(out[1], std::numeric_limits<float>::infinity());
    const float firstSlope = (curves.table[5] - curves.table[2]) * toPosition;
    EXPECT_NEAR(out[2] / -1e12f, firstSlope, 1e-3f * firstSlope);
}

// The sRGB curves come from tables, not pow: checked against the formula in double precision
// over millions of floats from 1e-6 to 64 (negative values mirror), relative to max(1, value).
TEST(ColorFunctions, SRGBCurvesFollowTheFormulaWithinAMillionth) {
    auto encode = [](double a) { return a <= 0.0031308 ? 12.92 * a : 1.055 * std::pow(a, 1 / 2.4) - 0.055; };
    auto decode = [](double a) { return a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4); };
    double worstEncode = 0, worstDecode = 0;
    for (std::uint32_t bits = std::bit_cast<std::uint32_t>(1e-6f); bits <= std::bit_cast<std::uint32_t>(64.0f); bits += 251) {
        const float x = std::bit_cast<float>(bits);
        const double e = encode(x), d = decode(x);
        worstEncode = std::max(worstEncode, std::fabs(sRGBEncode(x) - e) / std::max(1.0, e));
        worstDecode = std::max(worstDecode, std::fabs(sRGBDecode(x) - d) / std::max(1.0, d));
        ASSERT_EQ(sRGBEncode(-x), -sRGBEncode(x));
    }
    EXPECT_LT(worstEncode, 1e-6) << worstEncode;
    EXPECT_LT(worstDecode, 1e-6) << worstDecode;
    EXPECT_EQ(sRGBEncode(0), 0);
    EXPECT_NEAR(sRGBEncode(1), 1, 1e-7);
    EXPECT_NEAR(sRGBEncode(0.5f), 0.735357f, 1e-6);
    EXPECT_EQ(sRGBEncode(INFINITY), INFINITY);
    EXPECT_TRUE(std::isnan(sRGBDecode(NAN)));
    EXPECT_EQ(sRGBDecode(1e30f), INFINITY);
}

// Colour-space conversions run the sRGB curves over whole spans (vectorised, the values the
// tables do not cover mended one by one): each channel equals the per-value curve after the
// space's matrix and clip, in every space, over odd span lengths, both signs, the linear
// segment, huge, infinite, NaN and tiny values; alpha is left alone. (Decoding into Display P3
// adds the unchanged matrix step after the same span; it is checked in the other spaces.)
TEST(ColorFunctions, ColourSpaceSpansGiveThePerValueCurvesBits) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float edges[] = {0, -0.0f, 0.0031308f, 0.0031309f, 0.04045f, 0.04046f, 1, -1, 3e38f, -2e38f, inf, -inf, nan, 1e-42f, 64, -0.5f};
    const ColorSpace* spaces[] = {&ColorSpace::extendedSRGB(), &ColorSpace::sRGB(), &ColorSpace::displayP3(),
                                  &ColorSpace::extendedDisplayP3(), &ColorSpace::extendedLinearSRGB()};
    auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b)); };
    for (const ColorSpace* space : spaces) {
        for (std::size_t count : {std::size_t(1), std::size_t(7), std::size_t(256), std::size_t(600)}) {
            SCOPED_TRACE(space->name() + ", " + std::to_string(count) + " pixels");
            std::vector<float> in(4 * count);
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = i % 4 == 3 ? float(i % 9) / 8 : (i % 7 == 0 ? edges[(i / 7) % std::size(edges)] : float((i * 2654435761u) % 30000) / 10000 - 0.5f);
            // Half the spans hold no value beyond the tables, so both paths run.
            if (count == 256) for (float& v : in) if (!(std::fabs(v) < 1e38f)) v = 0.25f;
            const auto& m = space->fromWorking();
            auto encodeOne = [&](const float* p, int c) {
                float v = space->isDisplayP3Gamut() ? m[3 * c] * p[0] + m[3 * c + 1] * p[1] + m[3 * c + 2] * p[2] : p[c];
                if (!space->isExtended()) v = std::clamp(v, 0.0f, 1.0f);
                return space->transfer() == ColorSpace::Transfer::sRGB ? sRGBEncode(v) : v;
            };
            std::vector<float> encoded = in;
            space->convertFromWorking(encoded.data(), count);
            std::vector<float> decoded = in;
            space->convertToWorking(decoded.data(), count);
            int mismatches = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const float* p = &in[4 * i];
                float lin[3];
                for (int c = 0; c < 3; ++c) lin[c] = space->transfer() == ColorSpace::Transfer::sRGB ? sRGBDecode(p[c]) : p[c];
                for (int c = 0; c < 4; ++c) {
                    const float wantEncoded = c == 3 ? p[3] : encodeOne(p, c);
                    if (!same(encoded[4 * i + c], wantEncoded) && mismatches++ < 3)
                        ADD_FAILURE() << "encoding " << p[c] << ": " << encoded[4 * i + c] << ", per value " << wantEncoded;
                    if (c < 3 && !space->isDisplayP3Gamut() && !same(decoded[4 * i + c], lin[c]) && mismatches++ < 3)
                        ADD_FAILURE() << "decoding " << p[c] << ": " << decoded[4 * i + c] << ", per value " << lin[c];
                }
                if (!same(decoded[4 * i + 3], p[3])) ++mismatches;
            }
            EXPECT_EQ(mismatches, 0);
        }
    }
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

// (6500, 0) is the working space's white: the working colour of light of the white of (T, 0),
// taken from its chromaticity, renders grey from neutral (T, 0) to (6500, 0).
TEST(TemperatureAndTint, LightOfTheNeutralsWhiteRendersGrey) {
    const Chromaticity d65 = chromaticityFromXYZ(d65White());
    const Chromaticity white = chromaticity({6500, 0});
    EXPECT_NEAR(white.x, d65.x, 1e-9);
    EXPECT_NEAR(white.y, d65.y, 1e-9);
    for (double kelvin : {2000.0, 3000.0, 4300.0, 6500.0, 9000.0, 20000.0}) {
        SCOPED_TRACE(kelvin);
        const Vector3 light = multiply(linearSRGBFromXYZ(), xyzFromChromaticity(chromaticity({kelvin, 0})));
        const Pixel in{float(light[0]), float(light[1]), float(light[2]), 1};
        const Pixel out = balanced({kelvin, 0}, {6500, 0}, in);
        const float high = std::max({out[0], out[1], out[2]}), low = std::min({out[0], out[1], out[2]});
        EXPECT_LT((high - low) / high, 0.005f);
    }
}

TEST(TemperatureAndTint, TemperatureAndTintSurviveTheRoundTripThroughChromaticity) {
    for (double temperature : {2000.0, 3200.0, 5000.0, 6504.0, 10000.0, 30000.0}) {
        for (double tint : {-60.0, 0.0, 45.0}) {
            const TemperatureTint back = temperatureTint(chromaticity({temperature, tint}));
            EXPECT_NEAR(back.temperature, temperature, temperature * 1e-4) << temperature << " " << tint;
            EXPECT_NEAR(back.tint, tint, 0.05) << temperature << " " << tint;
        }
    }
    // Daylight reads as tint 0; D65 as (6500, 0).
    const TemperatureTint d65 = temperatureTint({0.3127, 0.3290});
    EXPECT_NEAR(d65.temperature, 6500, 5);
    EXPECT_NEAR(d65.tint, 0, 0.5);
    // The locus's own white at 6500 K lies on the magenta side of D65.
    const Point2 locus = planckianUV(6500);
    const double d = 2 * locus.x - 8 * locus.y + 4;
    EXPECT_LT(temperatureTint(Chromaticity{3 * locus.x / d, 2 * locus.y / d}).tint, -5);
    // Nonsense gives the working white rather than NaN.
    const Chromaticity fallback = chromaticity(TemperatureTint{std::nan(""), 3});
    EXPECT_NEAR(fallback.x, chromaticityFromXYZ(d65White()).x, 1e-9);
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
