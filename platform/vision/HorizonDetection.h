#pragma once

// The horizon of a photo: the dominant long straight edge within 30 degrees of level, found with
// Canny edges and a Hough transform, that crosses the picture, parts two regions, has smooth sky
// above it and is square to the scene's verticals. Façades and room edges converge at many angles and are no horizon.

#include <optional>

#include "platform/vision/Matte.h"

namespace platform::vision {

// The horizon's angle in radians, measured with the image's y axis pointing down: positive when
// the horizon falls towards the right as seen, so turning the picture counter-clockwise by the
// angle levels it. Nothing when no straight edge can be a horizon, or when the evidence is in
// doubt: rival long lines at other angles, or verticals that are not square to it.
std::optional<double> horizonAngle(const RGBA8View& image);

} // namespace platform::vision
