#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "recipe/Adjustments.h"
#include "recipe/Geometry.h"
#include "recipe/LocalMask.h"
#include "recipe/PointColor.h"
#include "recipe/ToneCurve.h"

namespace veldra {

// The complete, non-destructive edit of one photo. A recipe made with no arguments is the
// neutral recipe, which leaves the photo as the decoder delivers it.
struct EditRecipe {
    RAWSettings raw;
    WhiteBalance whiteBalance;
    LightAdjustments light;
    ToneMappingAdjustments toneMapping;
    ToneCurve toneCurve;
    ColorAdjustments color;
    HSLAdjustments hsl;
    std::vector<PointColor> pointColors;
    ColorGrading colorGrading;
    PresenceAdjustments presence;
    DetailAdjustments detail;
    OpticsAdjustments optics;
    Geometry geometry;
    EffectsAdjustments effects;
    std::vector<LocalMask> masks;

    // Built once, on first use, and never changed.
    static const EditRecipe& neutral();

    bool isEdited() const { return *this != neutral(); }

    // Exact, field by field in declared order: 0 equals -0 and a NaN equals nothing.
    friend bool operator==(const EditRecipe&, const EditRecipe&) = default;

    // Reads a stored recipe with defaults: the stored JSON is merged over the neutral recipe's
    // JSON, so missing groups and members take their neutral values, and the result is read
    // strictly. Throws DecodingError.
    static EditRecipe decodeWithDefaults(const nlohmann::json& stored);
};

// The recipe's JSON object. Writing throws EncodingError when a real is not finite; reading is
// strict (every key present with the right type) and throws DecodingError.
void to_json(nlohmann::json& json, const EditRecipe& recipe);
void from_json(const nlohmann::json& json, EditRecipe& recipe);

} // namespace veldra

template <>
struct std::hash<veldra::EditRecipe> {
    std::size_t operator()(const veldra::EditRecipe& recipe) const noexcept;
};
