/*
 * Checks presets, which are partial edit recipes tagged with the categories they control, from the
 * built-in list through applying them to a photo to their JSON file form. Applying copies only the
 * parts named by the categories, with a special rule for exposure. Reading a file goes in stages:
 * JSON syntax and depth, then format, then version, and only then the members, where the outer
 * ones are filled in leniently but wrong types inside the settings are errors. The display name
 * tests install a process-wide localizer and have to clear it again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "HostileJSON.h"
#include "recipe/JSONCoding.h"
#include "recipe/Localization.h"
#include "recipe/Preset.h"

using namespace veldra;
using namespace veldra::testing;
using C = EditCategory;

namespace {

// Returns a reference into the built-in list, so that list must outlive the call. An unknown name
// throws, which makes a misspelt test fail at once.
const Preset& builtIn(const std::string& name) {
    for (const auto& preset : Preset::builtIn())
        if (preset.name == name) return preset;
    throw std::runtime_error("no built-in preset " + name);
}

// Each call gets a new id, so two presets made with the same arguments are not the same preset.
Preset userPreset(EditCategorySet categories, EditRecipe recipe, std::string name = "Mine") {
    return Preset(UUID(), std::move(name), std::move(categories), std::move(recipe), false);
}

// A recipe with colour-mixer changes, the given number of point colours and vibrance 30.
EditRecipe colourfulPhoto(int pointColors) {
    EditRecipe recipe;
    recipe.hsl.red.saturation = 40;
    // The added points are default-constructed, each with its own new id. Two calls therefore give
    // recipes that compare unequal; a test that compares results must reuse one photo.
    recipe.pointColors.resize(static_cast<std::size_t>(pointColors));
    recipe.color.vibrance = 30;
    return recipe;
}

// Puts a valid header in front of the given members, which are inserted as raw JSON. The comma is
// added only when there are members, since a trailing one would be a syntax error.
std::string presetFile(const std::string& members) {
    return R"({"format": "vodaz.preset", "version": 1)" + (members.empty() ? "" : ", " + members) + "}";
}

} // namespace

TEST(PresetTest, BuiltInPresets) {
    struct Case {
        const char* id;
        const char* name;
        EditCategorySet categories;
    };
    const std::vector<Case> cases{
        {"00000000-0000-0000-0000-000000000001", "Natural", {C::light, C::color}},
        {"00000000-0000-0000-0000-000000000002", "Landscape", {C::light, C::toneCurve, C::color, C::presence}},
        {"00000000-0000-0000-0000-000000000004", "Bright Foreground", {C::light, C::toneMapping}},
        {"00000000-0000-0000-0000-000000000005", "High Contrast", {C::light, C::toneCurve, C::presence}},
        {"00000000-0000-0000-0000-000000000006", "Soft", {C::light, C::color, C::presence}},
        {"00000000-0000-0000-0000-000000000007", "B&W", {C::light, C::color, C::hsl}},
    };
    const auto& presets = Preset::builtIn();
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(presets.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(presets[i].id.uuidString(), cases[i].id);
        EXPECT_EQ(presets[i].name, cases[i].name);
        EXPECT_EQ(presets[i].categories, cases[i].categories);
        EXPECT_TRUE(presets[i].isBuiltIn);
        // Values outside the preset's categories stay neutral.
        for (auto category : editedCategories(presets[i].recipe))
            EXPECT_TRUE(cases[i].categories.contains(category)) << rawValue(category);
    }

    const auto& landscape = builtIn("Landscape").recipe;
    EXPECT_EQ(landscape.toneCurve.rgb, (std::vector<CurvePoint>{{0, 0}, {0.25, 0.21}, {0.5, 0.5}, {0.75, 0.79}, {1, 1}}));
    // The preset shapes only the combined curve; the red channel's curve keeps its default.
    EXPECT_EQ(landscape.toneCurve.red, EditRecipe().toneCurve.red);
    EXPECT_EQ(landscape.light, LightAdjustments(0, 10, -30, 25, 0, 0));
    EXPECT_EQ(landscape.presence, PresenceAdjustments(0, 12, 8));
    EXPECT_EQ(builtIn("High Contrast").recipe.toneCurve.rgb,
              (std::vector<CurvePoint>{{0, 0}, {0.25, 0.17}, {0.5, 0.5}, {0.75, 0.84}, {1, 1}}));
    EXPECT_EQ(builtIn("Bright Foreground").recipe.light, LightAdjustments(0.3, 0, -45, 70, 0, 10));
    EXPECT_EQ(builtIn("Bright Foreground").recipe.toneMapping.localToneMapping, 25);
    EXPECT_EQ(builtIn("Soft").recipe.presence, PresenceAdjustments(-10, -20, 0));
    EXPECT_EQ(builtIn("B&W").recipe.color, ColorAdjustments(0, -100));
}

TEST(PresetTest, ApplyKeepsThePhotosExposureUnlessThePresetSetsOne) {
    EditRecipe photo;
    photo.light.exposure = 1.5;
    photo.light.contrast = 33;
    photo.effects.vignette.amount = -20;

    const auto natural = builtIn("Natural").apply(photo);
    // Natural has exposure 0, which counts as not set, so the photo's 1.5 stays. The rest of the
    // light part is replaced as a whole: contrast goes from 33 to 5.
    EXPECT_EQ(natural.light, LightAdjustments(1.5, 5, -15, 10, 0, 0));
    EXPECT_EQ(natural.color.vibrance, 10);
    EXPECT_EQ(natural.effects, photo.effects);

    // A nonzero exposure is a set one and replaces the photo's 1.5.
    EXPECT_EQ(builtIn("Bright Foreground").apply(photo).light.exposure, 0.3);

    EditRecipe negativeZero;
    // Negative zero must count as not set as well, so a check on the bit pattern or sign would be
    // wrong here.
    negativeZero.light.exposure = -0.0;
    negativeZero.light.contrast = 7;
    EXPECT_EQ(userPreset({C::light}, negativeZero).apply(photo).light, LightAdjustments(1.5, 7, 0, 0, 0, 0));

    // Without the light category the exposure is not the preset's business at all.
    EXPECT_EQ(userPreset({C::color}, EditRecipe()).apply(photo), photo);
    // With no categories even a recipe full of values changes nothing.
    EXPECT_EQ(userPreset({}, builtIn("Soft").recipe).apply(photo), photo);
}

TEST(PresetTest, BlackAndWhiteResetsTheColourMixer) {
    const auto result = builtIn("B&W").apply(colourfulPhoto(3));
    EXPECT_TRUE(result.hsl.isNeutral());
    // The mixer category covers the point colours too, so the photo's three are cleared along with
    // its red saturation.
    EXPECT_TRUE(result.pointColors.empty());
    EXPECT_EQ(result.color, ColorAdjustments(0, -100));
}

TEST(PresetTest, FileRoundTripKeepsIdNameCategoriesAndValues) {
    // Made once and shared, because the point colours of a second photo would have other ids and
    // the applied results would not match.
    const auto photo = colourfulPhoto(2);
    for (const auto& preset : Preset::builtIn()) {
        SCOPED_TRACE(preset.name);
        const auto read = Preset::decode(preset.encoded());
        EXPECT_EQ(read.id, preset.id);
        EXPECT_EQ(read.name, preset.name);
        EXPECT_EQ(read.categories, preset.categories);
        // Whether a preset is built in is not taken from the file: even a built-in one comes back
        // as a user preset, with its id kept.
        EXPECT_FALSE(read.isBuiltIn);
        EXPECT_EQ(read.recipe, preset.recipe); // parts outside the categories are neutral either way
        EXPECT_EQ(read.apply(photo), preset.apply(photo));
    }

    // A name is data: any text survives, path separators and quotes included.
    const auto odd = userPreset({C::hsl}, colourfulPhoto(2), "../B&W \"final\"/ü");
    const auto read = Preset::decode(odd.encoded());
    EXPECT_EQ(read.name, odd.name);
    EXPECT_EQ(read.recipe.pointColors, odd.recipe.pointColors);
    // The photo's five point colours are replaced by the preset's two, not joined with them. Their
    // ids take part in the comparison, so they must survive the file as well.
    EXPECT_EQ(read.apply(colourfulPhoto(5)).pointColors, odd.recipe.pointColors);
}

TEST(PresetTest, FileHoldsOnlyTheCategoriesParts) {
    const auto file = JSON::parse(builtIn("B&W").encoded());
    EXPECT_EQ(file["format"], "vodaz.preset");
    EXPECT_EQ(file["version"], 1);
    EXPECT_EQ(file["id"], "00000000-0000-0000-0000-000000000007");
    // Categories are written in a fixed order that is not alphabetical: light comes before color.
    EXPECT_EQ(file["categories"], JSON::parse(R"(["light", "color", "hsl"])"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : file["settings"].items()) keys.push_back(key);
    // Three categories give four parts, since the mixer category writes both hsl and pointColors.
    // Parts outside the categories are left out, not written as neutral values.
    EXPECT_EQ(keys, (std::vector<std::string>{"color", "hsl", "light", "pointColors"}));
    EXPECT_EQ(file["settings"]["light"]["contrast"], 20);

    // Key order is checked on the text itself, because a parsed object would no longer show how
    // the file was laid out. Sorted keys keep the output stable.
    const auto text = builtIn("Natural").encoded();
    EXPECT_LT(text.find("\"categories\""), text.find("\"format\""));
    EXPECT_LT(text.find("\"name\""), text.find("\"settings\""));
}

TEST(PresetTest, WritingFailsForValuesJSONCannotHold) {
    EditRecipe recipe;
    recipe.light.exposure = std::nan("");
    EXPECT_THROW(userPreset({C::light}, recipe).encoded(), EncodingError);
    // The byte 0xff never occurs in UTF-8, so this name cannot become a JSON string.
    EXPECT_THROW(userPreset({C::light}, EditRecipe(), "bad \xff name").encoded(), EncodingError);
}

TEST(PresetTest, ReadingRefusesFilesOfAnotherFormatOrVersion) {
    struct Case {
        std::string bytes;
        std::optional<PresetFileError> expected; // nothing: the JSON reader's own error
    };
    const auto version = [](std::int64_t v) { return PresetFileError::unsupportedVersion(v); };
    // Format is checked before version, so an empty object is reported as the wrong format. A
    // version that is missing or is not a whole number within 64 signed bits is reported as 0;
    // 9223372036854775808 is one past the largest. The last two cases pass the header and fail
    // inside the settings.
    const std::vector<Case> cases{
        {"not json", std::nullopt},
        {"1", std::nullopt},
        {"[]", PresetFileError::wrongFormat()},
        {"{}", PresetFileError::wrongFormat()},
        {R"({"format": "VODAZ.PRESET", "version": 1})", PresetFileError::wrongFormat()},
        {R"({"format": 1, "version": 1})", PresetFileError::wrongFormat()},
        {R"({"format": "vodaz.preset"})", version(0)},
        {R"({"format": "vodaz.preset", "version": "1"})", version(0)},
        {R"({"format": "vodaz.preset", "version": 2})", version(2)},
        {R"({"format": "vodaz.preset", "version": -3})", version(-3)},
        {R"({"format": "vodaz.preset", "version": 1.5})", version(0)},
        {R"({"format": "vodaz.preset", "version": 1e30})", version(0)},
        {R"({"format": "vodaz.preset", "version": 9223372036854775808})", version(0)},
        {R"({"format": "vodaz.preset", "version": null})", version(0)},
        {presetFile(R"("settings": {"light": {"exposure": "bright"}})"), std::nullopt},
        {presetFile(R"("settings": {"whiteBalance": {"mode": "Auto"}})"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        if (c.expected) {
            try {
                Preset::decode(c.bytes);
                ADD_FAILURE() << "read without error";
            } catch (const PresetFileError& error) {
                EXPECT_EQ(error, *c.expected) << error.what();
            }
        } else {
            // A bare number is valid JSON but still ends here, while an empty array counts as the
            // wrong format.
            EXPECT_THROW(Preset::decode(c.bytes), DecodingError);
        }
    }
    // A whole number written with a decimal point is accepted as version 1.
    EXPECT_NO_THROW(Preset::decode(R"({"format": "vodaz.preset", "version": 1.0})"));
}

TEST(PresetTest, DeepNestingIsRefusedAsJSON) {
    // The nesting sits at the top level, inside settings and inside the name. A name of the wrong
    // type would otherwise just become "Untitled", and a top-level array the wrong format, so
    // depth has to be judged before the content.
    for (const std::string& bytes :
         {nestedArrays(100000), nestedObjects(100000), presetFile(R"("settings": {"light": )" + nestedObjects(5000) + "}"),
          presetFile(R"("settings": {"masks": )" + nestedArrays(600) + "}"),
          presetFile(R"("name": )" + nestedArrays(3000))})
        expectTooDeep([&] { Preset::decode(bytes); });
}

TEST(PresetTest, ReadingFillsInWhatAFileLacks) {
    struct Case {
        std::string members;
        EditCategorySet categories;
        std::string name;
    };
    // Unknown and repeated category names are dropped one by one, and case matters. A single entry
    // that is not a string discards the whole list, so "light" is lost beside the 3. An empty name
    // is a valid name and is kept; only a missing or mistyped one becomes "Untitled".
    const std::vector<Case> cases{
        {R"("categories": ["light", "light", "Light", "sharpening"])", {C::light}, "Untitled"},
        {R"("categories": ["masks", "raw"], "name": "Both")", {C::raw, C::masks}, "Both"},
        {R"("categories": ["light", 3], "name": 5)", {}, "Untitled"},
        {R"("categories": "light", "name": "")", {}, ""},
        {"", {}, "Untitled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        const auto preset = Preset::decode(presetFile(c.members));
        EXPECT_EQ(preset.categories, c.categories);
        EXPECT_EQ(preset.name, c.name);
        EXPECT_EQ(preset.recipe, EditRecipe());
        EXPECT_FALSE(preset.isBuiltIn);
    }

    // Without a valid id every read makes a new one.
    for (const std::string& members : {std::string(), std::string(R"("id": "not-an-id")"), std::string(R"("id": 7)")})
        EXPECT_NE(Preset::decode(presetFile(members)).id, Preset::decode(presetFile(members)).id) << members;
    // The id is read without regard to case and shown in upper case.
    EXPECT_EQ(Preset::decode(presetFile(R"("id": "0000000a-0000-0000-0000-00000000000b")")).id.uuidString(),
              "0000000A-0000-0000-0000-00000000000B");
}

TEST(PresetTest, SettingsAreReadWholeButAppliedOnlyByCategory) {
    const auto preset = Preset::decode(presetFile(
        R"("categories": ["light"], "settings": {"light": {"contrast": 12}, "effects": {"vignette": {"amount": -30}}})"));
    EXPECT_EQ(preset.recipe.light, LightAdjustments(0, 12, 0, 0, 0, 0));
    // The effects are kept in the recipe although their category is not listed, and the midpoint
    // absent from the file gets its default of 50.
    EXPECT_EQ(preset.recipe.effects.vignette.amount, -30);
    EXPECT_EQ(preset.recipe.effects.vignette.midpoint, 50);

    const auto photo = colourfulPhoto(1);
    auto expected = photo;
    expected.light.contrast = 12;
    // Only contrast changes: the vignette is held back by the categories, and the exposure absent
    // from the file reads as 0, which leaves the photo's own.
    EXPECT_EQ(preset.apply(photo), expected);

    // A colour-mixer preset without point colours clears the photo's.
    const auto mixer = Preset::decode(presetFile(R"("categories": ["hsl"], "settings": {"hsl": {"red": {"hue": 5}}})"));
    const auto mixed = mixer.apply(colourfulPhoto(3));
    EXPECT_TRUE(mixed.pointColors.empty());
    // The whole red value is replaced, so the photo's saturation of 40 falls back to 0 instead of
    // being combined with the new hue.
    EXPECT_EQ(mixed.hsl.red, HSLValue(5, 0, 0));
    EXPECT_EQ(mixed.hsl.blue, HSLValue());
}

TEST(PresetTest, EqualPresetsHashAlike) {
    const auto& natural = builtIn("Natural");
    Preset copy = natural;
    // Natural's exposure is 0, and negative zero equals it, so the hashes must agree too.
    copy.recipe.light.exposure = -0.0;
    EXPECT_EQ(copy, natural);
    EXPECT_EQ(std::hash<Preset>{}(copy), std::hash<Preset>{}(natural));
    copy.isBuiltIn = false;
    // The same contents with a different built-in flag make a different preset.
    EXPECT_NE(copy, natural);
}

TEST(PresetTest, DisplayNamesTranslateOnlyFiveBuiltInNames) {
    // Putting the comment in front of the text reveals whether the localizer was asked at all:
    // names shown without a prefix bypassed it. Being built in is required, so a user preset
    // called "Natural" keeps its plain name.
    setLocalizer([](const std::string& text, const std::string& comment) { return comment + ": " + text; });
    struct Case {
        Preset preset;
        std::string shown;
    };
    const Case cases[] = {
        {builtIn("Natural"), "Built-in preset: Natural"},
        {builtIn("Landscape"), "Built-in preset: Landscape"},
        {builtIn("Bright Foreground"), "Built-in preset: Bright Foreground"},
        {builtIn("High Contrast"), "Built-in preset: High Contrast"},
        {builtIn("Soft"), "Built-in preset: Soft"},
        {builtIn("B&W"), "B&W"},
        {userPreset({C::light}, EditRecipe(), "Natural"), "Natural"},
        {userPreset({C::light}, EditRecipe(), "Warm"), "Warm"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.preset.displayName(), c.shown) << c.preset.name;
    // The localizer is shared by the whole process and must be cleared before other tests run. The
    // checks above use EXPECT, which lets a failure continue to this line.
    setLocalizer({});
    EXPECT_EQ(builtIn("Soft").displayName(), "Soft");
}
