/*
 * Shows the library as a thumbnail grid, a loading notice or a panel for an empty state, and joins
 * the grid widget to LibraryGridView, which decides what clicks, keys, drops and marquees mean.
 * Library signals reach LibraryGridModel, which updates the rows, and updateState, which picks the
 * page. Input travels the other way: the grid's signals, callbacks and filtered events are turned
 * into paths and passed to the view. The view scrolls the grid through a callback set in the
 * constructor. Thumbnails are requested and painted under one shared cell name, built by cellID.
 */
#include "VodazVivo/libraryviews/LibraryGridArea.h"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "VodazVivo/grid/GridPalette.h"
#include "VodazVivo/grid/ThumbnailGrid.h"
#include "VodazVivo/grid/ThumbnailRequests.h"
#include "VodazVivo/libraryviews/PhotoCellPainter.h"
#include "VodazVivo/libraryviews/PhotoContextMenu.h"
#include "VodazVivo/libraryviews/SortFilterMenu.h"
#include "VodazVivo/libraryviews/UriList.h"
#include "VodazVivo/session/QtTimerClock.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

namespace {

// Looks a string up under the fixed context LibraryGridArea; one without a translation comes back
// as written.
QString text(const char* source) { return QCoreApplication::translate("LibraryGridArea", source); }

// Names a photo's cell in ThumbnailRequests. The request function and the delegate must both use
// it, or a picture would be stored under one name and looked up under another.
QString cellID(const Path& url) { return QString::fromStdString(url.native()); }

// Paints one photo tile. Selection, focus and window state are gathered afresh at each paint, so a
// change to any of them needs only a repaint and no copy kept here.
class PhotoCellDelegate final : public QStyledItemDelegate {
public:
    PhotoCellDelegate(LibraryGridModel& model, LibraryGridView& view, ThumbnailRequests& requests, QWidget* grid)
        : QStyledItemDelegate(grid), model_(model), view_(view), requests_(requests), grid_(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const PhotoCell cell = model_.cell(index.row(), view_.thumbnailSize(), view_.isFocused(), grid_->isActiveWindow());
        const QRectF tile(option.rect);
        // The picture keeps 4 points clear of the thumbnail area on each side, and its size is
        // asked for in device pixels. An area of 180 x 180 leaves 172 x 172, which is 344 x 344 at
        // ratio 2.
        const QRectF box = photoCellThumbnailRect(tile, cell.size).adjusted(4, 4, -4, -4);
        const qreal ratio = painter->device()->devicePixelRatioF();
        QPixmap picture = requests_.pixmap(cellID(cell.asset.url), (box.size() * ratio).toSize());
        // A pixmap that is not there yet is handed on null, so the tile is painted at once and
        // again when the picture comes.
        if (!picture.isNull()) picture.setDevicePixelRatio(ratio);
        paintPhotoCell(*painter, tile, cell, picture, option.palette);
    }

private:
    LibraryGridModel& model_;
    LibraryGridView& view_;
    ThumbnailRequests& requests_;
    QWidget* grid_;
};

// The accent frame drawn over the whole area while a drag with URLs hovers.
class DropOverlay final : public QWidget {
public:
    DropOverlay(LibraryGridView& view, QWidget* parent) : QWidget(parent), view_(view) {
        // The overlay lies above the grid the whole time and merely paints nothing without a drag,
        // so mouse events have to pass through it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!view_.isDropTargeted()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath frame;
        frame.addRoundedRect(QRectF(rect()).adjusted(5.5, 5.5, -5.5, -5.5), 6.5, 6.5);
        painter.strokePath(frame, QPen(gridPalette::accent(palette()), 3));
    }

private:
    LibraryGridView& view_;
};

bool carriesURLs(const QMimeData* data) { return data && data->hasFormat(uriList::mimeType); }

} // namespace

LibraryGridModel::LibraryGridModel(LibraryModel& library, QObject* parent) : QAbstractListModel(parent), library_(library) {
    reload();
    // All of these go through the comparison in reload, so a signal that leaves the visible photos
    // as they were resets nothing.
    for (auto signal : {&LibraryModel::assetsChanged, &LibraryModel::filterChanged, &LibraryModel::sortChanged,
                        &LibraryModel::folderChanged})
        connect(&library_, signal, this, [this] { reload(); });
    connect(&library_, &LibraryModel::assetsUpdated, this, [this](const QList<int>& rows) { reload(rows); });
    connect(&library_, &LibraryModel::selectionChanged, this, [this] {
        // The signal is taken without rows, so all are announced, but only for the selected role.
        // With no rows there is no valid index to announce.
        if (!assets_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {ThumbnailGrid::SelectedRole});
    });
    connect(&library_, &LibraryModel::thumbnailRevisionChanged, this, [this] {
        if (!assets_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
    });
}

// Compares the library's visible photos with the rows held and makes the smallest change that
// fits. The row list in the argument is not used, since the comparison finds the changed rows
// itself. A photo added, removed or moved resets the model; changed details alone update single
// rows, which spares the grid a new layout.
void LibraryGridModel::reload(const QList<int>&) {
    std::vector<PhotoAsset> assets = library_.visibleAssets();
    // This form of std::equal also compares the lengths, so a list that merely lost its last photo
    // counts as different.
    const bool sameRows = std::equal(assets.begin(), assets.end(), assets_.begin(), assets_.end(),
                                     [](const PhotoAsset& a, const PhotoAsset& b) { return a.url == b.url; });
    if (!sameRows) {
        beginResetModel();
        assets_ = std::move(assets);
        // The lookup is rebuilt inside the reset, so rowOf already agrees with the rows when
        // others react to its end.
        rows_.clear();
        for (std::size_t row = 0; row < assets_.size(); ++row) rows_[assets_[row].url] = int(row);
        endResetModel();
        return;
    }
    // Same photos in the same order: only the rows whose details changed repaint.
    for (std::size_t row = 0; row < assets.size(); ++row) {
        if (assets[row] == assets_[row]) continue;
        // The path is the same as before, so the lookup in rows_ stays right.
        assets_[row] = std::move(assets[row]);
        Q_EMIT dataChanged(index(int(row)), index(int(row)));
    }
}

int LibraryGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(assets_.size()); }

QVariant LibraryGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const PhotoAsset& asset = assets_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(asset.url.filename().string());
    case Qt::AccessibleTextRole: return PhotoCell{asset}.spokenLabel();
    // The path itself and not its text; the marquee reads it back as a Path to identify cells.
    case PathRole: return QVariant::fromValue(asset.url);
    // Read from the library at each call, so the selection is kept in one place and this model
    // only announces that it changed.
    case ThumbnailGrid::SelectedRole: return library_.selection().contains(asset.url);
    default: return {};
    }
}

std::optional<int> LibraryGridModel::rowOf(const Path& url) const {
    const auto found = rows_.find(url);
    return found == rows_.end() ? std::nullopt : std::optional(found->second);
}

// The row must exist, as it is not checked here. The values fill PhotoCell by position, so their
// order has to follow its fields.
PhotoCell LibraryGridModel::cell(int row, double size, bool gridFocused, bool windowActive) const {
    const PhotoAsset& asset = assets_[std::size_t(row)];
    return PhotoCell{asset,
                     size,
                     library_.selection().contains(asset.url),
                     library_.thumbnailRevision(asset.url),
                     gridFocused,
                     windowActive};
}

LibraryGridArea::LibraryGridArea(LibraryModel& library, PhotoActions actions,
                                 std::function<QCoro::Task<ThumbnailLoader::Image>(std::filesystem::path, int)> load,
                                 QWidget* parent)
    : QWidget(parent), library_(library), view_(new LibraryGridView(library, std::move(actions), this)),
      model_(new LibraryGridModel(library, this)), requests_(new ThumbnailRequests(std::move(load), this)),
      grid_(new ThumbnailGrid) {
    // The area itself takes the drops, so they also work while a panel stands in place of the
    // grid.
    setAcceptDrops(true);
    setMinimumSize(200, 200);

    // The panels of the empty states.
    panel_ = new QWidget;
    auto* panelLayout = new QVBoxLayout(panel_);
    panelLayout->addStretch();
    panelSymbol_ = new QLabel;
    panelTitle_ = new QLabel;
    panelDescription_ = new QLabel;
    QFont titleFont = panelTitle_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    panelTitle_->setFont(titleFont);
    panelDescription_->setWordWrap(true);
    panelDescription_->setForegroundRole(QPalette::PlaceholderText);
    panelLayout->setContentsMargins(48, 24, 48, 24);
    for (QLabel* label : {panelSymbol_, panelTitle_, panelDescription_}) {
        label->setAlignment(Qt::AlignCenter);
        // A wrapping label takes the panel's width; an aligned one would shrink to a word.
        panelLayout->addWidget(label, 0, label == panelDescription_ ? Qt::Alignment() : Qt::AlignHCenter);
    }
    openFolder_ = new QPushButton(platform::symbols::icon("folder.badge.vivo"), text("Open Folder…"));
    openFolder_->setToolTip(
        text("Open a folder of photos (%1)").arg(QKeySequence(QKeySequence::Open).toString(QKeySequence::NativeText)));
    openFolder_->setDefault(true);
    clearFilter_ = new QPushButton(text("Clear Filter"));
    panelLayout->addSpacing(8);
    panelLayout->addWidget(openFolder_, 0, Qt::AlignHCenter);
    panelLayout->addWidget(clearFilter_, 0, Qt::AlignHCenter);
    panelLayout->addStretch();
    // This connection belongs to the button made here and ends with it when setOpenFolderButton
    // puts in another.
    connect(openFolder_, &QPushButton::clicked, this, [this] { view_->actions().chooseFolder(); });
    connect(clearFilter_, &QPushButton::clicked, this, [this] { view_->clearFilter(); });

    loading_ = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading_);
    auto* spinner = new QProgressBar;
    // An empty range makes the bar a busy indicator, as the amount of work is not known.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(160);
    loadingLayout->addStretch();
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingLayout->addWidget(new QLabel(text("Reading folder…")), 0, Qt::AlignHCenter);
    loadingLayout->addStretch();

    // The grid.
    grid_->setItemDelegate(new PhotoCellDelegate(*model_, *view_, *requests_, grid_));
    grid_->setModel(model_);
    grid_->setIdRole(LibraryGridModel::PathRole);
    grid_->setFrameShape(QFrame::NoFrame);
    // Called with a row of the model; the pixel size follows the thumbnail size in force at that
    // moment, and the revision lets a changed picture be told from the earlier one.
    grid_->setThumbnailRequests(requests_, [this](const QModelIndex& index) {
        const PhotoAsset& asset = model_->assets()[std::size_t(index.row())];
        return ThumbnailRequests::Request{cellID(asset.url), asset.url, library_.thumbnailRevision(asset.url),
                                          thumbnailPixelSize(view_->thumbnailSize())};
    });
    using Marquee = GridMarqueeAdapter<Path, LibraryModel::PathHash>;
    // The marquee has no selection of its own: it reads and writes the library's through this
    // binding, converting between the two set types. When it ends, the grid takes the focus and
    // the view learns which photos were hit.
    marquee_ = std::make_unique<Marquee>(
        LibraryGridModel::PathRole, [](const QVariant& value) { return value.value<Path>(); },
        Marquee::State::Binding{[this] {
                                    const auto& selection = library_.selection();
                                    return Marquee::State::Set(selection.begin(), selection.end());
                                },
                                [this](Marquee::State::Set selection) {
                                    library_.setSelection(std::set<Path>(selection.begin(), selection.end()));
                                }},
        [this](const Marquee::State::Set& hits) {
            grid_->setFocus(Qt::OtherFocusReason);
            view_->marqueeDidEnd(std::set<Path>(hits.begin(), hits.end()));
        });
    // The grid gets a bare pointer while this class owns the marquee, so the destructor has to
    // take it back.
    grid_->setMarquee(marquee_.get(), std::make_shared<QtTimerClock>());
    grid_->setKeyHandler([this](QKeyEvent* event) {
        // Matched as the platform's standard shortcut, before the view sees the plain key. The
        // other keys lose the keypad modifier, so that a key on the keypad counts like its twin on
        // the main block.
        if (event->matches(QKeySequence::SelectAll)) {
            view_->selectAll();
            return true;
        }
        return view_->handleKey(event->key(), event->text(), event->modifiers() & ~Qt::KeypadModifier);
    });
    // Gives assistive technology a press action on each cell that opens the photo directly,
    // without the view's click handling.
    grid_->setAccessibleActions(
        [](const QModelIndex&) { return QStringList{QAccessibleActionInterface::pressAction()}; },
        [this](const QModelIndex& index, const QString&) {
            view_->actions().openPhoto(model_->assets()[std::size_t(index.row())].url);
        });
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid_, &ThumbnailGrid::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = grid_->indexAt(at);
        if (!index.isValid()) return;
        auto menu = contextMenu(model_->assets()[std::size_t(index.row())].url);
        // exec returns only when the menu has closed, so the local owner keeps it alive long
        // enough.
        menu->exec(grid_->viewport()->mapToGlobal(at));
    });
    connect(grid_, &ThumbnailGrid::cellPressed, this,
            [this](const QModelIndex& index, int clicks, Qt::KeyboardModifiers modifiers) {
                // Focus comes first, so that the view hears of it through eventFilter before it
                // handles the click.
                grid_->setFocus(Qt::MouseFocusReason);
                view_->click(model_->assets()[std::size_t(index.row())].url, clicks, modifiers);
            });
    connect(grid_, &ThumbnailGrid::backgroundClicked, this, [this] { grid_->setFocus(Qt::MouseFocusReason); });
    connect(grid_, &ThumbnailGrid::visibleRowsChanged, this, [this] { reportVisibleRows(); });
    // Both are watched because a scroll area receives focus and layout direction events itself,
    // while mouse events go to its viewport.
    grid_->installEventFilter(this);
    grid_->viewport()->installEventFilter(this);
    // Lets the view scroll by path without knowing rows; a photo that is not shown at present is
    // passed over.
    view_->setScrollTo([this](const Path& url, LibraryGridView::Anchor anchor) {
        if (const auto row = model_->rowOf(url)) grid_->scrollToRow(*row, anchor);
    });

    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(panel_);
    stack_->addWidget(loading_);
    stack_->addWidget(grid_);
    overlay_ = new DropOverlay(*view_, this);
    // The overlay is in no layout, so its size and its place on top are set by hand whenever the
    // drag mark changes.
    connect(view_, &LibraryGridView::dropTargetedChanged, overlay_, [this] {
        overlay_->setGeometry(rect());
        overlay_->raise();
        overlay_->update();
    });

    // The toolbar items, until a toolbar takes them.
    sortFilter_ = new QToolButton(this);
    sortFilter_->setText(text("Sort and Filter"));
    sortFilter_->setPopupMode(QToolButton::InstantPopup);
    auto* sortMenu = new QMenu(sortFilter_);
    // Filled each time it opens, so the entries reflect the sorting and filter of that moment.
    connect(sortMenu, &QMenu::aboutToShow, sortMenu, [this, sortMenu] { fillSortFilterMenu(*sortMenu, library_); });
    sortFilter_->setMenu(sortMenu);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(int(LibraryGridView::minimumThumbnailSize), int(LibraryGridView::maximumThumbnailSize));
    slider_->setFixedWidth(110);
    slider_->setAccessibleName(text("Thumbnail Size"));
    slider_->setToolTip(text("Thumbnail size"));
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        // The slider holds whole numbers but the size may be fractional. With a size of 150.4 the
        // slider stands at 150, and that value must not overwrite the finer one.
        if (value != int(std::lround(view_->thumbnailSize()))) view_->setThumbnailSize(value);
    });
    // Until a toolbar holds them they are children without a layout and would lie over the area's
    // corner if visible.
    sortFilter_->hide();
    slider_->hide();

    connect(view_, &LibraryGridView::thumbnailSizeChanged, this, &LibraryGridArea::applyMetrics);
    for (auto signal : {&LibraryModel::folderChanged, &LibraryModel::isLoadingChanged, &LibraryModel::assetsChanged,
                        &LibraryModel::filterChanged, &LibraryModel::folderUnreadableChanged})
        connect(&library_, signal, this, [this] { updateState(); });
    connect(&library_, &LibraryModel::assetsUpdated, this, [this] { updateState(); });
    connect(&library_, &LibraryModel::filterChanged, this, [this] { updateToolbarItems(); });
    // These come last because they use the slider, the toolbar button, the stack and the overlay
    // made above.
    applyMetrics();
    updateToolbarItems();
    updateState();
}

LibraryGridArea* LibraryGridArea::create(AppModel& model, QWidget* parent) {
    // Captured by reference, so the loader must live as long as the area can ask for thumbnails.
    const ThumbnailLoader& loader = model.thumbnails();
    return new LibraryGridArea(
        model.library(), PhotoActions::of(model),
        [&loader](std::filesystem::path url, int pixelSize) { return loader.thumbnail(std::move(url), pixelSize); },
        parent);
}

LibraryGridArea::~LibraryGridArea() {
    // The marquee is a member and is destroyed before the grid, which goes later with the child
    // widgets; until then the grid must not hold its pointer.
    grid_->setMarquee(nullptr, nullptr);
    for (QAction* action : toolbarActions_)
        if (toolbar_) toolbar_->removeAction(action);
}

// Replaces the panel's button and takes ownership of the new one, which must not be null and
// brings its own click handling. The position is read before the old button is deleted, since
// deletion removes it from the layout. updateState then gives the new button the right visibility.
void LibraryGridArea::setOpenFolderButton(QPushButton* button) {
    auto* layout = static_cast<QVBoxLayout*>(panel_->layout());
    const int at = layout->indexOf(openFolder_);
    delete openFolder_;
    openFolder_ = button;
    layout->insertWidget(at, button, 0, Qt::AlignHCenter);
    updateState();
}

void LibraryGridArea::applyMetrics() {
    const double size = view_->thumbnailSize();
    GridMetrics metrics;
    metrics.minColumnWidth = size;
    // Columns may stretch to 1.4 times the size to fill a row, while the cell keeps its width: at
    // size 180 they range from 180 to 252.
    metrics.maxColumnWidth = 1.4 * size;
    metrics.cellWidth = size;
    metrics.cellHeight = PhotoCell::height(size);
    metrics.columnSpacing = metrics.rowSpacing = LibraryGridView::spacing;
    metrics.paddingLeft = metrics.paddingRight = metrics.paddingTop = metrics.paddingBottom = LibraryGridView::padding;
    grid_->setMetrics(metrics);
    // Without the blocker, moving the slider to match the size would come back as if the user had
    // moved it.
    const QSignalBlocker quiet(slider_);
    slider_->setValue(int(std::lround(size)));
}

void LibraryGridArea::updateState() {
    const auto state = view_->areaState();
    // Remembered before the page is switched, because the steps below depend on the grid appearing
    // or disappearing and not on which page is shown.
    const bool wasGrid = stack_->currentWidget() == grid_;
    // A panel takes precedence; only without one does the state decide between the loading notice
    // and the grid.
    if (const auto panel = view_->panel()) {
        panelSymbol_->setPixmap(platform::symbols::pixmap(panel->symbol.toStdString(), QSize(48, 48), devicePixelRatioF()));
        panelTitle_->setText(panel->title);
        panelDescription_->setText(panel->description);
        openFolder_->setVisible(panel->offersOpenFolder);
        clearFilter_->setVisible(panel->offersClearFilter);
        stack_->setCurrentWidget(panel_);
    } else {
        stack_->setCurrentWidget(state == LibraryGridView::AreaState::loading ? loading_ : grid_);
    }
    overlay_->raise();
    const bool isGrid = stack_->currentWidget() == grid_;
    // Runs only on the change to the grid, so later library signals do not pull the focus away
    // from elsewhere. While the area is hidden, showEvent does this instead.
    if (isGrid && !wasGrid && isVisible()) {
        // The grid comes on screen: it takes the keys and goes back to where the user was.
        grid_->setFocus(Qt::OtherFocusReason);
        view_->restoreScroll();
    }
    // A scroll position still waiting to be restored has no grid to act on any more.
    if (!isGrid && wasGrid) view_->cancelRestore();
}

void LibraryGridArea::reportVisibleRows() {
    std::vector<Path> urls;
    // A row the grid reports beyond the model's present count is left out instead of being read
    // past the end.
    for (int row : grid_->visibleRows())
        if (row < model_->rowCount()) urls.push_back(model_->assets()[std::size_t(row)].url);
    view_->visibleIDsChanged(urls);
}

std::unique_ptr<QMenu> LibraryGridArea::contextMenu(const Path& url) {
    // Owned by the caller alone, so it may outlive the area.
    auto menu = std::make_unique<QMenu>();
    auto entries = std::make_shared<PhotoContextMenu>(library_, view_->actions(), url);
    // A std::function, so that it can call itself for submenus. Capturing by reference is enough,
    // as it is used only within this call.
    std::function<void(QMenu&, const std::vector<MenuEntry>&)> fill = [&](QMenu& into,
                                                                          const std::vector<MenuEntry>& items) {
        for (const MenuEntry& entry : items) {
            switch (entry.kind) {
            case MenuEntry::Kind::separator: into.addSeparator(); break;
            case MenuEntry::Kind::submenu: fill(*into.addMenu(entry.title), entry.children); break;
            case MenuEntry::Kind::action: {
                QAction* action = into.addAction(entry.title);
                action->setEnabled(entry.enabled);
                // The entries call through `entries`, which the action keeps alive.
                connect(action, &QAction::triggered, menu.get(), [entries, run = entry.action] { run(); });
                break;
            }
            }
        }
    };
    fill(*menu, entries->entries());
    return menu;
}

// Moves the two items to the given toolbar, or only takes them out when it is null. The old
// toolbar is cleared before toolbar_ is overwritten. Both items go in before the same action,
// which keeps the menu button left of the slider in a left-to-right layout; without such an action
// they go to the end.
void LibraryGridArea::attachToolbar(QToolBar* toolbar, QAction* before) {
    for (QAction* action : toolbarActions_)
        if (toolbar_) toolbar_->removeAction(action);
    toolbarActions_.clear();
    toolbar_ = toolbar;
    if (!toolbar) return;
    toolbarActions_.push_back(toolbar->insertWidget(before, sortFilter_));
    toolbarActions_.push_back(toolbar->insertWidget(before, slider_));
    // A widget in a toolbar is shown and hidden through its action, so the area's visibility is
    // passed on there and kept up by showEvent and hideEvent.
    for (QAction* action : toolbarActions_) action->setVisible(isVisible());
}

void LibraryGridArea::updateToolbarItems() {
    const bool filtered = library_.filter().isActive();
    sortFilter_->setIcon(platform::symbols::icon(filtered ? "line.3.horizontal.decrease.circle.fill"
                                                          : "line.3.horizontal.decrease.circle"));
    sortFilter_->setToolTip(filtered ? text("Sort and filter photos (a filter is on)") : text("Sort and filter photos"));
}

void LibraryGridArea::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    for (QAction* action : toolbarActions_) action->setVisible(true);
    overlay_->setGeometry(rect());
    // Does what updateState leaves out while the area is hidden: a switch to the grid made
    // meanwhile takes effect here.
    if (stack_->currentWidget() == grid_) {
        grid_->setFocus(Qt::OtherFocusReason);
        view_->restoreScroll();
    }
}

void LibraryGridArea::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    for (QAction* action : toolbarActions_) action->setVisible(false);
    view_->cancelRestore();
}

void LibraryGridArea::dragEnterEvent(QDragEnterEvent* event) {
    // An entry that is not accepted brings no move, leave or drop events, so the mark is set only
    // for drags that carry URLs.
    if (!carriesURLs(event->mimeData())) return;
    view_->setDropTargeted(true);
    event->acceptProposedAction();
}

void LibraryGridArea::dragMoveEvent(QDragMoveEvent* event) {
    if (carriesURLs(event->mimeData())) event->acceptProposedAction();
}

void LibraryGridArea::dragLeaveEvent(QDragLeaveEvent*) { view_->setDropTargeted(false); }

void LibraryGridArea::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the mark is cleared here, whether or not the
    // drop is then accepted.
    view_->setDropTargeted(false);
    // The format check comes first, as it also covers missing data; the view is asked only after
    // it and may still refuse.
    if (!carriesURLs(event->mimeData()) || !view_->handleDrop(event->mimeData()->data(uriList::mimeType))) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void LibraryGridArea::startDrag(const Path& url) {
    // The drag object takes ownership of the data, and Qt disposes of the drag itself once it is
    // over.
    auto* data = new QMimeData;
    data->setData(uriList::mimeType, uriList::encode(view_->dragURLs(url)));
    auto* drag = new QDrag(grid_);
    drag->setMimeData(data);
    // Copy or link only: a file manager must never move an original away.
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
}

// Watches the grid for focus and layout changes, and its viewport for a press that turns into a
// drag. Apart from the move that starts a drag, events continue to the grid, so clicks and the
// marquee still work.
bool LibraryGridArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grid_) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            view_->setFocused(event->type() == QEvent::FocusIn);
            // The cells are painted with the focus state, so a change of focus needs a repaint.
            grid_->viewport()->update();
        } else if (event->type() == QEvent::Resize) {
            view_->setGridWidth(grid_->viewport()->width());
        } else if (event->type() == QEvent::LayoutDirectionChange) {
            view_->setRightToLeft(grid_->layoutDirection() == Qt::RightToLeft);
        }
        return false;
    }
    if (watched == grid_->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* press = static_cast<QMouseEvent*>(event);
            const QModelIndex index = grid_->indexAt(press->position().toPoint());
            // Each press starts afresh, so one on empty space or with another button cannot leave
            // an earlier photo ready to be dragged.
            pressedURL_.reset();
            if (press->button() == Qt::LeftButton && index.isValid()) {
                pressedURL_ = model_->assets()[std::size_t(index.row())].url;
                pressAt_ = press->position().toPoint();
            }
        } else if (event->type() == QEvent::MouseMove && pressedURL_) {
            auto* move = static_cast<QMouseEvent*>(event);
            // The distance is the sum of both directions: with a start distance of 10, a move of 6
            // across and 4 down begins the drag, and a smaller one still counts as a click.
            if ((move->buttons() & Qt::LeftButton) &&
                (move->position().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
                // The path is copied and the press forgotten before the drag starts. The drag runs
                // its own event loop until the drop, and further moves must not start a second
                // one.
                const Path url = *pressedURL_;
                pressedURL_.reset();
                startDrag(url);
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            pressedURL_.reset();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vodaz
