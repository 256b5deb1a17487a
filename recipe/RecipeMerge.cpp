/*
 * Merges JSON forms of recipes recursively and annotations field by field, in both cases taking
 * theirs only where ours still equals the base.
 */
#include "recipe/RecipeMerge.h"

#include <nlohmann/json.hpp>

namespace veldra {

namespace {

using JSON = nlohmann::json;

// With base 0, ours 0 and theirs 5 the result is 5; with ours 3 it is 3. Only when all three are
// objects does the merge go deeper.
JSON merged(const JSON& base, const JSON& ours, const JSON& theirs) {
    if (ours == base) return theirs;
    if (theirs == base || theirs == ours) return ours;
    if (!base.is_object() || !ours.is_object() || !theirs.is_object()) return ours;
    // Starting from ours keeps the keys theirs lacks. A key missing from base or ours is compared
    // as null, so one that only theirs has is taken over.
    JSON result = ours;
    for (const auto& [key, value] : theirs.items()) {
        const auto inBase = base.find(key), inOurs = ours.find(key);
        const JSON baseValue = inBase == base.end() ? JSON() : *inBase;
        const JSON ourValue = inOurs == ours.end() ? JSON() : *inOurs;
        result[key] = merged(baseValue, ourValue, value);
    }
    return result;
}

template <typename T>
const T& mergedValue(const T& base, const T& ours, const T& theirs) {
    return ours == base ? theirs : ours;
}

} // namespace

EditRecipe mergedRecipe(const EditRecipe& base, const EditRecipe& ours, const EditRecipe& theirs) {
    // These cases are settled without a trip through JSON.
    if (ours == base) return theirs;
    if (theirs == base || theirs == ours) return ours;
    return EditRecipe::decodeWithDefaults(merged(JSON(base), JSON(ours), JSON(theirs)));
}

PhotoAnnotations mergedAnnotations(const PhotoAnnotations& base, const PhotoAnnotations& ours,
                                   const PhotoAnnotations& theirs) {
    PhotoAnnotations result;
    result.rating = mergedValue(base.rating, ours.rating, theirs.rating);
    result.flag = mergedValue(base.flag, ours.flag, theirs.flag);
    result.colorLabel = mergedValue(base.colorLabel, ours.colorLabel, theirs.colorLabel);
    return result;
}

} // namespace veldra
