// Point-colour kernels: selection by OKLCh distance to a picked colour, and the adjustment.

#include "Tessaly/kernels/KernelMath.h"
#include "Tessaly/kernels/KernelRegisters.h"

using namespace vzk;

namespace {

// OKLab lightness from the cube roots of LMS: L = k0 l + k1 m - k2 s.
constexpr double kOkL0 = 0.2104542553, kOkL1 = 0.7936177850, kOkL2 = 0.0040720468;

struct Selection {
    float lightness, chroma, hue;
    float hueInner, hueScale, chromaInner, chromaScale, lightnessInner, lightnessScale;
    float darkCube, brightCube;
    // Past these distances beyond the inner widths, t >= 1 certainly (NaN where no distance is).
    float lightnessBeyond, chromaBeyond;

    // The spans' reciprocals once per call: the per-pixel weight then has no division.
    explicit Selection(const float* a) {
        lightness = a[0]; chroma = a[1]; hue = a[2];
        hueInner = a[4];
        hueScale = 1.0f / (maxf(a[5], a[4] + 1e-6f) - a[4]);
        chromaInner = a[6];
        const float chromaSpan = maxf(a[7], a[6] + 1e-6f) - a[6];
        chromaScale = 1.0f / chromaSpan;
        lightnessInner = a[8];
        const float lightnessSpan = maxf(a[9], a[8] + 1e-6f) - a[8];
        lightnessScale = 1.0f / lightnessSpan;
        // A distance d >= span (1 + 1e-4) gives t = d (1 / span) >= 1 whatever the rounding of
        // the reciprocal and product; a span of 0 or beyond 1e30 (t may be NaN) excludes nothing.
        auto beyond = [](float span) {
            return span > 1e-30f && span < 1e30f ? span * 1.0001f : __builtin_nanf("");
        };
        lightnessBeyond = beyond(lightnessSpan);
        chromaBeyond = beyond(chromaSpan);
        // Lightness bounds in linear LMS (see mayBeInside), with a margin of 1e-3 in L for
        // the rounding of the cube roots and sums. A NaN argument leaves both bounds unusable.
        const double outer = double(maxf(a[9], a[8] + 1e-6f)) + 1e-3;
        const double darkest = (double(lightness) - outer) / ((kOkL0 + kOkL1) * (1 + 1e-5));
        const double brightest = (double(lightness) + outer) / ((kOkL0 + kOkL1 - 2 * kOkL2) * (1 - 1e-5));
        darkCube = darkest > 0 ? float(darkest * darkest * darkest * (1 - 1e-5)) : -1.0f;
        // (Above 1e30 the cube root saturates, so far beyond any lightness the test stays off.)
        brightCube = brightest > 0 && brightest < 1e6 ? float(brightest * brightest * brightest * (1 + 1e-5)) : 3e38f;
    }

    // 1 where the OKLab lightness of LMS (pl, pm, ps) may lie within the outer width, 0 where it
    // is certainly beyond (the weight is then 0, far below the adjustment's threshold), judged
    // without cube roots; tests joined by bit operations so the loop over a span vectorises.
    // L = k0 l + k1 m - k2 s with l, m, s the cube roots of the LMS values pl, pm, ps: where
    // all three are non-negative, L <= (k0 + k1) cbrt(max(pl, pm)), and where also
    // ps <= 8 min(pl, pm), L >= (k0 + k1 - 2 k2) cbrt(min(pl, pm)).
    std::uint32_t mayBeInside(float pl, float pm, float ps) const {
        float hi = maxf(pl, pm), lo = minf(pl, pm);
        // Each test is true where it cannot exclude the pixel. A NaN channel (or infinities of
        // both signs) makes all three values NaN, and NaN is never >= 0.
        const bool negative = !(minf(lo, ps) >= 0.0f);
        const bool notDark = !(hi < darkCube);
        const bool notBright = !(lo > brightCube);
        const bool notBounded = !(ps <= 8.0f * lo);
        return std::uint32_t(negative | (notDark & (notBright | notBounded)));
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

    // 0 where the weight of an OKLab colour is certainly 0: its lightness or chroma is beyond the
    // outer width, so that factor (1 - S(t)) is exactly 0 (the others lie in [0, 1]). The
    // lightness distance is the one weight() finds, bit for bit; the chroma may round apart from
    // weightOfOklab's (fused multiply-adds), so its distance keeps a margin of 1e-6 c.
    std::uint32_t mayWeigh(float L, float A, float B) const {
        float c = __builtin_sqrtf(A * A + B * B);
        float dL = absf(L - lightness) - lightnessInner;
        float dC = absf(c - chroma) - chromaInner;
        return std::uint32_t(!(dL >= lightnessBeyond) & !(dC >= chromaBeyond + 1e-6f * c));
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

// Pixels per block of the adjustment passes below, and per run judged on lightness alone.
constexpr int kBlock = 256, kRun = 32;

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

#if defined(VZ_KERNEL_REGISTERS)
namespace leaving {

using namespace vzk::simd;

// c0 x0 + c1 x1 + c2 x2 with the signs given, as the compiler contracts the sum: the first
// product fused with the second rounded on its own, the third fused into that.
template <bool MinusFirst, bool MinusSecond>
inline V sum3(float c0, V x0, float c1, V x1, float c2, V x2) {
    const V second = mul(splat(c1), x1);
    const V two = MinusFirst ? fmsub(splat(c0), x0, second) : fmadd(splat(c0), x0, second);
    return MinusSecond ? fnmadd(splat(c2), x2, two) : fmadd(splat(c2), x2, two);
}

// x where negative is clear, -x where it is set (cbrtf's absolute value and restored sign).
inline V negatedWhere(V x, M negative) { return select(negative, x, bitXor(x, splat(-0.0f))); }

// KernelMath's cbrtf.
inline V cbrtv(V x) {
    const M negative = less(x, zero());
    const V a = negatedWhere(x, negative);
    const V safe = clampv(a, 1e-30f, 1e30f);
    const VI third = truncated(mul(toFloat(asInt(safe)), splat(1.0f / 3.0f)));
    V r = asFloat(subInt(splatInt(0x54a22000), third));
    const V a3 = mul(safe, splat(1.0f / 3.0f));
    for (int step = 0; step < 2; ++step) {
        const V r3 = mul(mul(r, r), r);
        r = mul(r, fnmadd(a3, r3, splat(4.0f / 3.0f)));
    }
    const V r2 = mul(r, r);
    V y = mul(safe, r2);
    const V excess = fmsub(mul(y, y), y, safe);
    y = fnmadd(mul(excess, r2), splat(1.0f / 3.0f), y);
    y = keep(greater(a, splat(1e-30f)), y);
    return negatedWhere(y, negative);
}

// KernelMath's linearFromOklab, into c[0..2]. Apart: r and g with their first two products
// rounded on their own, as the compiler pairs them after the bisection (the step that gives the
// answer); fused as in the bisection's steps otherwise.
template <bool Apart>
inline void linearFromOklabv(V L, V A, V B, V (&c)[3]) {
    V l = fmadd(splat(0.2158037573f), B, fmadd(splat(0.3963377774f), A, L));
    V m = fnmadd(splat(0.0638541728f), B, fnmadd(splat(0.1055613458f), A, L));
    V s = fnmadd(splat(1.2914855480f), B, fnmadd(splat(0.0894841775f), A, L));
    l = mul(mul(l, l), l);
    m = mul(mul(m, m), m);
    s = mul(mul(s, s), s);
    if constexpr (Apart) {
        const V r = sub(roundedProduct(splat(4.0767416621f), l), roundedProduct(splat(3.3077115913f), m));
        const V g = add(roundedProduct(splat(-1.2684380046f), l), roundedProduct(splat(2.6097574011f), m));
        c[0] = fmadd(splat(0.2309699292f), s, r);
        c[1] = fnmadd(splat(0.3413193965f), s, g);
    } else {
        c[0] = sum3<true, false>(4.0767416621f, l, 3.3077115913f, m, 0.2309699292f, s);
        c[1] = sum3<false, true>(-1.2684380046f, l, 2.6097574011f, m, 0.3413193965f, s);
    }
    c[2] = sum3<true, false>(-0.0041960863f, l, 0.7034186147f, m, 1.7076147010f, s);
}

// For n pixels (r, g, b at their k in in; weights w) that leave the gamut: adjust (with an angle
// of at most pi/2) and bisectChroma's answer, a register of them at a time, into out (same k).
// The same operations as the scalar forms, fused as the compiler fuses those.
inline void bisect(const float* const (&in)[3], const float* w, const int* k, int n, float angle, float saturation,
                   float* const (&out)[3]) {
    for (int first = 0; first < n; first += kLanes) {
        alignas(64) float lanes[4][kLanes] = {};
        const int count = n - first < kLanes ? n - first : kLanes;
        for (int j = 0; j < count; ++j) {
            for (int c = 0; c < 3; ++c) lanes[c][j] = in[c][k[first + j]];
            lanes[3][j] = w[k[first + j]];
        }
        const V r = loadFloats(lanes[0]), g = loadFloats(lanes[1]), b = loadFloats(lanes[2]);
        const V weight = loadFloats(lanes[3]);
        // oklabFromLinear
        const V cl = cbrtv(sum3<false, false>(0.4122214708f, r, 0.5363325363f, g, 0.0514459929f, b));
        const V cm = cbrtv(sum3<false, false>(0.2119034982f, r, 0.6806995451f, g, 0.1073969566f, b));
        const V cs3 = cbrtv(sum3<false, false>(0.0883024619f, r, 0.2817188376f, g, 0.6299787005f, b));
        const V L = sum3<false, true>(0.2104542553f, cl, 0.7936177850f, cm, 0.0040720468f, cs3);
        const V A = sum3<true, false>(1.9779984951f, cl, 2.4285922050f, cm, 0.4505937099f, cs3);
        const V B = sum3<false, true>(0.0259040371f, cl, 0.7827717662f, cm, 0.8086757660f, cs3);
        // adjustOklab<true>: sincosQuarter of angle w
        const V x = mul(splat(angle), weight), x2 = mul(x, x);
        V sn = fmadd(x2, splat(2.7557319e-6f), splat(-1.9841270e-4f));
        sn = fmadd(x2, sn, splat(8.3333333e-3f));
        sn = fmadd(x2, sn, splat(-1.6666667e-1f));
        sn = mul(x, fmadd(x2, sn, splat(1.0f)));
        V cs = fnmadd(x2, splat(2.7557319e-7f), splat(2.4801587e-5f));
        cs = fmadd(x2, cs, splat(-1.3888889e-3f));
        cs = fmadd(x2, cs, splat(4.1666667e-2f));
        cs = fmadd(x2, cs, splat(-0.5f));
        cs = fmadd(x2, cs, splat(1.0f));
        const V scale = maxv(zero(), fmadd(splat(saturation), weight, splat(1.0f)));
        const V a2 = mul(fmsub(A, cs, mul(B, sn)), scale);
        const V b2 = mul(fmadd(A, sn, mul(B, cs)), scale);
        const V floor[3] = {sub(minv(zero(), r), splat(1e-7f)), sub(minv(zero(), g), splat(1e-7f)),
                            sub(minv(zero(), b), splat(1e-7f))};
        // bisectChroma
        V lo = zero(), hi = splat(1.0f);
        for (int step = 0; step < 10; ++step) {
            const V mid = mul(splat(0.5f), add(lo, hi));
            V t[3];
            linearFromOklabv<false>(L, mul(a2, mid), mul(b2, mid), t);
            const M ok = maskAnd(maskAnd(greaterOrEqual(t[0], floor[0]), greaterOrEqual(t[1], floor[1])),
                                 greaterOrEqual(t[2], floor[2]));
            lo = select(ok, lo, mid);
            hi = select(ok, mid, hi);
        }
        V result[3];
        linearFromOklabv<true>(L, mul(a2, lo), mul(b2, lo), result);
        for (int c = 0; c < 3; ++c) storeFloats(lanes[c], result[c]);
        for (int j = 0; j < count; ++j)
            for (int c = 0; c < 3; ++c) out[c][k[first + j]] = lanes[c][j];
    }
}

}  // namespace leaving
#endif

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
    std::uint32_t within[kBlock];
    // The judged pixels' LMS, then those of the runs that may be selected, gathered (at: their
    // place in the block), their weights and OKLab.
    float lmsL[kBlock], lmsM[kBlock], lmsS[kBlock], weights[kBlock], labL[kBlock], labA[kBlock], labB[kBlock];
    int at[kBlock], picked[kBlock];
    // The selected pixels: input channels, weight, OKLab (Shared), adjusted channels.
    float pr[kBlock], pg[kBlock], pb[kBlock], pw[kBlock], pL[kBlock], pA[kBlock], pB[kBlock];
    float qr[kBlock], qg[kBlock], qb[kBlock];
    unsigned char outside[kBlock];
    for (int start = 0; start < count; start += kBlock) {
        const int n = count - start < kBlock ? count - start : kBlock;
        const float* source = in + 4 * start;
        const float* ref = reference + 4 * start;
        float* o = out + 4 * start;
        // Runs of pixels whose lightness is certainly outside the selection (whole shadows, say)
        // skip the cube roots: their weight is exactly 0. The others are gathered for one long
        // weight loop (short loops over strided pixels end in scalar steps).
        // The LMS serves the test and the cube roots after it.
        const float* judged = Shared ? source : ref;
        for (int i = 0; i < n; ++i) {
            const float* p = judged + 4 * i;
            lmsFromLinear(p[0], p[1], p[2], lmsL[i], lmsM[i], lmsS[i]);
            within[i] = sel.mayBeInside(lmsL[i], lmsM[i], lmsS[i]);
        }
        int live = 0;
        for (int run = 0; run < n; run += kRun) {
            const int length = n - run < kRun ? n - run : kRun;
            // An or of the flags vectorises; a maximum of floats does not.
            std::uint32_t inside = 1;
            if (length == kRun) {
                inside = 0;
                for (int i = 0; i < kRun; ++i) inside |= within[run + i];
            }
            if (inside == 0) continue;
            // Gathered where they are: nothing moves until a run is dropped.
            if (live != run) {
                std::memmove(lmsL + live, lmsL + run, sizeof(float) * std::size_t(length));
                std::memmove(lmsM + live, lmsM + run, sizeof(float) * std::size_t(length));
                std::memmove(lmsS + live, lmsS + run, sizeof(float) * std::size_t(length));
            }
            for (int i = 0; i < length; ++i) at[live + i] = run + i;
            live += length;
        }
        // OKLab, then the weights, in two loops: each alone is a shorter chain of dependent
        // steps, so more pixels are in flight at once.
#pragma GCC ivdep
        for (int j = 0; j < live; ++j) oklabFromLms(lmsL[j], lmsM[j], lmsS[j], labL[j], labA[j], labB[j]);
        // Between them, groups of eight whose lightness or chroma are all beyond the selection
        // (most colours of a photo differ from the picked one in chroma) are dropped: their
        // weights are 0, and the hue and ramps of the weight cost more than this test.
#pragma GCC ivdep
        for (int j = 0; j < live; ++j) within[j] = sel.mayWeigh(labL[j], labA[j], labB[j]);
        int kept = 0;
        for (int group = 0; group < live; group += 8) {
            const int length = live - group < 8 ? live - group : 8;
            std::uint32_t near = 0;
            for (int i = 0; i < length; ++i) near |= within[group + i];
            if (near == 0) continue;
            for (int i = 0; i < length && kept != group; ++i) {
                labL[kept + i] = labL[group + i]; labA[kept + i] = labA[group + i]; labB[kept + i] = labB[group + i];
                at[kept + i] = at[group + i];
            }
            kept += length;
        }
        live = kept;
#pragma GCC ivdep
        for (int j = 0; j < live; ++j) weights[j] = sel.weightOfOklab(labL[j], labA[j], labB[j]);
        // Most blocks select nothing: an or of the tests vectorises, the compaction does not.
        std::uint32_t selected = 0;
        for (int j = 0; j < live; ++j) selected |= std::uint32_t(weights[j] > 1e-5f);
        int m = 0;
        for (int j = 0; j < live && selected; ++j) {
            picked[m] = j;
            m += weights[j] > 1e-5f;
        }
        if (m == 0 && out == in) continue;
        // Everything read from the input before anything is written: out may be the input.
        for (int k = 0; k < m; ++k) {
            const int j = picked[k], i = at[j];
            pr[k] = source[4 * i]; pg[k] = source[4 * i + 1]; pb[k] = source[4 * i + 2];
            pw[k] = weights[j];
            if constexpr (Shared) {
                pL[k] = labL[j]; pA[k] = labA[j]; pB[k] = labB[j];
            }
            picked[k] = i;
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
#if defined(VZ_KERNEL_REGISTERS)
        if constexpr (SmallAngle) {
            // The pixels that leave, bisected a register of them at a time.
            int leavers = 0;
            for (int k = 0; k < m; ++k) {
                at[leavers] = k;
                leavers += outside[k];
            }
            leaving::bisect({pr, pg, pb}, pw, at, leavers, angle, saturation, {qr, qg, qb});
            for (int j = 0; j < leavers; ++j) {
                const int k = at[j];
                float e = exp2f(luminance * pw[k]);
                float* q = o + 4 * picked[k];
                q[0] = qr[k] * e; q[1] = qg[k] * e; q[2] = qb[k] * e;
            }
            continue;
        }
#endif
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
VZ_KERNEL void vz_point_color(float* out, const float* const* inputs, int inputCount, const float* args,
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
    prefetchSpan(out, in, count);
    if (!shared) prefetchSpan(out, reference, count);
    const bool small = absf(angle) <= 1.57079632679f;
    if (shared && small) adjustSpan<true, true>(out, in, reference, sel, angle, saturation, luminance, count);
    else if (shared) adjustSpan<true, false>(out, in, reference, sel, angle, saturation, luminance, count);
    else if (small) adjustSpan<false, true>(out, in, reference, sel, angle, saturation, luminance, count);
    else adjustSpan<false, false>(out, in, reference, sel, angle, saturation, luminance, count);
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
