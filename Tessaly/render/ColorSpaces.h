#pragma once

// The colour spaces the system works and writes in, each made once and shared.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/image/ColorSpace.h"
#include "recipe/RawValue.h"

namespace tessaly {

using ColorSpace = platform::image::ColorSpace;

struct ColorSpaces {
    ColorSpaces() = delete;

    // Extended-range linear sRGB: linear light, values outside 0...1 kept.
    static const ColorSpace& working();
    static const ColorSpace& sRGB();
    static const ColorSpace& displayP3();
    static const ColorSpace& extendedDisplayP3();
    static const ColorSpace& extendedLinearDisplayP3();
};

// The colour space a user can choose for exported files.
enum class OutputColorSpace { sRGB, displayP3 };

// The raw value, which is also the identifier.
std::string id(OutputColorSpace space);
// Fixed, not localised.
std::string title(OutputColorSpace space);
const ColorSpace& cgColorSpace(OutputColorSpace space);

// A single JSON string, the raw value; any other string fails to decode.
void to_json(nlohmann::json& json, OutputColorSpace space);
void from_json(const nlohmann::json& json, OutputColorSpace& space);

} // namespace tessaly

template <>
struct veldra::EnumCases<tessaly::OutputColorSpace> {
    static constexpr std::array values{
        std::pair{tessaly::OutputColorSpace::sRGB, std::string_view{"sRGB"}},
        std::pair{tessaly::OutputColorSpace::displayP3, std::string_view{"displayP3"}},
    };
};
