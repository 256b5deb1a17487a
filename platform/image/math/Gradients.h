#pragma once

// Gradient generators over the plane, one span of `count` pixels at a time; pixel i of the span
// has its centre at (x0 + i + 0.5, y + 0.5).

#include "platform/image/math/PixelMath.h"

namespace platform::image::math {

// color0 at and before point0, color1 at and beyond point1 (measured along point0 -> point1),
// and between them the S-shaped ramp s = t^2 (3 - 2t). Coincident points give color1 everywhere.
void smoothLinearGradient(Point2 point0, Point2 point1, Vector4 color0, Vector4 color1, float* out, int count,
                          double x0, double y);

// color0 within radius0 of the centre, color1 from radius1 on, linear in the distance between.
// Equal radii give a hard step.
void radialGradient(Point2 center, double radius0, double radius1, Vector4 color0, Vector4 color1, float* out,
                    int count, double x0, double y);

}  // namespace platform::image::math
