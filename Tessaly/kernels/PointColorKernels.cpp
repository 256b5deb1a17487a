// Point-colour kernels: selection by OKLCh distance to a picked colour, and the adjustment.

#include "Tessaly/kernels/KernelMath.h"

using namespace vzk;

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

}  // namespace

// One point colour. The weight w is judged on the reference image's pixel. Mode 0 adjusts the
// current pixel in OKLab: (a, b) turned by hueShift w radians and scaled by max(0, 1 + sat w),
// lightness kept; if a channel falls below min(0, input) - 1e-7 the chroma is bisected (ten
// steps) down to the largest factor that stays above; then the channels are multiplied by
// 2^(lum w). Mode 1 shows the selection: the pixel mixed with its own grey by 1 - w.
// Arguments: reference image; (L, C, hue, -); (hue inner, hue outer, chroma inner, chroma outer);
// (lightness inner, lightness outer, -, -); (hue shift in radians, saturation, luminance, mode).
VZ_KERNEL void vz_point_color(float* out, const float* const* inputs, int inputCount, const float* args,
                              int argCount, int count, float, float) {
    VZ_REQUIRE(2, 16);
    const float* in = inputs[0];
    const float* reference = inputs[1];
    const Selection sel(args);
    const float angle = args[12], saturation = args[13], luminance = args[14];
    const bool display = args[15] > 0.5f;
    const bool neutral = angle == 0.0f && saturation == 0.0f && luminance == 0.0f;
    if (neutral && !display) {
        passThrough(out, inputs, inputCount, count);
        return;
    }
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float w = weightOfLinear(sel, reference + 4 * i);
        float r = p[0], g = p[1], b = p[2];
        float* o = out + 4 * i;
        if (display) {
            float y = luma(r, g, b);
            o[0] = mix(y, r, w); o[1] = mix(y, g, w); o[2] = mix(y, b, w); o[3] = p[3];
            continue;
        }
        float L, A, B;
        oklabFromLinear(r, g, b, L, A, B);
        float sn, cs;
        sincosf(angle * w, sn, cs);
        float scale = maxf(0.0f, 1.0f + saturation * w);
        float a2 = (A * cs - B * sn) * scale;
        float b2 = (A * sn + B * cs) * scale;
        float fr = minf(0.0f, r) - 1e-7f, fg = minf(0.0f, g) - 1e-7f, fb = minf(0.0f, b) - 1e-7f;
        float nr, ng, nb;
        linearFromOklab(L, a2, b2, nr, ng, nb);
        if (!meetsFloors(nr, ng, nb, fr, fg, fb)) {
            float lo = 0.0f, hi = 1.0f;
            for (int step = 0; step < 10; ++step) {
                float mid = 0.5f * (lo + hi);
                float tr, tg, tb;
                linearFromOklab(L, a2 * mid, b2 * mid, tr, tg, tb);
                bool ok = meetsFloors(tr, tg, tb, fr, fg, fb);
                lo = ok ? mid : lo;
                hi = ok ? hi : mid;
            }
            linearFromOklab(L, a2 * lo, b2 * lo, nr, ng, nb);
        }
        float e = exp2f(luminance * w);
        bool selected = w > 1e-5f;
        o[0] = selected ? nr * e : r;
        o[1] = selected ? ng * e : g;
        o[2] = selected ? nb * e : b;
        o[3] = p[3];
    }
}

// Selection weight of one point colour as a grey image (the weight of mode 0 above).
// Arguments: (L, C, hue, -); (hue inner, hue outer, chroma inner, chroma outer);
// (lightness inner, lightness outer, -, -).
VZ_KERNEL void vz_point_color_weight(float* out, const float* const* inputs, int inputCount, const float* args,
                                     int argCount, int count, float, float) {
    VZ_REQUIRE(1, 12);
    const float* in = inputs[0];
    const Selection sel(args);
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        float w = weightOfLinear(sel, in + 4 * i);
        float* o = out + 4 * i;
        o[0] = w; o[1] = w; o[2] = w; o[3] = 1.0f;
    }
}
