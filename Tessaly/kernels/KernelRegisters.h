#pragma once

// KernelMath.h's helpers on a register of kLanes floats: eight (AVX2) in the x86-64-v3 build,
// sixteen (AVX-512) in the x86-64-v4 one. A kernel's register form is written once against these
// and gives the same bits in both builds: each helper does the scalar helper's operations in the
// same order, lane by lane, with a fused multiply-add exactly where the compiler contracts the
// scalar form (a product whose only use is an addition or subtraction, the first such product of
// a sum). Only the order of pixels among the lanes differs between the widths (see load).

// VZ_LOOP_KERNELS leaves them out: the build the tests hold these forms to.
#if defined(__AVX2__) && defined(__FMA__) && !defined(VZ_LOOP_KERNELS)
#define VZ_KERNEL_REGISTERS 1

#include <immintrin.h>

#include "Tessaly/kernels/KernelMath.h"

// A file that defines VZ_KERNEL_NARROW before including this keeps to eight lanes in every build.
#if defined(__AVX512F__) && defined(__AVX512DQ__) && defined(__AVX512BW__) && defined(__AVX512VL__) && \
    !defined(VZ_KERNEL_NARROW)
#define VZ_KERNEL_WIDE 1
#endif

namespace vzk::simd {

// Each width in a namespace of its own: a build may hold both (a file kept to eight lanes), and
// their inline helpers must not be taken for one another.
#if defined(VZ_KERNEL_WIDE)
inline namespace lanes16 {
#else
inline namespace lanes8 {
#endif

#if defined(VZ_KERNEL_WIDE)
using V = __m512;
using VI = __m512i;
using M = __mmask16;  // a lane's comparison, one bit each
constexpr int kLanes = 16;
#else
using V = __m256;
using VI = __m256i;
using M = __m256;  // a lane's comparison, all bits set or none
constexpr int kLanes = 8;
#endif

#if defined(VZ_KERNEL_WIDE)
#define VZ_REG(name) _mm512_##name
#define VZ_REG_INT(name) _mm512_##name
#else
#define VZ_REG(name) _mm256_##name
#define VZ_REG_INT(name) _mm256_##name
#endif

inline V splat(float v) { return VZ_REG(set1_ps)(v); }
inline V zero() { return VZ_REG(setzero_ps)(); }
inline VI splatInt(int v) { return VZ_REG_INT(set1_epi32)(v); }

inline V add(V a, V b) { return VZ_REG(add_ps)(a, b); }
inline V sub(V a, V b) { return VZ_REG(sub_ps)(a, b); }
inline V mul(V a, V b) { return VZ_REG(mul_ps)(a, b); }
inline V divide(V a, V b) { return VZ_REG(div_ps)(a, b); }
// a b + c, a b - c, c - a b, each rounded once.
inline V fmadd(V a, V b, V c) { return VZ_REG(fmadd_ps)(a, b, c); }
inline V fmsub(V a, V b, V c) { return VZ_REG(fmsub_ps)(a, b, c); }
inline V fnmadd(V a, V b, V c) { return VZ_REG(fnmadd_ps)(a, b, c); }

// a b rounded on its own: the compiler fuses an intrinsic product into the sum that uses it as it
// would a scalar one, which is wrong where the scalar form's product is not fused.
inline V roundedProduct(V a, V b) {
    V product = mul(a, b);
    __asm__("" : "+v"(product));
    return product;
}

// maxf and minf: a > b ? a : b (b when either is NaN), as maxps and minps answer.
inline V maxv(V a, V b) { return VZ_REG(max_ps)(a, b); }
inline V minv(V a, V b) { return VZ_REG(min_ps)(a, b); }
inline V clampv(V x, float lo, float hi) { return minv(maxv(x, splat(lo)), splat(hi)); }

// Bits of floats.
#if defined(VZ_KERNEL_WIDE)
inline V bitAnd(V a, V b) { return _mm512_and_ps(a, b); }
inline V bitXor(V a, V b) { return _mm512_xor_ps(a, b); }
inline V bitAndNot(V a, V b) { return _mm512_andnot_ps(a, b); }  // ~a & b
#else
inline V bitAnd(V a, V b) { return _mm256_and_ps(a, b); }
inline V bitXor(V a, V b) { return _mm256_xor_ps(a, b); }
inline V bitAndNot(V a, V b) { return _mm256_andnot_ps(a, b); }
#endif

// Comparisons (Predicate one of _CMP_*) and what lanes they hold.
template <int Predicate>
inline M compare(V a, V b) {
#if defined(VZ_KERNEL_WIDE)
    return _mm512_cmp_ps_mask(a, b, Predicate);
#else
    return _mm256_cmp_ps(a, b, Predicate);
#endif
}
inline M less(V a, V b) { return compare<_CMP_LT_OQ>(a, b); }
inline M lessOrEqual(V a, V b) { return compare<_CMP_LE_OQ>(a, b); }
inline M greater(V a, V b) { return compare<_CMP_GT_OQ>(a, b); }
inline M greaterOrEqual(V a, V b) { return compare<_CMP_GE_OQ>(a, b); }
inline M equal(V a, V b) { return compare<_CMP_EQ_OQ>(a, b); }

#if defined(VZ_KERNEL_WIDE)
inline M maskAnd(M a, M b) { return M(a & b); }
inline M maskOr(M a, M b) { return M(a | b); }
inline M maskAndNot(M a, M b) { return M(~a & b); }  // ~a & b
inline M noLanes() { return M(0); }
// One bit per lane, lane 0 lowest.
inline unsigned laneBits(M m) { return unsigned(m); }
// m ? b : a, lane by lane (blendv's order).
inline V select(M m, V a, V b) { return _mm512_mask_blend_ps(m, a, b); }
// m ? v : +0.
inline V keep(M m, V v) { return _mm512_maskz_mov_ps(m, v); }
#else
inline M maskAnd(M a, M b) { return _mm256_and_ps(a, b); }
inline M maskOr(M a, M b) { return _mm256_or_ps(a, b); }
inline M maskAndNot(M a, M b) { return _mm256_andnot_ps(a, b); }
inline M noLanes() { return _mm256_setzero_ps(); }
inline unsigned laneBits(M m) { return unsigned(_mm256_movemask_ps(m)); }
inline V select(M m, V a, V b) { return _mm256_blendv_ps(a, b, m); }
inline V keep(M m, V v) { return _mm256_and_ps(m, v); }
#endif
constexpr unsigned kAllLanes = (1u << kLanes) - 1;
inline bool allLanes(M m) { return laneBits(m) == kAllLanes; }

// Integers in lanes.
#if defined(VZ_KERNEL_WIDE)
inline VI asInt(V v) { return _mm512_castps_si512(v); }
inline V asFloat(VI v) { return _mm512_castsi512_ps(v); }
#else
inline VI asInt(V v) { return _mm256_castps_si256(v); }
inline V asFloat(VI v) { return _mm256_castsi256_ps(v); }
#endif
inline VI truncated(V v) { return VZ_REG(cvttps_epi32)(v); }
inline V toFloat(VI v) { return VZ_REG(cvtepi32_ps)(v); }
inline VI addInt(VI a, VI b) { return VZ_REG_INT(add_epi32)(a, b); }
inline VI subInt(VI a, VI b) { return VZ_REG_INT(sub_epi32)(a, b); }
#if defined(VZ_KERNEL_WIDE)
inline VI andInt(VI a, VI b) { return _mm512_and_si512(a, b); }
inline VI orInt(VI a, VI b) { return _mm512_or_si512(a, b); }
inline M equalInt(VI a, VI b) { return _mm512_cmpeq_epi32_mask(a, b); }
inline VI selectInt(M m, VI a, VI b) { return _mm512_mask_blend_epi32(m, a, b); }
#else
inline VI andInt(VI a, VI b) { return _mm256_and_si256(a, b); }
inline VI orInt(VI a, VI b) { return _mm256_or_si256(a, b); }
inline M equalInt(VI a, VI b) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)); }
inline VI selectInt(M m, VI a, VI b) { return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), m)); }
#endif
template <int Bits>
inline VI shiftLeft(VI v) { return VZ_REG_INT(slli_epi32)(v, Bits); }
template <int Bits>
inline VI shiftRight(VI v) { return VZ_REG_INT(srli_epi32)(v, Bits); }
template <int Bits>
inline VI shiftRightSigned(VI v) { return VZ_REG_INT(srai_epi32)(v, Bits); }

// kLanes floats at p, any alignment / 64-byte aligned.
inline V loadFloats(const float* p) { return VZ_REG(loadu_ps)(p); }
inline void storeFloats(float* p, V v) { VZ_REG(storeu_ps)(p, v); }

// The pixel each lane holds: eight lanes 0 2 4 6 1 3 5 7, sixteen 0 4 8 12 1 5 9 13 2 6 10 14 3 7
// 11 15.
inline VI lanePixels() {
#if defined(VZ_KERNEL_WIDE)
    return _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
#else
    return _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
#endif
}

// kLanes values given one per pixel (in pixel order at p) in the lanes of their pixels.
inline V loadPlane(const float* p) {
#if defined(VZ_KERNEL_WIDE)
    return _mm512_permutexvar_ps(lanePixels(), _mm512_loadu_ps(p));
#else
    return _mm256_permutevar8x32_ps(_mm256_loadu_ps(p), lanePixels());
#endif
}

// A group of pixels from p (4 floats each): their r, g, b and alpha, each pixel in its lane.
// v[k] holds the pixels as loaded: pixels 2k and 2k + 1 (eight lanes), 4k ... 4k + 3 (sixteen).
struct Pixels {
    V v[4];
    V r, g, b, a;
};

inline Pixels load(const float* p) {
    Pixels x;
    for (int k = 0; k < 4; ++k) x.v[k] = loadFloats(p + kLanes * k);
    // Within each four-float quarter of the registers, as the eight-lane shuffles do.
    const V rg01 = VZ_REG(unpacklo_ps)(x.v[0], x.v[1]);
    const V ba01 = VZ_REG(unpackhi_ps)(x.v[0], x.v[1]);
    const V rg45 = VZ_REG(unpacklo_ps)(x.v[2], x.v[3]);
    const V ba45 = VZ_REG(unpackhi_ps)(x.v[2], x.v[3]);
    x.r = VZ_REG(shuffle_ps)(rg01, rg45, 0x44);
    x.g = VZ_REG(shuffle_ps)(rg01, rg45, 0xee);
    x.b = VZ_REG(shuffle_ps)(ba01, ba45, 0x44);
    x.a = VZ_REG(shuffle_ps)(ba01, ba45, 0xee);
    return x;
}

// A group's channels (lanes as load gives them) as pixels, v[k] as in Pixels.
inline void interleave(V r, V g, V b, V a, V (&v)[4]) {
    const V rgLow = VZ_REG(unpacklo_ps)(r, g), baLow = VZ_REG(unpacklo_ps)(b, a);
    const V rgHigh = VZ_REG(unpackhi_ps)(r, g), baHigh = VZ_REG(unpackhi_ps)(b, a);
    v[0] = VZ_REG(shuffle_ps)(rgLow, baLow, 0x44);
    v[1] = VZ_REG(shuffle_ps)(rgLow, baLow, 0xee);
    v[2] = VZ_REG(shuffle_ps)(rgHigh, baHigh, 0x44);
    v[3] = VZ_REG(shuffle_ps)(rgHigh, baHigh, 0xee);
}

// The inverse of load: a group of pixels from its channels to out.
inline void store(float* out, V r, V g, V b, V a) {
    V v[4];
    interleave(r, g, b, a, v);
    for (int k = 0; k < 4; ++k) storeFloats(out + kLanes * k, v[k]);
}

// The r channel alone of a group of pixels, lanes as load gives them.
inline V loadRed(const float* p) {
    const V v0 = loadFloats(p), v1 = loadFloats(p + kLanes), v2 = loadFloats(p + 2 * kLanes),
            v3 = loadFloats(p + 3 * kLanes);
    return VZ_REG(shuffle_ps)(VZ_REG(unpacklo_ps)(v0, v1), VZ_REG(unpacklo_ps)(v2, v3), 0x44);
}

// For the pixels of v[k] (as in Pixels): each of their channels' lanes given its pixel's value of
// k's lanes (lanes as load gives them).
inline V spreadOverPixels(V values, int k) {
#if defined(VZ_KERNEL_WIDE)
    // Pixel 4 k + q sits in lane 4 q + k.
    const VI lanes = _mm512_add_epi32(_mm512_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12),
                                      _mm512_set1_epi32(k));
    return _mm512_permutexvar_ps(lanes, values);
#else
    // Pixels 2 k and 2 k + 1 sit in lanes k and k + 4.
    return _mm256_permutevar8x32_ps(values, _mm256_setr_epi32(k, k, k, k, k + 4, k + 4, k + 4, k + 4));
#endif
}

// Pixels (as loaded in v[k]) with r, g, b from colour and alpha from pixels.
inline V withAlphaOf(V colour, V pixels) {
#if defined(VZ_KERNEL_WIDE)
    return _mm512_mask_blend_ps(0x8888, colour, pixels);
#else
    return _mm256_blend_ps(colour, pixels, 0x88);
#endif
}

// Each lane's entry (index 0 ... 7) of a table of eight floats held by table8.
#if defined(VZ_KERNEL_WIDE)
inline V table8(const float* t) { return _mm512_broadcast_f32x8(_mm256_loadu_ps(t)); }
inline V lookup8(V table, VI index) { return _mm512_permutexvar_ps(index, table); }
#else
inline V table8(const float* t) { return _mm256_loadu_ps(t); }
inline V lookup8(V table, VI index) { return _mm256_permutevar8x32_ps(table, index); }
#endif

// Each lane given lane Lane of its four-float quarter.
template <int Lane>
inline V quarterLane(V v) {
    return VZ_REG(permute_ps)(v, Lane * 0x55);
}

#undef VZ_REG
#undef VZ_REG_INT

// kLumR r + kLumG g + kLumB b as the compiler contracts it: fma(B, b, fma(R, r, G g)).
inline V luma(V r, V g, V b) { return fmadd(splat(kLumB), b, fmadd(splat(kLumR), r, mul(splat(kLumG), g))); }

// KernelMath's log2f.
// Its exponent and mantissa in integer lanes at once: bits from 0x3f3504f4 (the float after
// 1.41421356f's mantissa, 0x3504f3, at exponent -1) count one more in the exponent, so the
// mantissa's bits less the exponent's land in [0x3f3504f4, 0x3fb504f3]: the same e and m as
// halving a mantissa above 1.41421356f (checked over every float).
inline V log2v(V x) {
    const VI u = asInt(maxv(x, splat(1.1754944e-38f)));
    const VI e = shiftRightSigned<23>(subInt(u, splatInt(0x3f3504f4)));
    const V m = asFloat(subInt(u, shiftLeft<23>(e)));
    const V t = divide(sub(m, splat(1.0f)), add(m, splat(1.0f)));
    const V t2 = mul(t, t);
    V p = fmadd(t2, splat(0.3205988979f), splat(0.4121985831f));
    p = fmadd(t2, p, splat(0.5770780164f));
    p = fmadd(t2, p, splat(0.9617966939f));
    p = fmadd(t2, p, splat(2.8853900818f));
    return fmadd(t, p, toFloat(e));
}

// KernelMath's exp2f as its two factors: the polynomial and the power of two.
struct Exp2Factors {
    V polynomial, scale;
};

inline Exp2Factors exp2Factors(V x) {
    x = clampv(x, -126.0f, 126.0f);
    const V shifted = add(x, splat(12582912.0f));
    const V f = sub(x, sub(shifted, splat(12582912.0f)));
    V p = fmadd(f, splat(0.0001540353f), splat(0.0013333558f));
    p = fmadd(f, p, splat(0.0096181291f));
    p = fmadd(f, p, splat(0.0555041087f));
    p = fmadd(f, p, splat(0.2402265070f));
    p = fmadd(f, p, splat(0.6931471806f));
    p = fmadd(f, p, splat(1.0f));
    const VI scale = shiftLeft<23>(addInt(asInt(shifted), splatInt(127)));
    return {p, asFloat(scale)};
}

// KernelMath's exp2f.
inline V exp2v(V x) {
    const Exp2Factors e = exp2Factors(x);
    return mul(e.polynomial, e.scale);
}

// KernelMath's powf: x^y for x > 0, 0 otherwise.
inline V powv(V x, float y) { return keep(greater(x, zero()), exp2v(mul(log2v(x), splat(y)))); }

// KernelMath's smoothstep; One: 1 - smoothstep, whose last product the compiler fuses into the
// subtraction.
template <bool One = false>
inline V smoothstepv(float e0, float e1, V x) {
    const V t = clampv(mul(sub(x, splat(e0)), splat(1.0f / (e1 - e0))), 0.0f, 1.0f);
    const V rise = fnmadd(splat(2.0f), t, splat(3.0f));
    const V t2 = mul(t, t);
    return One ? fnmadd(t2, rise, splat(1.0f)) : mul(t2, rise);
}

// The pixels loaded in x written to out with r, g and b times k (lanes as load gives them), alpha
// kept. out may be where x was loaded from.
inline void storeScaled(float* out, const Pixels& x, V k) {
    for (int q = 0; q < 4; ++q) storeFloats(out + kLanes * q, withAlphaOf(mul(x.v[q], spreadOverPixels(k, q)), x.v[q]));
}

}  // inline namespace
}  // namespace vzk::simd

#endif
