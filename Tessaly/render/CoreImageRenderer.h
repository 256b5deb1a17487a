#pragma once

// Reads rendered images back: bitmaps for display, float pixels for analysis.

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Tessaly/render/RenderContext.h"
#include "platform/image/Bitmap.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/Image.h"

namespace tessaly {

// The one failure of reading pixels back, whatever made the render fail.
class RenderError : public std::runtime_error {
public:
    enum class Kind { renderFailed };

    explicit RenderError(Kind kind = Kind::renderFailed);
    Kind kind() const noexcept { return kind_; }
    friend bool operator==(const RenderError& a, const RenderError& b) { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

struct FloatPixels {
    std::vector<float> pixels; // RGBA, top row first
    int width = 0;
    int height = 0;
};

class ImageRendering {
public:
    virtual ~ImageRendering() = default;
    // rect rounded outward to whole pixels; with extendedRange half-float extended Display P3,
    // else 8-bit in colorSpace. Throws RenderError.
    virtual platform::image::BitmapImage cgImage(const platform::image::Image& image, const platform::image::Rect& rect,
                                                 const platform::image::ColorSpace& colorSpace,
                                                 bool extendedRange) const = 0;
    // The image's extent rounded outward, as float RGBA in colorSpace (none: working values);
    // nothing for an extent without pixels. Throws RenderError when the image cannot be
    // rendered, its extent is infinite or it is too large to hold.
    virtual FloatPixels floatPixels(const platform::image::Image& image,
                                    const platform::image::ColorSpace* colorSpace) const = 0;
};

class CoreImageRenderer final : public ImageRendering {
public:
    explicit CoreImageRenderer(std::shared_ptr<RenderContext> renderContext);

    const std::shared_ptr<RenderContext>& renderContext() const { return renderContext_; }

    platform::image::BitmapImage cgImage(const platform::image::Image& image, const platform::image::Rect& rect,
                                         const platform::image::ColorSpace& colorSpace,
                                         bool extendedRange) const override;
    FloatPixels floatPixels(const platform::image::Image& image,
                            const platform::image::ColorSpace* colorSpace) const override;

private:
    std::shared_ptr<RenderContext> renderContext_;
};

} // namespace tessaly

template <>
struct std::hash<tessaly::RenderError> {
    std::size_t operator()(const tessaly::RenderError& error) const noexcept {
        return std::hash<int>{}(int(error.kind()));
    }
};
