/*
 * Pins down the edit recipe: its neutral values, equality and hashing, its written JSON and the
 * two ways of reading it back. The strict read needs every key that is not optional, while
 * decodeWithDefaults lays the stored JSON over the neutral recipe first, so partial recipes load.
 * Most tests describe a recipe as a small change to the default one and compare it with what was
 * read or written. A fully edited recipe serves the round trips, and tables of bad input fix which
 * error kind is reported.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "recipe/EditRecipe.h"
#include "recipe/JSONCoding.h"

using namespace veldra;

namespace {

// NaN compares unequal even to itself, which the equality tests rely on.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Each call starts from a fresh default recipe, so a case states just its difference and cannot
// affect the next one.
EditRecipe changed(const std::function<void(EditRecipe&)>& change) {
    EditRecipe recipe;
    change(recipe);
    return recipe;
}

// Every field away from its default, with no two numbers alike.
EditRecipe fullyEditedRecipe() {
    EditRecipe r;
    // The positional values also fill the optional raw fields, which the neutral recipe leaves out
    // of its JSON, so a round trip covers them too.
    r.raw = RAWSettings{"8", false, false, 0.5, 0.25, 0.75, 0.125, 0.375, -0.5};
    r.whiteBalance = WhiteBalance(WhiteBalance::Mode::custom, 4321, -12.5);
    r.light = LightAdjustments(1.25, 10, -20, 30, -40, 50);
    r.toneMapping = ToneMappingAdjustments(11, 12);
    r.toneCurve.parametric.darks = 15;
    r.toneCurve.parametric.midSplit = 0.45;
    r.toneCurve.rgb = {{0, 0.05}, {0.5, 0.55}, {1, 0.95}};
    // An empty curve differs from the default, which has two points. Reading it over the neutral
    // recipe must not bring those points back.
    r.toneCurve.blue = {};
    r.color = ColorAdjustments(13, -14);
    // Three consecutive numbers per band: red gets 100, 101, 102 and magenta, the eighth, gets
    // 121, 122, 123. A value that lands in the wrong band or field then breaks the round trip.
    double next = 100;
    for (const auto band : allCases<HSLBand>()) {
        r.hsl[band] = HSLValue(next, next + 1, next + 2);
        next += 3;
    }
    // These ids are new on every call, so tests build the recipe once and compare against that
    // same object.
    r.pointColors = {PointColor(UUID(), 0.6, 0.1, 140, 10, -20, 30, 60),
                     PointColor(UUID(), 0.2, 0.05, 20, 0, 0, 5, 40)};
    r.pointColors[1].isEnabled = false;
    r.colorGrading =
        ColorGrading{GradingWheel(200, 21, 22), GradingWheel(23, 24, 25), GradingWheel(26, 27, 28), 80, -9};
    r.presence = PresenceAdjustments(31, 32, 33);
    r.detail = DetailAdjustments{Sharpening{41, 1.5, 42, 43}, NoiseReduction{51, 52, 53, 54, 55, 56, 57}};
    r.optics = OpticsAdjustments{false, 61, 62, 63};
    r.geometry.crop = NormalizedRect{0.1, 0.2, 0.5, 0.6};
    r.geometry.aspectRatio = AspectRatio::ratio(3, 2);
    r.geometry.angle = -2.5;
    r.geometry.quarterTurns = 3;
    r.geometry.flipVertical = true;
    r.geometry.perspective.scale = 90;
    r.effects = EffectsAdjustments{PostCropVignette{-71, 72, 73, 74, 75}};
    LocalAdjustments brighter;
    brighter.exposure = 0.8;
    const std::vector<MaskComponent> components{
        MaskComponent(UUID(), MaskShape::sky(), MaskOperation::add, false),
        MaskComponent(UUID(), MaskShape::luminanceRange(0.2, 0.9, 10), MaskOperation::intersect, true)};
    r.masks = {LocalMask(UUID(), "Sky", components, brighter)};
    r.masks[0].amount = 70;
    return r;
}

JSON recipeJSON(const EditRecipe& recipe) { return JSON(recipe); }

} // namespace

TEST(EditRecipeTest, NeutralRecipeHoldsEveryDefaultInItsJSONForm) {
    EXPECT_EQ(EditRecipe(), EditRecipe::neutral());
    EXPECT_FALSE(EditRecipe().isEdited());
    // Comparing addresses shows that neutral() returns a reference to one shared object rather
    // than a new recipe each time.
    EXPECT_EQ(&EditRecipe::neutral(), &EditRecipe::neutral());

    // Neutral does not mean all zeros: sharpening radius is 1, colour noise reduction 25, grading
    // blending 50 and perspective scale 100. A group that starts zero-filled would fail here.
    const auto expected = JSON::parse(R"({
        "raw": {"highlightRecovery": true, "gamutMapping": true, "baseCurve": 1, "shadowBoost": 1},
        "whiteBalance": {"mode": "asShot", "temperature": 5500, "tint": 0},
        "light": {"exposure": 0, "contrast": 0, "highlights": 0, "shadows": 0, "whites": 0, "blacks": 0},
        "toneMapping": {"localToneMapping": 0, "highlightCompression": 0},
        "toneCurve": {"parametric": {"highlights": 0, "lights": 0, "darks": 0, "shadows": 0, "shadowSplit": 0.25,
                                     "midSplit": 0.5, "highlightSplit": 0.75},
                      "rgb": [{"x": 0, "y": 0}, {"x": 1, "y": 1}], "red": [{"x": 0, "y": 0}, {"x": 1, "y": 1}],
                      "green": [{"x": 0, "y": 0}, {"x": 1, "y": 1}], "blue": [{"x": 0, "y": 0}, {"x": 1, "y": 1}]},
        "color": {"vibrance": 0, "saturation": 0},
        "hsl": {"red": {"hue": 0, "saturation": 0, "luminance": 0},
                "orange": {"hue": 0, "saturation": 0, "luminance": 0},
                "yellow": {"hue": 0, "saturation": 0, "luminance": 0},
                "green": {"hue": 0, "saturation": 0, "luminance": 0},
                "aqua": {"hue": 0, "saturation": 0, "luminance": 0},
                "blue": {"hue": 0, "saturation": 0, "luminance": 0},
                "purple": {"hue": 0, "saturation": 0, "luminance": 0},
                "magenta": {"hue": 0, "saturation": 0, "luminance": 0}},
        "pointColors": [],
        "colorGrading": {"shadows": {"hue": 0, "saturation": 0, "luminance": 0},
                         "midtones": {"hue": 0, "saturation": 0, "luminance": 0},
                         "highlights": {"hue": 0, "saturation": 0, "luminance": 0}, "blending": 50, "balance": 0},
        "presence": {"texture": 0, "clarity": 0, "dehaze": 0},
        "detail": {"sharpening": {"amount": 0, "radius": 1, "detail": 25, "masking": 0},
                   "noiseReduction": {"luminance": 0, "luminanceDetail": 50, "luminanceContrast": 0, "color": 25,
                                      "colorDetail": 50, "colorSmoothness": 50, "neural": 0}},
        "optics": {"lensCorrection": true, "distortion": 0, "vignetting": 0, "defringe": 0},
        "geometry": {"crop": {"x": 0, "y": 0, "width": 1, "height": 1}, "aspectRatio": {"kind": "original"},
                     "angle": 0, "quarterTurns": 0, "flipHorizontal": false, "flipVertical": false,
                     "perspective": {"vertical": 0, "horizontal": 0, "rotate": 0, "aspect": 0, "scale": 100,
                                     "xOffset": 0, "yOffset": 0}},
        "effects": {"vignette": {"amount": 0, "midpoint": 50, "roundness": 0, "feather": 50, "highlights": 0}},
        "masks": []
    })");
    const auto written = recipeJSON(EditRecipe::neutral());
    // The loop below visits only expected keys, so this size check is what catches an additional
    // group in the output.
    EXPECT_EQ(written.size(), expected.size());
    // Comparing group by group makes a failure name the group that differs.
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(written.at(key), value) << key;
    // Whole numbers are written without a fraction.
    EXPECT_EQ(written["whiteBalance"]["temperature"].dump(), "5500");
    // Just the four required raw fields are present; unset optional ones are omitted, not written
    // as null.
    EXPECT_EQ(written["raw"].size(), 4u);
    // Passes the strict read although optional raw keys are missing, so the written form is
    // complete on its own.
    EXPECT_EQ(coding::decode<EditRecipe>(parseJSON(written.dump())), EditRecipe::neutral());
}

TEST(EditRecipeTest, EqualityIsExactAndIsEditedFollowsIt) {
    struct Case {
        const char* name;
        std::function<void(EditRecipe&)> change;
        bool edited;
    };
    // Being edited means differing from neutral in any field, whether or not the picture would
    // change. Blending 80 counts as an edit even though the grading wheels are neutral, and
    // sharpness set to 0 differs from sharpness left unset. Minus zero is not an edit, because it
    // equals zero.
    const Case cases[] = {
        {"exposure -0", [](EditRecipe& r) { r.light.exposure = -0.0; }, false},
        {"asShot with another temperature", [](EditRecipe& r) { r.whiteBalance.temperature = 4800; }, true},
        {"shadow wheel hue only", [](EditRecipe& r) { r.colorGrading.shadows.hue = 200; }, true},
        {"grading blending", [](EditRecipe& r) { r.colorGrading.blending = 80; }, true},
        {"empty decoder version", [](EditRecipe& r) { r.raw.decoderVersion = ""; }, true},
        {"optional set to its decoder's value", [](EditRecipe& r) { r.raw.sharpness = 0; }, true},
        {"lens correction off", [](EditRecipe& r) { r.optics.lensCorrection = false; }, true},
        {"last field of the last group", [](EditRecipe& r) { r.effects.vignette.highlights = 1; }, true},
        {"noise reduction", [](EditRecipe& r) { r.detail.noiseReduction.neural = 1; }, true},
        {"one neutral point colour", [](EditRecipe& r) { r.pointColors.emplace_back(); }, true},
        {"curve point order", [](EditRecipe& r) { r.toneCurve.red = {{1, 1}, {0, 0}}; }, true},
        {"curve split", [](EditRecipe& r) { r.toneCurve.parametric.highlightSplit = 0.8; }, true},
        {"quarter turn", [](EditRecipe& r) { r.geometry.quarterTurns = 1; }, true},
        {"one empty mask", [](EditRecipe& r) { r.masks.emplace_back(); }, true},
        {"crop at -0", [](EditRecipe& r) { r.geometry.crop.x = -0.0; }, false},
    };
    for (const auto& c : cases) {
        const auto recipe = changed(c.change);
        EXPECT_EQ(recipe.isEdited(), c.edited) << c.name;
        EXPECT_EQ(recipe == EditRecipe::neutral(), !c.edited) << c.name;
        // Equal recipes must have equal hashes. 0 and -0 are equal but have different bits, so a
        // hash over the raw bits would break lookups in hashed containers.
        if (!c.edited) {
            EXPECT_EQ(std::hash<EditRecipe>{}(recipe), std::hash<EditRecipe>{}(EditRecipe::neutral())) << c.name;
        }
    }

    // Since NaN never equals itself, a recipe holding one is unequal even to itself, and it
    // therefore counts as edited.
    const auto withNaN = changed([](EditRecipe& r) { r.presence.dehaze = notANumber; });
    EXPECT_NE(withNaN, withNaN);
    EXPECT_TRUE(withNaN.isEdited());
    // The same holds inside an optional field, where two set values are compared by their
    // contents.
    const auto withNaNOptional = changed([](EditRecipe& r) { r.raw.baselineExposure = notANumber; });
    EXPECT_NE(withNaNOptional, withNaNOptional);

    const auto full = fullyEditedRecipe();
    EXPECT_EQ(full, EditRecipe(full));
    EXPECT_EQ(std::hash<EditRecipe>{}(full), std::hash<EditRecipe>{}(EditRecipe(full)));
    // Hashes of different values may collide in general; this pair shows that the hash really
    // depends on the fields.
    EXPECT_NE(std::hash<EditRecipe>{}(full), std::hash<EditRecipe>{}(EditRecipe::neutral()));
    EXPECT_EQ(std::hash<WhiteBalance>{}(WhiteBalance(WhiteBalance::Mode::custom, 5000, 0.0)),
              std::hash<WhiteBalance>{}(WhiteBalance(WhiteBalance::Mode::custom, 5000, -0.0)));
}

TEST(EditRecipeTest, BandSubscriptReachesExactlyItsOwnField) {
    for (const auto band : allCases<HSLBand>()) {
        HSLAdjustments hsl;
        hsl[band].luminance = 7;
        // The value is set through the subscript but checked under the written key. Reading it
        // back through the subscript would hide two bands that were swapped.
        const auto written = JSON(hsl);
        for (const auto other : allCases<HSLBand>())
            EXPECT_EQ(written[rawValue(other)]["luminance"], other == band ? 7 : 0) << rawValue(band);
    }
    // Now compares the subscript with the named members in both directions, and checks that
    // writing aqua leaves blue alone.
    HSLAdjustments hsl;
    hsl.blue = HSLValue(1, 2, 3);
    EXPECT_EQ(hsl[HSLBand::blue], HSLValue(1, 2, 3));
    hsl[HSLBand::aqua] = HSLValue(4, 5, 6);
    EXPECT_EQ(hsl.aqua, HSLValue(4, 5, 6));
    EXPECT_EQ(hsl.blue, HSLValue(1, 2, 3));
}

TEST(EditRecipeTest, NeutralityOfTheColourGroups) {
    // A band value is neutral only when all three numbers equal zero. Minus zero passes, while NaN
    // does not.
    EXPECT_TRUE(HSLValue(-0.0, 0, 0).isNeutral());
    EXPECT_FALSE((HSLValue(0, 0, notANumber).isNeutral()));
    EXPECT_FALSE(HSLValue(1, 0, 0).isNeutral());
    EXPECT_TRUE(HSLAdjustments().isNeutral());
    for (const auto band : allCases<HSLBand>()) {
        HSLAdjustments hsl;
        hsl[band].saturation = 1;
        EXPECT_FALSE(hsl.isNeutral()) << rawValue(band);
    }

    // Unlike a band value, a wheel ignores its hue: 200 has no effect while saturation and
    // luminance are zero.
    EXPECT_TRUE(GradingWheel(200, 0, -0.0).isNeutral());
    EXPECT_FALSE(GradingWheel(0, 1, 0).isNeutral());
    EXPECT_FALSE((GradingWheel(0, 0, notANumber).isNeutral()));
    // Blending 80 and balance 30 do not matter while all three wheels are neutral. The recipe as a
    // whole would still count as edited with these values.
    ColorGrading grading{GradingWheel(200, 0, 0), GradingWheel(), GradingWheel(), 80, 30};
    EXPECT_TRUE(grading.isNeutral());
    // One wheel with a luminance other than zero is enough to end neutrality.
    grading.highlights.luminance = -5;
    EXPECT_FALSE(grading.isNeutral());
}

TEST(EditRecipeTest, DeclaredRangesAndModesAreForCallersOnly) {
    // The constructor stores 60000 as given although the declared range ends at 50000. Callers
    // that need a value in range have to limit it themselves.
    const WhiteBalance balance(WhiteBalance::Mode::custom, 60000, 0);
    EXPECT_EQ(balance.temperature, 60000);
    EXPECT_FALSE(WhiteBalance::temperatureRange.contains(balance.temperature));
    EXPECT_EQ(WhiteBalance::temperatureRange, (ClosedRange<double>{2000, 50000}));
    EXPECT_EQ(WhiteBalance::tintRange, (ClosedRange<double>{-150, 150}));
    EXPECT_EQ(LightAdjustments::exposureRange, (ClosedRange<double>{-5, 5}));
    EXPECT_EQ(LightAdjustments::sliderRange, (ClosedRange<double>{-100, 100}));
    // Both exposure 9 and contrast -300 lie outside their ranges, and the contrast is kept
    // unclamped.
    EXPECT_EQ(LightAdjustments(9, -300, 0, 0, 0, 0).contrast, -300);

    const auto modes = allCases<WhiteBalance::Mode>();
    ASSERT_EQ(modes.size(), 3u);
    const char* texts[] = {"asShot", "auto", "custom"};
    // Checks the text of each mode in both directions, along with the order in which the modes are
    // listed.
    for (std::size_t i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(rawValue(modes[i]), texts[i]);
        EXPECT_EQ(fromRawValue<WhiteBalance::Mode>(texts[i]), modes[i]);
    }
    // The lookup is case-sensitive, and unknown text gives an empty result rather than a default
    // mode.
    EXPECT_EQ(fromRawValue<WhiteBalance::Mode>("Auto"), std::nullopt);
}

TEST(EditRecipeJSONTest, EveryFieldRoundTrips) {
    const auto full = fullyEditedRecipe();
    const auto text = JSON(full).dump();
    EXPECT_EQ(coding::decode<EditRecipe>(parseJSON(text)), full);
    // With every key present, the stored values replace all the defaults, so both readers must
    // return the same recipe.
    EXPECT_EQ(EditRecipe::decodeWithDefaults(parseJSON(text)), full);
}

TEST(EditRecipeJSONTest, OptionalRawFieldsAreLeftOutOnlyWhenAbsent) {
    auto recipe = EditRecipe();
    recipe.raw.decoderVersion = "";
    recipe.raw.baselineExposure = 0.5;
    const auto raw = JSON(recipe)["raw"];
    // Four required fields plus the two optional ones set above.
    EXPECT_EQ(raw.size(), 6u);
    EXPECT_EQ(raw["decoderVersion"], "");
    EXPECT_EQ(raw["baselineExposure"], 0.5);
    EXPECT_FALSE(raw.contains("sharpness"));
    EXPECT_NE(coding::decode<EditRecipe>(JSON(recipe)), EditRecipe::neutral());
}

TEST(EditRecipeJSONTest, WriterRefusesNonFiniteReals) {
    // The cases reach into different groups, an optional field and nested values, because a check
    // missing from one group's writer would not show in another. JSON has no number for NaN or
    // infinity, and a null in its place would make a required field unreadable.
    const std::function<void(EditRecipe&)> changes[] = {
        [](EditRecipe& r) { r.light.exposure = notANumber; },
        [](EditRecipe& r) { r.raw.sharpness = infinity; },
        [](EditRecipe& r) { r.whiteBalance.temperature = -infinity; },
        [](EditRecipe& r) { r.hsl.magenta.luminance = notANumber; },
        [](EditRecipe& r) { r.colorGrading.highlights.hue = infinity; },
        [](EditRecipe& r) { r.detail.noiseReduction.neural = notANumber; },
        [](EditRecipe& r) { r.effects.vignette.highlights = -infinity; },
    };
    // The exception comes from converting the recipe to JSON, so a bad value stops the write
    // before there is any text.
    for (std::size_t i = 0; i < std::size(changes); ++i)
        EXPECT_THROW(JSON(changed(changes[i])), EncodingError) << "case " << i;
}

TEST(EditRecipeJSONTest, StoredRecipesReadOverTheNeutralRecipe) {
    struct Case {
        const char* stored;
        std::function<void(EditRecipe&)> expected;
    };
    // Each change names what the stored text should alter; everything else must stay neutral. A
    // null sharpness reads as unset because that field is optional. Temperature 4200 without a
    // tint keeps tint 0, and unknown keys such as "future" are ignored.
    const Case cases[] = {
        {"{}", [](EditRecipe&) {}},
        {R"({"light": {"exposure": 1.5}})", [](EditRecipe& r) { r.light.exposure = 1.5; }},
        {R"({"raw": {"sharpness": null, "moireReduction": 0.5}})", [](EditRecipe& r) { r.raw.moireReduction = 0.5; }},
        {R"({"whiteBalance": {"mode": "custom", "temperature": 4200}})",
         [](EditRecipe& r) { r.whiteBalance = WhiteBalance(WhiteBalance::Mode::custom, 4200, 0); }},
        {R"({"light": {"exposure": 1, "temperature": 2}, "future": {"x": 1}})",
         [](EditRecipe& r) { r.light.exposure = 1; }},
        {R"({"detail": {"noiseReduction": {"color": 0}}, "hsl": {"aqua": {"hue": -30}}})",
         [](EditRecipe& r) {
             // Merging works at every depth: colour noise reduction drops from 25 to 0 while its
             // neighbours, such as luminanceDetail at 50, keep their defaults.
             r.detail.noiseReduction.color = 0;
             r.hsl.aqua.hue = -30;
         }},
        {R"({"colorGrading": {"midtones": {"saturation": 2.0}}, "optics": {"lensCorrection": false}})",
         [](EditRecipe& r) {
             r.colorGrading.midtones.saturation = 2;
             r.optics.lensCorrection = false;
         }},
        {R"({"toneCurve": {"rgb": [], "parametric": {"lights": 10}}})",
         [](EditRecipe& r) {
             // Lists are replaced whole, so an empty one removes both default curve points instead
             // of merging with them.
             r.toneCurve.rgb = {};
             r.toneCurve.parametric.lights = 10;
         }},
        {R"({"geometry": {"crop": {"width": 0.5}, "perspective": {"scale": 80}}})",
         [](EditRecipe& r) {
             // Only the width was stored, so the crop keeps x 0, y 0 and height 1.
             r.geometry.crop.width = 0.5;
             r.geometry.perspective.scale = 80;
         }},
    };
    for (const auto& c : cases) {
        const auto read = EditRecipe::decodeWithDefaults(parseJSON(c.stored));
        EXPECT_EQ(read, changed(c.expected)) << c.stored;
    }
    // List elements take their defaults from their own tolerant reader, not from the template.
    const auto points = EditRecipe::decodeWithDefaults(parseJSON(R"({"pointColors": [{}, {"hue": 40}]})")).pointColors;
    // Stops the test here if the count is wrong, since the checks below index into the list.
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].lightness, 0.5);
    EXPECT_EQ(points[1].hue, 40);
    // Neither element stored an id, so each one must receive its own.
    EXPECT_NE(points[0].id, points[1].id);

    const auto masks = EditRecipe::decodeWithDefaults(parseJSON(R"({"masks": [{}]})")).masks;
    ASSERT_EQ(masks.size(), 1u);
    // An empty mask object is enough to read a mask: the absent name, amount, switch, components
    // and adjustments all have defaults.
    EXPECT_EQ(masks[0].name, "Mask");
    EXPECT_EQ(masks[0].amount, 100);
    EXPECT_TRUE(masks[0].isEnabled);
    EXPECT_TRUE(masks[0].components.empty());
    EXPECT_EQ(masks[0].adjustments, LocalAdjustments());

    // Unknown keys are gone once the recipe is written back.
    const auto rewritten = JSON(EditRecipe::decodeWithDefaults(parseJSON(cases[4].stored)));
    // The text comes from cases[4] by position, so a case inserted before that one would make
    // these checks look at the wrong recipe.
    EXPECT_FALSE(rewritten["light"].contains("temperature"));
    EXPECT_FALSE(rewritten.contains("future"));
}

TEST(EditRecipeJSONTest, MalformedStoredRecipesFailWithTheDecoderError) {
    struct Case {
        const char* stored;
        DecodingError::Kind kind;
    };
    // Null in a required field is valueNotFound, and a value of the wrong JSON type is
    // typeMismatch. Text that names no mode, or 1.5 where a whole number is needed, is
    // dataCorrupted. keyNotFound can still occur inside lists, because the template supplies
    // nothing there: the curve point with only x has no y to fall back on.
    const Case cases[] = {
        {R"({"light": {"exposure": null}})", DecodingError::Kind::valueNotFound},
        {R"({"whiteBalance": {"mode": "Auto"}})", DecodingError::Kind::dataCorrupted},
        {R"({"light": 5})", DecodingError::Kind::typeMismatch},
        {R"({"raw": {"baseCurve": "1"}})", DecodingError::Kind::typeMismatch},
        {R"({"raw": {"decoderVersion": 8}})", DecodingError::Kind::typeMismatch},
        {R"({"optics": {"lensCorrection": 1}})", DecodingError::Kind::typeMismatch},
        {R"({"hsl": {"red": []}})", DecodingError::Kind::typeMismatch},
        {R"({"effects": null})", DecodingError::Kind::valueNotFound},
        {R"({"pointColors": {}})", DecodingError::Kind::typeMismatch},
        {R"({"toneCurve": {"red": [{"x": 0.5}]}})", DecodingError::Kind::keyNotFound},
        {R"({"masks": [{"amount": "full"}]})", DecodingError::Kind::typeMismatch},
        {R"({"masks": [{"components": [{"operation": "add"}]}]})", DecodingError::Kind::keyNotFound},
        {R"({"pointColors": [{"hue": "red"}]})", DecodingError::Kind::typeMismatch},
        {R"({"geometry": {"quarterTurns": 1.5}})", DecodingError::Kind::dataCorrupted},
    };
    for (const auto& c : cases) {
        try {
            EditRecipe::decodeWithDefaults(parseJSON(c.stored));
            // Reached only when the read succeeds, which would otherwise let the case pass
            // silently.
            ADD_FAILURE() << c.stored;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.stored << ": " << error.what();
        }
    }
    // Without the merge every key is required.
    try {
        // The same text loads through decodeWithDefaults above; here the first missing key ends
        // the read.
        coding::decode<EditRecipe>(parseJSON(R"({"light": {"exposure": 1.5}})"));
        ADD_FAILURE();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound);
    }
    auto light = JSON(EditRecipe())["light"];
    // Starting from complete output and removing one key shows that a single gap is enough for the
    // strict read to fail.
    light.erase("blacks");
    EXPECT_THROW(coding::decode<LightAdjustments>(light), DecodingError);
}
