#pragma once

// The edit a photo has stored before a test races changes against its loading, and a preset to
// apply to it.

#include "recipe/EditRecipe.h"
#include "recipe/Preset.h"
#include "recipe/RecipeDocument.h"

namespace test_support {

// Exposure 1.5, saturation 30, straightened 2°.
inline veldra::EditRecipe storedRecipe() {
    auto recipe = veldra::EditRecipe::neutral();
    recipe.light.exposure = 1.5;
    recipe.color.saturation = 30;
    recipe.geometry.angle = 2;
    return recipe;
}
// Rated 2 and picked.
inline const veldra::PhotoAnnotations storedAnnotations(2, veldra::PhotoFlag::pick, veldra::ColorLabel::none);

// "Bright": exposure 1 and contrast 20, as the light category.
inline veldra::Preset bright() {
    auto recipe = veldra::EditRecipe::neutral();
    recipe.light.exposure = 1;
    recipe.light.contrast = 20;
    return veldra::Preset(veldra::UUID(), "Bright", {veldra::EditCategory::light}, recipe, false);
}

} // namespace test_support
