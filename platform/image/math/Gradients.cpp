#include "platform/image/math/Gradients.h"
#include "platform/image/WideRegisters.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::image::math {

namespace {

// Pixels first ... count - 1 of the span.
template <typename Ramp>
void fill(Vector4 color0, Vector4 color1, float* out, int first, int count, double x0, double y, Ramp&& ramp) {
    for (int i = first; i < count; ++i) {
        const float s = static_cast<float>(ramp(x0 + i + 0.5, y + 0.5));
        for (int c = 0; c < 4; ++c) out[4 * i + c] = color0[c] + s * (color1[c] - color0[c]);
    }
}

#if defined(__x86_64__)
bool hasAVX2() {
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return avx2;
}

// std::clamp(t, 0, 1) of four doubles (NaN stays), as floats.
__attribute__((target("avx2"), always_inline)) inline __m128 clampedToFloats(__m256d t) {
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    t = _mm256_blendv_pd(t, zero, _mm256_cmp_pd(t, zero, _CMP_LT_OQ));
    return _mm256_cvtpd_ps(_mm256_blendv_pd(t, one, _mm256_cmp_pd(one, t, _CMP_LT_OQ)));
}

// A mask of four doubles as a mask of four floats (each lane's low half).
__attribute__((target("avx2"), always_inline)) inline __m128 narrowed(__m256d m) {
    const __m256i lanes = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(m), _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0));
    return _mm_castsi128_ps(_mm256_castsi256_si128(lanes));
}

// The radial ramp (radius1 > radius0 >= 0, finite) four pixels at a time, as the scalar ramp
// computes them but for the distance: the square root of the sum of the squares, which is within
// a few ulps of hypot's (exactly it where the squares and their sum are exact, as about a centre
// on whole or half pixels). A pixel whose float ramp value is the same at the distance 2^-48 of
// it below and above (the ramp is monotonic in the distance, and hypot is within 1 ulp) takes
// that value; others, and squares too small or large for that bound, take `ramp` itself. Returns
// how many pixels it did.
template <typename Ramp>
__attribute__((target("avx2"))) int radialRampWide(Point2 c, double radius0, double radius1, double within,
                                                   double beyond, Vector4 color0, Vector4 color1, float* out, int count,
                                                   double x0, double y, Ramp&& ramp) {
    const double dy = (y + 0.5) - c.y;
    const __m256d dy2 = _mm256_set1_pd(dy * dy), cx = _mm256_set1_pd(c.x), start = _mm256_set1_pd(x0);
    const __m256d half = _mm256_set1_pd(0.5), steps = _mm256_setr_pd(0, 1, 2, 3);
    const __m256d inner = _mm256_set1_pd(within), outer = _mm256_set1_pd(beyond);
    const __m256d r0 = _mm256_set1_pd(radius0), width = _mm256_set1_pd(radius1 - radius0);
    const __m256d below = _mm256_set1_pd(1 - 0x1p-48), above = _mm256_set1_pd(1 + 0x1p-48);
    const __m256d smallest = _mm256_set1_pd(1e-290), largest = _mm256_set1_pd(1e290);
    const __m256 c0 = _mm256_setr_ps(color0[0], color0[1], color0[2], color0[3], color0[0], color0[1], color0[2], color0[3]);
    const __m256 difference = _mm256_setr_ps(color1[0] - color0[0], color1[1] - color0[1], color1[2] - color0[2],
                                             color1[3] - color0[3], color1[0] - color0[0], color1[1] - color0[1],
                                             color1[2] - color0[2], color1[3] - color0[3]);
    const __m256i firstPair = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), secondPair = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d px = _mm256_add_pd(_mm256_add_pd(start, _mm256_add_pd(_mm256_set1_pd(double(i)), steps)), half);
        const __m256d dx = _mm256_sub_pd(px, cx);
        const __m256d squared = _mm256_add_pd(_mm256_mul_pd(dx, dx), dy2);
        const __m256d isInner = _mm256_cmp_pd(squared, inner, _CMP_LT_OQ);
        const __m256d isOuter = _mm256_cmp_pd(squared, outer, _CMP_GT_OQ);
        const __m128 zeroes = narrowed(isInner), ones = narrowed(isOuter);
        __m128 s = _mm_and_ps(ones, _mm_set1_ps(1.0f));
        // Four pixels all within radius0 or beyond radius1 (most of a mask's raster) need no distance.
        if (_mm_movemask_ps(_mm_or_ps(zeroes, ones)) != 0xf) {
            const __m256d d = _mm256_sqrt_pd(squared);
            const __m128 low = clampedToFloats(_mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(d, below), r0), width));
            const __m128 high = clampedToFloats(_mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(d, above), r0), width));
            const __m256d bounded = _mm256_and_pd(_mm256_cmp_pd(squared, smallest, _CMP_GT_OQ),
                                                  _mm256_cmp_pd(squared, largest, _CMP_LT_OQ));
            const __m128 sure = _mm_and_ps(narrowed(bounded), _mm_cmpeq_ps(low, high));
            s = _mm_blendv_ps(_mm_blendv_ps(low, _mm_set1_ps(1.0f), ones), _mm_setzero_ps(), zeroes);
            const int settled = _mm_movemask_ps(_mm_or_ps(_mm_or_ps(zeroes, ones), sure));
            if (settled != 0xf) {
                alignas(16) float values[4];
                _mm_store_ps(values, s);
                for (int k = 0; k < 4; ++k)
                    if (!(settled >> k & 1)) values[k] = static_cast<float>(ramp(x0 + (i + k) + 0.5, y + 0.5));
                s = _mm_load_ps(values);
            }
        }
        const __m256 wide = _mm256_castps128_ps256(s);
        _mm256_storeu_ps(out + 4 * i, _mm256_add_ps(c0, _mm256_mul_ps(_mm256_permutevar8x32_ps(wide, firstPair), difference)));
        _mm256_storeu_ps(out + 4 * i + 8,
                         _mm256_add_ps(c0, _mm256_mul_ps(_mm256_permutevar8x32_ps(wide, secondPair), difference)));
    }
    return i;
}

// std::clamp(t, 0, 1) of eight doubles (NaN stays), as floats: clampedToFloats with lane masks.
// (The all-lanes masked forms spare GCC 12 a false warning about the unmasked ones.)
__attribute__((target("arch=x86-64-v4"), always_inline)) inline __m256 clampedToFloats(__m512d t) {
    const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
    t = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(t, zero, _CMP_LT_OQ), t, zero);
    return _mm512_maskz_cvtpd_ps(0xff, _mm512_mask_blend_pd(_mm512_cmp_pd_mask(one, t, _CMP_LT_OQ), t, one));
}

// radialRampWide eight pixels at a time in 512-bit registers, the same operations on each pixel;
// the last one to seven pixels through all eight lanes, only theirs kept. Does all count pixels.
template <typename Ramp>
__attribute__((target("arch=x86-64-v4"))) void radialRampWider(Point2 c, double radius0, double radius1,
                                                                double within, double beyond, Vector4 color0,
                                                                Vector4 color1, float* out, int count, double x0,
                                                                double y, Ramp&& ramp) {
    const double dy = (y + 0.5) - c.y;
    const __m512d dy2 = _mm512_set1_pd(dy * dy), cx = _mm512_set1_pd(c.x), start = _mm512_set1_pd(x0);
    const __m512d half = _mm512_set1_pd(0.5), steps = _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7);
    const __m512d inner = _mm512_set1_pd(within), outer = _mm512_set1_pd(beyond);
    const __m512d r0 = _mm512_set1_pd(radius0), width = _mm512_set1_pd(radius1 - radius0);
    const __m512d below = _mm512_set1_pd(1 - 0x1p-48), above = _mm512_set1_pd(1 + 0x1p-48);
    const __m512d smallest = _mm512_set1_pd(1e-290), largest = _mm512_set1_pd(1e290);
    const __m512 c0 = _mm512_setr4_ps(color0[0], color0[1], color0[2], color0[3]);
    const __m512 difference = _mm512_setr4_ps(color1[0] - color0[0], color1[1] - color0[1], color1[2] - color0[2],
                                              color1[3] - color0[3]);
    const __m512i firstFour = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m512i secondFour = _mm512_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
    for (int i = 0; i < count; i += 8) {
        const int pixels = count - i < 8 ? count - i : 8;
        const __mmask8 lanes = __mmask8((1u << pixels) - 1);
        const __m512d px = _mm512_add_pd(_mm512_add_pd(start, _mm512_add_pd(_mm512_set1_pd(double(i)), steps)), half);
        const __m512d dx = _mm512_sub_pd(px, cx);
        const __m512d squared = _mm512_add_pd(_mm512_mul_pd(dx, dx), dy2);
        const __mmask8 zeroes = _mm512_cmp_pd_mask(squared, inner, _CMP_LT_OQ);
        const __mmask8 ones = _mm512_cmp_pd_mask(squared, outer, _CMP_GT_OQ);
        __m256 s = _mm256_maskz_mov_ps(ones, _mm256_set1_ps(1.0f));
        // Pixels all within radius0 or beyond radius1 (most of a mask's raster) need no distance.
        if (__mmask8(zeroes | ones) != 0xff) {
            const __m512d d = _mm512_maskz_sqrt_pd(0xff, squared);
            const __m256 low = clampedToFloats(_mm512_div_pd(_mm512_sub_pd(_mm512_mul_pd(d, below), r0), width));
            const __m256 high = clampedToFloats(_mm512_div_pd(_mm512_sub_pd(_mm512_mul_pd(d, above), r0), width));
            const __mmask8 bounded =
                _mm512_cmp_pd_mask(squared, smallest, _CMP_GT_OQ) & _mm512_cmp_pd_mask(squared, largest, _CMP_LT_OQ);
            const __mmask8 sure = bounded & _mm256_cmp_ps_mask(low, high, _CMP_EQ_OQ);
            s = _mm256_mask_blend_ps(zeroes, _mm256_mask_blend_ps(ones, low, _mm256_set1_ps(1.0f)),
                                     _mm256_setzero_ps());
            const unsigned unsettled = ~unsigned(zeroes | ones | sure) & lanes;
            if (unsettled != 0) {
                alignas(32) float values[8];
                _mm256_store_ps(values, s);
                for (int k = 0; k < pixels; ++k)
                    if (unsettled >> k & 1) values[k] = static_cast<float>(ramp(x0 + (i + k) + 0.5, y + 0.5));
                s = _mm256_load_ps(values);
            }
        }
        const __m512 wide = _mm512_castps256_ps512(s);
        const __m512 firstS = _mm512_maskz_permutexvar_ps(0xffff, firstFour, wide);
        const __mmask16 first = pixels >= 4 ? __mmask16(0xffff) : __mmask16((1u << 4 * pixels) - 1);
        _mm512_mask_storeu_ps(out + 4 * i, first, _mm512_add_ps(c0, _mm512_mul_ps(firstS, difference)));
        if (pixels > 4) {
            const __m512 secondS = _mm512_maskz_permutexvar_ps(0xffff, secondFour, wide);
            _mm512_mask_storeu_ps(out + 4 * i + 16, __mmask16((1u << 4 * (pixels - 4)) - 1),
                                  _mm512_add_ps(c0, _mm512_mul_ps(secondS, difference)));
        }
    }
}
#endif

}  // namespace

void smoothLinearGradient(Point2 p0, Point2 p1, Vector4 color0, Vector4 color1, float* out, int count, double x0,
                          double y) {
    const double dx = p1.x - p0.x, dy = p1.y - p0.y, length2 = dx * dx + dy * dy;
    fill(color0, color1, out, 0, count, x0, y, [&](double px, double py) {
        if (length2 == 0) return 1.0;
        const double t = std::clamp(((px - p0.x) * dx + (py - p0.y) * dy) / length2, 0.0, 1.0);
        return t * t * (3.0 - 2.0 * t);
    });
}

void radialGradient(Point2 c, double radius0, double radius1, Vector4 color0, Vector4 color1, float* out, int count,
                    double x0, double y) {
    // Squared distances certainly within radius0 or beyond radius1 of a ramp: there it is clamped
    // to 0 or 1 without hypot (within an ulp of the distance; the sum of squares within a few, far
    // inside the margins).
    const bool ramp = radius1 > radius0 && radius0 >= 0 && std::isfinite(radius1);
    const double within = ramp ? radius0 * radius0 * (1 - 1e-9) : -1.0;
    const double beyond = ramp ? radius1 * radius1 * (1 + 1e-9) : std::numeric_limits<double>::infinity();
    auto value = [&](double px, double py) {
        const double dx = px - c.x, dy = py - c.y;
        const double squared = dx * dx + dy * dy;
        if (squared < within) return 0.0;
        if (squared > beyond) return 1.0;
        const double d = std::hypot(dx, dy);
        if (radius1 == radius0) return d < radius0 ? 0.0 : 1.0;
        return std::clamp((d - radius0) / (radius1 - radius0), 0.0, 1.0);
    };
    int done = 0;
#if defined(__x86_64__)
    if (ramp && hasWideRegisters())
        return radialRampWider(c, radius0, radius1, within, beyond, color0, color1, out, count, x0, y, value);
    if (ramp && hasAVX2())
        done = radialRampWide(c, radius0, radius1, within, beyond, color0, color1, out, count, x0, y, value);
#endif
    fill(color0, color1, out, done, count, x0, y, value);
}

}  // namespace platform::image::math
