#pragma once

// Colour temperature and tint: the one model of the system, used by the RAW decoder's white
// balance and by the bitmap temperature-and-tint filter alike.
//
// The model:
// - The white of (T, tint) lies on the Planckian locus at T in CIE 1960 (u, v) (Robertson's
//   isotherms; T below about 1667 K counts as that), moved along the isotherm, across the locus,
//   by tint / 3000 in uv units (Duv), towards green for a positive tint: the same scale as the
//   RAW decoder's as-shot tint, so one recipe tint means the same on RAW and bitmap photos.
//   Every white then moves by one constant uv offset, the one from the locus at 6500 K to D65:
//   so (6500, 0) is exactly the working space's white, and daylight reads as tint 0.
// - The working space (linear sRGB, D65 white) is balanced for (6500, 0): light of that white
//   gives equal red, green and blue.
// - "neutral" is the light the picture was taken under, "target" the light it should look as if
//   taken under. Colours are adapted with Bradford's cone space: each cone response is scaled by
//   target white / neutral white. (6500, 0) to (6500, 0) is the identity; with neutral
//   (3000, 0), light of the white of (3000, 0) renders grey under target (6500, 0).

#include <array>

#include "platform/image/math/Matrix3.h"
#include "platform/image/math/PixelMath.h"

namespace platform::image::math {

using Vector3 = std::array<double, 3>;

struct Chromaticity { // CIE 1931 xy
    double x = 0;
    double y = 0;
};

struct TemperatureTint {
    double temperature = 0; // kelvin
    double tint = 0;        // positive: the light is greener than tint 0
};

// The white of (temperature, tint), and back. Non-finite values count as (6500, 0).
Chromaticity chromaticity(TemperatureTint value);
TemperatureTint temperatureTint(Chromaticity xy);

// CIE 1960 (u, v) of the Planckian radiator at kelvin (on the locus, before the D65 offset).
Point2 planckianUV(double kelvin);

// CIE 1960 (u, v) of the white of (kelvin, tint).
Point2 whitePointUV(double kelvin, double tint);

Vector3 xyzFromChromaticity(Chromaticity xy); // Y = 1
Chromaticity chromaticityFromXYZ(const Vector3& xyz);

Matrix3 diagonal(const Vector3& v);

const Matrix3& xyzFromLinearSRGB(); // D65
const Matrix3& linearSRGBFromXYZ();
const Vector3& d65White(); // XYZ of linear sRGB (1, 1, 1)

// Bradford adaptation of colours seen under `from` to how they look under `to` (XYZ whites).
Matrix3 bradfordAdaptation(const Vector3& from, const Vector3& to);

// The linear-sRGB matrix that takes colours seen under `neutral` to colours seen under `target`,
// each a (kelvin, tint) pair.
Matrix3 temperatureAndTintMatrix(Point2 neutral, Point2 target);

// out = m * rgb per pixel, alpha kept; out may alias in.
void applyColorMatrix3(const Matrix3& m, float* out, const float* in, int count);

}  // namespace platform::image::math
