#include "platform/image/math/BilinearRows.h"

#include "platform/image/WideRegisters.h"
#include "platform/image/math/PixelMath.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::image::math {

namespace {

void blendAlongRowOne(const float* line, const std::int64_t* left, const float* weight, std::size_t begin,
                      std::size_t count, float* __restrict out) {
    for (std::size_t c = begin; c < count; ++c) {
        const float* p = line + 4 * left[c];
        const float t = weight[c];
        const float wp = (1 - t) * p[3], wq = t * p[7];
        out[4 * c + 0] = wp * p[0] + wq * p[4];
        out[4 * c + 1] = wp * p[1] + wq * p[5];
        out[4 * c + 2] = wp * p[2] + wq * p[6];
        out[4 * c + 3] = wp + wq;
    }
}

void blendRowsOne(const float* __restrict lower, const float* __restrict upper, float t, std::size_t begin,
                  std::size_t count, float* __restrict out) {
    for (std::size_t k = 4 * begin; k < 4 * count; ++k) out[k] = (1 - t) * lower[k] + t * upper[k];
    for (std::size_t c = begin; c < count; ++c) {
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

#if defined(__x86_64__)
bool hasAVX2() {
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return avx2;
}

// Two columns at a time, each pixel pair in one register: the products and sums of
// blendAlongRowOne, one operation each in the same order (no fused multiply-add). Alpha lanes
// weigh 1 instead of alpha, giving wp + wq.
__attribute__((target("avx2"))) std::size_t blendAlongRowWide(const float* line, const std::int64_t* left,
                                                              const float* weight, std::size_t count,
                                                              float* __restrict out) {
    const __m256 one = _mm256_set1_ps(1.0f);
    std::size_t c = 0;
    for (; c + 2 <= count; c += 2) {
        const float* p0 = line + 4 * left[c];
        const float* p1 = line + 4 * left[c + 1];
        // Lanes: p of column c | p of column c + 1, and the pixels after them.
        const __m256 p = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p0)), _mm_loadu_ps(p1), 1);
        const __m256 q = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p0 + 4)), _mm_loadu_ps(p1 + 4), 1);
        const __m256 t = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(weight[c])), _mm_set1_ps(weight[c + 1]), 1);
        const __m256 wp = _mm256_mul_ps(_mm256_sub_ps(one, t), _mm256_permute_ps(p, 0xff));
        const __m256 wq = _mm256_mul_ps(t, _mm256_permute_ps(q, 0xff));
        const __m256 sum = _mm256_add_ps(_mm256_mul_ps(wp, _mm256_blend_ps(p, one, 0x88)),
                                         _mm256_mul_ps(wq, _mm256_blend_ps(q, one, 0x88)));
        _mm256_storeu_ps(out + 4 * c, sum);
    }
    return c;
}

// Two pixels at a time: blendRowsOne's operations on eight lanes.
__attribute__((target("avx2"))) std::size_t blendRowsWide(const float* __restrict lower, const float* __restrict upper,
                                                          float t, std::size_t count, float* __restrict out) {
    const __m256 vt = _mm256_set1_ps(t), vu = _mm256_set1_ps(1 - t);
    const __m256 one = _mm256_set1_ps(1.0f), minimum = _mm256_set1_ps(kMinimumAlpha);
    std::size_t c = 0;
    for (; c + 2 <= count; c += 2) {
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(vu, _mm256_loadu_ps(lower + 4 * c)),
                                       _mm256_mul_ps(vt, _mm256_loadu_ps(upper + 4 * c)));
        const __m256 a = _mm256_permute_ps(v, 0xff);
        const __m256 shown = _mm256_cmp_ps(a, minimum, _CMP_GT_OQ);
        const __m256 visible = _mm256_and_ps(shown, one);
        const __m256 kept = _mm256_blendv_ps(minimum, a, shown);
        const __m256 inverse = _mm256_div_ps(visible, kept);
        _mm256_storeu_ps(out + 4 * c,
                         _mm256_blend_ps(_mm256_mul_ps(v, inverse), _mm256_mul_ps(visible, kept), 0x88));
    }
    return c;
}
#endif

}  // namespace

void blendAlongRow(const float* line, const std::int64_t* left, const float* weight, std::size_t count, float* out,
                   bool wide) {
#if defined(__x86_64__)
    const std::size_t done = wide && hasAVX2() ? blendAlongRowWide(line, left, weight, count, out) : 0;
#else
    const std::size_t done = 0;
#endif
    blendAlongRowOne(line, left, weight, done, count, out);
}

void blendRowsAndUnpremultiply(const float* lower, const float* upper, float t, std::size_t count, float* out,
                               bool wide) {
    std::size_t done = 0;
#if defined(__x86_64__)
    if (wide && hasAVX2()) done = blendRowsWide(lower, upper, t, count, out);
#endif
    blendRowsOne(lower, upper, t, done, count, out);
}

namespace {

// One sample of sampleInteriorLine: the source offsets of its top-left pixel, its fractions.
inline void sampleOne(const float* origin, std::ptrdiff_t rowStride, std::int64_t x0, std::int64_t y0, double fx,
                      double fy, float* out) {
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
    const float inverse = inverseAlpha(a);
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

#if defined(__x86_64__)
// The sums of two samples of sampleFourAtATime, top-left pixels p and q, in one register (p's in
// the low half): each corner weight (w: top-left, top-right, bottom-left, bottom-right, in the
// lanes lanesOf picks) times that pixel's alpha, times its colour and 1, summed in sampleOne's
// order. The alpha lanes hold the weights' sum: w * alpha * 1 is w * alpha exactly.
__attribute__((target("avx2"), always_inline)) inline __m256 pairSums(const float* p, const float* q,
                                                                     std::ptrdiff_t rowStride, const __m256* w,
                                                                     __m256i lanesOf) {
    const std::ptrdiff_t offsets[4] = {0, 4, rowStride, rowStride + 4};
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 sum = _mm256_setzero_ps();
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        const __m256 corners = _mm256_loadu2_m128(q + offsets[c], p + offsets[c]);
        const __m256 weighted = _mm256_mul_ps(_mm256_permutevar8x32_ps(w[c], lanesOf), _mm256_permute_ps(corners, 0xff));
        const __m256 term = _mm256_mul_ps(weighted, _mm256_blend_ps(corners, one, 0x88));
        sum = c == 0 ? term : _mm256_add_ps(sum, term);
    }
    return sum;
}

// Colour times the inverse of alpha, alpha kept where it shows (inverse and shown lane by lane).
__attribute__((target("avx2"), always_inline)) inline void storePair(__m256 sum, __m256 inverse, __m256 shown,
                                                                     float* out) {
    _mm256_storeu_ps(out, _mm256_blend_ps(_mm256_mul_ps(sum, inverse), _mm256_and_ps(shown, sum), 0x88));
}

// Four samples at a time with AVX2 (and no fused multiply-add: the same floats as sampleOne):
// positions, floors and fractions in double lanes, corner weights in float lanes, then two
// pixels' channels in one register, their alphas among them; one division for four.
__attribute__((target("avx2"))) void sampleFourAtATime(const float* origin, std::ptrdiff_t rowStride,
                                                        std::int64_t x0, std::int64_t y0, double startX,
                                                        double startY, double stepX, double stepY,
                                                        std::int64_t begin, std::int64_t end, float* out) {
    const __m256d sx = _mm256_set1_pd(startX), sy = _mm256_set1_pd(startY);
    const __m256d dx = _mm256_set1_pd(stepX), dy = _mm256_set1_pd(stepY), half = _mm256_set1_pd(0.5);
    const __m256d ox = _mm256_set1_pd(double(x0)), oy = _mm256_set1_pd(double(y0));
    const __m256d lanes = _mm256_setr_pd(0, 1, 2, 3);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m256 minimum = _mm256_set1_ps(kMinimumAlpha);
    const __m128i stride = _mm_set1_epi32(std::int32_t(rowStride));
    std::int64_t i = begin;
    for (; i + 4 <= end; i += 4, out += 16) {
        const __m256d index = _mm256_add_pd(_mm256_set1_pd(double(i)), lanes);
        const __m256d fx = _mm256_sub_pd(_mm256_add_pd(sx, _mm256_mul_pd(dx, index)), half);
        const __m256d fy = _mm256_sub_pd(_mm256_add_pd(sy, _mm256_mul_pd(dy, index)), half);
        const __m256d floorX = _mm256_floor_pd(fx), floorY = _mm256_floor_pd(fy);
        const __m128 tx = _mm256_cvtpd_ps(_mm256_sub_pd(fx, floorX));
        const __m128 ty = _mm256_cvtpd_ps(_mm256_sub_pd(fy, floorY));
        // The top-left pixels' offsets in floats (they fit in 32 bits: the caller checks).
        const __m128i columns = _mm256_cvttpd_epi32(_mm256_sub_pd(floorX, ox));
        const __m128i rows = _mm256_cvttpd_epi32(_mm256_sub_pd(floorY, oy));
        alignas(16) std::int32_t offsets[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(offsets),
                        _mm_add_epi32(_mm_mullo_epi32(rows, stride), _mm_slli_epi32(columns, 2)));
        const float* p[4];
        for (int k = 0; k < 4; ++k) p[k] = origin + offsets[k];
        const __m128 ux = _mm_sub_ps(one, tx), uy = _mm_sub_ps(one, ty);
        const __m256 w[4] = {_mm256_castps128_ps256(_mm_mul_ps(ux, uy)), _mm256_castps128_ps256(_mm_mul_ps(tx, uy)),
                             _mm256_castps128_ps256(_mm_mul_ps(ux, ty)), _mm256_castps128_ps256(_mm_mul_ps(tx, ty))};
        const __m256 first = pairSums(p[0], p[1], rowStride, w, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
        const __m256 second = pairSums(p[2], p[3], rowStride, w, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3));
        // (a0, a0, a2, a2 | a1, a1, a3, a3)
        const __m256 a = _mm256_shuffle_ps(first, second, 0xff);
        const __m256 shown = _mm256_cmp_ps(a, minimum, _CMP_GT_OQ);
        const __m256 inverse = _mm256_and_ps(shown, _mm256_div_ps(_mm256_set1_ps(1.0f), a));
        storePair(first, _mm256_shuffle_ps(inverse, inverse, 0x00), _mm256_shuffle_ps(shown, shown, 0x00), out);
        storePair(second, _mm256_shuffle_ps(inverse, inverse, 0xaa), _mm256_shuffle_ps(shown, shown, 0xaa), out + 8);
    }
    for (; i < end; ++i, out += 4)
        sampleOne(origin, rowStride, x0, y0, startX + stepX * double(i) - 0.5, startY + stepY * double(i) - 0.5, out);
}

VZ_WIDE_BEGIN

// Eight samples' top-left pixels (p) and corner weights (float lanes 0-7, in pairSums' order)
// from their indices: sampleFourAtATime's operations on eight double lanes.
VZ_WIDE_INLINE void prepareEight(const float* origin, std::ptrdiff_t rowStride, std::int64_t x0, std::int64_t y0,
                                 double startX, double startY, double stepX, double stepY, std::int64_t i,
                                 const float** p, __m256* w) {
    const __m512d index = _mm512_add_pd(_mm512_set1_pd(double(i)), _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d fx = _mm512_sub_pd(_mm512_add_pd(_mm512_set1_pd(startX), _mm512_mul_pd(_mm512_set1_pd(stepX), index)), half);
    const __m512d fy = _mm512_sub_pd(_mm512_add_pd(_mm512_set1_pd(startY), _mm512_mul_pd(_mm512_set1_pd(stepY), index)), half);
    const __m512d floorX = _mm512_roundscale_pd(fx, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512d floorY = _mm512_roundscale_pd(fy, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256 tx = _mm512_cvtpd_ps(_mm512_sub_pd(fx, floorX));
    const __m256 ty = _mm512_cvtpd_ps(_mm512_sub_pd(fy, floorY));
    const __m256i columns = _mm512_cvttpd_epi32(_mm512_sub_pd(floorX, _mm512_set1_pd(double(x0))));
    const __m256i rows = _mm512_cvttpd_epi32(_mm512_sub_pd(floorY, _mm512_set1_pd(double(y0))));
    // The offsets fit in 32 bits (the caller checks): the pointers made in 64-bit lanes.
    const __m512i offsets = _mm512_cvtepi32_epi64(_mm256_add_epi32(
        _mm256_mullo_epi32(rows, _mm256_set1_epi32(std::int32_t(rowStride))), _mm256_slli_epi32(columns, 2)));
    _mm512_storeu_si512(p, _mm512_add_epi64(_mm512_set1_epi64(reinterpret_cast<std::int64_t>(origin)),
                                            _mm512_slli_epi64(offsets, 2)));
    bilinearWeights(tx, ty, w);
}

// pairSums for four samples (top-left pixels p[0..3]), one per quarter; their weights from lanes
// `lanes` of the eight.
VZ_WIDE_INLINE __m512 quadSums(const float* const* p, std::ptrdiff_t rowStride, const __m256* w, __m512i lanes) {
    const std::ptrdiff_t offsets[4] = {0, 4, rowStride, rowStride + 4};
    const __m512 one = _mm512_set1_ps(1.0f);
    __m512 sum = _mm512_setzero_ps();
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        const __m512 corners =
            _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu2_m128(p[1] + offsets[c], p[0] + offsets[c])),
                               _mm256_loadu2_m128(p[3] + offsets[c], p[2] + offsets[c]), 1);
        const __m512 weighted = _mm512_mul_ps(_mm512_permutexvar_ps(lanes, _mm512_castps256_ps512(w[c])),
                                              _mm512_permute_ps(corners, 0xff));
        const __m512 term = _mm512_mul_ps(weighted, _mm512_mask_blend_ps(0x8888, corners, one));
        sum = c == 0 ? term : _mm512_add_ps(sum, term);
    }
    return sum;
}

// storePair for four samples: their inverses and alphas lane by lane, alpha kept where it shows.
VZ_WIDE_INLINE void storeQuad(__m512 sum, __m512 inverse, __m512 alpha, float* out) {
    const __mmask16 shown = _mm512_cmp_ps_mask(alpha, _mm512_set1_ps(kMinimumAlpha), _CMP_GT_OQ);
    _mm512_storeu_ps(out, _mm512_mask_blend_ps(0x8888, _mm512_mul_ps(sum, inverse), _mm512_maskz_mov_ps(shown, sum)));
}

// sampleFourAtATime with 512-bit registers: sixteen samples a step, four a register, one
// division for sixteen alphas; the same operations on each lane in the same order.
VZ_WIDE void
sampleSixteenAtATime(const float* origin, std::ptrdiff_t rowStride, std::int64_t x0, std::int64_t y0, double startX,
                     double startY, double stepX, double stepY, std::int64_t begin, std::int64_t end, float* out) {
    const __m512i lowFour = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m512i highFour = _mm512_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
    const __m512 minimum = _mm512_set1_ps(kMinimumAlpha);
    std::int64_t i = begin;
    for (; i + 16 <= end; i += 16, out += 64) {
        alignas(64) const float* p[16];
        __m256 low[4], high[4];
        prepareEight(origin, rowStride, x0, y0, startX, startY, stepX, stepY, i, p, low);
        prepareEight(origin, rowStride, x0, y0, startX, startY, stepX, stepY, i + 8, p + 8, high);
        const __m512 s0 = quadSums(p, rowStride, low, lowFour);
        const __m512 s1 = quadSums(p + 4, rowStride, low, highFour);
        const __m512 s2 = quadSums(p + 8, rowStride, high, lowFour);
        const __m512 s3 = quadSums(p + 12, rowStride, high, highFour);
        // Quarter k: (alphas of s0, s2, s1, s3's sample k)
        const __m512 a = _mm512_mask_blend_ps(0xaaaa, _mm512_shuffle_ps(s0, s1, 0xff), _mm512_shuffle_ps(s2, s3, 0xff));
        const __m512 inverse =
            _mm512_maskz_div_ps(_mm512_cmp_ps_mask(a, minimum, _CMP_GT_OQ), _mm512_set1_ps(1.0f), a);
        storeQuad(s0, _mm512_shuffle_ps(inverse, inverse, 0x00), _mm512_shuffle_ps(a, a, 0x00), out);
        storeQuad(s1, _mm512_shuffle_ps(inverse, inverse, 0xaa), _mm512_shuffle_ps(a, a, 0xaa), out + 16);
        storeQuad(s2, _mm512_shuffle_ps(inverse, inverse, 0x55), _mm512_shuffle_ps(a, a, 0x55), out + 32);
        storeQuad(s3, _mm512_shuffle_ps(inverse, inverse, 0xff), _mm512_shuffle_ps(a, a, 0xff), out + 48);
    }
    sampleFourAtATime(origin, rowStride, x0, y0, startX, startY, stepX, stepY, i, end, out);
}

VZ_WIDE_END
#endif

}  // namespace

void sampleInteriorLine(const float* origin, std::ptrdiff_t rowStride, std::int64_t x0, std::int64_t y0,
                        double startX, double startY, double stepX, double stepY, std::int64_t begin,
                        std::int64_t end, float* out, Registers registers) {
#if defined(__x86_64__)
    // Positions are monotonic along the line: its ends bound every pixel offset it reads.
    auto reach = [&](double start, double step, std::int64_t corner) {
        return std::max(std::abs(start + step * double(begin) - double(corner)),
                        std::abs(start + step * double(end - 1) - double(corner))) + 2;
    };
    const bool offsetsFit = end <= begin || reach(startY, stepY, y0) * std::abs(double(rowStride)) +
                                                    4 * reach(startX, stepX, x0) < double(INT32_MAX);
    if (registers == Registers::widest && hasWideRegisters() && offsetsFit) {
        sampleSixteenAtATime(origin, rowStride, x0, y0, startX, startY, stepX, stepY, begin, end, out);
        return;
    }
    if (registers != Registers::one && hasAVX2() && offsetsFit) {
        sampleFourAtATime(origin, rowStride, x0, y0, startX, startY, stepX, stepY, begin, end, out);
        return;
    }
#endif
    for (std::int64_t i = begin; i < end; ++i, out += 4)
        sampleOne(origin, rowStride, x0, y0, startX + stepX * double(i) - 0.5, startY + stepY * double(i) - 0.5, out);
}

}  // namespace platform::image::math
