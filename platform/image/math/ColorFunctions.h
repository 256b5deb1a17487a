#pragma once

// Per-pixel filters: each maps `count` RGBA pixels of one or more inputs at the same positions
// to `count` output pixels; out may alias the first input.

#include "platform/image/math/PixelMath.h"
#include "platform/image/math/Prefetch.h"

#include <cstdint>
#include <vector>

namespace platform::image::math {

// out = r*R + g*G + b*B + a*A + bias per channel, with R..A the input vectors' rows.
struct ColorMatrix {
    Vector4 r{1, 0, 0, 0}, g{0, 1, 0, 0}, b{0, 0, 1, 0}, a{0, 0, 0, 1}, bias{0, 0, 0, 0};
};
void colorMatrix(const ColorMatrix& m, float* out, const float* in, int count);

// Saturation about Rec. 709 luma, then brightness added, then contrast about 0.5.
// Neutral: 1, 0, 1. Alpha kept.
struct ColorControls {
    float saturation = 1, brightness = 0, contrast = 1;
};
void colorControls(const ColorControls& c, float* out, const float* in, int count);

// rgb -> the sRGB transfer curve of rgb, odd-symmetric and unbounded; alpha kept.
void linearToSRGBToneCurve(float* out, const float* in, int count);

// Curves: three interleaved tables (red, green, blue per sample) spanning [domain0, domain1]
// evenly, read with linear interpolation and continued past either end of the domain along the
// end segments' slopes, so an identity table is the identity everywhere. Alpha kept.
struct ColorCurves {
    std::vector<float> table;  // 3 * samples floats, at least 2 samples
    float domain0 = 0, domain1 = 1;
};
void colorCurves(const ColorCurves& c, float* out, const float* in, int count);

// rgb -> sign(rgb) |rgb|^power; alpha kept.
void gammaAdjust(float power, float* out, const float* in, int count);

// Each channel clamped to [minimum, maximum] componentwise.
void colorClamp(Vector4 minimum, Vector4 maximum, float* out, const float* in, int count);

// input * (1 - t) + target * t, all four channels.
void dissolve(float t, float* out, const float* input, const float* target, int count);

// The blends below round each result to the nearest half float (as roundToHalves) with roundHalf,
// while it is in registers.

// background + (input - background) * m, m the mask's Rec. 709 luma (its grey value).
void blendWithMask(float* out, const float* input, const float* background, const float* mask, int count,
                   bool roundHalf = false);

// background + (input - background) * m * scale, m the mask's red value (a grey mask scaled by an
// amount: the same weight as blendWithMask of a grey mask whose value is m * scale).
void blendWithScaledMask(float* out, const float* input, const float* background, const float* mask, float scale,
                         int count, bool roundHalf = false);

// The blend where both the input and the mask are transparent: background + weight (0 - background),
// weight that of a transparent mask. That is the background itself except at -0, infinities and NaN,
// which the same arithmetic keeps as the full blend gives them.
void blendOverTransparent(float* out, const float* background, float weight, int count, bool roundHalf = false);

// input + background, all four channels.
void additionCompositing(float* out, const float* input, const float* background, int count);

}  // namespace platform::image::math
