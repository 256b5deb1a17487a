// Every colour kernel of both library builds against its previous form (PreviousKernels.h), on
// varied pixels, odd span lengths and in place: the loops were rewritten for speed (no division
// or library call left in them) and must keep their output within the stated bounds.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "EarlierKernels.h"
#include "PreviousKernels.h"
#include "Tessaly/kernels/KernelMath.h"
#include "Tessaly/render/KernelModule.h"

using namespace tessaly;

namespace {

// What the extra images of a kernel hold: a photo like the first image, a log2 luminance base,
// or a grey mask.
enum class Extra { photo, logBase, mask };

// Greys, colours near a picked one, a wide range with negatives and values above 1, deep
// shadows, and a few exact edges (0, 1, a negative, a large value, a tiny one, NaN).
std::vector<float> variedPixels(int count, unsigned seed, Extra kind) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> pixels;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float edges[][3] = {{0, 0, 0}, {1, 1, 1}, {-0.05f, 0.2f, 0.4f}, {40, 35, 30}, {1e-6f, 2e-6f, 0}, {nan, 0.2f, 0.1f}};
    for (int i = 0; i < count; ++i) {
        float r, g, b;
        switch (i % 6) {
        case 0: r = 0.7f + 0.05f * unit(random); g = 0.2f + 0.05f * unit(random); b = 0.05f + 0.05f * unit(random); break;
        case 1: r = g = b = unit(random); break;
        case 2: r = 3 * unit(random) - 0.2f; g = 3 * unit(random) - 0.2f; b = 3 * unit(random) - 0.2f; break;
        case 3: r = 0.01f * unit(random); g = 0.01f * unit(random); b = 0.01f * unit(random); break;
        case 4: {
            const float* e = edges[(i / 6) % 6];
            r = e[0]; g = e[1]; b = e[2];
            break;
        }
        default: r = 0.1f * unit(random); g = 0.2f * unit(random); b = unit(random); break;
        }
        if (kind == Extra::logBase) r = g = b = -12.0f + 14.0f * unit(random);
        if (kind == Extra::mask) r = g = b = unit(random);
        pixels.insert(pixels.end(), {r, g, b, kind == Extra::photo ? unit(random) : 1.0f});
    }
    return pixels;
}

// The kernels whose loops now compute a value per pixel into a block before writing whole pixels,
// in their one-loop form (the same maths): the blocked forms must equal them bit for bit where
// neither fuses multiply-adds.
namespace oneLoop {
using namespace vzk;

void vz_log_luma(float* out, const float* const* inputs, int, const float*, int, int count, float, float) {
    const float* in = inputs[0];
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float l = vzk::log2f(maxf(luma(p[0], p[1], p[2]), 1e-5f));
        float* o = out + 4 * i;
        o[0] = l; o[1] = l; o[2] = l; o[3] = 1.0f;
    }
}

void vz_tone(float* out, const float* const* inputs, int, const float* args, int, int count, float, float) {
    const float* in = inputs[0];
    const float* base = inputs[1];
    const float kLog2MiddleGrey = -2.4739312f;
    const float shadows = args[0] * 1.6f, highlights = args[1] * 1.2f;
    const float whites = args[2] * 0.8f, blacks = args[3] * 1.5f;
    const float contrast = 1.0f + 0.6f * args[4];
    const float ltm = args[5];
    const float baseScale = 1.0f - 0.5f * ltm, detailScale = 1.0f + 0.3f * ltm;
    const float zoneLow = -7.6438562f;
    const float zoneSpan = 1.0f / 7.6438562f;
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float y = maxf(luma(p[0], p[1], p[2]), 1e-5f);
        float l = vzk::log2f(y);
        float b = base[4 * i];
        float lt = kLog2MiddleGrey + (b - kLog2MiddleGrey) * baseScale + (l - b) * detailScale;
        float zone = clamp01((0.75f * b + 0.25f * l - zoneLow) * zoneSpan);
        float wS = 1.0f - smoothstep(0.2f, 0.75f, zone);
        float wH = smoothstep(0.55f, 1.0f, zone);
        float wW = smoothstep(-2.0f, 1.0f, l);
        float wB = 1.0f - smoothstep(-8.9657843f, -3.6438562f, l);
        lt += shadows * wS + highlights * wH + whites * wW + blacks * wB;
        lt = kLog2MiddleGrey + (lt - kLog2MiddleGrey) * contrast;
        float k = vzk::exp2f(clamp(lt - l, -16.0f, 16.0f));
        float* o = out + 4 * i;
        o[0] = p[0] * k; o[1] = p[1] * k; o[2] = p[2] * k; o[3] = p[3];
    }
}

void vz_local_contrast(float* out, const float* const* inputs, int, const float* args, int, int count, float, float) {
    const float* in = inputs[0];
    const float* blurred = inputs[1];
    const float amount = args[0], weight = args[1];
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        const float* q = blurred + 4 * i;
        float y = maxf(luma(p[0], p[1], p[2]), 1e-4f);
        float yb = maxf(luma(q[0], q[1], q[2]), 1e-4f);
        float logBase = vzk::log2f(yb);
        float l = vzk::exp2f(minf(logBase, 0.0f) * (1.0f / 2.2f));
        float d = 2.0f * l - 1.0f;
        float m = 1.0f - weight * d * d;
        float k = vzk::exp2f(clamp(amount * m * (vzk::log2f(y) - logBase), -2.0f, 2.0f));
        float* o = out + 4 * i;
        o[0] = p[0] * k; o[1] = p[1] * k; o[2] = p[2] * k; o[3] = p[3];
    }
}

// The post-crop vignette as one loop over whole pixels, the luminance always taken.
void vz_vignette(float* out, const float* const* inputs, int, const float* args, int, int count, float x0, float y0) {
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
    const float dyn = vzk::powf(dy, n);
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float dx = absf(x0 + float(i) + 0.5f - cx) * invHW;
        float d = n == 2.0f ? __builtin_sqrtf(dx * dx + dy * dy) : vzk::powf(vzk::powf(dx, n) + dyn, invN);
        float t = clamp01((d - lo) * invWidth);
        float v = amount * (t * t * (3.0f - 2.0f * t));
        float y = luma(p[0], p[1], p[2]);
        float darken = 1.0f + v * (1.0f - highlights * smoothstep(0.4f, 1.0f, y));
        float* o = out + 4 * i;
        const float alpha = p[3];
        for (int c = 0; c < 3; ++c) o[c] = v < 0.0f ? p[c] * darken : p[c] + v * maxf(0.0f, 1.0f - p[c]);
        o[3] = alpha;
    }
}

void vz_defringe(float* out, const float* const* inputs, int, const float* args, int, int count, float, float) {
    const float* in = inputs[0];
    const float* blurred = inputs[1];
    const float amount = clamp01(args[0]);
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        const float* q = blurred + 4 * i;
        float r = p[0], g = p[1], b = p[2];
        float y = luma(r, g, b);
        float yb = maxf(luma(q[0], q[1], q[2]), 0.0f);
        float edge = smoothstep(0.05f, 0.3f, absf(y - yb) / (yb + 0.05f));
        float scale = 1.0f / (maxf(r, maxf(g, b)) + 1e-4f);
        float purple = smoothstep(0.0f, 0.15f, (minf(r, b) - g) * scale);
        float green = smoothstep(0.0f, 0.15f, (g - maxf(r, b)) * scale);
        float f = 1.0f - amount * edge * maxf(purple, green);
        float* o = out + 4 * i;
        o[0] = y + (r - y) * f; o[1] = y + (g - y) * f; o[2] = y + (b - y) * f; o[3] = p[3];
    }
}

void vz_dehaze(float* out, const float* const* inputs, int, const float* args, int, int count, float, float) {
    const float* in = inputs[0];
    const float* dark = inputs[1];
    const float* light = inputs[2];
    const float amount = clamp(args[0], -1.0f, 1.0f);
    const float strength = 0.95f * maxf(amount, 0.0f);
    const float veil = 0.6f * minf(amount, 0.0f);
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        const float* a = light + 4 * i;
        float meanA = maxf((a[0] + a[1] + a[2]) * (1.0f / 3.0f), 1e-3f);
        float t = maxf(0.1f, 1.0f - strength * maxf(dark[4 * i], 0.0f) / meanA);
        float invT = 1.0f / t;
        float* o = out + 4 * i;
        for (int c = 0; c < 3; ++c) {
            float cleared = maxf((p[c] - a[c]) * invT + a[c], minf(p[c], 0.0f));
            float veiled = p[c] * (1.0f + veil) - a[c] * veil;
            o[c] = amount >= 0.0f ? cleared : veiled;
        }
        o[3] = p[3];
    }
}

void vz_lens_vignette(float* out, const float* const* inputs, int, const float* args, int, int count, float x0, float y0) {
    const float* in = inputs[0];
    const float cx = args[0], cy = args[1], invR2 = args[2], amount = args[4];
    const float dy2 = (y0 + 0.5f - cy) * (y0 + 0.5f - cy);
    for (int i = 0; i < count; ++i) {
        const float* p = in + 4 * i;
        float dx = x0 + float(i) + 0.5f - cx;
        float q = (dx * dx + dy2) * invR2;
        float k = vzk::exp2f(amount * (0.6f * q + 0.4f * q * q));
        float* o = out + 4 * i;
        o[0] = p[0] * k; o[1] = p[1] * k; o[2] = p[2] * k; o[3] = p[3];
    }
}

}  // namespace oneLoop

struct Case {
    const char* kernel;
    VzColorSpanFunction previous;
    std::vector<float> arguments;
    std::vector<Extra> extras;  // the images after the first
    // Allowed difference: absolute + relative * |previous value|.
    float absolute, relative;
    bool shareFirstImage = false;  // the second image is the first one (the first point colour)
};

// The bounds: log2 and the cube root now differ from the previous forms by about 1e-7
// (relative), and divisions by constants became multiplications by reciprocals (1 ulp each);
// through exp2 of a scaled log these add up to a few 1e-6 at most, below 1/1000 of a 16-bit
// step. The point colour's selection weight is steep (its spans are as narrow as 0.05 in chroma
// and a few degrees in hue, read off OKLab differences of cube roots), so an error of 1e-7
// there moves a weight by up to 2e-5. The gamut bisection can take the neighbouring of its
// 1024 steps when a colour lies on the gamut's edge, hence that kernel's absolute bound of
// 1/1000; 8-bit output steps are 4/1000.
std::vector<Case> cases() {
    using namespace previous;
    const float tight = 4e-6f;
    const std::vector<float> pointRed = {0.6f, 0.12f, 40, 0, 6.16f, 28, 0.0255f, 0.085f, 0.054f, 0.18f, 0, 0,
                                         0.1047f, 0.1f, 0.05f, 0};
    std::vector<float> pointBlue = {0.5f, 0.1f, 230, 0, 10, 45, 0.04f, 0.13f, 0.08f, 0.27f, 0, 0, -1.2f, 0.8f, -0.6f, 0};
    std::vector<float> pointWide = {0.45f, 0.15f, 260, 0, 30, 168, 0.1f, 0.3f, 0.3f, 0.6f, 0, 0, 2.5f, -0.6f, 1.0f, 0};
    std::vector<float> pointDisplay = pointRed;
    pointDisplay[15] = 1;
    return {
        {"vz_log_luma", vz_log_luma, {}, {}, 1e-6f, 1e-6f},
        {"vz_tone", vz_tone, {0.3f, -0.4f, 0.1f, -0.08f, 0.15f, 0.25f, 0, 0}, {Extra::logBase}, 0, tight},
        {"vz_tone", vz_tone, {-1, 1, -1, 1, -1, 1, 0, 0}, {Extra::logBase}, 0, tight},
        {"vz_shoulder", vz_shoulder, {0.67f}, {}, 0, tight},
        {"vz_exposure", vz_exposure, {0.3f}, {}, 0, 0},
        {"vz_channel_gain", vz_channel_gain, {1.2f, 1, 0.8f, 1}, {}, 0, 0},
        {"vz_vibrance_saturation", vz_vibrance_saturation, {0.2f, 0.05f}, {}, 0, tight},
        {"vz_hsl", vz_hsl, {0, 5, 0, 0, 0, -10, 0, 0, 0, -0.1f, 0, 0, 0, 0.15f, 0, 0, 0, 0.08f, 0, 0, 0, -0.05f, 0, 0},
         {}, 1e-6f, tight},
        {"vz_hsl", vz_hsl, {30, -20, 10, 40, -30, 15, 5, -60, 1, -1, 0.5f, 0.3f, -0.2f, 0.1f, 0, -0.5f, 1, -1, 0.5f,
                            0.2f, -0.3f, 0.4f, 0, -0.8f},
         {}, 1e-6f, tight},
        {"vz_color_grading", vz_color_grading, {-0.05f, 0.02f, 0.1f, 0, 0, 0, 0, 0, 0.06f, 0.01f, -0.05f, 0, 0.5f, 0, 0, 0},
         {}, 1e-6f, tight},
        {"vz_color_grading", vz_color_grading, {-0.2f, 0.1f, 0.3f, 0.5f, 0.1f, -0.1f, 0, -0.3f, 0.2f, 0, -0.2f, 1, 0, 2, 0, 0},
         {}, 1e-6f, tight},
        {"vz_chroma_smooth", vz_chroma_smooth, {0.5f}, {Extra::photo}, 0, 0},
        {"vz_defringe", vz_defringe, {0.2f}, {Extra::photo}, 1e-6f, tight},
        {"vz_local_contrast", vz_local_contrast, {0.15f, 1}, {Extra::photo}, 0, tight},
        {"vz_local_contrast", vz_local_contrast, {-0.9f, 0.3f}, {Extra::photo}, 0, tight},
        {"vz_dark_channel", vz_dark_channel, {}, {}, 0, 0},
        {"vz_dehaze", vz_dehaze, {0.08f}, {Extra::mask, Extra::photo}, 0, 0},
        {"vz_sharpen", vz_sharpen, {0.4f, 0.25f, 0.2f, 0}, {Extra::photo, Extra::mask}, 1e-6f, tight},
        {"vz_sharpen_mask_preview", vz_sharpen_mask_preview, {0.3f}, {}, 1e-6f, tight},
        {"vz_vignette", vz_vignette, {128, 3, 200, 150, -0.2f, 0.5f, 0, 0.5f, 0}, {}, 1e-6f, tight},
        {"vz_vignette", vz_vignette, {100, -50, 90, 120, 0.6f, 0.2f, -0.7f, 0.9f, 0.5f}, {}, 1e-6f, tight},
        {"vz_lens_vignette", vz_lens_vignette, {128, 3, 1.0f / 25000, 0, 0.1f}, {}, 0, 0},
        {"vz_luminance_range_mask", vz_luminance_range_mask, {0.5f, 1, 0.3f, 0}, {}, 1e-6f, tight},
        {"vz_color_range_mask", vz_color_range_mask, {20, 30, 0.1f, 0.5f}, {}, 1e-6f, tight},
        {"vz_mask_combine", vz_mask_combine, {1}, {Extra::mask}, 0, 0},
        {"vz_mask_invert", vz_mask_invert, {}, {}, 0, 0},
        {"vz_mask_scale", vz_mask_scale, {0.7f}, {}, 0, 0},
        {"vz_mask_overlay", vz_mask_overlay, {1, 0, 0, 0.5f}, {Extra::mask}, 0, 0},
        {"vz_clipping_overlay", vz_clipping_overlay, {0.999f, 0.001f, 1, 1, 1}, {}, 0, 0},
        {"vz_exposure_heatmap", vz_exposure_heatmap, {}, {}, 1e-6f, tight},
        {"vz_hdr_contribution", vz_hdr_contribution, {4, 0.3f, 0, 0}, {Extra::photo}, 1e-6f, tight},
        {"vz_hdr_normalize", vz_hdr_normalize, {}, {}, 0, 0},
        {"vz_point_color_weight", vz_point_color_weight, {pointRed.begin(), pointRed.begin() + 12}, {}, 2e-5f, tight},
        {"vz_point_color", vz_point_color, pointRed, {Extra::photo}, 1e-3f, tight},
        {"vz_point_color", vz_point_color, pointRed, {Extra::photo}, 1e-3f, tight, true},
        {"vz_point_color", vz_point_color, pointBlue, {Extra::photo}, 1e-3f, tight},
        {"vz_point_color", vz_point_color, pointWide, {Extra::photo}, 1e-3f, tight, true},
        {"vz_point_color", vz_point_color, pointDisplay, {Extra::photo}, 2e-5f, tight},
    };
}

struct Library {
    std::string label;
    KernelModule module;
    float extra;  // the x86-64-v3 build fuses multiply-adds: a further bound, relative from 1 up
};

std::vector<Library> libraries() {
    std::vector<Library> found;
    const auto folder = resourceFolder();
    auto add = [&](const std::string& name, float extra) {
        auto file = folder / (name + std::string(kernelLibraryExtension));
        if (std::filesystem::exists(file)) found.push_back({name, KernelModule::open(file), extra});
    };
    add(std::string(defaultKernelLibraryName), 0.0f);
    if (processorRunsX86_64v3()) add(std::string(defaultKernelLibraryName) + std::string(x86_64v3Suffix), 2e-4f);
    if (processorRunsX86_64v4()) add(std::string(defaultKernelLibraryName) + std::string(x86_64v4Suffix), 2e-4f);
    return found;
}

}  // namespace

TEST(KernelRewrite, EveryKernelKeepsItsPreviousOutput) {
    const auto built = libraries();
    ASSERT_FALSE(built.empty());
    for (const auto& library : built) {
        for (const Case& c : cases()) {
            const VzColorSpanFunction kernel = library.module.kernel(c.kernel, VzKernelKindColor).color;
            for (int count : {1, 7, 255, 256, 257, 1000}) {
                SCOPED_TRACE(library.label + ", " + c.kernel + ", " + std::to_string(c.arguments.size()) +
                             " arguments, " + std::to_string(count) + " pixels" + (c.shareFirstImage ? ", shared" : ""));
                std::vector<std::vector<float>> images = {variedPixels(count, unsigned(count), Extra::photo)};
                for (std::size_t k = 0; k < c.extras.size(); ++k)
                    images.push_back(variedPixels(count, unsigned(count + 7 * k + 1), c.extras[k]));
                std::vector<const float*> inputs;
                for (const auto& image : images) inputs.push_back(image.data());
                if (c.shareFirstImage) inputs[1] = inputs[0];
                const int argCount = int(c.arguments.size());
                std::vector<float> expected(images[0].size()), got(images[0].size());
                c.previous(expected.data(), inputs.data(), int(inputs.size()), c.arguments.data(), argCount, count, 3, 5);
                kernel(got.data(), inputs.data(), int(inputs.size()), c.arguments.data(), argCount, count, 3, 5);
                // The renderer also runs kernels in place over their first image.
                std::vector<float> inPlace = images[0];
                std::vector<const float*> aliased = inputs;
                aliased[0] = inPlace.data();
                if (c.shareFirstImage) aliased[1] = inPlace.data();
                kernel(inPlace.data(), aliased.data(), int(aliased.size()), c.arguments.data(), argCount, count, 3, 5);
                int mismatches = 0;
                float worst = 0;
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    const float difference = std::fabs(got[i] - expected[i]);
                    const float limit = c.absolute + c.relative * std::fabs(expected[i]) +
                                        library.extra * std::max(1.0f, std::fabs(expected[i]));
                    const bool same = std::isnan(expected[i]) ? std::isnan(got[i]) : difference <= limit;
                    mismatches += !same || !(got[i] == inPlace[i] || (std::isnan(got[i]) && std::isnan(inPlace[i])));
                    worst = std::max(worst, difference / std::max(limit, 1e-30f));
                }
                EXPECT_EQ(mismatches, 0) << "worst difference " << worst << " of the bound";
            }
        }
    }
}

TEST(KernelRewrite, BlockedKernelsEqualTheirOneLoopFormsBitForBit) {
    struct Exact {
        const char* kernel;
        VzColorSpanFunction oneLoop;
        std::vector<float> arguments;
        std::vector<Extra> extras;
    };
    const Exact exact[] = {
        {"vz_log_luma", oneLoop::vz_log_luma, {}, {}},
        {"vz_tone", oneLoop::vz_tone, {0.3f, -0.4f, 0.1f, -0.08f, 0.15f, 0.25f, 0, 0}, {Extra::logBase}},
        {"vz_tone", oneLoop::vz_tone, {-1, 1, -1, 1, -1, 1, 0, 0}, {Extra::logBase}},
        {"vz_local_contrast", oneLoop::vz_local_contrast, {0.15f, 1}, {Extra::photo}},
        {"vz_local_contrast", oneLoop::vz_local_contrast, {-0.9f, 0.3f}, {Extra::photo}},
        // Darkening and lightening, ellipse and superellipse, with and without highlights kept;
        // the frame's centre falls inside the spans so the effect runs from 0 to its amount.
        {"vz_vignette", oneLoop::vz_vignette, {40, 3, 30, 4, -0.8f, 0.1f, 0, 0.2f, 0}, {}},
        {"vz_vignette", oneLoop::vz_vignette, {40, 3, 30, 4, -0.8f, 0.1f, 0.4f, 0.2f, 0.7f}, {}},
        {"vz_vignette", oneLoop::vz_vignette, {40, 3, 30, 4, 0.9f, 0.1f, -0.6f, 0.2f, 0}, {}},
        {"vz_vignette", oneLoop::vz_vignette, {40, 3, 30, 4, 0.9f, 0.1f, -0.6f, 0.2f, 1}, {}},
        {"vz_defringe", oneLoop::vz_defringe, {0.2f}, {Extra::photo}},
        {"vz_defringe", oneLoop::vz_defringe, {1}, {Extra::photo}},
        // Clearing, no change, and the veil (the light image holds photo-like colours).
        {"vz_dehaze", oneLoop::vz_dehaze, {0.08f}, {Extra::mask, Extra::photo}},
        {"vz_dehaze", oneLoop::vz_dehaze, {-0.0f}, {Extra::mask, Extra::photo}},
        {"vz_dehaze", oneLoop::vz_dehaze, {-0.7f}, {Extra::mask, Extra::photo}},
        {"vz_lens_vignette", oneLoop::vz_lens_vignette, {128, 3, 1.0f / 25000, 0, 0.1f}, {}},
        {"vz_lens_vignette", oneLoop::vz_lens_vignette, {-40, 90, 1.0f / 900, 0, -1}, {}},
    };
    const auto module = KernelModule::open(resourceFolder() / (std::string(defaultKernelLibraryName) +
                                                               std::string(kernelLibraryExtension)));
    for (const Exact& c : exact) {
        const VzColorSpanFunction kernel = module.kernel(c.kernel, VzKernelKindColor).color;
        for (int count : {1, 3, 4, 5, 63, 64, 65, 129, 256, 1000}) {
            SCOPED_TRACE(std::string(c.kernel) + ", " + std::to_string(count) + " pixels");
            std::vector<std::vector<float>> images = {variedPixels(count, unsigned(count), Extra::photo)};
            for (std::size_t k = 0; k < c.extras.size(); ++k)
                images.push_back(variedPixels(count, unsigned(count + 7 * k + 1), c.extras[k]));
            std::vector<const float*> inputs;
            for (const auto& image : images) inputs.push_back(image.data());
            const int argCount = int(c.arguments.size());
            std::vector<float> expected(images[0].size()), got(images[0].size());
            c.oneLoop(expected.data(), inputs.data(), int(inputs.size()), c.arguments.data(), argCount, count, 3, 5);
            kernel(got.data(), inputs.data(), int(inputs.size()), c.arguments.data(), argCount, count, 3, 5);
            std::vector<float> inPlace = images[0];
            inputs[0] = inPlace.data();
            kernel(inPlace.data(), inputs.data(), int(inputs.size()), c.arguments.data(), argCount, count, 3, 5);
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const bool nan = std::isnan(expected[i]);
                ASSERT_TRUE(nan ? std::isnan(got[i]) : std::bit_cast<std::uint32_t>(got[i]) ==
                                                           std::bit_cast<std::uint32_t>(expected[i]))
                    << "value " << i << ": " << got[i] << " against " << expected[i];
                ASSERT_TRUE(nan ? std::isnan(inPlace[i]) : std::bit_cast<std::uint32_t>(inPlace[i]) ==
                                                               std::bit_cast<std::uint32_t>(expected[i]))
                    << "in place, value " << i;
            }
        }
    }
}

namespace {

// Pixels at the edges of what the restructured loops decide on: hues on and between the band
// centres (and on 360 degrees), greys, black, negative, huge, tiny and non-finite channels,
// followed by the varied pixels; alpha varies.
std::vector<float> edgePixels(int count, unsigned seed) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float edges[][3] = {{1, 0, 0},        {1, 0.5f, 0},    {1, 1, 0},       {0, 1, 0},      {0, 1, 1},
                              {0, 0.5f, 1},     {0, 0, 1},       {0.5f, 0, 1},    {1, 0, 1},      {1, 0, 1e-7f},
                              {1, 1e-7f, 0},    {0.5f, 0.5f, 0.5f}, {0, 0, 0},    {-0.0f, 0, 0},  {-1, 0.5f, 2},
                              {1e30f, 1, 0},    {1e-40f, 0, 1e-39f}, {inf, 1, 0}, {-inf, 0, 1},   {0.3f, nan, 0.2f},
                              {0.9f, 0.2f, 0.21f}, {0.2f, 0.9f, 0.899f}, {3.5f, 4, 0.1f}, {-0.01f, -0.02f, -0.5f}};
    std::vector<float> pixels = variedPixels(count, seed, Extra::photo);
    for (int i = 0; i < count && i < int(std::size(edges)); ++i) {
        for (int c = 0; c < 3; ++c) pixels[std::size_t(4 * i + c)] = edges[i][c];
        pixels[std::size_t(4 * i + 3)] = float(i % 3) * 0.5f;
    }
    return pixels;
}

// Colours near a picked one and greys, in runs whose lightness climbs from black to well above
// white: whole runs fall outside a point colour's lightness width, others straddle its edges;
// a few channels are NaN or infinite.
std::vector<float> lightnessRamp(int count, unsigned seed) {
    std::vector<float> pixels = edgePixels(count, seed);
    const float tints[][3] = {{0.8f, 0.3f, 0.1f}, {0.2f, 0.35f, 0.9f}, {0.5f, 0.5f, 0.5f}, {0.9f, 0.2f, 0.25f}};
    for (int i = 24; i < count; ++i) {
        // Mostly a steady climb; every seventh pixel jumps elsewhere on it.
        const float t = i % 7 == 0 ? float((i * 37) % count) / float(count) : float(i) / float(count);
        const float k = 3.0f * t * t * t;
        const float* tint = tints[(i / 64) % 4];
        for (int c = 0; c < 3; ++c) pixels[std::size_t(4 * i + c)] = tint[c] * k;
        // Now and then one channel is not a number, or infinite, among its neighbours' values.
        if (i % 101 == 0) pixels[std::size_t(4 * i + (i / 101) % 3)] = (i / 101) % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    }
    return pixels;
}

struct ExactCase {
    const char* kernel;
    VzColorSpanFunction earlier;
    std::vector<float> arguments;
    // Point colours: the second image is a reference (another photo, or the first image itself).
    bool reference = false, shared = false;
};

}  // namespace

// The restructured loops do the same operations per pixel as their earlier forms: the baseline
// build gives the same bits, in place too; the x86-64-v3 build may fuse multiply-adds differently.
TEST(KernelRewrite, RestructuredLoopsKeepTheirOutputExactly) {
    const std::vector<ExactCase> exact = {
        // Hue, saturation and luminance of the bands in turn (each loop form: with and without
        // rotation and luminance), and every band at once.
        {"vz_hsl", earlier::vz_hsl, {0, 5, 0, 0, 0, -10, 0, 0, 0, -0.1f, 0, 0, 0, 0.15f, 0, 0, 0, 0.08f, 0, 0, 0, -0.05f, 0, 0}},
        {"vz_hsl", earlier::vz_hsl, {0, 0, 0, 0, 0, 0, 0, 0, 0.4f, -0.1f, 0, 0, 0, 0.15f, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"vz_hsl", earlier::vz_hsl, {-30, 0, 0, 0, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"vz_hsl", earlier::vz_hsl, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0.5f, 0}},
        {"vz_hsl", earlier::vz_hsl, {30, -20, 10, 40, -30, 15, 5, -60, 1, -1, 0.5f, 0.3f, -0.2f, 0.1f, 0, -0.5f, 1, -1,
                                     0.5f, 0.2f, -0.3f, 0.4f, 0, -0.8f}},
        // Grading: tints only, with luminance, balance at both ends, blending 0 and 1.
        {"vz_color_grading", earlier::vz_color_grading,
         {-0.05f, 0.02f, 0.1f, 0, 0, 0, 0, 0, 0.06f, 0.01f, -0.05f, 0, 0.5f, 0, 0, 0}},
        {"vz_color_grading", earlier::vz_color_grading,
         {-0.2f, 0.1f, 0.3f, 0.5f, 0.1f, -0.1f, 0, -0.3f, 0.2f, 0, -0.2f, 1, 0, 2, 0, 0}},
        {"vz_color_grading", earlier::vz_color_grading,
         {0.3f, -0.1f, -0.2f, -1, 0, 0.05f, -0.05f, 0, -0.1f, 0.1f, 0, 0.4f, 1, -5, 0, 0}},
        // Point colours: narrow and wide selections, dark and bright picks, small and large turns.
        {"vz_point_color", earlier::vz_point_color,
         {0.6f, 0.12f, 40, 0, 6.16f, 28, 0.0255f, 0.085f, 0.054f, 0.18f, 0, 0, 0.1047f, 0.1f, 0.05f, 0}, true, false},
        {"vz_point_color", earlier::vz_point_color,
         {0.6f, 0.12f, 40, 0, 6.16f, 28, 0.0255f, 0.085f, 0.054f, 0.18f, 0, 0, 0.1047f, 0.1f, 0.05f, 0}, true, true},
        {"vz_point_color", earlier::vz_point_color,
         {0.5f, 0.1f, 230, 0, 10, 45, 0.04f, 0.13f, 0.08f, 0.27f, 0, 0, -1.2f, 0.8f, -0.6f, 0}, true, true},
        {"vz_point_color", earlier::vz_point_color,
         {0.2f, 0.05f, 20, 0, 5, 20, 0.01f, 0.04f, 0.02f, 0.06f, 0, 0, 0.3f, -0.5f, 0.4f, 0}, true, false},
        {"vz_point_color", earlier::vz_point_color,
         {0.95f, 0.15f, 260, 0, 30, 168, 0.1f, 0.3f, 0.03f, 0.1f, 0, 0, 2.5f, -0.6f, 1.0f, 0}, true, true},
    };
    const auto built = libraries();
    ASSERT_FALSE(built.empty());
    for (const auto& library : built) {
        for (const ExactCase& c : exact) {
            const VzColorSpanFunction kernel = library.module.kernel(c.kernel, VzKernelKindColor).color;
            for (int count : {1, 3, 24, 255, 256, 257, 1001, 4096}) {
                SCOPED_TRACE(library.label + ", " + c.kernel + ", " + std::to_string(count) + " pixels");
                std::vector<float> image = c.reference ? lightnessRamp(count, unsigned(count)) : edgePixels(count, unsigned(count) * 3u);
                const std::vector<float> other = lightnessRamp(count, unsigned(count) + 5u);
                const int images = c.reference ? 2 : 1;
                const float* inputs[] = {image.data(), c.shared ? image.data() : other.data()};
                const int argCount = int(c.arguments.size());
                std::vector<float> expected(image.size()), got(image.size());
                c.earlier(expected.data(), inputs, images, c.arguments.data(), argCount, count, 0, 0);
                kernel(got.data(), inputs, images, c.arguments.data(), argCount, count, 0, 0);
                std::vector<float> inPlace = image;
                const float* aliased[] = {inPlace.data(), c.shared ? inPlace.data() : other.data()};
                kernel(inPlace.data(), aliased, images, c.arguments.data(), argCount, count, 0, 0);
                int mismatches = 0;
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    const float limit = library.extra * std::max(1.0f, std::fabs(expected[i]));
                    const bool same = std::isnan(expected[i]) ? std::isnan(got[i])
                                                               : (got[i] == expected[i] || std::fabs(got[i] - expected[i]) <= limit);
                    const bool sameInPlace = got[i] == inPlace[i] || (std::isnan(got[i]) && std::isnan(inPlace[i]));
                    if ((!same || !sameInPlace) && mismatches++ < 3)
                        ADD_FAILURE() << "value " << i << ": " << got[i] << " (in place " << inPlace[i] << "), earlier "
                                      << expected[i];
                }
                EXPECT_EQ(mismatches, 0);
            }
        }
    }
}

// The luminance range mask skips the sRGB encoding where its value is certainly 0 or 1: a dense
// grey ramp (steps of a few millionths across every bound the arguments set), coloured and
// non-finite pixels, in odd spans and in place, against its one-loop form. Arguments: the
// benchmark's, narrow and wide edges, crossed and empty ranges, ranges on the curve's linear
// part and at white, and values the bounds must not be trusted with.
TEST(KernelRewrite, LuminanceRangeMaskKeepsItsOutputExactly) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<std::array<float, 4>> arguments = {
        {0.5f, 1, 0.09f, 0},   {0.4f, 0.8f, 0.005f, 0}, {0, 0.3f, 0.3f, 0},         {0.9f, 0.1f, 0.05f, 0},
        {-0.2f, 1.5f, 0, 0},   {0.5f, 0.5f, 0, 0},      {0.0405f, 0.041f, 2e-4f, 0}, {0.999f, 1, 1e-4f, 0},
        {0.2f, 0.6f, 100, 0},  {nan, 1, 0.1f, 0},       {0.3f, inf, 0.1f, 0},        {1e30f, 2, 0.1f, 0},
        {0.3f, 0.7f, nan, 0},  {-inf, 0.2f, 0.02f, 0}};
    constexpr int count = 1 << 18;
    std::vector<float> image(4 * std::size_t(count));
    for (int i = 0; i < count; ++i) {
        float* p = &image[4 * std::size_t(i)];
        const float t = -0.01f + 1.02f * float(i) / float(count);
        p[0] = p[1] = p[2] = t;
        if (i % 5 == 1) { p[0] = 1.3f * t; p[2] = 0.2f * t; }
        p[3] = float(i % 3) * 0.5f;
    }
    const std::vector<float> edges = edgePixels(64, 3);
    std::copy(edges.begin(), edges.end(), image.begin());
    for (const auto& library : libraries()) {
        const VzColorSpanFunction kernel = library.module.kernel("vz_luminance_range_mask", VzKernelKindColor).color;
        for (const auto& a : arguments) {
            for (int span : {1, 7, 256, 1001}) {
                SCOPED_TRACE(library.label + ", (" + std::to_string(a[0]) + ", " + std::to_string(a[1]) + ", " +
                             std::to_string(a[2]) + "), spans of " + std::to_string(span));
                std::vector<float> expected(image.size()), got(image.size()), inPlace = image;
                for (int start = 0; start < count; start += span) {
                    const int n = std::min(span, count - start);
                    const std::size_t at = 4 * std::size_t(start);
                    const float* source[] = {image.data() + at};
                    const float* aliased[] = {inPlace.data() + at};
                    earlier::vz_luminance_range_mask(expected.data() + at, source, 1, a.data(), 4, n, 0, 0);
                    kernel(got.data() + at, source, 1, a.data(), 4, n, 0, 0);
                    kernel(inPlace.data() + at, aliased, 1, a.data(), 4, n, 0, 0);
                }
                // Fused multiply-adds move l by a few units in the last place, which the ramps' slope
                // (1.5 / edge) magnifies.
                const float edge = std::max(std::isnan(a[2]) ? 0.0f : a[2], 1e-4f);
                const float bound = library.extra == 0 ? 0 : library.extra + 5e-7f * 1.5f / edge;
                int mismatches = 0;
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    const bool same = std::bit_cast<std::uint32_t>(got[i]) == std::bit_cast<std::uint32_t>(expected[i]) ||
                                      std::fabs(got[i] - expected[i]) <= bound;
                    const bool sameInPlace = std::bit_cast<std::uint32_t>(got[i]) == std::bit_cast<std::uint32_t>(inPlace[i]);
                    if ((!same || !sameInPlace) && mismatches++ < 3)
                        ADD_FAILURE() << "value " << i << ": " << got[i] << " (in place " << inPlace[i] << "), earlier "
                                      << expected[i];
                }
                EXPECT_EQ(mismatches, 0);
            }
        }
    }
}

namespace {

std::string libraryFile(std::string_view level) {
    return std::string(defaultKernelLibraryName) + std::string(level) + std::string(kernelLibraryExtension);
}

// The builds with register forms this processor runs (x86-64-v3: eight lanes, x86-64-v4: sixteen),
// each with the x86-64-v3 build of the loops alone (no register forms): they must give its bits.
struct RegisterBuild {
    std::string level;
    KernelModule registers;
    KernelModule loops;
};

std::vector<RegisterBuild> registerAndLoopBuilds() {
    std::vector<RegisterBuild> builds;
    const auto loopsFile = std::filesystem::path(VZ_LOOP_KERNELS_DIR) / libraryFile(x86_64v3Suffix);
    for (const auto& [level, runs] : {std::pair{x86_64v3Suffix, processorRunsX86_64v3()},
                                      std::pair{x86_64v4Suffix, processorRunsX86_64v4()}})
        if (runs)
            builds.push_back({std::string(level), KernelModule::open(resourceFolder() / libraryFile(level)),
                              KernelModule::open(loopsFile)});
    return builds;
}

// A one-image kernel's fast form against its reference over image in spans from offset on, and in
// place: the same bits (any NaN for a NaN).
void expectSameInSpans(VzColorSpanFunction fast, VzColorSpanFunction reference, const std::vector<float>& image,
                       const std::vector<float>& arguments, int offset, int span) {
    const int count = int(image.size() / 4), argCount = int(arguments.size());
    std::vector<float> expected(image.size()), got(image.size()), inPlace = image;
    for (int start = offset; start < count; start += span) {
        const int n = std::min(span, count - start);
        const std::size_t at = 4 * std::size_t(start);
        const float* source[] = {image.data() + at};
        const float* aliased[] = {inPlace.data() + at};
        reference(expected.data() + at, source, 1, arguments.data(), argCount, n, 0, 0);
        fast(got.data() + at, source, 1, arguments.data(), argCount, n, 0, 0);
        fast(inPlace.data() + at, aliased, 1, arguments.data(), argCount, n, 0, 0);
    }
    int mismatches = 0;
    for (std::size_t i = 4 * std::size_t(offset); i < expected.size(); ++i) {
        const auto bits = [](float v) { return std::isnan(v) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(v); };
        if ((bits(got[i]) != bits(expected[i]) || bits(inPlace[i]) != bits(expected[i])) && mismatches++ < 3)
            ADD_FAILURE() << "value " << i << ": " << got[i] << " (in place " << inPlace[i] << "), reference " << expected[i];
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace

// The kernels written with registers (eight or sixteen pixels at a time, with products and
// fused multiply-adds where the compiler puts them in the loops) against the same build of their
// loops alone: the same bits, over edge and varied pixels, lengths around the groups of eight and
// the blocks of sixteen and sixty-four pixels (and a last block short of groups), at an odd
// origin, in place too.
TEST(KernelRewrite, RegisterFormsEqualTheirLoopsBitForBit) {
    if (!processorRunsX86_64v3()) GTEST_SKIP() << "the processor does not run x86-64-v3 code";
    for (const RegisterBuild& build : registerAndLoopBuilds()) {
        SCOPED_TRACE(build.level);
        const KernelModule &registers = build.registers, &loops = build.loops;
        struct Form {
            const char* kernel;
            std::vector<float> arguments;
            std::vector<Extra> extras;
            bool shared = false;  // the second image is the first (a point colour judged on its own input)
        };
        const Form forms[] = {
            {"vz_log_luma", {}, {}},
            {"vz_tone", {0.3f, -0.4f, 0.1f, -0.08f, 0.15f, 0.25f, 0, 0}, {Extra::logBase}},
            {"vz_tone", {-1, 1, -1, 1, -1, 1, 0, 0}, {Extra::logBase}},
            // One slider alone, the others at zero of either sign (their ramps are not computed).
            {"vz_tone", {0.2f, 0, -0.0f, 0, 0, 0, 0, 0}, {Extra::logBase}},
            {"vz_tone", {-0.0f, -0.0f, 0.5f, -0.0f, 0, 0, 0, 0}, {Extra::logBase}},
            {"vz_tone", {0, -0.3f, 0, 0, 0.4f, 0, 0, 0}, {Extra::logBase}},
            {"vz_local_contrast", {0.15f, 1}, {Extra::photo}},
            {"vz_local_contrast", {-0.9f, 0.3f}, {Extra::photo}},
            // Grading with tints alone and with luminance (the channels scaled once more).
            {"vz_color_grading", {-0.05f, 0.02f, 0.1f, 0, 0, 0, 0, 0, 0.06f, 0.01f, -0.05f, 0, 0.5f, 0, 0, 0}, {}},
            {"vz_color_grading", {-0.2f, 0.1f, 0.3f, 0.5f, 0.1f, -0.1f, 0, -0.3f, 0.2f, 0, -0.2f, 1, 0, 2, 0, 0}, {}},
            {"vz_color_grading", {0.3f, -0.1f, -0.2f, -1, 0, 0.05f, -0.05f, 0, -0.1f, 0.1f, 0, 0.4f, 1, -5, 0, 0}, {}},
            {"vz_shoulder", {0.67f}, {}},
            {"vz_shoulder", {0.92f}, {}},
            {"vz_dehaze", {0.08f}, {Extra::mask, Extra::photo}},
            {"vz_dehaze", {1.0f}, {Extra::mask, Extra::photo}},
            {"vz_dehaze", {0.4f}, {Extra::photo, Extra::photo}},
            {"vz_vibrance_saturation", {0.2f, 0.05f}, {}},
            {"vz_vibrance_saturation", {-0.7f, 0.9f}, {}},
            // Chroma smoothing at a strength whose products round (one of 0.5 would hide an unfused one).
            {"vz_chroma_smooth", {0.37f}, {Extra::photo}},
            {"vz_chroma_smooth", {1}, {Extra::photo}},
            {"vz_defringe", {0.2f}, {Extra::photo}},
            {"vz_defringe", {1}, {Extra::photo}},
            {"vz_lens_vignette", {128, 3, 1.0f / 25000, 0, 0.1f}, {}},
            {"vz_lens_vignette", {-40, 90, 1.0f / 900, 0, -1}, {}},
            // The colour mixer with and without rotation and luminance, and every band at once.
            {"vz_hsl", {0, 0, 0, 0, 0, 0, 0, 0, 0.4f, -0.1f, 0, 0, 0, 0.15f, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
            {"vz_hsl", {-30, 0, 0, 0, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
            {"vz_hsl", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0.5f, 0}, {}},
            {"vz_hsl", {30, -20, 10, 40, -30, 15, 5, -60, 1, -1, 0.5f, 0.3f, -0.2f, 0.1f, 0, -0.5f, 1, -1, 0.5f, 0.2f,
                        -0.3f, 0.4f, 0, -0.8f},
             {}},
            // The luminance range with ramps on the curve, on its linear part, at white, and without bounds.
            {"vz_luminance_range_mask", {0.5f, 1, 0.09f, 0}, {}},
            {"vz_luminance_range_mask", {0.0405f, 0.041f, 2e-4f, 0}, {}},
            {"vz_luminance_range_mask", {0.2f, 0.6f, 100, 0}, {}},
            {"vz_luminance_range_mask", {0.3f, 0.7f, std::numeric_limits<float>::quiet_NaN(), 0}, {}},
            // The vignette darkening (keeping highlights or not) and lightening, elliptic and squarer.
            {"vz_vignette", {20, -3, 30, 20, -0.6f, 0.3f, 0, 0.5f, 0.4f}, {}},
            {"vz_vignette", {20, -3, 30, 20, -0.6f, 0.3f, 0.5f, 0.5f, 0}, {}},
            {"vz_vignette", {200, 4, 300, 20, 0.7f, 0.1f, -0.5f, 0.2f, 0}, {}},
            // Point colours whose adjustment sends many pixels out of the gamut (their chroma bisected),
            // judged on another image and on their own input, turning either way.
            {"vz_point_color", {0.5f, 0.1f, 230, 0, 10, 45, 0.04f, 0.13f, 0.08f, 0.27f, 0, 0, -1.2f, 0.8f, -0.6f, 0}, {Extra::photo}},
            {"vz_point_color", {0.6f, 0.12f, 40, 0, 6.16f, 28, 0.0255f, 0.085f, 0.054f, 0.18f, 0, 0, 0.35f, 1.5f, 0.3f, 0},
             {Extra::photo}, true},
            {"vz_point_color", {0.5f, 0.15f, 100, 0, 40, 120, 0.1f, 0.4f, 0.2f, 0.6f, 0, 0, 1.5f, 2, 0, 0}, {Extra::photo}, true},
        };
        for (const Form& form : forms) {
            const VzColorSpanFunction fast = registers.kernel(form.kernel, VzKernelKindColor).color;
            const VzColorSpanFunction reference = loops.kernel(form.kernel, VzKernelKindColor).color;
            for (int count : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 79, 120, 127, 255, 256, 257, 1000}) {
                SCOPED_TRACE(std::string(form.kernel) + ", " + std::to_string(count) + " pixels");
                std::vector<std::vector<float>> images = {edgePixels(count, unsigned(count))};
                for (std::size_t k = 0; k < form.extras.size(); ++k)
                    images.push_back(variedPixels(count, unsigned(count + 7 * k + 1), form.extras[k]));
                std::vector<const float*> inputs;
                for (const auto& image : images) inputs.push_back(image.data());
                if (form.shared) inputs[1] = inputs[0];
                const int argCount = int(form.arguments.size()), imageCount = int(inputs.size());
                std::vector<float> expected(images[0].size()), got(images[0].size());
                reference(expected.data(), inputs.data(), imageCount, form.arguments.data(), argCount, count, 3, -5);
                fast(got.data(), inputs.data(), imageCount, form.arguments.data(), argCount, count, 3, -5);
                std::vector<float> inPlace = images[0];
                inputs[0] = inPlace.data();
                if (form.shared) inputs[1] = inPlace.data();
                fast(inPlace.data(), inputs.data(), imageCount, form.arguments.data(), argCount, count, 3, -5);
                int mismatches = 0;
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    auto same = [](float a, float b) {
                        return std::isnan(a) ? std::isnan(b) : std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
                    };
                    if ((!same(expected[i], got[i]) || !same(expected[i], inPlace[i])) && mismatches++ < 3)
                        ADD_FAILURE() << "value " << i << ": " << got[i] << " (in place " << inPlace[i] << "), loops "
                                      << expected[i];
                }
                EXPECT_EQ(mismatches, 0);
            }
        }
    }
}

// The kernels' forms reading their grey base as a plane (one float a pixel) against the same
// kernels over pixels of that grey (r = g = b, alpha of its own): the same bits in every library
// build, over edge and varied pixels (NaN, infinities, subnormals, alpha), lengths around the
// groups and blocks, in place too. Dehaze's form also takes its atmospheric light as one pixel
// instead of a span of it.
TEST(KernelRewrite, PlaneFormsEqualTheirPixelForms) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Form {
        const char* kernel;
        std::vector<float> arguments;
        Extra base;
    };
    const Form forms[] = {
        {"vz_local_contrast", {0.135f, 1}, Extra::photo},
        {"vz_local_contrast", {-0.9f, 0.3f}, Extra::photo},
        {"vz_tone", {0.3f, -0.4f, 0.1f, -0.08f, 0.15f, 0.25f, 0, 0}, Extra::logBase},
        {"vz_tone", {0.2f, 0, -0.0f, 0, 0, 0, 0, 0}, Extra::logBase},
        {"vz_defringe", {0.2f}, Extra::photo},
        {"vz_defringe", {1}, Extra::photo},
        {"vz_dehaze", {0.08f}, Extra::mask},
        {"vz_dehaze", {1}, Extra::photo},
        {"vz_dehaze", {-0.6f}, Extra::mask},
    };
    const float light[4] = {0.83f, 0.87f, 0.91f, 1};
    for (const Library& library : libraries()) {
        SCOPED_TRACE(library.label);
        for (const Form& form : forms) {
            const VzColorSpanFunction pixels = library.module.kernel(form.kernel, VzKernelKindColor).color;
            const VzColorSpanFunction planes =
                library.module.kernel(std::string(form.kernel) + "_planes", VzKernelKindColor).color;
            for (int count : {1, 7, 8, 9, 15, 16, 17, 33, 63, 64, 65, 127, 129, 256, 257, 1000}) {
                SCOPED_TRACE(std::string(form.kernel) + ", " + std::to_string(count) + " pixels");
                const std::vector<float> image = edgePixels(count, unsigned(count));
                // The grey: the base's red, with a few specials among it.
                std::vector<float> base = variedPixels(count, unsigned(count + 3), form.base);
                std::vector<float> plane(static_cast<std::size_t>(count));
                const float specials[] = {nan, inf, -inf, 1e-40f, -0.0f, 0};
                for (int i = 0; i < count; ++i) {
                    float& v = base[4 * std::size_t(i)];
                    if (i % 13 == 5) v = specials[(i / 13) % 6];
                    base[4 * std::size_t(i) + 1] = base[4 * std::size_t(i) + 2] = v;
                    plane[std::size_t(i)] = v;
                }
                std::vector<float> lights;
                for (int i = 0; i < count; ++i) lights.insert(lights.end(), light, light + 4);
                const int argCount = int(form.arguments.size()), images = std::string(form.kernel) == "vz_dehaze" ? 3 : 2;
                std::vector<float> expected(image.size()), got(image.size()), inPlace = image;
                const float* overPixels[] = {image.data(), base.data(), lights.data()};
                const float* overPlane[] = {image.data(), plane.data(), light};
                const float* aliased[] = {inPlace.data(), plane.data(), light};
                pixels(expected.data(), overPixels, images, form.arguments.data(), argCount, count, 3, -5);
                planes(got.data(), overPlane, images, form.arguments.data(), argCount, count, 3, -5);
                planes(inPlace.data(), aliased, images, form.arguments.data(), argCount, count, 3, -5);
                int mismatches = 0;
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    const auto bits = [](float v) { return std::isnan(v) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(v); };
                    if ((bits(got[i]) != bits(expected[i]) || bits(inPlace[i]) != bits(expected[i])) && mismatches++ < 3)
                        ADD_FAILURE() << "value " << i << ": " << got[i] << " (in place " << inPlace[i]
                                      << "), over pixels " << expected[i];
                }
                EXPECT_EQ(mismatches, 0);
            }
        }
    }
}

// The register helpers rewritten for fewer instructions give their earlier forms' bits for every
// float, at each width this processor runs.
TEST(KernelRewrite, RegisterHelpersKeepTheirEarlierBitsForEveryFloat) {
#if defined(__x86_64__)
    for (const auto& [level, runs] : {std::pair{x86_64v3Suffix, processorRunsX86_64v3()},
                                      std::pair{x86_64v4Suffix, processorRunsX86_64v4()}}) {
        if (!runs) continue;
        SCOPED_TRACE(level);
        const auto file = std::filesystem::path(VZ_REGISTER_CHECKS_DIR) / ("register-checks" + std::string(level) + ".so");
        void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        const auto mismatches = reinterpret_cast<std::uint64_t (*)()>(dlsym(library, "vz_log2_register_mismatches"));
        ASSERT_NE(mismatches, nullptr);
        EXPECT_EQ(mismatches(), 0u) << "log2v";
        dlclose(library);
    }
#else
    GTEST_SKIP() << "no register forms on this processor";
#endif
}

// Register forms that write some groups of pixels without their maths (the shoulder: no colour
// channel above the knee) against their loops: long runs the shortcut takes, broken now and then by
// one channel just above the knee, at the knee, NaN, infinities or -0, alpha above the knee,
// starting at every offset within a group of sixteen, in place too.
TEST(KernelRewrite, RegisterFormShortcutsLeaveWhatTheyClaimUnchanged) {
    if (!processorRunsX86_64v3()) GTEST_SKIP() << "the processor does not run x86-64-v3 code";
    for (const RegisterBuild& build : registerAndLoopBuilds()) {
        SCOPED_TRACE(build.level);
        const KernelModule &registers = build.registers, &loops = build.loops;
        const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        for (const float knee : {0.0f, 0.67f, 0.92f, 0.999f}) {
            const float above = std::nextafter(knee, 2.0f);
            const float specials[] = {knee, above, nan, inf, -inf, -0.0f, 1e-40f, 3.0f};
            constexpr int count = 4096;
            std::vector<float> image(4 * std::size_t(count));
            std::mt19937 random(7);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            for (int i = 0; i < count; ++i) {
                float* p = &image[4 * std::size_t(i)];
                for (int c = 0; c < 3; ++c) p[c] = knee * (1.2f * unit(random) - 0.2f);
                p[3] = i % 2 ? 1.0f : unit(random);
                // One pixel in about thirty carries a special value in one channel.
                if (random() % 30 == 0) p[random() % 3] = specials[random() % std::size(specials)];
            }
            const VzColorSpanFunction fast = registers.kernel("vz_shoulder", VzKernelKindColor).color;
            const VzColorSpanFunction reference = loops.kernel("vz_shoulder", VzKernelKindColor).color;
            for (int offset = 0; offset < 16; ++offset) {
                for (int span : {9, 64, 255, 1001}) {
                    SCOPED_TRACE("knee " + std::to_string(knee) + ", offset " + std::to_string(offset) + ", spans of " +
                                 std::to_string(span));
                    expectSameInSpans(fast, reference, image, {knee}, offset, span);
                }
            }
        }
    }
}

// Sharpening writes groups of eight pixels whose edges weigh nothing without the divisions, as the
// zero delta's sign: each pixel of such a group (flat edges, edges below the threshold or NaN, any
// colours: equal lumas, -0 against +0, differences near the bound, NaN, infinities) as it comes
// out of a group that one strong edge sends through the whole arithmetic, for strengths of either
// sign, zero, -0 and infinite.
TEST(KernelRewrite, SharpeningOfFlatGroupsEqualsItsWholeArithmetic) {
    if (!processorRunsX86_64v3()) GTEST_SKIP() << "the processor does not run x86-64-v3 code";
    for (const RegisterBuild& build : registerAndLoopBuilds()) {
        SCOPED_TRACE(build.level);
        const VzColorSpanFunction sharpen = build.registers.kernel("vz_sharpen", VzKernelKindColor).color;
        const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        constexpr int count = 2048;
        std::vector<float> image(4 * std::size_t(count)), blurred(image.size()), edges(image.size());
        std::mt19937 random(11);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const float colours[] = {-0.0f, 0.0f, 1e30f, -1e30f, 2e30f, 3e38f, -3e38f, 1e37f, nan, inf, -inf, 1e-40f, 0.5f};
        const float flatEdges[] = {0.0f, -0.0f, 0.05f, 0.1f, nan, -inf, -3.0f};
        for (int i = 0; i < count; ++i) {
            float* p = &image[4 * std::size_t(i)];
            const float grey = i % 5 == 0 ? colours[random() % std::size(colours)] : 2 * unit(random) - 0.2f;
            for (int c = 0; c < 3; ++c) p[c] = i % 7 == 0 ? colours[random() % std::size(colours)] : grey;
            p[3] = unit(random);
            // Blurred greys of the same luma (a zero difference) now and then.
            const float b = i % 4 == 0 ? grey : (i % 11 == 0 ? colours[random() % std::size(colours)] : 2 * unit(random));
            const float e = i % 3 == 0 ? flatEdges[random() % std::size(flatEdges)] : 0.09f * unit(random);
            for (int c = 0; c < 3; ++c) {
                blurred[4 * std::size_t(i) + c] = b;
                edges[4 * std::size_t(i) + c] = e;
            }
            blurred[4 * std::size_t(i) + 3] = edges[4 * std::size_t(i) + 3] = 1.0f;
        }
        auto run = [&](const std::vector<float>& edgeImage, const std::vector<float>& arguments) {
            std::vector<float> out(image.size());
            const float* inputs[] = {image.data(), blurred.data(), edgeImage.data()};
            sharpen(out.data(), inputs, 3, arguments.data(), int(arguments.size()), count, 0, 0);
            return out;
        };
        for (const float strength : {0.4f, -0.7f, 0.0f, -0.0f, inf}) {
            const std::vector<float> arguments = {strength, 0.25f, 0.2f, 0};
            const std::vector<float> flat = run(edges, arguments);
            for (int strong = 0; strong < 8; ++strong) {
                SCOPED_TRACE("strength " + std::to_string(strength) + ", strong edge at " + std::to_string(strong));
                std::vector<float> mixed = edges;
                for (int i = strong; i < count; i += 8)
                    for (int c = 0; c < 3; ++c) mixed[4 * std::size_t(i) + c] = 1.0f;
                const std::vector<float> whole = run(mixed, arguments);
                int mismatches = 0;
                for (int i = 0; i < count; ++i) {
                    if (i % 8 == strong) continue;
                    for (int c = 0; c < 4; ++c) {
                        const std::size_t k = 4 * std::size_t(i) + std::size_t(c);
                        const bool same = std::isnan(whole[k]) ? std::isnan(flat[k])
                                                               : std::bit_cast<std::uint32_t>(whole[k]) ==
                                                                     std::bit_cast<std::uint32_t>(flat[k]);
                        if (!same && mismatches++ < 3)
                            ADD_FAILURE() << "pixel " << i << " channel " << c << ": " << flat[k] << ", whole " << whole[k];
                    }
                }
                EXPECT_EQ(mismatches, 0);
            }
        }
    }
}

// Sharpening's register form fuses its luma otherwise than the compiler fuses the loop's, so its
// sixteen-lane form is held to the eight-lane one: both kernels (grey images and planes), masking
// off and on, strengths of either sign, -0 and infinite, edges flat in whole groups or not, over
// edge pixels in odd spans from odd origins (the last few pixels padded), in place too.
TEST(KernelRewrite, SharpeningOfSixteenLanesEqualsThatOfEight) {
    if (!processorRunsX86_64v4()) GTEST_SKIP() << "the processor does not run x86-64-v4 code";
    const KernelModule eight = KernelModule::open(resourceFolder() / libraryFile(x86_64v3Suffix));
    const KernelModule sixteen = KernelModule::open(resourceFolder() / libraryFile(x86_64v4Suffix));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    constexpr int count = 3000;
    const std::vector<float> image = edgePixels(count, 5);
    const std::vector<float> blurred = variedPixels(count, 6, Extra::photo);
    // Edges: runs of 40 flat ones (zero, below the threshold, NaN) between runs of varied ones.
    std::vector<float> edges(4 * std::size_t(count)), edgePlane(count), blurPlane(count);
    std::mt19937 random(9);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float flatEdges[] = {0.0f, -0.0f, 0.05f, nan, -inf};
    for (int i = 0; i < count; ++i) {
        const float e = (i / 40) % 2 ? flatEdges[random() % std::size(flatEdges)] : (i % 97 == 0 ? nan : 0.6f * unit(random));
        for (int c = 0; c < 3; ++c) edges[4 * std::size_t(i) + c] = e;
        edges[4 * std::size_t(i) + 3] = 1.0f;
        edgePlane[std::size_t(i)] = e;
        blurPlane[std::size_t(i)] = i % 5 == 0 ? image[4 * std::size_t(i) + 1] : blurred[4 * std::size_t(i)];
    }
    for (const char* name : {"vz_sharpen", "vz_sharpen_planes"}) {
        const bool planes = std::string(name) == "vz_sharpen_planes";
        const int stride = planes ? 1 : 4;
        const float* blur = planes ? blurPlane.data() : blurred.data();
        const float* edge = planes ? edgePlane.data() : edges.data();
        const VzColorSpanFunction reference = eight.kernel(name, VzKernelKindColor).color;
        const VzColorSpanFunction fast = sixteen.kernel(name, VzKernelKindColor).color;
        for (const float strength : {0.4f, -0.7f, -0.0f, inf}) {
            for (const float masking : {0.0f, 0.2f, 1.0f}) {
                const std::vector<float> arguments = {strength, 0.25f, masking, 0};
                for (const int offset : {0, 5}) {
                    for (const int span : {7, 33, 256, 1001}) {
                        SCOPED_TRACE(std::string(name) + ", strength " + std::to_string(strength) + ", masking " +
                                     std::to_string(masking) + ", offset " + std::to_string(offset) + ", spans of " +
                                     std::to_string(span));
                        std::vector<float> expected(image.size()), got(image.size()), inPlace = image;
                        for (int start = offset; start < count; start += span) {
                            const int n = std::min(span, count - start);
                            const std::size_t at = 4 * std::size_t(start), grey = std::size_t(stride) * std::size_t(start);
                            const float* source[] = {image.data() + at, blur + grey, edge + grey};
                            const float* aliased[] = {inPlace.data() + at, blur + grey, edge + grey};
                            reference(expected.data() + at, source, 3, arguments.data(), 4, n, 0, 0);
                            fast(got.data() + at, source, 3, arguments.data(), 4, n, 0, 0);
                            fast(inPlace.data() + at, aliased, 3, arguments.data(), 4, n, 0, 0);
                        }
                        int mismatches = 0;
                        for (std::size_t i = 4 * std::size_t(offset); i < expected.size(); ++i) {
                            const auto bits = [](float v) { return std::isnan(v) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(v); };
                            if ((bits(got[i]) != bits(expected[i]) || bits(inPlace[i]) != bits(expected[i])) && mismatches++ < 3)
                                ADD_FAILURE() << "value " << i << ": " << got[i] << " (in place " << inPlace[i] << "), eight lanes "
                                              << expected[i];
                        }
                        EXPECT_EQ(mismatches, 0);
                    }
                }
            }
        }
    }
}

// A point colour drops pixels whose lightness or chroma is certainly beyond its outer widths
// before weighing them: colours swept finely across both edges of both widths (where the weight
// falls through the adjustment's threshold), at the picked hue and off it, keep the earlier
// form's output; so do widths of zero, infinite or not-a-number size, where nothing may be dropped.
// The baseline build against the earlier form (the x86-64-v3 one rounds weights apart from it:
// fused multiply-adds, so at the threshold it may pick otherwise), and each build with register
// forms against its loops alone.
TEST(KernelRewrite, PointColourKeepsEveryPixelNearItsWidths) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<std::vector<float>> selections = {
        {0.6f, 0.12f, 40, 0, 6.16f, 28, 0.0255f, 0.085f, 0.054f, 0.18f, 0, 0, 0.1047f, 0.1f, 0.05f, 0},
        {0.5f, 0.1f, 230, 0, 4.67f, 21.2f, 0.017f, 0.0568f, 0.0409f, 0.136f, 0, 0, -0.0785f, 0.2f, 0, 0},
        {0.5f, 0.1f, 230, 0, 4.67f, 21.2f, 0.04f, 0.04f, 0.1f, 0.1f, 0, 0, -0.8f, 0.5f, 0.3f, 0},
        {0.6f, 0.12f, 40, 0, 6.16f, 28, 0.02f, inf, 0.05f, inf, 0, 0, 0.3f, 0.2f, -0.2f, 0},
        {0.6f, 0.12f, 40, 0, 6.16f, 28, 0.02f, nan, 1e30f, 0.2f, 0, 0, 0.3f, 0.2f, -0.2f, 0},
    };
    struct Pair {
        std::string label;
        VzColorSpanFunction kernel, reference;
    };
    std::vector<Pair> pairs;
    const std::vector<Library> built = libraries();
    for (const auto& library : built)
        if (library.extra == 0)
            pairs.push_back({library.label, library.module.kernel("vz_point_color", VzKernelKindColor).color,
                             earlier::vz_point_color});
    const std::vector<RegisterBuild> builds = registerAndLoopBuilds();
    for (const RegisterBuild& build : builds)
        pairs.push_back({"registers" + build.level, build.registers.kernel("vz_point_color", VzKernelKindColor).color,
                         build.loops.kernel("vz_point_color", VzKernelKindColor).color});
    for (const auto& a : selections) {
        // Sweeps in OKLab across L0 -+ outer and C0 -+ outer (past each edge by 5 % of the outer
        // width), at hues on and beside the picked one; then a few special pixels.
        std::vector<float> image;
        auto add = [&](float L, float c, float hue) {
            float r, g, b;
            const float radians = hue * vzk::kPi / 180.0f;
            vzk::linearFromOklab(L, c * std::cos(radians), c * std::sin(radians), r, g, b);
            image.insert(image.end(), {r, g, b, 1.0f});
        };
        const float outerL = std::isfinite(a[9]) ? a[9] : 0.3f, outerC = std::isfinite(a[7]) ? a[7] : 0.1f;
        constexpr int steps = 1500;
        // Each sweep runs on its own, so whole groups of pixels fall beyond an edge.
        for (const float hue : {a[2], a[2] + a[4], a[2] - 0.5f * a[5]}) {
            for (int sweep = 0; sweep < 4; ++sweep) {
                for (int k = 0; k <= steps; ++k) {
                    const float s = 0.9f + 0.15f * float(k) / float(steps);
                    if (sweep == 0) add(a[0], a[1] + s * outerC, hue);
                    if (sweep == 1) add(a[0], std::max(0.0f, a[1] - s * outerC), hue);
                    if (sweep == 2) add(a[0] + s * outerL, a[1], hue);
                    if (sweep == 3) add(a[0] - s * outerL, a[1], hue);
                }
            }
        }
        const std::vector<float> edges = edgePixels(24, 1);
        image.insert(image.end(), edges.begin(), edges.end());
        const int count = int(image.size() / 4);
        const std::vector<float> other = lightnessRamp(count, 9);
        for (const Pair& pair : pairs) {
            for (const bool shared : {true, false}) {
                for (int span : {7, 256, 1001}) {
                    SCOPED_TRACE(pair.label + ", selection (" + std::to_string(a[0]) + ", " + std::to_string(a[1]) + ", " +
                                 std::to_string(a[2]) + "), spans of " + std::to_string(span) + (shared ? ", shared" : ""));
                    // Not shared: the image is the reference, the other image is adjusted.
                    const std::vector<float>& adjusted = shared ? image : other;
                    std::vector<float> expected(adjusted.size()), got(adjusted.size()), inPlace = adjusted;
                    for (int start = 0; start < count; start += span) {
                        const int n = std::min(span, count - start);
                        const std::size_t at = 4 * std::size_t(start);
                        const float* source[] = {adjusted.data() + at, image.data() + at};
                        const float* aliased[] = {inPlace.data() + at, shared ? inPlace.data() + at : image.data() + at};
                        pair.reference(expected.data() + at, source, 2, a.data(), 16, n, 0, 0);
                        pair.kernel(got.data() + at, source, 2, a.data(), 16, n, 0, 0);
                        pair.kernel(inPlace.data() + at, aliased, 2, a.data(), 16, n, 0, 0);
                    }
                    int mismatches = 0;
                    for (std::size_t i = 0; i < expected.size(); ++i) {
                        const bool same = std::isnan(expected[i]) ? std::isnan(got[i])
                                                                   : std::bit_cast<std::uint32_t>(got[i]) == std::bit_cast<std::uint32_t>(expected[i]);
                        const bool sameInPlace = std::bit_cast<std::uint32_t>(got[i]) == std::bit_cast<std::uint32_t>(inPlace[i]) ||
                                                 (std::isnan(got[i]) && std::isnan(inPlace[i]));
                        if ((!same || !sameInPlace) && mismatches++ < 3)
                            ADD_FAILURE() << "value " << i << ": " << got[i] << " (in place " << inPlace[i] << "), reference "
                                          << expected[i];
                    }
                    EXPECT_EQ(mismatches, 0);
                }
            }
        }
    }
}

// The colour mixer's register form skips the hue of a group of pixels whose sextant reaches only
// bands that ask for nothing: against the loops over runs of a group in every sextant and across every
// sextant's edges (two channels equal to a few units in the last place, so the encoded order may
// flip), dim and bright down to 1e-20 and up to 1e30, second channels at or below zero, specials;
// with dead arcs on either side of each channel, none, and arguments that turn the shortcut off.
TEST(KernelRewrite, ColourMixerSkipsOnlyHuesItLeavesUnchanged) {
    if (!processorRunsX86_64v3()) GTEST_SKIP() << "the processor does not run x86-64-v3 code";
    for (const RegisterBuild& build : registerAndLoopBuilds()) {
        SCOPED_TRACE(build.level);
        const KernelModule &registers = build.registers, &loops = build.loops;
        const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        std::vector<float> image;
        // A run of a colour: a group of pixels (eight or sixteen), or (long) four groups' worth, as
        // the form only tests every fourth group after one it could not skip.
        const int group = build.level == x86_64v4Suffix ? 16 : 8;
        auto run = [&](float r, float g, float b, bool fourGroups = false) {
            for (int i = 0; i < (fourGroups ? 4 : 1) * group; ++i) {
                const float k = 1.0f + float(i) * 1e-6f;
                image.insert(image.end(), {r * k, g * k, b * k, float(i % 3) * 0.5f});
            }
        };
        // The hexcone: max v, min v (1 - s), the middle channel along the sextant.
        // (Below about 1e-21 the encoded channels may differ by less than the hue's 1e-12: grey hue.)
        for (const float v : {0.5f, 3.0f, 1.2e-20f, 8e-21f, 1e-26f, 9e29f, 2e30f}) {
            for (const float s : {1.0f, 0.4f, 0.02f, 0.008f}) {
                for (int step = 0; step < 360 * 2; ++step) {
                    const float h = float(step) * 0.5f / 60.0f;  // in sextants
                    const int sextant = int(h) % 6;
                    const float f = h - float(int(h));
                    const float lo = v * (1 - s), rising = lo + (v - lo) * f, falling = v - (v - lo) * f;
                    const float table[6][3] = {{v, rising, lo}, {falling, v, lo}, {lo, v, rising},
                                               {lo, falling, v}, {rising, lo, v}, {v, lo, falling}};
                    run(table[sextant][0], table[sextant][1], table[sextant][2]);
                }
            }
        }
        // Two channels a few units in the last place apart (largest pair and second pair), the third
        // lower, zero, negative or NaN.
        for (int largest = 0; largest < 3; ++largest) {
            for (int k = 0; k < 40; ++k) {
                for (const float third : {0.3f, 0.0f, -0.0f, -0.2f, 0.69f}) {
                    float p[3];
                    p[largest] = 0.7f;
                    p[(largest + 1) % 3] = 0.7f * (1.0f - float(k) * 6e-8f);
                    p[(largest + 2) % 3] = third;
                    run(p[0], p[1], p[2], true);
                    std::swap(p[(largest + 1) % 3], p[(largest + 2) % 3]);
                    run(p[0], p[1], p[2], true);
                    // The second pair near equal: the largest well above.
                    p[largest] = 0.9f;
                    p[(largest + 1) % 3] = 0.5f;
                    p[(largest + 2) % 3] = 0.5f * (1.0f + float(k - 20) * 6e-8f);
                    run(p[0], p[1], p[2], true);
                }
            }
        }
        for (const auto& p : std::vector<std::array<float, 3>>{{1, -0.5f, -0.3f}, {1, -0.3f, -0.5f}, {1e-40f, 0, 0}, {1, 1e-40f, 2e-40f},
                                                               {inf, 1, 0}, {3e38f, 1, 0}, {1, nan, 0}, {nan, 0.1f, 0}, {0.5f, 0.2f, inf}})
            run(p[0], p[1], p[2], true);
        auto withBands = [&](std::initializer_list<std::pair<int, float>> hueBands) {
            std::vector<float> a(24, 0.0f);
            for (auto [band, value] : hueBands) { a[std::size_t(band)] = value; a[std::size_t(8 + band)] = 0.5f * value / 30; }
            return a;
        };
        std::vector<std::vector<float>> arguments = {
            {0, 1.5f, 0, 0, 0, -3, 0, 0, 0, -0.1f, 0, 0, 0, 0.15f, 0, 0, 0, 0.08f, 0, 0, 0, -0.05f, 0, 0},
            withBands({{0, 10}}), withBands({{1, -8}}), withBands({{2, 5}}), withBands({{3, 12}}), withBands({{4, -6}}),
            withBands({{5, 7}}), withBands({{6, -9}}), withBands({{7, 4}}), withBands({{0, 5}, {4, 5}}),
            withBands({{2, 3}, {6, -3}}),
            // Entries of -0 ask for nothing too; an infinite or NaN entry anywhere turns the shortcut off.
            {-0.0f, 0, 0, 0, 0, 0, 10, 0, 0, -0.0f, 0, 0, 0, 0, 0, 0, 0, 0, -0.0f, 0, 0, 0, 0.3f, 0},
            {0, 0, 0, 0, 0, inf, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {0, inf, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {0, 0, nan, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.2f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        };
        const VzColorSpanFunction fast = registers.kernel("vz_hsl", VzKernelKindColor).color;
        const VzColorSpanFunction reference = loops.kernel("vz_hsl", VzKernelKindColor).color;
        for (const auto& a : arguments) {
            for (const int offset : {0, 3}) {
                for (const int span : {256, 1001}) {
                    SCOPED_TRACE("arguments " + std::to_string(&a - arguments.data()) + ", offset " + std::to_string(offset) +
                                 ", spans of " + std::to_string(span));
                    expectSameInSpans(fast, reference, image, a, offset, span);
                }
            }
        }
    }
}
