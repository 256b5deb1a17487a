#pragma once

#include "platform/image/math/Matrix3.h"

#include <array>

// Colour maths shared by the RAW decoder: correlated colour temperature and tint against CIE
// xy chromaticity, 3x3 matrices, and the fixed matrices of the working space.
namespace platform::raw {

using Vector3 = std::array<double, 3>;
using platform::image::math::Matrix3;
using platform::image::math::multiply;
using platform::image::math::inverse;

struct Chromaticity {
    double x = 0;
    double y = 0;
};

struct TemperatureTint {
    double temperature = 0; // kelvin
    double tint = 0;        // positive: the light is greener than the Planckian locus
};

// Robertson's isotherms; temperatures are limited to the table's span (about 1667 K upwards).
Chromaticity chromaticity(TemperatureTint value);
TemperatureTint temperatureTint(Chromaticity xy);

Vector3 xyzFromChromaticity(Chromaticity xy); // Y = 1
Chromaticity chromaticityFromXYZ(const Vector3& xyz);

Matrix3 diagonal(const Vector3& v);

const Matrix3& xyzFromLinearSRGB(); // D65
const Matrix3& linearSRGBFromXYZ();
const Vector3& d65White();
// Bradford adaptation of colours seen under `from` to how they look under `to` (XYZ whites).
Matrix3 bradfordAdaptation(const Vector3& from, const Vector3& to);

} // namespace platform::raw
