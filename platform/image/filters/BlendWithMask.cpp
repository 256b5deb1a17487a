#include "platform/image/filters/FilterSupport.h"

namespace platform::image {

namespace {

void blendWithMaskSpan(float* out, const float* const* in, int, const float*, int, int count, float, float) {
    math::blendWithMask(out, in[0], in[1], in[2], count);
}

void blendWithScaledMaskSpan(float* out, const float* const* in, int, const float* args, int, int count, float,
                             float) {
    math::blendWithScaledMask(out, in[0], in[1], in[2], args[0], count);
}

}  // namespace

Image blendWithMask(const Image& input, const Image& background, const Image& mask) {
    return filters::colorKernel("blendWithMask", blendWithMaskSpan, filters::unionExtent({&input, &background}),
                                {input, background, mask});
}

Image blendWithScaledMask(const Image& input, const Image& background, const Image& mask, double scale) {
    return filters::colorKernel("blendWithScaledMask", blendWithScaledMaskSpan,
                                filters::unionExtent({&input, &background}), {input, background, mask, scale});
}

}  // namespace platform::image
