// Detail, haze and lens kernels.

#include <type_traits>

#if defined(__AVX__)
#include <immintrin.h>
#endif

#include "Tessaly/kernels/KernelMath.h"
#include "Tessaly/kernels/KernelRegisters.h"

using namespace vzk;

namespace {

// Where sharpening acts for an edge value e and masking m in [0, 1]: everywhere at m = 0,
// otherwise a ramp from 0.5 m to 0.5 m + 0.05 + 0.15 m.
inline float maskingWeight(float e, float m) {
    float lo = 0.5f * m;
    float w = smoothstep(lo, lo + 0.05f + 0.15f * m, e);
    return m > 0.0f ? w : 1.0f;
}

}  // namespace

namespace {

// The luminance of pixel i of a blurred base: of its four channels, or with Planes of its one
// grey value taken as a pixel of three equal channels.
template <bool Planes>
inline float baseLuma(const float* base, int i) {
    const float* b = base + (Planes ? 1 : 4) * i;
    return Planes ? luma(b[0], b[0], b[0]) : luma(b[0], b[1], b[2]);
}

#if defined(VZ_KERNEL_REGISTERS)
// baseLuma of a register of pixels from pixel first on.
template <bool Planes>
inline vzk::simd::V baseLumas(const float* base, int first) {
    using namespace vzk::simd;
    if constexpr (Planes) {
        const V grey = loadPlane(base + first);
        return luma(grey, grey, grey);
    } else {
        const Pixels q = load(base + 4 * first);
        return luma(q.r, q.g, q.b);
    }
}
#endif

// out pixel i = y[i] + (in pixel i - y[i]) f[i] in r, g and b, alpha as it was: the whole-pixel
// stores of the blocked kernels (KernelMath.h). out may alias in.
inline void mixFromGrey(float* out, const float* in, const float* y, const float* f, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    for (; i < n; ++i) {
        const __m128 p = _mm_loadu_ps(in + 4 * i);
        const __m128 grey = _mm_set1_ps(y[i]);
        const __m128 mixed = _mm_add_ps(grey, _mm_mul_ps(_mm_sub_ps(p, grey), _mm_set1_ps(f[i])));
        _mm_storeu_ps(out + 4 * i, _mm_or_ps(_mm_and_ps(colour, mixed), _mm_andnot_ps(colour, p)));
    }
#endif
    for (; i < n; ++i) {
        const float* p = in + 4 * i;
        float* o = out + 4 * i;
        o[0] = y[i] + (p[0] - y[i]) * f[i]; o[1] = y[i] + (p[1] - y[i]) * f[i]; o[2] = y[i] + (p[2] - y[i]) * f[i];
        o[3] = p[3];
    }
}

}  // namespace

// Defringe: along high-contrast edges (|Y - Yb| / (Yb + 0.05) from 0.05 to 0.3) pixels whose
// colour is purple (min(r, b) above g) or green (g above max(r, b)) lose chroma towards their
// luminance, in proportion to the amount. Arguments: blurred image; amount. With Planes the
// blurred image is a grey plane, one float per pixel (a pixel of three equal channels).
namespace {

template <bool Planes>
void defringeSpan(float* out, const float* in, const float* blurred, float amount, int count) {
    constexpr int kStride = Planes ? 1 : 4;
    int first = 0;
#if defined(VZ_KERNEL_REGISTERS)
    // A register of pixels at a time; the loops below take the rest.
    using namespace vzk::simd;
    const V sign = splat(-0.0f);
    for (; first + kLanes <= count; first += kLanes) {
        const Pixels p = load(in + 4 * first);
        const V y = luma(p.r, p.g, p.b);
        const V yb = maxv(baseLumas<Planes>(blurred, first), zero());
        // |y - yb| as absf gives it but for the sign of a zero, which the ramp below drops.
        const V contrast = divide(bitAndNot(sign, sub(y, yb)), add(yb, splat(0.05f)));
        const V edge = smoothstepv(0.05f, 0.3f, contrast);
        const V scale = divide(splat(1.0f), add(maxv(p.r, maxv(p.g, p.b)), splat(1e-4f)));
        const V purple = smoothstepv(0.0f, 0.15f, mul(sub(minv(p.r, p.b), p.g), scale));
        const V green = smoothstepv(0.0f, 0.15f, mul(sub(p.g, maxv(p.r, p.b)), scale));
        const V f = fnmadd(mul(splat(amount), edge), maxv(purple, green), splat(1.0f));
        // mixFromGrey's y + (c - y) f, its product fused into the sum as the compiler fuses it there.
        auto mixed = [&](V c) { return fmadd(sub(c, y), f, y); };
        store(out + 4 * first, mixed(p.r), mixed(p.g), mixed(p.b), p.a);
    }
#endif
    float ys[kBlockPixels], fs[kBlockPixels];
    for (int start = first; start < count; start += kBlockPixels) {
        const int n = count - start < kBlockPixels ? count - start : kBlockPixels;
        const float* p = in + 4 * start;
        const float* q = blurred + kStride * start;
#pragma GCC ivdep
        for (int i = 0; i < n; ++i) {
            float r = p[4 * i], g = p[4 * i + 1], b = p[4 * i + 2];
            float y = luma(r, g, b);
            float yb = maxf(baseLuma<Planes>(q, i), 0.0f);
            float edge = smoothstep(0.05f, 0.3f, absf(y - yb) / (yb + 0.05f));
            float scale = 1.0f / (maxf(r, maxf(g, b)) + 1e-4f);
            float purple = smoothstep(0.0f, 0.15f, (minf(r, b) - g) * scale);
            float green = smoothstep(0.0f, 0.15f, (g - maxf(r, b)) * scale);
            ys[i] = y;
            fs[i] = 1.0f - amount * edge * maxf(purple, green);
        }
        mixFromGrey(out + 4 * start, p, ys, fs, n);
    }
}

}  // namespace

VZ_KERNEL void vz_defringe(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                           int count, float, float) {
    VZ_REQUIRE(2, 1);
    defringeSpan<false>(out, inputs[0], inputs[1], clamp01(args[0]), count);
}

// vz_defringe with the blurred image as a grey plane, the same arithmetic. Arguments: blurred
// plane; amount.
VZ_KERNEL void vz_defringe_planes(float* out, const float* const* inputs, int inputCount, const float* args,
                                  int argCount, int count, float, float) {
    VZ_REQUIRE(2, 1);
    defringeSpan<true>(out, inputs[0], inputs[1], clamp01(args[0]), count);
}

// Local contrast (clarity, texture): the luminance ratio to the blurred image is raised to the
// power amount * m, m = 1 - weight (2 l - 1)^2 with l = clamp(Yb)^(1/2.2), so a weight of 1
// confines the effect to midtones; the colour channels are multiplied by (Y / Yb)^(amount m),
// clamped to [1/4, 4]. Arguments: blurred image; amount; weight. With Planes the blurred image
// is a grey plane, one float per pixel (a pixel of three equal channels).
namespace {

template <bool Planes>
void localContrastSpan(float* out, const float* in, const float* blurred, float amount, float weight, int count) {
    constexpr int kStride = Planes ? 1 : 4;
    int first = 0;
#if defined(VZ_KERNEL_REGISTERS)
    // A register of pixels at a time; the loop below takes the rest. The chain of logs and
    // powers of one group is long, so the groups of a block go through it a step at a time:
    // each step's groups are independent, and the processor overlaps them.
    using namespace vzk::simd;
    constexpr int groups = 8;
    for (; first + kLanes <= count;) {
        const int n = (count - first) / kLanes < groups ? (count - first) / kLanes : groups;
        V y[groups], logBase[groups], e[groups];
        for (int g = 0; g < n; ++g) {
            const Pixels p = load(in + 4 * (first + kLanes * g));
            y[g] = maxv(luma(p.r, p.g, p.b), splat(1e-4f));
            logBase[g] = log2v(maxv(baseLumas<Planes>(blurred, first + kLanes * g), splat(1e-4f)));
        }
        for (int g = 0; g < n; ++g) {
            const V l = exp2v(mul(minv(logBase[g], zero()), splat(1.0f / 2.2f)));
            const V d = fmsub(splat(2.0f), l, splat(1.0f));
            const V m = fnmadd(mul(splat(weight), d), d, splat(1.0f));
            e[g] = mul(mul(splat(amount), m), sub(log2v(y[g]), logBase[g]));
        }
        // Read again here: out may be in.
        for (int g = 0; g < n; ++g)
            storeScaled(out + 4 * (first + kLanes * g), load(in + 4 * (first + kLanes * g)), exp2v(clampv(e[g], -2.0f, 2.0f)));
        first += kLanes * n;
    }
#endif
    float k[kBlockPixels];
    for (int start = first; start < count; start += kBlockPixels) {
        const int n = count - start < kBlockPixels ? count - start : kBlockPixels;
        const float* p = in + 4 * start;
        const float* q = blurred + kStride * start;
#pragma GCC ivdep
        for (int i = 0; i < n; ++i) {
            float y = maxf(luma(p[4 * i], p[4 * i + 1], p[4 * i + 2]), 1e-4f);
            float yb = maxf(baseLuma<Planes>(q, i), 1e-4f);
            float logBase = log2f(yb);
            float l = exp2f(minf(logBase, 0.0f) * (1.0f / 2.2f));
            float d = 2.0f * l - 1.0f;
            float m = 1.0f - weight * d * d;
            k[i] = exp2f(clamp(amount * m * (log2f(y) - logBase), -2.0f, 2.0f));
        }
        scaleColour(out + 4 * start, p, k, n);
    }
}

}  // namespace

VZ_KERNEL void vz_local_contrast(float* out, const float* const* inputs, int inputCount, const float* args,
                                 int argCount, int count, float, float) {
    VZ_REQUIRE(2, 2);
    localContrastSpan<false>(out, inputs[0], inputs[1], args[0], args[1], count);
}

// vz_local_contrast with the blurred image as a grey plane, the same arithmetic. Arguments:
// blurred plane; amount; weight.
VZ_KERNEL void vz_local_contrast_planes(float* out, const float* const* inputs, int inputCount, const float* args,
                                        int argCount, int count, float, float) {
    VZ_REQUIRE(2, 2);
    localContrastSpan<true>(out, inputs[0], inputs[1], args[0], args[1], count);
}

// Dark channel: r = g = b = max(0, min(r, g, b)), alpha 1.
VZ_KERNEL void vz_dark_channel(float* out, const float* const* inputs, int inputCount, const float*, int argCount,
                               int count, float, float) {
    VZ_REQUIRE(1, 0);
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
// amount. With Planes the dark channel is a grey plane (one float per pixel) and the light one
// pixel for all.
namespace {

template <bool Planes>
void dehazeSpan(float* out, const float* in, const float* dark, const float* light, float argument, int count) {
    constexpr int kDarkStride = Planes ? 1 : 4, kLightStride = Planes ? 0 : 4;
    const float amount = clamp(argument, -1.0f, 1.0f);
    const float strength = 0.95f * maxf(amount, 0.0f);
    const float veil = 0.6f * minf(amount, 0.0f);
    if (amount < 0.0f) {
#pragma GCC ivdep
        for (int i = 0; i < count; ++i) {
            const float* p = in + 4 * i;
            const float* a = light + kLightStride * i;
            float* o = out + 4 * i;
            for (int c = 0; c < 3; ++c) o[c] = p[c] * (1.0f + veil) - a[c] * veil;
            o[3] = p[3];
        }
        return;
    }
    int first = 0;
#if defined(VZ_KERNEL_REGISTERS)
    // A register of pixels at a time, the loops' operations in their order; the loops below
    // take the rest.
    using namespace vzk::simd;
    for (; first + kLanes <= count; first += kLanes) {
        const Pixels p = load(in + 4 * first);
        V ar, ag, ab;
        if constexpr (Planes) {
            ar = splat(light[0]);
            ag = splat(light[1]);
            ab = splat(light[2]);
        } else {
            const Pixels a = load(light + 4 * first);
            ar = a.r;
            ag = a.g;
            ab = a.b;
        }
        const V d = Planes ? loadPlane(dark + first) : loadRed(dark + 4 * first);
        const V meanA = maxv(mul(add(add(ar, ag), ab), splat(1.0f / 3.0f)), splat(1e-3f));
        const V haze = divide(mul(splat(strength), maxv(d, zero())), meanA);
        const V t = maxv(splat(0.1f), sub(splat(1.0f), haze));
        const V inverse = divide(splat(1.0f), t);
        auto cleared = [&](V v, V l) { return maxv(fmadd(sub(v, l), inverse, l), minv(v, zero())); };
        store(out + 4 * first, cleared(p.r, ar), cleared(p.g, ag), cleared(p.b, ab), p.a);
    }
#endif
    // The reciprocal transmission per pixel into a block, then whole pixels.
    float inverse[kBlockPixels];
    for (int start = first; start < count; start += kBlockPixels) {
        const int n = count - start < kBlockPixels ? count - start : kBlockPixels;
        const float* a = light + kLightStride * start;
        const float* d = dark + kDarkStride * start;
#pragma GCC ivdep
        for (int i = 0; i < n; ++i) {
            const float* l = a + kLightStride * i;
            float meanA = maxf((l[0] + l[1] + l[2]) * (1.0f / 3.0f), 1e-3f);
            float t = maxf(0.1f, 1.0f - strength * maxf(d[kDarkStride * i], 0.0f) / meanA);
            inverse[i] = 1.0f / t;
        }
        const float* p = in + 4 * start;
        float* o = out + 4 * start;
        int i = 0;
#if defined(__SSE2__)
        // maxf and minf are the comparisons of maxps and minps, NaN included.
        const __m128 colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)), zero = _mm_setzero_ps();
        for (; i < n; ++i) {
            const __m128 v = _mm_loadu_ps(p + 4 * i), l = _mm_loadu_ps(a + kLightStride * i);
            const __m128 cleared = _mm_max_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(v, l), _mm_set1_ps(inverse[i])), l),
                                              _mm_min_ps(v, zero));
            _mm_storeu_ps(o + 4 * i, _mm_or_ps(_mm_and_ps(colour, cleared), _mm_andnot_ps(colour, v)));
        }
#endif
        for (; i < n; ++i) {
            const float* l = a + kLightStride * i;
            for (int c = 0; c < 3; ++c)
                o[4 * i + c] = maxf((p[4 * i + c] - l[c]) * inverse[i] + l[c], minf(p[4 * i + c], 0.0f));
            o[4 * i + 3] = p[4 * i + 3];
        }
    }
}

}  // namespace

VZ_KERNEL void vz_dehaze(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                         int count, float, float) {
    VZ_REQUIRE(3, 1);
    dehazeSpan<false>(out, inputs[0], inputs[1], inputs[2], args[0], count);
}

// vz_dehaze with the dark channel as a grey plane and the atmospheric light as one pixel, the
// same arithmetic. Arguments: dark plane; light pixel; amount.
VZ_KERNEL void vz_dehaze_planes(float* out, const float* const* inputs, int inputCount, const float* args,
                                int argCount, int count, float, float) {
    VZ_REQUIRE(3, 1);
    dehazeSpan<true>(out, inputs[0], inputs[1], inputs[2], args[0], count);
}

// Unsharp mask on luminance: the detail Y - Yb, taken relative to Yb + 0.05 and soft-limited to
// the detail term (r / (1 + |r| / detail)), times the strength and the masking weight of the
// edge image, is added to every channel.
// Arguments: blurred image; edge image; (strength, detail, masking, -). The blur and the edges are
// greys; with Planes they are one float per pixel (a pixel of three equal channels) instead of four.
namespace {

template <bool Planes>
void sharpenSpan(float* out, const float* in, const float* blurred, const float* edges, const float* args, int count) {
    // Where pixel i's grey lies in the blur and the edge images.
    constexpr int kStride = Planes ? 1 : 4;
    const float strength = args[0];
    const float invDetail = 1.0f / maxf(args[1], 1e-3f);
    const float masking = clamp01(args[2]);
    int first = 0;
#if defined(VZ_KERNEL_REGISTERS)
    // A register of pixels at a time: channels apart in registers (lanes in load's order, the
    // same for every image), the delta added to each pixel where it lies; the loop below takes
    // the rest.
    {
        using namespace vzk::simd;
        const V one = splat(1.0f);
        const float lo = 0.5f * masking;
        const V edgeLow = splat(lo), edgeScale = splat(1.0f / (0.05f + 0.15f * masking));
        const V vStrength = splat(strength), vInvDetail = splat(invDetail);
        const V offset = splat(0.05f), three = splat(3.0f), two = splat(2.0f);
        const V magnitude = asFloat(splatInt(0x7fffffff));
        const V largest = splat(1e30f);
        const bool strengthFinite = absf(strength) <= 3.0e38f;
        // The luma of a group's pixels as the compiler contracts the loop's: fma(B, b, fma(G, g, R r)).
        auto lumaOf = [&](const Pixels& x) {
            return fmadd(splat(kLumB), x.b, fmadd(splat(kLumG), x.g, mul(splat(kLumR), x.r)));
        };
        auto group = [&](float* o, const float* p, const float* q, const float* ed) {
            const Pixels x = load(p);
            const V y = lumaOf(x);
            V yb, e;
            if constexpr (Planes) {
                // A grey per pixel, each taken as a pixel of three equal channels.
                const V v = loadPlane(q);
                yb = fmadd(splat(kLumB), v, fmadd(splat(kLumG), v, mul(splat(kLumR), v)));
                e = loadPlane(ed);
            } else {
                yb = lumaOf(load(q));
                e = loadRed(ed);
            }
            V w = one;
            if (masking > 0.0f) {
                const V t = minv(maxv(mul(sub(e, edgeLow), edgeScale), zero()), one);
                w = mul(mul(t, t), fnmadd(two, t, three));
            }
            const V difference = sub(y, yb);
            V delta;
            // Where the edges weigh nothing (+0) and the differences are far from overflowing, the
            // delta is a zero: (strength 0) rel / (1 + |rel| / detail) scale has the sign of the
            // strength times that of the difference (scale is at least 0.05).
            const M flat = maskAnd(equal(w, zero()), lessOrEqual(bitAnd(difference, magnitude), largest));
            if (strengthFinite && allLanes(flat)) {
                delta = bitAndNot(magnitude, bitXor(mul(vStrength, w), difference));
            } else {
                const V scale = add(maxv(yb, zero()), offset);
                const V rel = divide(difference, scale);
                const V limited = divide(rel, fmadd(bitAnd(rel, magnitude), vInvDetail, one));
                delta = mul(mul(mul(vStrength, w), limited), scale);
            }
            const V spread[4] = {quarterLane<0>(delta), quarterLane<1>(delta), quarterLane<2>(delta), quarterLane<3>(delta)};
            for (int k = 0; k < 4; ++k) storeFloats(o + kLanes * k, withAlphaOf(add(x.v[k], spread[k]), x.v[k]));
        };
        for (; first + kLanes <= count; first += kLanes)
            group(out + 4 * first, in + 4 * first, blurred + kStride * first, edges + kStride * first);
        // The last few pixels through the same arithmetic (a pixel's value does not depend on
        // where a span starts), from copies padded to a group.
        if (first < count) {
            const int n = count - first;
            float p[4 * kLanes] = {}, q[4 * kLanes] = {}, ed[4 * kLanes] = {}, o[4 * kLanes];
            for (int k = 0; k < 4 * n; ++k) p[k] = in[4 * first + k];
            for (int k = 0; k < kStride * n; ++k) {
                q[k] = blurred[kStride * first + k];
                ed[k] = edges[kStride * first + k];
            }
            group(o, p, q, ed);
            for (int k = 0; k < 4 * n; ++k) out[4 * first + k] = o[k];
            first = count;
        }
    }
#endif
#pragma GCC ivdep
    for (int i = first; i < count; ++i) {
        const float* p = in + 4 * i;
        float y = luma(p[0], p[1], p[2]);
        float yb = baseLuma<Planes>(blurred, i);
        float scale = maxf(yb, 0.0f) + 0.05f;
        float rel = (y - yb) / scale;
        float limited = rel / (1.0f + absf(rel) * invDetail);
        float delta = strength * maskingWeight(edges[kStride * i], masking) * limited * scale;
        float* o = out + 4 * i;
        o[0] = p[0] + delta; o[1] = p[1] + delta; o[2] = p[2] + delta; o[3] = p[3];
    }
}

}  // namespace

VZ_KERNEL void vz_sharpen(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                          int count, float, float) {
    VZ_REQUIRE(3, 4);
    sharpenSpan<false>(out, inputs[0], inputs[1], inputs[2], args, count);
}

// vz_sharpen with the blur and the edges as planes of one grey per pixel (the sharpening node's),
// the same arithmetic. Arguments: blurred plane; edge plane; (strength, detail, masking, -).
VZ_KERNEL void vz_sharpen_planes(float* out, const float* const* inputs, int inputCount, const float* args,
                                 int argCount, int count, float, float) {
    VZ_REQUIRE(3, 4);
    sharpenSpan<true>(out, inputs[0], inputs[1], inputs[2], args, count);
}

// Grey preview of the sharpening weight: white where sharpening acts fully, black where the
// masking threshold stops it. Arguments: masking.
VZ_KERNEL void vz_sharpen_mask_preview(float* out, const float* const* inputs, int inputCount, const float* args,
                                       int argCount, int count, float, float) {
    VZ_REQUIRE(1, 1);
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
namespace {

// The vignette's loops, in blocks: the effect v of each pixel (and the darkening factor where
// highlights are kept) first, over plain arrays so the maths fills the vector units, then the
// pixels whole. Ellipse: the exponent is 2 (roundness at or above 0, the usual case), so the
// distance is a square root instead of two powers. Highlights: the darkening spares bright
// pixels, which needs each pixel's luminance (at 0 the factor is 1 + v).
template <bool Ellipse, bool Highlights>
void vignetteSpan(float* out, const float* in, int count, float x0, float cx, float invHW, float n, float invN,
                  float dy, float dyn, float amount, float lo, float invWidth, float highlights) {
    float v[kBlockPixels], darken[kBlockPixels];
    for (int start = 0; start < count; start += kBlockPixels) {
        const int m = count - start < kBlockPixels ? count - start : kBlockPixels;
        const float* p = in + 4 * start;
        const float first = x0 + float(start);
#pragma GCC ivdep
        for (int i = 0; i < m; ++i) {
            float dx = absf(first + float(i) + 0.5f - cx) * invHW;
            float d = Ellipse ? __builtin_sqrtf(dx * dx + dy * dy) : powf(powf(dx, n) + dyn, invN);
            float t = clamp01((d - lo) * invWidth);
            v[i] = amount * (t * t * (3.0f - 2.0f * t));
            if constexpr (Highlights) {
                float y = luma(p[4 * i], p[4 * i + 1], p[4 * i + 2]);
                darken[i] = 1.0f + v[i] * (1.0f - highlights * smoothstep(0.4f, 1.0f, y));
            } else {
                darken[i] = 1.0f + v[i];
            }
        }
        float* o = out + 4 * start;
        int i = 0;
#if defined(__AVX__)
        // Two pixels a step: the same operations as below. Eight pixels' values are loaded at
        // once and each pair spread over its two pixels' lanes.
        const __m256 colour8 = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0));
        const __m256 zero8 = _mm256_setzero_ps(), one8 = _mm256_set1_ps(1.0f);
        auto pair = [&](int at, __m256 vi, __m256 di) {
            const __m256 q = _mm256_loadu_ps(p + 4 * at);
            const __m256 darker = _mm256_mul_ps(q, di);
            const __m256 lighter = _mm256_add_ps(q, _mm256_mul_ps(vi, _mm256_max_ps(zero8, _mm256_sub_ps(one8, q))));
            const __m256 mixed = _mm256_blendv_ps(lighter, darker, _mm256_cmp_ps(vi, zero8, _CMP_LT_OQ));
            _mm256_storeu_ps(o + 4 * at, _mm256_blendv_ps(q, mixed, colour8));
        };
#if defined(VZ_KERNEL_REGISTERS)
        // A register of pixels' values at once (eight or sixteen), each spread over its pixel's
        // lanes in the registers of pixels (two or four each): pair's operations.
        {
            using namespace vzk::simd;
            for (; i + kLanes <= m; i += kLanes) {
                const V vs = loadPlane(v + i), ds = loadPlane(darken + i);
                for (int k = 0; k < 4; ++k) {
                    const V q = loadFloats(p + 4 * i + kLanes * k);
                    const V vi = spreadOverPixels(vs, k);
                    const V darker = mul(q, spreadOverPixels(ds, k));
                    const V lighter = fmadd(vi, maxv(zero(), sub(splat(1.0f), q)), q);
                    storeFloats(o + 4 * i + kLanes * k, withAlphaOf(select(less(vi, zero()), lighter, darker), q));
                }
            }
        }
#endif
        for (; i + 2 <= m; i += 2)
            pair(i, _mm256_setr_ps(v[i], v[i], v[i], v[i], v[i + 1], v[i + 1], v[i + 1], v[i + 1]),
                 _mm256_setr_ps(darken[i], darken[i], darken[i], darken[i], darken[i + 1], darken[i + 1], darken[i + 1],
                                darken[i + 1]));
#endif
#if defined(__SSE2__)
        const __m128 colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        for (; i < m; ++i) {
            const __m128 q = _mm_loadu_ps(p + 4 * i);
            const __m128 vi = _mm_set1_ps(v[i]);
            // v < 0 darkens (q darken), otherwise lightens towards white (q + v max(0, 1 - q)).
            const __m128 darker = _mm_mul_ps(q, _mm_set1_ps(darken[i]));
            const __m128 lighter = _mm_add_ps(q, _mm_mul_ps(vi, _mm_max_ps(zero, _mm_sub_ps(one, q))));
            const __m128 dark = _mm_cmplt_ps(vi, zero);
            const __m128 mixed = _mm_or_ps(_mm_and_ps(dark, darker), _mm_andnot_ps(dark, lighter));
            _mm_storeu_ps(o + 4 * i, _mm_or_ps(_mm_and_ps(colour, mixed), _mm_andnot_ps(colour, q)));
        }
#endif
        for (; i < m; ++i) {
            const float* q = p + 4 * i;
            float* r = o + 4 * i;
            const float alpha = q[3];
            for (int c = 0; c < 3; ++c) r[c] = v[i] < 0.0f ? q[c] * darken[i] : q[c] + v[i] * maxf(0.0f, 1.0f - q[c]);
            r[3] = alpha;
        }
    }
}

}  // namespace

VZ_KERNEL void vz_vignette(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                           int count, float x0, float y0) {
    VZ_REQUIRE(1, 9);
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
    const float lo = centre - width, invWidth = 1.0f / (2.0f * width);
    const float dy = absf(y0 + 0.5f - cy) * invHH;
    const float dyn = powf(dy, n);
    auto run = [&](auto ellipse, auto keepHighlights) {
        vignetteSpan<decltype(ellipse)::value, decltype(keepHighlights)::value>(out, in, count, x0, cx, invHW, n, invN,
                                                                                dy, dyn, amount, lo, invWidth, highlights);
    };
    using yes = std::true_type;
    using no = std::false_type;
    if (n == 2.0f) {
        if (highlights != 0.0f) run(yes{}, yes{});
        else run(yes{}, no{});
    } else {
        if (highlights != 0.0f) run(no{}, yes{});
        else run(no{}, no{});
    }
}

// Lens vignetting correction: with q the squared distance from the centre over the squared half
// diagonal (1 in the corners), the channels are multiplied by 2^(amount (0.6 q + 0.4 q^2)),
// so +1 brightens the corners by one stop. Arguments: (centre x, centre y, 1 / r^2, -); amount.
VZ_KERNEL void vz_lens_vignette(float* out, const float* const* inputs, int inputCount, const float* args,
                                int argCount, int count, float x0, float y0) {
    VZ_REQUIRE(1, 5);
    const float* in = inputs[0];
    const float cx = args[0], cy = args[1], invR2 = args[2], amount = args[4];
    const float dy2 = (y0 + 0.5f - cy) * (y0 + 0.5f - cy);
    int first = 0;
#if defined(VZ_KERNEL_REGISTERS)
    // A register of pixels at a time (positions in load's lane order); the loop below takes the rest.
    using namespace vzk::simd;
    for (; first + kLanes <= count; first += kLanes) {
        const V column = toFloat(addInt(splatInt(first), lanePixels()));
        const V dx = sub(add(add(splat(x0), column), splat(0.5f)), splat(cx));
        const V q = mul(fmadd(dx, dx, splat(dy2)), splat(invR2));
        const V stops = fmadd(splat(0.6f), q, mul(mul(splat(0.4f), q), q));
        storeScaled(out + 4 * first, load(in + 4 * first), exp2v(mul(splat(amount), stops)));
    }
#endif
    float k[kBlockPixels];
    for (int start = first; start < count; start += kBlockPixels) {
        const int n = count - start < kBlockPixels ? count - start : kBlockPixels;
        for (int i = 0; i < n; ++i) {
            float dx = x0 + float(start + i) + 0.5f - cx;
            float q = (dx * dx + dy2) * invR2;
            k[i] = exp2f(amount * (0.6f * q + 0.4f * q * q));
        }
        scaleColour(out + 4 * start, in + 4 * start, k, n);
    }
}

// Radial lens distortion (warp): each output position samples the source at
// c + (p - c)(1 + k q), q the squared distance over the squared half diagonal; negative k pulls
// the frame's edges outward, which corrects barrel distortion.
// Arguments: (centre x, centre y, 1 / r^2, k).
VZ_KERNEL void vz_distortion(float* sourceXY, const float* args, int argCount, int count, float x0, float y0) {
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
