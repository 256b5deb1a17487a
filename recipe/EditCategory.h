#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "recipe/RawValue.h"

namespace veldra {

struct EditRecipe;

// A part of a recipe that is copied, pasted or stored in a preset as a unit. Together the
// categories carry every field of a recipe exactly once; hsl carries the point colours too.
// Declaration order is the display order, so a std::set of categories iterates in it.
enum class EditCategory {
    raw,
    whiteBalance,
    light,
    toneMapping,
    toneCurve,
    color,
    hsl,
    colorGrading,
    presence,
    detail,
    optics,
    geometry,
    effects,
    masks,
};

template <>
struct EnumCases<EditCategory> {
    static constexpr std::array values{
        std::pair{EditCategory::raw, std::string_view{"raw"}},
        std::pair{EditCategory::whiteBalance, std::string_view{"whiteBalance"}},
        std::pair{EditCategory::light, std::string_view{"light"}},
        std::pair{EditCategory::toneMapping, std::string_view{"toneMapping"}},
        std::pair{EditCategory::toneCurve, std::string_view{"toneCurve"}},
        std::pair{EditCategory::color, std::string_view{"color"}},
        std::pair{EditCategory::hsl, std::string_view{"hsl"}},
        std::pair{EditCategory::colorGrading, std::string_view{"colorGrading"}},
        std::pair{EditCategory::presence, std::string_view{"presence"}},
        std::pair{EditCategory::detail, std::string_view{"detail"}},
        std::pair{EditCategory::optics, std::string_view{"optics"}},
        std::pair{EditCategory::geometry, std::string_view{"geometry"}},
        std::pair{EditCategory::effects, std::string_view{"effects"}},
        std::pair{EditCategory::masks, std::string_view{"masks"}},
    };
};

using EditCategorySet = std::set<EditCategory>;

// The text value doubles as the identity.
inline std::string id(EditCategory category) { return rawValue(category); }

// The localized title ("Light", "Color Mixer", ...).
std::string title(EditCategory category);

// Every category except raw, geometry and masks: what copy, paste and new presets start from.
const EditCategorySet& defaultCopySelection();

// A copy of recipe in which the parts carried by the given categories are taken whole from
// other. The parts of different categories never overlap.
EditRecipe applying(const EditRecipe& recipe, const EditRecipe& other, const EditCategorySet& categories);

// The categories in which the recipe differs from the neutral recipe.
EditCategorySet editedCategories(const EditRecipe& recipe);

// Whether the recipe differs from the neutral one in anything the user chose: decoder version,
// moire reduction, capture sharpness, an as-shot white balance's numbers, the default noise
// reduction amounts and lens correction are filled in automatically and do not count.
bool hasUserAdjustments(const EditRecipe& recipe);

} // namespace veldra
