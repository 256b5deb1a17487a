#pragma once

// The window's main area while a card or drive is shown: the panels of its gone, access and
// no-photos states, the looking-for-photos indicator, and the grid of its shots by day with the
// header band above it, pinned day headers, badged cells, their menu, drags out and the
// toolbar group. A thin widget over DeviceGalleryView and the gallery's pieces, which hold the
// rules; DeviceGalleryRows gives the grid one row per shown shot.
//
// Main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

#include "VodazVivo/devices/DeviceGalleryView.h"
#include "VodazVivo/grid/GridMarquee.h"
#include "VodazVivo/grid/ThumbnailGrid.h"
#include "VodazVivo/library/ThumbnailLoader.h"

class QAction;
class QLabel;
class QMenu;
class QMimeData;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QToolBar;

namespace vodaz {

class AppModel;
class DeviceGalleryModel;
class DeviceToolbarGroup;
class ThumbnailRequests;

// The shown shots as rows, in gallery order: DisplayRole the name, AccessibleTextRole the
// spoken label, IdRole the id, ThumbnailGrid::SelectedRole whether it is selected.
class DeviceGalleryRows final : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr int IdRole = Qt::UserRole + 1;

    explicit DeviceGalleryRows(DeviceGalleryModel& gallery, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<tessaly::MediaItem>& items() const { return items_; }
    // Shots per day, in day order.
    const std::vector<int>& sections() const { return sections_; }

Q_SIGNALS:
    void sectionsChanged();

private:
    void reload();

    DeviceGalleryModel& gallery_;
    std::vector<tessaly::MediaItem> items_;
    std::vector<int> sections_;
};

// The grid with a band above its first day that scrolls with the content.
class DeviceGalleryGrid final : public ThumbnailGrid {
    Q_OBJECT

public:
    using ThumbnailGrid::ThumbnailGrid;
    // `band` becomes a child of the viewport, `top` points below the content's top.
    void setBand(QWidget* band, double top);
    void placeBand();

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> band_;
    double bandTop_ = 0;
};

class DeviceGalleryArea final : public QWidget, private SectionHeaderButtons {
    Q_OBJECT

public:
    using ItemID = std::string;
    using Load = std::function<QCoro::Task<ThumbnailLoader::Image>(std::filesystem::path, int)>;

    // Thumbnails come through `load`; the scroll restore and the band's autoscroll run on `clock`.
    DeviceGalleryArea(std::shared_ptr<DeviceGalleryModel> gallery, DeviceGalleryActions actions, Load load,
                      std::shared_ptr<platform::dispatch::Clock> clock, QWidget* parent = nullptr);
    // Wired to the application: its thumbnails, clock and actions, with its toolbar group in
    // `toolbar` (before `before`, else at its end) while the area shows.
    static DeviceGalleryArea* create(AppModel& model, const std::shared_ptr<DeviceGalleryModel>& gallery,
                                     QToolBar* toolbar, QAction* before = nullptr, QWidget* parent = nullptr);
    ~DeviceGalleryArea() override;

    DeviceGalleryView& view() { return *view_; }
    DeviceGalleryRows& rows() { return *rows_; }
    DeviceGalleryGrid& grid() { return *grid_; }
    ThumbnailRequests& thumbnails() { return *requests_; }
    DeviceToolbarGroup& toolbarGroup() { return *toolbarGroup_; }
    QPushButton* panelButton() const { return panelButton_; }
    QWidget* band() const { return band_; }
    QWidget* currentPage() const;
    // The menu of a shot's cell, built now; owned by the caller alone.
    std::unique_ptr<QMenu> contextMenu(const ItemID& id);
    // What dragging the shot carries: "text/uri-list" of the files the filter shows.
    std::unique_ptr<QMimeData> dragData(const ItemID& id) const;
    // Where a day header's Select button answers, within a header of `width`.
    QRect dayButtonRect(int section, int width) const;
    // Puts the toolbar group in `toolbar`, shown while the area shows and the card is there.
    void attachToolbar(QToolBar* toolbar, QAction* before = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateState();
    void updateBand();
    void applyMetrics();
    void reportVisibleRows();
    void updateToolbarVisibility();
    void startDrag(const ItemID& id);
    void paintDayHeader(QPainter& painter, const QRect& rect, int section) const;
    // Each day header's Select button, as the grid's accessibility offers it.
    QRect headerButtonRect(int section, int width) const override { return dayButtonRect(section, width); }
    QString headerButtonName(int section) const override;
    void pressHeaderButton(int section) override;

    std::shared_ptr<DeviceGalleryModel> gallery_;
    DeviceGalleryView* view_;
    DeviceGalleryRows* rows_;
    ThumbnailRequests* requests_;
    DeviceGalleryGrid* grid_;
    std::unique_ptr<GridMarquee> marquee_;
    QStackedLayout* stack_;
    QWidget* panel_;
    QLabel* panelSymbol_;
    QLabel* panelTitle_;
    QLabel* panelDescription_;
    QLabel* panelNote_;
    QPushButton* panelButton_;
    QWidget* scanning_;
    QLabel* scanningTitle_;
    QWidget* band_;
    QWidget* filterEmpty_;
    DeviceToolbarGroup* toolbarGroup_;
    QPointer<QToolBar> toolbar_;
    QAction* toolbarAction_ = nullptr;
    QPoint pressAt_;
    std::optional<ItemID> pressedID_;
};

} // namespace vodaz
