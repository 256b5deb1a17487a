#pragma once

// Local masks: named sets of sliders that act only where their mask is white. The mask is
// built from components, each a shape joined to the components before it.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "recipe/MaskShape.h"
#include "recipe/RawValue.h"
#include "recipe/UUID.h"

namespace veldra {

// The twelve sliders of one mask: exposure in EV, the others -100...100.
struct LocalAdjustments {
    double exposure = 0;
    double contrast = 0;
    double highlights = 0;
    double shadows = 0;
    double whites = 0;
    double blacks = 0;
    double temperature = 0;
    double tint = 0;
    double saturation = 0;
    double sharpness = 0;
    double clarity = 0;
    double dehaze = 0;

    // All twelve equal 0 (a NaN is not neutral).
    bool isNeutral() const;

    friend bool operator==(const LocalAdjustments&, const LocalAdjustments&) = default;
};

// How a component joins the components before it.
enum class MaskOperation { add, subtract, intersect };

template <>
struct EnumCases<MaskOperation> {
    static constexpr std::array values{
        std::pair{MaskOperation::add, std::string_view{"add"}},
        std::pair{MaskOperation::subtract, std::string_view{"subtract"}},
        std::pair{MaskOperation::intersect, std::string_view{"intersect"}},
    };
};

struct MaskComponent {
    UUID id;
    MaskShape shape;
    MaskOperation operation = MaskOperation::add;
    // Flips the component's own coverage before it joins.
    bool inverted = false;

    MaskComponent(UUID id, MaskShape shape, MaskOperation operation, bool inverted)
        : id(id), shape(std::move(shape)), operation(operation), inverted(inverted) {}

    friend bool operator==(const MaskComponent&, const MaskComponent&) = default;
};

struct LocalMask {
    UUID id;
    std::string name;
    bool isEnabled = true; // a disabled mask is kept but not applied
    std::vector<MaskComponent> components; // combined in list order
    LocalAdjustments adjustments;
    double amount = 100; // percent

    // What a JSON object without keys reads as: a new id and the localized name "Mask".
    LocalMask();
    LocalMask(UUID id, std::string name, std::vector<MaskComponent> components, LocalAdjustments adjustments);

    friend bool operator==(const LocalMask&, const LocalMask&) = default;
};

// Every number of the mask (sliders, amount, component shapes) is finite: a mask that is not
// could never be saved.
bool hasFiniteNumbers(const LocalMask& mask);

// Readers of this family are tolerant: a missing or null key takes its default and a value of
// the wrong type fails the whole read. A component's "shape" is required and read strictly.
void to_json(nlohmann::json& json, const LocalAdjustments& adjustments);
void from_json(const nlohmann::json& json, LocalAdjustments& adjustments);
void to_json(nlohmann::json& json, const MaskComponent& component);
MaskComponent readMaskComponent(const nlohmann::json& json);
void from_json(const nlohmann::json& json, MaskComponent& component);
void to_json(nlohmann::json& json, const LocalMask& mask);
void from_json(const nlohmann::json& json, LocalMask& mask);

// Reads a JSON array of mask objects; any mask that fails to read fails the list.
std::vector<LocalMask> readLocalMasks(const nlohmann::json& array);

} // namespace veldra

template <>
struct std::hash<veldra::LocalAdjustments> {
    std::size_t operator()(const veldra::LocalAdjustments& adjustments) const noexcept;
};

template <>
struct std::hash<veldra::MaskComponent> {
    std::size_t operator()(const veldra::MaskComponent& component) const noexcept;
};

template <>
struct std::hash<veldra::LocalMask> {
    std::size_t operator()(const veldra::LocalMask& mask) const noexcept;
};
