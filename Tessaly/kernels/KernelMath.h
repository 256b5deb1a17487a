#pragma once

// Shared rules of the vz_ kernels (each kernel's comment only adds its own maths):
// - Pixels are RGBA float32 in linear extended sRGB; channels may be negative or above 1.
// - Every kernel copies alpha from its first image unless it says otherwise; mask kernels
//   write grey (r = g = b) with alpha 1.
// - A kernel called with fewer images or argument floats than it needs writes its first
//   image through unchanged (or black when it has no image) instead of reading past the end.
// - The helpers below are branch-free and inline so the per-span loops vectorise, and short:
//   the loops are bound by the number of instructions (SSE2 has no fused multiply-add and
//   selects take three). log2/exp2/cbrt are polynomial or Newton forms with relative error
//   below 1e-6, plenty for 16-bit output.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Tessaly/kernels/KernelTable.h"
#include "platform/image/math/Prefetch.h"

#define VZ_KERNEL extern "C" __attribute__((visibility("default")))

namespace vzk {

constexpr float kPi = 3.14159265358979f;
constexpr float kLumR = 0.2126f, kLumG = 0.7152f, kLumB = 0.0722f;

inline float luma(float r, float g, float b) { return kLumR * r + kLumG * g + kLumB * b; }
inline float maxf(float a, float b) { return a > b ? a : b; }
inline float minf(float a, float b) { return a < b ? a : b; }
inline float clamp(float x, float lo, float hi) { return minf(maxf(x, lo), hi); }
inline float clamp01(float x) { return clamp(x, 0.0f, 1.0f); }
inline float absf(float x) { return x < 0 ? -x : x; }
inline float mix(float a, float b, float t) { return a + (b - a) * t; }

// Hermite ramp: 0 at or below e0, 1 at or above e1. The reciprocal of the width is a constant
// or loop-invariant in every caller, so no division is left in the loop.
inline float smoothstep(float e0, float e1, float x) {
    float t = clamp01((x - e0) * (1.0f / (e1 - e0)));
    return t * t * (3.0f - 2.0f * t);
}

inline float bitsToFloat(std::uint32_t u) { float f; std::memcpy(&f, &u, 4); return f; }
inline std::uint32_t floatToBits(float f) { std::uint32_t u; std::memcpy(&u, &f, 4); return u; }

// log2 for x > 0 (x <= 0 and denormals answer about -127): exponent from the bits, mantissa m
// in [sqrt(1/2), sqrt(2)) by atanh series in t = (m - 1) / (m + 1). (A degree-8 polynomial in
// m - 1 instead of the division measured slower: the division is not the bottleneck here.)
inline float log2f(float x) {
    std::uint32_t u = floatToBits(maxf(x, 1.1754944e-38f));
    int e = int((u >> 23) & 0xff) - 127;
    float m = bitsToFloat((u & 0x007fffffu) | 0x3f800000u);
    bool high = m > 1.41421356f;
    m = high ? m * 0.5f : m;
    e = high ? e + 1 : e;
    float t = (m - 1.0f) / (m + 1.0f);
    float t2 = t * t;
    float p = t * (2.8853900818f + t2 * (0.9617966939f + t2 * (0.5770780164f + t2 * (0.4121985831f + t2 * 0.3205988979f))));
    return float(e) + p;
}

// 2^x, x clamped to [-126, 126]; 2^f for f in [-0.5, 0.5] by its degree-6 Taylor polynomial.
// x is rounded to the nearest integer k by adding 1.5 * 2^23, whose sum then holds k in its
// low mantissa bits: 2^k is those bits plus the bias, shifted into the exponent.
inline float exp2f(float x) {
    x = clamp(x, -126.0f, 126.0f);
    float shifted = x + 12582912.0f;
    float f = x - (shifted - 12582912.0f);
    float p = 1.0f + f * (0.6931471806f + f * (0.2402265070f + f * (0.0555041087f + f * (0.0096181291f +
              f * (0.0013333558f + f * 0.0001540353f)))));
    return p * bitsToFloat((floatToBits(shifted) + 127u) << 23);
}

// x^y for x > 0; 0 for x <= 0.
inline float powf(float x, float y) { return x > 0.0f ? exp2f(y * log2f(x)) : 0.0f; }

// Real cube root, sign kept; 0 for |x| <= 1e-30. Without division: r ~ |x|^(-1/3) from the
// bits (3.5 % off), two Newton steps r (4 - x r^3) / 3, then y = x r^2 and one Newton step
// for the cube root itself, y - (y^3 - x) r^2 / 3: relative error about 1e-7.
inline float cbrtf(float x) {
    float a = absf(x);
    float safe = clamp(a, 1e-30f, 1e30f);
    int third = int(float(int(floatToBits(safe))) * (1.0f / 3.0f));
    float r = bitsToFloat(std::uint32_t(0x54a22000 - third));
    float a3 = safe * (1.0f / 3.0f);
    r = r * (4.0f / 3.0f - a3 * (r * r * r));
    r = r * (4.0f / 3.0f - a3 * (r * r * r));
    float r2 = r * r;
    float y = safe * r2;
    y = y - (y * y * y - safe) * r2 * (1.0f / 3.0f);
    y = a > 1e-30f ? y : 0.0f;
    return x < 0.0f ? -y : y;
}

// atan2 in radians, absolute error below 1e-5.
inline float atan2f(float y, float x) {
    float ax = absf(x), ay = absf(y);
    float mx = maxf(ax, ay), mn = minf(ax, ay);
    float a = mx > 0.0f ? mn / mx : 0.0f;
    float s = a * a;
    float r = ((((0.0208351f * s - 0.0851330f) * s + 0.1801410f) * s - 0.3302995f) * s + 0.9998660f) * a;
    r = ay > ax ? 1.57079632679f - r : r;
    r = x < 0.0f ? kPi - r : r;
    return y < 0.0f ? -r : r;
}

// sin and cos for |x| <= pi/2, by their Taylor polynomials.
inline void sincosQuarter(float x, float& s, float& c) {
    float x2 = x * x;
    s = x * (1.0f + x2 * (-1.6666667e-1f + x2 * (8.3333333e-3f + x2 * (-1.9841270e-4f + x2 * 2.7557319e-6f))));
    c = 1.0f + x2 * (-0.5f + x2 * (4.1666667e-2f + x2 * (-1.3888889e-3f + x2 * (2.4801587e-5f - x2 * 2.7557319e-7f))));
}

// sin and cos of an angle in radians, reduced to [-pi, pi] and folded to [-pi/2, pi/2].
inline void sincosf(float x, float& s, float& c) {
    float k = float(int(x * (1.0f / (2.0f * kPi)) + (x >= 0 ? 0.5f : -0.5f)));
    x -= k * 2.0f * kPi;
    // cos(pi - x) = -cos(x), sin(pi - x) = sin(x)
    float folded = x > 1.57079632679f ? kPi - x : (x < -1.57079632679f ? -kPi - x : x);
    float sign = (x > 1.57079632679f || x < -1.57079632679f) ? -1.0f : 1.0f;
    sincosQuarter(folded, s, c);
    c *= sign;
}

// sRGB transfer curve, mirrored for negative values (extended range).
inline float srgbEncode(float v) {
    float a = absf(v);
    float e = a <= 0.0031308f ? 12.92f * a : 1.055f * powf(a, 1.0f / 2.4f) - 0.055f;
    return v < 0.0f ? -e : e;
}

// Hexcone hue in degrees [0, 360) and saturation (max - min) / max; hue 0 for greys.
inline void hueSaturation(float r, float g, float b, float& hue, float& sat) {
    float mx = maxf(r, maxf(g, b));
    float mn = minf(r, minf(g, b));
    float d = mx - mn;
    // One division for both reciprocals, q = 1 / (d' m'): 1/d = m' q and 1/mx = d' q, with d'
    // and m' = |mx| kept from 1e-12 up (where they are smaller the answers below do not use them).
    float dd = maxf(d, 1e-12f), ms = maxf(absf(mx), 1e-12f);
    float q = 1.0f / (dd * ms);
    float inv = d > 1e-12f ? ms * q : 0.0f;
    float hr = (g - b) * inv;
    hr = hr < 0.0f ? hr + 6.0f : hr;
    float hg = (b - r) * inv + 2.0f;
    float hb = (r - g) * inv + 4.0f;
    float h = hb;
    h = mx == g ? hg : h;
    h = mx == r ? hr : h;
    hue = d > 1e-12f ? 60.0f * h : 0.0f;
    sat = mx > 1e-12f ? d * (dd * q) : 0.0f;
}

// Shortest distance between two hues in degrees, 0 to 180.
inline float hueDistance(float a, float b) {
    float d = absf(a - b);
    d = d - 360.0f * float(int(d * (1.0f / 360.0f)));
    return minf(d, 360.0f - d);
}

// OKLab from linear sRGB and back (the published matrices), from linear sRGB by way of LMS.
inline void lmsFromLinear(float r, float g, float b, float& pl, float& pm, float& ps) {
    pl = 0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b;
    pm = 0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b;
    ps = 0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b;
}

inline void oklabFromLms(float pl, float pm, float ps, float& L, float& A, float& B) {
    float l = cbrtf(pl);
    float m = cbrtf(pm);
    float s = cbrtf(ps);
    L = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
    A = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
    B = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
}

inline void oklabFromLinear(float r, float g, float b, float& L, float& A, float& B) {
    float pl, pm, ps;
    lmsFromLinear(r, g, b, pl, pm, ps);
    oklabFromLms(pl, pm, ps, L, A, B);
}

inline void linearFromOklab(float L, float A, float B, float& r, float& g, float& b) {
    float l = L + 0.3963377774f * A + 0.2158037573f * B;
    float m = L - 0.1055613458f * A - 0.0638541728f * B;
    float s = L - 0.0894841775f * A - 1.2914855480f * B;
    l = l * l * l; m = m * m * m; s = s * s * s;
    r = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s;
    g = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s;
    b = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s;
}

// Kernels that compute one value per pixel work in blocks of this many pixels: a first loop
// computes the values into a small array, a second writes the pixels with whole-pixel stores.
// (The compiler vectorises a loop storing four channels per pixel with one store per channel
// and lane, which costs about as much as the maths.)
constexpr int kBlockPixels = 64;

#if defined(__SSE2__)
template <int Lane>
inline __m128 broadcastLane(__m128 v) { return _mm_shuffle_ps(v, v, Lane * 0x55); }
#endif

// out pixel i = in pixel i with r, g and b times k[i], alpha as it was. out may alias in.
inline void scaleColour(float* out, const float* in, const float* k, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    auto one = [&]<int Lane>(__m128 factors, int pixel) {
        const __m128 p = _mm_loadu_ps(in + 4 * pixel);
        const __m128 scaled = _mm_mul_ps(p, broadcastLane<Lane>(factors));
        _mm_storeu_ps(out + 4 * pixel, _mm_or_ps(_mm_and_ps(colour, scaled), _mm_andnot_ps(colour, p)));
    };
    for (; i + 4 <= n; i += 4) {
        const __m128 factors = _mm_loadu_ps(k + i);
        one.template operator()<0>(factors, i);
        one.template operator()<1>(factors, i + 1);
        one.template operator()<2>(factors, i + 2);
        one.template operator()<3>(factors, i + 3);
    }
#endif
    for (; i < n; ++i) {
        const float* p = in + 4 * i;
        float* o = out + 4 * i;
        const float f = k[i];
        o[0] = p[0] * f; o[1] = p[1] * f; o[2] = p[2] * f; o[3] = p[3];
    }
}

// out pixel i = (v[i], v[i], v[i], 1).
inline void greyOpaque(float* out, const float* v, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 opaque = _mm_setr_ps(0, 0, 0, 1.0f);
    auto one = [&]<int Lane>(__m128 values, int pixel) {
        _mm_storeu_ps(out + 4 * pixel, _mm_or_ps(_mm_and_ps(colour, broadcastLane<Lane>(values)), opaque));
    };
    for (; i + 4 <= n; i += 4) {
        const __m128 values = _mm_loadu_ps(v + i);
        one.template operator()<0>(values, i);
        one.template operator()<1>(values, i + 1);
        one.template operator()<2>(values, i + 2);
        one.template operator()<3>(values, i + 3);
    }
#endif
    for (; i < n; ++i) {
        float* o = out + 4 * i;
        o[0] = v[i]; o[1] = v[i]; o[2] = v[i]; o[3] = 1.0f;
    }
}

// Asks for the cache lines of a span of count pixels to read from in and write to out, all at
// once: a kernel first in its chain reads a short run of a held image's row and writes one of its
// output's, both out of cache, whose lines would otherwise arrive one after another until the
// processor's own prefetching takes over.
inline void prefetchSpan(float* out, const float* in, int count) {
    const char* from = reinterpret_cast<const char*>(in);
    char* to = reinterpret_cast<char*>(out);
    for (long offset = 0; offset < 16L * count; offset += 64) {
        __builtin_prefetch(from + offset, 0, 3);
        if (to != from) __builtin_prefetch(to + offset, 1, 3);
    }
}

// Writes the first image through, or black when there is none: the answer to a malformed call.
inline void passThrough(float* out, const float* const* inputs, int inputCount, int count) {
    if (inputCount > 0 && inputs[0] != out) {
        std::memcpy(out, inputs[0], sizeof(float) * 4 * std::size_t(count));
    } else if (inputCount <= 0) {
        std::memset(out, 0, sizeof(float) * 4 * std::size_t(count));
    }
}

}  // namespace vzk

// Guards the head of each kernel: too few images or argument floats write the input through.
#define VZ_REQUIRE(images, floats)                                  \
    do {                                                            \
        if (inputCount < (images) || argCount < (floats)) {         \
            vzk::passThrough(out, inputs, inputCount, count);       \
            return;                                                 \
        }                                                           \
    } while (0)
