/*
 * Tests tone curves from the parts upwards: the parametric regions, the monotone spline through a
 * list of points, and then ToneCurve, which chains them into lookup tables and has its own JSON
 * form. The spline cleans its input when built, by sorting, clamping and dropping unusable points,
 * whereas ToneCurve stores lists as given apart from the sorting in setPoints. Expected numbers
 * are mostly worked out by hand, with small tolerances where rounding enters. The last test
 * replaces the localizer and has to put it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "recipe/JSONCoding.h"
#include "recipe/Localization.h"
#include "recipe/ToneCurve.h"

using namespace veldra;

namespace {

// NaN compares unequal to everything, itself included, so tests look for it with isnan or by its
// effects.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
using Points = std::vector<CurvePoint>;

// The amounts run from highlights down to shadows, followed by the splits in rising order. All are
// doubles and go by position into the struct, so swapped arguments would still compile.
ParametricCurve parametric(double highlights, double lights, double darks, double shadows, double shadowSplit = 0.25,
                           double midSplit = 0.5, double highlightSplit = 0.75) {
    return {highlights, lights, darks, shadows, shadowSplit, midSplit, highlightSplit};
}

} // namespace

// Neutrality depends on the four amounts alone. The splits here are out of order on purpose and
// must not matter.
TEST(ParametricCurveTest, NeutralCurveReturnsItsInputUnclamped) {
    const ParametricCurve neutral = parametric(0, 0, 0, 0, 0.9, 0.1, 0.3);
    EXPECT_TRUE(neutral.isNeutral());
    // Exact equality, with inputs outside 0 to 1, shows that a neutral curve hands its input back
    // without clamping or arithmetic.
    for (double x : {-0.3, 0.0, 0.4, 1.5}) EXPECT_EQ(neutral.evaluate(x), x);
    EXPECT_FALSE(parametric(0, 0, 0, -0.1).isNeutral());
}

TEST(ParametricCurveTest, RegionBumpsAtKnownPoints) {
    struct Case {
        ParametricCurve curve;
        double x;
        double expected;
    };
    // In the first row the shadows region spans 0 to 0.25, so its centre is 0.125 and its peak 1 *
    // 0.25 / 2 = 0.125. In the mixed rows bumps reach past their own region: at 0.1 the shadows
    // bump alone would give 0.1 - 0.06 * 0.309 = 0.0815, yet 0.0852 is expected because the
    // neighbours add to it.
    const Case cases[] = {
        // A bump's peak is amount/100 * width / 2 at its centre, scaled by sin(pi x).
        {parametric(0, 0, 0, 100), 0.125, 0.125 + std::sin(0.125 * std::numbers::pi) * 0.125},
        // Collapsed boundaries give the empty darks region a width of 0.05.
        {parametric(0, 0, 100, 0, 0.5, 0.5), 0.5, 0.525},
        {parametric(30, -20, 40, -60, 0.2, 0.45, 0.8), 0.1, 0.08524703729635522},
        {parametric(30, -20, 40, -60, 0.2, 0.45, 0.8), 0.5, 0.49385743624262085},
        {parametric(30, -20, 40, -60, 0.2, 0.45, 0.8), 0.9, 0.9053745161870806},
        // Any non-zero amount clamps the result.
        {parametric(100, 0, 0, 0), 1.5, 1},
        {parametric(100, 0, 0, 0), -0.5, 0},
        {parametric(0, 0, 0, -400), 0.1, 0},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.curve.evaluate(c.x), c.expected, 1e-12) << c.x;
}

// The factor sin(pi x) vanishes at both ends, whatever the amounts. At 0 this is exact; at 1 the
// floating-point sine of pi is a tiny non-zero number, hence the tolerance.
TEST(ParametricCurveTest, EndsStayPinned) {
    for (const auto& curve : {parametric(100, 100, 100, 100), parametric(-100, -100, -100, -100),
                              parametric(37, -12, 80, 5, 0.1, 0.7, 0.95)}) {
        EXPECT_EQ(curve.evaluate(0), 0);
        EXPECT_NEAR(curve.evaluate(1), 1, 1e-15);
    }
}

TEST(MonotoneCubicSplineTest, DegenerateListsGiveTheIdentity) {
    // Fewer than two usable points remain in each list. In the third, the x values lie within
    // 0.0000008 of the first and collapse into it; in the fourth, one NaN coordinate is enough to
    // discard a point.
    const std::vector<Points> lists{
        {},
        {{0.3, 0.9}},
        {{0.5, 0.1}, {0.5000004, 0.9}, {0.5000008, 0.4}},
        {{notANumber, 0.2}, {0.4, notANumber}},
    };
    for (const auto& points : lists) {
        const MonotoneCubicSpline spline(points);
        // The fallback is stored as the real points (0, 0) and (1, 1), so evaluation needs no
        // special case to return its input.
        EXPECT_EQ(spline.xs(), (std::vector<double>{0, 1}));
        EXPECT_EQ(spline.ys(), (std::vector<double>{0, 1}));
        EXPECT_DOUBLE_EQ(spline.evaluate(0.3), 0.3);
    }
}

// Points are clamped, ordered by x and thinned, in a way that makes the first of a close group
// win.
TEST(MonotoneCubicSplineTest, KeepsTheFirstOfNearEqualPointsAndClampsToTheUnitSquare) {
    struct Case {
        Points points;
        std::vector<double> xs;
        std::vector<double> ys;
    };
    // Clamping comes before thinning: in the second row x = 1.2 becomes 1 and then loses to the
    // point already there. In the third row the points become (1, 0.3), (0, 0) and (0.5, 1), and
    // are then sorted.
    const Case cases[] = {
        {{{0, 0}, {0.5, 0.5}, {0.5000005, 0.9}, {1, 1}}, {0, 0.5, 1}, {0, 0.5, 1}},
        {{{0, 0}, {1, 1}, {1.2, 0.3}}, {0, 1}, {0, 1}},
        {{{1.2, 0.3}, {-0.5, -2}, {0.5, 7}}, {0, 0.5, 1}, {0, 1, 0.3}},
        // Equal x keep their given order, so the first listed wins.
        {{{1, 1}, {0.5, 0.2}, {0, 0}, {0.5, 0.9}}, {0, 0.5, 1}, {0, 0.2, 1}},
        // Just over the threshold is kept.
        {{{0, 0}, {0.5, 0.5}, {0.5000011, 0.6}, {1, 1}}, {0, 0.5, 0.5000011, 1}, {0, 0.5, 0.6, 1}},
    };
    for (const auto& c : cases) {
        const MonotoneCubicSpline spline(c.points);
        EXPECT_EQ(spline.xs(), c.xs);
        EXPECT_EQ(spline.ys(), c.ys);
        // The curve must pass through each point that was kept.
        for (std::size_t i = 0; i < c.xs.size(); ++i) EXPECT_DOUBLE_EQ(spline.evaluate(c.xs[i]), c.ys[i]);
    }
}

// Checks the tangents themselves and then the property they exist for: no overshoot and no change
// of direction between two neighbouring points.
TEST(MonotoneCubicSplineTest, TangentsFollowFritschCarlson) {
    struct Case {
        Points points;
        std::vector<double> tangents;
    };
    // In the last row the segment slopes are 5, 0.5 and 0.5625, so the averaged inner tangents
    // start at 2.75 and 0.53125. Divided by the middle slope these are alpha = 5.5 and beta =
    // 1.0625. Scaling both by 3 / sqrt(31.38) = 0.5356 gives 1.4728 and 0.2845.
    const Case cases[] = {
        // A step down: zero tangents at the turning points.
        {{{0, 0}, {0.4, 0.8}, {0.6, 0.2}, {1, 1}}, {2, 0, 0, 2}},
        // A flat run zeroes both ends of that segment.
        {{{0, 0}, {0.3, 0.5}, {0.7, 0.5}, {1, 1}}, {5.0 / 3.0, 0, 0, 5.0 / 3.0}},
        // Steep then shallow: alpha^2 + beta^2 = 31.38 > 9 on the second segment, so both shrink.
        {{{0, 0}, {0.1, 0.5}, {0.2, 0.55}, {1, 1}}, {5, 1.4727704022645993, 0.28451246407384306, 0.5625}},
    };
    for (const auto& c : cases) {
        const MonotoneCubicSpline spline(c.points);
        // Stops the test on a size mismatch, because the loop below indexes both lists.
        ASSERT_EQ(spline.tangents().size(), c.tangents.size());
        for (std::size_t i = 0; i < c.tangents.size(); ++i) EXPECT_NEAR(spline.tangents()[i], c.tangents[i], 1e-12) << i;

        // Between two points the curve never leaves their range.
        const auto& xs = spline.xs();
        const auto& ys = spline.ys();
        for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
            const double low = std::min(ys[i], ys[i + 1]), high = std::max(ys[i], ys[i + 1]);
            // Starting from the left point makes the first sample count in the direction check as
            // well.
            double previous = ys[i];
            for (int k = 1; k < 100; ++k) {
                // The product is already a double when it is divided by 100, so k / 100 is not cut
                // to an integer.
                const double y = spline.evaluate(xs[i] + (xs[i + 1] - xs[i]) * k / 100);
                EXPECT_GE(y, low - 1e-15);
                EXPECT_LE(y, high + 1e-15);
                // The samples must keep moving the way the segment goes, rising or falling; a flat
                // segment takes the rising branch. The small margin allows for rounding.
                EXPECT_TRUE(ys[i + 1] >= ys[i] ? y >= previous - 1e-15 : y <= previous + 1e-15);
                previous = y;
            }
        }
    }
}

// Points on a straight line must give that line, and inputs beyond the first or last point return
// that point's y.
TEST(MonotoneCubicSplineTest, DiagonalIsExactAndEndsAreHeldFlat) {
    const MonotoneCubicSpline diagonal({{0, 0}, {0.2, 0.2}, {0.7, 0.7}, {1, 1}});
    for (int i = 0; i <= 100; ++i) EXPECT_NEAR(diagonal.evaluate(i / 100.0), i / 100.0, 1e-12);

    // The points are given in reverse, so the held values also show that the spline sorted them:
    // 0.3 on the left, 0.6 on the right.
    const MonotoneCubicSpline inner({{0.8, 0.6}, {0.2, 0.3}});
    EXPECT_EQ(inner.evaluate(-1), 0.3);
    EXPECT_EQ(inner.evaluate(0.1), 0.3);
    EXPECT_EQ(inner.evaluate(0.9), 0.6);
    // Two points give a straight segment: halfway between x 0.2 and 0.8 the value is (0.3 + 0.6) /
    // 2 = 0.45.
    EXPECT_DOUBLE_EQ(inner.evaluate(0.5), 0.45);
}

TEST(ToneCurveTest, ChannelSetterSortsAndFieldsStoreAsGiven) {
    ToneCurve curve;
    curve.setPoints(CurveChannel::red, {{1, 1}, {0, 0}});
    EXPECT_EQ(curve.red, (Points{{0, 0}, {1, 1}}));
    EXPECT_EQ(curve[CurveChannel::red], curve.red);

    // The sort is stable and puts NaN last, so the two points at x = 0.5 keep their given order.
    // Nothing is dropped here, since thinning is left to the spline. NaN needs its own rule in the
    // ordering, as a plain comparison with it is false both ways.
    curve.setPoints(CurveChannel::blue, {{0.5, 0.9}, {notANumber, 0}, {0.2, 0.1}, {0.5, 0.3}});
    ASSERT_EQ(curve.blue.size(), 4u);
    EXPECT_EQ(curve.blue[0], (CurvePoint{0.2, 0.1}));
    EXPECT_EQ(curve.blue[1], (CurvePoint{0.5, 0.9}));
    EXPECT_EQ(curve.blue[2], (CurvePoint{0.5, 0.3}));
    EXPECT_TRUE(std::isnan(curve.blue[3].x));

    // Direct assignment bypasses the setter, so the list stays reversed in storage.
    curve.green = {{1, 1}, {0, 0}};
    EXPECT_EQ(curve[CurveChannel::green], (Points{{1, 1}, {0, 0}}));
    // The spline sorts for itself.
    const auto table = curve.lookupTable(CurveChannel::green, 5);
    // Five entries cover 0 to 1 in steps of 1/4, and the reversed diagonal still yields the
    // identity.
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(table[i], i / 4.0, 1e-12);

    curve.setPoints(CurveChannel::rgb, points(ToneCurve::Preset::strongContrast));
    EXPECT_EQ(curve.rgb, points(ToneCurve::Preset::strongContrast));
}

TEST(ToneCurveTest, Neutrality) {
    // A point may be off the diagonal by 5e-10 and still count as neutral. An empty list is
    // neutral too, and so are moved splits while the amounts are zero.
    const std::vector<std::pair<const char*, void (*)(ToneCurve&)>> neutral{
        {"default", [](ToneCurve&) {}},
        {"diagonal points", [](ToneCurve& c) { c.red = {{0.3, 0.3}, {0.7, 0.7 + 5e-10}}; }},
        {"empty list", [](ToneCurve& c) { c.rgb = {}; }},
        {"moved boundaries", [](ToneCurve& c) { c.parametric.midSplit = 0.9; }},
    };
    // The limit is strict enough to reject an offset of exactly 1e-9. A NaN point counts as an
    // edit, even though the spline would discard it and fall back to the identity.
    const std::vector<std::pair<const char*, void (*)(ToneCurve&)>> edited{
        {"off the diagonal by 1e-9", [](ToneCurve& c) { c.blue = {{0, 1e-9}, {1, 1}}; }},
        {"region amount", [](ToneCurve& c) { c.parametric.lights = 1; }},
        {"preset", [](ToneCurve& c) { c.setPoints(CurveChannel::green, points(ToneCurve::Preset::mediumContrast)); }},
        {"NaN point", [](ToneCurve& c) { c.rgb = {{notANumber, notANumber}}; }},
    };
    // Each change is applied to a fresh curve, so one case cannot hide another.
    for (const auto& [name, change] : neutral) {
        ToneCurve curve;
        change(curve);
        EXPECT_TRUE(curve.isNeutral()) << name;
    }
    for (const auto& [name, change] : edited) {
        ToneCurve curve;
        change(curve);
        EXPECT_FALSE(curve.isNeutral()) << name;
    }
}

// An input passes through the parametric curve, then the master rgb curve, then the channel's own
// curve; asking for the rgb table stops after the master.
TEST(ToneCurveTest, LookupTableComposesParametricThenMasterThenChannel) {
    ToneCurve identity;
    const auto table = identity.lookupTable(CurveChannel::blue, 256);
    ASSERT_EQ(table.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(table[i], i / 255.0, 1e-12);

    ToneCurve curve;
    curve.rgb = {{0, 0}, {1, 0.5}};             // halves
    curve.red = {{0, 0}, {0.5, 1}, {1, 1}};     // doubles, then flat
    // Three entries take the inputs 0, 0.5 and 1, each halved by the master curve.
    EXPECT_EQ(curve.lookupTable(CurveChannel::rgb, 3), (std::vector<double>{0, 0.25, 0.5}));
    // Master first: 0.5 -> 0.25 -> 0.625; the other order would give 0.5.
    const auto red = curve.lookupTable(CurveChannel::red, 3);
    ASSERT_EQ(red.size(), 3u);
    EXPECT_EQ(red[0], 0);
    // The first red segment has tangents 2 and 0 over a width of 0.5. At its middle, 0.25, the
    // cubic gives (0 + 1) / 2 + 0.5 * (2 - 0) / 8 = 0.625, not the 0.5 of a straight line.
    EXPECT_DOUBLE_EQ(red[1], 0.625);
    EXPECT_DOUBLE_EQ(red[2], 1);
    // Green still has its default diagonal, so its table shows the master curve alone.
    EXPECT_EQ(curve.lookupTable(CurveChannel::green, 2), (std::vector<double>{0, 0.5}));

    curve.parametric.shadows = 100;
    const auto withShadows = curve.lookupTable(CurveChannel::rgb, 9);
    // Entry 1 of 9 is the input 1/8 = 0.125, the centre of the shadows region. The bump lifts it
    // to 0.1728 and the master curve then halves it, which proves the parametric step comes first.
    EXPECT_NEAR(withShadows[1], 0.17283542904563623 / 2, 1e-12);

    // Counts of zero or less give an empty table. A single entry is the input 0, a case that needs
    // care because the spacing 1 / (count - 1) would divide by zero.
    EXPECT_TRUE(curve.lookupTable(CurveChannel::rgb, 0).empty());
    EXPECT_TRUE(curve.lookupTable(CurveChannel::rgb, -4).empty());
    EXPECT_EQ(curve.lookupTable(CurveChannel::rgb, 1), (std::vector<double>{0}));
}

// The raw texts are also the JSON form, so renaming one would stop stored curves from being read.
TEST(ToneCurveTest, PresetsAndChannelsAsText) {
    EXPECT_EQ(points(ToneCurve::Preset::linear), (Points{{0, 0}, {1, 1}}));
    EXPECT_EQ(points(ToneCurve::Preset::mediumContrast), (Points{{0, 0}, {0.25, 0.21}, {0.5, 0.5}, {0.75, 0.79}, {1, 1}}));
    EXPECT_EQ(points(ToneCurve::Preset::strongContrast), (Points{{0, 0}, {0.25, 0.17}, {0.5, 0.5}, {0.75, 0.84}, {1, 1}}));

    const auto presets = allCases<ToneCurve::Preset>();
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(rawValue(presets[1]), "mediumContrast");
    EXPECT_EQ(id(presets[1]), "mediumContrast");
    EXPECT_EQ(fromRawValue<ToneCurve::Preset>("strongContrast"), ToneCurve::Preset::strongContrast);

    const auto channels = allCases<CurveChannel>();
    std::vector<std::string> texts;
    for (auto channel : channels) texts.push_back(coding::encode(channel).get<std::string>());
    EXPECT_EQ(texts, (std::vector<std::string>{"rgb", "red", "green", "blue"}));
    // JSON("green") holds a string value; the text is not parsed as JSON.
    EXPECT_EQ(coding::decode<CurveChannel>(JSON("green")), CurveChannel::green);
    EXPECT_EQ(id(CurveChannel::rgb), "rgb");
    // Matching is case-sensitive. Unknown text gives an empty result from fromRawValue but an
    // exception from decode.
    EXPECT_FALSE(fromRawValue<CurveChannel>("RGB"));
    EXPECT_THROW(coding::decode<CurveChannel>(JSON("luma")), DecodingError);
}

// Zero and minus zero compare equal although their bits differ, so the hash must treat them alike
// or equal curves could land in different buckets.
TEST(ToneCurveTest, EqualCurvesHashAlike) {
    ToneCurve a, b;
    a.red = {{0.2, 0.0}};
    b.red = {{0.2, -0.0}};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ToneCurve>{}(a), std::hash<ToneCurve>{}(b));
    b.red.push_back({1, 1});
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<ToneCurve>{}(a), std::hash<ToneCurve>{}(b));
    // Starting again from a copy of a leaves the split as the sole difference. It counts for
    // equality even though it does not affect neutrality on its own.
    b = a;
    b.parametric.midSplit = 0.6;
    EXPECT_NE(a, b);
    b = a;
    b.red = {{0.2, notANumber}};
    // A curve holding NaN is not even equal to itself, so it cannot be found again by comparison.
    EXPECT_NE(b, b);
}

TEST(ToneCurveJSONTest, DefaultFormAndRoundTrip) {
    const auto expected = JSON::parse(R"({"parametric": {"highlights": 0, "lights": 0, "darks": 0, "shadows": 0,
        "shadowSplit": 0.25, "midSplit": 0.5, "highlightSplit": 0.75},
        "rgb": [{"x": 0, "y": 0}, {"x": 1, "y": 1}], "red": [{"x": 0, "y": 0}, {"x": 1, "y": 1}],
        "green": [{"x": 0, "y": 0}, {"x": 1, "y": 1}], "blue": [{"x": 0, "y": 0}, {"x": 1, "y": 1}]})");
    // The default curve is written in full: no field is left out for having its default value.
    EXPECT_EQ(coding::encode(ToneCurve()), expected);

    ToneCurve curve;
    curve.parametric = parametric(12.5, -3, 40, -100, 0.3, 0.55, 0.7);
    curve.rgb = {{1, 1}, {0.5, 0.6}, {0.5, 0.6}, {-0.2, 1.4}};  // read back unsorted, duplicated, unclamped
    curve.red = {};
    curve.blue = points(ToneCurve::Preset::mediumContrast);
    // Going through dumped text and not just a JSON value shows that the doubles survive printing
    // and parsing, and that reading neither sorts, thins nor clamps the points.
    EXPECT_EQ(coding::decode<ToneCurve>(parseJSON(coding::encode(curve).dump())), curve);
}

// Reading a curve on its own demands each key, unlike a whole recipe document, where a toneCurve
// with just "green" is filled up with defaults.
TEST(ToneCurveJSONTest, StrictReadsAndUnwritableNumbers) {
    const auto base = coding::encode(ToneCurve());
    for (const char* key : {"parametric", "rgb", "red", "green", "blue"}) {
        // A fresh copy for each key means exactly one is missing at a time.
        auto json = base;
        json.erase(key);
        EXPECT_THROW(coding::decode<ToneCurve>(json), DecodingError) << key;
    }
    for (const char* key : {"highlights", "lights", "darks", "shadows", "shadowSplit", "midSplit", "highlightSplit"}) {
        auto json = base;
        json["parametric"].erase(key);
        EXPECT_THROW(coding::decode<ToneCurve>(json), DecodingError) << key;
    }
    // An absent coordinate is keyNotFound; a string for a number, or the wrong container, is
    // typeMismatch. A point has to be an object, so the pair form [0, 1] is refused.
    const std::vector<std::pair<const char*, DecodingError::Kind>> badLists{
        {R"([{"x": 0}])", DecodingError::Kind::keyNotFound},
        {R"([{"x": 0, "y": "1"}])", DecodingError::Kind::typeMismatch},
        {R"({"x": 0, "y": 1})", DecodingError::Kind::typeMismatch},
        {R"([[0, 1]])", DecodingError::Kind::typeMismatch},
    };
    for (const auto& [list, kind] : badLists) {
        auto json = base;
        json["green"] = JSON::parse(list);
        // Caught by hand because the kind of the error is checked and not just its type.
        try {
            coding::decode<ToneCurve>(json);
            ADD_FAILURE() << list << " was read";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), kind) << list;
        }
    }

    ToneCurve curve;
    curve.rgb.push_back({0.5, std::numeric_limits<double>::infinity()});
    EXPECT_THROW(coding::encode(curve), EncodingError);
    // Resetting the curve removes the infinity, so the second failure can come from the NaN split
    // alone.
    curve = ToneCurve();
    curve.parametric.midSplit = notANumber;
    EXPECT_THROW(coding::encode(curve), EncodingError);
}

// Titles go through the process-wide localizer. The plain "Linear" has to be checked before a
// localizer is installed.
TEST(ToneCurveTest, PresetTitlesAreLocalized) {
    EXPECT_EQ(title(ToneCurve::Preset::linear), "Linear");
    // Joining the comment and the text shows that both reach the localizer, and in which order.
    setLocalizer([](const std::string& text, const std::string& comment) { return comment + ": " + text; });
    EXPECT_EQ(title(ToneCurve::Preset::mediumContrast), "Tone curve preset: Medium Contrast");
    EXPECT_EQ(title(ToneCurve::Preset::strongContrast), "Tone curve preset: Strong Contrast");
    // An empty function takes the replacement out again; otherwise later tests in the same process
    // would see prefixed titles.
    setLocalizer({});
}
