/*
 * Holds the shots of one volume and derives from them what the gallery shows. startScan hands a
 * walk to the thread pool; the walk gathers files, pairs them and posts whole lists to the main
 * thread, where setItems stores a list and recomputeDays filters it, groups it into days and trims
 * the selection. Range, focus, drag and marquee operations read the days and not the raw items, so
 * they meet only shots that pass the filter. The worker uses copies of what it needs, and the
 * cancellation token is how the model tells it to stop.
 */
#include "VodazVivo/devices/DeviceGalleryModel.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include "Tessaly/media/Calendar.h"

namespace vodaz {

using tessaly::MediaFile;
using tessaly::MediaItem;
using tessaly::MediaScanner;
using platform::dispatch::CancellationToken;

namespace {

std::chrono::nanoseconds steadyNow() { return std::chrono::steady_clock::now().time_since_epoch(); }

// Posts a step to the main thread, where it runs unless the model is gone or its walk was
// stopped by then. Posted to the application, which outlives every model, so the walk never
// touches the model itself and never waits for it.
void deliver(QPointer<DeviceGalleryModel> model, CancellationToken token,
             std::function<void(DeviceGalleryModel&)> step) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [model = std::move(model), token = std::move(token), step = std::move(step)] {
            // Tested when the step runs, not when it is posted. stopScanning and the destructor
            // run on this same thread, so a step queued before either is dropped here, and neither
            // can slip in between the test and the call.
            if (!model || token.isCancelled()) return;
            step(*model);
        },
        Qt::QueuedConnection);
}

// The worker's side of a scan: gathers the files group by group and publishes the shots found
// so far, at most once per interval and once more at the end unless stopped, then says the walk
// ended.
void walk(const DeviceGalleryModel::Scanner& scanner, const DeviceGalleryModel::Now& now,
          const std::filesystem::path& root, const CancellationToken& token,
          const std::function<void(std::vector<MediaItem>)>& publish, const std::function<void()>& ended) {
    std::vector<MediaFile> found;
    // Empty until the first list is out, so the first group is published without a wait.
    std::optional<std::chrono::nanoseconds> lastPublished;
    try {
        scanner(root, [&token] { return !token.isCancelled(); },
                [&](DeviceGalleryModel::Group group) {
                    // Files pile up over the whole walk and every publish pairs them all again, so
                    // a shot whose two files arrive in different groups still ends up as one.
                    std::move(group.begin(), group.end(), std::back_inserter(found));
                    // With a list published at 0 ms, groups at 200 ms and at exactly 300 ms are
                    // only collected; one at 301 ms publishes them all. The clock is read again
                    // after publishing, so the time spent pairing does not count towards the
                    // interval.
                    if (lastPublished && now() - *lastPublished <= DeviceGalleryModel::publishInterval) return;
                    publish(MediaScanner::pair(found));
                    lastPublished = now();
                });
    } catch (const std::exception&) {
        // Unreadable places only make the walk find less; the files found so far still count.
    }
    // Brings in the groups the interval held back. If nothing was held back the list is the same
    // as the last one, and setItems then sends no itemsChanged.
    if (!token.isCancelled()) publish(MediaScanner::pair(found));
    // Called for a stopped walk too, but deliver drops the step because the token is cancelled, so
    // an old walk cannot clear the scanning flag of a newer one.
    ended();
}

} // namespace

DeviceGalleryModel::DeviceGalleryModel(tessaly::MediaVolume volume, std::optional<ItemID> anchor, QObject* parent)
    : QObject(parent), volume_(std::move(volume)), anchorToRestore_(std::move(anchor)), scanner_(&scan),
      now_(&steadyNow) {
    // Until the view reports, currentAnchorID can thus answer with the restored anchor, once the
    // scan has found that shot and the filter lets it through.
    if (anchorToRestore_) visibleInGallery_ = {*anchorToRestore_};
}

DeviceGalleryModel::~DeviceGalleryModel() {
    if (scanTask_) scanTask_->cancel();
}

void DeviceGalleryModel::scan(const Path& volume, const std::function<bool()>& shouldContinue,
                              const std::function<void(Group)>& found) {
    MediaScanner::photoURLs(volume, MediaScanner::maxDepth, MediaScanner::maxFiles, shouldContinue,
                            [&](std::vector<tessaly::URL> urls) {
                                Group group;
                                group.reserve(urls.size());
                                for (const auto& url : urls) {
                                    // A stopped walk leaves without reporting the half-read group.
                                    if (!shouldContinue()) return;
                                    group.push_back(MediaScanner::mediaFile(url));
                                }
                                found(std::move(group));
                            });
}

void DeviceGalleryModel::startScan() {
    if (scanTask_ || isGone_ || needsAccess_) return;
    setIsScanning(true);
    // Each walk has a token of its own, so after a stop and a new start the old walk's queued
    // lists stay cancelled while the new ones pass.
    CancellationToken token;
    scanTask_ = token;
    // The worker may outlive the model, so it carries a guarded pointer that turns null, never
    // this.
    const QPointer<DeviceGalleryModel> model(this);
    auto publish = [model, token](std::vector<MediaItem> items) {
        // mutable lets the step move its list into the model instead of copying it; a step runs
        // once at most.
        deliver(model, token, [items = std::move(items)](DeviceGalleryModel& gallery) mutable {
            gallery.setItems(std::move(items));
        });
    };
    // The token stays: a finished scan is not started again until stopped.
    auto ended = [model, token] {
        // Posted after the final list from the same thread, so the flag falls only once that list
        // is in place.
        deliver(model, token, [](DeviceGalleryModel& gallery) { gallery.setIsScanning(false); });
    };
    // The scanner, clock and root are copied in, so setScanner and setClock affect the next scan
    // and not one already running.
    QThreadPool::globalInstance()->start([scanner = scanner_, now = now_, root = volume_.url, token,
                                          publish = std::move(publish), ended = std::move(ended)] {
        walk(scanner, now, root, token, publish, ended);
    });
}

void DeviceGalleryModel::stopScanning() {
    if (scanTask_) scanTask_->cancel();
    // The reset is needed besides the cancel, because startScan refuses while a token is held.
    scanTask_.reset();
    // Cleared here because the walk's own closing step will be dropped.
    setIsScanning(false);
}

void DeviceGalleryModel::setItems(std::vector<MediaItem> value) {
    if (value != items_) {
        items_ = std::move(value);
        // Sent before the days are rebuilt: a directly connected slot sees the new items beside
        // the old days.
        Q_EMIT itemsChanged();
    }
    recomputeDays();
}

void DeviceGalleryModel::recomputeDays() {
    std::vector<MediaItem> passing;
    passing.reserve(items_.size());
    std::copy_if(items_.begin(), items_.end(), std::back_inserter(passing),
                 [&](const MediaItem& item) { return tessaly::matches(filter_, item); });
    auto days = MediaScanner::days(std::move(passing), tessaly::Calendar::current());
    if (days != days_) {
        days_ = std::move(days);
        Q_EMIT daysChanged();
    }
    // Runs on every published list of a large card: the ids are looked up in place, not copied.
    if (!selection_.empty()) {
        // The views point into the ids held by days_, so days_ must not change while this set is
        // in use.
        std::unordered_set<std::string_view> shown;
        for (const auto& day : days_)
            for (const auto& item : day.items) shown.insert(item.id);
        // Only the selection is trimmed. focusedID_ may go on naming a hidden shot, which select
        // and moveFocus allow for.
        std::erase_if(selection_, [&](const ItemID& id) { return !shown.contains(id); });
    }
    Q_EMIT selectionChanged();
}

std::vector<MediaItem> DeviceGalleryModel::shownItems() const {
    std::vector<MediaItem> shown;
    for (const auto& day : days_) shown.insert(shown.end(), day.items.begin(), day.items.end());
    return shown;
}

// Goes through the days just as shownItems does but copies only ids, so an index means the same
// shot in both lists.
std::vector<DeviceGalleryModel::ItemID> DeviceGalleryModel::shownIDs() const {
    std::vector<ItemID> ids;
    for (const auto& day : days_)
        for (const auto& item : day.items) ids.push_back(item.id);
    return ids;
}

std::vector<MediaItem> DeviceGalleryModel::selectedItems() const {
    // Starting from the shown list and not from the set gives display order and leaves out
    // selected ids that are not shown.
    auto shown = shownItems();
    std::erase_if(shown, [&](const MediaItem& item) { return !selection_.contains(item.id); });
    return shown;
}

std::vector<DeviceGalleryModel::Path> DeviceGalleryModel::selectedPrimaryURLs() const {
    std::vector<Path> urls;
    for (const auto& item : selectedItems()) urls.push_back(item.primary().url);
    return urls;
}

std::optional<MediaItem> DeviceGalleryModel::item(const ItemID& id) const {
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const MediaItem& item) { return item.id == id; });
    if (found == items_.end()) return std::nullopt;
    return *found;
}

std::vector<MediaItem> DeviceGalleryModel::applyFilter(const std::vector<MediaItem>& items) const {
    std::vector<MediaItem> kept;
    for (const auto& item : items)
        if (auto restricted = tessaly::restrict(filter_, item)) kept.push_back(std::move(*restricted));
    return kept;
}

std::vector<DeviceGalleryModel::Path> DeviceGalleryModel::dragFileURLs(const std::vector<Path>& primaries) const {
    auto dragged = shownItems();
    // Primaries are compared with the whole shot, before the filter cuts it, so a shot is found by
    // its primary file even when the filter then removes that file from the drag.
    std::erase_if(dragged, [&](const MediaItem& item) {
        return std::find(primaries.begin(), primaries.end(), item.primary().url) == primaries.end();
    });
    std::vector<Path> urls;
    for (const auto& item : applyFilter(dragged))
        for (const auto& file : item.files) urls.push_back(file.url);
    return urls;
}

int DeviceGalleryModel::pairCount() const {
    return int(std::count_if(items_.begin(), items_.end(), [](const MediaItem& item) { return item.isPair(); }));
}

int DeviceGalleryModel::rawCount() const {
    return int(std::count_if(items_.begin(), items_.end(), [](const MediaItem& item) { return item.hasRAW(); }));
}

std::int64_t DeviceGalleryModel::totalBytes() const {
    std::int64_t total = 0;
    for (const auto& item : items_) total += item.totalBytes();
    return total;
}

tessaly::MarqueeSelection::GridOrder<DeviceGalleryModel::ItemID> DeviceGalleryModel::gridOrder(int columns) const {
    std::vector<std::vector<ItemID>> sections;
    for (const auto& day : days_) {
        auto& section = sections.emplace_back();
        for (const auto& item : day.items) section.push_back(item.id);
    }
    return tessaly::MarqueeSelection::gridOrder(sections, columns);
}

std::optional<DeviceGalleryModel::ItemID> DeviceGalleryModel::currentAnchorID() const {
    std::vector<ItemID> onScreen = shownIDs();
    std::erase_if(onScreen, [&](const ItemID& id) { return !visibleInGallery_.contains(id); });
    if (onScreen.empty()) return std::nullopt;
    // Four shots on screen give index 2, the third; five give index 2 as well, the exact middle.
    return onScreen[onScreen.size() / 2];
}

void DeviceGalleryModel::select(const ItemID& id, bool toggle, bool extend) {
    if (toggle) {
        // erase returns how many ids it removed, so 0 means the shot was not selected and is
        // added.
        if (!selection_.erase(id)) selection_.insert(id);
        Q_EMIT selectionChanged();
    } else if (extend && focusedID_) {
        // The range works in either direction: with a b c d e shown, focus on d and a click on b,
        // the positions are 3 and 1, and the half-open range from 1 to 4 selects b, c and d. It
        // replaces the old selection. If either end is not shown the selection stays, yet the
        // focus still moves.
        const auto ids = shownIDs();
        const auto from = std::find(ids.begin(), ids.end(), *focusedID_);
        const auto to = std::find(ids.begin(), ids.end(), id);
        if (from != ids.end() && to != ids.end())
            setSelection(std::set<ItemID>(std::min(from, to), std::max(from, to) + 1));
    } else {
        setSelection({id});
    }
    // A further extending click ranges from this one.
    setFocusedID(id);
}

void DeviceGalleryModel::selectAll() {
    const auto ids = shownIDs();
    setSelection(std::set<ItemID>(ids.begin(), ids.end()));
}

void DeviceGalleryModel::moveFocus(int offset) {
    const auto ids = shownIDs();
    // Besides having nothing to select, an empty list would give the clamp below an upper bound of
    // -1, under its lower one.
    if (ids.empty()) return;
    // Stays 0 when the focus is missing or hidden, whatever the offset. Otherwise, of three shots
    // with the last focused, an offset of 5 gives 7, clamped to 2.
    std::ptrdiff_t target = 0;
    if (focusedID_) {
        const auto focused = std::find(ids.begin(), ids.end(), *focusedID_);
        if (focused != ids.end())
            target = std::clamp<std::ptrdiff_t>(focused - ids.begin() + offset, 0, std::ptrdiff_t(ids.size()) - 1);
    }
    setFocusedID(ids[std::size_t(target)]);
    setSelection({ids[std::size_t(target)]});
}

void DeviceGalleryModel::focusItem(const Path& fileURL) {
    for (const auto& item : shownItems()) {
        // All files of the shot are compared, so either file of a pair finds it.
        const auto urls = item.urls();
        if (std::find(urls.begin(), urls.end(), fileURL) == urls.end()) continue;
        if (!selection_.contains(item.id)) setSelection({item.id});
        setFocusedID(item.id);
        return;
    }
}

void DeviceGalleryModel::finishMarquee(const std::set<ItemID>& ids) {
    const auto shownList = shownIDs();
    const std::set<ItemID> shown(shownList.begin(), shownList.end());
    // A new list or filter during the drag can hide shots the marquee had already caught. The
    // others keep the selection they have: this method adds nothing to it.
    if (std::any_of(ids.begin(), ids.end(), [&](const ItemID& id) { return !shown.contains(id); })) {
        std::erase_if(selection_, [&](const ItemID& id) { return ids.contains(id) && !shown.contains(id); });
        Q_EMIT selectionChanged();
    }
    // Searches the display list, because the set is sorted by id and its first element need not be
    // the topmost shot.
    const auto first =
        std::find_if(shownList.begin(), shownList.end(), [&](const ItemID& id) { return ids.contains(id); });
    if (first != shownList.end()) setFocusedID(*first);
}

namespace {

// Returns whether the field changed. The setters signal after it returns, so slots already read
// the new value.
template <typename T>
bool store(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

} // namespace

void DeviceGalleryModel::setIsScanning(bool value) {
    if (store(isScanning_, value)) Q_EMIT isScanningChanged();
}

// Only records the state: it blocks later calls of startScan, while a walk in progress runs on
// until stopScanning. setNeedsAccess works the same way.
void DeviceGalleryModel::setIsGone(bool value) {
    if (store(isGone_, value)) Q_EMIT isGoneChanged();
}

void DeviceGalleryModel::setNeedsAccess(bool value) {
    if (store(needsAccess_, value)) Q_EMIT needsAccessChanged();
}

void DeviceGalleryModel::setAccessMessage(std::optional<std::string> value) {
    if (store(accessMessage_, std::move(value))) Q_EMIT accessMessageChanged();
}

void DeviceGalleryModel::setFilter(tessaly::MediaFilter value) {
    // As in setItems, this signal goes out while the days still reflect the old filter;
    // daysChanged follows if they differ.
    if (store(filter_, value)) Q_EMIT filterChanged();
    recomputeDays();
}

// Ids are taken as given, even hidden or unknown ones; the next recomputeDays removes those.
void DeviceGalleryModel::setSelection(std::set<ItemID> value) {
    if (store(selection_, std::move(value))) Q_EMIT selectionChanged();
}

void DeviceGalleryModel::setFocusedID(std::optional<ItemID> value) {
    if (store(focusedID_, std::move(value))) Q_EMIT focusedIDChanged();
}

} // namespace vodaz
