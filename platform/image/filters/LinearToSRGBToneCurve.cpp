/*
 * Passes each run of an image's pixels through the linear-to-sRGB tone curve, keeping the input's
 * extent and taking no other parameters.
 */
#include "platform/image/filters/FilterSupport.h"

namespace platform::image {

namespace {

void linearToSRGBSpan(float* out, const float* const* in, int, const float*, int, int count, float, float) {
    math::linearToSRGBToneCurve(out, in[0], count);
}

}  // namespace

Image linearToSRGBToneCurve(const Image& input) {
    return filters::colorKernel("linearToSRGBToneCurve", linearToSRGBSpan, input.extent(), {input});
}

}  // namespace platform::image
