#include "Tessaly/render/EdgeClampedBlur.h"

#include "platform/image/Filters.h"

namespace tessaly {

platform::image::Image edgeClampedBlur(const platform::image::Image& image, double sigma) {
    if (!(sigma > 0.05)) return image;
    return platform::image::gaussianBlur(image.clampedToExtent(), sigma).cropped(image.extent());
}

}  // namespace tessaly
