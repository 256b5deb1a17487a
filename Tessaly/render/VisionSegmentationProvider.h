#pragma once

#include "Tessaly/render/SegmentationProviding.h"

namespace tessaly {

// Subject from the vision layer's foreground mask (with a second try on a darkened copy), sky
// by SkySegmenter on a copy of at most 384 pixels on the long edge, the subject cut out of it.
// Holds no state: any number of calls may run at once.
class VisionSegmentationProvider final : public SegmentationProviding {
public:
    std::string skyTechnique() const override { return "Region growing (colour, texture, connectivity)"; }
    std::string subjectTechnique() const override { return "OpenCV foreground instance mask"; }

    // The sky matte at the segmentation size, or none when no value exceeds 0.5. Never throws.
    std::optional<platform::image::Image> skyMatte(const platform::image::BitmapImage& image) const override;
    // The subject matte at the bitmap's size, or none when neither try finds a subject.
    std::optional<platform::image::Image> subjectMatte(const platform::image::BitmapImage& image) const override;

};

} // namespace tessaly
