#pragma once

// What the colour-target tool changes and the state of one drag of it.

#include <optional>
#include <string>

#include "recipe/Adjustments.h"
#include "recipe/Hashing.h"
#include "recipe/PointColor.h"
#include "recipe/UUID.h"

namespace vodaz {

enum class ColorProperty { hue, saturation, luminance };

enum class ColorTarget { colorMixer, pointColor };

struct ColorTargetDrag {
    enum class Target { bands, point };

    veldra::UUID token;
    ColorProperty property = ColorProperty::hue;
    double distance = 0;
    std::optional<Target> target;
    bool hasEnded = false;
    veldra::HSLAdjustments startBands;
    std::optional<veldra::PointColor> startPoint;
};

// The key under which a point-colour control observes one value of one point colour: the
// colour's id and the name of its member ("hueShift", "saturation"...).
struct PointColorValueKey {
    veldra::UUID id;
    std::string keyPath;

    friend bool operator==(const PointColorValueKey&, const PointColorValueKey&) = default;
};

} // namespace vodaz

template <>
struct std::hash<vodaz::PointColorValueKey> {
    std::size_t operator()(const vodaz::PointColorValueKey& key) const noexcept {
        std::size_t seed = std::hash<veldra::UUID>{}(key.id);
        veldra::hashCombine(seed, std::hash<std::string>{}(key.keyPath));
        return seed;
    }
};
