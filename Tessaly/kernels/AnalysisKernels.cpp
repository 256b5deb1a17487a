// Diagnostic displays and HDR merging.

#include "Tessaly/kernels/KernelMath.h"

using namespace vzk;

// Clipping display. A pixel is clipped in the highlights when its largest channel reaches the
// highlight threshold, in the shadows when its largest channel is at or below the shadow
// threshold; each test counts only when its flag is 1. Mode 0 paints clipped highlights red and
// clipped shadows blue; mode 1 (zebra) draws black diagonal stripes, 8 pixels wide, over clipped
// pixels. Arguments: (highlight threshold, shadow threshold, show highlights, show shadows); mode.
VZ_KERNEL void vz_clipping_overlay(float* out, const float* const* inputs, int inputCount, const float* args,
                                   int argCount, int count, float x0, float y0) {
    VZ_REQUIRE(1, 5);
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
VZ_KERNEL void vz_exposure_heatmap(float* out, const float* const* inputs, int inputCount, const float*,
                                   int argCount, int count, float, float) {
    VZ_REQUIRE(1, 0);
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
VZ_KERNEL void vz_hdr_contribution(float* out, const float* const* inputs, int inputCount, const float* args,
                                   int argCount, int count, float, float) {
    VZ_REQUIRE(2, 4);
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
VZ_KERNEL void vz_hdr_normalize(float* out, const float* const* inputs, int inputCount, const float*, int argCount,
                                int count, float, float) {
    VZ_REQUIRE(1, 0);
    const float* in = inputs[0];
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float inv = p[3] > 1e-8f ? 1.0f / p[3] : 0.0f;
        float* o = out + 4 * i;
        o[0] = p[0] * inv; o[1] = p[1] * inv; o[2] = p[2] * inv; o[3] = 1.0f;
    }
}
