#pragma once

// The one-row strip of thumbnails under the editor canvas: the library's visible photos in the
// grid's order, the photo open in the editor marked and kept centred, a click opening another
// photo. A list view over FilmstripModel with a painted cell; thumbnails come through
// ThumbnailRequests at 200 pixels for the cells laid out.
//
// Main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QPropertyAnimation>

#include "VodazVivo/grid/ThumbnailRequests.h"
#include "VodazVivo/library/LibraryModel.h"

namespace vodaz {

class AppModel;

// The visible photos as rows: DisplayRole, ToolTipRole and AccessibleTextRole are the file name,
// UrlRole the path (text), CurrentRole whether it is the open photo, RevisionRole its thumbnail
// revision.
class FilmstripModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { UrlRole = Qt::UserRole + 1, CurrentRole, RevisionRole };

    FilmstripModel(LibraryModel& library, std::function<std::optional<Path>()> currentURL, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<Path>& urls() const { return urls_; }
    std::optional<int> rowOf(const Path& url) const;
    // The open photo changed: moves the mark.
    void currentDidChange();

private:
    void reload();

    LibraryModel& library_;
    std::function<std::optional<Path>()> currentURL_;
    std::vector<Path> urls_;
    std::optional<Path> current_;
};

class FilmstripView final : public QListView {
    Q_OBJECT

public:
    static constexpr int stripHeight = 84;
    static constexpr int cellWidth = 96;
    static constexpr int cellHeight = 68;
    static constexpr int cellSpacing = 6;
    static constexpr int endPadding = 8;
    static constexpr int thumbnailPixels = 200;
    static constexpr double otherOpacity = 0.75;

    struct Host {
        std::function<std::optional<Path>()> currentURL;  // the photo open in the editor
        std::function<void(const Path&)> open;
    };

    FilmstripView(LibraryModel& library, ThumbnailRequests::Load load, Host host, QWidget* parent = nullptr);
    // Wired to the application: its library, thumbnails, editor and openPhoto.
    static FilmstripView* create(AppModel& model, QWidget* parent = nullptr);

    FilmstripModel& stripModel() { return *model_; }
    ThumbnailRequests& thumbnails() { return *requests_; }
    // The open photo changed; its cell is centred, animated, when it is shown.
    void currentPhotoChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void requestLaidOut();
    void centre(const Path& url, bool animated);

    FilmstripModel* model_;
    ThumbnailRequests* requests_;
    Host host_;
    bool appeared_ = false;
    std::optional<Path> shownCurrent_;
    QPointer<QPropertyAnimation> animation_;
};

} // namespace vodaz
