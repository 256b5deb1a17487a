#include "platform/image/math/BilinearRows.h"

#include "platform/image/math/PixelMath.h"

namespace platform::image::math {

void blendAlongRow(const float* line, const std::int64_t* left, const float* weight, std::size_t count,
                   float* __restrict out) {
    for (std::size_t c = 0; c < count; ++c) {
        const float* p = line + 4 * left[c];
        const float t = weight[c];
        const float wp = (1 - t) * p[3], wq = t * p[7];
        out[4 * c + 0] = wp * p[0] + wq * p[4];
        out[4 * c + 1] = wp * p[1] + wq * p[5];
        out[4 * c + 2] = wp * p[2] + wq * p[6];
        out[4 * c + 3] = wp + wq;
    }
}

void blendRowsAndUnpremultiply(const float* __restrict lower, const float* __restrict upper, float t,
                               std::size_t count, float* __restrict out) {
    const std::size_t n = 4 * count;
    for (std::size_t k = 0; k < n; ++k) out[k] = (1 - t) * lower[k] + t * upper[k];
    for (std::size_t c = 0; c < count; ++c) {
        // inverseAlpha without a branch (a quiet comparison, which the vectoriser may run on all).
        const float a = out[4 * c + 3];
        const bool shown = __builtin_isgreater(a, kMinimumAlpha);
        const float visible = shown ? 1.0f : 0.0f;
        const float kept = shown ? a : kMinimumAlpha;
        const float inverse = visible / kept;
        out[4 * c + 0] *= inverse;
        out[4 * c + 1] *= inverse;
        out[4 * c + 2] *= inverse;
        out[4 * c + 3] = visible * kept;
    }
}

}  // namespace platform::image::math
