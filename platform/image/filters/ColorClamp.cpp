/*
 * Runs math::colorClamp over an image as a colour kernel. The two colours are flattened to eight
 * floats, minimum first, and the span function rebuilds them from a[0] to a[7] in that same order.
 */
#include "platform/image/filters/FilterSupport.h"

namespace platform::image {

namespace {

// Arguments: minimum and maximum components.
void colorClampSpan(float* out, const float* const* in, int, const float* a, int, int count, float, float) {
    math::colorClamp({a[0], a[1], a[2], a[3]}, {a[4], a[5], a[6], a[7]}, out, in[0], count);
}

}  // namespace

Image colorClamp(const Image& input, Color minComponents, Color maxComponents) {
    return filters::colorKernel("colorClamp", colorClampSpan, input.extent(),
                                {input, filters::arrayOf(minComponents), filters::arrayOf(maxComponents)});
}

}  // namespace platform::image
