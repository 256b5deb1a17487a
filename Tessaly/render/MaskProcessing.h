#pragma once

// Renders one local mask as a grey image for the image pipeline.

#include "Tessaly/render/PipelineOptions.h"
#include "platform/image/Image.h"
#include "recipe/LocalMask.h"

namespace tessaly {

class MaskProcessing {
public:
    virtual ~MaskProcessing() = default;
    // The mask over extent, cropped to it, already scaled by the mask's amount: grey in red, green
    // and blue alike, alpha 1. Luminance and colour ranges are measured on reference. Whether the
    // mask is enabled is the caller's business. Must allow concurrent calls.
    virtual platform::image::Image render(const veldra::LocalMask& mask, const platform::image::Rect& extent,
                                          const platform::image::Image& reference,
                                          const SegmentationMattes& mattes) const = 0;
};

}  // namespace tessaly
