#pragma once

// The render stages of the image pipeline. Every stage takes an image in the working space
// (linear extended sRGB) and returns a new one; it only builds the image graph and keeps no
// state. A stage whose values are neutral returns its input itself and adds nothing to the
// graph; a kernel that cannot be loaded or yields no image leaves the image as it was at that
// step (the kernel set reports the failure once).

#include <array>
#include <memory>
#include <optional>

#include "Tessaly/render/DecodedImage.h"
#include "Tessaly/render/Denoising.h"
#include "Tessaly/render/MaskRenderer.h"
#include "Tessaly/render/PipelineOptions.h"
#include "platform/image/Image.h"
#include "recipe/Adjustments.h"
#include "recipe/EditRecipe.h"
#include "recipe/LocalMask.h"
#include "recipe/ToneCurve.h"

namespace tessaly {

// What one render starts from.
struct PipelineInput {
    DecodedImage decoded;
    veldra::EditRecipe recipe;
    SegmentationMattes mattes;

    PipelineInput(DecodedImage decoded, veldra::EditRecipe recipe, SegmentationMattes mattes = {})
        : decoded(std::move(decoded)), recipe(std::move(recipe)), mattes(std::move(mattes)) {}
};

struct ImagePipeline {
    using Image = platform::image::Image;

    // Shared by copies of the pipeline; both must allow concurrent calls. Without a mask renderer
    // no local mask applies; without a denoiser noise reduction passes the image on.
    std::shared_ptr<const MaskProcessing> masks;
    std::shared_ptr<const Denoising> denoiser;

    ImagePipeline(std::shared_ptr<const MaskProcessing> masks, std::shared_ptr<const Denoising> denoiser)
        : masks(std::move(masks)), denoiser(std::move(denoiser)) {}

    // The finished image of the decoded photo under the recipe: the stages in their fixed order,
    // each only building the image graph. Never fails: a stage with nothing to do passes its
    // input on.
    Image build(const PipelineInput& input, const PipelineOptions& options = {}) const;

    // The twelve local sliders applied to image where mask is white; scale is the decode scale.
    // support: where the mask may be other than 0, when known (the adjusted image is needed
    // only there). maskAmount, when given, multiplies the (grey) mask's value.
    static Image applyLocalAdjustments(const Image& image, const veldra::LocalAdjustments& adjustments,
                                       const Image& mask, double scale,
                                       const std::optional<platform::image::Rect>& support = std::nullopt,
                                       std::optional<double> maskAmount = std::nullopt);
};

}  // namespace tessaly
