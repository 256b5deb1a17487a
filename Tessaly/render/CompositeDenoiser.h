/*
 * Lets a chain of denoisers be used wherever a single one is expected, passing every stage the
 * same settings and the same flag for noise the RAW decoder has already reduced.
 */
#pragma once

#include <memory>
#include <vector>

#include "Tessaly/render/Denoising.h"

namespace tessaly {

// Runs its stages in order, each on the previous stage's output.
class CompositeDenoiser final : public Denoising {
public:
    explicit CompositeDenoiser(std::vector<std::shared_ptr<const Denoising>> stages) : stages(std::move(stages)) {}

    std::string name() const override { return name_; }
    platform::image::Image denoise(const platform::image::Image& image, const veldra::NoiseReduction& settings,
                                   bool rawNoiseReductionApplied) const override {
        platform::image::Image current = image;
        // Null stages are skipped, so an empty list returns the input unchanged.
        for (const auto& stage : stages)
            if (stage) current = stage->denoise(current, settings, rawNoiseReductionApplied);
        return current;
    }

    std::vector<std::shared_ptr<const Denoising>> stages;

private:
    std::string name_ = "Tessaly + ONNX";
};

} // namespace tessaly
