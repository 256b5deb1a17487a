#include "Tessaly/render/CoreImageRenderer.h"

#include <limits>

#include "Tessaly/render/ColorSpaces.h"

namespace tessaly {

using platform::image::PixelFormat;

// The failure carries no message of its own; what() names the case.
RenderError::RenderError(Kind kind) : std::runtime_error("renderFailed"), kind_(kind) {}

CoreImageRenderer::CoreImageRenderer(std::shared_ptr<RenderContext> renderContext)
    : renderContext_(renderContext ? std::move(renderContext) : RenderContext::shared()) {}

platform::image::BitmapImage CoreImageRenderer::cgImage(const platform::image::Image& image,
                                                        const platform::image::Rect& rect,
                                                        const platform::image::ColorSpace& colorSpace,
                                                        bool extendedRange) const {
    auto bitmap = extendedRange ? renderContext_->context().createBitmap(image, rect, PixelFormat::RGBAh,
                                                                          &ColorSpaces::extendedDisplayP3())
                                : renderContext_->context().createBitmap(image, rect, PixelFormat::RGBA8, &colorSpace);
    if (!bitmap) throw RenderError();
    return std::move(*bitmap);
}

FloatPixels CoreImageRenderer::floatPixels(const platform::image::Image& image,
                                           const platform::image::ColorSpace* colorSpace) const {
    auto rect = image.extent().integral();
    // Infinite extents, and ones too large to count, read back as nothing.
    if (!rect || rect->width < 1 || rect->height < 1 || rect->width > std::numeric_limits<int>::max() ||
        rect->height > std::numeric_limits<int>::max())
        return {};
    FloatPixels result;
    result.width = int(rect->width);
    result.height = int(rect->height);
    try {
        result.pixels.assign(std::size_t(rect->width) * std::size_t(rect->height) * 4, 0.0f);
    } catch (const std::bad_alloc&) {
        return {};
    }
    renderContext_->context().render(image, *rect, result.pixels.data(), std::size_t(rect->width) * 16,
                                     PixelFormat::RGBAf, colorSpace);
    return result;
}

} // namespace tessaly
