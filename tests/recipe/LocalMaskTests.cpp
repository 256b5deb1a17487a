/*
 * Checks local masks: their defaults, names, equality and hashing as values, then the rules for
 * reading and writing them as JSON. Reading is lenient about absent or null fields of masks,
 * components and strokes, but strict about wrong types and about the contents of a shape. One
 * helper builds a mask with every kind of shape, which the equality, round-trip and failed-write
 * tests copy and change. Another runs a read and compares the kind and key of its error. Tests
 * that look at localized text install a recording localizer for as long as they run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "recipe/JSONCoding.h"
#include "recipe/Localization.h"
#include "recipe/LocalMask.h"

using namespace veldra;

namespace {

const double infinity = std::numeric_limits<double>::infinity();
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// JSON::parse only handles the syntax; the mask rules under test apply in the decode that follows.
LocalMask readMask(const char* text) { return coding::decode<LocalMask>(JSON::parse(text)); }

// Records the comment each text is looked up with, and marks looked-up texts.
struct RecordingLocalizer {
    std::vector<std::pair<std::string, std::string>> lookups;

    // The callback holds a pointer to this object, so the recorder has to stay where it was built
    // while the localizer is installed.
    RecordingLocalizer() {
        setLocalizer([this](const std::string& text, const std::string& comment) {
            lookups.emplace_back(text, comment);
            // The brackets tell a text that went through the localizer from one returned directly.
            return "<" + text + ">";
        });
    }
    // The destructor body runs before the members are destroyed, so the callback is gone before
    // the vector it writes to. It also keeps the brackets out of later tests.
    ~RecordingLocalizer() { setLocalizer({}); }
};

// A mask that uses every shape, stroke field and slider, none at its default.
LocalMask everyKindOfMask() {
    // All twelve values differ, so a reader that mixes up two sliders shows up in the round trip.
    LocalAdjustments sliders{0.5, 10, -20, 30, -40, 50, -60, 70, -80, 90, -100, 5};
    const BrushStroke paint({{0.1, 0.2}, {0.15, 0.25}}, 0.05, 20, 80, 90, false);
    const BrushStroke erase({{0.3, 0.3}}, 0.2, 0, 100, 40, true);
    std::vector<MaskComponent> components{
        {UUID(), MaskShape::linearGradient({0.1, 0.9}, {0.1, 0.4}), MaskOperation::add, false},
        {UUID(), MaskShape::radialGradient({0.5, 0.5}, 0.2, 0.3, 75), MaskOperation::intersect, true},
        {UUID(), MaskShape::brush({paint, erase}), MaskOperation::add, false},
        {UUID(), MaskShape::luminanceRange(0.25, 0.75, 10), MaskOperation::subtract, false},
        {UUID(), MaskShape::colorRange(210, 25, 0.1, 40), MaskOperation::intersect, false},
        {UUID(), MaskShape::sky(), MaskOperation::add, true},
        {UUID(), MaskShape::subject(), MaskOperation::subtract, false},
    };
    // The strokes draw new ids on each call, so two masks from this helper are never equal. A test
    // that needs equal masks has to copy one result.
    LocalMask mask(UUID(), "Sky and face", components, sliders);
    // The constructor takes neither the enabled flag nor the amount and leaves them at true and
    // 100, so both are set afterwards.
    mask.isEnabled = false;
    mask.amount = 65.5;
    return mask;
}

// Runs the read and expects a DecodingError with this kind and key. The key is the innermost one
// that failed, and it is empty when the top-level value itself is wrong. The label and the error
// text go into each message, because many table rows share this function.
void expectDecodingError(const std::function<void()>& read, DecodingError::Kind kind, const std::string& key,
                         const std::string& label) {
    try {
        read();
        ADD_FAILURE() << label << ": read succeeded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), kind) << label << ": " << error.what();
        EXPECT_EQ(error.key(), key) << label << ": " << error.what();
    }
}

} // namespace

TEST(LocalMaskTest, InitializersAndDefaults) {
    const UUID id;
    const LocalMask mask(id, "Face", {}, LocalAdjustments{});
    EXPECT_EQ(mask.id, id);
    EXPECT_EQ(mask.name, "Face");
    EXPECT_TRUE(mask.isEnabled);
    EXPECT_EQ(mask.amount, 100);

    const BrushStroke a({{0.5, 0.5}}, 0.1, 0, 50, 100, true);
    const BrushStroke b({{0.5, 0.5}}, 0.1, 0, 50, 100, true);
    // The constructor gives each stroke its own id and equality includes it, so strokes drawn with
    // the same numbers still differ.
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.erases);

    // The sliders are set by position, so checking the first, seventh and twelfth pins the order:
    // a field inserted or moved between them would shift a value.
    const LocalAdjustments sliders{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(sliders.exposure, 1);
    EXPECT_EQ(sliders.temperature, 7);
    EXPECT_EQ(sliders.dehaze, 12);
}

TEST(LocalMaskTest, AdjustmentsAreNeutralOnlyWhenAllTwelveAreZero) {
    EXPECT_TRUE(LocalAdjustments{}.isNeutral());
    LocalAdjustments negativeZero;
    negativeZero.tint = -0.0;
    EXPECT_TRUE(negativeZero.isNeutral());
    // One slider at a time is set while the other eleven stay 0, so a slider that isNeutral
    // forgets fails under its own index. NaN is unequal to 0 and therefore also counts as not
    // neutral.
    for (int i = 0; i < 12; ++i) {
        std::array<double, 12> values{};
        values[i] = 1;
        const LocalAdjustments one{values[0], values[1], values[2], values[3], values[4],  values[5],
                                   values[6], values[7], values[8], values[9], values[10], values[11]};
        EXPECT_FALSE(one.isNeutral()) << "slider " << i;
        values[i] = notANumber;
        const LocalAdjustments nan{values[0], values[1], values[2], values[3], values[4],  values[5],
                                   values[6], values[7], values[8], values[9], values[10], values[11]};
        EXPECT_FALSE(nan.isNeutral()) << "slider " << i;
    }
}

TEST(LocalMaskTest, KindNamesAreLocalizedWithTheirComment) {
    // Has to be installed before the loop, since kindName looks its text up on each call.
    RecordingLocalizer localizer;
    const std::pair<MaskShape, const char*> cases[] = {
        {MaskShape::linearGradient({}, {}), "Linear Gradient"}, {MaskShape::radialGradient({}, 0, 0, 0), "Radial Gradient"},
        {MaskShape::brush({}), "Brush"},                        {MaskShape::luminanceRange(0, 1, 0), "Luminance Range"},
        {MaskShape::colorRange(0, 0, 0, 0), "Color Range"},     {MaskShape::sky(), "Sky"},
        {MaskShape::subject(), "Subject"},
    };
    for (const auto& [shape, text] : cases) {
        EXPECT_EQ(shape.kindName(), std::string("<") + text + ">");
        // The last lookup is the one made by the kindName call just above, so this check has to
        // follow it directly.
        EXPECT_EQ(localizer.lookups.back().second, "Kind of mask component");
    }
}

TEST(LocalMaskTest, OperationTexts) {
    constexpr auto operations = allCases<MaskOperation>();
    // The size is asserted first because the lines below index all three operations.
    ASSERT_EQ(operations.size(), 3u);
    EXPECT_EQ(rawValue(operations[0]), "add");
    EXPECT_EQ(rawValue(operations[1]), "subtract");
    EXPECT_EQ(rawValue(operations[2]), "intersect");
    EXPECT_EQ(fromRawValue<MaskOperation>("intersect"), MaskOperation::intersect);
    // The raw text has to match exactly; a different case or an unknown word gives an empty
    // optional and no error.
    EXPECT_EQ(fromRawValue<MaskOperation>("Add"), std::nullopt);
    EXPECT_EQ(fromRawValue<MaskOperation>("multiply"), std::nullopt);
}

TEST(LocalMaskTest, EqualityAndHashing) {
    const auto mask = everyKindOfMask();
    // Copying keeps the ids of the mask, its components and its strokes, which is what lets the
    // copy compare equal.
    auto copy = mask;
    EXPECT_EQ(copy, mask);
    EXPECT_EQ(std::hash<LocalMask>{}(copy), std::hash<LocalMask>{}(mask));

    // 0 and -0 are equal and hash alike, down in a dab.
    auto zero = MaskShape::brush({BrushStroke({{0.0, 0.5}}, 0.1, 0, 50, 100, false)});
    auto negativeZero = zero;
    // The strokes are copied out, edited and put back as a new shape. The copy keeps the stroke's
    // id; a stroke built afresh would get another id and could not equal the first.
    auto stroke = negativeZero.as<MaskShape::Brush>()->strokes;
    stroke[0].dabs[0].x = -0.0;
    negativeZero = MaskShape::Brush{stroke};
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(std::hash<MaskShape>{}(zero), std::hash<MaskShape>{}(negativeZero));

    EXPECT_NE(MaskShape::sky(), MaskShape::subject());
    // Neither shape holds data, so the hash has to take in which case it is.
    EXPECT_NE(std::hash<MaskShape>{}(MaskShape::sky()), std::hash<MaskShape>{}(MaskShape::subject()));
    EXPECT_NE(MaskShape::luminanceRange(0, 1, 0), MaskShape::luminanceRange(0, 1, 1));

    // The id, operation and inverted flag stay the same and only the shape changes, which shows
    // that a matching id is not enough for equality.
    copy.components[2] = MaskComponent(copy.components[2].id, MaskShape::brush({}), MaskOperation::add, false);
    EXPECT_NE(copy, mask);
    copy = mask;
    copy.adjustments.clarity = notANumber;
    // One NaN slider is enough to make a mask unequal to itself, so code that looks for changes by
    // comparing masks would see one every time.
    EXPECT_NE(copy, copy);
    copy = mask;
    copy.components[0].operation = MaskOperation::subtract;
    EXPECT_NE(copy, mask);

    // Every field takes part in the hash.
    std::unordered_set<LocalMask> set{mask};
    copy = mask;
    // 64 differs from the stored 65.5, so the lookup has to miss although the copy keeps the same
    // id.
    copy.amount = 64;
    EXPECT_FALSE(set.contains(copy));
    EXPECT_TRUE(set.contains(mask));
}

// A mask can be read from an empty object: missing fields take their defaults and the id is drawn
// anew. Two reads of the same text without an id therefore give different masks.
TEST(LocalMaskJSONTest, EmptyObjectsReadWithDefaults) {
    RecordingLocalizer localizer;
    const auto mask = readMask("{}");
    // The default name is looked up at the time of reading, so it depends on the localizer
    // installed then. It is looked up with an empty comment.
    EXPECT_EQ(mask.name, "<Mask>");
    ASSERT_FALSE(localizer.lookups.empty());
    EXPECT_EQ(localizer.lookups.back(), (std::pair<std::string, std::string>{"Mask", ""}));
    EXPECT_TRUE(mask.isEnabled);
    EXPECT_TRUE(mask.components.empty());
    EXPECT_TRUE(mask.adjustments.isNeutral());
    EXPECT_EQ(mask.amount, 100);
    EXPECT_NE(readMask("{}").id, mask.id);

    // A null counts as a missing key for each mask field, whereas the labels inside a shape reject
    // it.
    const auto nulls = readMask(R"({"id": null, "name": null, "isEnabled": null, "components": null,
                                    "adjustments": null, "amount": null})");
    EXPECT_EQ(nulls.name, "<Mask>");
    EXPECT_TRUE(nulls.isEnabled);
    EXPECT_TRUE(nulls.components.empty());
    EXPECT_TRUE(nulls.adjustments.isNeutral());
    EXPECT_EQ(nulls.amount, 100);

    // Defaults apply slider by slider, so a partly filled adjustments object keeps what it has.
    const auto partial = readMask(R"({"adjustments": {"exposure": 0.7, "dehaze": null}, "amount": 250})");
    EXPECT_EQ(partial.adjustments.exposure, 0.7);
    EXPECT_EQ(partial.adjustments.dehaze, 0);
    EXPECT_EQ(partial.amount, 250); // nothing is clamped
}

// An empty object, a null field and a missing field all lead to the same stroke. Apart from the
// dabs, which start empty, the defaults are real settings: size 0.08, feather 60, flow 50 and
// density 100.
TEST(LocalMaskJSONTest, StrokeDefaults) {
    for (const char* text : {R"({"dabs": []})", R"({})", R"({"dabs": null, "erases": null, "size": null})"}) {
        const auto json = JSON::parse(text);
        const auto stroke = coding::decode<BrushStroke>(json);
        EXPECT_TRUE(stroke.dabs.empty()) << text;
        EXPECT_EQ(stroke.size, 0.08) << text;
        EXPECT_EQ(stroke.feather, 60) << text;
        EXPECT_EQ(stroke.flow, 50) << text;
        EXPECT_EQ(stroke.density, 100) << text;
        EXPECT_FALSE(stroke.erases) << text;
        // Each read draws a new id, so the same object read twice gives two different strokes.
        EXPECT_NE(coding::decode<BrushStroke>(json), stroke) << text;
    }
}

// The shape is the one key a component needs. The operation defaults to add, inverted to false,
// and each component gets its own id.
TEST(LocalMaskJSONTest, ComponentWithOnlyAShape) {
    const auto mask = readMask(R"({"components": [{"shape": {"sky": {}}}, {"shape": {"sky": {}}}]})");
    ASSERT_EQ(mask.components.size(), 2u);
    const auto& component = mask.components[0];
    EXPECT_EQ(component.shape, MaskShape::sky());
    EXPECT_EQ(component.operation, MaskOperation::add);
    EXPECT_FALSE(component.inverted);
    EXPECT_NE(component.id, mask.components[1].id);
}

// A shape is an object whose key names its case. No known key and two known keys fail alike, with
// the same message. The last text has two, brush and linearGradient; its key "other" does not
// count.
TEST(LocalMaskJSONTest, ShapeNeedsExactlyOneKnownCaseKey) {
    for (const char* text : {R"({"sky": {}, "subject": {}})", R"({})", R"({"cloud": {}})",
                             R"({"brush": {"strokes": []}, "linearGradient": {}, "other": 1})"}) {
        try {
            readMaskShape(JSON::parse(text));
            ADD_FAILURE() << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch) << text;
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.") << text;
        }
    }
    // Keys that name no case are ignored, and so is the content of sky and subject.
    EXPECT_EQ(readMaskShape(JSON::parse(R"({"sky": {"anything": 1}, "cloud": 5})")), MaskShape::sky());
    EXPECT_EQ(readMaskShape(JSON::parse(R"({"subject": {}})")), MaskShape::subject());

    // Inside a component the same failure names the key it was found under.
    expectDecodingError([] { readMask(R"({"components": [{"shape": {}}]})"); }, DecodingError::Kind::typeMismatch,
                        "shape", "component");
}

// Inside a shape nothing has a default, so a missing or null label is an error. The error names
// the innermost key: a dab without y deep inside a brush reports "y", not "strokes".
TEST(LocalMaskJSONTest, ShapeLabelsAreRequired) {
    struct Case {
        const char* shape;
        DecodingError::Kind kind;
        const char* key;
    };
    // Sky ignores what its object contains but still needs an object, so true is refused. The bare
    // text "sky" fails before any key is reached, which leaves the key empty.
    const Case cases[] = {
        {R"({"radialGradient": {"center": {"x": 0.5, "y": 0.5}, "radiusX": 0.2, "radiusY": 0.2}})",
         DecodingError::Kind::keyNotFound, "feather"},
        {R"({"linearGradient": {"start": {"x": 0.5}, "end": {"x": 0.5, "y": 1}}})", DecodingError::Kind::keyNotFound,
         "y"},
        {R"({"linearGradient": {"start": {"x": 0.5, "y": 0}}})", DecodingError::Kind::keyNotFound, "end"},
        {R"({"luminanceRange": {"lower": 0, "upper": null, "feather": 0}})", DecodingError::Kind::valueNotFound,
         "upper"},
        {R"({"colorRange": {"hue": "red", "hueRange": 1, "minimumSaturation": 0, "feather": 0}})",
         DecodingError::Kind::typeMismatch, "hue"},
        {R"({"brush": {}})", DecodingError::Kind::keyNotFound, "strokes"},
        {R"({"brush": {"strokes": {}}})", DecodingError::Kind::typeMismatch, "strokes"},
        {R"({"brush": {"strokes": [{"dabs": [{"x": 0.1}]}]}})", DecodingError::Kind::keyNotFound, "y"},
        {R"({"sky": true})", DecodingError::Kind::typeMismatch, "sky"},
        {R"("sky")", DecodingError::Kind::typeMismatch, ""},
    };
    for (const auto& c : cases)
        expectDecodingError([&] { readMaskShape(JSON::parse(c.shape)); }, c.kind, c.key, c.shape);
}

// One bad field fails the whole mask, and no default takes its place. A value of the right type
// with unusable content, such as text that is no UUID or an unknown operation, counts as corrupted
// data instead of a type mismatch.
TEST(LocalMaskJSONTest, WrongTypesFailTheWholeRead) {
    struct Case {
        const char* mask;
        DecodingError::Kind kind;
        const char* key;
    };
    // The rows with several bad fields pin the reading order: name before components, components
    // before isEnabled, adjustments before amount. In a stroke, density is read before the id.
    // Reordering the reads would change which error callers see.
    const Case cases[] = {
        {R"({"name": 5})", DecodingError::Kind::typeMismatch, "name"},
        {R"({"id": "not-a-uuid"})", DecodingError::Kind::dataCorrupted, "id"},
        {R"({"isEnabled": "yes"})", DecodingError::Kind::typeMismatch, "isEnabled"},
        {R"({"amount": "100"})", DecodingError::Kind::typeMismatch, "amount"},
        {R"({"components": {}})", DecodingError::Kind::typeMismatch, "components"},
        {R"({"adjustments": [0]})", DecodingError::Kind::typeMismatch, "adjustments"},
        {R"({"adjustments": {"tint": "warm"}})", DecodingError::Kind::typeMismatch, "tint"},
        {R"({"components": [{"operation": "add"}]})", DecodingError::Kind::keyNotFound, "shape"},
        {R"({"components": [{"shape": {"sky": {}}, "operation": "multiply"}]})", DecodingError::Kind::dataCorrupted,
         "operation"},
        {R"({"components": [{"shape": {"sky": {}}, "inverted": 1}]})", DecodingError::Kind::typeMismatch,
         "inverted"},
        {R"({"components": [{"shape": {"brush": {"strokes": [{"erases": "no"}]}}}]})",
         DecodingError::Kind::typeMismatch, "erases"},
        {R"({"components": [{"shape": {"brush": {"strokes": [{"dabs": [{"x": "0", "y": 0}]}]}}}]})",
         DecodingError::Kind::typeMismatch, "x"},
        // The keys are read in a fixed order, which decides which failure is found.
        {R"({"isEnabled": 0, "components": 0, "name": 0})", DecodingError::Kind::typeMismatch, "name"},
        {R"({"isEnabled": 0, "components": 0})", DecodingError::Kind::typeMismatch, "components"},
        {R"({"amount": "x", "adjustments": 0})", DecodingError::Kind::typeMismatch, "adjustments"},
        {R"({"components": [{"shape": {"brush": {"strokes": [{"id": 5, "density": "x"}]}}}]})",
         DecodingError::Kind::typeMismatch, "density"},
    };
    for (const auto& c : cases) expectDecodingError([&] { readMask(c.mask); }, c.kind, c.key, c.mask);

    // A bad mask fails the whole list.
    EXPECT_THROW(readLocalMasks(JSON::parse(R"([{}, {"amount": true}])")), DecodingError);
    // The list reader takes only an array; an empty object is not read as an empty list.
    EXPECT_THROW(readLocalMasks(JSON::object()), DecodingError);
    EXPECT_EQ(readLocalMasks(JSON::parse(R"([{}, {"name": "B"}])")).at(1).name, "B");
}

TEST(LocalMaskJSONTest, WritesEveryFieldAndReadsBackEqual) {
    const auto mask = everyKindOfMask();
    const auto json = coding::encode(mask);

    // The counts show that every field is written even at its default, and they fail when a key is
    // added, so a new field also needs a look at this test. Each shape is an object with a single
    // key.
    EXPECT_EQ(json.size(), 6u);
    EXPECT_EQ(json.at("adjustments").size(), 12u);
    EXPECT_EQ(json.at("components").size(), 7u);
    for (const auto& component : json.at("components")) {
        EXPECT_EQ(component.size(), 4u);
        EXPECT_EQ(component.at("shape").size(), 1u);
    }
    // Component 2 is the brush and its stroke 0 is the painting one, so these indexes follow the
    // order used in everyKindOfMask.
    const auto& stroke = json.at("components").at(2).at("shape").at("brush").at("strokes").at(0);
    EXPECT_EQ(stroke.size(), 7u);
    EXPECT_EQ(stroke.at("dabs").at(1), JSON::parse(R"({"x": 0.15, "y": 0.25})"));
    EXPECT_EQ(json.at("components").at(1).at("shape"),
              JSON::parse(R"({"radialGradient": {"center": {"x": 0.5, "y": 0.5}, "radiusX": 0.2, "radiusY": 0.3,
                                                 "feather": 75}})"));
    EXPECT_EQ(json.at("components").at(4).at("operation"), "intersect");
    EXPECT_EQ(json.at("components").at(5).at("shape"), JSON::parse(R"({"sky": {}})"));

    // Equality includes the ids, so this also proves that the ids of mask, components and strokes
    // are written and read back.
    EXPECT_EQ(coding::decode<LocalMask>(json), mask);
    // This path goes through indented text and the list reader, so it also covers number
    // formatting and parsing.
    EXPECT_EQ(readLocalMasks(parseJSON(prettyJSONText(JSON::array({json})))).at(0), mask);
    // No localizer is installed here, so the default name comes out as plain "Mask".
    EXPECT_EQ(coding::decode<LocalMask>(coding::encode(LocalMask())).name, "Mask");
}

// A single bad number stops the whole write, whether it sits in a slider or in a dab deep inside a
// brush.
TEST(LocalMaskJSONTest, WritingANonFiniteNumberFails) {
    auto mask = everyKindOfMask();
    mask.adjustments.shadows = infinity;
    EXPECT_THROW(coding::encode(mask), EncodingError);
    const BrushStroke stroke({{notANumber, 0}}, 0.1, 0, 50, 100, false);
    EXPECT_THROW(coding::encode(MaskShape::brush({stroke})), EncodingError);
}

// Brush strokes and dabs whose numbers are not finite cannot be rasterized: the list readers drop
// them and keep everything else, however large.
TEST(LocalMaskJSONTest, NonFiniteStrokesAndDabsAreDropped) {
    // Each stroke gets one test number below: the first in a dab, the others in a field of their
    // own. The zeros only hold the places, because the parsed text itself cannot contain NaN or
    // infinity.
    JSON strokes = JSON::parse(R"([
        {"dabs": [{"x": 0.1, "y": 0.1}, {"x": 0, "y": 0}, {"x": 1e300, "y": -1e300}], "size": 0.1},
        {"dabs": [{"x": 0.2, "y": 0.2}], "size": 0},
        {"dabs": [{"x": 0.3, "y": 0.3}], "feather": 0},
        {"dabs": [{"x": 0.4, "y": 0.4}], "flow": 0},
        {"dabs": [{"x": 0.5, "y": 0.5}], "density": 0}
    ])");
    strokes[0]["dabs"][1]["x"] = notANumber;
    strokes[1]["size"] = infinity;
    strokes[2]["feather"] = -infinity;
    strokes[3]["flow"] = notANumber;
    strokes[4]["density"] = 1e308; // finite: kept as it is

    const auto read = readBrushStrokes(strokes);
    // The first and last strokes are left. A bad size, feather or flow drops the whole stroke,
    // while a bad dab is taken out and its stroke stays.
    ASSERT_EQ(read.size(), 2u);
    // 1e300 is far outside the picture but finite, so it is kept: the test is for finiteness and
    // not for range.
    EXPECT_EQ(read[0].dabs, (std::vector<BrushDab>{{0.1, 0.1}, {1e300, -1e300}}));
    EXPECT_EQ(read[1].density, 1e308);

    JSON mask = JSON::object();
    // The nested braces build one component whose shape is a brush with these strokes, to show
    // that reading a whole mask drops the same ones.
    mask["components"] = JSON::array({{{"shape", {{"brush", {{"strokes", strokes}}}}}}});
    const auto decoded = coding::decode<LocalMask>(mask);
    EXPECT_EQ(decoded.components.at(0).shape.as<MaskShape::Brush>()->strokes.size(), 2u);

    // Wrong types still fail the read, dropped or not.
    strokes[1]["erases"] = "yes";
    EXPECT_THROW(readBrushStrokes(strokes), DecodingError);

    // JSON text cannot carry such numbers: an overflowing literal fails the parse itself.
    EXPECT_THROW(parseJSON(R"({"dabs": [{"x": 1e999, "y": 0}]})"), DecodingError);
}
