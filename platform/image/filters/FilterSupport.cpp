#include "platform/image/filters/FilterSupport.h"

#include "platform/image/Context.h"

namespace platform::image::filters {

Rect unionExtent(std::initializer_list<const Image*> images) {
    Rect extent;
    for (const Image* image : images) extent = extent.isEmpty() ? image->extent() : extent.unionWith(image->extent());
    return extent;
}

Image colorKernel(std::string name, VzColorSpanFunction function, const Rect& extent,
                  const std::vector<KernelArgument>& arguments) {
    return *ColorKernel(std::move(name), function).apply(extent, arguments);
}

namespace {

// Rows per band: a 6000-pixel-wide band of 256 rows is 24 MB of floats.
constexpr std::int64_t kBandRows = 256;

void renderInto(const Image& image, const IntRect& rect, float* data) {
    Context().render(image, rect, data, std::size_t(rect.width) * 4 * sizeof(float), PixelFormat::RGBAf, nullptr);
}

}  // namespace

void renderInBands(const Image& image, const IntRect& rect,
                   const std::function<void(math::ConstPixelView, std::int64_t)>& body) {
    if (rect.isEmpty()) return;
    const LargeBuffer band = memory::largeUninitialized<float>(std::size_t(rect.width * std::min(kBandRows, rect.height) * 4));
    for (std::int64_t y = rect.y; y < rect.maxY(); y += kBandRows) {
        const IntRect part{rect.x, y, rect.width, std::min(kBandRows, rect.maxY() - y)};
        renderInto(image, part, band.get());
        // Rendered top row first: start at the last row and step backwards to see it y-up.
        const std::ptrdiff_t stride = std::ptrdiff_t(part.width * 4);
        body(math::ConstPixelView(band.get() + (part.height - 1) * stride, int(part.width), int(part.height), -stride),
             y);
    }
}

LargeBuffer renderWhole(const Image& image, const IntRect& rect) {
    LargeBuffer pixels = memory::largeUninitialized<float>(std::size_t(rect.width * rect.height * 4));
    renderInto(image, rect, pixels.get());
    return pixels;
}

}  // namespace platform::image::filters
