/*
 * Wraps math::colorControls in a colour kernel that carries three scalars to it in a fixed order.
 */
#include "platform/image/filters/FilterSupport.h"

namespace platform::image {

namespace {

// Arguments: saturation, brightness, contrast.
void colorControlsSpan(float* out, const float* const* in, int, const float* a, int, int count, float, float) {
    math::colorControls({a[0], a[1], a[2]}, out, in[0], count);
}

}  // namespace

Image colorControls(const Image& input, double saturation, double brightness, double contrast) {
    // These exact values leave the image as it is, so no node is added; a contrast of 1.001 still
    // builds one.
    if (saturation == 1 && brightness == 0 && contrast == 1) return input;
    return filters::colorKernel("colorControls", colorControlsSpan, input.extent(),
                                {input, saturation, brightness, contrast});
}

}  // namespace platform::image
