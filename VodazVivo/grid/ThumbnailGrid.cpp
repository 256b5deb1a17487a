/*
 * Shows model rows as a scrolling grid of thumbnails with section headers and a rubber band, on
 * top of Qt's item view. Changes to the model, metrics, sections or size go through relayout(),
 * which replaces geometry_, sets the scroll range and then reports the layout; scrolling only
 * reports and moves pixels. The report hands the laid-out rows to the thumbnail requests and the
 * marquee, and signals when the visible rows change. Painting and hit testing read the same
 * geometry_ and shift it by the scroll offset. Selection is read from a model role, while presses
 * go out as signals or become a band drag.
 */
#include "VodazVivo/grid/ThumbnailGrid.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "VodazVivo/grid/GridPalette.h"
#include "VodazVivo/grid/ThumbnailGridAccessible.h"

namespace vodaz {

namespace {

QRectF toQRectF(const GridGeometry::Rect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

GridGeometry::Anchor anchorFor(QAbstractItemView::ScrollHint hint) {
    switch (hint) {
    case QAbstractItemView::PositionAtTop: return GridGeometry::Anchor::top;
    case QAbstractItemView::PositionAtBottom: return GridGeometry::Anchor::bottom;
    case QAbstractItemView::PositionAtCenter: return GridGeometry::Anchor::center;
    case QAbstractItemView::EnsureVisible: break;
    }
    return GridGeometry::Anchor::nearest;
}

} // namespace

// A left press on the background, until its release: a click, or a band once it travelled.
struct ThumbnailGrid::Press {
    // In viewport coordinates, like the points later passed to the marquee.
    QPointF location;
    int clickCount = 1;
    bool dragging = false;
};

// geometry_ starts as an empty layout of zero size, so it can be read before a model or a size
// arrives. Its initialiser reads metrics_, which therefore has to be declared first.
ThumbnailGrid::ThumbnailGrid(QWidget* parent)
    : QAbstractItemView(parent), geometry_(std::make_unique<GridGeometry>(metrics_, 0, 0, std::vector<int>{})) {
    setSelectionMode(QAbstractItemView::NoSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    // Turns off the view's own scrolling near the edges during a drag; the marquee does that when
    // setMarquee() gets a clock.
    setAutoScroll(false);
    // Qt no longer clears the background before painting, so paintEvent() has to fill the whole
    // dirty area itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // A static local is initialised once, so the factory is installed a single time however many
    // grids are created.
    static const bool accessibilityInstalled = [] {
        QAccessible::installFactory(&ThumbnailGridAccessible::factory);
        return true;
    }();
    (void)accessibilityInstalled;
}

void ThumbnailGrid::setAccessibleActions(std::function<QStringList(const QModelIndex&)> names,
                                         std::function<void(const QModelIndex&, const QString&)> perform) {
    actionNames_ = std::move(names);
    performAction_ = std::move(perform);
}

QStringList ThumbnailGrid::accessibleActionNames(const QModelIndex& index) const {
    return actionNames_ ? actionNames_(index) : QStringList{QAccessibleActionInterface::pressAction()};
}

// Without a host callback the press action acts like a plain single click on the cell, and other
// names do nothing.
void ThumbnailGrid::performAccessibleAction(const QModelIndex& index, const QString& name) {
    if (performAction_)
        performAction_(index, name);
    else if (name == QAccessibleActionInterface::pressAction())
        Q_EMIT cellPressed(index, 1, Qt::NoModifier);
}

ThumbnailGrid::~ThumbnailGrid() {
    // QObject's own cleanup runs after this class's members are destroyed. Disconnecting here
    // keeps a late signal from reaching a handler that reads them.
    QObject::disconnect(bandConnection_);
    QObject::disconnect(thumbnailConnection_);
}

void ThumbnailGrid::setThumbnailRequests(ThumbnailRequests* requests, ThumbnailRequestFor requestFor) {
    QObject::disconnect(thumbnailConnection_);
    requests_ = requests;
    requestFor_ = std::move(requestFor);
    if (!requests_) return;
    // Each laid-out row's request is built again to compare its cell name, and the loop doesn't
    // stop at a match, so rows sharing a name are all repainted. Rows that aren't laid out need
    // nothing, as they are painted when they scroll in.
    thumbnailConnection_ = connect(requests_, &ThumbnailRequests::thumbnailChanged, this, [this](const QString& cell) {
        for (int row : laidOut_) {
            const QModelIndex index = model()->index(row, 0, rootIndex());
            if (requestFor_(index).cell == cell) viewport()->update(visualRect(index));
        }
    });
    reportLayout();
}

void ThumbnailGrid::setMetrics(const GridMetrics& metrics) {
    metrics_ = metrics;
    relayout();
}

void ThumbnailGrid::setSections(std::vector<int> sections) {
    requestedSections_ = std::move(sections);
    relayout();
}

void ThumbnailGrid::setHeaderPainter(HeaderPainter painter) {
    headerPainter_ = std::move(painter);
    viewport()->update();
}

void ThumbnailGrid::setMarquee(GridMarquee* marquee, std::shared_ptr<platform::dispatch::Clock> clock) {
    // Has to come before marquee_ is replaced, so that a running drag is cancelled on the band
    // that began it.
    cancelDrag();
    QObject::disconnect(bandConnection_);
    marquee_ = marquee;
    if (!marquee_) return;
    bandConnection_ = connect(&marquee_->notifier(), &MarqueeSelectionNotifier::rectChanged, viewport(),
                              qOverload<>(&QWidget::update));
    // Without a clock the band works but doesn't scroll at the edges. The callback holds a plain
    // pointer to the grid, which must outlive any call made through it.
    if (clock) marquee_->startAutoscroll(std::move(clock), [this](double y) { scrollToY(y); });
    reportLayout();
}

void ThumbnailGrid::setKeyHandler(KeyHandler handler) { keyHandler_ = std::move(handler); }

void ThumbnailGrid::setModel(QAbstractItemModel* model) {
    if (this->model()) this->model()->disconnect(this);
    QAbstractItemView::setModel(model);
    if (model) {
        // Inserted rows and resets arrive through the overrides below; removals and layout changes
        // are connected here. rowsRemoved is sent after the rows are gone, so relayout() counts
        // the new number.
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { relayout(); });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { relayout(); });
    }
    relayout();
}

double ThumbnailGrid::scrollY() const { return verticalScrollBar()->value(); }

void ThumbnailGrid::scrollToY(double y) {
    // The scroll bar holds whole pixels, so the offset is rounded. A changed value comes back
    // through scrollContentsBy(), which reports the layout.
    verticalScrollBar()->setValue(int(std::lround(std::clamp(y, 0.0, double(verticalScrollBar()->maximum())))));
}

void ThumbnailGrid::scrollToRow(int row, Anchor anchor) {
    if (row < 0 || row >= geometry_->itemCount()) return;
    scrollToY(geometry_->scrollOffsetShowing(row, anchor, scrollY()));
}

// Searches the rows from the start and stops at the first match; false means that no row has the
// identifier.
bool ThumbnailGrid::scrollToID(const QVariant& id, Anchor anchor) {
    if (!model()) return false;
    for (int row = 0, rows = model()->rowCount(rootIndex()); row < rows; ++row) {
        if (model()->data(model()->index(row, 0, rootIndex()), idRole_) == id) {
            scrollToRow(row, anchor);
            return true;
        }
    }
    return false;
}

// The order matters: the scroll range is computed from the new geometry, and setting it may pull
// the scroll offset back, so the layout is reported after both.
void ThumbnailGrid::relayout() {
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    std::vector<int> sections = requestedSections_;
    // The requested sections count only while they add up to the model's rows. After an insert
    // turns 4 + 3 rows into 8, the grid falls back to one section of 8 until matching counts are
    // set; the request itself is kept.
    if (sections.empty() || std::accumulate(sections.begin(), sections.end(), 0) != rows) sections = {rows};
    geometry_ = std::make_unique<GridGeometry>(metrics_, viewport()->width(), viewport()->height(), std::move(sections));
    updateGeometries();
    reportLayout();
    viewport()->update();
}

void ThumbnailGrid::updateGeometries() {
    QAbstractItemView::updateGeometries();
    // Rounded up so that a fraction of a pixel at the end can still be reached: 400.5 becomes 401.
    const int maximum = int(std::ceil(geometry_->contentHeight() - geometry_->viewportHeight()));
    verticalScrollBar()->setRange(0, std::max(0, maximum));
    verticalScrollBar()->setPageStep(std::max(1, viewport()->height()));
    verticalScrollBar()->setSingleStep(24);
}

// Has to run after each change of layout or scroll offset, because laidOut_, the requests and the
// marquee all hold what the last report gave them.
void ThumbnailGrid::reportLayout() {
    if (!model()) return;
    const double y = scrollY();
    laidOut_ = geometry_->laidOutItems(y);
    if (requests_) {
        std::vector<ThumbnailRequests::Request> requests;
        requests.reserve(laidOut_.size());
        for (int row : laidOut_) requests.push_back(requestFor_(model()->index(row, 0, rootIndex())));
        requests_->setLaidOut(requests);
    }
    if (marquee_) {
        std::vector<GridMarquee::Cell> cells;
        for (int row : laidOut_) cells.push_back({row, geometry_->cellRect(row)});
        marquee_->setLaidOut(*model(), cells);
        marquee_->scrollGeometryChanged({y, geometry_->contentHeight(), 0, geometry_->viewportHeight()});
        // The content's frame as seen from the viewport: scrolled down by 300, its top is at -300.
        marquee_->setContentFrame({0, -y, geometry_->contentWidth(), geometry_->contentHeight()});
    }
    QList<int> visible;
    for (int row : geometry_->itemsBetween(y, y + geometry_->viewportHeight())) {
        if (GridGeometry::isHalfVisible(geometry_->cellRect(row), y, geometry_->viewportHeight())) visible.push_back(row);
    }
    // Signals only when the list of half-visible rows differs, so small scroll steps stay quiet.
    // The new list is stored before the signal, so a handler that causes another report is
    // compared with the current state.
    if (visible != visibleRows_) {
        visibleRows_ = visible;
        Q_EMIT visibleRowsChanged(visibleRows_);
    }
}

std::vector<std::vector<int>> ThumbnailGrid::sectionRows() const {
    // Sized by section count, so empty sections keep their place as empty lists.
    std::vector<std::vector<int>> sections(std::size_t(geometry_->sectionCount()));
    for (int row = 0; row < geometry_->itemCount(); ++row) sections[std::size_t(geometry_->sectionOf(row))].push_back(row);
    return sections;
}

QRect ThumbnailGrid::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.parent() != rootIndex()) return {};
    // Rounds outwards to whole pixels so that updates cover the entire cell: one from 17.5 to
    // 197.5 becomes 17 to 198, 181 wide.
    return toQRectF(geometry_->cellRect(index.row())).translated(0, -scrollY()).toAlignedRect();
}

void ThumbnailGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (index.isValid()) scrollToRow(index.row(), anchorFor(hint));
}

QModelIndex ThumbnailGrid::indexAt(const QPoint& point) const {
    if (!model()) return {};
    // The pinned header covers the cells that scroll under it, so a point on it belongs to no
    // cell.
    if (auto pinned = geometry_->pinnedHeader(scrollY());
        pinned && point.y() >= pinned->second && point.y() < pinned->second + metrics_.headerHeight)
        return {};
    auto item = geometry_->itemAt({double(point.x()), point.y() + scrollY()});
    return item ? model()->index(*item, 0, rootIndex()) : QModelIndex();
}

QModelIndex ThumbnailGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int rows = geometry_->itemCount();
    if (rows == 0) return {};
    // Without a current item the start is -1, so a move to the right gives row 0, and moves that
    // fall before the first row are clamped to it.
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    // Whole rows that fit, times the columns: a height of 600 with a pitch of 192 and 4 columns
    // gives a step of 12. A viewport lower than one row still moves by one row.
    const int perPage = std::max(1, int(geometry_->viewportHeight() / (metrics_.cellHeight + metrics_.rowSpacing))) *
                        geometry_->columns();
    int next = current;
    switch (cursorAction) {
    case MoveLeft: case MovePrevious: next = current - 1; break;
    case MoveRight: case MoveNext: next = current + 1; break;
    case MoveUp: next = current - geometry_->columns(); break;
    case MoveDown: next = current + geometry_->columns(); break;
    case MoveHome: next = 0; break;
    case MoveEnd: next = rows - 1; break;
    case MovePageUp: next = current - perPage; break;
    case MovePageDown: next = current + perPage; break;
    }
    return model()->index(std::clamp(next, 0, rows - 1), 0, rootIndex());
}

int ThumbnailGrid::horizontalOffset() const { return 0; }
int ThumbnailGrid::verticalOffset() const { return int(scrollY()); }
bool ThumbnailGrid::isIndexHidden(const QModelIndex&) const { return false; }

// The selection belongs to the host; Qt's own selection stays empty.
void ThumbnailGrid::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {}

QRegion ThumbnailGrid::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    for (const QModelIndex& index : selection.indexes()) region += visualRect(index);
    return region;
}

void ThumbnailGrid::scrollContentsBy(int, int dy) {
    reportLayout();
    // Blit what stays on screen and paint only what scrolls in; a band or a jump repaints all.
    const QRect area = viewport()->rect();
    if ((marquee_ && marquee_->rect()) || std::abs(dy) >= area.height()) {
        viewport()->update();
        return;
    }
    // A pinned header stays put while the cells move under it.
    const int header = metrics_.headerHeight > 0 ? int(std::ceil(metrics_.headerHeight)) : 0;
    viewport()->scroll(0, dy, area.adjusted(0, header, 0, 0));
    // The strip left out of the blit is painted anew, since another section's header may now be
    // pinned there or be pushing this one up.
    if (header > 0) viewport()->update(QRect(0, 0, area.width(), header));
}

void ThumbnailGrid::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    // A changed revision is a new request.
    if (requests_ && !roles.contains(SelectedRole)) reportLayout();
    const auto& laidOut = laidOut_;
    // laidOut_ is in ascending order, so its ends bound the rows worth repainting: with 8 to 31
    // laid out, a change to rows 0 to 10 repaints 8 to 10.
    if (laidOut.empty() || bottomRight.row() < laidOut.front() || topLeft.row() > laidOut.back()) return;
    QRegion dirty;
    for (int row = std::max(topLeft.row(), laidOut.front()); row <= std::min(bottomRight.row(), laidOut.back()); ++row)
        dirty += visualRect(model()->index(row, 0, rootIndex()));
    viewport()->update(dirty);
}

void ThumbnailGrid::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    relayout();
}

void ThumbnailGrid::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // The band's order was built from the rows as they were when the drag began, so the drag ends
    // before they go.
    cancelDrag();
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

void ThumbnailGrid::reset() {
    cancelDrag();
    // The base class goes first because it resets the root index under which relayout() counts
    // rows.
    QAbstractItemView::reset();
    relayout();
}

void ThumbnailGrid::resizeEvent(QResizeEvent* event) {
    QAbstractItemView::resizeEvent(event);
    relayout();
}

void ThumbnailGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect dirty = event->rect();
    painter.fillRect(dirty, gridPalette::background(palette()));
    if (model()) {
        const double y = scrollY();
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QModelIndex current = currentIndex();
        // QRect's bottom is the last row of pixels inside it, so 1 is added to get the open end
        // that itemsBetween() expects.
        for (int row : geometry_->itemsBetween(y + dirty.top(), y + dirty.bottom() + 1)) {
            const QModelIndex index = model()->index(row, 0, rootIndex());
            option.rect = visualRect(index);
            if (!option.rect.intersects(dirty)) continue;
            // The same option serves all cells in the loop, so flags set for the previous cell are
            // cleared first.
            option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
            if (model()->data(index, SelectedRole).toBool()) option.state |= QStyle::State_Selected;
            if (index == current && hasFocus()) option.state |= QStyle::State_HasFocus;
            itemDelegateForIndex(index)->paint(&painter, option, index);
        }
        // Headers are painted after the cells so that they cover those scrolled beneath them, and
        // the band goes over both.
        paintHeaders(painter, dirty);
    }
    paintBand(painter);
}

std::vector<std::pair<int, QRect>> ThumbnailGrid::visibleHeaders() const {
    std::vector<std::pair<int, QRect>> headers;
    if (metrics_.headerHeight <= 0) return headers;
    const double y = scrollY();
    const auto add = [&](int section, double top) {
        headers.emplace_back(section, QRect(0, int(std::lround(top)), viewport()->width(),
                                            int(std::lround(metrics_.headerHeight))));
    };
    const auto pinned = geometry_->pinnedHeader(y);
    for (int section = 0; section < geometry_->sectionCount(); ++section) {
        // The pinned section's header is left out at its place in the content and added last at
        // its pinned place, so it is painted once and above the others.
        if (pinned && section == pinned->first) continue;
        const auto header = geometry_->headerRect(section);
        if (header.maxY() > y && header.minY() < y + geometry_->viewportHeight()) add(section, header.minY() - y);
    }
    if (pinned) add(pinned->first, pinned->second);
    return headers;
}

void ThumbnailGrid::paintHeaders(QPainter& painter, const QRect& dirty) {
    for (const auto& [section, rect] : visibleHeaders()) {
        if (!rect.intersects(dirty)) continue;
        // Saving the painter's state keeps whatever the host's header painter sets from affecting
        // later headers and the band.
        painter.save();
        painter.fillRect(rect, gridPalette::headerBar(palette()));
        if (headerPainter_) headerPainter_(painter, rect, section);
        painter.restore();
    }
}

void ThumbnailGrid::paintBand(QPainter& painter) {
    if (!marquee_ || !marquee_->rect()) return;
    const QRectF band = toQRectF(*marquee_->rect()).translated(0, -scrollY());
    QColor colour = gridPalette::selectedContentBackground(palette());
    QColor fill = colour;
    fill.setAlphaF(0.15f);
    painter.fillRect(band, fill);
    colour.setAlphaF(0.8f);
    QPen pen(colour, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen one pixel wide is centred on its path, so moving the edges in by half a pixel puts the
    // line on whole pixels just inside the band.
    painter.drawRect(band.adjusted(0.5, 0.5, -0.5, -0.5));
}

void ThumbnailGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !model()) {
        QAbstractItemView::mousePressEvent(event);
        return;
    }
    const QPointF location = event->position();
    const double y = scrollY();
    // Targets are tested from the top layer down: the pinned header, then cells, then headers in
    // the content. Only a press that hits none of them is kept as a background press, so a band
    // can't start on a cell or header.
    if (auto pinned = geometry_->pinnedHeader(y);
        pinned && location.y() >= pinned->second && location.y() < pinned->second + metrics_.headerHeight) {
        // The point is relative to the header's own top: with a header pushed up to -10, a press
        // at 5 gives 15.
        Q_EMIT headerPressed(pinned->first, QPoint(int(location.x()), int(location.y() - pinned->second)));
        return;
    }
    const QModelIndex index = indexAt(location.toPoint());
    if (index.isValid()) {
        Q_EMIT cellPressed(index, 1, event->modifiers());
        return;
    }
    if (auto section = geometry_->headerAt({location.x(), location.y() + y})) {
        const auto header = geometry_->headerRect(*section);
        Q_EMIT headerPressed(*section, QPoint(int(location.x()), int(location.y() + y - header.minY())));
        return;
    }
    press_ = std::make_unique<Press>(Press{location});
}

void ThumbnailGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !model()) {
        QAbstractItemView::mouseDoubleClickEvent(event);
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) {
        Q_EMIT cellPressed(index, 2, event->modifiers());
        return;
    }
    // The second press of a double click on the background may still drag, but is no click.
    mousePressEvent(event);
    // There is no press to mark when the double click hit a header, which has then been signalled
    // as pressed again.
    if (press_) press_->clickCount = 2;
}

void ThumbnailGrid::mouseMoveEvent(QMouseEvent* event) {
    if (!press_ || !(event->buttons() & Qt::LeftButton)) return;
    const QPointF location = event->position();
    if (!press_->dragging) {
        const QPointF travel = location - press_->location;
        // Without a marquee a press never turns into a drag, so its release counts as a click
        // however far the pointer went.
        if (std::hypot(travel.x(), travel.y()) < bandThreshold || !marquee_) return;
        press_->dragging = true;
        // The band starts where the button went down, not where the threshold was crossed, so the
        // travel up to here isn't lost.
        marquee_->begin(marqueeMode(event->modifiers()), *model(), sectionRows(), geometry_->columns(),
                        {press_->location.x(), press_->location.y()});
    }
    // marquee_ is set whenever a press is dragging, since setMarquee() cancels the drag before it
    // changes the pointer.
    marquee_->movePointer({location.x(), location.y()});
}

void ThumbnailGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (!press_ || event->button() != Qt::LeftButton) {
        QAbstractItemView::mouseReleaseEvent(event);
        return;
    }
    // Taken out of press_ before the calls below, so a host reaction that leads back to
    // cancelDrag() finds nothing to cancel. The second press of a double click ends here without
    // effect unless it was dragged.
    const auto press = std::move(press_);
    if (press->dragging) {
        marquee_->end({event->position().x(), event->position().y()});
    } else if (press->clickCount == 1) {
        if (marquee_) marquee_->clickBackground(marqueeMode(event->modifiers()));
        Q_EMIT backgroundClicked();
    }
}

// Does nothing without a press, so event handlers call it without checking. A press that hasn't
// become a drag is dropped too, and its release is then no click.
void ThumbnailGrid::cancelDrag() {
    if (!press_) return;
    if (press_->dragging && marquee_) marquee_->cancel();
    press_.reset();
}

void ThumbnailGrid::keyPressEvent(QKeyEvent* event) {
    // The host sees each key first; the view's own cursor movement runs only when the handler is
    // absent or returns false.
    if (keyHandler_ && keyHandler_(event)) {
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void ThumbnailGrid::hideEvent(QHideEvent* event) {
    cancelDrag();
    QAbstractItemView::hideEvent(event);
}

void ThumbnailGrid::changeEvent(QEvent* event) {
    // The event comes both when the window gains and when it loses activation; only the loss ends
    // the drag.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) cancelDrag();
    QAbstractItemView::changeEvent(event);
}

bool ThumbnailGrid::viewportEvent(QEvent* event) {
    // Once the mouse grab is taken away the release may never arrive, which would leave the band
    // open.
    if (event->type() == QEvent::UngrabMouse) cancelDrag();
    return QAbstractItemView::viewportEvent(event);
}

} // namespace vodaz
