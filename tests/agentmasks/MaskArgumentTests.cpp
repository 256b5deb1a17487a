/*
 * Checks how JSON arguments turn into mask shapes, brush strokes, points, local adjustments and
 * mask operations, with no photo or session involved. Shape tests go through shapeOf, which parses
 * text and calls maskShape, or through shapeError, which turns a refusal into its message. The
 * expected values separate three outcomes: numbers out of range are mostly clamped, values of a
 * wrong type mostly leave the default or previous value, and bad points, kinds or strokes throw.
 * The brush tests also pin the spacing of dabs and how it widens to fit a bound.
 */
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VodazVivo/agent-tools/AgentToolError.h"
#include "VodazVivo/agent-tools/MaskArguments.h"
#include "tests/recipe/DecimalCommaLocale.h"

namespace {

using olvani::JSONValue;
using veldra::BrushDab;
using veldra::BrushStroke;
using veldra::MaskShape;
using veldra::NormalizedPoint;
using namespace vodaz::mask_arguments;

// Shared by the tests and constant. A stroke takes size, feather, flow and density from here when
// its JSON leaves them out.
const vodaz::BrushSettings brushDefaults;

// A null previous stands for a new mask, a non-null one for an update. The bound limits the dabs
// of the whole shape; tests pass a small one to force widening without huge input.
MaskShape shapeOf(const std::string& json, const MaskShape* previous = nullptr, std::size_t bound = dabBound) {
    const auto value = JSONValue::parse(json);
    return maskShape(&value, previous, brushDefaults, bound);
}

// Catches the tool error alone, so an exception of another type still fails the test. The fallback
// text equals none of the expected messages, so input accepted by mistake shows up as a mismatch.
std::string shapeError(const std::string& json, const MaskShape* previous = nullptr) {
    try {
        shapeOf(json, previous);
    } catch (const vodaz::AgentToolError& error) {
        return error.message();
    }
    return "(no error)";
}

// Sums over all strokes because the bound applies to the shape as a whole. The shape must be a
// brush, as the result of the cast is dereferenced directly.
std::size_t dabTotal(const MaskShape& shape) {
    const auto& strokes = shape.as<MaskShape::Brush>()->strokes;
    // The start value fixes the type of the sum; a plain 0 would add up in int.
    return std::accumulate(strokes.begin(), strokes.end(), std::size_t(0),
                           [](std::size_t sum, const BrushStroke& stroke) { return sum + stroke.dabs.size(); });
}

TEST(MaskShapeArgument, ReadsEveryKindWithItsDefaultsAndBounds) {
    struct Case {
        const char* json;
        MaskShape expected;
    };
    // The color_range row shows that limits differ by field: hue -30 stays, while hue_range 500
    // becomes 180, min_saturation 2 becomes 1 and feather 101 becomes 100. A radius of 1e6 is also
    // kept. Points may be written as a pair or as an object with x and y.
    const Case cases[] = {
        {R"({"kind":"linear_gradient"})", MaskShape::linearGradient({0.5, 0}, {0.5, 0.5})},
        {R"({"kind":"linear_gradient","start":[0,1],"end":{"x":1,"y":0.25}})",
         MaskShape::linearGradient({0, 1}, {1, 0.25})},
        {R"({"kind":"radial_gradient","radius_y":1e6,"feather":-0.0})",
         MaskShape::radialGradient({0.5, 0.5}, 0.25, 1e6, 0)},
        // A lower bound above the upper one is taken as sent.
        {R"({"kind":"luminance_range","lower":0.9,"upper":0.1})", MaskShape::luminanceRange(0.9, 0.1, 30)},
        {R"({"kind":"color_range","hue":-30,"hue_range":500,"min_saturation":2,"feather":101})",
         MaskShape::colorRange(-30, 180, 1, 100)},
        // Values of another kind keep the defaults; unknown keys are ignored.
        {R"({"kind":"radial_gradient","radius_x":"big","feather":true,"colour":"red"})",
         MaskShape::radialGradient({0.5, 0.5}, 0.25, 0.25, 50)},
        {R"({"kind":"sky","start":"anything"})", MaskShape::sky()},
        {R"({"kind":"subject"})", MaskShape::subject()},
    };
    // -0.0 equals 0 in this comparison, so the table cannot see the sign; the signbit check below
    // exists for that.
    for (const auto& c : cases) EXPECT_EQ(shapeOf(c.json), c.expected) << c.json;
    // A rounded -0 never shows as such.
    EXPECT_FALSE(std::signbit(shapeOf(R"({"kind":"radial_gradient","feather":-0.0})")
                                  .as<MaskShape::RadialGradient>()
                                  ->feather));
}

TEST(MaskShapeArgument, AnUpdateStartsFromThePreviousShapeOfTheSameKind) {
    // Every value differs from the radial defaults, so a field that fell back to its default
    // instead of being kept would show.
    const auto radial = MaskShape::radialGradient({0.2, 0.3}, 0.1, 0.4, 70);
    // Without a kind the previous shape supplies it, and the fields not sent keep their previous
    // values.
    EXPECT_EQ(shapeOf(R"({"feather":10})", &radial), MaskShape::radialGradient({0.2, 0.3}, 0.1, 0.4, 10));
    EXPECT_EQ(shapeOf(R"({"kind":"radial_gradient","center":[0.9,0.9]})", &radial),
              MaskShape::radialGradient({0.9, 0.9}, 0.1, 0.4, 70));
    // Another kind starts from that kind's defaults, nothing taken over.
    const auto linear = MaskShape::linearGradient({0.1, 0.1}, {0.9, 0.9});
    EXPECT_EQ(shapeOf(R"({"kind":"radial_gradient"})", &linear), MaskShape::radialGradient({0.5, 0.5}, 0.25, 0.25, 50));

    const auto brush = shapeOf(R"({"kind":"brush","strokes":[{"points":[[0.1,0.1],[0.2,0.1]]}]})");
    EXPECT_EQ(shapeOf(R"({"kind":"brush"})", &brush), brush);
    // Strokes that are not an array count as not sent, so the painted strokes survive.
    EXPECT_EQ(shapeOf(R"({"strokes":"none"})", &brush), brush);
    const auto replaced =
        shapeOf(R"({"kind":"brush","strokes":[{"points":[[0.5,0.5]]},{"points":[[0.6,0.6]]}]})", &brush);
    // Two strokes, not three: a sent array replaces the previous strokes instead of adding to
    // them.
    ASSERT_EQ(replaced.as<MaskShape::Brush>()->strokes.size(), 2u);
    EXPECT_EQ(replaced.as<MaskShape::Brush>()->strokes[0].dabs, (std::vector<BrushDab>{{0.5, 0.5}}));
    // An empty array is a valid value and clears the brush, unlike a missing or mistyped one,
    // which keeps the strokes.
    EXPECT_TRUE(shapeOf(R"({"kind":"brush","strokes":[]})", &brush).as<MaskShape::Brush>()->strokes.empty());
}

TEST(MaskShapeArgument, RefusesWhatItCannotRead) {
    const std::string kinds =
        "shape.kind must be linear_gradient, radial_gradient, brush, luminance_range, color_range, sky or subject.";
    // The message names the field at fault: start, end or center, and "point" for those inside
    // strokes.
    const auto point = [](const std::string& name) {
        return name + " must be {\"x\": …, \"y\": …} with values 0...1.";
    };
    // A valid previous shape for two rows, showing that it rescues neither a misspelled kind nor a
    // new brush without strokes.
    const auto linear = MaskShape::linearGradient({0.5, 0}, {0.5, 0.5});
    struct Case {
        const char* json;
        std::string message;
        // Lets rows that do not need a previous shape leave it out.
        const MaskShape* previous = nullptr;
    };
    // Points are stricter than other fields. An x of 1.2 is refused rather than clamped, and a
    // start of null is refused, while a mistyped radius just keeps its default. One stroke without
    // points fails the whole shape, even after a good one.
    const Case cases[] = {
        {"[]", "shape must be an object with a kind."},
        {R"("linear_gradient")", "shape must be an object with a kind."},
        {"{}", kinds},
        {R"({"kind":"Linear_Gradient"})", kinds, &linear},
        {R"({"kind":7})", kinds},
        {R"({"kind":"brush"})", "brush needs strokes: [{\"points\": [[x, y], …]}]."},
        {R"({"kind":"brush"})", "brush needs strokes: [{\"points\": [[x, y], …]}].", &linear},
        {R"({"kind":"brush","strokes":[{"points":[]}]})", "Each stroke needs points."},
        {R"({"kind":"brush","strokes":[[[0.5,0.5]]]})", "Each stroke needs points."},
        {R"({"kind":"brush","strokes":[{"points":[[0.5,0.5]]},{"size":0.1}]})", "Each stroke needs points."},
        {R"({"kind":"brush","strokes":[{"points":[[0.5]]}]})", point("point")},
        {R"({"kind":"brush","strokes":[{"points":[[0.5,0.5,0.5]]}]})", point("point")},
        {R"({"kind":"brush","strokes":[{"points":[{"x":1.2,"y":0.5}]}]})", point("point")},
        {R"({"kind":"brush","strokes":[{"points":[["0.5","0.5"]]}]})", point("point")},
        {R"({"kind":"linear_gradient","start":null})", point("start")},
        {R"({"kind":"linear_gradient","end":{"x":0.5}})", point("end")},
        {R"({"kind":"radial_gradient","center":[-0.01,0.5]})", point("center")},
    };
    for (const auto& c : cases) EXPECT_EQ(shapeError(c.json, c.previous), c.message) << c.json;
}

TEST(MaskShapeArgument, APointMustBeFinite) {
    // Only a hand-built value holds these; JSON text has none.
    for (const double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        // NaN makes every ordered comparison false, so a check for "below 0 or above 1" would let
        // it through. Both spellings of a point are tried, with the bad value once in x and once
        // in y.
        EXPECT_THROW(maskPoint(JSONValue(JSONValue::Array{bad, 0.5}), "point"), vodaz::AgentToolError);
        EXPECT_THROW(maskPoint(JSONValue(JSONValue::Object{{"x", 0.5}, {"y", bad}}), "point"), vodaz::AgentToolError);
    }
    // Both ends of the range belong to it.
    EXPECT_EQ(maskPoint(JSONValue(JSONValue::Object{{"x", 0.0}, {"y", 1.0}}), "point"), (NormalizedPoint{0, 1}));
}

TEST(MaskStrokeArgument, TakesTheFixedBrushDefaultsAndClamps) {
    const auto single = maskStroke(JSONValue::parse(R"({"points":[[0.1,0.1]]})"), brushDefaults);
    EXPECT_EQ(single.dabs, (std::vector<BrushDab>{{0.1, 0.1}}));
    EXPECT_EQ(single.size, 0.08);
    EXPECT_EQ(single.feather, 60);
    EXPECT_EQ(single.flow, 50);
    EXPECT_EQ(single.density, 100);
    EXPECT_FALSE(single.erases);

    // Each number lies outside its range: size 1 becomes 0.5, flow 0 and density -3 become 1,
    // feather 150 becomes 100.
    const auto clamped = maskStroke(
        JSONValue::parse(R"({"points":[[0.1,0.1]],"size":1,"flow":0,"density":-3,"feather":150,"erase":true})"),
        brushDefaults);
    EXPECT_EQ(clamped.size, 0.5);
    EXPECT_EQ(clamped.flow, 1);
    EXPECT_EQ(clamped.density, 1);
    EXPECT_EQ(clamped.feather, 100);
    EXPECT_TRUE(clamped.erases);
    EXPECT_EQ(maskStroke(JSONValue::parse(R"({"points":[[0.1,0.1]],"size":0,"erase":1})"), brushDefaults).size, 0.002);
    // The number 1 does not count as true, so such a stroke paints.
    EXPECT_FALSE(maskStroke(JSONValue::parse(R"({"points":[[0.1,0.1]],"erase":1})"), brushDefaults).erases);
    // Strokes built by separate calls get different ids.
    EXPECT_NE(single.id, clamped.id);
}

TEST(BrushDabSpacing, CutsEachSegmentEvenlyAndEndsOnItsPoint) {
    // Size 0.08: a quarter of it apart, six dabs from x 0 to 0.1.
    const auto stroke = maskStroke(JSONValue::parse(R"({"points":[[0,0],[0.1,0]],"size":0.08})"), brushDefaults);
    // A quarter of 0.08 is 0.02, and 0.1 / 0.02 makes five steps; the dab on the first point is
    // the sixth.
    ASSERT_EQ(stroke.dabs.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        // Dabs between the points come from arithmetic and may be off by a rounding error, hence
        // the tolerance.
        EXPECT_NEAR(stroke.dabs[i].x, 0.02 * double(i), 1e-12);
        EXPECT_EQ(stroke.dabs[i].y, 0);
    }
    // Two equal points in a row add one more dab at the same place.
    EXPECT_EQ(brushDabs({{0.3, 0.3}, {0.3, 0.3}}, 0.02), (std::vector<BrushDab>{{0.3, 0.3}, {0.3, 0.3}}));
    // The spacing is at least 0.001: a segment of 0.01 has ten steps, not a hundred.
    EXPECT_EQ(brushDabs({{0, 0}, {0.01, 0}}, 0.0001).size(), 11u);

    // Every segment ends exactly on its point, whatever the rounding of its steps.
    const std::vector<NormalizedPoint> points{{0.1, 0.7}, {0.3, 0.1}, {0.97, 0.33}, {0.01, 0.99}};
    const auto dabs = brushDabs(points, 0.0123);
    // brushDabCount must agree with what brushDabs really produces, also for a spacing that does
    // not divide the segments evenly.
    EXPECT_EQ(dabs.size(), brushDabCount(points, 0.0123));
    // Moves on only when a dab equals the next point exactly, so reaching the full count proves
    // that the points are hit without rounding and in order.
    std::size_t matched = 0;
    for (const auto& dab : dabs)
        if (matched < points.size() && dab.x == points[matched].x && dab.y == points[matched].y) ++matched;
    EXPECT_EQ(matched, points.size());
    EXPECT_EQ(dabs.back(), (BrushDab{0.01, 0.99}));
}

TEST(BrushDabBound, WidensTheSpacingOfAllStrokesToFitAndCutsNothing) {
    // Two strokes of 51 dabs each against a bound of 100: one common widening brings each to 50.
    const char* twoStrokes = R"({"kind":"brush","strokes":[{"points":[[0,0],[1,0]]},{"points":[[0,1],[1,1]]}]})";
    // 1 / 0.02 makes 50 steps and so 51 dabs a stroke, 102 together. A bound of exactly 102 is
    // still met, so nothing widens.
    EXPECT_EQ(dabTotal(shapeOf(twoStrokes, nullptr, 102)), 102u);
    const auto widened = shapeOf(twoStrokes, nullptr, 100);
    EXPECT_EQ(dabTotal(widened), 100u);
    // The wider spacing must still start and end on the stroke's own points.
    for (const auto& stroke : widened.as<MaskShape::Brush>()->strokes) {
        EXPECT_EQ(stroke.dabs.front().x, 0);
        EXPECT_EQ(stroke.dabs.back().x, 1);
        EXPECT_EQ(stroke.size, 0.08); // only the spacing widens
    }
    // When the points alone pass the bound, each keeps its dab and there is no other.
    const auto points = maskStroke(JSONValue::parse(R"({"points":[[0,0],[1,0],[1,1],[0,1],[0,0]]})"), brushDefaults, 3);
    // Five points against a bound of 3 give five dabs: the bound gives way before a point is
    // dropped.
    EXPECT_EQ(points.dabs, (std::vector<BrushDab>{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}));
}

TEST(BrushDabBound, TenThousandCornerToCornerSegmentsStayWithinTheBound) {
    // The worst spacing: 1,415 dabs a segment, over fourteen million unbounded.
    std::string text = "[[0,0]";
    // Odd steps go to (1,1) and even ones back to (0,0). With the starting point that makes 10,001
    // points, and the last one is (0,0) because 10,000 is even.
    for (int i = 1; i <= 10'000; ++i) text += i % 2 ? ",[1,1]" : ",[0,0]";
    const auto points = JSONValue::parse(text + "]");
    const JSONValue shape(JSONValue::Object{
        {"kind", "brush"},
        {"strokes", JSONValue::Array{JSONValue::Object{{"points", points}, {"size", 0.002}}}}});
    // The bound is left out here, so the default of maskShape itself is tested.
    const auto brush = maskShape(&shape, nullptr, brushDefaults);
    const auto& dabs = brush.as<MaskShape::Brush>()->strokes.front().dabs;
    EXPECT_LE(dabs.size(), dabBound);
    // The least widening that fits: within a segment's worth of the bound.
    EXPECT_GT(dabs.size(), dabBound - 10'001);
    // Every point is still passed through, in order; no segment is cut short.
    std::size_t corners = 0;
    for (const auto& dab : dabs)
        if ((dab.x == 0 && dab.y == 0) || (dab.x == 1 && dab.y == 1)) ++corners;
    // Dabs inside a segment lie strictly between the corners, so the count is exactly the number
    // of points.
    EXPECT_EQ(corners, 10'001u);
    EXPECT_EQ(dabs.back(), (BrushDab{0, 0}));
}

TEST(MaskAdjustmentsArgument, MergesKnownKeysInTableOrderWithTheirEntries) {
    veldra::LocalAdjustments adjustments;
    // Set beforehand to show what a merge leaves alone: contrast is sent as text and dehaze is not
    // sent, so both keep their values.
    adjustments.contrast = 12;
    adjustments.dehaze = 7;
    const auto given = JSONValue::parse(R"({"exposure":-10,"contrast":"high","clarity":10,"whites":250.4})");
    const auto entries = maskAdjustments(&given, adjustments);
    // The entries show the values after clamping, -10 as -4.00 and 250.4 as +100. Whites comes
    // before Clarity although it was sent after it, and the skipped contrast has no entry.
    EXPECT_EQ(entries, (std::vector<std::string>{"Exposure -4.00", "Whites +100", "Clarity +10"}));
    EXPECT_EQ(adjustments.exposure, -4);
    EXPECT_EQ(adjustments.contrast, 12);
    EXPECT_EQ(adjustments.whites, 100);
    EXPECT_EQ(adjustments.clarity, 10);
    EXPECT_EQ(adjustments.dehaze, 7);

    const auto order = JSONValue::parse(R"({"clarity":10,"exposure":0.5})");
    EXPECT_EQ(maskAdjustments(&order, adjustments), (std::vector<std::string>{"Exposure +0.50", "Clarity +10"}));
    const auto notAnObject = JSONValue::parse("[1]");
    // A value that is not an object, or none at all, changes nothing and is no error.
    EXPECT_TRUE(maskAdjustments(&notAnObject, adjustments).empty());
    EXPECT_TRUE(maskAdjustments(nullptr, adjustments).empty());
}

TEST(MaskAdjustmentsArgument, AnUnknownKeyWritesNothing) {
    veldra::LocalAdjustments adjustments;
    // The valid exposure comes before the unknown key. Writing while reading would leave exposure
    // at 1, so the keys must be checked before the first write.
    const auto given = JSONValue::parse(R"({"exposure":1,"foo":1})");
    try {
        maskAdjustments(&given, adjustments);
        FAIL() << "no error";
    } catch (const vodaz::AgentToolError& error) {
        EXPECT_EQ(error.message(), "Unknown adjustment “foo”. Known: exposure, contrast, highlights, shadows, whites, "
                                   "blacks, temperature, tint, saturation, sharpness, clarity, dehaze.");
    }
    EXPECT_EQ(adjustments, veldra::LocalAdjustments());
}

// Labels and points must not follow a locale that writes 0,3.
using MaskArgumentLocaleTest = DecimalCommaLocale;

TEST_F(MaskArgumentLocaleTest, NumbersReadAndWriteWithAPoint) {
    veldra::LocalAdjustments adjustments;
    const auto given = JSONValue::parse(R"({"exposure":0.3,"contrast":-20.5})");
    // A parser that follows a comma locale would stop at the point and read 0.3 as 0. The label
    // rounds the half away from zero, -20.5 to -21.
    EXPECT_EQ(maskAdjustments(&given, adjustments), (std::vector<std::string>{"Exposure +0.30", "Contrast -21"}));
    EXPECT_EQ(shapeOf(R"({"kind":"radial_gradient","center":[0.25,0.75]})"),
              MaskShape::radialGradient({0.25, 0.75}, 0.25, 0.25, 50));
}

TEST(MaskOperationArgument, KnowsTheThreeNamesExactly) {
    EXPECT_EQ(maskOperation("add"), veldra::MaskOperation::add);
    EXPECT_EQ(maskOperation("subtract"), veldra::MaskOperation::subtract);
    EXPECT_EQ(maskOperation("intersect"), veldra::MaskOperation::intersect);
    // Names are matched as they stand: neither a capital nor a trailing space is forgiven, and an
    // unknown name gives an empty result instead of an error.
    for (const char* other : {"Add", "", "union", "subtract "}) EXPECT_FALSE(maskOperation(other)) << other;
}

} // namespace
