#pragma once

// Three-way merges of edits that two writers made from one common starting point: each value
// that only one of them changed takes that change; a value both changed keeps ours.

#include "recipe/EditRecipe.h"
#include "recipe/RecipeDocument.h"

namespace veldra {

// Compares the recipes member by member, down to single sliders; lists (masks, point colours,
// curve points) count as one value each. Throws EncodingError when a recipe holds a real that
// is not finite.
EditRecipe mergedRecipe(const EditRecipe& base, const EditRecipe& ours, const EditRecipe& theirs);

// Rating, flag and colour label, each on its own.
PhotoAnnotations mergedAnnotations(const PhotoAnnotations& base, const PhotoAnnotations& ours,
                                   const PhotoAnnotations& theirs);

} // namespace veldra
