// Mask kernels: grey masks (r = g = b in [0, 1], alpha 1) and their display over the photo.

#include "Tessaly/kernels/KernelMath.h"

using namespace vzk;

namespace {
inline void writeGrey(float* o, float v) { o[0] = v; o[1] = v; o[2] = v; o[3] = 1.0f; }
}  // namespace

// Luminance range: l = sRGB-encoded luminance clamped to [0, 1]; the mask is 1 between lower and
// upper and falls to 0 over the edge width outside them (smoothstep on each side).
// Arguments: (lower, upper, edge, -).
VZ_KERNEL void vz_luminance_range_mask(float* out, const float* const* inputs, int inputCount, const float* args,
                                       int argCount, int count, float, float) {
    VZ_REQUIRE(1, 4);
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
