#pragma once

// The thumbnail loads of every view that paints thumbnails in cells of its own (the grids and the
// filmstrip). A view says which cells are laid out and what each needs (a photo, its thumbnail
// revision and a pixel size); each cell whose need changed gets one load, at most 8 run at once,
// and a load not yet started is dropped when its cell leaves the layout. A result counts only
// while it is still what its cell needs: a late result of a superseded revision never replaces a
// newer one. Until its new result arrives a cell keeps showing its last image.
//
// Results become pixmaps once, and are scaled once per cell size, so painting a cell only draws.
// Main thread only.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QString>

#include "VodazVivo/library/ThumbnailLoader.h"

namespace vodaz {

class ThumbnailRequests : public QObject {
    Q_OBJECT

public:
    using Image = ThumbnailLoader::Image;
    using Load = std::function<QCoro::Task<Image>(std::filesystem::path url, int pixelSize)>;

    struct Request {
        QString cell;  // the cell's identity in its view
        std::filesystem::path url;
        std::int64_t revision = 0;
        int pixelSize = 0;
    };

    static constexpr int maximumInFlight = 8;

    // Loads through `loader`, which must outlive this object.
    explicit ThumbnailRequests(const ThumbnailLoader& loader, QObject* parent = nullptr);
    explicit ThumbnailRequests(Load load, QObject* parent = nullptr);
    ~ThumbnailRequests() override;

    // The path, "#" and the revision: what a cell's thumbnail is keyed by, with its size.
    static QString key(const Request& request);

    // The cells laid out now, replacing the earlier set.
    void setLaidOut(const std::vector<Request>& cells);
    // The cell's last delivered thumbnail, fitted into `box` device pixels; null when none.
    QPixmap pixmap(const QString& cell, QSize box) const;
    // The last delivered thumbnail as it came; null when none.
    Image image(const QString& cell) const;
    int inFlight() const { return int(running_.size()); }

Q_SIGNALS:
    void thumbnailChanged(const QString& cell);

private:
    struct Cell {
        Request request;
        QString key;
        Image image;
        QPixmap full;
        mutable QPixmap fitted;
    };
    void pump();
    void start(const Request& request, const QString& key);
    void deliver(const QString& key, const Image& image);

    Load load_;
    std::unordered_map<QString, Cell> cells_;
    std::deque<QString> waiting_;  // cells whose key has no load yet
    std::set<QString> running_;    // keys being loaded
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A thumbnail as a picture the screen shows, in sRGB.
QImage toQImage(const platform::image::BitmapImage& bitmap);

} // namespace vodaz
