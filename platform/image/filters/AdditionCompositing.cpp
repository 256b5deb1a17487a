/*
 * Runs math::additionCompositing span by span over the union of both extents, so that pixels only
 * one of the images covers are produced too.
 */
#include "platform/image/filters/FilterSupport.h"

namespace platform::image {

namespace {

void additionSpan(float* out, const float* const* in, int, const float*, int, int count, float, float) {
    math::additionCompositing(out, in[0], in[1], count);
}

}  // namespace

Image additionCompositing(const Image& input, const Image& background) {
    return filters::colorKernel("additionCompositing", additionSpan, filters::unionExtent({&input, &background}),
                                {input, background});
}

}  // namespace platform::image
