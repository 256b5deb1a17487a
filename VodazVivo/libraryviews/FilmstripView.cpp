/*
 * Keeps a horizontal list in step with the library in three respects: which photos have a row,
 * which row is marked as open, and which thumbnails are asked for. The model copies the visible
 * paths and resets only when that list differs, while a change of the open photo repaints just the
 * rows it touches. Scrolling, resizing, a reset and a new thumbnail revision all end in
 * requestLaidOut, which tells ThumbnailRequests the cells on or near the screen. Its
 * thumbnailChanged names a cell by path text; that row repaints and the delegate fetches the
 * pixmap by the same text.
 */
#include "VodazVivo/libraryviews/FilmstripView.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/grid/GridPalette.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

// This text is also the cell name in ThumbnailRequests, so the requests, the delegate's lookup and
// the thumbnailChanged handler must all build it the same way.
QString pathText(const Path& url) { return QString::fromStdString(url.string()); }

// A box of 96 x 68 with the thumbnail fitted over a faint fill, a 3-point accent border on the
// open photo, the others at 0.75 opacity.
class FilmstripDelegate final : public QStyledItemDelegate {
public:
    FilmstripDelegate(ThumbnailRequests& requests, QObject* parent) : QStyledItemDelegate(parent), requests_(requests) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {FilmstripView::cellWidth, FilmstripView::cellHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool current = index.data(FilmstripModel::CurrentRole).toBool();
        const QRectF box(QPointF(option.rect.center()) - QPointF(FilmstripView::cellWidth, FilmstripView::cellHeight) / 2 +
                             QPointF(0.5, 0.5),
                         QSizeF(FilmstripView::cellWidth, FilmstripView::cellHeight));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setOpacity(current ? 1.0 : FilmstripView::otherOpacity);
        QPainterPath shape;
        shape.addRoundedRect(box, 4, 4);
        painter->fillPath(shape, gridPalette::quaternaryFill(option.palette));
        // The pixmap is asked for in device pixels and then told its ratio, so it draws at its
        // logical size. At ratio 2 the 96 x 68 box asks for 192 x 136.
        const qreal ratio = painter->device()->devicePixelRatioF();
        QPixmap picture = requests_.pixmap(index.data(FilmstripModel::UrlRole).toString(),
                                           (box.size() * ratio).toSize());
        if (!picture.isNull()) {
            picture.setDevicePixelRatio(ratio);
            const QSizeF size = picture.deviceIndependentSize();
            painter->setClipPath(shape);
            painter->drawPixmap(QPointF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2),
                                picture);
            painter->setClipping(false);
        }
        if (current) {
            QPainterPath border;
            // A 3-point pen reaches 1.5 to each side of its path, so the path lies 1.5 inside the
            // box and nothing spills over the edge. The radius of 2.5 plus those 1.5 gives the 4
            // of the box's own corners.
            border.addRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), 2.5, 2.5);
            painter->strokePath(border, QPen(gridPalette::accent(option.palette), 3));
        }
        painter->restore();
    }

private:
    ThumbnailRequests& requests_;
};

} // namespace

FilmstripModel::FilmstripModel(LibraryModel& library, std::function<std::optional<Path>()> currentURL, QObject* parent)
    : QAbstractListModel(parent), library_(library), currentURL_(std::move(currentURL)) {
    // The function is called during construction already, so it must not be empty: calling an
    // empty std::function throws.
    current_ = currentURL_();
    reload();
    connect(&library_, &LibraryModel::assetsChanged, this, &FilmstripModel::reload);
    connect(&library_, &LibraryModel::filterChanged, this, &FilmstripModel::reload);
    connect(&library_, &LibraryModel::sortChanged, this, &FilmstripModel::reload);
    connect(&library_, &LibraryModel::assetsUpdated, this, &FilmstripModel::reload);
    connect(&library_, &LibraryModel::thumbnailRevisionChanged, this, [this] {
        // The signal is taken without asking which photo it concerns, so all rows are announced.
        // An empty strip has no first and last index to announce.
        if (!urls_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {RevisionRole});
    });
}

void FilmstripModel::reload() {
    std::vector<Path> urls;
    for (const PhotoAsset& asset : library_.visibleAssets()) urls.push_back(asset.url);
    // An unchanged list causes no reset, which would make the view lay out anew. Other changes to
    // an asset need no notice here, since data() works from the path and the library's revision
    // alone.
    if (urls == urls_) return;
    beginResetModel();
    // The mark needs no update here: CurrentRole compares paths, not row numbers, so it follows
    // the open photo to its new row.
    urls_ = std::move(urls);
    endResetModel();
}

int FilmstripModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(urls_.size()); }

QVariant FilmstripModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Path& url = urls_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole: return QString::fromStdString(url.filename().string());
    case UrlRole: return pathText(url);
    case CurrentRole: return current_ && *current_ == url;
    case RevisionRole: return qint64(library_.thumbnailRevision(url));
    default: return {};
    }
}

// A linear search; a photo that is not among the visible ones, for example one hidden by the
// filter, has no row.
std::optional<int> FilmstripModel::rowOf(const Path& url) const {
    auto found = std::find(urls_.begin(), urls_.end(), url);
    return found == urls_.end() ? std::nullopt : std::optional(int(found - urls_.begin()));
}

void FilmstripModel::currentDidChange() {
    const auto next = currentURL_();
    if (next == current_) return;
    // The old row has to be looked up before current_ is overwritten, and the signals go out only
    // afterwards, so that a view reading CurrentRole gets the new answer. Going from row 3 to row
    // 7 repaints those two; a photo without a row is skipped.
    const auto before = current_ ? rowOf(*current_) : std::nullopt;
    current_ = next;
    const auto after = current_ ? rowOf(*current_) : std::nullopt;
    for (auto row : {before, after})
        if (row) Q_EMIT dataChanged(index(*row), index(*row), {CurrentRole});
}

// The model takes a copy of host.currentURL before host is moved into host_. This relies on model_
// being declared before host_, because members are initialised in the order of their declaration.
FilmstripView::FilmstripView(LibraryModel& library, ThumbnailRequests::Load load, Host host, QWidget* parent)
    : QListView(parent), model_(new FilmstripModel(library, host.currentURL, this)),
      requests_(new ThumbnailRequests(std::move(load), this)), host_(std::move(host)) {
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    // Holds because the delegate's sizeHint is the same for every row; cells of differing sizes
    // would rule it out.
    setUniformItemSizes(true);
    // The list puts its spacing on both sides of every item.
    setSpacing(cellSpacing / 2);
    // The list already puts 3 points outside the first and last cell, so a margin of 8 - 3 = 5
    // makes the end padding 8.
    setViewportMargins(endPadding - cellSpacing / 2, 0, endPadding - cellSpacing / 2, 0);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setFixedHeight(stripHeight);
    setAccessibleName(tr("Filmstrip"));
    setItemDelegate(new FilmstripDelegate(*requests_, this));
    setModel(model_);

    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (host_.open) host_.open(Path(index.data(FilmstripModel::UrlRole).toString().toStdString()));
    });
    connect(requests_, &ThumbnailRequests::thumbnailChanged, this, [this](const QString& cell) {
        if (auto row = model_->rowOf(Path(cell.toStdString()))) update(model_->index(*row));
    });
    // The request waits for one turn of the event loop, so that the list can lay out the new rows
    // before their rectangles are read.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        QTimer::singleShot(0, this, [this] { requestLaidOut(); });
    });
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                // A moved mark arrives as CurrentRole and needs no other thumbnails, so only a
                // revision change asks again.
                if (roles.contains(FilmstripModel::RevisionRole)) requestLaidOut();
            });
}

FilmstripView* FilmstripView::create(AppModel& model, QWidget* parent) {
    // Once the application model is gone, the host functions report no open photo and ignore
    // clicks. The loader below is captured by plain reference instead, so it must live as long as
    // the view can ask for thumbnails.
    QPointer<AppModel> app(&model);
    Host host{[app]() -> std::optional<Path> {
                  if (!app || !app->editor()) return std::nullopt;
                  return app->editor()->url();
              },
              [app](const Path& url) {
                  if (app) app->openPhoto(url);
              }};
    const ThumbnailLoader& loader = model.thumbnails();
    auto* view = new FilmstripView(
        model.library(), [&loader](Path url, int pixelSize) { return loader.thumbnail(std::move(url), pixelSize); },
        std::move(host), parent);
    connect(&model, &AppModel::editorChanged, view, &FilmstripView::currentPhotoChanged);
    return view;
}

void FilmstripView::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    // Only the first showing centres the open photo; later ones keep the scroll position.
    if (appeared_) return;
    appeared_ = true;
    model_->currentDidChange();
    shownCurrent_ = host_.currentURL();
    // One turn of the event loop lets the row lay out first.
    if (shownCurrent_)
        QTimer::singleShot(0, this, [this, url = *shownCurrent_] { centre(url, false); });
}

void FilmstripView::currentPhotoChanged() {
    model_->currentDidChange();
    const auto url = host_.currentURL();
    // The editor signal may come without a change of photo, and then the strip must not scroll.
    // Before the first showing the photo is only recorded, as showEvent does the centring.
    if (url == shownCurrent_) return;
    shownCurrent_ = url;
    if (url && appeared_) centre(*url, true);
}

void FilmstripView::centre(const Path& url, bool animated) {
    const auto row = model_->rowOf(url);
    if (!row) return;
    // Carries out any pending layout now; otherwise the cell's rectangle and the scroll bar's
    // range could still belong to the old rows.
    executeDelayedItemsLayout();
    const QRect cell = visualRect(model_->index(*row));
    QScrollBar* bar = horizontalScrollBar();
    // The rectangle is relative to the viewport, so the present scroll value is added. At scroll
    // 300, a cell centred at 900 in a viewport 800 wide gives 300 + 900 - 400 = 800. The clamp
    // keeps photos near either end from scrolling past it.
    const int target = std::clamp(bar->value() + cell.center().x() - viewport()->width() / 2, bar->minimum(),
                                  bar->maximum());
    // Two animations must not drive the same bar. A stopped one deletes itself, and the QPointer
    // then becomes null.
    if (animation_) animation_->stop();
    if (!animated) {
        bar->setValue(target);
        return;
    }
    // No start value is set, so the movement begins wherever the bar stands. Each step passes
    // through scrollContentsBy and so asks for the thumbnails coming into view.
    animation_ = new QPropertyAnimation(bar, "value", this);
    animation_->setDuration(250);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    animation_->setEndValue(target);
    animation_->start(QAbstractAnimation::DeleteWhenStopped);
}

void FilmstripView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    requestLaidOut();
}

void FilmstripView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    requestLaidOut();
}

void FilmstripView::requestLaidOut() {
    std::vector<ThumbnailRequests::Request> cells;
    const int rows = model_->rowCount();
    const int pitch = cellWidth + cellSpacing;
    // Skips straight to one row before the first visible one instead of measuring from row 0. The
    // pitch is 96 + 6 = 102, so a scroll value of 1020 starts at row 9.
    int row = std::max(0, horizontalScrollBar()->value() / pitch - 1);
    for (; row < rows; ++row) {
        const QRect rect = visualRect(model_->index(row));
        // One pitch beyond each edge is included, so neighbouring cells are asked for before they
        // scroll in. In a viewport 800 wide the loop ends at the first cell starting beyond 902.
        if (rect.left() > viewport()->width() + pitch) break;
        if (rect.right() < -pitch) continue;
        const Path& url = model_->urls()[std::size_t(row)];
        cells.push_back({pathText(url), url, model_->data(model_->index(row), FilmstripModel::RevisionRole).toLongLong(),
                         thumbnailPixels});
    }
    requests_->setLaidOut(cells);
}

} // namespace vodaz
