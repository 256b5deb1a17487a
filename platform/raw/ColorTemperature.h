#pragma once

// The colour maths the RAW decoder shares with the image filters: temperature and tint against
// CIE xy chromaticity, 3x3 matrices, and the fixed matrices of the working space. They live in
// platform/image/math/TemperatureAndTint.h, the one model of the system.

#include "platform/image/math/Matrix3.h"
#include "platform/image/math/TemperatureAndTint.h"

namespace platform::raw {

using platform::image::math::Matrix3;
using platform::image::math::Vector3;
using platform::image::math::inverse;
using platform::image::math::multiply;

using platform::image::math::Chromaticity;
using platform::image::math::TemperatureTint;
using platform::image::math::chromaticity;
using platform::image::math::temperatureTint;

using platform::image::math::chromaticityFromXYZ;
using platform::image::math::xyzFromChromaticity;

using platform::image::math::diagonal;

using platform::image::math::bradfordAdaptation;
using platform::image::math::d65White;
using platform::image::math::linearSRGBFromXYZ;
using platform::image::math::xyzFromLinearSRGB;

} // namespace platform::raw
