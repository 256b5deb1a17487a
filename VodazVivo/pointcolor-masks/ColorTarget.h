#pragma once

// What the colour-target tool changes and the state of one drag of it.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "recipe/Adjustments.h"
#include "recipe/HSLBand.h"
#include "recipe/Hashing.h"
#include "recipe/PointColor.h"
#include "recipe/RawValue.h"
#include "recipe/UUID.h"

namespace vodaz {

enum class ColorProperty { hue, saturation, luminance };

enum class ColorTarget { colorMixer, pointColor };

struct ColorTargetDrag {
    // The colour-mixer bands the colour belongs to, the strongest with weight 1.
    struct Bands {
        std::map<veldra::HSLBand, double> weights;
        friend bool operator==(const Bands&, const Bands&) = default;
    };
    // The point colour that covers the colour; `added` when this drag added it.
    struct Point {
        veldra::UUID id;
        bool added = false;
        friend bool operator==(const Point&, const Point&) = default;
    };
    using Target = std::variant<Bands, Point>;

    // New for every drag: a sample that arrives for a replaced drag is dropped.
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
struct veldra::EnumCases<vodaz::ColorProperty> {
    static constexpr std::array values{
        std::pair{vodaz::ColorProperty::hue, std::string_view{"hue"}},
        std::pair{vodaz::ColorProperty::saturation, std::string_view{"saturation"}},
        std::pair{vodaz::ColorProperty::luminance, std::string_view{"luminance"}},
    };
};

template <>
struct std::hash<vodaz::PointColorValueKey> {
    std::size_t operator()(const vodaz::PointColorValueKey& key) const noexcept {
        std::size_t seed = std::hash<veldra::UUID>{}(key.id);
        veldra::hashCombine(seed, std::hash<std::string>{}(key.keyPath));
        return seed;
    }
};
