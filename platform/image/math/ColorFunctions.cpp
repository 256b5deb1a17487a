#include "platform/image/math/ColorFunctions.h"

#include <bit>
#include <cstdint>

#include "platform/image/ColorSpace.h"
#include "platform/image/PixelFormat.h"
#include "platform/image/TargetClones.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::image::math {

void colorMatrix(const ColorMatrix& m, float* out, const float* in, int count) {
    for (int p = 0; p < count; ++p) {
        const float r = in[4 * p], g = in[4 * p + 1], b = in[4 * p + 2], a = in[4 * p + 3];
        out[4 * p] = m.r.x * r + m.r.y * g + m.r.z * b + m.r.w * a + m.bias.x;
        out[4 * p + 1] = m.g.x * r + m.g.y * g + m.g.z * b + m.g.w * a + m.bias.y;
        out[4 * p + 2] = m.b.x * r + m.b.y * g + m.b.z * b + m.b.w * a + m.bias.z;
        out[4 * p + 3] = m.a.x * r + m.a.y * g + m.a.z * b + m.a.w * a + m.bias.w;
    }
}

// Built for AVX2 as well, chosen at load time; the file keeps multiplies and adds separate, so
// both builds give the same floats.
VZ_BASELINE_AND_X86_64_V3 void colorControls(const ColorControls& c, float* out,
                                                                                 const float* in, int count) {
    const float saturation = c.saturation, brightness = c.brightness, contrast = c.contrast;
    for (int p = 0; p < count; ++p) {
        const float* s = in + 4 * p;
        float* d = out + 4 * p;
        // Read whole before writing: out may be in.
        const float r = s[0], g = s[1], b = s[2], a = s[3];
        const float luma = kLumaR * r + kLumaG * g + kLumaB * b;
        d[0] = (luma + saturation * (r - luma) + brightness - 0.5f) * contrast + 0.5f;
        d[1] = (luma + saturation * (g - luma) + brightness - 0.5f) * contrast + 0.5f;
        d[2] = (luma + saturation * (b - luma) + brightness - 0.5f) * contrast + 0.5f;
        d[3] = a;
    }
}

void linearToSRGBToneCurve(float* out, const float* in, int count) {
    for (int p = 0; p < count; ++p) {
        const float* s = in + 4 * p;
        float* d = out + 4 * p;
        const float alpha = s[3];
        // Grey pixels (the sharpening mask's) encode one value: the same bits in each channel.
        if (std::bit_cast<std::uint32_t>(s[0]) == std::bit_cast<std::uint32_t>(s[1]) &&
            std::bit_cast<std::uint32_t>(s[1]) == std::bit_cast<std::uint32_t>(s[2])) {
            d[0] = d[1] = d[2] = sRGBEncode(s[0]);
        } else {
            for (int ch = 0; ch < 3; ++ch) d[ch] = sRGBEncode(s[ch]);
        }
        d[3] = alpha;
    }
}

namespace {

// The curves over a span. The segment is the position clamped to the table and truncated, which
// is its floor wherever the two differ from the ends; beyond them (to infinity) the end segment's
// slope continues. Built for AVX2 as well (see colorControls).
VZ_BASELINE_AND_X86_64_V3 void curvesSpan(const float* table, int samples, float domain0,
                                                                             float toPosition, float* out, const float* in,
                                                                             int count) {
    const float lastSegment = static_cast<float>(samples - 2);
    // NaN goes to segment 0 and stays NaN through f.
    auto curve = [&](float v, int ch) {
        const float position = (v - domain0) * toPosition;
        float clamped = position > 0.0f ? position : 0.0f;
        clamped = clamped < lastSegment ? clamped : lastSegment;
        const int lower = static_cast<int>(clamped);
        const float f = position - static_cast<float>(lower);
        const float y0 = table[3 * lower + ch], y1 = table[3 * lower + 3 + ch];
        return y0 + f * (y1 - y0);
    };
    // The table is never written; out is in or apart from it.
#pragma GCC ivdep
    for (int p = 0; p < count; ++p) {
        // Read whole before writing: out may be in.
        const float r = in[4 * p], g = in[4 * p + 1], b = in[4 * p + 2], alpha = in[4 * p + 3];
        const float cr = curve(r, 0), cg = curve(g, 1), cb = curve(b, 2);
        out[4 * p] = cr;
        out[4 * p + 1] = cg;
        out[4 * p + 2] = cb;
        out[4 * p + 3] = alpha;
    }
}

}  // namespace

void colorCurves(const ColorCurves& c, float* out, const float* in, int count) {
    const int samples = static_cast<int>(c.table.size() / 3);
    if (samples < 2 || !(c.domain1 > c.domain0)) {
        if (out != in) std::copy(in, in + 4 * count, out);
        return;
    }
    const float toPosition = static_cast<float>(samples - 1) / (c.domain1 - c.domain0);
    curvesSpan(c.table.data(), samples, c.domain0, toPosition, out, in, count);
}

void gammaAdjust(float power, float* out, const float* in, int count) {
    for (int p = 0; p < count; ++p) {
        for (int ch = 0; ch < 3; ++ch) {
            const float v = in[4 * p + ch];
            out[4 * p + ch] = std::copysign(std::pow(std::fabs(v), power), v);
        }
        out[4 * p + 3] = in[4 * p + 3];
    }
}

void colorClamp(Vector4 minimum, Vector4 maximum, float* out, const float* in, int count) {
    for (int p = 0; p < count; ++p)
        for (int ch = 0; ch < 4; ++ch) out[4 * p + ch] = std::clamp(in[4 * p + ch], minimum[ch], maximum[ch]);
}

void dissolve(float t, float* out, const float* input, const float* target, int count) {
    for (int i = 0; i < 4 * count; ++i) out[i] = input[i] + t * (target[i] - input[i]);
}

namespace {

// background + weight (input - background) for each pixel's four channels, a pixel's channels
// in one vector register (out may be input).
template <typename Weight>
void blendWithWeights(float* out, const float* input, const float* background, const float* mask, int count,
                      Weight&& weightOf) {
    for (int p = 0; p < count; ++p) {
        const float w = weightOf(mask + 4 * p);
#if defined(__SSE2__)
        const __m128 b = _mm_loadu_ps(background + 4 * p);
        const __m128 difference = _mm_sub_ps(_mm_loadu_ps(input + 4 * p), b);
        _mm_storeu_ps(out + 4 * p, _mm_add_ps(b, _mm_mul_ps(_mm_set1_ps(w), difference)));
#else
        for (int ch = 0; ch < 4; ++ch) {
            const float b = background[4 * p + ch];
            out[4 * p + ch] = b + w * (input[4 * p + ch] - b);
        }
#endif
    }
}

float greyOrLuma(const float* m) {
    const bool grey = (m[0] == m[1]) & (m[1] == m[2]);
    const float luma = kLumaR * m[0] + kLumaG * m[1] + kLumaB * m[2];
    return grey ? m[0] : luma;
}

#if defined(__x86_64__)
bool hasF16C() {
    static const bool f16c = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c"));
    return f16c;
}

// v rounded to the nearest half float and back, as roundToHalves does it.
template <bool Round>
__attribute__((target("avx2,f16c"), always_inline)) inline __m256 rounded(__m256 v) {
    if constexpr (Round) {
        const __m256 held = _mm256_min_ps(_mm256_set1_ps(largestHalf), _mm256_max_ps(_mm256_set1_ps(-largestHalf), v));
        return _mm256_cvtph_ps(_mm256_cvtps_ph(held, _MM_FROUND_TO_NEAREST_INT));
    }
    return v;
}

// The same products and sums two pixels to a register, each pixel's weight spread over its own
// four lanes: the mask's grey value or luma, or with a scale its red value times the scale.
// Each result rounded to half floats with Round. Returns how many pixels it did (a whole
// number of pairs).
template <bool Scaled, bool Round>
__attribute__((target("avx2,f16c"))) int blendPairs(float* out, const float* input, const float* background,
                                                    const float* mask, float scale, int count) {
    const __m256 kr = _mm256_set1_ps(kLumaR), kg = _mm256_set1_ps(kLumaG), kb = _mm256_set1_ps(kLumaB);
    const __m256 s = _mm256_set1_ps(scale);
    int p = 0;
    for (; p + 2 <= count; p += 2) {
        const __m256 m = _mm256_loadu_ps(mask + 4 * p);
        const __m256 r = _mm256_permute_ps(m, 0x00);
        __m256 w;
        if constexpr (Scaled) {
            w = _mm256_mul_ps(r, s);
        } else {
            const __m256 g = _mm256_permute_ps(m, 0x55), b = _mm256_permute_ps(m, 0xaa);
            const __m256 grey = _mm256_and_ps(_mm256_cmp_ps(r, g, _CMP_EQ_OQ), _mm256_cmp_ps(g, b, _CMP_EQ_OQ));
            const __m256 luma =
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(kr, r), _mm256_mul_ps(kg, g)), _mm256_mul_ps(kb, b));
            w = _mm256_blendv_ps(luma, r, grey);
        }
        const __m256 b = _mm256_loadu_ps(background + 4 * p);
        const __m256 difference = _mm256_sub_ps(_mm256_loadu_ps(input + 4 * p), b);
        _mm256_storeu_ps(out + 4 * p, rounded<Round>(_mm256_add_ps(b, _mm256_mul_ps(w, difference))));
    }
    return p;
}

template <bool Round>
__attribute__((target("avx2,f16c"))) int blendOverTransparentAVX2(float* out, const float* background, float weight,
                                                                  int count) {
    const __m256 w = _mm256_set1_ps(weight), zero = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= 4 * count; i += 8) {
        const __m256 b = _mm256_loadu_ps(background + i);
        _mm256_storeu_ps(out + i, rounded<Round>(_mm256_add_ps(b, _mm256_mul_ps(w, _mm256_sub_ps(zero, b)))));
    }
    return i / 4;
}
#endif

}  // namespace

void blendWithMask(float* out, const float* input, const float* background, const float* mask, int count,
                   bool roundHalf) {
    int done = 0;
#if defined(__x86_64__)
    if (hasF16C())
        done = roundHalf ? blendPairs<false, true>(out, input, background, mask, 0.0f, count)
                         : blendPairs<false, false>(out, input, background, mask, 0.0f, count);
#endif
    blendWithWeights(out + 4 * done, input + 4 * done, background + 4 * done, mask + 4 * done, count - done,
                     greyOrLuma);
    if (roundHalf) roundToHalves(out + 4 * done, out + 4 * done, 4 * std::size_t(count - done));
}

void blendWithScaledMask(float* out, const float* input, const float* background, const float* mask, float scale,
                         int count, bool roundHalf) {
    int done = 0;
#if defined(__x86_64__)
    if (hasF16C())
        done = roundHalf ? blendPairs<true, true>(out, input, background, mask, scale, count)
                         : blendPairs<true, false>(out, input, background, mask, scale, count);
#endif
    blendWithWeights(out + 4 * done, input + 4 * done, background + 4 * done, mask + 4 * done, count - done,
                     [scale](const float* m) { return m[0] * scale; });
    if (roundHalf) roundToHalves(out + 4 * done, out + 4 * done, 4 * std::size_t(count - done));
}

void blendOverTransparent(float* out, const float* background, float weight, int count, bool roundHalf) {
    int done = 0;
#if defined(__x86_64__)
    if (hasF16C())
        done = roundHalf ? blendOverTransparentAVX2<true>(out, background, weight, count)
                         : blendOverTransparentAVX2<false>(out, background, weight, count);
#endif
    for (int i = 4 * done; i < 4 * count; ++i) out[i] = background[i] + weight * (0.0f - background[i]);
    if (roundHalf) roundToHalves(out + 4 * done, out + 4 * done, 4 * std::size_t(count - done));
}

void additionCompositing(float* out, const float* input, const float* background, int count) {
    for (int i = 0; i < 4 * count; ++i) out[i] = input[i] + background[i];
}

}  // namespace platform::image::math
