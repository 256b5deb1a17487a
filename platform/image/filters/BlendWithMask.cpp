#include "platform/image/filters/FilterSupport.h"

namespace platform::image {

namespace {

void blendWithMaskSpan(float* out, const float* const* in, int, const float*, int, int count, float, float) {
    math::blendWithMask(out, in[0], in[1], in[2], count);
}

}  // namespace

Image blendWithMask(const Image& input, const Image& background, const Image& mask) {
    return filters::colorKernel("blendWithMask", blendWithMaskSpan, filters::unionExtent({&input, &background}),
                                {input, background, mask});
}

}  // namespace platform::image
