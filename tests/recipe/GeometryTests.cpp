/*
 * Checks crop rectangles, aspect ratios and the geometry record that holds them, first as plain
 * values and then through their JSON form. Most tests walk a table of cases, hand each row to one
 * call and add the input to the failure message so that a broken row can be found. The failing
 * geometry reads begin with a valid encoded Geometry and change or erase one key, so the error can
 * only come from that key. Signed zero, NaN and infinity recur throughout, because equality,
 * hashing, labels and JSON each treat them in their own way.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "DecimalCommaLocale.h"
#include "recipe/Geometry.h"
#include "recipe/JSONCoding.h"

using namespace veldra;

namespace {

// NaN is unequal to itself, so a test that gets it back has to use std::isnan or EXPECT_NE instead
// of EXPECT_EQ.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

void expectRect(const NormalizedRect& actual, const NormalizedRect& expected, const std::string& what) {
    EXPECT_DOUBLE_EQ(actual.x, expected.x) << what;
    EXPECT_DOUBLE_EQ(actual.y, expected.y) << what;
    EXPECT_DOUBLE_EQ(actual.width, expected.width) << what;
    EXPECT_DOUBLE_EQ(actual.height, expected.height) << what;
}

// std::to_string prints six decimals, so two rectangles that differ by less than that look the
// same in a failure message.
std::string describe(const NormalizedRect& r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
           std::to_string(r.height) + ")";
}

} // namespace

TEST(NormalizedRectTest, IsFullOnlyForTheExactUnitSquare) {
    EXPECT_TRUE(NormalizedRect::full().isFull());
    // Negative zero equals zero as a number but has other bits, so isFull has to compare values
    // and not memory.
    EXPECT_TRUE((NormalizedRect{-0.0, 0, 1, 1}.isFull()));
    // No tolerance is allowed: a crop that cuts off one ten-thousandth is still a crop.
    EXPECT_FALSE((NormalizedRect{0, 0, 1, 0.9999}.isFull()));
    EXPECT_FALSE((NormalizedRect{0.0001, 0, 1, 1}.isFull()));
}

// The size is raised to the minimum and capped at 1, and then the position is held between 0 and 1
// minus that final size. In the row with size 0.1 and minimum 1, the size grows to 1, which leaves
// 0 as the only position. Limits taken from the old size of 0.1 would have let 0.5 stand and
// pushed the rectangle out of the unit square.
TEST(NormalizedRectTest, ClampedToUnitSettlesSizeBeforePosition) {
    struct Case {
        NormalizedRect input;
        double minimum;
        NormalizedRect expected;
    };
    // In the first row the height 0.01 rises to 0.02 and x moves from 0.9 to 1 - 0.3 = 0.7. In the
    // last row the infinite width is capped at 1, so x can only be 0, while the height of minus
    // infinity rises to 0.02.
    const Case cases[] = {
        {{0.9, 0.5, 0.3, 0.01}, 0.02, {0.7, 0.5, 0.3, 0.02}},
        {{-0.2, -0.1, 1.5, 0.5}, 0.02, {0, 0, 1, 0.5}},
        {{0.25, 0.25, 0.5, 0.5}, 0.02, {0.25, 0.25, 0.5, 0.5}},
        // Hanging over the bottom-right corner: moved back, not shrunk.
        {{0.8, 0.9, 0.4, 0.3}, 0.1, {0.6, 0.7, 0.4, 0.3}},
        {{0.5, 0.5, 0.1, 0.1}, 1, {0, 0, 1, 1}},
        // Left open: a minimum above 1 counts as 1, a NaN minimum as none.
        {{0.5, 0.5, 0.1, 0.1}, 3, {0, 0, 1, 1}},
        {{0.5, 0.5, 0, 0.1}, notANumber, {0.5, 0.5, 0, 0.1}},
        // Left open: NaN sides take the minimum, NaN positions 0; infinities clamp like any number.
        {{notANumber, notANumber, notANumber, notANumber}, 0.02, {0, 0, 0.02, 0.02}},
        {{infinity, -infinity, infinity, -infinity}, 0.02, {0, 0, 1, 0.02}},
    };
    for (const auto& c : cases)
        expectRect(c.input.clampedToUnit(c.minimum), c.expected,
                   describe(c.input) + " minimum " + std::to_string(c.minimum));
}

// An original aspect hands back the source aspect, a free one has no value, and a ratio divides
// width by height without looking at the source. A height that is zero, negative or NaN gives no
// value, so callers have to handle an empty optional for ratios too.
TEST(AspectRatioTest, ValueForASourceAspect) {
    struct Case {
        AspectRatio aspect;
        double source;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {AspectRatio::original(), 1.5, 1.5},
        {AspectRatio::free(), 1.5, std::nullopt},
        {AspectRatio::ratio(4, 0), 1.5, std::nullopt},
        {AspectRatio::ratio(4, -3), 1.5, std::nullopt},
        {AspectRatio::ratio(4, notANumber), 1.5, std::nullopt},
        {AspectRatio::fourThree(), 1.5, 4.0 / 3.0},
        {AspectRatio::ratio(8, 6), 0.5, 4.0 / 3.0},
    };
    // Exact comparison works here because 8 / 6 and 4 / 3 are the same quotient and therefore
    // round to the same double.
    for (const auto& c : cases) EXPECT_EQ(c.aspect.value(c.source), c.expected) << c.aspect.label();
    // A NaN source is passed through as a present value, not turned into an empty optional. It
    // can't be a table row because NaN would fail the equality check.
    const auto original = AspectRatio::original().value(notANumber);
    ASSERT_TRUE(original.has_value());
    EXPECT_TRUE(std::isnan(*original));
}

// A whole side is written without decimals and any other side with two, each side on its own. The
// sides are kept as given: 8:6 is not reduced to 4:3, and negative zero loses its sign.
TEST(AspectRatioTest, Labels) {
    struct Case {
        AspectRatio aspect;
        const char* expected;
    };
    // 1e19 lies above the signed 64-bit limit of about 9.22e18, so a label made by converting each
    // whole side to such an integer would break on that row.
    const Case cases[] = {
        {AspectRatio::original(), "Original"},
        {AspectRatio::free(), "Free"},
        {AspectRatio::fourThree(), "4:3"},
        {AspectRatio::sixteenNine(), "16:9"},
        {AspectRatio::ratio(1.5, 1), "1.50:1"},
        {AspectRatio::ratio(2.35, 1), "2.35:1"},
        // The exact double lies just below 2.675, so it rounds down as printf would.
        {AspectRatio::ratio(2.675, 1), "2.67:1"},
        // 0.5 rounds to 1, so it is not whole.
        {AspectRatio::ratio(0.5, 1), "0.50:1"},
        {AspectRatio::ratio(-2, -0.0), "-2:0"},
        {AspectRatio::ratio(8, 6), "8:6"},
        // Left open: sides beyond 64 bits and non-numbers still make a label.
        {AspectRatio::ratio(1e19, 1), "10000000000000000000:1"},
        {AspectRatio::ratio(infinity, notANumber), "inf:nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.aspect.label(), c.expected);
}

// Formatting that follows a locale with a decimal comma would turn 1.50:1 into 1,50:1. The side
// 12345 also shows that no thousands separator slips in.
TEST_F(DecimalCommaLocale, AspectLabelsIgnoreTheProcessLocale) {
    EXPECT_EQ(AspectRatio::ratio(1.5, 1).label(), "1.50:1");
    EXPECT_EQ(AspectRatio::ratio(1, 2.35).label(), "1:2.35");
    EXPECT_EQ(AspectRatio::ratio(12345, 10).label(), "12345:10");
}

TEST(AspectRatioTest, StandardChoicesInMenuOrderAndEquality) {
    // Comparing whole vectors pins the order as well as the content, so a choice that is moved
    // fails just like one that is missing.
    const std::vector<AspectRatio> expected{AspectRatio::original(), AspectRatio::free(),    AspectRatio::ratio(1, 1),
                                            AspectRatio::ratio(4, 3), AspectRatio::ratio(3, 2), AspectRatio::ratio(16, 9)};
    EXPECT_EQ(AspectRatio::standardChoices(), expected);
    EXPECT_EQ(AspectRatio::square(), AspectRatio::ratio(1, 1));
    // Equality looks at the stored sides and not at their quotient, so 8:6 and 4:3 differ although
    // value() returns the same number for both.
    EXPECT_NE(AspectRatio::ratio(8, 6), AspectRatio::fourThree());
    EXPECT_NE(AspectRatio::free(), AspectRatio::original());
    EXPECT_NE(AspectRatio::ratio(notANumber, 1), AspectRatio::ratio(notANumber, 1));
    EXPECT_EQ(AspectRatio::ratio(0.0, 1), AspectRatio::ratio(-0.0, 1));
    // Unordered containers need equal keys to hash alike, so the hash has to treat both zeros as
    // one even though their bits differ.
    EXPECT_EQ(std::hash<AspectRatio>{}(AspectRatio::ratio(0.0, 1)), std::hash<AspectRatio>{}(AspectRatio::ratio(-0.0, 1)));
    // The set drops duplicates, so an unchanged size proves that the six choices are all distinct.
    std::unordered_set<AspectRatio> choices(expected.begin(), expected.end());
    EXPECT_EQ(choices.size(), expected.size());
}

// The crop is given in fractions of the source, so its shape depends on the aspect divided by the
// source aspect. A target narrower than the source keeps the full height: 1 in 1.5 gives width 2/3
// and x = (1 - 2/3) / 2 = 1/6. A wider one keeps the full width: 16/9 in 4/3 gives height 0.75 and
// y = 0.125.
TEST(GeometryTest, CenteredCropIsTheLargestCentredRectangle) {
    struct Case {
        double aspect;
        double source;
        NormalizedRect expected;
    };
    const Case cases[] = {
        {1, 1, {0, 0, 1, 1}},
        {1, 1.5, {1.0 / 6.0, 0, 2.0 / 3.0, 1}},
        {16.0 / 9.0, 4.0 / 3.0, {0, 0.125, 1, 0.75}},
        {0.5, 2, {0.375, 0, 0.25, 1}},
    };
    for (const auto& c : cases)
        expectRect(Geometry::centeredCrop(c.aspect, c.source), c.expected,
                   std::to_string(c.aspect) + " in " + std::to_string(c.source));
    // A ratio that is not a number takes the full-height branch.
    const auto undefined = Geometry::centeredCrop(0, 0);
    EXPECT_EQ(undefined.y, 0);
    EXPECT_EQ(undefined.height, 1);
    // The NaN from 0 / 0 stays in the width and is not replaced by a usable size.
    EXPECT_TRUE(std::isnan(undefined.width));
}

TEST(GeometryTest, NeutralityFieldByField) {
    EXPECT_TRUE(Geometry().isNeutral());
    EXPECT_TRUE(Perspective().isNeutral());
    Perspective signedZero;
    signedZero.rotate = -0.0;
    EXPECT_TRUE(signedZero.isNeutral());

    // Each entry changes a single field, so a field left out of isNeutral or of equality fails
    // under its own name. Four quarter turns bring the picture back to where it was but still
    // count as a change, because the raw number is compared. The neutral scale is 100, which makes
    // 99 a change.
    const std::vector<std::pair<const char*, void (*)(Geometry&)>> changes{
        {"free aspect", [](Geometry& g) { g.aspectRatio = AspectRatio::free(); }},
        {"crop", [](Geometry& g) { g.crop.height = 0.9999; }},
        {"angle", [](Geometry& g) { g.angle = 0.1; }},
        {"quarter turns", [](Geometry& g) { g.quarterTurns = 4; }},
        {"flip horizontal", [](Geometry& g) { g.flipHorizontal = true; }},
        {"flip vertical", [](Geometry& g) { g.flipVertical = true; }},
        {"scale", [](Geometry& g) { g.perspective.scale = 99; }},
        {"y offset", [](Geometry& g) { g.perspective.yOffset = 1; }},
    };
    // A fresh Geometry for each entry keeps one change from hiding that the next one is ignored.
    for (const auto& [name, change] : changes) {
        Geometry geometry;
        change(geometry);
        EXPECT_FALSE(geometry.isNeutral()) << name;
        EXPECT_NE(geometry, Geometry()) << name;
    }

    // Turn counts are not reduced modulo 4: -1 and 3 end in the same orientation and still compare
    // unequal.
    Geometry minusOne, three;
    minusOne.quarterTurns = -1;
    three.quarterTurns = 3;
    EXPECT_NE(minusOne, three);
}

TEST(GeometryTest, EqualValuesHashAlike) {
    Geometry a, b;
    a.angle = 0.0;
    b.angle = -0.0;
    a.crop = b.crop = {0.1, 0.2, 0.3, 0.4};
    a.aspectRatio = b.aspectRatio = AspectRatio::threeTwo();
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Geometry>{}(a), std::hash<Geometry>{}(b));
    b.perspective.xOffset = 5;
    EXPECT_NE(a, b);
    // Different values may share a hash in general; this line shows that the perspective offset
    // takes part in it.
    EXPECT_NE(std::hash<Geometry>{}(a), std::hash<Geometry>{}(b));
    a.angle = b.angle = notANumber;
    // A single NaN makes the whole record unequal to itself, so an unordered container could not
    // find it again by key.
    EXPECT_NE(a, a);
}

TEST(GeometryJSONTest, NeutralGeometryIsWrittenInFull) {
    const auto expected = JSON::parse(R"({"crop": {"x": 0, "y": 0, "width": 1, "height": 1},
        "aspectRatio": {"kind": "original"}, "angle": 0, "quarterTurns": 0, "flipHorizontal": false,
        "flipVertical": false, "perspective": {"vertical": 0, "horizontal": 0, "rotate": 0, "aspect": 0,
        "scale": 100, "xOffset": 0, "yOffset": 0}})");
    EXPECT_EQ(coding::encode(Geometry()), expected);
    // Comparing the text too can catch what comparing values may let pass, such as a number
    // written as 0.0 instead of 0.
    EXPECT_EQ(coding::encode(Geometry()).dump(), expected.dump());
}

// Equality is exact, so the text has to carry enough digits to restore 0.3333333333333333 to the
// same double. The turn count -7 has to come back as -7 and not wrapped into 0 to 3.
TEST(GeometryJSONTest, RoundTripsEveryField) {
    Geometry geometry;
    geometry.crop = {0.125, 0.2, 0.5, 0.3333333333333333};
    geometry.aspectRatio = AspectRatio::ratio(2.35, 1);
    geometry.angle = -3.75;
    geometry.quarterTurns = -7;
    geometry.flipHorizontal = true;
    geometry.flipVertical = true;
    geometry.perspective = {12, -40, 5.5, 100, 250, -100, 33};
    const auto text = coding::encode(geometry).dump();
    EXPECT_EQ(coding::decode<Geometry>(parseJSON(text)), geometry);

    const NormalizedPoint point{0.3, -0.25};
    EXPECT_EQ(coding::encode(point), JSON::parse(R"({"x": 0.3, "y": -0.25})"));
    EXPECT_EQ(coding::decode<NormalizedPoint>(parseJSON(coding::encode(point).dump())), point);

    for (const auto& aspect : AspectRatio::standardChoices())
        EXPECT_EQ(coding::decode<AspectRatio>(coding::encode(aspect)), aspect) << aspect.label();
}

TEST(GeometryJSONTest, AspectRatioForms) {
    EXPECT_EQ(coding::encode(AspectRatio::free()), JSON::parse(R"({"kind": "free"})"));
    EXPECT_EQ(coding::encode(AspectRatio::ratio(1.5, 1)), JSON::parse(R"({"kind": "ratio", "width": 1.5, "height": 1})"));

    struct Case {
        const char* json;
        AspectRatio expected;
    };
    // A kind that is text but names no known case falls back to original, and the match is
    // case-sensitive, so "Free" falls back too. Keys that the chosen kind does not use are
    // ignored.
    const Case cases[] = {
        {R"({"kind": "square"})", AspectRatio::original()},
        {R"({"kind": "Free"})", AspectRatio::original()},
        {R"({"kind": "original", "width": 3})", AspectRatio::original()},
        {R"({"kind": "free", "width": 3, "height": 2})", AspectRatio::free()},
        {R"({"kind": "ratio", "width": 8, "height": 6, "extra": true})", AspectRatio::ratio(8, 6)},
    };
    for (const auto& c : cases) EXPECT_EQ(coding::decode<AspectRatio>(JSON::parse(c.json)), c.expected) << c.json;
}

TEST(GeometryJSONTest, StrictReadsFailWithTheDecoderError) {
    struct Failure {
        const char* json;
        DecodingError::Kind kind;
        const char* key;
    };
    // Works on its own copy of a valid encoding, so each failure case has exactly one bad key.
    const auto geometryWith = [](const char* key, const char* value) {
        auto json = coding::encode(Geometry());
        json[key] = JSON::parse(value);
        return json;
    };
    // A missing key, a null and a value of the wrong type are three different kinds of error. Only
    // an unknown text is forgiven for the kind; leaving it out is an error.
    const Failure aspectFailures[] = {
        {R"({"kind": "ratio", "width": 3})", DecodingError::Kind::keyNotFound, "height"},
        {R"({"kind": "ratio", "width": "3", "height": 2})", DecodingError::Kind::typeMismatch, "width"},
        {R"({"width": 3, "height": 2})", DecodingError::Kind::keyNotFound, "kind"},
        {R"({"kind": 1})", DecodingError::Kind::typeMismatch, "kind"},
        {R"({"kind": null})", DecodingError::Kind::valueNotFound, "kind"},
    };
    for (const auto& f : aspectFailures) {
        // EXPECT_THROW would check only the type of the exception, so the error is caught here to
        // compare its kind and key. ADD_FAILURE reports a read that went through, and the loop
        // goes on.
        try {
            coding::decode<AspectRatio>(JSON::parse(f.json));
            ADD_FAILURE() << f.json << " was read";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), f.kind) << f.json;
            EXPECT_EQ(error.key(), f.key) << f.json;
        }
    }

    // 1.5 is a number, so for an integer field it counts as corrupted data and not as a wrong
    // type. A 0 is not taken for false, and the bare text "free" does not stand in for the aspect
    // object.
    const std::vector<std::pair<JSON, DecodingError::Kind>> geometryFailures{
        {geometryWith("quarterTurns", "1.5"), DecodingError::Kind::dataCorrupted},
        {geometryWith("flipVertical", "0"), DecodingError::Kind::typeMismatch},
        {geometryWith("crop", R"({"x": 0, "y": 0, "width": 1})"), DecodingError::Kind::keyNotFound},
        {geometryWith("perspective", "[]"), DecodingError::Kind::typeMismatch},
        {geometryWith("aspectRatio", R"("free")"), DecodingError::Kind::typeMismatch},
    };
    for (const auto& [json, kind] : geometryFailures) {
        try {
            coding::decode<Geometry>(json);
            ADD_FAILURE() << json.dump() << " was read";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), kind) << json.dump();
        }
    }
    // None of these keys has a default, so a reader of older or shortened JSON has to fill them in
    // before decoding.
    for (const char* key : {"crop", "aspectRatio", "angle", "quarterTurns", "flipHorizontal", "flipVertical",
                            "perspective"}) {
        auto json = coding::encode(Geometry());
        json.erase(key);
        EXPECT_THROW(coding::decode<Geometry>(json), DecodingError) << key;
    }
}

// JSON has no way to write NaN or infinity, so encoding throws even when the bad number sits
// inside the nested perspective.
TEST(GeometryJSONTest, NonFiniteNumbersCannotBeWritten) {
    Geometry geometry;
    geometry.perspective.rotate = notANumber;
    EXPECT_THROW(coding::encode(geometry), EncodingError);
    EXPECT_THROW(coding::encode(AspectRatio::ratio(infinity, 1)), EncodingError);
    EXPECT_THROW(coding::encode(NormalizedPoint{0, -infinity}), EncodingError);
}

// Decoding keeps numbers outside the unit square; a caller that needs a usable crop has to call
// clampedToUnit itself.
TEST(GeometryJSONTest, ValuesAreReadUnclamped) {
    const auto rect = coding::decode<NormalizedRect>(JSON::parse(R"({"x": -0.5, "y": 2, "width": 7, "height": 0})"));
    EXPECT_EQ(rect, (NormalizedRect{-0.5, 2, 7, 0}));
}
