#pragma once

// Local masks turned into grey mask images: 1 (white) where a mask's sliders take full effect,
// 0 where they take none; red, green and blue alike, alpha 1.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "Tessaly/render/BrushRasterCache.h"
#include "Tessaly/render/PipelineOptions.h"
#include "platform/image/Image.h"
#include "recipe/LocalMask.h"

namespace tessaly {

class MaskProcessing {
public:
    virtual ~MaskProcessing() = default;

    // The mask over extent, cropped to it, with the mask's amount applied. reference is the image
    // whose pixels luminance and colour ranges examine; mattes supply sky and subject. Whether the
    // mask is enabled or its sliders neutral is the caller's business. Extents start at (0, 0):
    // brush rasters and mattes are laid out from the origin.
    virtual platform::image::Image render(const veldra::LocalMask& mask, const platform::image::Rect& extent,
                                          const platform::image::Image& reference,
                                          const SegmentationMattes& mattes) const = 0;

    // A rectangle outside which render's mask over extent is exactly 0, where the shapes tell
    // without rendering (gradients around a centre); none when it may be anywhere.
    virtual std::optional<platform::image::Rect> support(const veldra::LocalMask&, const platform::image::Rect&) const {
        return std::nullopt;
    }
};

// The renderer of the image pipeline. Copies share one brush raster cache.
class CoreImageMaskRenderer final : public MaskProcessing {
public:
    static constexpr int kMaxRasterSide = 2048;

    CoreImageMaskRenderer();

    platform::image::Image render(const veldra::LocalMask& mask, const platform::image::Rect& extent,
                                  const platform::image::Image& reference,
                                  const SegmentationMattes& mattes) const override;
    std::optional<platform::image::Rect> support(const veldra::LocalMask& mask,
                                                 const platform::image::Rect& extent) const override;

    // The raster size of the brush for an extent: at most 2048 on the longer side, at least 1.
    static std::pair<int, int> brushRasterSize(const platform::image::Rect& extent);
    // The brush raster of the strokes at that size, from the cache or made and stored.
    platform::image::Image brushRaster(const std::vector<veldra::BrushStroke>& strokes, int width, int height) const;
    std::size_t cachedRasterCount() const { return brushCache_->count(); }

private:
    std::shared_ptr<BrushRasterCache> brushCache_;
};

}  // namespace tessaly
