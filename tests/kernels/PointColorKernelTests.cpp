// The point-colour kernel against the one-loop form it replaced, on both builds of the library.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Tessaly/kernels/KernelMath.h"
#include "Tessaly/render/KernelModule.h"

using namespace tessaly;
using namespace vzk;

namespace {

// The previous kernel, one loop per pixel with the bisection inline: the output to keep.
struct Selection {
    float lightness, chroma, hue;
    float hueInner, hueSpan, chromaInner, chromaSpan, lightnessInner, lightnessSpan;

    // Reads the selection from the front of the argument array: the picked lightness, chroma and
    // hue at 0 to 2, then inner and outer edge pairs for hue, chroma and lightness from index 4.
    explicit Selection(const float* a) {
        lightness = a[0]; chroma = a[1]; hue = a[2];
        hueInner = a[4];
        // Spans become divisors in weight(), so each is stored as outer minus inner: hue edges 10
        // and 40 give 30.
        hueSpan = maxf(a[5], a[4] + 1e-6f) - a[4];
        chromaInner = a[6];
        // With an outer edge at or below an inner one of ordinary chroma size, the span falls to
        // about 1e-6, giving a very steep edge instead of a division by zero.
        chromaSpan = maxf(a[7], a[6] + 1e-6f) - a[6];
        lightnessInner = a[8];
        lightnessSpan = maxf(a[9], a[8] + 1e-6f) - a[8];
    }

    // Each distance is rescaled to 0 at the inner edge and 1 at the outer, then faded with
    // smoothstep and multiplied together. With hue 30 and edges 10 and 40, a pixel at hue 55 is 25
    // away, so tH is 0.5 and, at full chroma, the hue factor is one half.
    float weight(float l, float c, float h) const {
        float tL = (absf(l - lightness) - lightnessInner) / lightnessSpan;
        float tC = (absf(c - chroma) - chromaInner) / chromaSpan;
        float tH = (hueDistance(h, hue) - hueInner) / hueSpan;
        // Hue means little near grey, so its influence ramps in as the smaller of the two chromas
        // goes from 0.004 to 0.030. Below that range hue cannot lower the weight.
        float tG = (minf(c, chroma) - 0.004f) / 0.026f;
        return (1.0f - smoothstep(0.0f, 1.0f, tL)) * (1.0f - smoothstep(0.0f, 1.0f, tC)) *
               (1.0f - smoothstep(0.0f, 1.0f, tG) * smoothstep(0.0f, 1.0f, tH));
    }
};

float weightOfLinear(const Selection& sel, const float* p) {
    float L, A, B;
    oklabFromLinear(p[0], p[1], p[2], L, A, B);
    float c = __builtin_sqrtf(A * A + B * B);
    float h = vzk::atan2f(B, A) * (180.0f / kPi);
    // atan2f gives negative angles for half the circle; this moves them into the 0 to 360 range
    // used by the picked hue.
    h = h < 0.0f ? h + 360.0f : h;
    h = c < 1e-9f ? 0.0f : h;
    return sel.weight(L, c, h);
}

bool meetsFloors(float r, float g, float b, float fr, float fg, float fb) { return r >= fr && g >= fg && b >= fb; }

// The weight comes from the reference pixel while the edit is applied to the input pixel, so the
// two buffers must stay distinct in meaning even though both hold four floats per pixel.
void previousPointColor(float* out, const float* in, const float* reference, const float* args, int count) {
    const Selection sel(args);
    const float angle = args[12], saturation = args[13], luminance = args[14];
    const bool display = args[15] > 0.5f;
    // A neutral edit copies the input exactly, avoiding rounding from the Oklab round trip.
    // Display mode is excluded because it changes the picture even when all three adjustments are
    // zero.
    if (angle == 0.0f && saturation == 0.0f && luminance == 0.0f && !display) {
        std::copy(in, in + 4 * count, out);
        return;
    }
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float w = weightOfLinear(sel, reference + 4 * i);
        float r = p[0], g = p[1], b = p[2];
        float* o = out + 4 * i;
        if (display) {
            // Display mode fades unselected pixels to their own luma and leaves selected ones in
            // colour; the adjustments are ignored.
            float y = luma(r, g, b);
            o[0] = mix(y, r, w); o[1] = mix(y, g, w); o[2] = mix(y, b, w); o[3] = p[3];
            continue;
        }
        float L, A, B;
        oklabFromLinear(r, g, b, L, A, B);
        float sn, cs;
        vzk::sincosf(angle * w, sn, cs);
        // Clamped at zero because a negative scale would flip the colour to its opposite hue.
        // Saturation 0.8 at weight 0.5 gives 1.4.
        float scale = maxf(0.0f, 1.0f + saturation * w);
        float a2 = (A * cs - B * sn) * scale;
        float b2 = (A * sn + B * cs) * scale;
        // A channel may go no lower than zero, or than its input value if that was already
        // negative, less a small allowance for rounding. Input -0.2 therefore keeps a floor near
        // -0.2, and input 0.5 gets one just under zero.
        float fr = minf(0.0f, r) - 1e-7f, fg = minf(0.0f, g) - 1e-7f, fb = minf(0.0f, b) - 1e-7f;
        float nr, ng, nb;
        linearFromOklab(L, a2, b2, nr, ng, nb);
        if (!meetsFloors(nr, ng, nb, fr, fg, fb)) {
            // Bisects for the largest chroma multiplier that meets the floors, holding lightness
            // and hue. Ten halvings narrow it to 1/1024. Since lo only moves to a multiplier that
            // passed, the final conversion uses lo, not the last mid; if none passes it stays 0,
            // which is grey.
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
        // The gain is in stops, so luminance -1 at full weight halves the colour. Being positive,
        // it cannot change a channel's sign after the floors have been applied.
        float e = vzk::exp2f(luminance * w);
        // Pixels with practically no weight keep their input bits instead of picking up conversion
        // error.
        bool selected = w > 1e-5f;
        o[0] = selected ? nr * e : r;
        o[1] = selected ? ng * e : g;
        o[2] = selected ? nb * e : b;
        o[3] = p[3];
    }
}

// Pixels near the picked colour (so the selection and the gamut limit both act), far from it,
// greys, negatives and values above 1.
std::vector<float> variedPixels(int count, unsigned seed, const float* picked) {
    // Seeding by argument makes a failing run repeatable.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> pixels;
    for (int i = 0; i < count; ++i) {
        float r, g, b;
        // Remainders 3 and 4 share the default branch, so two fifths of a long run are reddish,
        // strongly coloured pixels. A count of 1 yields only a pixel near the picked colour.
        switch (i % 5) {
        case 0: r = picked[0] + 0.05f * (unit(random) - 0.5f); g = picked[1] + 0.05f * (unit(random) - 0.5f);
                b = picked[2] + 0.05f * (unit(random) - 0.5f); break;
        case 1: r = g = b = unit(random); break;
        case 2: r = 3 * unit(random) - 0.2f; g = 3 * unit(random) - 0.2f; b = 3 * unit(random) - 0.2f; break;
        default: r = unit(random); g = unit(random) * 0.3f; b = unit(random) * 0.1f; break;
        }
        pixels.insert(pixels.end(), {r, g, b, unit(random)});
    }
    return pixels;
}

struct Library {
    std::string label;
    VzColorSpanFunction pointColor;
    float tolerance;  // the x86-64-v3 build fuses multiply-adds
};

std::vector<Library> libraries() {
    std::vector<Library> found;
    const auto folder = resourceFolder();
    auto add = [&](const std::string& name, float tolerance) {
        auto file = folder / (name + std::string(kernelLibraryExtension));
        // An absent build is skipped quietly; the test itself asserts that at least one was found.
        if (!std::filesystem::exists(file)) return;
        found.push_back({name, KernelModule::open(file).kernel("vz_point_color", VzKernelKindColor).color, tolerance});
    };
    add("default", 0.0f);
    // Loaded only where the processor can execute its instructions. Fused operations round once
    // instead of twice, hence a tolerance above zero, while the default build must match exactly.
    if (processorRunsX86_64v3()) add("default" + std::string(x86_64v3Suffix), 2e-4f);
    return found;
}

}  // namespace

TEST(PointColorKernel, MatchesTheOneLoopFormOnVariedInput) {
    // (L, C, hue, -), (hue inner/outer, chroma inner/outer), (lightness inner/outer), (shift, sat, lum, mode)
    struct Case {
        const char* label;
        std::array<float, 16> args;
        float picked[3];
    };
    const std::vector<Case> cases = {
        {"red, hue and saturation up", {0.6f, 0.2f, 30, 0, 10, 40, 0.02f, 0.1f, 0.1f, 0.3f, 0, 0, 1.0f, 0.8f, 0.5f, 0},
         {0.7f, 0.2f, 0.05f}},
        {"blue, desaturated and darker", {0.45f, 0.15f, 260, 0, 5, 25, 0.01f, 0.06f, 0.05f, 0.2f, 0, 0, -0.5f, -0.6f, -1.0f, 0},
         {0.1f, 0.2f, 0.8f}},
        {"green, wide, strong saturation", {0.8f, 0.25f, 140, 0, 30, 90, 0.1f, 0.3f, 0.3f, 0.6f, 0, 0, 0.52f, 1.0f, 0, 0},
         {0.2f, 0.8f, 0.1f}},
        {"display of the selection", {0.6f, 0.2f, 30, 0, 10, 40, 0.02f, 0.1f, 0.1f, 0.3f, 0, 0, 1.0f, 0.8f, 0.5f, 1},
         {0.7f, 0.2f, 0.05f}},
        {"neutral", {0.6f, 0.2f, 30, 0, 10, 40, 0.02f, 0.1f, 0.1f, 0.3f, 0, 0, 0, 0, 0, 0}, {0.7f, 0.2f, 0.05f}},
    };
    const auto built = libraries();
    ASSERT_FALSE(built.empty());
    for (const auto& library : built) {
        for (const auto& c : cases) {
            // Covers very short runs and both sides of 256, where a kernel working in chunks could
            // mishandle the remainder.
            for (int count : {1, 7, 255, 256, 257, 1000}) {
                SCOPED_TRACE(library.label + ", " + c.label + ", " + std::to_string(count) + " pixels");
                const std::vector<float> in = variedPixels(count, unsigned(count), c.picked);
                // A different seed keeps the reference unlike the input, so a kernel that reads
                // the wrong buffer gives different results.
                const std::vector<float> reference = variedPixels(count, unsigned(count) + 1, c.picked);
                std::vector<float> expected(in.size()), got(in.size());
                previousPointColor(expected.data(), in.data(), reference.data(), c.args.data(), count);
                const float* inputs[] = {in.data(), reference.data()};
                library.pointColor(got.data(), inputs, 2, c.args.data(), 16, count, 0, 0);
                // The stages run it in place too.
                std::vector<float> inPlace = in;
                // The first input is also the output here, so the kernel must not read a pixel
                // after overwriting it.
                const float* aliased[] = {inPlace.data(), reference.data()};
                library.pointColor(inPlace.data(), aliased, 2, c.args.data(), 16, count, 0, 0);
                int mismatches = 0;
                for (std::size_t i = 0; i < in.size(); ++i) {
                    // The tolerance is absolute up to magnitude 1 and relative above it: 2e-4
                    // becomes 5e-4 for an expected 2.5.
                    float limit = library.tolerance * std::max(1.0f, std::abs(expected[i]));
                    // In-place output must equal the separate output exactly, even on the build
                    // with a tolerance. The negated equality also counts a NaN, which the
                    // greater-than test would let through.
                    mismatches += std::abs(got[i] - expected[i]) > limit || !(got[i] == inPlace[i]);
                }
                EXPECT_EQ(mismatches, 0);
            }
        }
    }
}
