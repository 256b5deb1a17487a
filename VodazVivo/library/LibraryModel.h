#pragma once

// The model of the one folder the library shows: it lists the folder's photo files, keeps one
// PhotoAsset per file, watches the folder and folds changes in, loads each photo's details in
// the background, and answers the filter, sort, selection, focus and neighbour queries of the
// grid, the filmstrip, the menus, the application model and the agent tools.
//
// Main thread only, except the static listing and loading functions. Background work (listing,
// detail loads, the recent-folder update) reports back to the main thread, and its results
// apply only while the folder it was started for is still open. Each property signals only
// when its value changes, except `assets`, which signals on every sort and merge.
//
// Detail loads run at most 8 at a time and reach the main thread in batches: a batch leaves
// with the first load finishing more than 0.25 s after the previous batch, the rest with the
// last load. A merged batch is one `assetsUpdated` with the rows it touched for each slice of
// at most `mergeSlice` assets; the event loop runs between slices, and before the sort that
// ends an open.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QList>
#include <QObject>
#include <qcoro/qcorotask.h>

#include "Brenlo/BookmarkList.h"
#include "Brenlo/SidecarStore.h"
#include "VodazVivo/library/PhotoAsset.h"
#include "platform/dispatch/Cancellation.h"
#include "platform/dispatch/Clock.h"

namespace vodaz {

class FolderWatcher;

class ThumbnailCache;

using Path = std::filesystem::path;

// Lexically normal, without a trailing separator: how places and photos are compared.
Path standardized(const Path& url);

class LibraryModel final : public QObject {
    Q_OBJECT

public:
    struct VisibleInGrid {
        Path folder;
        std::set<Path> urls;
    };
    // Loads one photo's details; called on worker threads, several at once.
    using DetailLoader = std::function<PhotoAsset(const Path&)>;
    // A monotonic clock for the batch window; called on worker threads.
    using DetailClock = std::function<std::chrono::nanoseconds()>;

    struct PathHash {
        std::size_t operator()(const Path& path) const noexcept { return std::filesystem::hash_value(path); }
    };

    static constexpr int maximumConcurrentLoads = 8;
    // The most loaded assets merged in one turn of the main thread.
    static constexpr std::size_t mergeSlice = 500;
    static constexpr std::chrono::milliseconds batchInterval{250};
    static constexpr std::chrono::milliseconds resyncDelay{400};

    // `thumbnailCache` must outlive the model; `clock` runs the resynchronisation's delay.
    LibraryModel(brenlo::SidecarStore sidecars, ThumbnailCache& thumbnailCache,
                 std::shared_ptr<platform::dispatch::Clock> clock, QObject* parent = nullptr);
    ~LibraryModel() override;

    // Tests and benchmarks replace how details load and the clock of the batch window.
    void setDetailLoading(DetailLoader loader, DetailClock now);

    const brenlo::SidecarStore& sidecars() const { return sidecars_; }

    // The recent folders: "RecentFolderBookmarks", at most 8, in the user's settings.
    static const brenlo::BookmarkList& recentFolderList();

    // The folder's photo files (by extension, hidden names and edit documents left out) in the
    // file browser's order; empty when the folder cannot be read. Opens no file; any thread.
    static std::vector<Path> photoURLs(const Path& folder);
    // The same, nothing when the folder cannot be read.
    static std::optional<std::vector<Path>> listFolder(const Path& folder);

    // One photo with its details: metadata from regular files only, annotations and isEdited
    // from its edit document (defaults when it has none or it cannot be read). Never throws.
    static PhotoAsset loadAsset(const Path& url, const brenlo::SidecarStore& sidecars);

    // The target when listed, else the first listed name not ordered before the target's name,
    // else the last; nothing for an empty list.
    static std::optional<Path> closestURL(const Path& target, const std::vector<Path>& urls);

    // Returns when the folder is listed and its details are loaded, or once superseded.
    QCoro::Task<> openFolder(Path url, bool addToRecents, std::optional<Path> anchor = std::nullopt);
    QCoro::Task<> reload();
    void close();

    QCoro::Task<> loadDetails(std::vector<Path> urls, Path folder);
    void updateAsset(const Path& url, const veldra::RecipeDocument& document);
    // Many photos' saved documents at once: one `assetsUpdated` with every row it touched.
    void updateAssets(std::span<const std::pair<Path, veldra::RecipeDocument>> documents);
    void invalidateThumbnail(const Path& url);
    void sortAssets();

    std::vector<PhotoAsset> visibleAssets() const;
    std::vector<Path> selectedURLs() const;
    // How many `selectedURLs` gives, without copying them.
    std::size_t selectedCount() const;
    std::optional<Path> neighbor(const std::optional<Path>& url, int offset) const;
    void reportVisible(const std::vector<Path>& urls);
    bool isVisibleInGrid(const Path& url) const;
    std::optional<Path> firstVisibleURL() const;
    std::optional<Path> nearestVisibleURL(const Path& url) const;

    const std::optional<Path>& folder() const { return folder_; }
    const std::vector<PhotoAsset>& assets() const { return assets_; }
    bool isLoading() const { return isLoading_; }
    bool isLoadingDetails() const { return isLoadingDetails_; }
    // The open folder could not be read (missing, no permission, not a folder).
    bool folderUnreadable() const { return folderUnreadable_; }
    const std::set<Path>& selection() const { return selection_; }
    const std::optional<Path>& focusedURL() const { return focusedURL_; }
    LibrarySort sort() const { return sort_; }
    const LibraryFilter& filter() const { return filter_; }
    const std::vector<Path>& recentFolders() const { return recentFolders_; }
    const std::map<Path, std::int64_t>& thumbnailRevision() const { return thumbnailRevision_; }
    std::int64_t thumbnailRevision(const Path& url) const;
    const std::optional<VisibleInGrid>& visibleInGrid() const { return visibleInGrid_; }
    bool isWatching() const { return watcher_ != nullptr; }

    void setSelection(std::set<Path> selection);
    void setFocusedURL(std::optional<Path> url);
    // Always sorts, also when the value stays.
    void setSort(LibrarySort sort);
    void setFilter(LibraryFilter filter);
    void setRecentFolders(std::vector<Path> folders);

Q_SIGNALS:
    void folderChanged();
    // The list changed as a whole: rows added, removed or reordered.
    void assetsChanged();
    // The assets at these rows changed in place.
    void assetsUpdated(const QList<int>& rows);
    void isLoadingChanged();
    void isLoadingDetailsChanged();
    void folderUnreadableChanged();
    void selectionChanged();
    void focusedURLChanged();
    void sortChanged();
    void filterChanged();
    void recentFoldersChanged();
    void thumbnailRevisionChanged();

private:
    void startWatching(const Path& folder);
    void stopWatching();
    void scheduleResync();
    QCoro::Task<> resync();
    QCoro::Task<> updateRecentFolders(Path folder);

    void setFolder(std::optional<Path> folder);
    void setAssets(std::vector<PhotoAsset> assets);
    void setIsLoading(bool value);
    void setIsLoadingDetails(bool value);
    void setFolderUnreadable(bool value);
    // `started`: the document updates counted when the batch's loads began.
    void mergeDetails(std::span<PhotoAsset> batch, std::uint64_t started);
    // The row of the first asset with the URL.
    std::optional<std::size_t> rowOf(const Path& url) const;
    // The rows of the selected photos the filter passes, in list order.
    std::vector<std::size_t> selectedRows() const;

    brenlo::SidecarStore sidecars_;
    ThumbnailCache& thumbnailCache_;
    std::shared_ptr<platform::dispatch::Clock> clock_;
    DetailLoader detailLoader_;
    DetailClock detailClock_;
    std::unique_ptr<FolderWatcher> watcher_;
    std::optional<platform::dispatch::CancellationToken> syncTask_;
    std::uint64_t openGeneration_ = 0;
    // Each photo's last document update, counted, since the folder was opened.
    std::uint64_t documentUpdates_ = 0;
    std::map<Path, std::uint64_t> documentUpdatedAt_;

    std::optional<Path> folder_;
    std::vector<PhotoAsset> assets_;
    // A cache over `assets_`, rebuilt on the first lookup after the list changed.
    mutable std::unordered_map<Path, std::size_t, PathHash> rows_;
    mutable bool rowsCurrent_ = false;
    bool isLoading_ = false;
    bool isLoadingDetails_ = false;
    bool folderUnreadable_ = false;
    std::set<Path> selection_;
    std::optional<Path> focusedURL_;
    LibrarySort sort_ = LibrarySort::captureTime;
    LibraryFilter filter_;
    std::vector<Path> recentFolders_;
    std::map<Path, std::int64_t> thumbnailRevision_;
    std::optional<VisibleInGrid> visibleInGrid_;
};

} // namespace vodaz
