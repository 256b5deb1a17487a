/*
 * Checks how edit categories divide a recipe into groups that can be copied, and how edits are
 * detected. Recipes with known changes are passed through copying and then compared whole or by
 * the categories reported as edited. Detecting edited categories and detecting user adjustments
 * are separate questions: a value filled in automatically can count for the first and not for the
 * second.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "recipe/EditCategory.h"
#include "recipe/EditRecipe.h"
#include "recipe/Localization.h"

using namespace veldra;

namespace {

// The entries keep their default values, so tests tell source from target by the number of point
// colours alone.
EditRecipe withPointColors(int count) {
    EditRecipe recipe;
    recipe.pointColors.resize(static_cast<std::size_t>(count));
    return recipe;
}

// A recipe that differs from the neutral one in every one of its fifteen fields.
EditRecipe editedEverywhere() {
    // Two entries, so that the count differs from the five used as a copy target. A field added to
    // the recipe needs a change here too, or the tests that cover all categories will not notice
    // it.
    EditRecipe recipe = withPointColors(2);
    recipe.raw.baseCurve = 0.5;
    recipe.whiteBalance.mode = WhiteBalance::Mode::custom;
    recipe.light.exposure = 1;
    recipe.toneMapping.localToneMapping = 10;
    recipe.toneCurve.rgb = {{0, 0.1}, {1, 1}};
    recipe.color.vibrance = 5;
    recipe.hsl.aqua.hue = 3;
    recipe.colorGrading.balance = 4;
    recipe.presence.clarity = 6;
    recipe.detail.sharpening.amount = 7;
    recipe.optics.defringe = 8;
    recipe.geometry.angle = 2;
    recipe.effects.vignette.amount = -9;
    recipe.masks.resize(1);
    return recipe;
}

} // namespace

TEST(EditCategoryTest, TextsOrderAndDefaultSelection) {
    EXPECT_EQ(fromRawValue<EditCategory>("hsl"), EditCategory::hsl);
    // Matching is case-sensitive, and neither a title-like name nor the name of a recipe field is
    // accepted in place of the category's own text.
    for (const char* text : {"HSL", "colorMixer", "pointColors", ""}) EXPECT_FALSE(fromRawValue<EditCategory>(text)) << text;
    EXPECT_EQ(id(EditCategory::colorGrading), "colorGrading");
    EXPECT_EQ(title(EditCategory::toneMapping), "Dynamic Range");
    EXPECT_EQ(title(EditCategory::hsl), "Color Mixer");
    setLocalizer([](const std::string& text, const std::string& comment) { return comment + ": " + text; });
    EXPECT_EQ(title(EditCategory::presence), "Group of edit settings (copy/paste, presets): Texture, Clarity & Dehaze");
    // The localizer is shared by the whole process, so it is cleared here before other tests read
    // titles.
    setLocalizer({});

    std::vector<EditCategory> shuffled{EditCategory::hsl, EditCategory::masks, EditCategory::color, EditCategory::light,
                                       EditCategory::raw};
    // Sorting uses the categories' own order, not the alphabet: color would otherwise come before
    // light.
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, (std::vector<EditCategory>{EditCategory::raw, EditCategory::light, EditCategory::color,
                                                   EditCategory::hsl, EditCategory::masks}));

    const auto& selection = defaultCopySelection();
    EXPECT_EQ(selection.size(), 11u);
    // Settings tied to one particular picture, such as its crop or masks, are not copied unless
    // chosen.
    for (auto left : {EditCategory::raw, EditCategory::geometry, EditCategory::masks})
        EXPECT_FALSE(selection.contains(left)) << rawValue(left);
}

TEST(EditCategoryTest, ApplyingCopiesWholeGroupsOfTheChosenCategories) {
    const EditRecipe source = editedEverywhere();
    const EditRecipe target = withPointColors(5);

    const auto onlyHSL = applying(target, source, {EditCategory::hsl});
    // Point colours travel with the hsl category although they are a separate field: the target's
    // five are replaced by the source's two.
    EXPECT_EQ(onlyHSL.pointColors, source.pointColors);
    EXPECT_EQ(onlyHSL.hsl, source.hsl);
    EXPECT_EQ(onlyHSL.light, target.light);

    const auto onlyColor = applying(target, source, {EditCategory::color});
    // The color category leaves point colours alone, so the target still has its five.
    EXPECT_EQ(onlyColor.pointColors.size(), 5u);
    EXPECT_EQ(onlyColor.color, source.color);

    EXPECT_EQ(applying(target, source, {}), target);
    const auto all = allCases<EditCategory>();
    // Since the source differs from neutral in every field, equality here shows that no field is
    // left without a category.
    EXPECT_EQ(applying(target, source, EditCategorySet(all.begin(), all.end())), source);

    // Each category alone changes exactly its own parts: together they cover the recipe once.
    for (auto category : all) {
        SCOPED_TRACE(rawValue(category));
        // Starting from neutral means that whatever is reported as edited came from this one
        // category. A field copied by two categories would make a second one appear.
        const auto one = applying(EditRecipe::neutral(), source, {category});
        EXPECT_EQ(editedCategories(one), EditCategorySet{category});
    }
}

TEST(EditCategoryTest, EditedCategories) {
    EXPECT_TRUE(editedCategories(EditRecipe::neutral()).empty());

    EditRecipe exposure;
    exposure.light.exposure = 0.5;
    EXPECT_EQ(editedCategories(exposure), EditCategorySet{EditCategory::light});
    EXPECT_EQ(editedCategories(withPointColors(1)), EditCategorySet{EditCategory::hsl});

    EditRecipe version;
    version.raw.decoderVersion = "";
    EXPECT_EQ(editedCategories(version), EditCategorySet{EditCategory::raw});

    const auto all = allCases<EditCategory>();
    EXPECT_EQ(editedCategories(editedEverywhere()), EditCategorySet(all.begin(), all.end()));
}

TEST(EditCategoryTest, HasUserAdjustmentsIgnoresAutomaticValues) {
    EditRecipe automatic;
    // Temperature and tint are set while the mode stays at its default, so they count as values
    // read from the picture.
    automatic.whiteBalance.temperature = 4800;
    automatic.whiteBalance.tint = 7;
    automatic.raw.decoderVersion = "8";
    automatic.raw.moireReduction = 0.3;
    automatic.raw.sharpness = 0.4;
    automatic.detail.noiseReduction.luminance = 10;
    automatic.detail.noiseReduction.color = 0;
    automatic.optics.lensCorrection = false;
    EXPECT_FALSE(hasUserAdjustments(automatic));
    EXPECT_FALSE(hasUserAdjustments(EditRecipe::neutral()));

    struct Case {
        const char* what;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*change)(EditRecipe&);
    };
    const Case cases[] = {
        {"auto white balance", [](EditRecipe& r) { r.whiteBalance.mode = WhiteBalance::Mode::auto_; }},
        {"custom temperature",
         [](EditRecipe& r) {
             // The temperature is the same 4800 as in the automatic recipe; the custom mode is
             // what makes it the user's choice.
             r.whiteBalance.mode = WhiteBalance::Mode::custom;
             r.whiteBalance.temperature = 4800;
         }},
        {"baseline exposure", [](EditRecipe& r) { r.raw.baselineExposure = 0.5; }},
        {"local tone map", [](EditRecipe& r) { r.raw.decoderLocalToneMap = 0.2; }},
        {"luminance detail", [](EditRecipe& r) { r.detail.noiseReduction.luminanceDetail = 40; }},
        {"neural denoise", [](EditRecipe& r) { r.detail.noiseReduction.neural = 10; }},
        {"distortion", [](EditRecipe& r) { r.optics.distortion = 1; }},
        {"a mask", [](EditRecipe& r) { r.masks.resize(1); }},
    };
    for (const auto& c : cases) {
        // Each case starts from the automatic recipe, already shown to have no user adjustments,
        // so its single change alone must turn the answer to true.
        EditRecipe recipe = automatic;
        c.change(recipe);
        EXPECT_TRUE(hasUserAdjustments(recipe)) << c.what;
    }
}
