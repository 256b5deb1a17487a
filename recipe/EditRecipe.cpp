/*
 * Connects the whole recipe to JSON and hashing through a single field list. Stored recipes take
 * the tolerant path: they are merged over a cached JSON form of the neutral recipe and then go
 * through the same strict reader as from_json.
 */
#include "recipe/EditRecipe.h"

#include <tuple>

#include "recipe/FieldList.h"
#include "recipe/JSONCoding.h"

namespace veldra {

template <>
struct FieldList<EditRecipe> {
    using T = EditRecipe;
    // A member added to EditRecipe must be added here as well; otherwise equality sees it but it
    // is neither stored, read nor hashed.
    static constexpr auto fields = std::make_tuple(
        Field{"raw", &T::raw}, Field{"whiteBalance", &T::whiteBalance}, Field{"light", &T::light},
        Field{"toneMapping", &T::toneMapping}, Field{"toneCurve", &T::toneCurve}, Field{"color", &T::color},
        Field{"hsl", &T::hsl}, Field{"pointColors", &T::pointColors}, Field{"colorGrading", &T::colorGrading},
        Field{"presence", &T::presence}, Field{"detail", &T::detail}, Field{"optics", &T::optics},
        Field{"geometry", &T::geometry}, Field{"effects", &T::effects}, Field{"masks", &T::masks});
};

const EditRecipe& EditRecipe::neutral() {
    static const EditRecipe recipe{};
    return recipe;
}

namespace {
// The neutral recipe written and read back as stored recipes are: whole numbers as integers.
const JSON& neutralTemplate() {
    // Parsed once and then shared, so a merge must leave this value untouched.
    static const JSON value = parseJSON(prettyJSONText(JSON(EditRecipe::neutral())));
    return value;
}
} // namespace

EditRecipe EditRecipe::decodeWithDefaults(const JSON& stored) {
    return coding::decode<EditRecipe>(deepMerge(neutralTemplate(), stored));
}

void to_json(JSON& json, const EditRecipe& recipe) { json = encodeFields(recipe); }

void from_json(const JSON& json, EditRecipe& recipe) { recipe = decodeFields<EditRecipe>(json); }

} // namespace veldra

// Folds the fields in list order, so reordering the list can change the hash.
std::size_t std::hash<veldra::EditRecipe>::operator()(const veldra::EditRecipe& recipe) const noexcept {
    return veldra::hashFields(recipe);
}
