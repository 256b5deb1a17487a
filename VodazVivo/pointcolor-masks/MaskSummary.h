#pragma once

// The masks list's extract of a recipe: one summary per mask, in drawing order.

#include <string>
#include <vector>

#include "recipe/EditRecipe.h"
#include "recipe/UUID.h"

namespace vodaz {

struct MaskSummary {
    veldra::UUID id;
    std::string name;

    friend bool operator==(const MaskSummary&, const MaskSummary&) = default;
};

struct MasksSection {
    // The key under which the masks list observes the summaries.
    static constexpr const char* observedKey = "MasksSection.masks";

    static std::vector<MaskSummary> maskSummaries(const veldra::EditRecipe& recipe) {
        std::vector<MaskSummary> summaries;
        summaries.reserve(recipe.masks.size());
        for (const auto& mask : recipe.masks) summaries.push_back({mask.id, mask.name});
        return summaries;
    }

    // The first component of a mask added from the Range section: a fresh id, joined by add,
    // not inverted.
    static veldra::MaskComponent luminanceRangeComponent() {
        return {veldra::UUID(), veldra::MaskShape::luminanceRange(0.6, 1.0, 30), veldra::MaskOperation::add, false};
    }
    static veldra::MaskComponent colorRangeComponent() {
        return {veldra::UUID(), veldra::MaskShape::colorRange(30, 40, 0.15, 30), veldra::MaskOperation::add, false};
    }
};

} // namespace vodaz
