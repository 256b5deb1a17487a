/*
 * Shows one device's gallery as a page stack: a message panel, a scanning page or a thumbnail grid
 * whose first scrolling element is a header band. The gallery model owns items, days and
 * selection; the rows object copies the items and day counts into a list model, and the grid
 * paints them through a delegate that keeps finished cells as pixmaps. Clicks, keys, marquee and
 * accessibility actions mostly go from the grid to the view object, whose signals bring back the
 * state and thumbnail size. A change of band height, grid width or thumbnail size has to reach the
 * grid as new metrics, because the space above the first row is the band's height. The area's
 * destructor detaches what the grid and toolbar still hold of it.
 */
#include "VodazVivo/devicegallery/DeviceGalleryArea.h"

#include <algorithm>
#include <cmath>

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCache>
#include <QCoreApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QVBoxLayout>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/devicegallery/DeviceToolbarGroup.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/devices/DeviceGalleryParts.h"
#include "VodazVivo/grid/GridPalette.h"
#include "VodazVivo/grid/ThumbnailRequests.h"
#include "VodazVivo/libraryviews/PhotoCellPainter.h"
#include "VodazVivo/libraryviews/UriList.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

namespace {

// Used twice, for placing the band and for the padding above the first row. Both must agree, or
// the rows would no longer start right below the band.
constexpr double bandTop = 16;
constexpr double bottomPadding = 20;
// Also sets the height of the day button, which leaves 4 points free above and below: 36 - 8 = 28.
constexpr double dayHeaderHeight = 36;
constexpr double badgeInset = 6;

QString text(const std::string& value) { return QString::fromStdString(value); }

// A font set in pixels reports a point size of -1, so the factor then applies to 9 points instead.
// With factor 0.75 a 10 point font gives 7.5, and a pixel-sized one gives 6.75.
QFont scaled(const QFont& base, double factor, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * factor : 9 * factor);
    font.setWeight(weight);
    return font;
}

QColor orange() { return QColor(255, 149, 0); }

// Plain falls out of the switch to the final return instead of returning there, so the function
// has a result for a value outside the enum too.
PhotoCell::SelectionLook photoLook(MediaCell::Look look) {
    switch (look) {
    case MediaCell::Look::emphasized: return PhotoCell::SelectionLook::emphasized;
    case MediaCell::Look::unemphasized: return PhotoCell::SelectionLook::unemphasized;
    case MediaCell::Look::plain: break;
    }
    return PhotoCell::SelectionLook::none;
}

// Texts and capsules are laid out once and kept as pixmaps: a band repaints every visible cell
// on each pointer move, and shaping their text each time costs more than the rest of the cell.
class CellPictures {
public:
    // One capsule per file, 3 points apart: RAW white on dark, others on the window's material.
    const QPixmap& badges(const std::vector<tessaly::MediaFile>& files, const QPalette& palette, qreal ratio) {
        // The key holds what the picture is made from here: pixel ratio, palette, and the labels
        // in order with + for RAW or - for others. Files with the same labels therefore share one
        // pixmap, and a palette change makes a new one.
        const auto capsules = TypeBadge::capsules(files);
        QString key = QString::number(ratio) + '|' + QString::number(palette.cacheKey());
        for (const auto& capsule : capsules) key += '|' + capsule.label + (capsule.isRAW ? "+" : "-");
        if (const auto found = made_.constFind(key); found != made_.constEnd()) return *found;
        const QFont font = scaled(QApplication::font(), 0.75, QFont::DemiBold);
        const QFontMetricsF metrics(font);
        const double height = metrics.height() + 4;
        // Each capsule takes its text width plus 10 for padding and 3 for the gap. Text widths of
        // 20 and 30 give 33 + 43 = 76, the last 3 staying transparent. With no capsules the width
        // is raised to 1, so that the pixmap isn't null and can still be painted on.
        double width = 0;
        for (const auto& capsule : capsules) width += metrics.horizontalAdvance(capsule.label) + 10 + 3;
        QPixmap pixmap(QSizeF(std::max(1.0, width), height).toSize() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(font);
        double x = 0;
        for (const auto& capsule : capsules) {
            const QRectF box(x, 0, metrics.horizontalAdvance(capsule.label) + 10, height);
            QPainterPath shape;
            shape.addRoundedRect(box, height / 2, height / 2);
            QColor fill = capsule.isRAW ? QColor(0, 0, 0) : palette.color(QPalette::Window);
            fill.setAlphaF(capsule.isRAW ? 0.65f : 0.85f);
            painter.fillPath(shape, fill);
            painter.setPen(capsule.isRAW ? QColor(Qt::white) : palette.color(QPalette::WindowText));
            painter.drawText(box, Qt::AlignCenter, capsule.label);
            // QRectF's right edge is left plus width, without the one-off of QRect, so a first box
            // 30 wide puts the second at exactly 33.
            x = box.right() + 3;
        }
        return remember(key, pixmap);
    }

    // The name, truncated in the middle, and the time of day at the trailing end.
    const QPixmap& nameRow(const MediaCell& cell, double width, const QPalette& palette, qreal ratio) {
        const QString time = cell.timeText();
        // The width belongs to the key because it decides where the name is elided. The same name
        // at two cell widths gives two pictures.
        const QString key = QString::number(ratio) + '|' + QString::number(palette.cacheKey()) + '|' +
                            QString::number(width) + '|' + cell.name() + '|' + time;
        if (const auto found = made_.constFind(key); found != made_.constEnd()) return *found;
        QPixmap pixmap(QSizeF(std::max(1.0, width), MediaCell::nameHeight).toSize() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        const QRectF row(0, 0, width, MediaCell::nameHeight);
        const QFont caption = scaled(QApplication::font(), 0.85);
        // The time and a gap of 4 are taken from the name's width before it is elided, so the two
        // can't overlap. Without a time the name gets the full row.
        const double timeWidth = time.isEmpty() ? 0 : QFontMetricsF(caption).horizontalAdvance(time) + 4;
        const QFont nameFont = QApplication::font();
        painter.setFont(nameFont);
        painter.setPen(palette.color(QPalette::Text));
        painter.drawText(row.adjusted(0, 0, -timeWidth, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(nameFont).elidedText(cell.name(), Qt::ElideMiddle, width - timeWidth));
        if (!time.isEmpty()) {
            painter.setFont(caption);
            painter.setPen(gridPalette::secondaryText(palette));
            painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter, time);
        }
        return remember(key, pixmap);
    }

private:
    // The returned reference points into the hash and holds only until the next insertion, which
    // may clear or rehash it. Callers must draw the picture before asking for another one.
    const QPixmap& remember(const QString& key, const QPixmap& pixmap) {
        // Bounded: a few screens of cells at a few sizes.
        if (made_.size() > 4000) made_.clear();
        return *made_.insert(key, pixmap);
    }

    QHash<QString, QPixmap> made_;
};

// Paints in the cell's own coordinates, back to front: selection background, tile, picture or
// spinner, badges, ring, name row. The ring comes after the picture and the badges so that neither
// covers it. Painter state is saved and restored around it all.
void paintMediaCell(QPainter& painter, const QRectF& cellRect, const MediaCell& cell, const QPixmap& thumbnail,
                    const QPalette& palette, CellPictures& pictures) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal ratio = painter.device()->devicePixelRatioF();
    const auto [background, ring] = photoCellSelectionColours(photoLook(cell.look()), palette);
    if (background != Qt::transparent) {
        QPainterPath shape;
        shape.addRoundedRect(cellRect, 10, 10);
        painter.fillPath(shape, background);
    }
    // The tile takes its width from the cell but its height from the thumbnail size. When columns
    // stretch to fill the grid, tiles get wider and not taller.
    const QRectF inner = cellRect.adjusted(MediaCell::inset, MediaCell::inset, -MediaCell::inset, -MediaCell::inset);
    const QRectF tile(inner.left(), inner.top(), inner.width(), MediaCell::tileRatio * cell.size);
    QPainterPath tileShape;
    tileShape.addRoundedRect(tile, 8, 8);
    painter.fillPath(tileShape, gridPalette::quaternaryFill(palette));
    if (!thumbnail.isNull()) {
        // Filled through the rounded shape as a texture: cheaper than clipping every cell.
        const QSizeF shown = thumbnail.deviceIndependentSize();
        QBrush picture(thumbnail);
        // A texture starts at the painter's origin, so it is moved until its centre meets the
        // tile's. For a tile centred on (100, 80) and a picture of 240 by 160 the shift is (-20,
        // 0), and the rounded shape cuts off the overhang on both sides.
        picture.setTransform(QTransform::fromTranslate(tile.center().x() - shown.width() / 2,
                                                       tile.center().y() - shown.height() / 2));
        painter.fillPath(tileShape, picture);
    } else {
        paintThumbnailSpinner(painter, tile.center(), gridPalette::secondaryText(palette));
    }
    // The badges are drawn before the name row is requested, since that request may insert into
    // the same hash and invalidate this reference.
    const QPixmap& badges = pictures.badges(cell.files, palette, ratio);
    painter.drawPixmap(QPointF(tile.left() + badgeInset, tile.bottom() - badgeInset - badges.deviceIndependentSize().height()),
                       badges);
    if (ring != Qt::transparent) {
        QPainterPath edge;
        // A stroke 3 wide runs 1.5 to each side of its path, so the path is inset by 1.5 to keep
        // the ring inside the tile. The radius shrinks with it, from 8 to 6.5, to stay parallel to
        // the tile's corner.
        edge.addRoundedRect(tile.adjusted(1.5, 1.5, -1.5, -1.5), 6.5, 6.5);
        painter.strokePath(edge, QPen(ring, 3));
    }
    painter.drawPixmap(QPointF(inner.left(), tile.bottom() + MediaCell::nameSpacing),
                       pictures.nameRow(cell, inner.width(), palette, ratio));
    painter.restore();
}

// Paints a grid cell from two caches: whole cells in `cells_`, and the texts and capsules that new
// cells are put together from in `pictures_`. It keeps references to the rows, view and requests,
// so these have to live as long as the grid paints.
class MediaCellDelegate final : public QStyledItemDelegate {
public:
    MediaCellDelegate(DeviceGalleryRows& rows, DeviceGalleryView& view, ThumbnailRequests& requests, QWidget* grid)
        : QStyledItemDelegate(grid), rows_(rows), view_(view), requests_(requests), grid_(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto& item = rows_.items()[std::size_t(index.row())];
        const MediaCell cell =
            MediaCell::of(item, view_.gallery(), view_.thumbnailSize(), view_.isFocused(), grid_->isActiveWindow());
        // This box must have the size of the tile in paintMediaCell: same inset, same ratio.
        // Otherwise the picture scaled for it here would leave part of the tile uncovered or be
        // cropped more than needed.
        const QRectF inner = QRectF(option.rect).adjusted(MediaCell::inset, 0, -MediaCell::inset, 0);
        const QSizeF box(inner.width(), MediaCell::tileRatio * cell.size);
        const qreal ratio = painter->device()->devicePixelRatioF();
        QPixmap picture;
        const QString id = text(item.id);
        // Stays 0 while there is no picture, so the cell with the spinner has a key of its own and
        // isn't reused once the thumbnail arrives.
        qint64 pictureKey = 0;
        if (const auto image = requests_.image(id); image && image->width > 0 && image->height > 0) {
            // Fills the tile: fitted into the box grown to the picture's shape, then clipped.
            const QSizeF fill = QSizeF(double(image->width), double(image->height)).scaled(box, Qt::KeepAspectRatioByExpanding);
            // A picture of 3000 by 2000 for a box of 200 by 150 is scaled by the larger factor,
            // 0.075, to 225 by 150. At a ratio of 2 the pixmap is requested with 450 by 300
            // pixels.
            picture = requests_.pixmap(id, (fill * ratio).toSize());
            // Taken before the ratio is set: setting it makes a copy with a key of its own.
            pictureKey = picture.cacheKey();
            if (!picture.isNull()) picture.setDevicePixelRatio(ratio);
        }
        // Whole cells are kept as pixmaps: the raster engine spreads each tall antialiased fill
        // over its thread pool and waits for it, and a band repaints every visible cell per move.
        QString key = id + '|' + QString::number(pictureKey) + '|' + QString::number(int(cell.look())) + '|' +
                      QString::number(option.rect.width()) + 'x' + QString::number(option.rect.height()) + '|' +
                      QString::number(cell.size) + '|' + QString::number(option.palette.cacheKey()) + '|' +
                      QString::number(ratio) + '|' + cell.timeText();
        // The badges come from the files, so an item that gains or loses one under the same id
        // needs a new picture.
        for (const auto& file : cell.files) key += '|' + QString::fromStdString(file.url.string());
        // The cache owns the pixmap and may delete it at a later insertion, so the pointer is used
        // at once and not kept.
        if (const QPixmap* kept = cells_.object(key)) {
            painter->drawPixmap(option.rect.topLeft(), *kept);
            return;
        }
        // An empty rectangle would give a null pixmap, on which no painter can be opened, hence at
        // least one pixel each way.
        QPixmap drawn((QSizeF(option.rect.size()) * ratio).toSize().expandedTo(QSize(1, 1)));
        drawn.setDevicePixelRatio(ratio);
        drawn.fill(Qt::transparent);
        {
            // The braces end this painter before `drawn` is painted and copied below; a pixmap
            // should not be read while a painter is still active on it.
            QPainter cellPainter(&drawn);
            paintMediaCell(cellPainter, QRectF(QPointF(0, 0), QSizeF(option.rect.size())), cell, picture,
                           option.palette, pictures_);
        }
        painter->drawPixmap(option.rect.topLeft(), drawn);
        // The cost is the pixmap's size in KiB at 4 bytes a pixel: 400 by 480 pixels cost 750, so
        // about 87 such cells fit the limit of 65536. The cache owns the copy and may delete it
        // right here if it costs more than the whole limit, which is why `drawn` is painted first.
        // Tiny pictures count as at least 1.
        cells_.insert(key, new QPixmap(drawn), std::max(1, int(qint64(drawn.width()) * drawn.height() * 4 / 1024)));
    }

private:
    DeviceGalleryRows& rows_;
    DeviceGalleryView& view_;
    ThumbnailRequests& requests_;
    QWidget* grid_;
    // Both caches are mutable because paint() is const in the delegate's interface. They change
    // how fast a cell is drawn, not what is drawn.
    mutable CellPictures pictures_;
    // In KiB: a few screens of cells at 2560 × 1440 in each selection look.
    mutable QCache<QString, QPixmap> cells_{64 * 1024};
};

// The header band's first line: the volume's symbol, name and counts, the spinner while the scan
// runs and the free space with its bar.
class DeviceHeaderWidget final : public QWidget {
public:
    explicit DeviceHeaderWidget(DeviceGalleryModel& gallery, QWidget* parent = nullptr)
        : QWidget(parent), gallery_(gallery) {
        setObjectName("deviceHeader");
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 4);
        row->setSpacing(14);
        auto* symbol = new QLabel;
        symbol->setFixedWidth(44);
        symbol->setAlignment(Qt::AlignCenter);
        symbol->setPixmap(platform::symbols::pixmap(gallery_.volume().systemImage(), QSize(30, 30), devicePixelRatioF()));
        row->addWidget(symbol);
        auto* names = new QVBoxLayout;
        names->setSpacing(4);
        auto* name = new QLabel(text(gallery_.volume().name));
        name->setFont(scaled(font(), 1.5, QFont::DemiBold));
        counts_ = new QLabel;
        counts_->setObjectName("counts");
        counts_->setForegroundRole(QPalette::PlaceholderText);
        names->addWidget(name);
        names->addWidget(counts_);
        row->addLayout(names);
        row->addStretch();
        spinner_ = new QProgressBar;
        // A range from 0 to 0 turns the bar into a busy indicator without a value.
        spinner_->setRange(0, 0);
        spinner_->setFixedWidth(48);
        spinner_->setTextVisible(false);
        spinner_->setToolTip(deviceHeader::scanningText());
        spinner_->setAccessibleName(deviceHeader::scanningText());
        row->addWidget(spinner_);
        auto* space = new QVBoxLayout;
        space->setSpacing(4);
        free_ = new QLabel;
        free_->setObjectName("freeSpace");
        free_->setAlignment(Qt::AlignRight);
        free_->setFont(scaled(font(), 0.85));
        free_->setForegroundRole(QPalette::PlaceholderText);
        used_ = new QProgressBar;
        // Progress bars take whole numbers, so the fraction is shown in thousandths: 0.4237
        // becomes 424.
        used_->setRange(0, 1000);
        used_->setTextVisible(false);
        used_->setFixedSize(140, 6);
        used_->setAccessibleName(QCoreApplication::translate("DeviceGalleryView", "Space used"));
        space->addWidget(free_, 0, Qt::AlignRight);
        space->addWidget(used_, 0, Qt::AlignRight);
        row->addLayout(space);
        // The three signals share one type and can go through one loop. Any of them refreshes the
        // whole header, as the counts text is built from the gallery as a whole.
        for (auto signal : {&DeviceGalleryModel::itemsChanged, &DeviceGalleryModel::selectionChanged,
                            &DeviceGalleryModel::isScanningChanged})
            connect(&gallery_, signal, this, [this] { refresh(); });
        refresh();
    }

private:
    // Reads everything anew from the gallery and keeps no state of its own. Without a free space
    // text both the label and the bar are hidden; with the text but no fraction only the bar is.
    void refresh() {
        counts_->setText(deviceHeader::countsText(gallery_));
        spinner_->setVisible(gallery_.isScanning());
        const auto freeSpace = deviceHeader::freeSpaceText(gallery_);
        free_->setVisible(freeSpace.has_value());
        free_->setText(freeSpace.value_or(QString()));
        const auto fraction = deviceHeader::usedFraction(gallery_);
        used_->setVisible(freeSpace && fraction);
        used_->setValue(int(std::lround(fraction.value_or(0) * 1000)));
    }

    DeviceGalleryModel& gallery_;
    QLabel* counts_;
    QProgressBar* spinner_;
    QLabel* free_;
    QProgressBar* used_;
};

// A centred symbol, title, description, orange note and button.
struct PanelParts {
    // These pointers don't own anything: the layout makes the labels children of `widget`, and
    // `widget` belongs to whichever parent it is added to. Copies of the struct refer to the same
    // labels.
    QWidget* widget;
    QLabel* symbol;
    QLabel* title;
    QLabel* description;
    QLabel* note;
};

// Builds an empty panel for showPanel to fill. The stretches above and below keep the content
// centred vertically. `button` may be null, as for the filter's empty state, and otherwise becomes
// a child of the panel.
PanelParts makePanel(QPushButton* button) {
    PanelParts parts{new QWidget, new QLabel, new QLabel, new QLabel, new QLabel};
    auto* layout = new QVBoxLayout(parts.widget);
    layout->setContentsMargins(48, 24, 48, 24);
    layout->addStretch();
    QFont titleFont = parts.title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    parts.title->setFont(titleFont);
    parts.description->setForegroundRole(QPalette::PlaceholderText);
    QPalette notePalette = parts.note->palette();
    notePalette.setColor(QPalette::WindowText, orange());
    parts.note->setPalette(notePalette);
    for (QLabel* label : {parts.symbol, parts.title, parts.description, parts.note}) {
        label->setAlignment(Qt::AlignCenter);
        // The symbol holds a pixmap, while the texts have to wrap in a narrow window.
        label->setWordWrap(label != parts.symbol);
        layout->addWidget(label);
    }
    if (button) {
        layout->addSpacing(8);
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
    return parts;
}

void showPanel(const PanelParts& parts, const GalleryPanel& panel, qreal ratio) {
    parts.symbol->setPixmap(platform::symbols::pixmap(panel.symbol.toStdString(), QSize(48, 48), ratio));
    parts.title->setText(panel.title);
    parts.description->setText(panel.description);
    parts.note->setText(panel.note);
    // A hidden label takes no room in the layout, so a panel without a note shows no gap where it
    // would be.
    parts.note->setVisible(!panel.note.isEmpty());
}

} // namespace

// --- Rows ---

DeviceGalleryRows::DeviceGalleryRows(DeviceGalleryModel& gallery, QObject* parent)
    : QAbstractListModel(parent), gallery_(gallery) {
    // Filled before the signals are connected, so the rows are usable as soon as the object
    // exists. Whoever needs the sections at that point has to read them, as nobody can have heard
    // the first sectionsChanged.
    reload();
    connect(&gallery_, &DeviceGalleryModel::daysChanged, this, &DeviceGalleryRows::reload);
    // The signal doesn't say which items changed, so the whole range is reported, limited to the
    // selection role. An empty list is skipped because its last index, row -1, would be invalid.
    connect(&gallery_, &DeviceGalleryModel::selectionChanged, this, [this] {
        if (!items_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {ThumbnailGrid::SelectedRole});
    });
}

// Replaces items and section counts inside one model reset, which invalidates indexes held
// outside. Days of 3 and 5 items give the counts 3 and 5. The signal comes after the reset ends,
// so that its receivers find rows and counts that belong together.
void DeviceGalleryRows::reload() {
    beginResetModel();
    items_ = gallery_.shownItems();
    sections_.clear();
    for (const auto& day : gallery_.days()) sections_.push_back(int(day.items.size()));
    endResetModel();
    Q_EMIT sectionsChanged();
}

// In a flat list no row has children, so a valid parent gets 0.
int DeviceGalleryRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(items_.size()); }

QVariant DeviceGalleryRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& item = items_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return text(item.name());
    // Size 0 and the fixed focus values stand in for the grid's state, which the rows don't know.
    // The cell is built here for its text and is never painted.
    case Qt::AccessibleTextRole: return MediaCell::of(item, gallery_, 0, false, true).accessibilityText();
    case Qt::ToolTipRole: return MediaCell::of(item, gallery_, 0, false, true).toolTip();
    case IdRole: return text(item.id);
    // Asked from the gallery each time, so the rows hold no second copy of the selection that
    // could fall behind.
    case ThumbnailGrid::SelectedRole: return gallery_.selection().contains(item.id);
    default: return {};
    }
}

// --- The grid and its band ---

void DeviceGalleryGrid::setBand(QWidget* band, double top) {
    // The band becomes a child of the viewport, so it is clipped to the grid's area and scrolls
    // with the cells. Changing a widget's parent hides it, so it has to be shown again.
    band_ = band;
    bandTop_ = top;
    band->setParent(viewport());
    band->show();
    placeBand();
}

// Puts the band at its place in the content minus the scroll position: with a top of 16 and 100
// scrolled it lies at -84. The height follows from the width where the layout has wrapping texts;
// without a layout or such a dependency the value is -1 and the size hint is used.
void DeviceGalleryGrid::placeBand() {
    if (!band_) return;
    const int width = viewport()->width();
    const int height = band_->layout() ? band_->layout()->heightForWidth(width) : -1;
    band_->setGeometry(0, int(std::lround(bandTop_ - scrollY())), width,
                       height > 0 ? height : band_->sizeHint().height());
}

void DeviceGalleryGrid::scrollContentsBy(int dx, int dy) {
    // The base class goes first, so the band is placed by the scroll position after the move and
    // any shift it got as a child of the viewport is overwritten.
    ThumbnailGrid::scrollContentsBy(dx, dy);
    placeBand();
}

void DeviceGalleryGrid::resizeEvent(QResizeEvent* event) {
    ThumbnailGrid::resizeEvent(event);
    placeBand();
}

// --- The area ---

DeviceGalleryArea::DeviceGalleryArea(std::shared_ptr<DeviceGalleryModel> gallery, DeviceGalleryActions actions,
                                     Load load, std::shared_ptr<platform::dispatch::Clock> clock, QWidget* parent)
    : QWidget(parent), gallery_(std::move(gallery)),
      view_(new DeviceGalleryView(*gallery_, actions, clock, this)),
      rows_(new DeviceGalleryRows(*gallery_, this)), requests_(new ThumbnailRequests(std::move(load), this)),
      grid_(new DeviceGalleryGrid) {
    setMinimumSize(200, 200);

    panelButton_ = new QPushButton;
    panelButton_->setDefault(true);
    connect(panelButton_, &QPushButton::clicked, this, [this] { view_->pressPanelButton(); });
    const PanelParts panel = makePanel(panelButton_);
    panel_ = panel.widget;
    panel_->setObjectName("galleryPanel");
    panelSymbol_ = panel.symbol;
    panelTitle_ = panel.title;
    panelDescription_ = panel.description;
    panelNote_ = panel.note;

    scanning_ = new QWidget;
    auto* scanningLayout = new QVBoxLayout(scanning_);
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(160);
    scanningTitle_ = new QLabel;
    scanningLayout->addStretch();
    scanningLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    scanningLayout->addWidget(scanningTitle_, 0, Qt::AlignHCenter);
    scanningLayout->addStretch();

    // The band: the header, and the filter's empty state when it hides every shot.
    band_ = new QWidget;
    band_->setObjectName("galleryBand");
    auto* bandLayout = new QVBoxLayout(band_);
    bandLayout->setContentsMargins(int(DeviceGalleryView::sidePadding), 0, int(DeviceGalleryView::sidePadding), 0);
    bandLayout->addWidget(new DeviceHeaderWidget(*gallery_));
    const PanelParts empty = makePanel(nullptr);
    filterEmpty_ = empty.widget;
    filterEmpty_->setObjectName("filterEmpty");
    filterEmpty_->layout()->setContentsMargins(24, 40, 24, 8);
    bandLayout->addWidget(filterEmpty_);
    // The rows connected to this signal while the members were being set up, so they are already
    // reloaded when this runs. `empty` is captured by value, as it is a local struct of pointers.
    // When there is no panel its old texts stay, and updateBand hides it.
    connect(&*gallery_, &DeviceGalleryModel::daysChanged, this, [this, empty] {
        if (const auto panel = view_->filterEmptyPanel()) showPanel(empty, *panel, devicePixelRatioF());
        updateBand();
    });
    // Fills the panel for the state the gallery is in now, since the connection above covers later
    // changes only.
    if (const auto panel = view_->filterEmptyPanel()) showPanel(empty, *panel, devicePixelRatioF());

    grid_->setItemDelegate(new MediaCellDelegate(*rows_, *view_, *requests_, grid_));
    grid_->setModel(rows_);
    grid_->setIdRole(DeviceGalleryRows::IdRole);
    grid_->setFrameShape(QFrame::NoFrame);
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The rows were loaded before anyone could listen to them, so the first section counts are
    // handed over directly.
    grid_->setSections(rows_->sections());
    grid_->setBand(band_, bandTop);
    connect(rows_, &DeviceGalleryRows::sectionsChanged, this, [this] { grid_->setSections(rows_->sections()); });
    grid_->setHeaderPainter([this](QPainter& painter, const QRect& rect, int section) {
        paintDayHeader(painter, rect, section);
    });
    // The grid keeps a plain pointer to this area, which the destructor has to take back. The same
    // goes for the marquee below.
    grid_->setHeaderButtons(this);
    connect(grid_, &ThumbnailGrid::headerPressed, this, [this](int section, const QPoint& at) {
        // The button's rectangle is tested without a vertical offset, so `at` has to be relative
        // to the top of the header, unlike the painting, which adds the header's position.
        if (dayButtonRect(section, grid_->viewport()->width()).contains(at)) pressHeaderButton(section);
    });
    grid_->setThumbnailRequests(requests_, [this](const QModelIndex& index) {
        const auto& item = rows_->items()[std::size_t(index.row())];
        return ThumbnailRequests::Request{text(item.id), item.previewURL(), 0, int(view_->thumbnailSize() * 2)};
    });
    using Marquee = GridMarqueeAdapter<std::string>;
    // The adapter reads the selection from the gallery and writes it back there, so a marquee has
    // no selection of its own. The copies are there because the adapter and the gallery use
    // different set types. When it ends, the grid takes the focus before the view learns what was
    // hit.
    marquee_ = std::make_unique<Marquee>(
        DeviceGalleryRows::IdRole, [](const QVariant& value) { return value.toString().toStdString(); },
        Marquee::State::Binding{[this] {
                                    const auto& selection = gallery_->selection();
                                    return Marquee::State::Set(selection.begin(), selection.end());
                                },
                                [this](Marquee::State::Set selection) {
                                    gallery_->setSelection(std::set<std::string>(selection.begin(), selection.end()));
                                }},
        [this](const Marquee::State::Set& hits) {
            grid_->setFocus(Qt::OtherFocusReason);
            view_->marqueeDidEnd(std::set<std::string>(hits.begin(), hits.end()));
        });
    grid_->setMarquee(marquee_.get(), clock);
    // Select All is matched as the platform's shortcut rather than as a fixed key. Everything else
    // goes to the view, whose result tells the grid whether the key was used.
    grid_->setKeyHandler([this](QKeyEvent* event) {
        if (event->matches(QKeySequence::SelectAll)) {
            view_->selectAll();
            return true;
        }
        return view_->handleKey(event->key(), event->modifiers());
    });
    const QString selectAction = QCoreApplication::translate("DeviceGalleryView", "Select");
    grid_->setAccessibleActions(
        [selectAction](const QModelIndex&) { return QStringList{QAccessibleActionInterface::pressAction(), selectAction}; },
        [this, selectAction](const QModelIndex& index, const QString& name) {
            const auto& item = rows_->items()[std::size_t(index.row())];
            // Any name other than the select action, which in this list leaves the press action,
            // opens the item.
            if (name == selectAction) view_->accessibleSelect(item.id);
            else view_->actions().openItem(item);
        });
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid_, &ThumbnailGrid::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = grid_->indexAt(at);
        if (!index.isValid()) return;
        auto menu = contextMenu(rows_->items()[std::size_t(index.row())].id);
        // exec() returns once the menu is closed, and the menu is deleted after that. A right
        // click on the background has returned above and opens nothing.
        menu->exec(grid_->viewport()->mapToGlobal(at));
    });
    connect(grid_, &ThumbnailGrid::cellPressed, this,
            [this](const QModelIndex& index, int clicks, Qt::KeyboardModifiers modifiers) {
                grid_->setFocus(Qt::MouseFocusReason);
                view_->click(rows_->items()[std::size_t(index.row())].id, clicks, modifiers);
            });
    connect(grid_, &ThumbnailGrid::backgroundClicked, this, [this] { grid_->setFocus(Qt::MouseFocusReason); });
    connect(grid_, &ThumbnailGrid::visibleRowsChanged, this, [this] { reportVisibleRows(); });
    // Both need the filter: focus and layout direction events go to the grid itself, mouse and
    // resize events to its viewport.
    grid_->installEventFilter(this);
    grid_->viewport()->installEventFilter(this);
    view_->setScrollTo([this](const std::string& id) { grid_->scrollToID(text(id), ThumbnailGrid::Anchor::center); });

    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    // The first page added becomes the current one, so the first updateState below sees a change
    // when it switches to the grid.
    stack_->addWidget(panel_);
    stack_->addWidget(scanning_);
    stack_->addWidget(grid_);

    toolbarGroup_ = new DeviceToolbarGroup(*gallery_, std::move(actions), this);
    toolbarGroup_->hide();

    connect(view_, &DeviceGalleryView::thumbnailSizeChanged, this, &DeviceGalleryArea::applyMetrics);
    connect(view_, &DeviceGalleryView::stateChanged, this, &DeviceGalleryArea::updateState);
    connect(&*gallery_, &DeviceGalleryModel::isGoneChanged, this, &DeviceGalleryArea::updateToolbarVisibility);
    // Runs once by hand, because the signals connected above report changes and not the state at
    // the start.
    applyMetrics();
    updateState();
}

DeviceGalleryArea* DeviceGalleryArea::create(AppModel& model, const std::shared_ptr<DeviceGalleryModel>& gallery,
                                             QToolBar* toolbar, QAction* before, QWidget* parent) {
    // The load callback keeps a reference to the loader inside the model, so the model must
    // outlive the area and its requests.
    const ThumbnailLoader& loader = model.thumbnails();
    auto* area = new DeviceGalleryArea(
        gallery, DeviceGalleryActions::of(model),
        [&loader](std::filesystem::path url, int pixelSize) { return loader.thumbnail(std::move(url), pixelSize); },
        model.clock(), parent);
    area->attachToolbar(toolbar, before);
    return area;
}

DeviceGalleryArea::~DeviceGalleryArea() {
    // The marquee is a member and is destroyed before the base class deletes the child widgets.
    // The grid is still alive in between, so its plain pointers to the marquee and to this area
    // are cleared here first.
    view_->cancelRestore();
    grid_->setMarquee(nullptr, nullptr);
    grid_->setHeaderButtons(nullptr);
    if (toolbar_ && toolbarAction_) toolbar_->removeAction(toolbarAction_);
}

QWidget* DeviceGalleryArea::currentPage() const { return stack_->currentWidget(); }

// Works out the cell geometry from the viewport's width and the thumbnail size. The band is placed
// first because its height goes into the top padding. It is safe to repeat, and has to run after
// each change of width, size or band.
void DeviceGalleryArea::applyMetrics() {
    grid_->placeBand();
    const double size = view_->thumbnailSize();
    const int columns = DeviceGalleryView::columns(grid_->viewport()->width(), size);
    const double available = std::max(0.0, grid_->viewport()->width() - 2 * DeviceGalleryView::sidePadding);
    // Divides what is left after the gaps among the columns, within 1 to 1.5 times the thumbnail
    // size. If the spacing were 12, then 4 columns in 836 points at size 160 would get (836 - 36)
    // / 4 = 200. A single column in 1000 points stops at 240, and a viewport narrower than its
    // padding falls back to 160.
    const double columnWidth =
        std::clamp((available - (columns - 1) * DeviceGalleryView::spacing) / columns, size, 1.5 * size);
    GridMetrics metrics;
    metrics.minColumnWidth = size;
    metrics.maxColumnWidth = 1.5 * size;
    metrics.cellWidth = columnWidth;
    metrics.cellHeight = MediaCell::height(size);
    metrics.columnSpacing = metrics.rowSpacing = DeviceGalleryView::spacing;
    metrics.paddingLeft = metrics.paddingRight = DeviceGalleryView::sidePadding;
    metrics.paddingTop = bandTop + band_->geometry().height();
    metrics.paddingBottom = bottomPadding;
    metrics.headerHeight = dayHeaderHeight;
    grid_->setMetrics(metrics);
}

// Showing or hiding the panel only marks the layout as outdated. Activating it at once makes the
// band's new height known, so that applyMetrics doesn't use the one from before the change.
void DeviceGalleryArea::updateBand() {
    filterEmpty_->setVisible(view_->filterEmptyPanel().has_value());
    band_->layout()->activate();
    applyMetrics();
}

// Chooses the page: a panel goes before everything else, then the scanning page, then the grid.
// The focus and scroll position are handled only when the grid comes or goes, so a state change
// that stays on the grid doesn't take the focus or move the content.
void DeviceGalleryArea::updateState() {
    const bool wasGrid = stack_->currentWidget() == grid_;
    scanningTitle_->setText(view_->scanningTitle());
    if (const auto panel = view_->panel()) {
        showPanel({panel_, panelSymbol_, panelTitle_, panelDescription_, panelNote_}, *panel, devicePixelRatioF());
        panelButton_->setText(panel->button);
        panelButton_->setVisible(!panel->button.isEmpty());
        stack_->setCurrentWidget(panel_);
    } else {
        stack_->setCurrentWidget(view_->state() == DeviceGalleryView::State::scanning ? scanning_ : grid_);
    }
    // Comes before the scroll is restored, since the restored position depends on the padding and
    // cell sizes set here.
    updateBand();
    const bool isGrid = stack_->currentWidget() == grid_;
    // While the area is hidden this is left to showEvent, which does the same two steps.
    if (isGrid && !wasGrid && isVisible()) {
        grid_->setFocus(Qt::OtherFocusReason);
        view_->restoreScroll();
    }
    if (!isGrid && wasGrid) view_->cancelRestore();
}

void DeviceGalleryArea::reportVisibleRows() {
    // Rows at or past the model's end are dropped, because the list of items is indexed without a
    // check of its own.
    std::vector<std::string> ids;
    for (int row : grid_->visibleRows())
        if (row < rows_->rowCount()) ids.push_back(rows_->items()[std::size_t(row)].id);
    view_->recordVisibleItems(ids);
}

// The clickable area of a day's button, relative to its header. With a width of 800, a side
// padding of 20 and a text of 60, the text ends at 776 and the rectangle runs from 708 to 784, 8
// wider on both sides. An unknown section gives an empty rectangle, which contains no point.
QRect DeviceGalleryArea::dayButtonRect(int section, int width) const {
    if (section < 0 || std::size_t(section) >= gallery_->days().size()) return {};
    const DayHeader header(gallery_->days()[std::size_t(section)], *gallery_);
    const QFontMetrics metrics(scaled(font(), 0.92));
    const int textWidth = metrics.horizontalAdvance(header.buttonTitle());
    const int right = width - int(DeviceGalleryView::sidePadding) - 4;
    return QRect(right - textWidth - 8, 4, textWidth + 16, int(dayHeaderHeight) - 8);
}

QString DeviceGalleryArea::headerButtonName(int section) const {
    if (section < 0 || std::size_t(section) >= gallery_->days().size()) return {};
    return DayHeader(gallery_->days()[std::size_t(section)], *gallery_).buttonAccessibleName();
}

void DeviceGalleryArea::pressHeaderButton(int section) {
    // The section number comes from the grid, while the days are read from the gallery at this
    // moment. The check covers a number that has no day any more.
    if (section < 0 || std::size_t(section) >= gallery_->days().size()) return;
    DayHeader(gallery_->days()[std::size_t(section)], *gallery_).toggleSelection();
}

// Draws the title, the count 8 points after it, and the button's title at the right. The font for
// the button is the one dayButtonRect measures with; changing one without the other would shift
// the text against its clickable area.
void DeviceGalleryArea::paintDayHeader(QPainter& painter, const QRect& rect, int section) const {
    if (section < 0 || std::size_t(section) >= gallery_->days().size()) return;
    const auto& day = gallery_->days()[std::size_t(section)];
    const DayHeader header(day, *gallery_);
    const QPalette& colours = grid_->palette();
    const QRect content = rect.adjusted(int(DeviceGalleryView::sidePadding) + 4, 8, -int(DeviceGalleryView::sidePadding) - 4, -8);
    const QFont headline = scaled(font(), 1.0, QFont::DemiBold);
    painter.setFont(headline);
    painter.setPen(colours.color(QPalette::Text));
    const QString title = header.title();
    painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter, title);
    const QFont subheadline = scaled(font(), 0.92);
    painter.setFont(subheadline);
    painter.setPen(gridPalette::secondaryText(colours));
    const int titleWidth = QFontMetrics(headline).horizontalAdvance(title);
    painter.drawText(content.adjusted(titleWidth + 8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, header.countText());
    QRect button = dayButtonRect(section, rect.width());
    // dayButtonRect counts from the header's top, so the rectangle is moved down to where this
    // header is being painted.
    button.translate(0, rect.top());
    painter.setPen(gridPalette::accent(colours));
    painter.drawText(button, Qt::AlignCenter, header.buttonTitle());
}

// Builds a menu without a parent, which the caller owns. An id the gallery doesn't know gives an
// empty menu, not null.
std::unique_ptr<QMenu> DeviceGalleryArea::contextMenu(const ItemID& id) {
    auto menu = std::make_unique<QMenu>();
    const auto item = gallery_->item(id);
    if (!item) return menu;
    // The entries call through `entries`, which every action keeps alive, so the menu may outlive
    // the area.
    auto entries = std::make_shared<MediaContextMenu>(*gallery_, view_->actions(), *item);
    for (const auto& entry : entries->entries()) {
        // An entry without a title stands for a separator.
        if (entry.title.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.title);
        // `gallery` isn't used in the body: capturing it keeps the model alive that the entries
        // were built on, even after the area has gone. The menu is the connection's context, so
        // the captures are released along with it.
        connect(action, &QAction::triggered, menu.get(), [entries, gallery = gallery_, run = entry.run] { run(); });
    }
    return menu;
}

// Moves the group to another toolbar, or just takes it out when `toolbar` is null. The old action
// is removed first, so the group is never listed twice. With a null `before` the toolbar appends
// the group at its end.
void DeviceGalleryArea::attachToolbar(QToolBar* toolbar, QAction* before) {
    if (toolbar_ && toolbarAction_) toolbar_->removeAction(toolbarAction_);
    toolbarAction_ = nullptr;
    toolbar_ = toolbar;
    if (!toolbar) return;
    toolbarAction_ = toolbar->insertWidget(before, toolbarGroup_);
    updateToolbarVisibility();
}

void DeviceGalleryArea::updateToolbarVisibility() {
    // A gone card has no toolbar items of its own.
    if (toolbarAction_) toolbarAction_->setVisible(isVisible() && !gallery_->isGone());
}

void DeviceGalleryArea::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt has already marked the area as visible when this event arrives, and as hidden in
    // hideEvent, so the update reads the new state in both.
    updateToolbarVisibility();
    applyMetrics();
    if (stack_->currentWidget() == grid_) {
        grid_->setFocus(Qt::OtherFocusReason);
        view_->restoreScroll();
    }
}

void DeviceGalleryArea::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateToolbarVisibility();
    view_->cancelRestore();
}

std::unique_ptr<QMimeData> DeviceGalleryArea::dragData(const ItemID& id) const {
    auto data = std::make_unique<QMimeData>();
    // Carries the files as a list of URIs. The view decides which ones go along with the pressed
    // item.
    data->setData(uriList::mimeType, uriList::encode(view_->dragURLs(id)));
    return data;
}

void DeviceGalleryArea::startDrag(const ItemID& id) {
    auto* drag = new QDrag(grid_);
    // The drag takes ownership of the data, so the unique pointer has to let go of it.
    drag->setMimeData(dragData(id).release());
    // Copy only: nothing may move or link a card's file.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

// Watches the grid and its viewport from outside. It mostly lets events pass, so the grid still
// handles the same presses as clicks or marquees; a move that has started a drag is the exception.
bool DeviceGalleryArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grid_) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // The view must know the focus before the repaint, because the delegate asks it for
            // each cell's selection look.
            view_->setFocused(event->type() == QEvent::FocusIn);
            grid_->viewport()->update();
        } else if (event->type() == QEvent::LayoutDirectionChange) {
            view_->setRightToLeft(grid_->layoutDirection() == Qt::RightToLeft);
        }
        return false;
    }
    if (watched == grid_->viewport()) {
        if (event->type() == QEvent::Resize) {
            // The view learns the new width before the metrics are worked out and passed to the
            // grid.
            view_->setGridWidth(grid_->viewport()->width());
            applyMetrics();
        } else if (event->type() == QEvent::MouseButtonPress) {
            auto* press = static_cast<QMouseEvent*>(event);
            const QModelIndex index = grid_->indexAt(press->position().toPoint());
            // Each press starts over, so a press on the background or with another button can't
            // continue an earlier one as a drag.
            pressedID_.reset();
            if (press->button() == Qt::LeftButton && index.isValid()) {
                // Keeps the id and not the index, which a reload between the press and the move
                // would make invalid.
                pressedID_ = rows_->items()[std::size_t(index.row())].id;
                pressAt_ = press->position().toPoint();
            }
        } else if (event->type() == QEvent::MouseMove && pressedID_) {
            auto* move = static_cast<QMouseEvent*>(event);
            // The distance is the sum of both axes: with a start distance of 10, a move of 6
            // across and 5 down is 11 and starts the drag.
            if ((move->buttons() & Qt::LeftButton) &&
                (move->position().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
                const ItemID id = *pressedID_;
                // Cleared before the drag, which runs its own event loop until the drop. A move
                // delivered meanwhile must not start a second one.
                pressedID_.reset();
                startDrag(id);
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            pressedID_.reset();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vodaz
