#pragma once

// The noise-reduction stage of the image pipeline: one call per render, after the local
// adjustments and before sharpening.

#include <string>

#include "platform/image/Image.h"
#include "recipe/Adjustments.h"

namespace tessaly {

class Denoising {
public:
    virtual ~Denoising() = default;
    virtual std::string name() const = 0;
    // rawNoiseReductionApplied: the decoder has already reduced luminance and colour noise with
    // these settings. Never fails: a step that cannot run leaves its input.
    virtual platform::image::Image denoise(const platform::image::Image& image, const veldra::NoiseReduction& settings,
                                           bool rawNoiseReductionApplied) const = 0;
};

} // namespace tessaly
