#pragma once

#include "Tessaly/render/Denoising.h"

namespace tessaly {

// Luminance noise through the graph's noise-reduction filter, colour noise by moving each
// pixel's chroma towards that of a blurred copy (vz_chroma_smooth).
class CoreImageDenoiser final : public Denoising {
public:
    std::string name() const override { return "Tessaly"; }
    platform::image::Image denoise(const platform::image::Image& image, const veldra::NoiseReduction& settings,
                                   bool rawNoiseReductionApplied) const override;
};

} // namespace tessaly
