/*
 * Mixes two images by math::dissolve over the union of their extents, with time held to 0 to 1.
 */
#include <algorithm>

#include "platform/image/filters/FilterSupport.h"

namespace platform::image {

namespace {

// Images and numbers are counted apart: in[1] is target, while t, third in the argument list, is
// a[0].
void dissolveSpan(float* out, const float* const* in, int, const float* a, int, int count, float, float) {
    math::dissolve(a[0], out, in[0], in[1], count);
}

}  // namespace

Image dissolveTransition(const Image& input, const Image& target, double time) {
    const double t = std::clamp(time, 0.0, 1.0);
    return filters::colorKernel("dissolveTransition", dissolveSpan, filters::unionExtent({&input, &target}),
                                {input, target, t});
}

}  // namespace platform::image
