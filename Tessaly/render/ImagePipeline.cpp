// The fixed order of a render and the local-adjustment stage.

#include "Tessaly/render/ImagePipeline.h"

#include <algorithm>
#include <cmath>

#include "Tessaly/render/ColorStage.h"
#include "Tessaly/render/DetailStage.h"
#include "Tessaly/render/EdgeClampedBlur.h"
#include "Tessaly/render/GeometryStage.h"
#include "Tessaly/render/KernelLibrary.h"
#include "Tessaly/render/PointColorStage.h"
#include "Tessaly/render/ToneStage.h"
#include "platform/image/Filters.h"

namespace tessaly {

using platform::image::Image;
using Vector4 = std::array<double, 4>;

namespace {

// The tint of the overlay view: red at 55 % over the masked area.
constexpr Vector4 overlayColor{1, 0.25, 0.2, 0.55};

const veldra::LocalMask* findMask(const std::vector<veldra::LocalMask>& masks, const veldra::UUID& id) {
    auto it = std::find_if(masks.begin(), masks.end(), [&](const veldra::LocalMask& mask) { return mask.id == id; });
    return it == masks.end() ? nullptr : &*it;
}

}  // namespace

Image ImagePipeline::build(const PipelineInput& input, const PipelineOptions& options) const {
    const veldra::EditRecipe& recipe = input.recipe;
    const double scale = input.decoded.scale;
    Image image = input.decoded.image;

    if (!input.decoded.appliedExposureAndWhiteBalance) {
        image = ToneStage::applyWhiteBalanceAndExposure(image, recipe).asStage();
    }
    // Each stage's output is marked: a preview rebuilt after one slider moved starts from the
    // output of the stage before that slider's, which the render context keeps.
    image = DetailStage::applyOptics(image, recipe.optics.distortion, recipe.optics.vignetting, recipe.optics.defringe)
                .asStage();
    if (recipe.presence.dehaze != 0) image = ColorStage::applyDehaze(image, recipe.presence.dehaze / 100).asStage();
    const auto& light = recipe.light;
    image = ToneStage::applyTone(image, light.shadows / 100, light.highlights / 100, light.whites / 100,
                                 light.blacks / 100, light.contrast / 100, recipe.toneMapping.localToneMapping / 100)
                .asStage();
    if (recipe.presence.clarity != 0) image = ColorStage::applyClarity(image, recipe.presence.clarity / 100).asStage();
    if (recipe.presence.texture != 0) image = ColorStage::applyTexture(image, recipe.presence.texture / 100).asStage();
    image = ToneStage::applyToneCurve(image, recipe.toneCurve);
    image = ColorStage::applyVibranceSaturation(image, recipe.color.vibrance, recipe.color.saturation);
    image = ColorStage::applyHSL(image, recipe.hsl).asStage();
    image = PointColorStage::apply(image, recipe.pointColors, options.visualizedPointColor).asStage();
    image = ColorStage::applyColorGrading(image, recipe.colorGrading).asStage();

    // Every mask measures its ranges on this one image; its sliders apply on top of the masks before it.
    const Image reference = image;
    if (masks) {
        for (const auto& mask : recipe.masks) {
            if (!mask.isEnabled || mask.adjustments.isNeutral()) continue;
            // The amount scales the mask in the blend itself: one step fewer over every pixel.
            std::optional<double> amount;
            veldra::LocalMask shape = mask;
            if (mask.amount < 100) {
                amount = mask.amount / 100;
                shape.amount = 100;
            }
            Image maskImage = masks->render(shape, image.extent(), reference, input.mattes);
            image = applyLocalAdjustments(image, mask.adjustments, maskImage, scale, masks->support(mask, image.extent()),
                                          amount)
                        .asStage();
        }
    }

    if (denoiser) {
        image = denoiser->denoise(image, recipe.detail.noiseReduction, input.decoded.appliedNoiseReduction).asStage();
    }

    const auto& sharpening = recipe.detail.sharpening;
    if (options.showSharpeningMask) return DetailStage::sharpeningMaskPreview(image, sharpening.masking);

    image = DetailStage::applySharpening(image, sharpening.amount, sharpening.radius, sharpening.detail,
                                         sharpening.masking, scale);

    const double highlightCompression = recipe.toneMapping.highlightCompression;
    if (options.overlayMask && masks) {
        if (const veldra::LocalMask* shown = findMask(recipe.masks, *options.overlayMask)) {
            Image maskImage = masks->render(*shown, image.extent(), reference, input.mattes);
            // Kept: while a mask is drawn only the mask over it changes.
            Image transformed =
                ToneStage::applyOutputTransform(image, highlightCompression, options.outputTransform).asStage();
            Image overlaid = applyKernel("vz_mask_overlay", transformed, {maskImage, overlayColor});
            // The overlay shows the mask against the final framing, crop included.
            return options.applyGeometry ? GeometryStage::apply(overlaid, recipe.geometry) : overlaid;
        }
    }

    if (options.applyGeometry) {
        veldra::Geometry geometry = recipe.geometry;
        if (!options.applyCrop) geometry.crop = veldra::NormalizedRect::full();
        image = GeometryStage::apply(image, geometry);
        image = DetailStage::applyPostCropVignette(image, recipe.effects.vignette);
    }
    return ToneStage::applyOutputTransform(image, highlightCompression, options.outputTransform);
}

Image ImagePipeline::applyLocalAdjustments(const Image& image, const veldra::LocalAdjustments& adjustments,
                                           const Image& mask, double scale,
                                           const std::optional<platform::image::Rect>& support,
                                           std::optional<double> maskAmount) {
    const auto& a = adjustments;
    Image adjusted = image;
    if (a.exposure != 0) adjusted = applyKernel("vz_exposure", adjusted, {a.exposure});
    if (a.temperature != 0 || a.tint != 0) {
        const double t = a.temperature / 100 * 0.35;
        const double r = std::exp2(t), b = std::exp2(-t), g = std::exp2(-0.25 * a.tint / 100);
        // Normalised so that neutral grey keeps its luminance.
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        adjusted = applyKernel("vz_channel_gain", adjusted, {Vector4{r / y, g / y, b / y, 1}});
    }
    if (a.dehaze != 0) adjusted = ColorStage::applyDehaze(adjusted, a.dehaze / 100);
    adjusted = ToneStage::applyTone(adjusted, a.shadows / 100, a.highlights / 100, a.whites / 100, a.blacks / 100,
                         a.contrast / 100, 0);
    if (a.clarity != 0) adjusted = ColorStage::applyClarity(adjusted, a.clarity / 100);
    if (a.saturation != 0) adjusted = ColorStage::applyVibranceSaturation(adjusted, 0, a.saturation);
    if (a.sharpness > 0) {
        adjusted = DetailStage::applySharpening(adjusted, a.sharpness * 1.2, 1, 25, 0, scale);
    } else if (a.sharpness < 0) {
        // Softening scales with the decode so a preview looks like the full render; never below 0.2.
        const double sigma = std::abs(a.sharpness) / 100 * 2.5 * std::max(scale, 0.2);
        adjusted = edgeClampedBlur(adjusted, sigma);
    }
    // Where the mask is 0 the blend gives the image itself (b + 0 (a - b) with a transparent):
    // the adjusted image and the mask are needed only within the mask's support (outside it a
    // transparent mask weighs 0 as its black did). The guides still see the whole image: only
    // the adjusted result is cropped.
    Image weights = mask;
    if (support) {
        adjusted = adjusted.cropped(*support);
        weights = weights.cropped(*support);
    }
    const Image blended = maskAmount ? platform::image::blendWithScaledMask(adjusted, image, weights, *maskAmount)
                                     : platform::image::blendWithMask(adjusted, image, weights);
    return blended.cropped(image.extent());
}

}  // namespace tessaly
