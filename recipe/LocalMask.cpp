/*
 * Converts local masks to and from JSON, hashes them and tests their numbers. Reading goes top
 * down: the LocalMask reader handles its own keys and passes each entry of the component list to
 * readMaskComponent, which hands the shape to readMaskShape. Missing keys other than the shape
 * become defaults on the way, while an error in a nested value ends the whole read. The slider
 * table drives the neutral test, the finite test and both JSON directions.
 */
#include "recipe/LocalMask.h"

#include <algorithm>
#include <cmath>

#include "recipe/Hashing.h"
#include "recipe/JSONCoding.h"
#include "recipe/Localization.h"

namespace veldra {

namespace {

// The sliders in field order, with their keys; reading, writing and hashing walk this list.
constexpr std::array<std::pair<const char*, double LocalAdjustments::*>, 12> adjustmentFields{{
    {"exposure", &LocalAdjustments::exposure},
    {"contrast", &LocalAdjustments::contrast},
    {"highlights", &LocalAdjustments::highlights},
    {"shadows", &LocalAdjustments::shadows},
    {"whites", &LocalAdjustments::whites},
    {"blacks", &LocalAdjustments::blacks},
    {"temperature", &LocalAdjustments::temperature},
    {"tint", &LocalAdjustments::tint},
    {"saturation", &LocalAdjustments::saturation},
    {"sharpness", &LocalAdjustments::sharpness},
    {"clarity", &LocalAdjustments::clarity},
    {"dehaze", &LocalAdjustments::dehaze},
}};

// The default name carries no translator comment.
std::string defaultMaskName() { return localized("Mask"); }

// An entry without an id gets a fresh one on each read, so reading the same JSON twice gives
// values that compare unequal.
UUID optionalID(const JSON& json) {
    const auto id = coding::optional<UUID>(json, "id");
    return id ? *id : UUID();
}

} // namespace

bool LocalAdjustments::isNeutral() const {
    for (const auto& [key, field] : adjustmentFields)
        if (!(this->*field == 0)) return false;
    return true;
}

// The lambda's call resolves to the MaskShape overload, which checks whichever case the shape
// holds. A mask without components is judged by its sliders and amount alone.
bool hasFiniteNumbers(const LocalMask& mask) {
    for (const auto& [key, field] : adjustmentFields)
        if (!std::isfinite(mask.adjustments.*field)) return false;
    return std::isfinite(mask.amount) &&
           std::all_of(mask.components.begin(), mask.components.end(),
                       [](const MaskComponent& component) { return hasFiniteNumbers(component.shape); });
}

// The name is looked up at construction, so a mask made before setLocalizer runs keeps the
// untranslated text.
LocalMask::LocalMask() : name(defaultMaskName()) {}

// isEnabled and amount keep their defaults, true and 100; a caller wanting others sets them
// afterwards.
LocalMask::LocalMask(UUID id, std::string name, std::vector<MaskComponent> components, LocalAdjustments adjustments)
    : id(id), name(std::move(name)), components(std::move(components)), adjustments(adjustments) {}

void to_json(JSON& json, const LocalAdjustments& adjustments) {
    json = JSON::object();
    for (const auto& [key, field] : adjustmentFields) json[key] = coding::encodeDouble(adjustments.*field);
}

void from_json(const JSON& json, LocalAdjustments& adjustments) {
    for (const auto& [key, field] : adjustmentFields) adjustments.*field = coding::optional(json, key, 0.0);
}

void to_json(JSON& json, const MaskComponent& component) {
    json = JSON::object();
    json["id"] = coding::encode(component.id);
    json["shape"] = coding::encode(component.shape);
    json["operation"] = coding::encode(component.operation);
    json["inverted"] = component.inverted;
}

// Returns by value because MaskComponent has no default constructor, so there is no blank one for
// a reader to fill in.
MaskComponent readMaskComponent(const JSON& json) {
    const UUID id = optionalID(json);
    const JSON& shapeValue = coding::requiredValue(json, "shape");
    MaskShape shape = coding::withKey("shape", [&] { return readMaskShape(shapeValue); });
    const auto operation = coding::optional(json, "operation", MaskOperation::add);
    const bool inverted = coding::optional(json, "inverted", false);
    return MaskComponent(id, std::move(shape), operation, inverted);
}

void from_json(const JSON& json, MaskComponent& component) { component = readMaskComponent(json); }

void to_json(JSON& json, const LocalMask& mask) {
    json = JSON::object();
    json["id"] = coding::encode(mask.id);
    json["name"] = mask.name;
    json["isEnabled"] = mask.isEnabled;
    json["components"] = coding::encode(mask.components);
    json["adjustments"] = coding::encode(mask.adjustments);
    json["amount"] = coding::encodeDouble(mask.amount);
}

// Keys are applied as they are read: if the third component fails, id and name are already
// replaced and two components added. A mask whose read threw is therefore not to be used.
void from_json(const JSON& json, LocalMask& mask) {
    using coding::optional;
    mask.id = optionalID(json);
    auto name = optional<std::string>(json, "name");
    // The fallback becomes ordinary text, which to_json later writes in the language in force at
    // this read.
    mask.name = name ? std::move(*name) : defaultMaskName();
    mask.components.clear();
    if (const JSON* components = coding::optionalValue(json, "components"))
        coding::withKey("components", [&] {
            for (const auto& element : coding::requireArray(*components))
                mask.components.push_back(readMaskComponent(element));
        });
    mask.adjustments = optional(json, "adjustments", LocalAdjustments{});
    // These fallbacks repeat the member initializers of LocalMask; change both together, or {} no
    // longer reads as a default mask.
    mask.isEnabled = optional(json, "isEnabled", true);
    mask.amount = optional(json, "amount", 100.0);
}

std::vector<LocalMask> readLocalMasks(const JSON& array) { return coding::decode<std::vector<LocalMask>>(array); }

} // namespace veldra

// Lists the fields by hand, so a slider added to adjustmentFields must be added here too to count
// in the hash.
std::size_t std::hash<veldra::LocalAdjustments>::operator()(const veldra::LocalAdjustments& a) const noexcept {
    return veldra::hashValues(a.exposure, a.contrast, a.highlights, a.shadows, a.whites, a.blacks, a.temperature,
                              a.tint, a.saturation, a.sharpness, a.clarity, a.dehaze);
}

std::size_t std::hash<veldra::MaskComponent>::operator()(const veldra::MaskComponent& c) const noexcept {
    return veldra::hashValues(c.id, c.shape, veldra::rawValue(c.operation), c.inverted);
}

// Uses the same members as operator==, so that equal masks hash equal; the id is one of them.
std::size_t std::hash<veldra::LocalMask>::operator()(const veldra::LocalMask& m) const noexcept {
    return veldra::hashValues(m.id, m.name, m.isEnabled, m.components, m.adjustments, m.amount);
}
