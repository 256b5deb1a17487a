/*
 * Hands out the platform's colour spaces by reference and maps the user's export choice to its
 * identifier, title, JSON string and colour space.
 */
#include "Tessaly/render/ColorSpaces.h"

#include "recipe/JSONCoding.h"

namespace tessaly {

const ColorSpace& ColorSpaces::working() { return ColorSpace::extendedLinearSRGB(); }
const ColorSpace& ColorSpaces::sRGB() { return ColorSpace::sRGB(); }
const ColorSpace& ColorSpaces::displayP3() { return ColorSpace::displayP3(); }
const ColorSpace& ColorSpaces::extendedDisplayP3() { return ColorSpace::extendedDisplayP3(); }
const ColorSpace& ColorSpaces::extendedLinearDisplayP3() { return ColorSpace::extendedLinearDisplayP3(); }

// The same string to_json writes, so changing it also changes the stored form.
std::string id(OutputColorSpace space) { return veldra::rawValue(space); }

std::string title(OutputColorSpace space) {
    switch (space) {
    case OutputColorSpace::sRGB: return "sRGB";
    case OutputColorSpace::displayP3: return "Display P3";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return {};
}

const ColorSpace& cgColorSpace(OutputColorSpace space) {
    // Anything other than displayP3 gets sRGB, so a new enumerator needs its own branch here.
    return space == OutputColorSpace::displayP3 ? ColorSpaces::displayP3() : ColorSpaces::sRGB();
}

void to_json(nlohmann::json& json, OutputColorSpace space) { json = veldra::rawValue(space); }

void from_json(const nlohmann::json& json, OutputColorSpace& space) {
    // Assigned only after decoding succeeds: if decode throws, space keeps its former value.
    space = veldra::coding::decode<OutputColorSpace>(json);
}

} // namespace tessaly
