/*
 * Draws the watermark preview in two awaited steps: fetch the thumbnail, then put the mark over it
 * on a pool thread. setInput() remembers the input and raises the generation counter, and each run
 * keeps the number it started with. After each wait a run compares the numbers and stops when a
 * newer one has begun, which keeps a slow old run from replacing a newer picture. A mark that
 * cannot be drawn leaves the bare thumbnail as the picture.
 */
#include "VodazVivo/export-sheet/WatermarkPreview.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <vector>

#include "Tessaly/export/CoreImageWatermark.h"
#include "Tessaly/render/ColorSpaces.h"
#include "Tessaly/render/RenderContext.h"
#include "platform/image/Image.h"

namespace vodaz {

namespace {

using platform::image::BitmapImage;
using platform::image::Image;

// The bitmap as working values; sRGB when it names no colour space.
Image imageOf(const BitmapImage& bitmap) {
    const auto& space = bitmap.colorSpace ? *bitmap.colorSpace : tessaly::ColorSpaces::sRGB();
    // Four floats for each pixel: 480 by 320 needs 614,400.
    std::vector<float> pixels(std::size_t(bitmap.width) * std::size_t(bitmap.height) * 4);
    for (std::int64_t y = 0; y < bitmap.height; ++y) {
        float* row = pixels.data() + std::size_t(y) * std::size_t(bitmap.width) * 4;
        for (std::int64_t x = 0; x < bitmap.width; ++x)
            for (int c = 0; c < 4; ++c) row[x * 4 + c] = bitmap.component(x, y, c);
        space.convertToWorking(row, std::size_t(bitmap.width));
    }
    return Image::fromRGBAFloat(bitmap.width, bitmap.height, std::move(pixels));
}

} // namespace

WatermarkPreview::WatermarkPreview(const ThumbnailLoader& loader, QObject* parent) : QObject(parent), loader_(loader) {}

void WatermarkPreview::setInput(Input input) {
    if (input_ == input) return;
    input_ = input;
    make(std::move(input), ++generation_);
}

WatermarkPreview::Picture WatermarkPreview::composite(const Picture& thumbnail,
                                                      const std::optional<tessaly::Watermark>& watermark) {
    if (!thumbnail || thumbnail->width <= 0 || thumbnail->height <= 0) return nullptr;
    // Without a watermark the same shared picture is handed back, not a copy.
    if (!watermark) return thumbnail;
    try {
        const Image marked = tessaly::CoreImageWatermark(*watermark).apply(imageOf(*thumbnail));
        return std::make_shared<const BitmapImage>(tessaly::RenderContext::shared()->context().createBitmap(
            marked, marked.extent(), platform::image::PixelFormat::RGBA8, &tessaly::ColorSpaces::sRGB()));
    } catch (const std::exception&) {
        return nullptr;
    }
}

QCoro::Task<> WatermarkPreview::make(Input input, std::uint64_t generation) {
    const QPointer<WatermarkPreview> self(this);
    auto request = loader_.thumbnail(input.url, thumbnailSize);
    const Picture thumbnail = co_await request;
    // Without a thumbnail the earlier picture stays and no signal is sent.
    if (!self || generation != generation_ || !thumbnail) co_return;
    // The worker gets its own copies and no pointer to this object, which may be destroyed while
    // it draws.
    auto drawing = QtConcurrent::run([thumbnail, watermark = input.watermark] { return composite(thumbnail, watermark); });
    const Picture picture = co_await drawing;
    if (!self || generation != generation_) co_return;
    picture_ = picture ? picture : thumbnail;
    Q_EMIT pictureChanged();
}

} // namespace vodaz
