#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "recipe/RawValue.h"

namespace veldra {

// The colour mixer's eight bands around the hue circle, in mixer order.
enum class HSLBand { red, orange, yellow, green, aqua, blue, purple, magenta };

template <>
struct EnumCases<HSLBand> {
    static constexpr std::array values{
        std::pair{HSLBand::red, std::string_view{"red"}},       std::pair{HSLBand::orange, std::string_view{"orange"}},
        std::pair{HSLBand::yellow, std::string_view{"yellow"}}, std::pair{HSLBand::green, std::string_view{"green"}},
        std::pair{HSLBand::aqua, std::string_view{"aqua"}},     std::pair{HSLBand::blue, std::string_view{"blue"}},
        std::pair{HSLBand::purple, std::string_view{"purple"}}, std::pair{HSLBand::magenta, std::string_view{"magenta"}},
    };
};

// The text value doubles as the identity.
inline std::string id(HSLBand band) { return rawValue(band); }

// Centre hue in degrees; the bands are not evenly spaced (green 120, aqua 180, blue 225).
constexpr double centerHue(HSLBand band) {
    switch (band) {
    case HSLBand::red: return 0;
    case HSLBand::orange: return 30;
    case HSLBand::yellow: return 60;
    case HSLBand::green: return 120;
    case HSLBand::aqua: return 180;
    case HSLBand::blue: return 225;
    case HSLBand::purple: return 270;
    case HSLBand::magenta: return 315;
    }
    return 0;
}

} // namespace veldra
