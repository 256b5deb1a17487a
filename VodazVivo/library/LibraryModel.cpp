/*
 * Lists a folder on a worker thread, shows bare assets at once, then fills in their details as
 * batches arrive and sorts at the end. Opening, resynchronising and detail loading are coroutines
 * on the main thread; after waiting they check that the model still lives and the same folder is
 * open before they touch its state. Watcher events pass through a restartable delay into a
 * resynchronisation that only adds and removes what differs. Queries read the asset list through
 * the filter, and lookups by path go through a row index that must be marked stale whenever the
 * list changes.
 */
#include "VodazVivo/library/LibraryModel.h"

#include <algorithm>
#include <system_error>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include "Tessaly/export/MetadataReader.h"
#include "VodazVivo/library/DetailStream.h"
#include "VodazVivo/library/FolderWatcher.h"
#include "VodazVivo/library/PhotoNameOrder.h"
#include "VodazVivo/library/SettingsUserDefaults.h"
#include "VodazVivo/library/ThumbnailCache.h"
#include "recipe/EditCategory.h"

namespace vodaz {

namespace fs = std::filesystem;

namespace {

using PathHash = LibraryModel::PathHash;

// Lets the event loop run before the main thread's next stretch of work.
QCoro::Task<> nextTurn() {
    // Even a zero timer fires only from the event loop, so awaiting it hands control back once and
    // lets queued events run.
    static constexpr std::chrono::milliseconds none{0};
    auto turn = QCoro::sleepFor(none);
    co_await turn;
}

} // namespace

// Works on the text alone and never reads the disk, so a symbolic link and its target stay
// different paths. "/photos/2024/" has an empty filename and becomes "/photos/2024"; "/" has no
// relative part and is kept, as there is nothing to strip.
Path standardized(const Path& url) {
    Path normal = url.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

LibraryModel::LibraryModel(brenlo::SidecarStore sidecars, ThumbnailCache& thumbnailCache,
                           std::shared_ptr<platform::dispatch::Clock> clock, QObject* parent)
    : QObject(parent),
      sidecars_(std::move(sidecars)),
      thumbnailCache_(thumbnailCache),
      clock_(std::move(clock)),
      detailClock_([] { return std::chrono::steady_clock::now().time_since_epoch(); }) {
    // The loader holds its own copy of the sidecar store, so loads on worker threads don't reach
    // into the model, which may be gone before they finish.
    detailLoader_ = [sidecars = sidecars_](const Path& url) { return loadAsset(url, sidecars); };
    recentFolders_ = recentFolderList().load();
}

// The delayed resync captures this model, so it has to be cancelled before the members go.
LibraryModel::~LibraryModel() { stopWatching(); }

// Counts from the next detail load on; a stream already started keeps the loader and clock it was
// given.
void LibraryModel::setDetailLoading(DetailLoader loader, DetailClock now) {
    detailLoader_ = std::move(loader);
    detailClock_ = std::move(now);
}

const brenlo::BookmarkList& LibraryModel::recentFolderList() {
    // Built on the first call from whichever thread comes first; C++ makes that initialisation
    // thread-safe, which matters because the recent-folder update calls this on a worker.
    static const brenlo::BookmarkList list("RecentFolderBookmarks", 8, std::make_shared<SettingsUserDefaults>());
    return list;
}

// MARK: Listing

std::optional<std::vector<Path>> LibraryModel::listFolder(const Path& folder) {
    // The resulting paths start with the folder as given, so callers pass a standardized one;
    // otherwise the same photo would not compare equal between two listings.
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return std::nullopt;
    std::vector<Path> urls;
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) return std::nullopt;
        const Path& url = entries->path();
        const std::string name = url.filename().native();
        if (name.empty() || name.front() == '.') continue;
        if (brenlo::SidecarStore::isSidecar(url)) continue;
        if (!tessaly::photoFileType(url)) continue;
        urls.push_back(url);
    }
    // A failed increment turns the iterator into the end iterator and so leaves the loop. Only
    // this check tells a listing that broke off from a complete one.
    if (error) return std::nullopt;
    FileBrowserOrder().sort(urls);
    return urls;
}

std::vector<Path> LibraryModel::photoURLs(const Path& folder) {
    return listFolder(standardized(folder)).value_or(std::vector<Path>{});
}

std::optional<Path> LibraryModel::closestURL(const Path& target, const std::vector<Path>& urls) {
    if (urls.empty()) return std::nullopt;
    if (std::find(urls.begin(), urls.end(), target) != urls.end()) return target;
    const FileBrowserOrder order;
    const auto targetKey = order.key(target.filename());
    // The collation alone: a name that differs only in case stands where the target stood.
    for (const auto& url : urls)
        if (order.key(url.filename()).collated.compare(targetKey.collated) >= 0) return url;
    return urls.back();
}

PhotoAsset LibraryModel::loadAsset(const Path& url, const brenlo::SidecarStore& sidecars) {
    // The metadata is read outside the try block, so a sidecar that fails to load costs only the
    // annotations and the edited flag.
    PhotoAsset asset(url);
    asset.metadata = tessaly::MetadataReader::read(url);
    try {
        if (const auto document = sidecars.load(url)) {
            asset.annotations = document->annotations;
            asset.isEdited = veldra::hasUserAdjustments(document->recipe);
        }
    } catch (...) {
        // An unreadable document leaves the defaults; the editor reports it when opened.
    }
    return asset;
}

// MARK: Opening and closing

QCoro::Task<> LibraryModel::openFolder(Path url, bool addToRecents, std::optional<Path> anchor) {
    url = standardized(url);
    const QPointer<LibraryModel> self(this);
    // The folder check alone cannot tell two opens of the same folder apart; this number can.
    // Setting the folder before the first wait also makes opens of other folders still in flight
    // stop at their next check.
    const std::uint64_t generation = ++openGeneration_;
    setFolder(url);
    setIsLoading(true);
    setIsLoadingDetails(true);
    setSelection({});
    setFocusedURL(std::nullopt);
    visibleInGrid_.reset();
    setAssets({});
    setFolderUnreadable(false);
    // Only the stamps are dropped. The counter behind them keeps rising, so a later stamp is
    // always larger than any start value taken earlier.
    documentUpdatedAt_.clear();

    if (addToRecents) updateRecentFolders(url); // not awaited

    // The list of assets is made in the background too, and handed over without a copy: a
    // large folder's list is too much work for one turn of the main thread.
    struct Listing {
        std::optional<std::vector<Path>> urls;
        std::vector<PhotoAsset> assets;
    };
    // Awaited through a named value: GCC 12 mishandles temporaries in co_await expressions.
    auto listingFuture = QtConcurrent::run([url] {
        // A shared pointer lets the future hand over the result by copying a pointer instead of
        // the whole list.
        auto listing = std::make_shared<Listing>();
        listing->urls = listFolder(url);
        if (listing->urls) {
            listing->assets.reserve(listing->urls->size());
            for (const auto& photo : *listing->urls) listing->assets.emplace_back(photo);
        }
        return listing;
    });
    const auto listing = co_await listingFuture;
    // The model may have been destroyed or another folder opened during the wait; the first must
    // be tested before any member is read.
    if (!self || folder_ != url) co_return;
    const std::vector<Path> urls = listing->urls ? std::move(*listing->urls) : std::vector<Path>{};

    setAssets(std::move(listing->assets));
    // Moving the paths out above leaves the optional engaged, so it still says whether the listing
    // succeeded.
    setFolderUnreadable(!listing->urls);
    // Stands in for a report from the grid, so firstVisibleURL can already answer with the anchor,
    // or with the photo nearest to it by name if the anchor is gone.
    if (anchor)
        if (const auto closest = closestURL(standardized(*anchor), urls))
            visibleInGrid_ = VisibleInGrid{url, {*closest}};
    setIsLoading(false);
    startWatching(url);

    // The bare assets are already shown and the loading flag is down; from here only details are
    // outstanding, and the sort waits for them because capture time and rating come from them.
    auto details = loadDetails(urls, url);
    co_await details;
    // The last merge and the sort are separate turns of the main thread.
    if (self && folder_ == url) {
        auto turn = nextTurn();
        co_await turn;
    }
    if (!self || folder_ != url) co_return;
    sortAssets();
    // An open of the same folder that started later owns the flag.
    if (generation == openGeneration_) setIsLoadingDetails(false);
}

QCoro::Task<> LibraryModel::updateRecentFolders(Path folder) {
    const QPointer<LibraryModel> self(this);
    // The list is changed and read back on a worker. The folder is taken by value because the
    // caller does not wait and its own copy may be gone.
    auto future = QtConcurrent::run([folder] {
        const auto& list = recentFolderList();
        try {
            list.add(folder);
        } catch (const std::exception&) {
            // A folder that cannot be examined is not remembered; the list stays as it was.
        }
        return list.load();
    });
    auto folders = co_await future;
    if (self) setRecentFolders(std::move(folders));
}

QCoro::Task<> LibraryModel::reload() {
    if (!folder_) co_return;
    // Takes the full path of an open, so selection and focus are cleared and the folder counts as
    // recently used again.
    auto open = openFolder(*folder_, true, std::nullopt);
    co_await open;
}

void LibraryModel::close() {
    stopWatching();
    documentUpdatedAt_.clear();
    // Clearing the folder also ends the work in flight: every coroutine waiting for this folder
    // finds it no longer open and returns without applying its result.
    setFolder(std::nullopt);
    setAssets({});
    setSelection({});
    setFocusedURL(std::nullopt);
    setIsLoading(false);
    setIsLoadingDetails(false);
    setFolderUnreadable(false);
}

// MARK: Watching

void LibraryModel::startWatching(const Path& folder) {
    // Drops the previous watcher together with any resync it had scheduled, which would otherwise
    // run against the new folder.
    stopWatching();
    try {
        watcher_ = std::make_unique<FolderWatcher>(folder, [this] { scheduleResync(); });
    } catch (const std::system_error&) {
        // A folder that cannot be watched is simply not watched.
    }
}

void LibraryModel::stopWatching() {
    watcher_.reset();
    if (syncTask_) syncTask_->cancel();
}

void LibraryModel::scheduleResync() {
    // Each burst of events restarts the delay, so a long copy ends in one resync. Bursts at 0, 100
    // and 300 ms give a single run at 700 ms.
    if (syncTask_) syncTask_->cancel();
    syncTask_ = clock_->after(resyncDelay, [this] { resync(); });
}

QCoro::Task<> LibraryModel::resync() {
    // While an open is still listing, its result will replace the whole list anyway.
    if (!folder_ || isLoading_) co_return;
    const QPointer<LibraryModel> self(this);
    const Path folder = *folder_;
    auto listingFuture = QtConcurrent::run([folder] { return listFolder(folder); });
    const auto listing = co_await listingFuture;
    if (!self || folder_ != folder) co_return;
    // An unreadable folder is treated as an empty one, so all its assets leave the list while the
    // flag set below tells why.
    const std::vector<Path> urls = listing.value_or(std::vector<Path>{});
    setFolderUnreadable(!listing);

    std::unordered_set<Path, PathHash> existing;
    for (const auto& asset : assets_) existing.insert(asset.url);
    const std::unordered_set<Path, PathHash> fresh(urls.begin(), urls.end());
    std::vector<Path> added;
    for (const auto& url : urls)
        if (!existing.contains(url)) added.push_back(url);
    // An ordered set, because set_difference below needs both ranges sorted the same way as the
    // selection.
    std::set<Path> removed;
    for (const auto& url : existing)
        if (!fresh.contains(url)) removed.insert(url);
    if (added.empty() && removed.empty()) co_return;

    if (!removed.empty()) {
        // Moving out of the current list is fine here: at least one asset is dropped, so the sizes
        // differ and setAssets cannot take the emptied old list for an equal one.
        std::vector<PhotoAsset> kept;
        kept.reserve(assets_.size());
        for (auto& asset : assets_)
            if (!removed.contains(asset.url)) kept.push_back(std::move(asset));
        setAssets(std::move(kept));
        std::set<Path> selection;
        std::set_difference(selection_.begin(), selection_.end(), removed.begin(), removed.end(),
                            std::inserter(selection, selection.end()));
        setSelection(std::move(selection));
        if (focusedURL_ && removed.contains(*focusedURL_)) setFocusedURL(std::nullopt);
    }
    if (!added.empty()) {
        // Built as a copy so that setAssets can compare it with the current list. New photos stand
        // at the end without details until the sort below puts them in place.
        std::vector<PhotoAsset> grown = assets_;
        for (const auto& url : added) grown.emplace_back(url);
        setAssets(std::move(grown));
        auto details = loadDetails(added, folder);
        co_await details;
        if (self && folder_ == folder) sortAssets();
    }
}

// MARK: Details

QCoro::Task<> LibraryModel::loadDetails(std::vector<Path> urls, Path folder) {
    const QPointer<LibraryModel> self(this);
    // A later open of the folder loads everything again: what this one read is older.
    const std::uint64_t generation = openGeneration_;
    // Saves made from now on get a higher number than this, which lets the merge recognise them.
    const std::uint64_t started = documentUpdates_;
    const DetailStream::Guard guard{DetailStream::start(std::move(urls), detailLoader_, detailClock_,
                                                        maximumConcurrentLoads, batchInterval)};
    // Tests the model pointer first, since the other two comparisons read its members.
    const auto current = [&] { return self && folder_ == folder && openGeneration_ == generation; };
    for (;;) {
        const auto next = guard.stream->next();
        auto batch = co_await next;
        if (!batch || !current()) co_return;
        // A large batch is merged a slice at a time, the event loop running between slices.
        for (std::size_t from = 0; from < batch->size(); from += mergeSlice) {
            if (from > 0) {
                auto turn = nextTurn();
                co_await turn;
                // A folder may have been opened or closed while the event loop ran, so the rest of
                // the batch must be dropped.
                if (!current()) co_return;
            }
            // The last slice takes what is left: a batch of 1200 is merged as 500, 500 and 200.
            mergeDetails(std::span(*batch).subspan(from, std::min(mergeSlice, batch->size() - from)), started);
        }
    }
}

void LibraryModel::mergeDetails(std::span<PhotoAsset> batch, std::uint64_t started) {
    QList<int> touched;
    for (auto& loaded : batch) {
        // The row is looked up at merge time, because a sort or resync since the load began may
        // have moved the asset.
        const auto row = rowOf(loaded.url);
        if (!row) continue; // the file vanished meanwhile
        auto& asset = assets_[*row];
        asset.metadata = std::move(loaded.metadata);
        // A document saved after the loads began may be newer than the one they read.
        const auto updated = documentUpdatedAt_.find(loaded.url);
        if (updated == documentUpdatedAt_.end() || updated->second <= started) {
            asset.annotations = loaded.annotations;
            asset.isEdited = loaded.isEdited;
        }
        touched.push_back(int(*row));
    }
    if (!touched.isEmpty()) Q_EMIT assetsUpdated(touched);
}

void LibraryModel::updateAsset(const Path& url, const veldra::RecipeDocument& document) {
    const std::pair<Path, veldra::RecipeDocument> one(url, document);
    updateAssets(std::span(&one, 1));
}

void LibraryModel::updateAssets(std::span<const std::pair<Path, veldra::RecipeDocument>> documents) {
    QList<int> touched;
    for (const auto& [url, document] : documents) {
        const auto row = rowOf(url);
        if (!row) continue;
        auto& asset = assets_[*row];
        // With loads started at count 4, a save during them is stamped 5 and its annotations
        // survive the merge; a stamp of 4 or less gives way to what was loaded.
        documentUpdatedAt_[url] = ++documentUpdates_;
        asset.annotations = document.annotations;
        const bool was = asset.isEdited;
        const bool now = veldra::hasUserAdjustments(document.recipe);
        asset.isEdited = now;
        touched.push_back(int(*row));
        // Only a photo unedited both before and after keeps its thumbnail. An edited one is
        // redrawn even if the flag stays, since its adjustments may differ.
        if (was != now || now) invalidateThumbnail(url);
    }
    if (!touched.isEmpty()) Q_EMIT assetsUpdated(touched);
}

std::optional<std::size_t> LibraryModel::rowOf(const Path& url) const {
    // Built once for a list and kept until the list changes, so a batch or a change of many
    // photos looks each up once, not through the whole list every time.
    if (!rowsCurrent_) {
        rows_.clear();
        rows_.reserve(assets_.size());
        // try_emplace keeps the first entry, so a path listed twice maps to its earlier row.
        for (std::size_t row = 0; row < assets_.size(); ++row) rows_.try_emplace(assets_[row].url, row);
        rowsCurrent_ = true;
    }
    const auto found = rows_.find(url);
    if (found == rows_.end()) return std::nullopt;
    return found->second;
}

void LibraryModel::invalidateThumbnail(const Path& url) {
    // Counts are not reset when a folder opens or closes, so a photo's revision only ever rises.
    ++thumbnailRevision_[url];
    Q_EMIT thumbnailRevisionChanged();
    thumbnailCache_.remove(url);
}

std::int64_t LibraryModel::thumbnailRevision(const Path& url) const {
    const auto found = thumbnailRevision_.find(url);
    return found == thumbnailRevision_.end() ? 0 : found->second;
}

// MARK: Sorting and queries

void LibraryModel::sortAssets() {
    // Sorts row numbers against keys computed once per asset, so comparisons build no keys and the
    // assets themselves move only afterwards. Afterwards order[i] is the old row of the asset that
    // belongs at i.
    std::vector<std::size_t> order(assets_.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    if (sort_ == LibrarySort::fileName) {
        const FileBrowserOrder browser;
        std::vector<FileBrowserOrder::Key> keys;
        keys.reserve(assets_.size());
        for (const auto& asset : assets_) keys.push_back(browser.key(asset.url.filename()));
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    } else {
        std::vector<PlainNameKey> names;
        names.reserve(assets_.size());
        for (const auto& asset : assets_) names.push_back(PlainNameKey::of(asset.url.filename()));
        if (sort_ == LibrarySort::captureTime) {
            std::vector<std::optional<veldra::Date>> dates;
            dates.reserve(assets_.size());
            // No date sorts first, as the earliest.
            for (const auto& asset : assets_) dates.push_back(asset.metadata ? asset.metadata->captureDate : std::nullopt);
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                // An empty optional compares less than any date; equal dates, including two
                // missing ones, fall back to the name.
                if (dates[a] != dates[b]) return dates[a] < dates[b];
                return names[a] < names[b];
            });
        } else {
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                const auto ra = assets_[a].annotations.rating, rb = assets_[b].annotations.rating;
                // Highest rating first, then by name.
                if (ra != rb) return ra > rb;
                return names[a] < names[b];
            });
        }
    }
    // The assets move along the order's cycles in place: a second list of a large folder's
    // assets would be new memory for the main thread to fault in.
    for (std::size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        PhotoAsset held = std::move(assets_[start]);
        for (std::size_t to = start;;) {
            // Marks each place as settled while walking, so the outer loop skips it later. For A,
            // B, C with order 2, 0, 1: A is held, C moves to 0, B to 2, and A fills 1, giving C,
            // A, B.
            const std::size_t from = std::exchange(order[to], to);
            if (from == start) {
                assets_[to] = std::move(held);
                break;
            }
            assets_[to] = std::move(assets_[from]);
            to = from;
        }
    }
    // The assets moved without setAssets, so the index must be marked stale here, before listeners
    // look up rows.
    rowsCurrent_ = false;
    Q_EMIT assetsChanged();
}

std::vector<PhotoAsset> LibraryModel::visibleAssets() const {
    if (!filter_.isActive()) return assets_;
    std::vector<PhotoAsset> visible;
    for (const auto& asset : assets_)
        if (filter_.passes(asset)) visible.push_back(asset);
    return visible;
}

std::vector<std::size_t> LibraryModel::selectedRows() const {
    // From the selection through the row index, not every photo through the selection: a path
    // compares component by component, and the menus ask for this on every change.
    std::vector<std::size_t> rows;
    rows.reserve(selection_.size());
    // Selected photos that are no longer listed or that the filter hides are left out, though they
    // stay in the selection.
    for (const auto& url : selection_)
        if (const auto row = rowOf(url); row && filter_.passes(assets_[*row])) rows.push_back(*row);
    // The selection runs in path order, which need not be the order of the list.
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::size_t LibraryModel::selectedCount() const { return selectedRows().size(); }

std::vector<Path> LibraryModel::selectedURLs() const {
    const auto rows = selectedRows();
    std::vector<Path> urls;
    urls.reserve(rows.size());
    for (const auto row : rows) urls.push_back(assets_[row].url);
    return urls;
}

std::optional<Path> LibraryModel::neighbor(const std::optional<Path>& url, int offset) const {
    // Pointers avoid copying every path; they hold only as long as the list is unchanged, which is
    // the case within this call.
    std::vector<const Path*> visible;
    for (const auto& asset : assets_)
        if (filter_.passes(asset)) visible.push_back(&asset.url);
    if (visible.empty()) return std::nullopt;
    const auto found = url ? std::find_if(visible.begin(), visible.end(), [&](const Path* p) { return *p == *url; })
                           : visible.end();
    // Without a starting photo, or with one that is hidden or gone, the answer is the first
    // visible photo whatever the offset.
    if (found == visible.end()) return *visible.front();
    // Signed, so a step back from position 0 gives -1 and is rejected instead of wrapping around.
    // There is no wrap at the end either.
    const auto position = std::int64_t(found - visible.begin()) + offset;
    if (position < 0 || position >= std::int64_t(visible.size())) return std::nullopt;
    return *visible[std::size_t(position)];
}

void LibraryModel::reportVisible(const std::vector<Path>& urls) {
    // An empty report keeps the last known photos instead of erasing the position.
    if (!folder_ || urls.empty()) return;
    visibleInGrid_ = VisibleInGrid{*folder_, std::set<Path>(urls.begin(), urls.end())};
}

bool LibraryModel::isVisibleInGrid(const Path& url) const {
    return visibleInGrid_ && visibleInGrid_->folder == folder_ && visibleInGrid_->urls.contains(url);
}

std::optional<Path> LibraryModel::firstVisibleURL() const {
    if (!visibleInGrid_ || !folder_ || visibleInGrid_->folder != *folder_) return std::nullopt;
    // Walks the list rather than the reported set, so the answer is first in the current sort
    // order.
    for (const auto& asset : assets_)
        if (filter_.passes(asset) && visibleInGrid_->urls.contains(asset.url)) return asset.url;
    // None of the reported photos passes the filter any more, so the closest one that does is
    // taken, starting from the first reported path still listed.
    for (const auto& url : visibleInGrid_->urls)
        if (auto nearest = nearestVisibleURL(url)) return nearest;
    return std::nullopt;
}

std::optional<Path> LibraryModel::nearestVisibleURL(const Path& url) const {
    const auto found = std::find_if(assets_.begin(), assets_.end(), [&](const auto& asset) { return asset.url == url; });
    if (found == assets_.end()) return std::nullopt;
    const auto position = std::int64_t(found - assets_.begin());
    std::optional<std::size_t> best;
    std::int64_t bestDistance = 0;
    for (std::size_t index = 0; index < assets_.size(); ++index) {
        if (!filter_.passes(assets_[index])) continue;
        // Distance is counted in rows of the whole list, hidden photos included. From row 5,
        // passing rows 3 and 7 are both 2 away and row 3 wins.
        const auto distance = std::abs(std::int64_t(index) - position);
        if (!best || distance < bestDistance) { // the earlier of two at the same distance
            best = index;
            bestDistance = distance;
        }
    }
    if (!best) return std::nullopt;
    return assets_[*best].url;
}

// MARK: Setters

void LibraryModel::setFolder(std::optional<Path> folder) {
    if (folder_ == folder) return;
    folder_ = std::move(folder);
    Q_EMIT folderChanged();
}

void LibraryModel::setAssets(std::vector<PhotoAsset> assets) {
    // An equal list returns early and keeps the row index, which is still right for it.
    if (assets_ == assets) return;
    assets_ = std::move(assets);
    rowsCurrent_ = false;
    Q_EMIT assetsChanged();
}

void LibraryModel::setIsLoading(bool value) {
    if (isLoading_ == value) return;
    isLoading_ = value;
    Q_EMIT isLoadingChanged();
}

void LibraryModel::setIsLoadingDetails(bool value) {
    if (isLoadingDetails_ == value) return;
    isLoadingDetails_ = value;
    Q_EMIT isLoadingDetailsChanged();
}

void LibraryModel::setFolderUnreadable(bool value) {
    if (folderUnreadable_ == value) return;
    folderUnreadable_ = value;
    Q_EMIT folderUnreadableChanged();
}

void LibraryModel::setSelection(std::set<Path> selection) {
    if (selection_ == selection) return;
    selection_ = std::move(selection);
    Q_EMIT selectionChanged();
}

void LibraryModel::setFocusedURL(std::optional<Path> url) {
    if (focusedURL_ == url) return;
    focusedURL_ = std::move(url);
    Q_EMIT focusedURLChanged();
}

void LibraryModel::setSort(LibrarySort sort) {
    if (sort_ != sort) {
        sort_ = sort;
        // Listeners of this signal still see the old order; assetsChanged follows once the sort is
        // done.
        Q_EMIT sortChanged();
    }
    sortAssets();
}

void LibraryModel::setFilter(LibraryFilter filter) {
    if (filter_ == filter) return;
    // The asset list stays whole: the queries apply the filter on each call, so row numbers keep
    // their meaning.
    filter_ = std::move(filter);
    Q_EMIT filterChanged();
}

void LibraryModel::setRecentFolders(std::vector<Path> folders) {
    if (recentFolders_ == folders) return;
    recentFolders_ = std::move(folders);
    Q_EMIT recentFoldersChanged();
}

} // namespace vodaz
