#pragma once

// Colour and presence: vibrance and saturation, the colour mixer, colour grading, dehaze,
// clarity and texture. The stage rules of ImagePipeline.h hold.

#include <array>

#include "platform/image/Image.h"
#include "recipe/Adjustments.h"

namespace tessaly {

struct ColorStage {
    using Image = platform::image::Image;

    ColorStage() = delete;

    // Vibrance and saturation as stored in the recipe (percent).
    static Image applyVibranceSaturation(const Image& image, double vibrance, double saturation);
    static Image applyHSL(const Image& image, const veldra::HSLAdjustments& hsl);
    static Image applyColorGrading(const Image& image, const veldra::ColorGrading& grading);
    // Amounts as fractions; the callers skip these three for 0.
    static Image applyDehaze(const Image& image, double amount);
    static Image applyClarity(const Image& image, double amount);
    static Image applyTexture(const Image& image, double amount);

    // A pure colour of hue degrees minus its own Rec. 709 luminance; (0, 0, 0) for a hue that is
    // not a finite number.
    static std::array<double, 3> hueDirection(double hue);
};

}  // namespace tessaly
