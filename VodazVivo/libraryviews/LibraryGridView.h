#pragma once

// The rules of the library area, free of widgets: which state the area shows (no folder,
// reading, the grid, or a panel without photos), the thumbnail size and column count, click
// and key selection, keyboard focus moves with their scrolling, the end of a rubber-band drag,
// drops, drags out, the on-screen report and scroll restoration. The area widget draws what
// this says and forwards its events here.
//
// Main thread only.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>

#include "VodazVivo/grid/GridGeometry.h"
#include "VodazVivo/library/ThumbnailSize.h"
#include "VodazVivo/libraryviews/PhotoActions.h"

namespace vodaz {

class LibraryModel;

class LibraryGridView final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;
    using Anchor = GridGeometry::Anchor;
    // Scrolls the grid so the photo shows at the anchor.
    using ScrollTo = std::function<void(const Path&, Anchor)>;

    enum class AreaState { noFolder, loading, grid, noPhotos };
    struct Panel {
        QString title;
        QString symbol;
        QString description;
        bool offersOpenFolder = false;
        bool offersClearFilter = false;
    };

    static constexpr auto thumbnailSizeKey = thumbnail_size::key;
    static constexpr double defaultThumbnailSize = thumbnail_size::standard;
    static constexpr double minimumThumbnailSize = thumbnail_size::smallest;
    static constexpr double maximumThumbnailSize = thumbnail_size::largest;
    static constexpr double spacing = 12;
    static constexpr double padding = 16;

    // `library` and the actions' targets must outlive the view.
    LibraryGridView(LibraryModel& library, PhotoActions actions, QObject* parent = nullptr);
    // Wired to the application's library and actions.
    static LibraryGridView* create(AppModel& model, QObject* parent = nullptr);

    LibraryModel& library() const { return library_; }
    const PhotoActions& actions() const { return actions_; }

    // The stored size within 110 to 320; a missing, unreadable or non-finite value reads 180.
    static double thumbnailSizeFrom(std::optional<double> stored);
    double thumbnailSize() const { return thumbnailSize_; }
    void setThumbnailSize(double points);

    static int columnCount(double gridWidth, double thumbnailSize);
    int columnCount() const { return columnCount(gridWidth_, thumbnailSize_); }
    double gridWidth() const { return gridWidth_; }
    void setGridWidth(double width) { gridWidth_ = width; }
    bool isFocused() const { return isFocused_; }
    void setFocused(bool focused);
    bool isRightToLeft() const { return rightToLeft_; }
    void setRightToLeft(bool value) { rightToLeft_ = value; }
    bool isDropTargeted() const { return isDropTargeted_; }
    void setDropTargeted(bool value);
    void setScrollTo(ScrollTo scroll) { scrollTo_ = std::move(scroll); }

    AreaState areaState() const;
    // The panel of the no-folder and no-photos states.
    std::optional<Panel> panel() const;
    // The empty filter: every photo of the folder again.
    void clearFilter();

    // A click on a photo: the second click of a double click opens, any other selects.
    void click(const Path& url, int clickCount, Qt::KeyboardModifiers modifiers);
    // Ctrl toggles, else Shift extends from the focused photo, else the photo alone.
    void select(const Path& url, Qt::KeyboardModifiers modifiers);
    void moveFocus(int offset);
    // True when the key was taken; an ignored key passes on to the window.
    bool handleKey(int key, const QString& text, Qt::KeyboardModifiers modifiers);
    void selectAll();
    void marqueeDidEnd(const std::set<Path>& hits);

    // "text/uri-list" bytes dropped on the area: the first URL's folder opens (the URL itself
    // when it is a folder). False, and nothing opens, without URLs or when the first is not a
    // local file.
    bool handleDrop(const QByteArray& uriList);
    // What dragging `url` carries: the selection in visible order when it holds the photo,
    // else the photo alone.
    std::vector<Path> dragURLs(const Path& url) const;

    void visibleIDsChanged(const std::vector<Path>& urls);
    std::optional<std::pair<Path, Anchor>> scrollRestoreTarget() const;
    // Marks the target, then scrolls to it one turn of the event loop later.
    void restoreScroll();
    // The grid left the screen: a restoration not yet run is dropped.
    void cancelRestore() { ++restoreGeneration_; }
    const std::optional<Path>& restoringScrollTo() const { return restoringScrollTo_; }

Q_SIGNALS:
    void thumbnailSizeChanged();
    void dropTargetedChanged();
    void focusedChanged();

private:
    std::vector<Path> visibleURLs() const;

    LibraryModel& library_;
    PhotoActions actions_;
    double thumbnailSize_ = defaultThumbnailSize;
    double gridWidth_ = 800;
    bool isFocused_ = false;
    bool rightToLeft_ = false;
    bool isDropTargeted_ = false;
    std::optional<Path> restoringScrollTo_;
    unsigned restoreGeneration_ = 0;
    ScrollTo scrollTo_;
};

} // namespace vodaz
