#include "platform/image/math/BilinearRows.h"

#include "platform/image/math/PixelMath.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

void sampleInteriorLine(const float* origin, std::ptrdiff_t rowStride, std::int64_t x0, std::int64_t y0,
                        double startX, double startY, double stepX, double stepY, std::int64_t begin,
                        std::int64_t end, float* out) {
    for (std::int64_t i = begin; i < end; ++i, out += 4) {
        const double fx = startX + stepX * double(i) - 0.5, fy = startY + stepY * double(i) - 0.5;
        // Truncation is floor after one step down for negatives (no library call).
        std::int64_t xi = std::int64_t(fx), yi = std::int64_t(fy);
        xi -= double(xi) > fx;
        yi -= double(yi) > fy;
        const float tx = float(fx - double(xi)), ty = float(fy - double(yi));
        const float* p = origin + (yi - y0) * rowStride + 4 * (xi - x0);
        const float* q = p + rowStride;
        // Each weight times its pixel's alpha; colour sums in the order p, p + 1, q, q + 1.
        const float w00 = (1 - tx) * (1 - ty) * p[3], w10 = tx * (1 - ty) * p[7], w01 = (1 - tx) * ty * q[3],
                    w11 = tx * ty * q[7];
        const float a = w00 + w10 + w01 + w11;
        // Opaque samples (the usual case) skip the division: 1 / 1 is 1.
        const float inverse = a == 1.0f ? 1.0f : inverseAlpha(a);
        const float alpha = a > kMinimumAlpha ? a : 0.0f;
#if defined(__SSE2__)
        __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(w00), _mm_loadu_ps(p)), _mm_mul_ps(_mm_set1_ps(w10), _mm_loadu_ps(p + 4)));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w01), _mm_loadu_ps(q)));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w11), _mm_loadu_ps(q + 4)));
        _mm_storeu_ps(out, _mm_mul_ps(sum, _mm_set1_ps(inverse)));
#else
        for (int c = 0; c < 3; ++c) out[c] = (w00 * p[c] + w10 * p[4 + c] + w01 * q[c] + w11 * q[4 + c]) * inverse;
#endif
        out[3] = alpha;
    }
}

}  // namespace platform::image::math
