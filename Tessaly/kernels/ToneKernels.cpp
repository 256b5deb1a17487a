// Tone kernels: brightness and tonality of the linear working image.

#include <cstdint>
#include <cstring>

#include "Tessaly/kernels/KernelMath.h"
#include "Tessaly/kernels/KernelRegisters.h"

using namespace vzk;

namespace {
constexpr float kLog2MiddleGrey = -2.4739312f;  // log2(0.18)
constexpr float kLumaFloor = 1e-5f;
}  // namespace

// Base for tone mapping: r = g = b = log2 of the pixel's luminance (floored at 1e-5), alpha 1.
VZ_KERNEL void vz_log_luma(float* out, const float* const* inputs, int inputCount, const float*, int argCount,
                           int count, float, float) {
    VZ_REQUIRE(1, 0);
    const float* in = inputs[0];
    int first = 0;
#if defined(VZ_KERNEL_REGISTERS)
    // A register of pixels at a time; the loop below takes the rest. The groups of a block
    // take their logs side by side, so the chains overlap.
    using namespace vzk::simd;
    constexpr int groups = 8;
    for (; first + kLanes <= count;) {
        const int n = (count - first) / kLanes < groups ? (count - first) / kLanes : groups;
        V l[groups];
        for (int g = 0; g < n; ++g) {
            const Pixels p = load(in + 4 * (first + kLanes * g));
            l[g] = maxv(luma(p.r, p.g, p.b), splat(kLumaFloor));
        }
        for (int g = 0; g < n; ++g) l[g] = log2v(l[g]);
        for (int g = 0; g < n; ++g) store(out + 4 * (first + kLanes * g), l[g], l[g], l[g], splat(1.0f));
        first += kLanes * n;
    }
#endif
    float l[kBlockPixels];
    for (int start = first; start < count; start += kBlockPixels) {
        const int n = count - start < kBlockPixels ? count - start : kBlockPixels;
        const float* p = in + 4 * start;
#pragma GCC ivdep
        for (int i = 0; i < n; ++i) l[i] = log2f(maxf(luma(p[4 * i], p[4 * i + 1], p[4 * i + 2]), kLumaFloor));
        greyOpaque(out + 4 * start, l, n);
    }
}

// Tone in log2 luminance L, with B the blurred log luminance around the pixel:
//   local tone mapping: L = g + (B - g)(1 - 0.5 ltm) + (L - B)(1 + 0.3 ltm), g = log2(0.18)
//   shadows and highlights move L by up to 1.6 and 1.2 EV, weighted by the local zone (mostly B);
//   whites and blacks by up to 0.8 and 1.5 EV near the pixel's own white and black;
//   contrast scales the distance from middle grey by 1 + 0.6 contrast.
// The colour channels are multiplied by 2^(L' - L), so hue and saturation stay.
// Arguments: (shadows, highlights, whites, blacks), (contrast, local tone mapping, -, -). With
// Planes the blurred log luminance is a plane, one float per pixel, instead of its red channel.
namespace {

template <bool Planes>
void toneSpan(float* out, const float* in, const float* base, const float* args, int count) {
    constexpr int kStride = Planes ? 1 : 4;
    const float shadows = args[0] * 1.6f, highlights = args[1] * 1.2f;
    const float whites = args[2] * 0.8f, blacks = args[3] * 1.5f;
    const float contrast = 1.0f + 0.6f * args[4];
    const float ltm = args[5];
    const float baseScale = 1.0f - 0.5f * ltm, detailScale = 1.0f + 0.3f * ltm;
    const float zoneLow = -7.6438562f;  // log2(0.005): the deepest zone
    const float zoneSpan = 1.0f / 7.6438562f;
    prefetchSpan(out, in, count);
    int first = 0;
#if defined(VZ_KERNEL_REGISTERS)
    // A register of pixels at a time; the loop below takes the rest. The chain of log, ramps
    // and power of one group is long, so the groups of a block go through it a step at a time:
    // each step's groups are independent, and the processor overlaps them.
    using namespace vzk::simd;
    constexpr int groups = 8;
    for (; first + kLanes <= count;) {
        const int n = (count - first) / kLanes < groups ? (count - first) / kLanes : groups;
        V l[groups], e[groups];
        for (int g = 0; g < n; ++g) {
            const Pixels p = load(in + 4 * (first + kLanes * g));
            l[g] = log2v(maxv(luma(p.r, p.g, p.b), splat(kLumaFloor)));
        }
        for (int g = 0; g < n; ++g) {
            const float* at = base + kStride * (first + kLanes * g);
            const V b = Planes ? loadPlane(at) : loadRed(at);
            const V grey = splat(kLog2MiddleGrey);
            V t = fmadd(sub(b, grey), splat(baseScale), grey);
            t = fmadd(sub(l[g], b), splat(detailScale), t);
            const V mixed = fmadd(splat(0.75f), b, mul(splat(0.25f), l[g]));
            const V zone = clampv(mul(sub(mixed, splat(zoneLow)), splat(zoneSpan)), 0.0f, 1.0f);
            // Products and sums apart, as the compiler leaves them here (the ramps' clamps become
            // selects between the products and the adds). A ramp lies in [+0, 1], so its product
            // with a slider at zero is that zero, sign and all: the ramp is not needed (a mask's
            // tone often moves one slider alone).
            auto term = [&](float amount, auto ramp) { return amount == 0.0f ? splat(amount) : roundedProduct(ramp(), splat(amount)); };
            V shift = add(term(shadows, [&] { return smoothstepv<true>(0.2f, 0.75f, zone); }),
                          term(highlights, [&] { return smoothstepv(0.55f, 1.0f, zone); }));
            shift = add(shift, term(whites, [&] { return smoothstepv(-2.0f, 1.0f, l[g]); }));
            shift = add(shift, term(blacks, [&] { return smoothstepv<true>(-8.9657843f, -3.6438562f, l[g]); }));
            t = add(t, shift);
            const V lt = fmadd(sub(t, grey), splat(contrast), grey);
            e[g] = clampv(sub(lt, l[g]), -16.0f, 16.0f);
        }
        // Read again here: out may be in.
        for (int g = 0; g < n; ++g)
            storeScaled(out + 4 * (first + kLanes * g), load(in + 4 * (first + kLanes * g)), exp2v(e[g]));
        first += kLanes * n;
    }
#endif
    float k[kBlockPixels];
    for (int start = first; start < count; start += kBlockPixels) {
        const int n = count - start < kBlockPixels ? count - start : kBlockPixels;
        const float* p = in + 4 * start;
        const float* q = base + kStride * start;
#pragma GCC ivdep
        for (int i = 0; i < n; ++i) {
            float y = maxf(luma(p[4 * i], p[4 * i + 1], p[4 * i + 2]), kLumaFloor);
            float l = log2f(y);
            float b = q[kStride * i];
            float lt = kLog2MiddleGrey + (b - kLog2MiddleGrey) * baseScale + (l - b) * detailScale;
            float zone = clamp01((0.75f * b + 0.25f * l - zoneLow) * zoneSpan);
            float wS = 1.0f - smoothstep(0.2f, 0.75f, zone);
            float wH = smoothstep(0.55f, 1.0f, zone);
            float wW = smoothstep(-2.0f, 1.0f, l);          // from 0.25 up to 2.0 linear
            float wB = 1.0f - smoothstep(-8.9657843f, -3.6438562f, l);  // from 0.002 up to 0.08
            lt += shadows * wS + highlights * wH + whites * wW + blacks * wB;
            lt = kLog2MiddleGrey + (lt - kLog2MiddleGrey) * contrast;
            k[i] = exp2f(clamp(lt - l, -16.0f, 16.0f));
        }
        scaleColour(out + 4 * start, p, k, n);
    }
}

}  // namespace

VZ_KERNEL void vz_tone(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                       int count, float, float) {
    VZ_REQUIRE(2, 8);
    toneSpan<false>(out, inputs[0], inputs[1], args, count);
}

// vz_tone with the blurred log luminance as a plane, the same arithmetic. Arguments: base plane;
// as vz_tone.
VZ_KERNEL void vz_tone_planes(float* out, const float* const* inputs, int inputCount, const float* args,
                              int argCount, int count, float, float) {
    VZ_REQUIRE(2, 8);
    toneSpan<true>(out, inputs[0], inputs[1], args, count);
}

// Highlight roll-off per channel above the knee k: x' = k + (1 - k)(1 - e^(-(x - k) / (1 - k))),
// continuous with slope 1 at the knee and approaching 1; values at or below k stay.
VZ_KERNEL void vz_shoulder(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                           int count, float, float) {
    VZ_REQUIRE(1, 1);
    const float* in = inputs[0];
    const float knee = clamp(args[0], 0.0f, 0.999f);
    const float span = 1.0f - knee;
    const float rate = -1.44269504f / span;  // -log2(e) / (1 - k)
    int first = 0;
#if defined(VZ_KERNEL_REGISTERS)
    // Pixels in registers as they lie (every lane rolled off, alpha put back); the loop below
    // takes the rest.
    using namespace vzk::simd;
    constexpr int pixels = kLanes / 4;  // a register's
    auto roll = [&](V x, M above) {
        // 1 - 2^t with exp2f's last product fused into the subtraction, as the compiler does.
        const Exp2Factors e = exp2Factors(mul(sub(x, splat(knee)), splat(rate)));
        const V fall = fnmadd(e.polynomial, e.scale, splat(1.0f));
        const V rolled = add(splat(knee), roundedProduct(splat(span), fall));
        return withAlphaOf(select(above, x, rolled), x);
    };
    // Most pixels of a photo lie below the knee: a register's worth of pixels with no colour
    // channel above it is written as it is (in place, not at all).
    constexpr unsigned colourLanes = 0x7777u & kAllLanes;
    for (; first + kLanes <= count; first += kLanes) {
        V x[4];
        M above[4];
        unsigned any = 0;
        for (int k = 0; k < 4; ++k) {
            x[k] = loadFloats(in + 4 * first + kLanes * k);
            above[k] = greater(x[k], splat(knee));
            any |= laneBits(above[k]);
        }
        if ((any & colourLanes) == 0) {
            if (out != in)
                for (int k = 0; k < 4; ++k) storeFloats(out + 4 * first + kLanes * k, x[k]);
            continue;
        }
        for (int k = 0; k < 4; ++k) storeFloats(out + 4 * first + kLanes * k, roll(x[k], above[k]));
    }
    for (; first + pixels <= count; first += pixels) {
        const V x = loadFloats(in + 4 * first);
        storeFloats(out + 4 * first, roll(x, greater(x, splat(knee))));
    }
#endif
#pragma GCC ivdep
    for (int i = first; i < count; ++i) {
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

namespace {

// Two pixels as one vector (one register in the x86-64-v3 build, two in the baseline one).
using TwoPixels = float __attribute__((vector_size(32)));
using TwoPixelBits = std::int32_t __attribute__((vector_size(32)));

// out pixel i = in pixel i times gains, channel by channel; where keep is set (all bits) a
// channel is copied instead. out may alias in.
inline void scaleChannels(float* out, const float* in, int count, TwoPixels gains, TwoPixelBits keep) {
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        TwoPixels v;
        std::memcpy(&v, in + 4 * i, sizeof v);
        const TwoPixelBits scaled = reinterpret_cast<TwoPixelBits>(v * gains);
        const TwoPixels o = reinterpret_cast<TwoPixels>((scaled & ~keep) | (reinterpret_cast<TwoPixelBits>(v) & keep));
        std::memcpy(out + 4 * i, &o, sizeof o);
    }
    for (; i < count; ++i)
        for (int c = 0; c < 4; ++c) out[4 * i + c] = keep[c] ? in[4 * i + c] : in[4 * i + c] * gains[c];
}

}  // namespace

// Exposure: colour channels times 2^ev.
VZ_KERNEL void vz_exposure(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                           int count, float, float) {
    VZ_REQUIRE(1, 1);
    const float k = exp2f(args[0]);
    prefetchSpan(out, inputs[0], count);
    scaleChannels(out, inputs[0], count, TwoPixels{k, k, k, 1, k, k, k, 1}, TwoPixelBits{0, 0, 0, -1, 0, 0, 0, -1});
}

// Per-channel gains: (r, g, b, a) times (gr, gg, gb, ga).
VZ_KERNEL void vz_channel_gain(float* out, const float* const* inputs, int inputCount, const float* args,
                               int argCount, int count, float, float) {
    VZ_REQUIRE(1, 4);
    const float g0 = args[0], g1 = args[1], g2 = args[2], g3 = args[3];
    prefetchSpan(out, inputs[0], count);
    scaleChannels(out, inputs[0], count, TwoPixels{g0, g1, g2, g3, g0, g1, g2, g3}, TwoPixelBits{});
}
