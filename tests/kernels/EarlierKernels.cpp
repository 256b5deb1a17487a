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

}  // namespace earlier
