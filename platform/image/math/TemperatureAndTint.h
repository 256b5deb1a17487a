#pragma once

// White balance from a pair of (temperature in kelvin, tint) values.
//
// The model:
// - The white of (T, tint) lies on the Planckian locus in CIE 1960 (u, v) at T (Krystek's
//   rational fit, 1000 K to 15000 K; T is clamped to that span), moved along the locus's normal
//   by tint / 3000 in uv units (Duv), towards green for a positive tint: the same scale as the
//   RAW decoder's as-shot tint, so one recipe tint means the same on RAW and bitmap photos.
// - The working space (linear sRGB, D65 white) is balanced for (6500, 0): light of that white
//   gives equal red, green and blue.
// - "neutral" is the light the picture was taken under, "target" the light it should look as if
//   taken under. Colours are adapted with Bradford's cone space: each cone response is scaled by
//   target white / neutral white. (6500, 0) to (6500, 0) is the identity; with neutral
//   (3000, 0), the colour a 3000 K white has in the working space renders grey.

#include "platform/image/math/Matrix3.h"
#include "platform/image/math/PixelMath.h"

namespace platform::image::math {

// CIE 1960 (u, v) of the Planckian radiator at kelvin.
Point2 planckianUV(double kelvin);

// CIE 1960 (u, v) of the white of (kelvin, tint).
Point2 whitePointUV(double kelvin, double tint);

// The linear-sRGB matrix that takes colours seen under `neutral` to colours seen under `target`.
Matrix3 temperatureAndTintMatrix(Point2 neutral, Point2 target);

// out = m * rgb per pixel, alpha kept; out may alias in.
void applyColorMatrix3(const Matrix3& m, float* out, const float* in, int count);

}  // namespace platform::image::math
