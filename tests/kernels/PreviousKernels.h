#pragma once

// The kernels as they were before their loops were rewritten for speed (division-free log2 and
// cube root, reciprocals hoisted out of the loops, shared OKLab in the point colour): the output
// the rewritten kernels are held to. Kept verbatim, in namespace previous.

#include <cstdint>
#include <cstring>

#include "Tessaly/kernels/KernelTable.h"

#define VZ_PREVIOUS_KERNEL inline
// Guards the head of each kernel: too few images or argument floats write the input through.
#define VZ_PREVIOUS_REQUIRE(images, floats)                                  \
    do {                                                            \
        if (inputCount < (images) || argCount < (floats)) {         \
            previous::math::passThrough(out, inputs, inputCount, count);       \
            return;                                                 \
        }                                                           \
    } while (0)

namespace previous {
// Shared rules of the vz_ kernels (each kernel's comment only adds its own maths):
// - Pixels are RGBA float32 in linear extended sRGB; channels may be negative or above 1.
// - Every kernel copies alpha from its first image unless it says otherwise; mask kernels
//   write grey (r = g = b) with alpha 1.
// - A kernel called with fewer images or argument floats than it needs writes its first
//   image through unchanged (or black when it has no image) instead of reading past the end.
// - The helpers below are branch-free and inline so the per-span loops vectorise; log2/exp2
//   are polynomial approximations with relative error below 1e-6, plenty for 16-bit output.




namespace math {

constexpr float kPi = 3.14159265358979f;
constexpr float kLumR = 0.2126f, kLumG = 0.7152f, kLumB = 0.0722f;

inline float luma(float r, float g, float b) { return kLumR * r + kLumG * g + kLumB * b; }
inline float maxf(float a, float b) { return a > b ? a : b; }
inline float minf(float a, float b) { return a < b ? a : b; }
inline float clamp(float x, float lo, float hi) { return minf(maxf(x, lo), hi); }
inline float clamp01(float x) { return clamp(x, 0.0f, 1.0f); }
inline float absf(float x) { return x < 0 ? -x : x; }
inline float mix(float a, float b, float t) { return a + (b - a) * t; }

// Hermite ramp: 0 at or below e0, 1 at or above e1.
inline float smoothstep(float e0, float e1, float x) {
    float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

inline float bitsToFloat(std::uint32_t u) { float f; std::memcpy(&f, &u, 4); return f; }
inline std::uint32_t floatToBits(float f) { std::uint32_t u; std::memcpy(&u, &f, 4); return u; }

// log2 for x > 0 (x <= 0 and denormals answer about -127): exponent from the bits, mantissa m
// in [sqrt(1/2), sqrt(2)) by atanh series in t = (m - 1) / (m + 1).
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
inline float exp2f(float x) {
    x = clamp(x, -126.0f, 126.0f);
    float xr = x + 0.5f;
    float xi = float(int(xr));
    xi = xi > xr ? xi - 1.0f : xi;  // floor(x + 0.5)
    float f = x - xi;
    float p = 1.0f + f * (0.6931471806f + f * (0.2402265070f + f * (0.0555041087f + f * (0.0096181291f +
              f * (0.0013333558f + f * 0.0001540353f)))));
    std::uint32_t bits = std::uint32_t(int(xi) + 127) << 23;
    return p * bitsToFloat(bits);
}

// x^y for x > 0; 0 for x <= 0.
inline float powf(float x, float y) { return x > 0.0f ? exp2f(y * log2f(x)) : 0.0f; }

// Real cube root, sign kept, refined by one Newton step.
inline float cbrtf(float x) {
    float a = absf(x);
    float y = a > 1e-30f ? exp2f(log2f(a) * (1.0f / 3.0f)) : 0.0f;
    y = y > 0.0f ? y - (y * y * y - a) / (3.0f * y * y) : 0.0f;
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

// sin and cos of an angle in radians, reduced to [-pi, pi] and folded to [-pi/2, pi/2].
inline void sincosf(float x, float& s, float& c) {
    float k = float(int(x * (1.0f / (2.0f * kPi)) + (x >= 0 ? 0.5f : -0.5f)));
    x -= k * 2.0f * kPi;
    float sign = 1.0f;
    // cos(pi - x) = -cos(x), sin(pi - x) = sin(x)
    float folded = x > 1.57079632679f ? kPi - x : (x < -1.57079632679f ? -kPi - x : x);
    sign = (x > 1.57079632679f || x < -1.57079632679f) ? -1.0f : 1.0f;
    float x2 = folded * folded;
    s = folded * (1.0f + x2 * (-1.6666667e-1f + x2 * (8.3333333e-3f + x2 * (-1.9841270e-4f + x2 * 2.7557319e-6f))));
    c = sign * (1.0f + x2 * (-0.5f + x2 * (4.1666667e-2f + x2 * (-1.3888889e-3f + x2 * (2.4801587e-5f - x2 * 2.7557319e-7f)))));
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
    float inv = d > 1e-12f ? 1.0f / d : 0.0f;
    float hr = (g - b) * inv;
    hr = hr < 0.0f ? hr + 6.0f : hr;
    float hg = (b - r) * inv + 2.0f;
    float hb = (r - g) * inv + 4.0f;
    float h = hb;
    h = mx == g ? hg : h;
    h = mx == r ? hr : h;
    hue = d > 1e-12f ? 60.0f * h : 0.0f;
    sat = mx > 1e-12f ? d / mx : 0.0f;
}

// Shortest distance between two hues in degrees, 0 to 180.
inline float hueDistance(float a, float b) {
    float d = absf(a - b);
    d = d - 360.0f * float(int(d * (1.0f / 360.0f)));
    return minf(d, 360.0f - d);
}

// OKLab from linear sRGB and back (the published matrices).
inline void oklabFromLinear(float r, float g, float b, float& L, float& A, float& B) {
    float l = cbrtf(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
    float m = cbrtf(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
    float s = cbrtf(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
    L = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
    A = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
    B = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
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

// Writes the first image through, or black when there is none: the answer to a malformed call.
inline void passThrough(float* out, const float* const* inputs, int inputCount, int count) {
    if (inputCount > 0 && inputs[0] != out) {
        std::memcpy(out, inputs[0], sizeof(float) * 4 * std::size_t(count));
    } else if (inputCount <= 0) {
        std::memset(out, 0, sizeof(float) * 4 * std::size_t(count));
    }
}

}  // namespace math

// ---- ToneKernels
// Tone kernels: brightness and tonality of the linear working image.


using namespace math;

namespace {
constexpr float kLog2MiddleGrey = -2.4739312f;  // log2(0.18)
constexpr float kLumaFloor = 1e-5f;
}  // namespace

// Base for tone mapping: r = g = b = log2 of the pixel's luminance (floored at 1e-5), alpha 1.
VZ_PREVIOUS_KERNEL void vz_log_luma(float* out, const float* const* inputs, int inputCount, const float*, int argCount,
                           int count, float, float) {
    VZ_PREVIOUS_REQUIRE(1, 0);
    const float* in = inputs[0];
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float l = log2f(maxf(luma(p[0], p[1], p[2]), kLumaFloor));
        float* o = out + 4 * i;
        o[0] = l; o[1] = l; o[2] = l; o[3] = 1.0f;
    }
}

// Tone in log2 luminance L, with B the blurred log luminance around the pixel:
//   local tone mapping: L = g + (B - g)(1 - 0.5 ltm) + (L - B)(1 + 0.3 ltm), g = log2(0.18)
//   shadows and highlights move L by up to 1.6 and 1.2 EV, weighted by the local zone (mostly B);
//   whites and blacks by up to 0.8 and 1.5 EV near the pixel's own white and black;
//   contrast scales the distance from middle grey by 1 + 0.6 contrast.
// The colour channels are multiplied by 2^(L' - L), so hue and saturation stay.
// Arguments: (shadows, highlights, whites, blacks), (contrast, local tone mapping, -, -).
VZ_PREVIOUS_KERNEL void vz_tone(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                       int count, float, float) {
    VZ_PREVIOUS_REQUIRE(2, 8);
    const float* in = inputs[0];
    const float* base = inputs[1];
    const float shadows = args[0] * 1.6f, highlights = args[1] * 1.2f;
    const float whites = args[2] * 0.8f, blacks = args[3] * 1.5f;
    const float contrast = 1.0f + 0.6f * args[4];
    const float ltm = args[5];
    const float baseScale = 1.0f - 0.5f * ltm, detailScale = 1.0f + 0.3f * ltm;
    const float zoneLow = -7.6438562f;  // log2(0.005): the deepest zone
    const float zoneSpan = 1.0f / 7.6438562f;
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float y = maxf(luma(p[0], p[1], p[2]), kLumaFloor);
        float l = log2f(y);
        float b = base[4 * i];
        float lt = kLog2MiddleGrey + (b - kLog2MiddleGrey) * baseScale + (l - b) * detailScale;
        float zone = clamp01((0.75f * b + 0.25f * l - zoneLow) * zoneSpan);
        float wS = 1.0f - smoothstep(0.2f, 0.75f, zone);
        float wH = smoothstep(0.55f, 1.0f, zone);
        float wW = smoothstep(-2.0f, 1.0f, l);          // from 0.25 up to 2.0 linear
        float wB = 1.0f - smoothstep(-8.9657843f, -3.6438562f, l);  // from 0.002 up to 0.08
        lt += shadows * wS + highlights * wH + whites * wW + blacks * wB;
        lt = kLog2MiddleGrey + (lt - kLog2MiddleGrey) * contrast;
        float k = exp2f(clamp(lt - l, -16.0f, 16.0f));
        float* o = out + 4 * i;
        o[0] = p[0] * k; o[1] = p[1] * k; o[2] = p[2] * k; o[3] = p[3];
    }
}

// Highlight roll-off per channel above the knee k: x' = k + (1 - k)(1 - e^(-(x - k) / (1 - k))),
// continuous with slope 1 at the knee and approaching 1; values at or below k stay.
VZ_PREVIOUS_KERNEL void vz_shoulder(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                           int count, float, float) {
    VZ_PREVIOUS_REQUIRE(1, 1);
    const float* in = inputs[0];
    const float knee = clamp(args[0], 0.0f, 0.999f);
    const float span = 1.0f - knee;
    const float rate = -1.44269504f / span;  // -log2(e) / (1 - k)
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float* o = out + 4 * i;
        for (int c = 0; c < 3; ++c) {
            float x = p[c];
            float rolled = knee + span * (1.0f - exp2f((x - knee) * rate));
            o[c] = x > knee ? rolled : x;
        }
        o[3] = p[3];
    }
}

// Exposure: colour channels times 2^ev.
VZ_PREVIOUS_KERNEL void vz_exposure(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                           int count, float, float) {
    VZ_PREVIOUS_REQUIRE(1, 1);
    const float* in = inputs[0];
    const float k = exp2f(args[0]);
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        out[4 * i] = in[4 * i] * k;
        out[4 * i + 1] = in[4 * i + 1] * k;
        out[4 * i + 2] = in[4 * i + 2] * k;
        out[4 * i + 3] = in[4 * i + 3];
    }
}

// Per-channel gains: (r, g, b, a) times (gr, gg, gb, ga).
VZ_PREVIOUS_KERNEL void vz_channel_gain(float* out, const float* const* inputs, int inputCount, const float* args,
                               int argCount, int count, float, float) {
    VZ_PREVIOUS_REQUIRE(1, 4);
    const float* in = inputs[0];
    const float g0 = args[0], g1 = args[1], g2 = args[2], g3 = args[3];
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        out[4 * i] = in[4 * i] * g0;
        out[4 * i + 1] = in[4 * i + 1] * g1;
        out[4 * i + 2] = in[4 * i + 2] * g2;
        out[4 * i + 3] = in[4 * i + 3] * g3;
    }
}

// ---- ColorKernels
// Colour kernels: saturation, the eight-band colour mixer, grading and chroma smoothing.


using namespace math;

// Saturation and vibrance around the pixel's luminance Y: rgb' = Y + (rgb - Y) f with
// f = max(0, (1 + saturation)(1 + vibrance (1 - s))), s = (max - min) / max clamped to [0, 1],
// so vibrance acts most on dull colours and saturation -1 gives grey.
VZ_PREVIOUS_KERNEL void vz_vibrance_saturation(float* out, const float* const* inputs, int inputCount, const float* args,
                                      int argCount, int count, float, float) {
    VZ_PREVIOUS_REQUIRE(1, 2);
    const float* in = inputs[0];
    const float vibrance = args[0], saturation = 1.0f + args[1];
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float r = p[0], g = p[1], b = p[2];
        float y = luma(r, g, b);
        float mx = maxf(r, maxf(g, b)), mn = minf(r, minf(g, b));
        float s = mx > 1e-9f ? clamp01((mx - mn) / mx) : 0.0f;
        float f = maxf(0.0f, saturation * (1.0f + vibrance * (1.0f - s)));
        float* o = out + 4 * i;
        o[0] = y + (r - y) * f; o[1] = y + (g - y) * f; o[2] = y + (b - y) * f; o[3] = p[3];
    }
}

// Colour mixer. The pixel's hue and saturation are taken on gamma-2.2-encoded channels; its
// membership in the bands red 0, orange 30, yellow 60, green 120, aqua 180, blue 225, purple 270,
// magenta 315 degrees is a smoothstep blend between the two neighbouring centres, gated by
// S(4 s) so greys belong to no band. The weighted hue shift (degrees) rotates the colour about the
// grey axis (luminance restored), the weighted saturation scales chroma by 1 + s, and the
// weighted luminance multiplies by 2^l.
// Arguments: hue shifts of bands 0-3 and 4-7, saturations 0-3 and 4-7, luminances 0-3 and 4-7.
namespace {

// The colour-mixer loop; rotation and the luminance factor are compiled out when no band asks
// for them, the common case.
template <bool Rotate, bool Brighten>
void hslSpan(float* out, const float* in, const float* args, int count) {
    static constexpr float centres[9] = {0, 30, 60, 120, 180, 225, 270, 315, 360};
    float hue[9], sat[9], lum[9], invWidth[8];
    for (int band = 0; band < 9; ++band) {
        int k = band % 8;
        hue[band] = args[k] * (kPi / 180.0f);
        sat[band] = args[8 + k];
        lum[band] = args[16 + k];
    }
    for (int s = 0; s < 8; ++s) invWidth[s] = 1.0f / (centres[s + 1] - centres[s]);
    const float inv3 = 1.0f / 3.0f, invSqrt3 = 0.57735027f;
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float r = p[0], g = p[1], b = p[2];
        float h, s;
        hueSaturation(powf(r, 1.0f / 2.2f), powf(g, 1.0f / 2.2f), powf(b, 1.0f / 2.2f), h, s);
        float gate = smoothstep(0.0f, 1.0f, 4.0f * s);
        float dh = 0.0f, ds = 0.0f, dl = 0.0f;
#pragma GCC unroll 8
        for (int seg = 0; seg < 8; ++seg) {
            float inside = gate * float(h >= centres[seg]) * float(h < centres[seg + 1]);
            float t = clamp01((h - centres[seg]) * invWidth[seg]);
            float blend = t * t * (3.0f - 2.0f * t);
            float wLo = inside * (1.0f - blend), wHi = inside * blend;
            if constexpr (Rotate) dh += wLo * hue[seg] + wHi * hue[seg + 1];
            ds += wLo * sat[seg] + wHi * sat[seg + 1];
            if constexpr (Brighten) dl += wLo * lum[seg] + wHi * lum[seg + 1];
        }
        float y = luma(r, g, b);
        float rr = r, rg = g, rb = b;
        if constexpr (Rotate) {
            // Rotation by dh about the axis (1, 1, 1): positive angles turn red towards green.
            float sn, cs;
            sincosf(dh, sn, cs);
            float mean = (r + g + b) * inv3 * (1.0f - cs);
            float k = sn * invSqrt3;
            rr = cs * r + mean + k * (b - g);
            rg = cs * g + mean + k * (r - b);
            rb = cs * b + mean + k * (g - r);
            float shift = y - luma(rr, rg, rb);
            rr += shift; rg += shift; rb += shift;
        }
        float f = maxf(0.0f, 1.0f + ds);
        float e = Brighten ? exp2f(dl) : 1.0f;
        float* o = out + 4 * i;
        o[0] = (y + (rr - y) * f) * e;
        o[1] = (y + (rg - y) * f) * e;
        o[2] = (y + (rb - y) * f) * e;
        o[3] = p[3];
    }
}

bool anyNonZero(const float* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (values[i] != 0.0f) return true;
    }
    return false;
}

}  // namespace

VZ_PREVIOUS_KERNEL void vz_hsl(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                      int count, float, float) {
    VZ_PREVIOUS_REQUIRE(1, 24);
    const bool rotate = anyNonZero(args, 8), brighten = anyNonZero(args + 16, 8);
    if (rotate && brighten) hslSpan<true, true>(out, inputs[0], args, count);
    else if (rotate) hslSpan<true, false>(out, inputs[0], args, count);
    else if (brighten) hslSpan<false, true>(out, inputs[0], args, count);
    else hslSpan<false, false>(out, inputs[0], args, count);
}

// Three-wheel grading. Tone position l = clamp(Y)^(1/2.2) is bent by balance to l^(2^-balance);
// weights shadows (1 - l)^e, highlights l^e, midtones the rest, e = 1.5 + 2 (1 - blending).
// Each wheel's tint (a zero-luminance direction) multiplies the channels by 1 + weighted tint,
// its luminance by 2^(weighted luminance).
// Arguments: shadows, midtones, highlights as (tint r, g, b, luminance); (blending, balance, -, -).
VZ_PREVIOUS_KERNEL void vz_color_grading(float* out, const float* const* inputs, int inputCount, const float* args,
                                int argCount, int count, float, float) {
    VZ_PREVIOUS_REQUIRE(1, 16);
    const float* in = inputs[0];
    const float* sw = args;
    const float* mw = args + 4;
    const float* hw = args + 8;
    const float exponent = 1.5f + 2.0f * (1.0f - clamp01(args[12]));
    const float balancePower = exp2f(-clamp(args[13], -4.0f, 4.0f));
    // l = y^(bend / 2.2), so one log2 of y serves l and l^e.
    const float logScale = balancePower / 2.2f;
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float r = p[0], g = p[1], b = p[2];
        float y = clamp01(luma(r, g, b));
        float logL = log2f(maxf(y, 1e-12f)) * logScale;
        float l = y > 0.0f ? exp2f(logL) : 0.0f;
        float wh = y > 0.0f ? exp2f(exponent * logL) : 0.0f;
        float ws = powf(1.0f - l, exponent);
        float wm = maxf(0.0f, 1.0f - ws - wh);
        float tr = ws * sw[0] + wm * mw[0] + wh * hw[0];
        float tg = ws * sw[1] + wm * mw[1] + wh * hw[1];
        float tb = ws * sw[2] + wm * mw[2] + wh * hw[2];
        float e = exp2f(ws * sw[3] + wm * mw[3] + wh * hw[3]);
        float* o = out + 4 * i;
        o[0] = r * maxf(0.0f, 1.0f + tr) * e;
        o[1] = g * maxf(0.0f, 1.0f + tg) * e;
        o[2] = b * maxf(0.0f, 1.0f + tb) * e;
        o[3] = p[3];
    }
}

// Colour-noise smoothing: keeps the pixel's luminance and moves its chroma (rgb - Y) towards the
// blurred image's chroma by the strength, clamped to [0, 1].
// Arguments: blurred image; strength.
VZ_PREVIOUS_KERNEL void vz_chroma_smooth(float* out, const float* const* inputs, int inputCount, const float* args,
                                int argCount, int count, float, float) {
    VZ_PREVIOUS_REQUIRE(2, 1);
    const float* in = inputs[0];
    const float* blurred = inputs[1];
    const float t = clamp01(args[0]);
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        const float* q = blurred + 4 * i;
        float y = luma(p[0], p[1], p[2]);
        float yb = luma(q[0], q[1], q[2]);
        float* o = out + 4 * i;
        o[0] = p[0] + t * ((q[0] - yb) - (p[0] - y));
        o[1] = p[1] + t * ((q[1] - yb) - (p[1] - y));
        o[2] = p[2] + t * ((q[2] - yb) - (p[2] - y));
        o[3] = p[3];
    }
}

// ---- DetailKernels
// Detail, haze and lens kernels.


using namespace math;

namespace {

// Where sharpening acts for an edge value e and masking m in [0, 1]: everywhere at m = 0,
// otherwise a ramp from 0.5 m to 0.5 m + 0.05 + 0.15 m.
inline float maskingWeight(float e, float m) {
    float lo = 0.5f * m;
    float w = smoothstep(lo, lo + 0.05f + 0.15f * m, e);
    return m > 0.0f ? w : 1.0f;
}

}  // namespace

// Defringe: along high-contrast edges (|Y - Yb| / (Yb + 0.05) from 0.05 to 0.3) pixels whose
// colour is purple (min(r, b) above g) or green (g above max(r, b)) lose chroma towards their
// luminance, in proportion to the amount. Arguments: blurred image; amount.
VZ_PREVIOUS_KERNEL void vz_defringe(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                           int count, float, float) {
    VZ_PREVIOUS_REQUIRE(2, 1);
    const float* in = inputs[0];
    const float* blurred = inputs[1];
    const float amount = clamp01(args[0]);
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        const float* q = blurred + 4 * i;
        float r = p[0], g = p[1], b = p[2];
        float y = luma(r, g, b);
        float yb = maxf(luma(q[0], q[1], q[2]), 0.0f);
        float edge = smoothstep(0.05f, 0.3f, absf(y - yb) / (yb + 0.05f));
        float scale = 1.0f / (maxf(r, maxf(g, b)) + 1e-4f);
        float purple = smoothstep(0.0f, 0.15f, (minf(r, b) - g) * scale);
        float green = smoothstep(0.0f, 0.15f, (g - maxf(r, b)) * scale);
        float f = 1.0f - amount * edge * maxf(purple, green);
        float* o = out + 4 * i;
        o[0] = y + (r - y) * f; o[1] = y + (g - y) * f; o[2] = y + (b - y) * f; o[3] = p[3];
    }
}

// Local contrast (clarity, texture): the luminance ratio to the blurred image is raised to the
// power amount * m, m = 1 - weight (2 l - 1)^2 with l = clamp(Yb)^(1/2.2), so a weight of 1
// confines the effect to midtones; the colour channels are multiplied by (Y / Yb)^(amount m),
// clamped to [1/4, 4]. Arguments: blurred image; amount; weight.
VZ_PREVIOUS_KERNEL void vz_local_contrast(float* out, const float* const* inputs, int inputCount, const float* args,
                                 int argCount, int count, float, float) {
    VZ_PREVIOUS_REQUIRE(2, 2);
    const float* in = inputs[0];
    const float* blurred = inputs[1];
    const float amount = args[0], weight = args[1];
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        const float* q = blurred + 4 * i;
        float y = maxf(luma(p[0], p[1], p[2]), 1e-4f);
        float yb = maxf(luma(q[0], q[1], q[2]), 1e-4f);
        float logBase = log2f(yb);
        float l = exp2f(minf(logBase, 0.0f) * (1.0f / 2.2f));
        float d = 2.0f * l - 1.0f;
        float m = 1.0f - weight * d * d;
        float k = exp2f(clamp(amount * m * (log2f(y) - logBase), -2.0f, 2.0f));
        float* o = out + 4 * i;
        o[0] = p[0] * k; o[1] = p[1] * k; o[2] = p[2] * k; o[3] = p[3];
    }
}

// Dark channel: r = g = b = max(0, min(r, g, b)), alpha 1.
VZ_PREVIOUS_KERNEL void vz_dark_channel(float* out, const float* const* inputs, int inputCount, const float*, int argCount,
                               int count, float, float) {
    VZ_PREVIOUS_REQUIRE(1, 0);
    const float* in = inputs[0];
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float d = maxf(0.0f, minf(p[0], minf(p[1], p[2])));
        float* o = out + 4 * i;
        o[0] = d; o[1] = d; o[2] = d; o[3] = 1.0f;
    }
}

// Dehaze by the haze model I = J t + A (1 - t). For amount > 0 the transmission is
// t = max(0.1, 1 - 0.95 amount D / mean(A)) with D the smoothed dark channel, and the scene is
// J = (I - A) / t + A (kept at or above min(I, 0)); for amount < 0 a veil is added:
// J = I (1 + 0.6 amount) - A 0.6 amount. Arguments: dark channel image; atmospheric light image;
// amount.
VZ_PREVIOUS_KERNEL void vz_dehaze(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                         int count, float, float) {
    VZ_PREVIOUS_REQUIRE(3, 1);
    const float* in = inputs[0];
    const float* dark = inputs[1];
    const float* light = inputs[2];
    const float amount = clamp(args[0], -1.0f, 1.0f);
    const float strength = 0.95f * maxf(amount, 0.0f);
    const float veil = 0.6f * minf(amount, 0.0f);
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        const float* a = light + 4 * i;
        float meanA = maxf((a[0] + a[1] + a[2]) * (1.0f / 3.0f), 1e-3f);
        float t = maxf(0.1f, 1.0f - strength * maxf(dark[4 * i], 0.0f) / meanA);
        float invT = 1.0f / t;
        float* o = out + 4 * i;
        for (int c = 0; c < 3; ++c) {
            float cleared = maxf((p[c] - a[c]) * invT + a[c], minf(p[c], 0.0f));
            float veiled = p[c] * (1.0f + veil) - a[c] * veil;
            o[c] = amount >= 0.0f ? cleared : veiled;
        }
        o[3] = p[3];
    }
}

// Unsharp mask on luminance: the detail Y - Yb, taken relative to Yb + 0.05 and soft-limited to
// the detail term (r / (1 + |r| / detail)), times the strength and the masking weight of the
// edge image, is added to every channel.
// Arguments: blurred image; edge image; (strength, detail, masking, -).
VZ_PREVIOUS_KERNEL void vz_sharpen(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                          int count, float, float) {
    VZ_PREVIOUS_REQUIRE(3, 4);
    const float* in = inputs[0];
    const float* blurred = inputs[1];
    const float* edges = inputs[2];
    const float strength = args[0];
    const float invDetail = 1.0f / maxf(args[1], 1e-3f);
    const float masking = clamp01(args[2]);
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        const float* q = blurred + 4 * i;
        float y = luma(p[0], p[1], p[2]);
        float yb = luma(q[0], q[1], q[2]);
        float scale = maxf(yb, 0.0f) + 0.05f;
        float rel = (y - yb) / scale;
        float limited = rel / (1.0f + absf(rel) * invDetail);
        float delta = strength * maskingWeight(edges[4 * i], masking) * limited * scale;
        float* o = out + 4 * i;
        o[0] = p[0] + delta; o[1] = p[1] + delta; o[2] = p[2] + delta; o[3] = p[3];
    }
}

// Grey preview of the sharpening weight: white where sharpening acts fully, black where the
// masking threshold stops it. Arguments: masking.
VZ_PREVIOUS_KERNEL void vz_sharpen_mask_preview(float* out, const float* const* inputs, int inputCount, const float* args,
                                       int argCount, int count, float, float) {
    VZ_PREVIOUS_REQUIRE(1, 1);
    const float* edges = inputs[0];
    const float masking = clamp01(args[0]);
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        float w = maskingWeight(edges[4 * i], masking);
        float* o = out + 4 * i;
        o[0] = w; o[1] = w; o[2] = w; o[3] = 1.0f;
    }
}

// Post-crop vignette. Distance d from the centre in half sizes: a superellipse of exponent
// 2 + 6 max(0, -roundness) (towards a rectangle), with the half sizes drawn towards the shorter
// one by max(0, roundness) (towards a circle). The effect v rises from 0 to 1 between
// c -/+ w, c = 0.3 + 0.9 midpoint, w = 0.05 + 0.7 feather. Negative amounts darken,
// rgb (1 + amount v (1 - highlights smoothstep(0.4, 1, Y))); positive amounts lighten towards
// white, rgb + amount v max(0, 1 - rgb).
// Arguments: (centre x, centre y, half width, half height); (amount, midpoint, roundness, feather);
// highlights.
VZ_PREVIOUS_KERNEL void vz_vignette(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                           int count, float x0, float y0) {
    VZ_PREVIOUS_REQUIRE(1, 9);
    const float* in = inputs[0];
    const float cx = args[0], cy = args[1];
    const float amount = clamp(args[4], -1.0f, 1.0f);
    const float midpoint = clamp01(args[5]), roundness = clamp(args[6], -1.0f, 1.0f), feather = clamp01(args[7]);
    const float highlights = clamp01(args[8]);
    const float shortHalf = maxf(minf(args[2], args[3]), 1e-3f);
    const float toCircle = maxf(roundness, 0.0f);
    const float invHW = 1.0f / mix(maxf(args[2], 1e-3f), shortHalf, toCircle);
    const float invHH = 1.0f / mix(maxf(args[3], 1e-3f), shortHalf, toCircle);
    const float n = 2.0f + 6.0f * maxf(-roundness, 0.0f);
    const float invN = 1.0f / n;
    const float centre = 0.3f + 0.9f * midpoint, width = 0.05f + 0.7f * feather;
    const float dy = absf(y0 + 0.5f - cy) * invHH;
    const float dyn = powf(dy, n);
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float dx = absf(x0 + float(i) + 0.5f - cx) * invHW;
        float d = powf(powf(dx, n) + dyn, invN);
        float v = amount * smoothstep(centre - width, centre + width, d);
        float y = luma(p[0], p[1], p[2]);
        float darken = 1.0f + v * (1.0f - highlights * smoothstep(0.4f, 1.0f, y));
        float* o = out + 4 * i;
        for (int c = 0; c < 3; ++c) {
            o[c] = v < 0.0f ? p[c] * darken : p[c] + v * maxf(0.0f, 1.0f - p[c]);
        }
        o[3] = p[3];
    }
}

// Lens vignetting correction: with q the squared distance from the centre over the squared half
// diagonal (1 in the corners), the channels are multiplied by 2^(amount (0.6 q + 0.4 q^2)),
// so +1 brightens the corners by one stop. Arguments: (centre x, centre y, 1 / r^2, -); amount.
VZ_PREVIOUS_KERNEL void vz_lens_vignette(float* out, const float* const* inputs, int inputCount, const float* args,
                                int argCount, int count, float x0, float y0) {
    VZ_PREVIOUS_REQUIRE(1, 5);
    const float* in = inputs[0];
    const float cx = args[0], cy = args[1], invR2 = args[2], amount = args[4];
    const float dy2 = (y0 + 0.5f - cy) * (y0 + 0.5f - cy);
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float dx = x0 + float(i) + 0.5f - cx;
        float q = (dx * dx + dy2) * invR2;
        float k = exp2f(amount * (0.6f * q + 0.4f * q * q));
        float* o = out + 4 * i;
        o[0] = p[0] * k; o[1] = p[1] * k; o[2] = p[2] * k; o[3] = p[3];
    }
}

// Radial lens distortion (warp): each output position samples the source at
// c + (p - c)(1 + k q), q the squared distance over the squared half diagonal; negative k pulls
// the frame's edges outward, which corrects barrel distortion.
// Arguments: (centre x, centre y, 1 / r^2, k).
VZ_PREVIOUS_KERNEL void vz_distortion(float* sourceXY, const float* args, int argCount, int count, float x0, float y0) {
    if (argCount < 4) {
        for (int i = 0; i < count; ++i) {
            sourceXY[2 * i] = x0 + float(i) + 0.5f;
            sourceXY[2 * i + 1] = y0 + 0.5f;
        }
        return;
    }
    const float cx = args[0], cy = args[1], invR2 = args[2], k = args[3];
    const float dy = y0 + 0.5f - cy;
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        float dx = x0 + float(i) + 0.5f - cx;
        float f = 1.0f + k * (dx * dx + dy * dy) * invR2;
        sourceXY[2 * i] = cx + dx * f;
        sourceXY[2 * i + 1] = cy + dy * f;
    }
}

// ---- MaskKernels
// Mask kernels: grey masks (r = g = b in [0, 1], alpha 1) and their display over the photo.


using namespace math;

namespace {
inline void writeGrey(float* o, float v) { o[0] = v; o[1] = v; o[2] = v; o[3] = 1.0f; }
}  // namespace

// Luminance range: l = sRGB-encoded luminance clamped to [0, 1]; the mask is 1 between lower and
// upper and falls to 0 over the edge width outside them (smoothstep on each side).
// Arguments: (lower, upper, edge, -).
VZ_PREVIOUS_KERNEL void vz_luminance_range_mask(float* out, const float* const* inputs, int inputCount, const float* args,
                                       int argCount, int count, float, float) {
    VZ_PREVIOUS_REQUIRE(1, 4);
    const float* in = inputs[0];
    const float lower = args[0], upper = args[1], edge = maxf(args[2], 1e-4f);
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float l = srgbEncode(clamp01(luma(p[0], p[1], p[2])));
        float m = smoothstep(lower - edge, lower, l) * (1.0f - smoothstep(upper, upper + edge, l));
        writeGrey(out + 4 * i, m);
    }
}

// Colour range on the sRGB-encoded pixel: hue distance d to the given hue selects fully up to
// hueRange and falls off over 1 + feather max(hueRange, 5) degrees; saturation must reach
// minimumSaturation (soft over 0.005 + 0.2 feather below it); greys (saturation under 0.04)
// never belong. Arguments: (hue, hue range, minimum saturation, feather).
VZ_PREVIOUS_KERNEL void vz_color_range_mask(float* out, const float* const* inputs, int inputCount, const float* args,
                                   int argCount, int count, float, float) {
    VZ_PREVIOUS_REQUIRE(1, 4);
    const float* in = inputs[0];
    const float hue = args[0], range = maxf(args[1], 0.0f), minSat = args[2];
    const float feather = maxf(args[3], 0.0f);
    const float hueSoft = 1.0f + feather * maxf(range, 5.0f);
    const float satSoft = 0.005f + 0.2f * feather;
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float h, s;
        hueSaturation(srgbEncode(p[0]), srgbEncode(p[1]), srgbEncode(p[2]), h, s);
        s = clamp01(s);
        float mh = 1.0f - smoothstep(range, range + hueSoft, hueDistance(h, hue));
        float ms = smoothstep(minSat - satSoft, minSat, s) * smoothstep(0.0f, 0.04f, s);
        writeGrey(out + 4 * i, mh * ms);
    }
}

// Combines an accumulated mask a with a component c (both clamped to [0, 1]):
// add a + c - a c, subtract a (1 - c), intersect a c. Arguments: component mask; operation code.
VZ_PREVIOUS_KERNEL void vz_mask_combine(float* out, const float* const* inputs, int inputCount, const float* args,
                               int argCount, int count, float, float) {
    VZ_PREVIOUS_REQUIRE(2, 1);
    const float* acc = inputs[0];
    const float* comp = inputs[1];
    const float op = args[0];
    const float add = op < 0.5f ? 1.0f : 0.0f;
    const float subtract = (op >= 0.5f && op < 1.5f) ? 1.0f : 0.0f;
    const float intersect = op >= 1.5f ? 1.0f : 0.0f;
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        float a = clamp01(acc[4 * i]), c = clamp01(comp[4 * i]);
        float m = add * (a + c - a * c) + subtract * a * (1.0f - c) + intersect * a * c;
        writeGrey(out + 4 * i, m);
    }
}

// Inverted mask: 1 - clamp(m).
VZ_PREVIOUS_KERNEL void vz_mask_invert(float* out, const float* const* inputs, int inputCount, const float*, int argCount,
                              int count, float, float) {
    VZ_PREVIOUS_REQUIRE(1, 0);
    const float* in = inputs[0];
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) writeGrey(out + 4 * i, 1.0f - clamp01(in[4 * i]));
}

// Scaled mask: m times the factor. Arguments: factor.
VZ_PREVIOUS_KERNEL void vz_mask_scale(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                             int count, float, float) {
    VZ_PREVIOUS_REQUIRE(1, 1);
    const float* in = inputs[0];
    const float f = args[0];
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) writeGrey(out + 4 * i, in[4 * i] * f);
}

// Tinted mask display: the colour laid over the image with opacity times the mask value.
// Arguments: mask image; (red, green, blue, opacity).
VZ_PREVIOUS_KERNEL void vz_mask_overlay(float* out, const float* const* inputs, int inputCount, const float* args,
                               int argCount, int count, float, float) {
    VZ_PREVIOUS_REQUIRE(2, 4);
    const float* in = inputs[0];
    const float* mask = inputs[1];
    const float cr = args[0], cg = args[1], cb = args[2], opacity = args[3];
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float t = opacity * clamp01(mask[4 * i]);
        float* o = out + 4 * i;
        o[0] = mix(p[0], cr, t); o[1] = mix(p[1], cg, t); o[2] = mix(p[2], cb, t); o[3] = p[3];
    }
}

// ---- PointColorKernels
// Point-colour kernels: selection by OKLCh distance to a picked colour, and the adjustment.


using namespace math;

namespace {

struct Selection {
    float lightness, chroma, hue;
    float hueInner, hueSpan, chromaInner, chromaSpan, lightnessInner, lightnessSpan;

    explicit Selection(const float* a) {
        lightness = a[0]; chroma = a[1]; hue = a[2];
        hueInner = a[4];
        hueSpan = maxf(a[5], a[4] + 1e-6f) - a[4];
        chromaInner = a[6];
        chromaSpan = maxf(a[7], a[6] + 1e-6f) - a[6];
        lightnessInner = a[8];
        lightnessSpan = maxf(a[9], a[8] + 1e-6f) - a[8];
    }

    // Weight of an OKLCh colour: (1 - S(tL)) (1 - S(tC)) (1 - S(tG) S(tH)), S the smoothstep on
    // [0, 1], t the distances past the inner widths over the spans, tG = (min C - 0.004) / 0.026
    // so hue only counts between coloured colours.
    float weight(float l, float c, float h) const {
        float tL = (absf(l - lightness) - lightnessInner) / lightnessSpan;
        float tC = (absf(c - chroma) - chromaInner) / chromaSpan;
        float tH = (hueDistance(h, hue) - hueInner) / hueSpan;
        float tG = (minf(c, chroma) - 0.004f) / 0.026f;
        return (1.0f - smoothstep(0.0f, 1.0f, tL)) * (1.0f - smoothstep(0.0f, 1.0f, tC)) *
               (1.0f - smoothstep(0.0f, 1.0f, tG) * smoothstep(0.0f, 1.0f, tH));
    }
};

inline float weightOfLinear(const Selection& sel, const float* p) {
    float L, A, B;
    oklabFromLinear(p[0], p[1], p[2], L, A, B);
    float c = __builtin_sqrtf(A * A + B * B);
    float h = atan2f(B, A) * (180.0f / kPi);
    h = h < 0.0f ? h + 360.0f : h;
    h = c < 1e-9f ? 0.0f : h;
    return sel.weight(L, c, h);
}

inline bool meetsFloors(float r, float g, float b, float fr, float fg, float fb) {
    return r >= fr && g >= fg && b >= fb;
}

// Pixels per block: the main pass writes a block and marks the pixels whose adjusted colour
// leaves the gamut, the second pass bisects those few again.
constexpr int kBlock = 256;

// The adjustment of one pixel before any gamut limit: OKLab lightness and the turned, scaled
// (a, b), the floors the channels must keep, and the luminance gain.
struct Adjusted {
    float L, a2, b2, fr, fg, fb;
};

inline Adjusted adjust(float r, float g, float b, float w, float angle, float saturation) {
    Adjusted d;
    float A, B;
    oklabFromLinear(r, g, b, d.L, A, B);
    float sn, cs;
    sincosf(angle * w, sn, cs);
    float scale = maxf(0.0f, 1.0f + saturation * w);
    d.a2 = (A * cs - B * sn) * scale;
    d.b2 = (A * sn + B * cs) * scale;
    d.fr = minf(0.0f, r) - 1e-7f;
    d.fg = minf(0.0f, g) - 1e-7f;
    d.fb = minf(0.0f, b) - 1e-7f;
    return d;
}

// The largest chroma factor in [0, 1] (ten halvings) whose colour keeps the floors.
inline void bisectChroma(const Adjusted& d, float& nr, float& ng, float& nb) {
    float lo = 0.0f, hi = 1.0f;
    for (int step = 0; step < 10; ++step) {
        float mid = 0.5f * (lo + hi);
        float tr, tg, tb;
        linearFromOklab(d.L, d.a2 * mid, d.b2 * mid, tr, tg, tb);
        bool ok = meetsFloors(tr, tg, tb, d.fr, d.fg, d.fb);
        lo = ok ? mid : lo;
        hi = ok ? hi : mid;
    }
    linearFromOklab(d.L, d.a2 * lo, d.b2 * lo, nr, ng, nb);
}

// Mode 1: the pixel mixed with its own grey by 1 - w.
void displaySelection(float* out, const float* in, const float* reference, const Selection& sel, int count) {
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float w = weightOfLinear(sel, reference + 4 * i);
        float r = p[0], g = p[1], b = p[2], a = p[3];
        float y = luma(r, g, b);
        float* o = out + 4 * i;
        o[0] = mix(y, r, w); o[1] = mix(y, g, w); o[2] = mix(y, b, w); o[3] = a;
    }
}

}  // namespace

// One point colour. The weight w is judged on the reference image's pixel. Mode 0 adjusts the
// current pixel in OKLab: (a, b) turned by hueShift w radians and scaled by max(0, 1 + sat w),
// lightness kept; if a channel falls below min(0, input) - 1e-7 the chroma is bisected (ten
// steps) down to the largest factor that stays above; then the channels are multiplied by
// 2^(lum w). Mode 1 shows the selection: the pixel mixed with its own grey by 1 - w.
// Arguments: reference image; (L, C, hue, -); (hue inner, hue outer, chroma inner, chroma outer);
// (lightness inner, lightness outer, -, -); (hue shift in radians, saturation, luminance, mode).
VZ_PREVIOUS_KERNEL void vz_point_color(float* out, const float* const* inputs, int inputCount, const float* args,
                              int argCount, int count, float, float) {
    VZ_PREVIOUS_REQUIRE(2, 16);
    const float* in = inputs[0];
    const float* reference = inputs[1];
    const Selection sel(args);
    const float angle = args[12], saturation = args[13], luminance = args[14];
    if (args[15] > 0.5f) {
        displaySelection(out, in, reference, sel, count);
        return;
    }
    if (angle == 0.0f && saturation == 0.0f && luminance == 0.0f) {
        passThrough(out, inputs, inputCount, count);
        return;
    }
    float source[4 * kBlock];  // out may be the input: the second pass needs the input's pixels
    float weights[kBlock];
    unsigned char outside[kBlock];
    for (int start = 0; start < count; start += kBlock) {
        const int n = count - start < kBlock ? count - start : kBlock;
        std::memcpy(source, in + 4 * start, sizeof(float) * 4 * std::size_t(n));
        const float* ref = reference + 4 * start;
        float* o = out + 4 * start;
        int anyOutside = 0;
        // Branch-free: every pixel takes the same path, so the loop vectorises.
#pragma GCC ivdep
        for (int i = 0; i < n; ++i) {
            const float* p = source + 4 * i;
            float w = weightOfLinear(sel, ref + 4 * i);
            float r = p[0], g = p[1], b = p[2], a = p[3];
            Adjusted d = adjust(r, g, b, w, angle, saturation);
            float nr, ng, nb;
            linearFromOklab(d.L, d.a2, d.b2, nr, ng, nb);
            bool selected = w > 1e-5f;
            int leaves = selected & !meetsFloors(nr, ng, nb, d.fr, d.fg, d.fb);
            float e = exp2f(luminance * w);
            weights[i] = w;
            outside[i] = (unsigned char)leaves;
            anyOutside |= leaves;
            o[4 * i + 0] = selected ? nr * e : r;
            o[4 * i + 1] = selected ? ng * e : g;
            o[4 * i + 2] = selected ? nb * e : b;
            o[4 * i + 3] = a;
        }
        if (!anyOutside) continue;
        for (int i = 0; i < n; ++i) {
            if (!outside[i]) continue;
            const float* p = source + 4 * i;
            const float w = weights[i];
            Adjusted d = adjust(p[0], p[1], p[2], w, angle, saturation);
            float nr, ng, nb;
            bisectChroma(d, nr, ng, nb);
            float e = exp2f(luminance * w);
            o[4 * i + 0] = nr * e;
            o[4 * i + 1] = ng * e;
            o[4 * i + 2] = nb * e;
        }
    }
}

// Selection weight of one point colour as a grey image (the weight of mode 0 above).
// Arguments: (L, C, hue, -); (hue inner, hue outer, chroma inner, chroma outer);
// (lightness inner, lightness outer, -, -).
VZ_PREVIOUS_KERNEL void vz_point_color_weight(float* out, const float* const* inputs, int inputCount, const float* args,
                                     int argCount, int count, float, float) {
    VZ_PREVIOUS_REQUIRE(1, 12);
    const float* in = inputs[0];
    const Selection sel(args);
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        float w = weightOfLinear(sel, in + 4 * i);
        float* o = out + 4 * i;
        o[0] = w; o[1] = w; o[2] = w; o[3] = 1.0f;
    }
}

// ---- AnalysisKernels
// Diagnostic displays and HDR merging.


using namespace math;

// Clipping display. A pixel is clipped in the highlights when its largest channel reaches the
// highlight threshold, in the shadows when its largest channel is at or below the shadow
// threshold; each test counts only when its flag is 1. Mode 0 paints clipped highlights red and
// clipped shadows blue; mode 1 (zebra) draws black diagonal stripes, 8 pixels wide, over clipped
// pixels. Arguments: (highlight threshold, shadow threshold, show highlights, show shadows); mode.
VZ_PREVIOUS_KERNEL void vz_clipping_overlay(float* out, const float* const* inputs, int inputCount, const float* args,
                                   int argCount, int count, float x0, float y0) {
    VZ_PREVIOUS_REQUIRE(1, 5);
    const float* in = inputs[0];
    const float high = args[0], shadow = args[1];
    const bool showHigh = args[2] > 0.5f, showShadow = args[3] > 0.5f;
    const bool zebra = args[4] > 0.5f;
    const float row = y0;
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float mx = maxf(p[0], maxf(p[1], p[2]));
        bool clippedHigh = showHigh && mx >= high;
        bool clippedShadow = showShadow && mx <= shadow;
        float band = (x0 + float(i) + row) * 0.125f;
        float bandFloor = float(int(band));
        bandFloor = bandFloor > band ? bandFloor - 1.0f : bandFloor;
        bool stripe = (int(bandFloor) & 1) == 0;
        float* o = out + 4 * i;
        float r = p[0], g = p[1], b = p[2];
        if (zebra) {
            bool paint = (clippedHigh || clippedShadow) && stripe;
            r = paint ? 0.0f : r; g = paint ? 0.0f : g; b = paint ? 0.0f : b;
        } else {
            r = clippedHigh ? 1.0f : (clippedShadow ? 0.0f : r);
            g = clippedHigh ? 0.0f : (clippedShadow ? 0.25f : g);
            b = clippedHigh ? 0.0f : (clippedShadow ? 1.0f : b);
        }
        o[0] = r; o[1] = g; o[2] = b; o[3] = p[3];
    }
}

// Exposure heat map: the stops from middle grey, ev = log2(Y / 0.18), placed on a ramp position
// t (ev -6 -> 0, ev 0 -> 0.5, Y = 1 -> 1) and coloured navy, blue, green, yellow, red at
// t = 0, 0.25, 0.5, 0.75, 1 (linear between).
VZ_PREVIOUS_KERNEL void vz_exposure_heatmap(float* out, const float* const* inputs, int inputCount, const float*,
                                   int argCount, int count, float, float) {
    VZ_PREVIOUS_REQUIRE(1, 0);
    const float* in = inputs[0];
    static constexpr float stops[5][3] = {{0.0f, 0.0f, 0.5f}, {0.0f, 0.45f, 1.0f}, {0.1f, 0.8f, 0.2f},
                                          {1.0f, 0.85f, 0.0f}, {1.0f, 0.0f, 0.0f}};
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float ev = log2f(maxf(luma(p[0], p[1], p[2]), 1e-6f)) + 2.4739312f;
        float t = clamp01(ev <= 0.0f ? 0.5f + ev * (1.0f / 12.0f) : 0.5f + ev * (0.5f / 2.4739312f));
        float* o = out + 4 * i;
        float x = t * 4.0f;
        for (int c = 0; c < 3; ++c) {
            float v = stops[0][c];
            for (int s = 0; s < 4; ++s) {
                float f = clamp01(x - float(s));
                v += f * (stops[s + 1][c] - stops[s][c]);
            }
            o[c] = clamp01(v);
        }
        o[3] = p[3];
    }
}

// One bracket frame's share of the merge: (rgb w, w) with the frame already brought to the
// median exposure. w = max(floor, hat(m) g) where m is the largest channel at the frame's
// recorded brightness (frame times its exposure factor), hat(m) = 1 - (2 m - 1)^12 trusts
// mid-levels over noise and clipping, and g = 1 - hat(ref) (1 - e^(-(d / ghost)^2)) lowers
// frames whose luminance differs by d stops from a well-exposed reference (no ghost test for the
// reference itself). The floor is 1e-3 for the reference, 1e-6 for the others: where every frame
// is clipped or black the reference decides, and where one frame is well exposed a clipped
// reference shifts the result by no more than about 0.1 %.
// Arguments: reference frame; (exposure factor, ghost falloff, is reference, -).
VZ_PREVIOUS_KERNEL void vz_hdr_contribution(float* out, const float* const* inputs, int inputCount, const float* args,
                                   int argCount, int count, float, float) {
    VZ_PREVIOUS_REQUIRE(2, 4);
    const float* frame = inputs[0];
    const float* reference = inputs[1];
    const float factor = args[0];
    const float invGhost = 1.0f / maxf(args[1], 1e-3f);
    const bool isReference = args[2] > 0.5f;
    const float floorWeight = isReference ? 1e-3f : 1e-6f;
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = frame + 4 * i;
        const float* q = reference + 4 * i;
        float m = clamp01(maxf(p[0], maxf(p[1], p[2])) * factor);
        float u = 2.0f * m - 1.0f;
        float u2 = u * u, u4 = u2 * u2;
        float hat = 1.0f - u4 * u4 * u4;
        float mr = clamp01(maxf(q[0], maxf(q[1], q[2])));
        float v = 2.0f * mr - 1.0f;
        float v2 = v * v, v4 = v2 * v2;
        float refTrust = 1.0f - v4 * v4 * v4;
        float d = (log2f(maxf(luma(p[0], p[1], p[2]), 0.0f) + 1e-4f) - log2f(maxf(luma(q[0], q[1], q[2]), 0.0f) + 1e-4f)) * invGhost;
        float ghost = 1.0f - refTrust * (1.0f - exp2f(-1.44269504f * d * d));
        float w = maxf(floorWeight, hat * (isReference ? 1.0f : ghost));
        float* o = out + 4 * i;
        o[0] = p[0] * w; o[1] = p[1] * w; o[2] = p[2] * w; o[3] = w;
    }
}

// Merged pixel: the weighted sum divided by its accumulated weight (alpha); 0 where no weight.
VZ_PREVIOUS_KERNEL void vz_hdr_normalize(float* out, const float* const* inputs, int inputCount, const float*, int argCount,
                                int count, float, float) {
    VZ_PREVIOUS_REQUIRE(1, 0);
    const float* in = inputs[0];
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float inv = p[3] > 1e-8f ? 1.0f / p[3] : 0.0f;
        float* o = out + 4 * i;
        o[0] = p[0] * inv; o[1] = p[1] * inv; o[2] = p[2] * inv; o[3] = 1.0f;
    }
}

}  // namespace previous
