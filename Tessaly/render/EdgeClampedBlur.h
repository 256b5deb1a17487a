#pragma once

#include "platform/image/Image.h"

namespace tessaly {

// The blur every render stage uses: the image's edge pixels repeated outward, a Gaussian of
// standard deviation sigma pixels, cropped back to the image's extent. A sigma of 0.05 or less
// gives the image itself.
platform::image::Image edgeClampedBlur(const platform::image::Image& image, double sigma);

}  // namespace tessaly
