#pragma once

// The localized titles the colour panel, the colour-target tool and history labels show.
// Defined with the session's point-colour members.

#include <string>

#include "VodazVivo/pointcolor-masks/ColorTarget.h"
#include "recipe/HSLBand.h"

namespace vodaz {

// "Hue", "Saturation", "Luminance".
std::string title(ColorProperty property);
// "Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta".
std::string title(veldra::HSLBand band);

} // namespace vodaz
