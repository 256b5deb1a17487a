/*
 * Applies an unsharp mask to a clamped copy of the image, then crops the result to the input's own
 * extent.
 */
#include "Tessaly/export/ExportSettings.h"
#include "platform/image/Filters.h"

namespace tessaly {

platform::image::Image OutputSharpening::apply(const platform::image::Image& image) const {
    const auto extent = image.extent();
    return platform::image::unsharpMask(image.clampedToExtent(), radius(), intensity()).cropped(extent);
}

} // namespace tessaly
