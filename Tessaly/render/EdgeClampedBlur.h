#pragma once

#include "platform/image/Image.h"

namespace tessaly {

// What a blur keeps: all four channels, or the luminance alone (in r, g and b; alpha blurred as
// well) for guides whose readers use only luminance, at a fraction of the cost.
enum class BlurOf { colour, luminance };

// The blur every render stage uses: the image's edge pixels repeated outward, a Gaussian of
// standard deviation sigma pixels, cropped back to the image's extent. A sigma of 0.05 or less
// gives the image itself. Large blurs (the guides of tone, clarity, dehaze and masks) are
// computed on a copy reduced so that sigma stays at least 8 of its pixels, then read back with
// bilinear interpolation: within a fraction of an 8-bit step of the exact blur, at a fraction of
// its cost and memory.
platform::image::Image edgeClampedBlur(const platform::image::Image& image, double sigma,
                                       BlurOf of = BlurOf::colour);

// The blur at full resolution whatever its size: the reference the reduced one is measured against.
platform::image::Image exactEdgeClampedBlur(const platform::image::Image& image, double sigma,
                                            BlurOf of = BlurOf::colour);

// While one lives, graphs built on its thread use exact four-channel blurs: for comparing a whole
// pipeline's output with and without reduced and luminance guides.
class ExactGuidesScope {
public:
    ExactGuidesScope();
    ~ExactGuidesScope();
    ExactGuidesScope(const ExactGuidesScope&) = delete;
    ExactGuidesScope& operator=(const ExactGuidesScope&) = delete;

private:
    bool previous_;
};

}  // namespace tessaly
