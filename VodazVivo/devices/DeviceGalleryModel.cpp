#include "VodazVivo/devices/DeviceGalleryModel.h"

#include <algorithm>

#include "Tessaly/media/Calendar.h"
#include "VodazVivo/devices/OwnerResult.h"

namespace vodaz {

using tessaly::MediaItem;
using tessaly::MediaScanner;

DeviceGalleryModel::DeviceGalleryModel(tessaly::MediaVolume volume, std::optional<ItemID> anchor, QObject* parent)
    : QObject(parent), volume_(std::move(volume)), anchorToRestore_(std::move(anchor)), scanner_(&scan) {
    if (anchorToRestore_) visibleInGallery_ = {*anchorToRestore_};
}

DeviceGalleryModel::~DeviceGalleryModel() {
    if (scanTask_) scanTask_->cancel();
}

std::vector<MediaItem> DeviceGalleryModel::scan(const Path& volume, const std::function<bool()>& shouldContinue) {
    std::vector<tessaly::MediaFile> files;
    MediaScanner::photoURLs(volume, MediaScanner::maxDepth, MediaScanner::maxFiles, shouldContinue,
                            [&](std::vector<tessaly::URL> urls) {
                                for (const auto& url : urls) {
                                    if (!shouldContinue()) return;
                                    files.push_back(MediaScanner::mediaFile(url));
                                }
                            });
    return MediaScanner::pair(files);
}

void DeviceGalleryModel::startScan() {
    if (scanTask_ || isGone_ || needsAccess_) return;
    setIsScanning(true);
    platform::dispatch::CancellationToken token;
    scanTask_ = token;
    auto walk = [scanner = scanner_, root = volume_.url, token] {
        // Unreadable places only make the walk find less; nothing is reported.
        try {
            return scanner(root, [token] { return !token.isCancelled(); });
        } catch (const std::exception&) {
            return std::vector<MediaItem>{};
        }
    };
    runThenDeliverToOwner(this, std::move(walk), [this, token](std::vector<MediaItem> items) {
        if (token.isCancelled()) return;
        setItems(std::move(items));
        setIsScanning(false);
    });
}

void DeviceGalleryModel::stopScanning() {
    if (scanTask_) scanTask_->cancel();
    scanTask_.reset();
    setIsScanning(false);
}

void DeviceGalleryModel::setItems(std::vector<MediaItem> value) {
    if (value != items_) {
        items_ = std::move(value);
        Q_EMIT itemsChanged();
    }
    recomputeDays();
}

void DeviceGalleryModel::recomputeDays() {
    auto days = MediaScanner::days(items_, tessaly::Calendar::current());
    if (days != days_) {
        days_ = std::move(days);
        Q_EMIT daysChanged();
    }
    std::set<ItemID> shown;
    for (const auto& item : shownItems()) shown.insert(item.id);
    std::erase_if(selection_, [&](const ItemID& id) { return !shown.contains(id); });
    Q_EMIT selectionChanged();
}

std::vector<MediaItem> DeviceGalleryModel::shownItems() const {
    std::vector<MediaItem> shown;
    for (const auto& day : days_) shown.insert(shown.end(), day.items.begin(), day.items.end());
    return shown;
}

std::vector<MediaItem> DeviceGalleryModel::selectedItems() const {
    auto shown = shownItems();
    std::erase_if(shown, [&](const MediaItem& item) { return !selection_.contains(item.id); });
    return shown;
}

void DeviceGalleryModel::focusItem(const Path& fileURL) {
    for (const auto& item : shownItems()) {
        const auto urls = item.urls();
        if (std::find(urls.begin(), urls.end(), fileURL) == urls.end()) continue;
        if (!selection_.contains(item.id)) setSelection({item.id});
        setFocusedID(item.id);
        return;
    }
}

std::optional<DeviceGalleryModel::ItemID> DeviceGalleryModel::currentAnchorID() const {
    std::vector<ItemID> onScreen;
    for (const auto& item : shownItems())
        if (visibleInGallery_.contains(item.id)) onScreen.push_back(item.id);
    if (onScreen.empty()) return std::nullopt;
    return onScreen[onScreen.size() / 2];
}

namespace {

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

void DeviceGalleryModel::setIsGone(bool value) {
    if (store(isGone_, value)) Q_EMIT isGoneChanged();
}

void DeviceGalleryModel::setNeedsAccess(bool value) {
    if (store(needsAccess_, value)) Q_EMIT needsAccessChanged();
}

void DeviceGalleryModel::setAccessMessage(std::optional<std::string> value) {
    if (store(accessMessage_, std::move(value))) Q_EMIT accessMessageChanged();
}

void DeviceGalleryModel::setSelection(std::set<ItemID> value) {
    if (store(selection_, std::move(value))) Q_EMIT selectionChanged();
}

void DeviceGalleryModel::setFocusedID(std::optional<ItemID> value) {
    if (store(focusedID_, std::move(value))) Q_EMIT focusedIDChanged();
}

} // namespace vodaz
