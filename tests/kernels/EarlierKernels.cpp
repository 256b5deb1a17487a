// Kernels as they were before their loops were restructured, written against today's helpers
// (KernelMath.h): with no fused multiply-add (the baseline build) the restructured kernels must
// give exactly these bits. Kept verbatim apart from their linkage, in namespace earlier.

#include "tests/kernels/EarlierKernels.h"

#include "Tessaly/kernels/KernelMath.h"

namespace earlier {

using namespace vzk;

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
    float hue[8], sat[8], lum[8];
    for (int band = 0; band < 8; ++band) {
        hue[band] = args[band] * (kPi / 180.0f);
        sat[band] = args[8 + band];
        lum[band] = args[16 + band];
    }
    const float inv3 = 1.0f / 3.0f, invSqrt3 = 0.57735027f;
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float r = p[0], g = p[1], b = p[2];
        float h, s;
        hueSaturation(powf(r, 1.0f / 2.2f), powf(g, 1.0f / 2.2f), powf(b, 1.0f / 2.2f), h, s);
        float gate = smoothstep(0.0f, 1.0f, 4.0f * s);
        // The hue as a position among the band centres (band k at k, 360 degrees at 8): between
        // two neighbouring centres the blend t is the fraction of the way, and band k's share
        // is S(1 - |position - k|), which is 1 - S(t) for the lower and S(t) for the upper one.
        float position = h < 60.0f ? h * (1.0f / 30.0f)
                                   : (h < 180.0f ? 2.0f + (h - 60.0f) * (1.0f / 60.0f) : 4.0f + (h - 180.0f) * (1.0f / 45.0f));
        float dh = 0.0f, ds = 0.0f, dl = 0.0f;
#pragma GCC unroll 8
        for (int band = 0; band < 8; ++band) {
            float distance = absf(position - float(band));
            if (band == 0) distance = minf(distance, 8.0f - position);
            float t = clamp01(1.0f - distance);
            float share = t * t * (3.0f - 2.0f * t);
            if constexpr (Rotate) dh += share * hue[band];
            ds += share * sat[band];
            if constexpr (Brighten) dl += share * lum[band];
        }
        dh *= gate; ds *= gate; dl *= gate;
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

void vz_hsl(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                      int count, float, float) {
    VZ_REQUIRE(1, 24);
    const bool rotate = anyNonZero(args, 8), brighten = anyNonZero(args + 16, 8);
    if (rotate && brighten) hslSpan<true, true>(out, inputs[0], args, count);
    else if (rotate) hslSpan<true, false>(out, inputs[0], args, count);
    else if (brighten) hslSpan<false, true>(out, inputs[0], args, count);
    else hslSpan<false, false>(out, inputs[0], args, count);
}

namespace {

struct Selection {
    float lightness, chroma, hue;
    float hueInner, hueScale, chromaInner, chromaScale, lightnessInner, lightnessScale;

    // The spans' reciprocals once per call: the per-pixel weight then has no division.
    explicit Selection(const float* a) {
        lightness = a[0]; chroma = a[1]; hue = a[2];
        hueInner = a[4];
        hueScale = 1.0f / (maxf(a[5], a[4] + 1e-6f) - a[4]);
        chromaInner = a[6];
        chromaScale = 1.0f / (maxf(a[7], a[6] + 1e-6f) - a[6]);
        lightnessInner = a[8];
        lightnessScale = 1.0f / (maxf(a[9], a[8] + 1e-6f) - a[8]);
    }

    // Weight of an OKLCh colour: (1 - S(tL)) (1 - S(tC)) (1 - S(tG) S(tH)), S the smoothstep on
    // [0, 1], t the distances past the inner widths over the spans, tG = (min C - 0.004) / 0.026
    // so hue only counts between coloured colours.
    float weight(float l, float c, float h) const {
        float tL = (absf(l - lightness) - lightnessInner) * lightnessScale;
        float tC = (absf(c - chroma) - chromaInner) * chromaScale;
        float tH = (hueDistance(h, hue) - hueInner) * hueScale;
        float tG = (minf(c, chroma) - 0.004f) * (1.0f / 0.026f);
        return (1.0f - smoothstep(0.0f, 1.0f, tL)) * (1.0f - smoothstep(0.0f, 1.0f, tC)) *
               (1.0f - smoothstep(0.0f, 1.0f, tG) * smoothstep(0.0f, 1.0f, tH));
    }

    // The weight of an OKLab colour.
    float weightOfOklab(float L, float A, float B) const {
        float c = __builtin_sqrtf(A * A + B * B);
        float h = atan2f(B, A) * (180.0f / kPi);
        h = h < 0.0f ? h + 360.0f : h;
        h = c < 1e-9f ? 0.0f : h;
        return weight(L, c, h);
    }
};

inline float weightOfLinear(const Selection& sel, const float* p) {
    float L, A, B;
    oklabFromLinear(p[0], p[1], p[2], L, A, B);
    return sel.weightOfOklab(L, A, B);
}

inline bool meetsFloors(float r, float g, float b, float fr, float fg, float fb) {
    return r >= fr && g >= fg && b >= fb;
}

// Pixels per block of the adjustment passes below.
constexpr int kBlock = 256;

// The adjustment of one pixel before any gamut limit: OKLab lightness and the turned, scaled
// (a, b), the floors the channels must keep, and the luminance gain.
struct Adjusted {
    float L, a2, b2, fr, fg, fb;
};

// SmallAngle: |angle| <= pi/2, so angle w needs no range reduction (w is in [0, 1]).
template <bool SmallAngle>
inline Adjusted adjustOklab(float r, float g, float b, float L, float A, float B, float w, float angle,
                            float saturation) {
    Adjusted d;
    d.L = L;
    float sn, cs;
    if constexpr (SmallAngle) sincosQuarter(angle * w, sn, cs);
    else sincosf(angle * w, sn, cs);
    float scale = maxf(0.0f, 1.0f + saturation * w);
    d.a2 = (A * cs - B * sn) * scale;
    d.b2 = (A * sn + B * cs) * scale;
    d.fr = minf(0.0f, r) - 1e-7f;
    d.fg = minf(0.0f, g) - 1e-7f;
    d.fb = minf(0.0f, b) - 1e-7f;
    return d;
}

template <bool SmallAngle>
inline Adjusted adjust(float r, float g, float b, float w, float angle, float saturation) {
    float L, A, B;
    oklabFromLinear(r, g, b, L, A, B);
    return adjustOklab<SmallAngle>(r, g, b, L, A, B, w, angle, saturation);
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

// Mode 0 over a span, in blocks: the weights of all pixels first, then the adjustment of the
// selected ones only (most pixels of a photo lie outside a point colour's selection), gathered
// into plain arrays so that loop vectorises too, then the gamut bisection of the few whose
// adjusted colour leaves the gamut. Shared: the reference is the image being adjusted (the
// first point colour of a stage), so each pixel's OKLab serves both weight and adjustment.
template <bool Shared, bool SmallAngle>
void adjustSpan(float* out, const float* in, const float* reference, const Selection& sel, float angle,
                float saturation, float luminance, int count) {
    float weights[kBlock], labL[kBlock], labA[kBlock], labB[kBlock];
    int picked[kBlock];
    // The selected pixels: input channels, weight, OKLab (Shared), adjusted channels.
    float pr[kBlock], pg[kBlock], pb[kBlock], pw[kBlock], pL[kBlock], pA[kBlock], pB[kBlock];
    float qr[kBlock], qg[kBlock], qb[kBlock];
    unsigned char outside[kBlock];
    for (int start = 0; start < count; start += kBlock) {
        const int n = count - start < kBlock ? count - start : kBlock;
        const float* source = in + 4 * start;
        const float* ref = reference + 4 * start;
        float* o = out + 4 * start;
#pragma GCC ivdep
        for (int i = 0; i < n; ++i) {
            if constexpr (Shared) {
                const float* p = source + 4 * i;
                float L, A, B;
                oklabFromLinear(p[0], p[1], p[2], L, A, B);
                labL[i] = L; labA[i] = A; labB[i] = B;
                weights[i] = sel.weightOfOklab(L, A, B);
            } else {
                weights[i] = weightOfLinear(sel, ref + 4 * i);
            }
        }
        int m = 0;
        for (int i = 0; i < n; ++i) {
            picked[m] = i;
            m += weights[i] > 1e-5f;
        }
        if (m == 0 && out == in) continue;
        // Everything read from the input before anything is written: out may be the input.
        for (int k = 0; k < m; ++k) {
            const int i = picked[k];
            pr[k] = source[4 * i]; pg[k] = source[4 * i + 1]; pb[k] = source[4 * i + 2];
            pw[k] = weights[i];
            if constexpr (Shared) {
                pL[k] = labL[i]; pA[k] = labA[i]; pB[k] = labB[i];
            }
        }
        if (out != in) std::memcpy(o, source, sizeof(float) * 4 * std::size_t(n));
        int anyOutside = 0;
#pragma GCC ivdep
        for (int k = 0; k < m; ++k) {
            float r = pr[k], g = pg[k], b = pb[k], w = pw[k];
            float L, A, B;
            if constexpr (Shared) {
                L = pL[k]; A = pA[k]; B = pB[k];
            } else {
                oklabFromLinear(r, g, b, L, A, B);
            }
            Adjusted d = adjustOklab<SmallAngle>(r, g, b, L, A, B, w, angle, saturation);
            float nr, ng, nb;
            linearFromOklab(d.L, d.a2, d.b2, nr, ng, nb);
            int leaves = !meetsFloors(nr, ng, nb, d.fr, d.fg, d.fb);
            float e = exp2f(luminance * w);
            outside[k] = (unsigned char)leaves;
            anyOutside |= leaves;
            qr[k] = nr * e; qg[k] = ng * e; qb[k] = nb * e;
        }
        for (int k = 0; k < m; ++k) {
            float* q = o + 4 * picked[k];
            q[0] = qr[k]; q[1] = qg[k]; q[2] = qb[k];
        }
        if (!anyOutside) continue;
        for (int k = 0; k < m; ++k) {
            if (!outside[k]) continue;
            Adjusted d = adjust<SmallAngle>(pr[k], pg[k], pb[k], pw[k], angle, saturation);
            float nr, ng, nb;
            bisectChroma(d, nr, ng, nb);
            float e = exp2f(luminance * pw[k]);
            float* q = o + 4 * picked[k];
            q[0] = nr * e; q[1] = ng * e; q[2] = nb * e;
        }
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
void vz_point_color(float* out, const float* const* inputs, int inputCount, const float* args,
                              int argCount, int count, float, float) {
    VZ_REQUIRE(2, 16);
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
    // The renderer hands the same pixels to both images when the reference is the current image.
    const bool shared = reference == in;
    const bool small = absf(angle) <= 1.57079632679f;
    if (shared && small) adjustSpan<true, true>(out, in, reference, sel, angle, saturation, luminance, count);
    else if (shared) adjustSpan<true, false>(out, in, reference, sel, angle, saturation, luminance, count);
    else if (small) adjustSpan<false, true>(out, in, reference, sel, angle, saturation, luminance, count);
    else adjustSpan<false, false>(out, in, reference, sel, angle, saturation, luminance, count);
}

// Three-wheel grading. Tone position l = clamp(Y)^(1/2.2) is bent by balance to l^(2^-balance);
// weights shadows (1 - l)^e, highlights l^e, midtones the rest, e = 1.5 + 2 (1 - blending).
// Each wheel's tint (a zero-luminance direction) multiplies the channels by 1 + weighted tint,
// its luminance by 2^(weighted luminance).
// Arguments: shadows, midtones, highlights as (tint r, g, b, luminance); (blending, balance, -, -).
namespace {

// The grading loop; Luminance: a wheel changes luminance (otherwise the factor is exactly 1).
template <bool Luminance>
__attribute__((noinline)) void gradingSpan(float* out, const float* in, const float* args, int count) {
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
        // Black has l = 0: a factor rather than a choice, which vectorises in both forms.
        float lit = y > 0.0f ? 1.0f : 0.0f;
        float l = exp2f(logL) * lit;
        float wh = exp2f(exponent * logL) * lit;
        float ws = powf(1.0f - l, exponent);
        float wm = maxf(0.0f, 1.0f - ws - wh);
        float tr = ws * sw[0] + wm * mw[0] + wh * hw[0];
        float tg = ws * sw[1] + wm * mw[1] + wh * hw[1];
        float tb = ws * sw[2] + wm * mw[2] + wh * hw[2];
        float e = Luminance ? exp2f(ws * sw[3] + wm * mw[3] + wh * hw[3]) : 1.0f;
        float* o = out + 4 * i;
        o[0] = r * maxf(0.0f, 1.0f + tr) * e;
        o[1] = g * maxf(0.0f, 1.0f + tg) * e;
        o[2] = b * maxf(0.0f, 1.0f + tb) * e;
        o[3] = p[3];
    }
}

}  // namespace

void vz_color_grading(float* out, const float* const* inputs, int inputCount, const float* args,
                                int argCount, int count, float, float) {
    VZ_REQUIRE(1, 16);
    if (args[3] != 0.0f || args[7] != 0.0f || args[11] != 0.0f) gradingSpan<true>(out, inputs[0], args, count);
    else gradingSpan<false>(out, inputs[0], args, count);
}

// Luminance range: l = sRGB-encoded luminance clamped to [0, 1]; the mask is 1 between lower and
// upper and falls to 0 over the edge width outside them (smoothstep on each side).
// Arguments: (lower, upper, edge, -).
void vz_luminance_range_mask(float* out, const float* const* inputs, int inputCount, const float* args,
                                       int argCount, int count, float, float) {
    VZ_REQUIRE(1, 4);
    const float* in = inputs[0];
    const float lower = args[0], upper = args[1], edge = maxf(args[2], 1e-4f);
#pragma GCC ivdep
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float l = srgbEncode(clamp01(luma(p[0], p[1], p[2])));
        float m = smoothstep(lower - edge, lower, l) * (1.0f - smoothstep(upper, upper + edge, l));
        float* o = out + 4 * i;
        o[0] = m; o[1] = m; o[2] = m; o[3] = 1.0f;
    }
}

}  // namespace earlier
