/*
 * Renders images through one shared context and copies the pixels into memory, either as a bitmap
 * or as an array of floats. The renderer holds only the context pointer, so its two read-back
 * methods depend on no earlier call. Both turn the image library's RenderFailure into RenderError,
 * which leaves callers one type to catch.
 */
#include "Tessaly/render/CoreImageRenderer.h"

#include <limits>

#include "Tessaly/render/ColorSpaces.h"

namespace tessaly {

using platform::image::PixelFormat;

// The failure carries no message of its own; what() names the case.
RenderError::RenderError(Kind kind) : std::runtime_error("renderFailed"), kind_(kind) {}

// A null argument selects RenderContext::shared().
CoreImageRenderer::CoreImageRenderer(std::shared_ptr<RenderContext> renderContext)
    : renderContext_(renderContext ? std::move(renderContext) : RenderContext::shared()) {}

// With extendedRange set, colorSpace is ignored.
platform::image::BitmapImage CoreImageRenderer::cgImage(const platform::image::Image& image,
                                                        const platform::image::Rect& rect,
                                                        const platform::image::ColorSpace& colorSpace,
                                                        bool extendedRange) const {
    try {
        return extendedRange ? renderContext_->context().createBitmap(image, rect, PixelFormat::RGBAh,
                                                                       &ColorSpaces::extendedDisplayP3())
                             : renderContext_->context().createBitmap(image, rect, PixelFormat::RGBA8, &colorSpace);
    } catch (const platform::image::RenderFailure&) {
        throw RenderError();
    }
}

FloatPixels CoreImageRenderer::floatPixels(const platform::image::Image& image,
                                           const platform::image::ColorSpace* colorSpace) const {
    if (image.extent().isEmpty()) return {};
    // Infinite extents and ones too large to count in the result's integers cannot be read back.
    auto rect = image.extent().integral();
    // Checked before the sides are narrowed to int below.
    if (!rect || rect->width > std::numeric_limits<int>::max() || rect->height > std::numeric_limits<int>::max())
        throw RenderError();
    // Rounding can still leave no whole pixel, which counts as empty, not as a failure.
    if (rect->width < 1 || rect->height < 1) return {};
    FloatPixels result;
    result.width = int(rect->width);
    result.height = int(rect->height);
    try {
        // Four floats a pixel, rows without padding: 300 x 200 pixels take 240,000 floats, and
        // each row is 300 * 16 = 4800 bytes. Allocating inside the try lets bad_alloc become
        // RenderError too.
        result.pixels.assign(std::size_t(rect->width) * std::size_t(rect->height) * 4, 0.0f);
        renderContext_->context().render(image, *rect, result.pixels.data(), std::size_t(rect->width) * 16,
                                         PixelFormat::RGBAf, colorSpace);
    } catch (const platform::image::RenderFailure&) {
        throw RenderError();
    } catch (const std::bad_alloc&) {
        throw RenderError();
    }
    return result;
}

} // namespace tessaly
