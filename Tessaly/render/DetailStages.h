#pragma once

// The detail, optics and effects stages of a render: lens corrections on the whole frame,
// sharpening confined to edges (and the grey view of where it acts), and the framing vignette
// of the cropped frame. Slider values arrive as stored; each stage scales them. Every stage
// gives back its input image when its values are neutral or its kernel cannot run.

#include "platform/image/Image.h"
#include "recipe/Adjustments.h"

namespace tessaly {

// Distortion (positive corrects barrel), lens vignetting (positive brightens the corners) and
// defringe (positive only), in that order, all centred on the input's extent.
platform::image::Image applyOptics(const platform::image::Image& image, double distortion, double vignetting,
                                   double defringe);

// Grey edges of the image, found on gamma-encoded luminance after a small blur; the input's extent.
platform::image::Image sharpeningEdgeMask(const platform::image::Image& image);

// Grey view of where sharpening with this masking acts on the image.
platform::image::Image sharpeningMaskPreview(const platform::image::Image& image, double masking);

// Unsharp masking confined to edges; radius is in full-resolution pixels, scale the decode scale.
platform::image::Image applySharpening(const platform::image::Image& image, double amount, double radius,
                                       double detail, double masking, double scale);

// The vignette centred on and sized to the image's extent (the cropped frame).
platform::image::Image applyPostCropVignette(const platform::image::Image& image,
                                             const veldra::PostCropVignette& vignette);

}  // namespace tessaly
