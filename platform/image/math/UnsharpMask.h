#pragma once

#include "platform/image/math/PixelMath.h"

namespace platform::image::math {

// In place: rgb += intensity * (rgb - Gaussian blur of sigma `radius`); alpha kept. Edges repeat
// as for gaussianBlur; a region reads gaussianBlurReadMargin(radius) around it.
void unsharpMask(PixelView image, double radius, float intensity);

}  // namespace platform::image::math
