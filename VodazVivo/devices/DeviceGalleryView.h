#pragma once

// The rules of the card gallery, free of widgets: which state the area shows (gone, access
// needed, the grid, still looking, nothing found), the thumbnail size and its column count,
// clicks, keys, drags, the end of a rubber band, the on-screen report and the scroll back to
// where the user was. The gallery widget draws what this says and forwards its events here.
//
// Main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "Tessaly/media/MediaScanner.h"
#include "Tessaly/media/MediaVolume.h"
#include "platform/dispatch/Clock.h"

namespace vodaz {

class AppModel;
class DeviceGalleryModel;

// What the gallery, its menu and its toolbar ask of the application. Tests replace them.
struct DeviceGalleryActions {
    using Path = std::filesystem::path;

    std::function<void(const tessaly::MediaItem&)> openItem;
    std::function<void()> leaveDevice;
    std::function<void()> requestAccess;
    std::function<void(std::vector<Path>)> exportFiles;
    // Presents the copy sheet with shots already cut to the filter.
    std::function<void(std::vector<tessaly::MediaItem>, tessaly::MediaFilter)> copyToFolder;
    // Every file selected in one file-manager window.
    std::function<void(std::vector<Path>)> showFiles;
    std::function<void(const tessaly::MediaVolume&)> eject;

    static DeviceGalleryActions of(AppModel& model);
};

// An empty-state panel: a symbol, a title, a description, an optional orange note and an
// optional button.
struct GalleryPanel {
    QString symbol;
    QString title;
    QString description;
    QString note;
    QString button;
};

class DeviceGalleryView final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;
    using ItemID = std::string;

    enum class State { gone, needsAccess, grid, scanning, noPhotos };

    static constexpr auto thumbnailSizeKey = "DeviceThumbnailSize";
    static constexpr double defaultThumbnailSize = 200;
    static constexpr double minimumThumbnailSize = 140;
    static constexpr double maximumThumbnailSize = 360;
    static constexpr double spacing = 10;
    static constexpr double sidePadding = 20;
    // How often the scroll restore looks again for an anchor the scan has not found yet.
    static constexpr std::chrono::milliseconds anchorPollInterval{100};

    // `gallery` must outlive the view; `clock` paces the scroll restore.
    DeviceGalleryView(DeviceGalleryModel& gallery, DeviceGalleryActions actions,
                      std::shared_ptr<platform::dispatch::Clock> clock, QObject* parent = nullptr);
    ~DeviceGalleryView() override;

    DeviceGalleryModel& gallery() const { return gallery_; }
    const DeviceGalleryActions& actions() const { return actions_; }

    // A stored size that is missing, a text, or not finite reads 200; any other is held to
    // 140...360, so the column count is always defined.
    static double thumbnailSizeFrom(std::optional<double> stored);
    double thumbnailSize() const { return thumbnailSize_; }
    static void storeThumbnailSize(double points);

    // The columns the grid lays out in `gridWidth` (side paddings included): at least one.
    static int columns(double gridWidth, double thumbnailSize);
    int columns() const { return columns(gridWidth_, thumbnailSize_); }
    double gridWidth() const { return gridWidth_; }
    void setGridWidth(double width) { gridWidth_ = width; }
    bool isFocused() const { return isFocused_; }
    void setFocused(bool focused);
    bool isRightToLeft() const { return rightToLeft_; }
    void setRightToLeft(bool value) { rightToLeft_ = value; }

    State state() const;
    // The panel of the gone, access and no-photos states; none for the others.
    std::optional<GalleryPanel> panel() const;
    // The progress state's title.
    QString scanningTitle() const;
    // Above an empty grid when the filter hides every shot; none otherwise.
    std::optional<GalleryPanel> filterEmptyPanel() const;
    // What the panel's button does in the current state.
    void pressPanelButton();

    // A cell press: the second click of a double click opens, any other selects (Ctrl toggles,
    // Shift extends).
    void click(const ItemID& id, int clickCount, Qt::KeyboardModifiers modifiers);
    // The arrows, Escape and Return; each of them is always taken. False for any other key.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void selectAll();
    // The accessibility action "Select": toggles the shot as a Ctrl-click does.
    void accessibleSelect(const ItemID& id);
    void marqueeDidEnd(const std::set<ItemID>& hits);

    // The files a drag of the shot carries: the shown selection's when it holds the shot, else
    // the shot's, each cut to the filter; in gallery order.
    std::vector<Path> dragURLs(const ItemID& id) const;

    // The ids of the half-visible cells, whenever they change.
    void recordVisibleItems(const std::vector<ItemID>& ids);
    // Once the grid shows: waits while the scan has not found the anchor, then centres the
    // focused shot when it is off screen, else the middle on-screen one.
    void restoreScroll();
    void cancelRestore();
    const std::optional<ItemID>& restoringScrollTo() const { return restoringScrollTo_; }
    // Centres the shot in the grid.
    void setScrollTo(std::function<void(const ItemID&)> scroll) { scrollTo_ = std::move(scroll); }

Q_SIGNALS:
    void thumbnailSizeChanged();
    void focusedChanged();
    // Any observed field of the gallery that decides the state changed.
    void stateChanged();

private:
    void waitForAnchor(unsigned generation);
    void scrollToTarget(unsigned generation);

    DeviceGalleryModel& gallery_;
    DeviceGalleryActions actions_;
    std::shared_ptr<platform::dispatch::Clock> clock_;
    double thumbnailSize_ = defaultThumbnailSize;
    double gridWidth_ = 800;
    bool isFocused_ = false;
    bool rightToLeft_ = false;
    std::optional<ItemID> restoringScrollTo_;
    unsigned restoreGeneration_ = 0;
    std::optional<platform::dispatch::CancellationToken> pending_;
    std::function<void(const ItemID&)> scrollTo_;
};

} // namespace vodaz
