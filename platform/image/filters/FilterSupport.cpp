/*
 * Helpers that join image extents and build a colour kernel's image in one call.
 */
#include "platform/image/filters/FilterSupport.h"

namespace platform::image::filters {

Rect unionExtent(std::initializer_list<const Image*> images) {
    Rect extent;
    // An empty union is replaced, not joined, so the starting Rect cannot stretch the result.
    for (const Image* image : images) extent = extent.isEmpty() ? image->extent() : extent.unionWith(image->extent());
    return extent;
}

Image colorKernel(std::string name, VzColorSpanFunction function, const Rect& extent,
                  const std::vector<KernelArgument>& arguments) {
    return *ColorKernel(std::move(name), function).apply(extent, arguments);
}

}  // namespace platform::image::filters
