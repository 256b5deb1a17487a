// Mask kernels: grey masks (r = g = b in [0, 1], alpha 1) and their display over the photo.

// Eight lanes in every build: the mask's spans mostly start off a cache line, and sixteen lanes
// measured slower on them.
#define VZ_KERNEL_NARROW 1
#include "Tessaly/kernels/KernelMath.h"
#include "Tessaly/kernels/KernelRegisters.h"

using namespace vzk;

namespace {
inline void writeGrey(float* o, float v) { o[0] = v; o[1] = v; o[2] = v; o[3] = 1.0f; }
}  // namespace

// Luminance range: l = sRGB-encoded luminance clamped to [0, 1]; the mask is 1 between lower and
// upper and falls to 0 over the edge width outside them (smoothstep on each side).
// Arguments: (lower, upper, edge, -).
namespace {

struct LuminanceRange {
    float lower, upper, edge;
    // Clamped linear luminances y where the mask is certainly exactly 0 (below zeroBelow, above
    // zeroAbove) or exactly 1 (between oneFrom and oneTo): those pixels need no sRGB encoding,
    // which is most of the mask's cost. Where the arguments are out of the ordinary every pixel
    // takes the full path.
    float zeroBelow = -1.0f, oneFrom = 2.0f, oneTo = -1.0f, zeroAbove = 2.0f;

    explicit LuminanceRange(const float* args) : lower(args[0]), upper(args[1]), edge(maxf(args[2], 1e-4f)) {
        // srgbEncode is within 3e-7 of the exact curve on [0, 1]; the bounds keep 1e-4 in l
        // beyond each ramp's ends, where the smoothsteps are clamped (also far beyond their
        // rounding while the arguments stay within these ranges).
        const bool ordinary = absf(lower) <= 16.0f && absf(upper) <= 16.0f && edge <= 4.0f;
        if (!ordinary) return;
        constexpr double margin = 1e-4;
        zeroBelow = linearBelow(double(lower - edge) - margin);
        oneFrom = linearAbove(double(lower) + margin);
        oneTo = linearBelow(double(upper) - margin);
        zeroAbove = linearAbove(double(upper + edge) + margin);
    }

    float at(float y) const {
        float l = srgbEncode(y);
        return smoothstep(lower - edge, lower, l) * (1.0f - smoothstep(upper, upper + edge, l));
    }

#if defined(VZ_KERNEL_REGISTERS)
    // at for a register of clamped luminances (srgbEncode of y >= 0).
    vzk::simd::V atv(vzk::simd::V y) const {
        using namespace vzk::simd;
        const V curve = fmsub(splat(1.055f), powv(y, 1.0f / 2.4f), splat(0.055f));
        const V l = select(lessOrEqual(y, splat(0.0031308f)), curve, mul(splat(12.92f), y));
        return mul(smoothstepv(lower - edge, lower, l), smoothstepv<true>(upper, upper + edge, l));
    }
#endif

private:
    // The exact inverse of the sRGB curve on [0, 1] (below 0: -1, above 1: 2).
    static double decoded(double v) {
        if (v <= 0) return -1;
        if (v >= 1) return 2;
        if (v <= 0.04045) return v / 12.92;
        return __builtin_pow((v + 0.055) / 1.055, 2.4);
    }
    // The float luminance nearest below or above the decoded value.
    static float linearBelow(double v) {
        const double d = decoded(v);
        const float f = float(d);
        return double(f) > d ? __builtin_nextafterf(f, -3.0f) : f;
    }
    static float linearAbove(double v) {
        const double d = decoded(v);
        const float f = float(d);
        return double(f) < d ? __builtin_nextafterf(f, 3.0f) : f;
    }
};

}  // namespace

VZ_KERNEL void vz_luminance_range_mask(float* out, const float* const* inputs, int inputCount, const float* args,
                                       int argCount, int count, float, float) {
    VZ_REQUIRE(1, 4);
    const float* in = inputs[0];
    const LuminanceRange range(args);
    // It reads the image before the masks (held) and writes the mask's tile.
    platform::image::math::prefetchPixels(in, count);
    int first = 0;
#if defined(VZ_KERNEL_REGISTERS)
    // A register of pixels at a time, the ramp's encoding only for groups with a pixel on it;
    // the loops below take the rest.
    {
        using namespace vzk::simd;
        for (; first + kLanes <= count; first += kLanes) {
            const Pixels p = load(in + 4 * first);
            const V y = clampv(luma(p.r, p.g, p.b), 0.0f, 1.0f);
            const M one = maskAnd(greater(y, splat(range.oneFrom)), less(y, splat(range.oneTo)));
            const M off = maskOr(maskOr(less(y, splat(range.zeroBelow)), greater(y, splat(range.zeroAbove))), one);
            V value = keep(one, splat(1.0f));
            if (!allLanes(off)) value = select(off, range.atv(y), value);
            store(out + 4 * first, value, value, value, splat(1.0f));
        }
    }
#endif
    constexpr int kBlock = 256;
    float lumas[kBlock], values[kBlock], onRampFlags[kBlock], ramp[kBlock];
    int onRamp[kBlock];
    for (int start = first; start < count; start += kBlock) {
        const int n = count - start < kBlock ? count - start : kBlock;
        const float* source = in + 4 * start;
        // Everything is read before anything is written: out may be the input.
        for (int i = 0; i < n; ++i) {
            const float* p = source + 4 * i;
            float y = clamp01(luma(p[0], p[1], p[2]));
            const bool one = y > range.oneFrom && y < range.oneTo;
            lumas[i] = y;
            values[i] = one ? 1.0f : 0.0f;
            onRampFlags[i] = y < range.zeroBelow || y > range.zeroAbove || one ? 0.0f : 1.0f;
        }
        int m = 0;
        for (int i = 0; i < n; ++i) {
            onRamp[m] = i;
            m += onRampFlags[i] != 0.0f;
        }
        for (int k = 0; k < m; ++k) ramp[k] = lumas[onRamp[k]];
#pragma GCC ivdep
        for (int k = 0; k < m; ++k) ramp[k] = range.at(ramp[k]);
        for (int k = 0; k < m; ++k) values[onRamp[k]] = ramp[k];
        greyOpaque(out + 4 * start, values, n);
    }
}

// Colour range on the sRGB-encoded pixel: hue distance d to the given hue selects fully up to
// hueRange and falls off over 1 + feather max(hueRange, 5) degrees; saturation must reach
// minimumSaturation (soft over 0.005 + 0.2 feather below it); greys (saturation under 0.04)
// never belong. Arguments: (hue, hue range, minimum saturation, feather).
VZ_KERNEL void vz_color_range_mask(float* out, const float* const* inputs, int inputCount, const float* args,
                                   int argCount, int count, float, float) {
    VZ_REQUIRE(1, 4);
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
VZ_KERNEL void vz_mask_combine(float* out, const float* const* inputs, int inputCount, const float* args,
                               int argCount, int count, float, float) {
    VZ_REQUIRE(2, 1);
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
VZ_KERNEL void vz_mask_invert(float* out, const float* const* inputs, int inputCount, const float*, int argCount,
                              int count, float, float) {
    VZ_REQUIRE(1, 0);
    const float* in = inputs[0];
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) writeGrey(out + 4 * i, 1.0f - clamp01(in[4 * i]));
}

// Scaled mask: m times the factor. Arguments: factor.
VZ_KERNEL void vz_mask_scale(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                             int count, float, float) {
    VZ_REQUIRE(1, 1);
    const float* in = inputs[0];
    const float f = args[0];
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) writeGrey(out + 4 * i, in[4 * i] * f);
}

// Tinted mask display: the colour laid over the image with opacity times the mask value.
// Arguments: mask image; (red, green, blue, opacity).
VZ_KERNEL void vz_mask_overlay(float* out, const float* const* inputs, int inputCount, const float* args,
                               int argCount, int count, float, float) {
    VZ_REQUIRE(2, 4);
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
