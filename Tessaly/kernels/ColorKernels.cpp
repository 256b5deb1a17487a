// Colour kernels: saturation, the eight-band colour mixer, grading and chroma smoothing.

#include <initializer_list>

#include "Tessaly/kernels/KernelMath.h"
#include "Tessaly/kernels/KernelRegisters.h"

using namespace vzk;

// Saturation and vibrance around the pixel's luminance Y: rgb' = Y + (rgb - Y) f with
// f = max(0, (1 + saturation)(1 + vibrance (1 - s))), s = (max - min) / max clamped to [0, 1],
// so vibrance acts most on dull colours and saturation -1 gives grey.
VZ_KERNEL void vz_vibrance_saturation(float* out, const float* const* inputs, int inputCount, const float* args,
                                      int argCount, int count, float, float) {
    VZ_REQUIRE(1, 2);
    const float* in = inputs[0];
    const float vibrance = args[0], saturation = 1.0f + args[1];
    int first = 0;
#if defined(VZ_KERNEL_REGISTERS)
    // A register of pixels at a time; the loop below takes the rest.
    using namespace vzk::simd;
    for (; first + kLanes <= count; first += kLanes) {
        const Pixels p = load(in + 4 * first);
        const V y = luma(p.r, p.g, p.b);
        const V mx = maxv(p.r, maxv(p.g, p.b)), mn = minv(p.r, minv(p.g, p.b));
        const V s = keep(greater(mx, splat(1e-9f)), clampv(divide(sub(mx, mn), mx), 0.0f, 1.0f));
        // The product and sum apart, as the compiler leaves them (the clamp of s becomes selects).
        const V boost = add(roundedProduct(splat(vibrance), sub(splat(1.0f), s)), splat(1.0f));
        const V f = maxv(zero(), mul(boost, splat(saturation)));
        auto channel = [&](V c) { return fmadd(sub(c, y), f, y); };
        store(out + 4 * first, channel(p.r), channel(p.g), channel(p.b), p.a);
    }
#endif
#pragma GCC ivdep
    for (int i = first; i < count; ++i) {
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
// for them, the common case. The hue's position among the band centres lies between two
// neighbouring centres k and k + 1 (band 8 is band 0 again); every other band's share is
// exactly 0, so only those two are looked up, in tables of ten bands (8 and 9 repeat 0 and 1),
// with the same operations and sums as over all eight bands. The lookups do not vectorise
// beside the stores to out (which may be the input), so a first loop per block finds each
// pixel's weighted shifts and a second applies them. The rotation's angle never exceeds
// 30 degrees, so its sine and cosine need no range reduction.
template <bool Rotate, bool Brighten>
void hslSpan(float* out, const float* in, const float* args, int count) {
    float hue[10], sat[10], lum[10];
    for (int band = 0; band < 10; ++band) {
        hue[band] = args[band % 8] * (kPi / 180.0f);
        sat[band] = args[8 + band % 8];
        lum[band] = args[16 + band % 8];
    }
    const float inv3 = 1.0f / 3.0f, invSqrt3 = 0.57735027f;
    int first = 0;
#if defined(VZ_KERNEL_REGISTERS)
    // A register of pixels at a time, four groups side by side (two left the processor waiting
    // on the encoding's chains); a band's entry is looked up from a table of eight (bands 8 and 9
    // are 0 and 1: the index's low three bits). The loops below take the rest.
    {
        using namespace vzk::simd;
        const V hues = table8(hue), sats = table8(sat), lums = table8(lum);
        const V tiny = splat(1e-12f);
        // Hues whose neighbouring bands all ask for nothing get weights of exactly +0 (shares and
        // gate are finite and at least +0), so a group of such pixels skips its encoding and hue.
        // The hue's sextant is judged on linear channels, the largest at least 1 % above the
        // others (then its encoded value is the largest by far more than the encoding's error):
        // red largest gives positions (6 2/3, 8] or [0, 2), green (2, 4), blue (4, 6 2/3); the
        // second largest (again by 1 %, or both encoded to 0) narrows them to one sextant. A band
        // at a share of 0 adds +0 when its entries are finite, so only non-finite arguments turn
        // the shortcut off.
        bool zeroBand[8], finite = true;
        for (int band = 0; band < 8; ++band) {
            zeroBand[band] = hue[band] == 0.0f && sat[band] == 0.0f && lum[band] == 0.0f;
            finite &= hue[band] - hue[band] == 0.0f && sat[band] - sat[band] == 0.0f && lum[band] - lum[band] == 0.0f;
        }
        auto bands = [&](std::initializer_list<int> list) {
            bool all = finite;
            for (int band : list) all &= zeroBand[band];
            return all;
        };
        // Per largest channel: its two sextants dead, or one of them: the one after its centre
        // (the next channel around the hexcone second largest) or the one before.
        struct Arc {
            bool whole, after, before;
            bool any() const { return whole || after || before; }
        };
        const Arc red{bands({6, 7, 0, 1, 2}), bands({0, 1, 2}), bands({6, 7, 0})};
        const Arc green{bands({2, 3, 4}), bands({3, 4}), bands({2, 3})};
        const Arc blue{bands({4, 5, 6, 7}), bands({5, 6, 7}), bands({4, 5, 6})};
        const bool skipping = red.any() || green.any() || blue.any();
        // Lanes whose hue lies in a dead arc: x the largest channel (below 1e30, the others below
        // 0.99 x, and above 1e-20, where the encoded channels differ by more than the hue's 1e-12);
        // y the next channel around the hexcone (red, green, blue, red) and z the one before,
        // whose order picks the sextant.
        auto arcDead = [&](const Arc& arc, V x, V y, V z) {
            const V margin = splat(0.99f), cx = mul(x, margin);
            const M largest = maskAnd(maskAnd(greater(x, splat(1e-20f)), less(x, splat(1e30f))),
                                      maskAnd(less(y, cx), less(z, cx)));
            if (arc.whole) return largest;
            M sextant = noLanes();
            if (arc.after) sextant = less(z, mul(y, margin));
            if (arc.before) sextant = maskOr(sextant, less(y, mul(z, margin)));
            return maskAnd(largest, sextant);
        };
        auto allDead = [&](const Pixels& x) {
            M dead = noLanes();
            if (red.any()) dead = arcDead(red, x.r, x.g, x.b);
            if (green.any()) dead = maskOr(dead, arcDead(green, x.g, x.b, x.r));
            if (blue.any()) dead = maskOr(dead, arcDead(blue, x.b, x.r, x.g));
            return allLanes(dead);
        };
        // Dead hues come in regions: after a group that is not, only every fourth is tested (the
        // test costs a tenth of a group's work).
        bool lastDead = true;
        unsigned probe = 0;
        constexpr int kGroups = 4;
        for (; first + kLanes <= count;) {
            // Fewer groups at the end of the span.
            const int n = (count - first) / kLanes < kGroups ? (count - first) / kLanes : kGroups;
            Pixels p[kGroups];
            V angle[kGroups], chroma[kGroups], gain[kGroups];
            for (int g = 0; g < n; ++g) {
                p[g] = load(in + 4 * (first + kLanes * g));
                if (skipping && (lastDead || (++probe & 3) == 0)) {
                    lastDead = allDead(p[g]);
                    if (lastDead) {
                        angle[g] = chroma[g] = gain[g] = zero();
                        continue;
                    }
                }
                const V r = powv(p[g].r, 1.0f / 2.2f), gr = powv(p[g].g, 1.0f / 2.2f), b = powv(p[g].b, 1.0f / 2.2f);
                // hueSaturation
                const V mx = maxv(r, maxv(gr, b)), mn = minv(r, minv(gr, b));
                const V d = sub(mx, mn);
                const V dd = maxv(d, tiny), ms = maxv(bitAndNot(splat(-0.0f), mx), tiny);
                const V q = divide(splat(1.0f), mul(dd, ms));
                const M chromatic = greater(d, tiny);
                const V inv = keep(chromatic, mul(ms, q));
                V hr = mul(inv, sub(gr, b));
                hr = select(less(hr, zero()), hr, add(hr, splat(6.0f)));
                const V hg = fmadd(sub(b, r), inv, splat(2.0f));
                V h = fmadd(sub(r, gr), inv, splat(4.0f));
                h = select(equal(mx, gr), h, hg);
                h = select(equal(mx, r), h, hr);
                h = keep(chromatic, mul(splat(60.0f), h));
                const V s = keep(greater(mx, tiny), mul(mul(q, dd), d));
                const V gate = smoothstepv(0.0f, 1.0f, mul(splat(4.0f), s));
                const V position = select(less(h, splat(60.0f)),
                                          select(less(h, splat(180.0f)),
                                                 fmadd(sub(h, splat(180.0f)), splat(1.0f / 45.0f), splat(4.0f)),
                                                 fmadd(sub(h, splat(60.0f)), splat(1.0f / 60.0f), splat(2.0f))),
                                          mul(h, splat(1.0f / 30.0f)));
                const VI k = truncated(position);
                const VI next = addInt(k, splatInt(1));
                const V tLow = clampv(sub(splat(1.0f), sub(position, toFloat(k))), 0.0f, 1.0f);
                const V tHigh = clampv(sub(splat(1.0f), sub(toFloat(next), position)), 0.0f, 1.0f);
                const V low = mul(mul(tLow, tLow), fnmadd(splat(2.0f), tLow, splat(3.0f)));
                const V high = mul(mul(tHigh, tHigh), fnmadd(splat(2.0f), tHigh, splat(3.0f)));
                const M wrap = equalInt(k, splatInt(7));
                const VI firstBand = selectInt(wrap, k, splatInt(0));  // band 8 is band 0
                const VI secondBand = selectInt(wrap, next, k);
                const V firstShare = select(wrap, low, high);
                const V secondShare = select(wrap, high, low);
                // The gated shares are rounded on their own (the loops keep them in arrays).
                auto weighted = [&](V table) {
                    const V sum = fmadd(firstShare, lookup8(table, firstBand), zero());
                    return roundedProduct(fmadd(secondShare, lookup8(table, secondBand), sum), gate);
                };
                angle[g] = Rotate ? weighted(hues) : mul(zero(), gate);
                chroma[g] = weighted(sats);
                gain[g] = Brighten ? weighted(lums) : mul(zero(), gate);
            }
            for (int g = 0; g < n; ++g) {
                const V r = p[g].r, gr = p[g].g, b = p[g].b;
                const V y = luma(r, gr, b);
                V rr = r, rg = gr, rb = b;
                if constexpr (Rotate) {
                    // sincosQuarter
                    const V x = angle[g], x2 = mul(x, x);
                    V sn = fmadd(x2, splat(2.7557319e-6f), splat(-1.9841270e-4f));
                    sn = fmadd(x2, sn, splat(8.3333333e-3f));
                    sn = fmadd(x2, sn, splat(-1.6666667e-1f));
                    sn = mul(fmadd(sn, x2, splat(1.0f)), x);
                    V cs = fnmadd(x2, splat(2.7557319e-7f), splat(2.4801587e-5f));
                    cs = fmadd(cs, x2, splat(-1.3888889e-3f));
                    cs = fmadd(cs, x2, splat(4.1666667e-2f));
                    cs = fmadd(cs, x2, splat(-0.5f));
                    cs = fmadd(cs, x2, splat(1.0f));
                    const V mean = mul(add(b, add(r, gr)), splat(inv3));
                    const V rest = sub(splat(1.0f), cs);
                    const V turn = mul(sn, splat(invSqrt3));
                    rr = fmadd(turn, sub(b, gr), fmadd(mean, rest, mul(r, cs)));
                    rg = fmadd(turn, sub(r, b), fmadd(mean, rest, mul(gr, cs)));
                    rb = fmadd(turn, sub(gr, r), fmadd(mean, rest, mul(b, cs)));
                    const V shift = sub(y, luma(rr, rg, rb));
                    rr = add(rr, shift);
                    rg = add(rg, shift);
                    rb = add(rb, shift);
                }
                const V f = maxv(zero(), add(splat(1.0f), chroma[g]));
                auto channel = [&](V c) {
                    const V v = fmadd(sub(c, y), f, y);
                    return Brighten ? mul(v, exp2v(gain[g])) : v;
                };
                store(out + 4 * (first + kLanes * g), channel(rr), channel(rg), channel(rb), p[g].a);
            }
            first += kLanes * n;
        }
    }
#endif
    constexpr int kBlock = 256;
    float encodedR[kBlock], encodedG[kBlock], encodedB[kBlock], angles[kBlock], chromas[kBlock], gains[kBlock];
    for (int start = first; start < count; start += kBlock) {
        const int n = count - start < kBlock ? count - start : kBlock;
        const float* source = in + 4 * start;
        for (int i = 0; i < n; ++i) {
            const float* p = source + 4 * i;
            encodedR[i] = powf(p[0], 1.0f / 2.2f);
            encodedG[i] = powf(p[1], 1.0f / 2.2f);
            encodedB[i] = powf(p[2], 1.0f / 2.2f);
        }
        for (int i = 0; i < n; ++i) {
            float h, s;
            hueSaturation(encodedR[i], encodedG[i], encodedB[i], h, s);
            float gate = smoothstep(0.0f, 1.0f, 4.0f * s);
            // The hue as a position among the band centres (band k at k, 360 degrees at 8):
            // band k's share is S(1 - |position - k|), 0 beyond the two neighbouring centres.
            float position = h < 60.0f ? h * (1.0f / 30.0f)
                                       : (h < 180.0f ? 2.0f + (h - 60.0f) * (1.0f / 60.0f) : 4.0f + (h - 180.0f) * (1.0f / 45.0f));
            // position is in [0, 8]: the lower centre k in [0, 8].
            int k = int(position);
            float tLow = clamp01(1.0f - (position - float(k)));
            float tHigh = clamp01(1.0f - (float(k + 1) - position));
            float low = tLow * tLow * (3.0f - 2.0f * tLow);
            float high = tHigh * tHigh * (3.0f - 2.0f * tHigh);
            // Summed in band order from 0, one product at a time, so fused multiply-adds round
            // as over all eight bands: red (band 0) comes first when it is the upper neighbour.
            bool wrap = k == 7;
            int first = wrap ? 8 : k, second = wrap ? 7 : k + 1;
            float firstShare = wrap ? high : low, secondShare = wrap ? low : high;
            float dh = 0.0f, ds = 0.0f, dl = 0.0f;
            if constexpr (Rotate) {
                dh += firstShare * hue[first];
                dh += secondShare * hue[second];
            }
            ds += firstShare * sat[first];
            ds += secondShare * sat[second];
            if constexpr (Brighten) {
                dl += firstShare * lum[first];
                dl += secondShare * lum[second];
            }
            angles[i] = dh * gate;
            chromas[i] = ds * gate;
            gains[i] = dl * gate;
        }
        float* o = out + 4 * start;
#pragma GCC ivdep
        for (int i = 0; i < n; ++i) {
            const float* p = source + 4 * i;
            float r = p[0], g = p[1], b = p[2], alpha = p[3];
            float y = luma(r, g, b);
            float rr = r, rg = g, rb = b;
            if constexpr (Rotate) {
                // Rotation about the axis (1, 1, 1): positive angles turn red towards green.
                float sn, cs;
                sincosQuarter(angles[i], sn, cs);
                float mean = (r + g + b) * inv3 * (1.0f - cs);
                float k = sn * invSqrt3;
                rr = cs * r + mean + k * (b - g);
                rg = cs * g + mean + k * (r - b);
                rb = cs * b + mean + k * (g - r);
                float shift = y - luma(rr, rg, rb);
                rr += shift; rg += shift; rb += shift;
            }
            float f = maxf(0.0f, 1.0f + chromas[i]);
            float e = Brighten ? exp2f(gains[i]) : 1.0f;
            float* q = o + 4 * i;
            q[0] = (y + (rr - y) * f) * e;
            q[1] = (y + (rg - y) * f) * e;
            q[2] = (y + (rb - y) * f) * e;
            q[3] = alpha;
        }
    }
}

bool anyNonZero(const float* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (values[i] != 0.0f) return true;
    }
    return false;
}

}  // namespace

VZ_KERNEL void vz_hsl(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                      int count, float, float) {
    VZ_REQUIRE(1, 24);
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
namespace {

// out pixel i = in pixel i with r, g, b times kr[i], kg[i], kb[i] and then (Scaled) ke[i], alpha
// as it was: the same products, in the same order, as per channel. out may alias in.
template <bool Scaled>
inline void scaleChannels(float* out, const float* in, const float* kr, const float* kg, const float* kb,
                          const float* ke, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 one = _mm_set1_ps(1.0f);
    for (; i + 4 <= n; i += 4) {
        __m128 f0 = _mm_loadu_ps(kr + i), f1 = _mm_loadu_ps(kg + i), f2 = _mm_loadu_ps(kb + i), f3 = one;
        _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
        const __m128 e = Scaled ? _mm_loadu_ps(ke + i) : one;
        auto pixel = [&]<int Lane>(__m128 factors, int at) {
            const __m128 p = _mm_loadu_ps(in + 4 * at);
            __m128 scaled = _mm_mul_ps(p, factors);
            if (Scaled) scaled = _mm_mul_ps(scaled, broadcastLane<Lane>(e));
            _mm_storeu_ps(out + 4 * at, _mm_or_ps(_mm_and_ps(colour, scaled), _mm_andnot_ps(colour, p)));
        };
        pixel.template operator()<0>(f0, i);
        pixel.template operator()<1>(f1, i + 1);
        pixel.template operator()<2>(f2, i + 2);
        pixel.template operator()<3>(f3, i + 3);
    }
#endif
    for (; i < n; ++i) {
        const float* p = in + 4 * i;
        float* o = out + 4 * i;
        const float e = Scaled ? ke[i] : 1.0f;
        const float alpha = p[3];
        o[0] = p[0] * kr[i] * e; o[1] = p[1] * kg[i] * e; o[2] = p[2] * kb[i] * e; o[3] = alpha;
    }
}

// The grading loop; Luminance: a wheel changes luminance (otherwise the factor is exactly 1).
// Per block, the tone weights first and the channels after: each loop alone is a shorter chain
// of dependent steps (two logarithms and exponentials in a row), so more pixels are in flight.
template <bool Luminance>
__attribute__((noinline)) void gradingSpan(float* out, const float* in, const float* args, int count) {
    const float* sw = args;
    const float* mw = args + 4;
    const float* hw = args + 8;
    const float exponent = 1.5f + 2.0f * (1.0f - clamp01(args[12]));
    const float balancePower = exp2f(-clamp(args[13], -4.0f, 4.0f));
    // l = y^(bend / 2.2), so one log2 of y serves l and l^e.
    const float logScale = balancePower / 2.2f;
    int first = 0;
#if defined(VZ_KERNEL_REGISTERS)
    // A register of pixels at a time, eight groups a step at a time as the loops below go (they
    // take the rest): each step's groups are independent, so their chains overlap (four groups
    // left the processor waiting).
    {
        using namespace vzk::simd;
        constexpr int groups = 8;
        const V one = splat(1.0f);
        for (; first + kLanes <= count;) {
            const int n = (count - first) / kLanes < groups ? (count - first) / kLanes : groups;
            V logL[groups], lit[groups], ws[groups], wh[groups];
            for (int g = 0; g < n; ++g) {
                const Pixels p = load(in + 4 * (first + kLanes * g));
                const V y = clampv(luma(p.r, p.g, p.b), 0.0f, 1.0f);
                logL[g] = mul(log2v(maxv(y, splat(1e-12f))), splat(logScale));
                lit[g] = keep(greater(y, zero()), one);
            }
            for (int g = 0; g < n; ++g) {
                wh[g] = mul(exp2v(mul(splat(exponent), logL[g])), lit[g]);
                ws[g] = sub(one, mul(exp2v(logL[g]), lit[g]));
            }
            for (int g = 0; g < n; ++g) ws[g] = powv(ws[g], exponent);
            for (int g = 0; g < n; ++g) {
                const V wm = maxv(zero(), sub(sub(one, ws[g]), wh[g]));
                auto tint = [&](int c) { return fmadd(wh[g], splat(hw[c]), fmadd(ws[g], splat(sw[c]), mul(wm, splat(mw[c])))); };
                V factors[4];
                interleave(maxv(zero(), add(one, tint(0))), maxv(zero(), add(one, tint(1))), maxv(zero(), add(one, tint(2))),
                           one, factors);
                const V e = Luminance ? exp2v(tint(3)) : one;
                const float* source = in + 4 * (first + kLanes * g);
                float* target = out + 4 * (first + kLanes * g);
                for (int k = 0; k < 4; ++k) {
                    const V pixels = loadFloats(source + kLanes * k);
                    V scaled = mul(pixels, factors[k]);
                    if (Luminance) scaled = mul(scaled, spreadOverPixels(e, k));
                    storeFloats(target + kLanes * k, withAlphaOf(scaled, pixels));
                }
            }
            first += kLanes * n;
        }
    }
#endif
    constexpr int kBlock = 256;
    float logs[kBlock], lits[kBlock], shadows[kBlock], highlights[kBlock];
    for (int start = first; start < count; start += kBlock) {
        const int n = count - start < kBlock ? count - start : kBlock;
        const float* source = in + 4 * start;
        for (int i = 0; i < n; ++i) {
            const float* p = source + 4 * i;
            float y = clamp01(luma(p[0], p[1], p[2]));
            logs[i] = log2f(maxf(y, 1e-12f)) * logScale;
            // Black has l = 0: a factor rather than a choice, which vectorises in both forms.
            lits[i] = y > 0.0f ? 1.0f : 0.0f;
        }
        for (int i = 0; i < n; ++i) {
            float logL = logs[i], lit = lits[i];
            float l = exp2f(logL) * lit;
            highlights[i] = exp2f(exponent * logL) * lit;
            shadows[i] = 1.0f - l;
        }
        for (int i = 0; i < n; ++i) shadows[i] = powf(shadows[i], exponent);
        // The channel factors into arrays, then whole pixels written (a loop storing the channels
        // one by one costs as much as the maths); the shadows' and highlights' arrays take them.
        float* kr = logs;
        float* kg = lits;
        float* kb = shadows;
        float* ke = highlights;
        for (int i = 0; i < n; ++i) {
            float ws = shadows[i], wh = highlights[i];
            float wm = maxf(0.0f, 1.0f - ws - wh);
            float tr = ws * sw[0] + wm * mw[0] + wh * hw[0];
            float tg = ws * sw[1] + wm * mw[1] + wh * hw[1];
            float tb = ws * sw[2] + wm * mw[2] + wh * hw[2];
            if (Luminance) ke[i] = exp2f(ws * sw[3] + wm * mw[3] + wh * hw[3]);
            kr[i] = maxf(0.0f, 1.0f + tr);
            kg[i] = maxf(0.0f, 1.0f + tg);
            kb[i] = maxf(0.0f, 1.0f + tb);
        }
        scaleChannels<Luminance>(out + 4 * start, source, kr, kg, kb, ke, n);
    }
}

}  // namespace

VZ_KERNEL void vz_color_grading(float* out, const float* const* inputs, int inputCount, const float* args,
                                int argCount, int count, float, float) {
    VZ_REQUIRE(1, 16);
    prefetchSpan(out, inputs[0], count);
    if (args[3] != 0.0f || args[7] != 0.0f || args[11] != 0.0f) gradingSpan<true>(out, inputs[0], args, count);
    else gradingSpan<false>(out, inputs[0], args, count);
}

// Colour-noise smoothing: keeps the pixel's luminance and moves its chroma (rgb - Y) towards the
// blurred image's chroma by the strength, clamped to [0, 1].
// Arguments: blurred image; strength.
VZ_KERNEL void vz_chroma_smooth(float* out, const float* const* inputs, int inputCount, const float* args,
                                int argCount, int count, float, float) {
    VZ_REQUIRE(2, 1);
    const float* in = inputs[0];
    const float* blurred = inputs[1];
    const float t = clamp01(args[0]);
    int first = 0;
#if defined(VZ_KERNEL_REGISTERS)
    // A register of pixels at a time; the loop below takes the rest.
    {
        using namespace vzk::simd;
        for (; first + kLanes <= count; first += kLanes) {
            const Pixels p = load(in + 4 * first), q = load(blurred + 4 * first);
            const V y = luma(p.r, p.g, p.b), yb = luma(q.r, q.g, q.b);
            auto channel = [&](V c, V blurredC) { return fmadd(splat(t), sub(sub(blurredC, yb), sub(c, y)), c); };
            store(out + 4 * first, channel(p.r, q.r), channel(p.g, q.g), channel(p.b, q.b), p.a);
        }
    }
#endif
#pragma GCC ivdep
    for (int i = first; i < count; ++i) {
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
