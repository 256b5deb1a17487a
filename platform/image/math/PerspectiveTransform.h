#pragma once

// Perspective transform: the projective map (homography) that takes the four corners of a
// rectangle onto four given points, and bilinear resampling through it.

#include "platform/image/math/PixelMath.h"
#include "platform/image/math/TemperatureAndTint.h"

#include <optional>

namespace platform::image::math {

struct Quad {
    Point2 bottomLeft, bottomRight, topRight, topLeft;
};

// Maps (x, y, 1) of the rectangle [x0, x0 + width] x [y0, y0 + height] (y up, so (x0, y0) is its
// bottom-left corner) to the quad, in homogeneous coordinates. Nothing when the rectangle is
// empty or the quad is degenerate (three corners in a line).
std::optional<Matrix3> perspectiveHomography(double x0, double y0, double width, double height, const Quad& corners);

std::optional<Matrix3> invertHomography(const Matrix3& m);

Point2 applyHomography(const Matrix3& m, Point2 p);

// out pixel (i, j) has its centre at (outX0 + i + 0.5, outY0 + j + 0.5); destinationToSource
// takes it into the source image, which is read bilinearly from the buffer covering source
// pixels from (sourceX0, sourceY0). Pixels outside that buffer are transparent black, so the
// picture's edges are anti-aliased over one pixel.
void perspectiveWarp(ConstPixelView source, long sourceX0, long sourceY0, PixelView out, long outX0, long outY0,
                     const Matrix3& destinationToSource);

}  // namespace platform::image::math
