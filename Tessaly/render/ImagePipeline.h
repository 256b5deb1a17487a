#pragma once

// The render stages of the image pipeline. Every stage takes an image in the working space
// (linear extended sRGB) and returns a new one; it only builds the image graph and keeps no
// state. A stage whose values are neutral returns its input itself and adds nothing to the
// graph; a kernel that cannot be loaded or yields no image leaves the image as it was at that
// step (the kernel set reports the failure once).

#include <array>
#include <memory>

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
    static Image applyLocalAdjustments(const Image& image, const veldra::LocalAdjustments& adjustments,
                                       const Image& mask, double scale);

    // Tone and white balance.

    // Exposure (vz_exposure, EV) when not 0, then white balance towards 6500 K and tint 0 unless
    // the mode is as shot.
    static Image applyWhiteBalanceAndExposure(const Image& image, const veldra::EditRecipe& recipe);
    // The amounts as fractions (slider / 100); a base of blurred log luminance drives vz_tone.
    static Image applyTone(const Image& image, double shadows, double highlights, double whites, double blacks,
                           double contrast, double localToneMapping);
    // The curve as colour curves on sRGB-encoded values over 0...4.
    static Image applyToneCurve(const Image& image, const veldra::ToneCurve& curve);
    // The shoulder above a knee set by highlightCompression (percent), relative to the
    // transform's white.
    static Image applyOutputTransform(const Image& image, double highlightCompression,
                                      const OutputTransform& transform);

    // Colour and presence.

    // Vibrance and saturation as stored in the recipe (percent).
    static Image applyVibranceSaturation(const Image& image, double vibrance, double saturation);
    static Image applyHSL(const Image& image, const veldra::HSLAdjustments& hsl);
    static Image applyColorGrading(const Image& image, const veldra::ColorGrading& grading);
    // Amounts as fractions; the callers skip these three for 0.
    static Image applyDehaze(const Image& image, double amount);
    static Image applyClarity(const Image& image, double amount);
    static Image applyTexture(const Image& image, double amount);

    // Detail, optics and effects. Slider values arrive as stored.

    // Distortion (positive corrects barrel), lens vignetting (positive brightens the corners) and
    // defringe (positive only), in that order, all centred on the input's extent.
    static Image applyOptics(const Image& image, double distortion, double vignetting, double defringe);
    // Grey edges found on gamma-encoded luminance after a small blur; the input's extent.
    static Image sharpeningEdgeMask(const Image& image);
    // Grey view of where sharpening with this masking acts.
    static Image sharpeningMaskPreview(const Image& image, double masking);
    // Unsharp masking confined to edges; radius in full-resolution pixels, scale the decode scale.
    static Image applySharpening(const Image& image, double amount, double radius, double detail, double masking,
                                 double scale);
    // The framing vignette centred on and sized to the image's extent (the cropped frame).
    static Image applyPostCropVignette(const Image& image, const veldra::PostCropVignette& vignette);

    // A pure colour of hue degrees minus its own Rec. 709 luminance; (0, 0, 0) for a hue that is
    // not a finite number.
    static std::array<double, 3> hueDirection(double hue);
};

}  // namespace tessaly
