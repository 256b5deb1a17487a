/*
 * Applies a power curve to an image one run of pixels at a time, handing back the input itself
 * when the power is 1.
 */
#include "platform/image/filters/FilterSupport.h"

namespace platform::image {

namespace {

void gammaAdjustSpan(float* out, const float* const* in, int, const float* a, int, int count, float, float) {
    math::gammaAdjust(a[0], out, in[0], count);
}

}  // namespace

Image gammaAdjust(const Image& input, double power) {
    if (power == 1) return input;
    return filters::colorKernel("gammaAdjust", gammaAdjustSpan, input.extent(), {input, power});
}

}  // namespace platform::image
