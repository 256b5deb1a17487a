#pragma once

// Eight-pixel forms of KernelMath.h's helpers for the x86-64-v3 build, for kernels whose loops
// the compiler vectorises poorly (four-channel pixels gathered lane by lane, results scattered
// back). Each helper does the scalar helper's operations in the same order, with a fused
// multiply-add exactly where the compiler contracts the scalar form (a product whose only use is
// an addition or subtraction, the first such product of a sum), so the two give the same bits.

// VZ_LOOP_KERNELS leaves them out: the build the tests hold these forms to.
#if defined(__AVX2__) && defined(__FMA__) && !defined(VZ_LOOP_KERNELS)
#define VZ_KERNEL_AVX2 1

#include <immintrin.h>

#include "Tessaly/kernels/KernelMath.h"

namespace vzk::avx2 {

inline __m256 splat(float v) { return _mm256_set1_ps(v); }

// a b rounded on its own: the compiler fuses an intrinsic product into the sum that uses it as it
// would a scalar one, which is wrong where the scalar form's product is not fused.
inline __m256 roundedProduct(__m256 a, __m256 b) {
    __m256 product = _mm256_mul_ps(a, b);
    __asm__("" : "+x"(product));
    return product;
}

// maxf and minf: a > b ? a : b (b when either is NaN), as maxps and minps answer.
inline __m256 maxv(__m256 a, __m256 b) { return _mm256_max_ps(a, b); }
inline __m256 minv(__m256 a, __m256 b) { return _mm256_min_ps(a, b); }
inline __m256 clampv(__m256 x, float lo, float hi) { return minv(maxv(x, splat(lo)), splat(hi)); }

// Eight pixels from p (4 floats each): their r, g, b and alpha, in the lane order 0 2 4 6 1 3 5 7.
struct Pixels {
    __m256 v[4];  // pixels 0 and 1, 2 and 3, 4 and 5, 6 and 7 as loaded
    __m256 r, g, b, a;
};

inline Pixels load(const float* p) {
    Pixels x;
    for (int k = 0; k < 4; ++k) x.v[k] = _mm256_loadu_ps(p + 8 * k);
    const __m256 rg01 = _mm256_unpacklo_ps(x.v[0], x.v[1]);  // r0 r2 g0 g2 | r1 r3 g1 g3
    const __m256 ba01 = _mm256_unpackhi_ps(x.v[0], x.v[1]);
    const __m256 rg45 = _mm256_unpacklo_ps(x.v[2], x.v[3]);  // r4 r6 g4 g6 | r5 r7 g5 g7
    const __m256 ba45 = _mm256_unpackhi_ps(x.v[2], x.v[3]);
    x.r = _mm256_shuffle_ps(rg01, rg45, 0x44);  // r0 r2 r4 r6 | r1 r3 r5 r7
    x.g = _mm256_shuffle_ps(rg01, rg45, 0xee);
    x.b = _mm256_shuffle_ps(ba01, ba45, 0x44);
    x.a = _mm256_shuffle_ps(ba01, ba45, 0xee);
    return x;
}

// Eight pixels' channels (lane order 0 2 4 6 1 3 5 7) as pixels: pairs 0 and 1, 2 and 3, 4 and 5,
// 6 and 7 in v[0] to v[3].
inline void interleave(__m256 r, __m256 g, __m256 b, __m256 a, __m256 (&v)[4]) {
    const __m256 rgLow = _mm256_unpacklo_ps(r, g), baLow = _mm256_unpacklo_ps(b, a);  // r0 g0 r2 g2 | r1 g1 r3 g3
    const __m256 rgHigh = _mm256_unpackhi_ps(r, g), baHigh = _mm256_unpackhi_ps(b, a);
    v[0] = _mm256_shuffle_ps(rgLow, baLow, 0x44);
    v[1] = _mm256_shuffle_ps(rgLow, baLow, 0xee);
    v[2] = _mm256_shuffle_ps(rgHigh, baHigh, 0x44);
    v[3] = _mm256_shuffle_ps(rgHigh, baHigh, 0xee);
}

// The inverse of load: eight pixels from their channels (lane order 0 2 4 6 1 3 5 7) to out.
inline void store(float* out, __m256 r, __m256 g, __m256 b, __m256 a) {
    __m256 v[4];
    interleave(r, g, b, a, v);
    for (int k = 0; k < 4; ++k) _mm256_storeu_ps(out + 8 * k, v[k]);
}

// The r channel alone of eight pixels, in the same lane order.
inline __m256 loadRed(const float* p) {
    const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8), v2 = _mm256_loadu_ps(p + 16),
                 v3 = _mm256_loadu_ps(p + 24);
    return _mm256_shuffle_ps(_mm256_unpacklo_ps(v0, v1), _mm256_unpacklo_ps(v2, v3), 0x44);
}

// kLumR r + kLumG g + kLumB b as the compiler contracts it: fma(B, b, fma(R, r, G g)).
inline __m256 luma(__m256 r, __m256 g, __m256 b) {
    return _mm256_fmadd_ps(splat(kLumB), b, _mm256_fmadd_ps(splat(kLumR), r, _mm256_mul_ps(splat(kLumG), g)));
}

// KernelMath's log2f.
inline __m256 log2v(__m256 x) {
    const __m256i u = _mm256_castps_si256(maxv(x, splat(1.1754944e-38f)));
    __m256i e = _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(u, 23), _mm256_set1_epi32(0xff)),
                                 _mm256_set1_epi32(127));
    __m256 m = _mm256_castsi256_ps(
        _mm256_or_si256(_mm256_and_si256(u, _mm256_set1_epi32(0x007fffff)), _mm256_set1_epi32(0x3f800000)));
    const __m256 high = _mm256_cmp_ps(m, splat(1.41421356f), _CMP_GT_OQ);
    m = _mm256_blendv_ps(m, _mm256_mul_ps(m, splat(0.5f)), high);
    e = _mm256_sub_epi32(e, _mm256_castps_si256(high));  // high lanes are -1
    const __m256 t = _mm256_div_ps(_mm256_sub_ps(m, splat(1.0f)), _mm256_add_ps(m, splat(1.0f)));
    const __m256 t2 = _mm256_mul_ps(t, t);
    __m256 p = _mm256_fmadd_ps(t2, splat(0.3205988979f), splat(0.4121985831f));
    p = _mm256_fmadd_ps(t2, p, splat(0.5770780164f));
    p = _mm256_fmadd_ps(t2, p, splat(0.9617966939f));
    p = _mm256_fmadd_ps(t2, p, splat(2.8853900818f));
    return _mm256_fmadd_ps(t, p, _mm256_cvtepi32_ps(e));
}

// KernelMath's exp2f as its two factors: the polynomial and the power of two.
struct Exp2Factors {
    __m256 polynomial, scale;
};

inline Exp2Factors exp2Factors(__m256 x) {
    x = clampv(x, -126.0f, 126.0f);
    const __m256 shifted = _mm256_add_ps(x, splat(12582912.0f));
    const __m256 f = _mm256_sub_ps(x, _mm256_sub_ps(shifted, splat(12582912.0f)));
    __m256 p = _mm256_fmadd_ps(f, splat(0.0001540353f), splat(0.0013333558f));
    p = _mm256_fmadd_ps(f, p, splat(0.0096181291f));
    p = _mm256_fmadd_ps(f, p, splat(0.0555041087f));
    p = _mm256_fmadd_ps(f, p, splat(0.2402265070f));
    p = _mm256_fmadd_ps(f, p, splat(0.6931471806f));
    p = _mm256_fmadd_ps(f, p, splat(1.0f));
    const __m256i scale =
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_castps_si256(shifted), _mm256_set1_epi32(127)), 23);
    return {p, _mm256_castsi256_ps(scale)};
}

// KernelMath's exp2f.
inline __m256 exp2v(__m256 x) {
    const Exp2Factors e = exp2Factors(x);
    return _mm256_mul_ps(e.polynomial, e.scale);
}

// KernelMath's powf: x^y for x > 0, 0 otherwise.
inline __m256 powv(__m256 x, float y) {
    return _mm256_and_ps(_mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ), exp2v(_mm256_mul_ps(log2v(x), splat(y))));
}

// KernelMath's smoothstep; One: 1 - smoothstep, whose last product the compiler fuses into the
// subtraction.
template <bool One = false>
inline __m256 smoothstepv(float e0, float e1, __m256 x) {
    const __m256 t = clampv(_mm256_mul_ps(_mm256_sub_ps(x, splat(e0)), splat(1.0f / (e1 - e0))), 0.0f, 1.0f);
    const __m256 rise = _mm256_fnmadd_ps(splat(2.0f), t, splat(3.0f));
    const __m256 t2 = _mm256_mul_ps(t, t);
    return One ? _mm256_fnmadd_ps(t2, rise, splat(1.0f)) : _mm256_mul_ps(t2, rise);
}

// The pixels loaded in x written to out with r, g and b times k (lane order of load), alpha kept.
// out may be where x was loaded from.
inline void storeScaled(float* out, const Pixels& x, __m256 k) {
    for (int pair = 0; pair < 4; ++pair) {
        // Pixels 2 pair and 2 pair + 1 sit in lanes pair and pair + 4.
        const __m256 factors = _mm256_permutevar8x32_ps(
            k, _mm256_setr_epi32(pair, pair, pair, pair, pair + 4, pair + 4, pair + 4, pair + 4));
        _mm256_storeu_ps(out + 8 * pair, _mm256_blend_ps(_mm256_mul_ps(x.v[pair], factors), x.v[pair], 0x88));
    }
}

}  // namespace vzk::avx2

#endif
