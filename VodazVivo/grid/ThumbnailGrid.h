#pragma once

// A virtualised grid of thumbnails over any item model: no widget per item, every cell painted
// by the item delegate from the model's roles, sections whose headers stay pinned at the top
// while their cells scroll under them, and rubber-band selection on the background through a
// GridMarquee. The host owns the selection: the grid shows it from SelectedRole and changes it
// only through the marquee; clicks on cells, keys and context menus go to the host.
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractItemView>
#include <QList>

#include "VodazVivo/grid/GridGeometry.h"
#include "VodazVivo/grid/GridMarquee.h"
#include "VodazVivo/grid/ThumbnailRequests.h"

namespace vodaz {

// A button a host draws in a section's header, such as one that selects the section's items.
// The grid gives each one on screen an accessibility element; clicks on it still reach the host
// through headerPressed.
class SectionHeaderButtons {
public:
    virtual ~SectionHeaderButtons() = default;
    // Where the section's button answers within its header of `width`; empty for no button.
    virtual QRect headerButtonRect(int section, int width) const = 0;
    virtual QString headerButtonName(int section) const = 0;
    // Does what a click on the button does.
    virtual void pressHeaderButton(int section) = 0;
};

class ThumbnailGrid : public QAbstractItemView {
    Q_OBJECT

public:
    // Roles the host's model answers: whether a row is selected (bool); its accessibility label
    // is Qt::AccessibleTextRole, else Qt::DisplayRole.
    static constexpr int SelectedRole = Qt::UserRole + 1000;
    // Pointer travel on the background before a press becomes a band, in points.
    static constexpr double bandThreshold = 3;

    using HeaderPainter = std::function<void(QPainter&, const QRect&, int section)>;
    using KeyHandler = std::function<bool(QKeyEvent*)>;
    // What a row's cell needs loaded; its `cell` names the row's cell in the requests.
    using ThumbnailRequestFor = std::function<ThumbnailRequests::Request(const QModelIndex&)>;
    using Anchor = GridGeometry::Anchor;

    explicit ThumbnailGrid(QWidget* parent = nullptr);
    ~ThumbnailGrid() override;

    void setMetrics(const GridMetrics& metrics);
    const GridMetrics& metrics() const { return metrics_; }
    // Item counts of the sections, in row order; empty for one section holding every row. A
    // list that does not add up to the row count is taken as one section.
    void setSections(std::vector<int> sections);
    void setHeaderPainter(HeaderPainter painter);
    // Not owned; must outlive the grid or be replaced first. `clock` runs its autoscroll.
    void setMarquee(GridMarquee* marquee, std::shared_ptr<platform::dispatch::Clock> clock);
    // Feeds `requests` (not owned) the laid-out cells after every layout, scroll and data change,
    // and repaints a cell when its thumbnail arrives.
    void setThumbnailRequests(ThumbnailRequests* requests, ThumbnailRequestFor requestFor);
    // Called first with every key press; true when the host took it.
    void setKeyHandler(KeyHandler handler);
    // The actions each cell's accessibility element offers, and what they do; by default a
    // press, which presses the cell as a click does.
    void setAccessibleActions(std::function<QStringList(const QModelIndex&)> names,
                              std::function<void(const QModelIndex&, const QString&)> perform);
    QStringList accessibleActionNames(const QModelIndex& index) const;
    void performAccessibleAction(const QModelIndex& index, const QString& name);
    // Not owned; none by default. The host clears it before it goes.
    void setHeaderButtons(SectionHeaderButtons* buttons) { headerButtons_ = buttons; }
    SectionHeaderButtons* headerButtons() const { return headerButtons_; }
    // The section headers on screen with their rectangles in viewport coordinates, in painting
    // order: the pinned one last.
    std::vector<std::pair<int, QRect>> visibleHeaders() const;
    // The role whose value scrollToID() looks for.
    void setIdRole(int role) { idRole_ = role; }

    const GridGeometry& geometry() const { return *geometry_; }
    int columnCount() const { return geometry_->columns(); }
    double scrollY() const;
    void scrollToY(double y);
    void scrollToRow(int row, Anchor anchor);
    // Scrolls to the first row whose id role holds `id`; false when there is none.
    bool scrollToID(const QVariant& id, Anchor anchor);
    // Rows whose cells are at least half visible, in order.
    QList<int> visibleRows() const { return visibleRows_; }

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void setModel(QAbstractItemModel* model) override;

Q_SIGNALS:
    // A press on a cell: the host selects or opens (a double click's second press counts 2).
    void cellPressed(const QModelIndex& index, int clickCount, Qt::KeyboardModifiers modifiers);
    void backgroundClicked();
    void headerPressed(int section, const QPoint& pointInHeader);
    // The half-visible rows changed.
    void visibleRowsChanged(const QList<int>& rows);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void reset() override;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct Press;
    void relayout();
    // Tells the marquee what is laid out and where the content is; reports the visible rows.
    void reportLayout();
    void cancelDrag();
    std::vector<std::vector<int>> sectionRows() const;
    void paintBand(QPainter& painter);
    void paintHeaders(QPainter& painter, const QRect& dirty);

    GridMetrics metrics_;
    std::vector<int> requestedSections_;
    std::unique_ptr<GridGeometry> geometry_;
    HeaderPainter headerPainter_;
    ThumbnailRequests* requests_ = nullptr;
    ThumbnailRequestFor requestFor_;
    QMetaObject::Connection thumbnailConnection_;
    std::vector<int> laidOut_;
    KeyHandler keyHandler_;
    SectionHeaderButtons* headerButtons_ = nullptr;
    std::function<QStringList(const QModelIndex&)> actionNames_;
    std::function<void(const QModelIndex&, const QString&)> performAction_;
    GridMarquee* marquee_ = nullptr;
    QMetaObject::Connection bandConnection_;
    std::unique_ptr<Press> press_;
    QList<int> visibleRows_;
    int idRole_ = Qt::UserRole;
    bool relayoutPending_ = false;
};

} // namespace vodaz
