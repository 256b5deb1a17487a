#pragma once

// Perspective transform: the projective map (homography) that takes the four corners of a
// rectangle onto four given points.

#include "platform/image/math/PixelMath.h"
#include "platform/image/math/Matrix3.h"

#include <optional>

namespace platform::image::math {

struct Quad {
    Point2 bottomLeft, bottomRight, topRight, topLeft;
};

// Maps (x, y, 1) of the rectangle [x0, x0 + width] x [y0, y0 + height] (y up, so (x0, y0) is its
// bottom-left corner) to the quad, in homogeneous coordinates. Nothing when the rectangle is
// empty or the quad is degenerate (three corners in a line).
std::optional<Matrix3> perspectiveHomography(double x0, double y0, double width, double height, const Quad& corners);

Point2 applyHomography(const Matrix3& m, Point2 p);

}  // namespace platform::image::math
