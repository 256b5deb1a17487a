#pragma once

// The window's library area: the panels of its empty states, the reading indicator and the
// grid of photo cells over the library's visible photos, with the drop target, drags out, the
// cells' menu and the two toolbar items. A thin widget over LibraryGridView, which holds the
// rules; LibraryGridModel gives the grid one row per visible photo.
//
// Main thread only.

#include <filesystem>
#include <memory>
#include <vector>

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

#include "VodazVivo/grid/GridMarquee.h"
#include "VodazVivo/library/ThumbnailLoader.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/libraryviews/LibraryGridView.h"
#include "VodazVivo/libraryviews/PhotoCell.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QStackedLayout;
class QToolBar;
class QToolButton;

namespace vodaz {

class ThumbnailGrid;
class ThumbnailRequests;

// The visible photos as rows: DisplayRole the file name, AccessibleTextRole the spoken label,
// PathRole the path, ThumbnailGrid::SelectedRole whether it is selected. Rows change in place
// (dataChanged) while the visible photos keep their order and members.
class LibraryGridModel final : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int PathRole = Qt::UserRole + 1;

    explicit LibraryGridModel(LibraryModel& library, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<PhotoAsset>& assets() const { return assets_; }
    std::optional<int> rowOf(const Path& url) const;
    // What the cell of a row shows, given the grid's size and focus.
    PhotoCell cell(int row, double size, bool gridFocused, bool windowActive) const;

private:
    void reload(const QList<int>& rows = {});

    LibraryModel& library_;
    std::vector<PhotoAsset> assets_;
    std::unordered_map<Path, int, LibraryModel::PathHash> rows_;
};

class LibraryGridArea final : public QWidget {
    Q_OBJECT

public:
    // Thumbnails come through `load`.
    LibraryGridArea(LibraryModel& library, PhotoActions actions, std::function<QCoro::Task<ThumbnailLoader::Image>(
                                                                     std::filesystem::path, int)> load,
                    QWidget* parent = nullptr);
    // Wired to the application: its library, thumbnails and actions.
    static LibraryGridArea* create(AppModel& model, QWidget* parent = nullptr);
    ~LibraryGridArea() override;

    LibraryGridView& view() { return *view_; }
    LibraryGridModel& gridModel() { return *model_; }
    ThumbnailGrid& grid() { return *grid_; }
    ThumbnailRequests& thumbnails() { return *requests_; }
    // The panel's button that opens a folder; the window may put its own in its place.
    QPushButton* openFolderButton() const { return openFolder_; }
    // Puts the window's own button (which must ask for a folder) in place of the panel's.
    void setOpenFolderButton(QPushButton* button);
    QPushButton* clearFilterButton() const { return clearFilter_; }
    // The menu of a photo's cell, built now.
    std::unique_ptr<QMenu> contextMenu(const Path& url);
    // Adds the sort-and-filter menu and the size slider to `toolbar` while the area is shown,
    // before `before` (at the end when none).
    void attachToolbar(QToolBar* toolbar, QAction* before = nullptr);
    QToolButton* sortFilterButton() const { return sortFilter_; }
    QSlider* sizeSlider() const { return slider_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateState();
    void applyMetrics();
    void reportVisibleRows();
    void updateToolbarItems();
    void startDrag(const Path& url);

    LibraryModel& library_;
    LibraryGridView* view_;
    LibraryGridModel* model_;
    ThumbnailRequests* requests_;
    ThumbnailGrid* grid_;
    std::unique_ptr<GridMarquee> marquee_;
    QStackedLayout* stack_;
    QWidget* panel_;
    QLabel* panelSymbol_;
    QLabel* panelTitle_;
    QLabel* panelDescription_;
    QPushButton* openFolder_;
    QPushButton* clearFilter_;
    QWidget* loading_;
    QWidget* overlay_;
    QToolButton* sortFilter_;
    QSlider* slider_;
    QPointer<QToolBar> toolbar_;
    std::vector<QAction*> toolbarActions_;
    QPoint pressAt_;
    std::optional<Path> pressedURL_;
    bool appeared_ = false;
};

} // namespace vodaz
