#pragma once

// The horizon of a photo: the dominant long, near-horizontal straight edge, found with Canny
// edges and a Hough transform over lines within 30 degrees of level.

#include <optional>

#include "platform/vision/Matte.h"

namespace platform::vision {

// The horizon's angle in radians, measured with the image's y axis pointing down: positive when
// the horizon falls towards the right as seen, so turning the picture counter-clockwise by the
// angle levels it. Nothing when no straight edge spans enough of the picture to be a horizon.
std::optional<double> horizonAngle(const RGBA8View& image);

} // namespace platform::vision
