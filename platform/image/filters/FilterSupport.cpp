#include "platform/image/filters/FilterSupport.h"

#include <cstdlib>
#include <new>

#include <sys/mman.h>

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
    if (!Context().render(image, rect, data, std::size_t(rect.width) * 4 * sizeof(float), PixelFormat::RGBAf, nullptr))
        throw std::bad_alloc();
}

}  // namespace

LargeBuffer::LargeBuffer(std::size_t floats) {
    constexpr std::size_t hugePage = std::size_t(2) << 20;
    const std::size_t bytes = (std::max<std::size_t>(floats, 1) * sizeof(float) + hugePage - 1) / hugePage * hugePage;
    void* p = std::aligned_alloc(hugePage, bytes);
    if (!p) throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE);
    data_.reset(static_cast<float*>(p));
}

void LargeBuffer::Free::operator()(float* p) const { std::free(p); }

void renderInBands(const Image& image, const IntRect& rect,
                   const std::function<void(math::ConstPixelView, std::int64_t)>& body) {
    if (rect.isEmpty()) return;
    const LargeBuffer band(std::size_t(rect.width * std::min(kBandRows, rect.height) * 4));
    for (std::int64_t y = rect.y; y < rect.maxY(); y += kBandRows) {
        const IntRect part{rect.x, y, rect.width, std::min(kBandRows, rect.maxY() - y)};
        renderInto(image, part, band.data());
        // Rendered top row first: start at the last row and step backwards to see it y-up.
        const std::ptrdiff_t stride = std::ptrdiff_t(part.width * 4);
        body(math::ConstPixelView(band.data() + (part.height - 1) * stride, int(part.width), int(part.height), -stride),
             y);
    }
}

LargeBuffer renderWhole(const Image& image, const IntRect& rect) {
    LargeBuffer pixels(std::size_t(rect.width * rect.height * 4));
    renderInto(image, rect, pixels.data());
    return pixels;
}

}  // namespace platform::image::filters
