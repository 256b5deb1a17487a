#pragma once

// Detail, optics and effects: lens corrections, sharpening and the post-crop vignette. The
// stage rules of ImagePipeline.h hold; slider values arrive as stored.

#include "platform/image/Image.h"
#include "recipe/Adjustments.h"

namespace tessaly {

struct DetailStage {
    using Image = platform::image::Image;

    DetailStage() = delete;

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
};

}  // namespace tessaly
