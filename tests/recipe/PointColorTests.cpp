/*
 * Checks colour conversion between linear RGB, OKLab and OKLCh, then the point colour adjustments
 * built on it, and finally their JSON form. A point stores a sampled colour as lightness, chroma
 * and hue; its range settings become selection widths, the widths become a weight for a pixel, and
 * the weight governs how strongly the shifts act. The tests follow that path step by step, so a
 * failure in an early conversion usually shows up in the later ones too. Exact comparison is kept
 * for results that must not pass through a conversion, and tolerances are used elsewhere.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "recipe/JSONCoding.h"
#include "recipe/PointColor.h"

using namespace veldra;
using Math = PointColorMath;

namespace {

// Compares unequal to itself and has no JSON form; both properties are tested below.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// A point with no shifts and every range at 50, so that only the picked colour affects widths and
// weights.
PointColor picked(double lightness, double chroma, double hue) {
    return PointColor(UUID(), lightness, chroma, hue, 0, 0, 0, 50);
}

// The tolerance is absolute and applies to each component separately.
void expectNear(const ColorVector& actual, const ColorVector& expected, double tolerance) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

} // namespace

TEST(PointColorMathTest, OKLabMatchesPublishedReferenceColours) {
    struct Case {
        ColorVector rgb;
        ColorVector lab;
    };
    const Case cases[] = {
        {{1, 1, 1}, {1, 0, 0}},
        {{1, 0, 0}, {0.6280, 0.2249, 0.1258}},
        {{0, 1, 0}, {0.8664, -0.2339, 0.1795}},
        {{0, 0, 1}, {0.4520, -0.0325, -0.3115}},
    };
    for (const auto& c : cases) {
        // The way back gets twice the tolerance because the reference values are rounded to four
        // decimals and the inverse conversion magnifies that rounding.
        expectNear(Math::oklab(c.rgb), c.lab, 1e-4);
        expectNear(Math::linearSRGBFromOKLab(c.lab), c.rgb, 2e-4);
    }
}

TEST(PointColorMathTest, ConversionsRoundTripIncludingOutOfGamutColours) {
    // Channels above 1 and below 0 must survive the trip without being clipped, and black must not
    // produce a division by zero or NaN.
    const ColorVector colours[] = {{0.2, 0.5, 0.8}, {1.7, 0.3, 0.01}, {-0.05, 0.4, 0.2}, {-0.3, -0.2, -0.1}, {0, 0, 0}};
    for (const auto& rgb : colours) {
        const auto lab = Math::oklab(rgb);
        for (double v : lab) EXPECT_TRUE(std::isfinite(v));
        // The published ten-digit matrices are inverse to about 1e-7.
        expectNear(Math::linearSRGBFromOKLab(lab), rgb, 1e-6);
        expectNear(Math::linearSRGBFromOKLCh(Math::oklch(rgb)), rgb, 1e-6);
    }
    // Negative cone responses keep their sign through the cube root.
    EXPECT_LT(Math::oklab({-0.3, -0.2, -0.1})[0], 0);
}

TEST(PointColorMathTest, OKLChHueIsPositiveDegreesAndZeroForGrey) {
    // Follows from the OKLab values of red: the length of (0.2249, 0.1258) is about 0.258, and its
    // angle is about 29.2 degrees.
    const auto red = Math::oklch({1, 0, 0});
    EXPECT_NEAR(red[0], 0.628, 1e-3);
    EXPECT_NEAR(red[1], 0.258, 1e-3);
    EXPECT_NEAR(red[2], 29.2, 0.05);
    const auto blue = Math::oklch({0, 0, 1});
    EXPECT_NEAR(blue[2], 264.05, 0.05); // atan2 is negative here; 360 is added
    EXPECT_EQ(Math::oklch({0, 0, 0}), (ColorVector{0, 0, 0}));
    // A near-black grey keeps a trace of chroma below 1e-9: its hue is 0, not the trace's angle.
    const auto dark = Math::oklch({1e-6, 1e-6, 1e-6});
    EXPECT_GT(dark[1], 0);
    EXPECT_EQ(dark[2], 0);
}

TEST(PointColorTest, SampledColourInitializer) {
    const UUID id;
    const PointColor red(id, ColorVector{1, 0, 0});
    EXPECT_EQ(red.id, id);
    EXPECT_NEAR(red.lightness, 0.628, 1e-3);
    EXPECT_NEAR(red.chroma, 0.258, 1e-3);
    EXPECT_NEAR(red.hue, 29.2, 0.05);
    EXPECT_TRUE(red.isEnabled);
    EXPECT_EQ(red.hueShift, 0);
    EXPECT_EQ(red.range, 50);
    EXPECT_EQ(red.luminanceRange, 50);
    // Neutral refers to the shifts, not to the colour: a strong red with no shifts still changes
    // nothing.
    EXPECT_TRUE(red.isNeutral());
    // Without shifts the target is the sampled colour itself, converted to OKLCh and back.
    expectNear(red.targetLinearRGB(), {1, 0, 0}, 1e-6);

    // The ten-digit matrices leave a trace of chroma in grey, far below what the selection sees as colour.
    const PointColor grey(id, ColorVector{0.5, 0.5, 0.5});
    EXPECT_LT(grey.chroma, 1e-7);
}

TEST(PointColorTest, MemberwiseInitializerAndStaticRanges) {
    // The last four arguments are the shifts and the overall range. The finer ranges for hue,
    // saturation and luminance are not arguments and start at 50.
    const PointColor p(UUID(), 0.6, 0.1, 200, 10, -20, 30, 70);
    EXPECT_TRUE(p.isEnabled);
    EXPECT_EQ(p.hue, 200);
    EXPECT_EQ(p.luminance, 30);
    EXPECT_EQ(p.range, 70);
    EXPECT_EQ(p.hueRange, 50);
    EXPECT_EQ(p.saturationRange, 50);
    EXPECT_EQ(PointColor::adjustmentRange, (ClosedRange<double>{-100, 100}));
    EXPECT_EQ(PointColor::rangeRange, (ClosedRange<double>{0, 100}));
    EXPECT_EQ(PointColor::maximumCount, 16);
}

TEST(PointColorMathTest, HueDistanceIsTheShortWayRound) {
    struct Case {
        double a, b, expected;
    };
    // Differences are taken modulo 360 and then folded to at most 180: 350 and 10 differ by 340,
    // which folds to 20, and 725 against 0 leaves 5 after two full turns.
    const Case cases[] = {{350, 10, 20}, {10, 350, 20}, {0, 180, 180}, {725, 0, 5}, {-30, 30, 60}, {90, 90, 0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Math::hueDistance(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST(PointColorMathTest, RangeScale) {
    struct Case {
        double value, expected;
    };
    // The scale doubles every 25 steps and equals 1 at 50, so 75 gives 2 and 0 gives 0.25. Values
    // outside 0 to 100 are held at the ends, which is why 180 still gives 4.
    const Case cases[] = {{-10, 0.25}, {0, 0.25}, {1e-9, 0.25}, {25, 0.5}, {50, 1}, {75, 2}, {100, 4}, {180, 4}};
    for (const auto& c : cases) EXPECT_NEAR(Math::rangeScale(c.value), c.expected, 1e-9) << c.value;
}

TEST(PointColorMathTest, Widths) {
    auto p = picked(0.5, 0.2, 40);
    // Every range is 50, so all scales are 1 and the base widths show. The inner hue width is 0.22
    // of the outer one (0.22 x 28 = 6.16); for chroma and lightness the share is 0.3.
    auto w = Math::widths(p);
    EXPECT_NEAR(w.hueOuter, 28, 1e-12);
    EXPECT_NEAR(w.hueInner, 6.16, 1e-12);
    EXPECT_NEAR(w.chromaOuter, 0.5 * 0.2 + 0.025, 1e-12);
    EXPECT_NEAR(w.chromaInner, 0.15 * 0.2 + 0.0075, 1e-12);
    EXPECT_NEAR(w.lightnessOuter, 0.18, 1e-12);
    EXPECT_NEAR(w.lightnessInner, 0.054, 1e-12);

    // The overall range and the hue range each scale by 4, and the two factors multiply. Lightness
    // gets only the overall factor, as its own range is still 50: 0.18 x 4 = 0.72.
    p.range = 100;
    p.hueRange = 100;
    w = Math::widths(p);
    EXPECT_EQ(w.hueOuter, 168); // 28 x 16 = 448, capped
    // The inner width follows the capped outer one: 0.22 x 168 = 36.96.
    EXPECT_NEAR(w.hueInner, 36.96, 1e-12);
    EXPECT_NEAR(w.lightnessOuter, 0.72, 1e-12);

    // A negative chroma selects like a grey.
    EXPECT_EQ(Math::widths(picked(0.5, -1, 0)).chromaOuter, Math::widths(picked(0.5, 0, 0)).chromaOuter);
}

TEST(PointColorMathTest, Weight) {
    // For this point the outer widths are 0.18 in lightness, 0.075 in chroma and 28 degrees in
    // hue.
    const auto point = picked(0.5, 0.1, 120);
    struct Case {
        ColorVector pixel;
        double expected;
    };
    // Pixels are given as lightness, chroma and hue. Apart from the second case, at most one
    // component leaves the point's colour at a time, so the result shows that component's falloff
    // alone. Halfway in hue is (6.16 + 28) / 2 = 17.08 degrees from the centre.
    const Case cases[] = {
        {{0.5, 0.1, 120}, 1},
        {{0.5 + 0.054, 0.1, 120 + 6.16}, 1},    // inside every inner width
        {{0.5 + 0.117, 0.1, 120}, 0.5},         // lightness halfway between inner and outer
        {{0.5 - 0.181, 0.1, 120}, 0},           // beyond the outer lightness
        {{0.5, 0.1 + 0.076, 120}, 0},           // beyond the outer chroma (0.075)
        {{0.5, 0.1, 120 + 28.5}, 0},            // beyond the outer hue
        {{0.5, 0.1, 120 + 6.16 + 10.92}, 0.5},  // hue halfway
    };
    for (const auto& c : cases)
        EXPECT_NEAR(Math::weight(c.pixel, point), c.expected, 1e-9) << c.pixel[0] << " " << c.pixel[1] << " "
                                                                    << c.pixel[2];

    // Greys are selected by lightness and chroma alone, whatever their hues.
    const auto grey = picked(0.4, 0.003, 10);
    // Hues 200 and 10 are 170 degrees apart, far past the outer hue width of 28, yet the weight
    // must not change.
    EXPECT_EQ(Math::weight({0.4, 0.002, 200}, grey), Math::weight({0.4, 0.002, 10}, grey));
    EXPECT_GT(Math::weight({0.4, 0.002, 200}, grey), 0.9);
}

TEST(PointColorMathTest, ApplyLeavesNeutralAndUnselectedPixelsBitForBit) {
    // Has a negative channel and one above 1, so any clipping or trip through OKLab would show in
    // the exact comparison.
    const ColorVector pixel{0.123456789, -0.01, 2.5};
    auto p = PointColor(UUID(), pixel);
    p.hueShift = 50;
    // The hue shift is set on purpose: being disabled must win over it.
    p.isEnabled = false;
    EXPECT_EQ(Math::apply(p, pixel, pixel), pixel);

    auto still = PointColor(UUID(), pixel);
    EXPECT_EQ(Math::apply(still, pixel, pixel), pixel);

    // Selection is judged on the reference colour, not on the pixel being changed.
    auto shifted = PointColor(UUID(), pixel);
    shifted.luminance = 100;
    // The pixel is exactly the sampled colour and would be selected by itself, but the third
    // argument, the reference, lies far away, so the weight is 0.
    EXPECT_EQ(Math::apply(shifted, pixel, {0.9, 0.9, 0.0}), pixel);
}

TEST(PointColorMathTest, ApplyAtFullWeight) {
    const ColorVector orange{0.8, 0.3, 0.05};
    // Pixel, reference and sampled colour are the same, which gives weight 1. Each shift is set
    // back to 0 before the next one is tried, so that they do not add up.
    auto p = PointColor(UUID(), orange);

    p.saturation = -100;
    const auto grey = Math::oklab(Math::apply(p, orange, orange));
    EXPECT_NEAR(grey[0], Math::oklab(orange)[0], 1e-6);
    EXPECT_NEAR(grey[1], 0, 1e-6);
    EXPECT_NEAR(grey[2], 0, 1e-6);

    p.saturation = 0;
    p.luminance = 100;
    // A luminance of 100 doubles linear light, one photographic stop. The red channel reaches 1.6
    // and is not clipped.
    expectNear(Math::apply(p, orange, orange), {1.6, 0.6, 0.1}, 1e-6);

    p.luminance = 0;
    p.hueShift = 100;
    const auto rotated = Math::oklch(Math::apply(p, orange, orange));
    // A full hue shift of 100 turns the hue by 30 degrees.
    EXPECT_NEAR(rotated[2], Math::oklch(orange)[2] + 30, 1e-3);
}

TEST(PointColorMathTest, ApplyFitsRotatedColoursIntoGamut) {
    // Pure red turned by 30 degrees leaves the gamut; chroma is reduced, lightness and hue kept.
    const ColorVector red{1, 0, 0};
    auto p = PointColor(UUID(), red);
    p.hueShift = 100;
    const auto out = Math::apply(p, red, red);
    for (double channel : out) EXPECT_GE(channel, -1e-7);
    const auto lch = Math::oklch(out);
    const auto original = Math::oklch(red);
    EXPECT_NEAR(lch[0], original[0], 1e-6);
    // Shows that the fit really took place: more than a tenth of the chroma is gone.
    EXPECT_LT(lch[1], 0.9 * original[1]);
    EXPECT_LT(*std::min_element(out.begin(), out.end()), 1e-3); // bisection stops near the gamut edge
    EXPECT_NEAR(lch[2], original[2] + 30, 1e-3);

    // A channel that was already negative may stay as negative, no further.
    const ColorVector wide{0.9, 0.02, -0.05};
    // Blue starts at -0.05, so that is its lower bound, while red and green start positive and are
    // bounded by 0.
    auto q = PointColor(UUID(), wide);
    q.hueShift = 100;
    const auto fitted = Math::apply(q, wide, wide);
    EXPECT_GE(fitted[0], -1e-7);
    EXPECT_GE(fitted[1], -1e-7);
    EXPECT_GE(fitted[2], -0.05 - 1e-7);
    // The blue channel must also stay close to its bound; a higher value would mean that more
    // chroma was given up than the fit needs.
    EXPECT_LT(fitted[2], -0.04);
}

TEST(PointColorMathTest, HSLBandWeights) {
    // Smoothstep t x t x (3 - 2t) at t = 0.4, about 0.352: the weight expected for a saturation of
    // 0.1.
    const double s04 = 0.16 * (3 - 0.8); // S(0.4)
    // About 0.259. Pure blue at 240 degrees sits a third of the way from the blue band to the
    // purple one, so purple gets this share and blue the rest.
    const double third = 1.0 / 9 * (3 - 2.0 / 3); // smoothstep at t = 1/3
    struct Case {
        const char* name;
        ColorVector linearRGB;
        std::map<HSLBand, double> expected;
    };
    // Inputs are linear, so the powers of 2.2 undo the encoding: 0.9 to the power 2.2 encodes back
    // to 0.9, a saturation of (1 - 0.9) / 1 = 0.1. Likewise 0.375 encodes to a hue of 360 - 60 x
    // 0.375 = 337.5.
    const Case cases[] = {
        {"red", {1, 0, 0}, {{HSLBand::red, 1}}},
        {"grey", {0.3, 0.3, 0.3}, {}},
        {"black", {0, 0, 0}, {}},
        {"negative", {-1, -1, -1}, {}},
        {"blue at 240", {0, 0, 1}, {{HSLBand::blue, 1 - third}, {HSLBand::purple, third}}},
        {"saturation 0.1", {1, std::pow(0.9, 2.2), std::pow(0.9, 2.2)}, {{HSLBand::red, s04}}},
        {"magenta to red at 337.5", {1, 0, std::pow(0.375, 2.2)}, {{HSLBand::magenta, 0.5}, {HSLBand::red, 0.5}}},
    };
    for (const auto& c : cases) {
        const auto weights = Math::hslBandWeights(c.linearRGB);
        // Comparing sizes first also rules out extra bands stored with weight 0; colours without
        // saturation must give an empty map.
        ASSERT_EQ(weights.size(), c.expected.size()) << c.name;
        for (const auto& [band, weight] : c.expected) {
            ASSERT_TRUE(weights.contains(band)) << c.name << " " << rawValue(band);
            EXPECT_NEAR(weights.at(band), weight, 1e-9) << c.name << " " << rawValue(band);
        }
    }

    // (1, 0.5, 0) linear encodes to a hue of about 44 degrees: orange and yellow share it.
    const auto amber = Math::hslBandWeights({1, 0.5, 0});
    ASSERT_EQ(amber.size(), 2u);
    EXPECT_GT(amber.at(HSLBand::orange), 0);
    EXPECT_GT(amber.at(HSLBand::yellow), 0);
    // Neighbouring bands share a saturated colour completely, so no weight is lost between them.
    EXPECT_NEAR(amber.at(HSLBand::orange) + amber.at(HSLBand::yellow), 1, 1e-12);
}

TEST(PointColorTest, NeutralityOfOneAndOfAList) {
    // An empty list has nothing to apply and therefore counts as neutral.
    EXPECT_TRUE(isNeutral(std::vector<PointColor>{}));
    PointColor p;
    p.hueShift = 5;
    std::vector<PointColor> list{PointColor(), p};
    EXPECT_FALSE(isNeutral(list));
    // A disabled point is neutral whatever its shifts, so the hue shift of 5 no longer counts.
    list[1].isEnabled = false;
    EXPECT_TRUE(isNeutral(list));
}

TEST(PointColorTest, EqualityAndHashing) {
    PointColor a;
    PointColor b = a;
    // The two zeros compare equal but have different bit patterns, so hashing raw bits would break
    // the rule that equal values hash alike.
    a.saturation = 0.0;
    b.saturation = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<PointColor>{}(a), std::hash<PointColor>{}(b));

    b.luminanceRange = 51;
    EXPECT_NE(a, b);
    a.hue = notANumber;
    EXPECT_NE(a, a);
    EXPECT_NE(PointColor(), PointColor()); // new ids
}

TEST(PointColorJSONTest, ReadsTolerantly) {
    // Missing keys take their defaults, and a missing id is replaced by a new one, so decoding the
    // same text twice gives unequal points.
    const auto empty = coding::decode<PointColor>(JSON::object());
    EXPECT_TRUE(empty.isEnabled);
    EXPECT_EQ(empty.lightness, 0.5);
    EXPECT_EQ(empty.chroma, 0);
    EXPECT_EQ(empty.hue, 0);
    EXPECT_EQ(empty.hueShift, 0);
    EXPECT_EQ(empty.saturation, 0);
    EXPECT_EQ(empty.luminance, 0);
    EXPECT_EQ(empty.range, 50);
    EXPECT_EQ(empty.hueRange, 50);
    EXPECT_EQ(empty.saturationRange, 50);
    EXPECT_EQ(empty.luminanceRange, 50);
    EXPECT_TRUE(empty.isNeutral());
    EXPECT_NE(empty.id, coding::decode<PointColor>(JSON::object()).id);

    // Null is read like a missing key. The shift of 250 lies outside the adjustment range of -100
    // to 100, and reading does not clamp it.
    const auto nulls = coding::decode<PointColor>(
        JSON::parse(R"({"id": null, "isEnabled": null, "lightness": null, "range": null, "hueShift": 250})"));
    EXPECT_TRUE(nulls.isEnabled);
    EXPECT_EQ(nulls.lightness, 0.5);
    EXPECT_EQ(nulls.range, 50);
    EXPECT_EQ(nulls.hueShift, 250); // stored as given

    // Hex digits are accepted in lower case and written back in upper case.
    const auto withId = coding::decode<PointColor>(JSON::parse(R"({"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})"));
    EXPECT_EQ(withId.id.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(PointColorJSONTest, WrongTypesFail) {
    struct Case {
        const char* json;
        const char* key;
    };
    const Case cases[] = {
        {R"({"isEnabled": "yes"})", "isEnabled"},
        {R"({"hue": "10"})", "hue"},
        {R"({"id": 5})", "id"},
        {R"({"id": "not a uuid"})", "id"},
        {R"({"luminanceRange": [50]})", "luminanceRange"},
    };
    for (const auto& c : cases) {
        // Caught by hand instead of with EXPECT_THROW so that the error's key can be checked; it
        // must name the member that failed.
        try {
            coding::decode<PointColor>(JSON::parse(c.json));
            ADD_FAILURE() << c.json;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.key(), c.key) << c.json;
        }
    }
    EXPECT_THROW(coding::decode<PointColor>(JSON::array()), DecodingError);
}

TEST(PointColorJSONTest, WritesEveryKeyAndReadsBackEqual) {
    // Every value set here differs from its default, so a key dropped while writing or reading
    // cannot go unnoticed.
    PointColor p(UUID(), 0.7, 0.12, 300.5, -40, 25, 10, 80);
    p.isEnabled = false;
    p.hueRange = 10;
    p.saturationRange = 0;
    p.luminanceRange = 100;
    const auto json = coding::encode(p);
    EXPECT_EQ(json.size(), 12u);
    EXPECT_EQ(json.at("id"), p.id.uuidString());
    EXPECT_EQ(json.at("isEnabled"), false);
    EXPECT_EQ(json.at("hue").get<double>(), 300.5);
    EXPECT_EQ(coding::decode<PointColor>(json), p);
    // Repeats the trip through actual text, which also covers number formatting and parsing.
    EXPECT_EQ(coding::decode<PointColor>(parseJSON(prettyJSONText(json))), p);

    p.chroma = notANumber;
    // JSON has no NaN, so writing must fail rather than store something that reads back as a
    // different value.
    EXPECT_THROW(coding::encode(p), EncodingError);
}

TEST(PointColorJSONTest, ListReader) {
    const auto list = readPointColors(JSON::parse(R"([{}, {"hueShift": 5}])"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].hueShift, 5);
    // One bad entry fails the whole list; the valid point before it is not returned.
    EXPECT_THROW(readPointColors(JSON::parse(R"([{}, {"hueShift": "5"}])")), DecodingError);
    EXPECT_THROW(readPointColors(JSON::object()), DecodingError);
}
