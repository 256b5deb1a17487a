/*
 * Turns the set of laid-out cells into a bounded flow of thumbnail loads. setLaidOut() queues
 * cells whose key changed, pump() starts loads while slots are free, and deliver() stores a result
 * in the cells still wanting its key, then pumps again. Nothing here is locked, so calls and load
 * completions must share one thread.
 */
#include "VodazVivo/grid/ThumbnailRequests.h"

#include <algorithm>
#include <cmath>

#include <QColorSpace>
#include <QImage>

namespace vodaz {

namespace {

// Takes its parameters by value so that the coroutine's frame keeps them while suspended, even
// after the ThumbnailRequests is gone. The flag is read after the load because `done` uses that
// object.
QCoro::Task<> runLoad(ThumbnailRequests::Load load, std::filesystem::path url, int pixelSize,
                      std::shared_ptr<bool> alive, std::function<void(const ThumbnailRequests::Image&)> done) {
    ThumbnailRequests::Image image = co_await load(std::move(url), pixelSize);
    if (*alive) done(image);
}

} // namespace

ThumbnailRequests::ThumbnailRequests(const ThumbnailLoader& loader, QObject* parent)
    : ThumbnailRequests([&loader](std::filesystem::path url, int pixelSize) {
          return loader.thumbnail(std::move(url), pixelSize);
      }, parent) {}

ThumbnailRequests::ThumbnailRequests(Load load, QObject* parent) : QObject(parent), load_(std::move(load)) {}

ThumbnailRequests::~ThumbnailRequests() { *alive_ = false; }

QString ThumbnailRequests::key(const Request& request) {
    return QString::fromStdString(request.url.string()) + "#" + QString::number(request.revision) + "@" +
           QString::number(request.pixelSize);
}

void ThumbnailRequests::setLaidOut(const std::vector<Request>& cells) {
    std::unordered_map<QString, Cell> next;
    for (const Request& request : cells) {
        auto old = cells_.find(request.cell);
        // Moving the old cell over keeps its last image on show. A new cell has an empty key,
        // which no request produces, so it is queued.
        Cell cell = old != cells_.end() ? std::move(old->second) : Cell{};
        const QString key = ThumbnailRequests::key(request);
        const bool changed = cell.key != key;
        cell.request = request;
        cell.key = key;
        next.emplace(request.cell, std::move(cell));
        if (changed) waiting_.push_back(request.cell);
    }
    cells_ = std::move(next);
    // Unstarted loads of cells that left, or whose need was met meanwhile, are dropped.
    std::erase_if(waiting_, [this](const QString& cell) { return !cells_.contains(cell); });
    pump();
}

void ThumbnailRequests::pump() {
    while (int(running_.size()) < maximumInFlight && !waiting_.empty()) {
        // The queue holds cell names, so a cell that changed again while waiting loads its present
        // request.
        const QString cell = waiting_.front();
        waiting_.pop_front();
        auto found = cells_.find(cell);
        if (found == cells_.end()) continue;
        const QString key = found->second.key;
        if (running_.contains(key)) continue;  // its result will reach this cell too
        start(found->second.request, key);
    }
}

void ThumbnailRequests::start(const Request& request, const QString& key) {
    // Recorded first: a load that finishes at once calls deliver() from inside runLoad(), which
    // must find the key to erase.
    running_.insert(key);
    runLoad(load_, request.url, request.pixelSize, alive_, [this, key](const Image& image) { deliver(key, image); });
}

void ThumbnailRequests::deliver(const QString& key, const Image& image) {
    // Frees the slot even when no cell wants the result any more.
    running_.erase(key);
    QImage picture = image ? toQImage(*image) : QImage();
    // Slots of thumbnailChanged() must not call setLaidOut() directly, as it replaces the map
    // being walked.
    for (auto& [id, cell] : cells_) {
        if (cell.key != key) continue;
        cell.image = image;
        cell.full = picture.isNull() ? QPixmap() : QPixmap::fromImage(picture);
        // pixmap() knows a stale copy only by its size, so a new picture of equal size needs this
        // reset.
        cell.fitted = QPixmap();
        Q_EMIT thumbnailChanged(id);
    }
    pump();
}

QPixmap ThumbnailRequests::pixmap(const QString& cell, QSize box) const {
    auto found = cells_.find(cell);
    if (found == cells_.end() || found->second.full.isNull() || box.isEmpty()) return {};
    const Cell& entry = found->second;
    // A 400 x 300 thumbnail in a 200 x 200 box gives 200 x 150.
    const QSize size = entry.full.size().scaled(box, Qt::KeepAspectRatio);
    if (entry.fitted.size() != size) entry.fitted = entry.full.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return entry.fitted;
}

ThumbnailRequests::Image ThumbnailRequests::image(const QString& cell) const {
    auto found = cells_.find(cell);
    return found != cells_.end() ? found->second.image : nullptr;
}

QImage toQImage(const platform::image::BitmapImage& bitmap) {
    using platform::image::PixelFormat;
    const int width = int(bitmap.width), height = int(bitmap.height);
    if (width <= 0 || height <= 0) return {};
    QImage image;
    if (bitmap.format == PixelFormat::RGBA8) {
        // This constructor only borrows the bitmap's bytes; copy() lets the result outlive them.
        image = QImage(bitmap.bytes.data(), width, height, qsizetype(bitmap.bytesPerRow), QImage::Format_RGBA8888).copy();
    } else {
        image = QImage(width, height, QImage::Format_RGBA8888);
        // Clamping comes before scaling: 1.2 becomes 255, and 0.5 gives 127.5, rounded to 128.
        for (int y = 0; y < height; ++y) {
            auto* line = image.scanLine(y);
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 4; ++c)
                    line[4 * x + c] = std::uint8_t(std::lround(std::clamp(bitmap.component(x, y, c), 0.0f, 1.0f) * 255));
        }
    }
    if (bitmap.colorSpace == &platform::image::ColorSpace::displayP3()) {
        // This only labels the pixels; the conversion after it changes their values.
        image.setColorSpace(QColorSpace::DisplayP3);
        image.convertToColorSpace(QColorSpace::SRgb);
    }
    return image;
}

} // namespace vodaz
