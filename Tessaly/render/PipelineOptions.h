#pragma once

// The small values that travel with every render besides the photo and its recipe.

#include <optional>

#include "platform/image/Image.h"
#include "recipe/UUID.h"

namespace tessaly {

// The final highlight roll-off of a render.
class OutputTransform {
public:
    enum class Kind { extended, standard, none };

    // For an extended-range display whose white is headroom times standard white (below 1
    // counts as 1 when the roll-off is applied).
    static OutputTransform extended(double headroom) { return OutputTransform(Kind::extended, headroom); }
    // Relative to standard white.
    static OutputTransform standard() { return OutputTransform(Kind::standard, 0); }
    // No roll-off.
    static OutputTransform none() { return OutputTransform(Kind::none, 0); }

    Kind kind() const { return kind_; }
    // The headroom of an extended transform; 0 for the others.
    double headroom() const { return headroom_; }

    friend bool operator==(const OutputTransform& a, const OutputTransform& b) {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::extended || a.headroom_ == b.headroom_);
    }

private:
    OutputTransform(Kind kind, double headroom) : kind_(kind), headroom_(headroom) {}

    Kind kind_;
    double headroom_;
};

// The switches of one render.
struct PipelineOptions {
    // Run geometry (rotation, flips, straighten, perspective, crop) and the post-crop vignette.
    bool applyGeometry = true;
    // With geometry, crop to the recipe's crop; otherwise the full frame.
    bool applyCrop = true;
    OutputTransform outputTransform = OutputTransform::standard();
    // End after noise reduction with the grey preview of where sharpening acts.
    bool showSharpeningMask = false;
    // A local mask of the recipe to show tinted over the finished photo.
    std::optional<veldra::UUID> overlayMask;
    // A point colour whose selection is shown, the rest in grey.
    std::optional<veldra::UUID> visualizedPointColor;

    PipelineOptions(bool applyGeometry = true, bool applyCrop = true,
                    OutputTransform outputTransform = OutputTransform::standard(), bool showSharpeningMask = false,
                    std::optional<veldra::UUID> overlayMask = std::nullopt,
                    std::optional<veldra::UUID> visualizedPointColor = std::nullopt)
        : applyGeometry(applyGeometry), applyCrop(applyCrop), outputTransform(outputTransform),
          showSharpeningMask(showSharpeningMask), overlayMask(overlayMask),
          visualizedPointColor(visualizedPointColor) {}

    friend bool operator==(const PipelineOptions&, const PipelineOptions&) = default;
};

// Sky and subject mattes for the sky and subject mask components; either may be absent.
struct SegmentationMattes {
    std::optional<platform::image::Image> sky;
    std::optional<platform::image::Image> subject;

    SegmentationMattes(std::optional<platform::image::Image> sky = std::nullopt,
                       std::optional<platform::image::Image> subject = std::nullopt)
        : sky(std::move(sky)), subject(std::move(subject)) {}
};

}  // namespace tessaly
