// The places the window shows and the history of them: recording, anchors, the current place,
// and moving back and forward.

#include <cstdlib>
#include <system_error>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"

namespace vodaz {

// Compares the standardized paths as text. The slash added to the folder keeps siblings apart: for
// the folder /a/b, /a/b/c.tif is within and /a/bc.tif is not. The folder counts as within itself,
// and a folder that already ends in a slash, such as the root, gets no second one.
bool AppModel::isWithin(const Path& url, const Path& folder) {
    const std::string path = standardized(url).native();
    std::string prefix = standardized(folder).native();
    if (path == prefix) return true;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    return path.starts_with(prefix);
}

// The anchor of the place being left is brought up to date before the new place is entered, and
// with HistoryRecording::skip that is all that happens. While navigateHistory applies a place, the
// calls it makes end up here too and must leave the history alone.
void AppModel::recordLocation(NavigationLocation place, HistoryRecording recording) {
    if (isApplyingHistory_) return;
    refreshCurrentAnchor();
    if (recording == HistoryRecording::skip) return;

    auto history = history_;
    const auto current = history.current();
    const bool photoToPhoto = std::holds_alternative<NavigationLocation::Photo>(place.value) && current &&
                              std::holds_alternative<NavigationLocation::Photo>(current->value);
    // With a folder and photo A in the history, opening photo B gives folder, photo B, so going
    // back leads to the folder and not to A.
    if (recording == HistoryRecording::visit && !photoToPhoto) {
        history.visit(std::move(place));
    } else {
        // Moving from photo to photo in the editor never lengthens the history.
        if (current && *current == place) return;
        history.replaceCurrent(std::move(place));
    }
    setHistory(std::move(history));
}

// Writes the item now on screen into the current history entry, so that a later return can scroll
// to it. When the entry is not what is shown, its old anchor stays. Photo entries are left
// untouched.
void AppModel::refreshCurrentAnchor() {
    const auto current = history_.current();
    if (!current) return;
    std::optional<NavigationLocation> refreshed;
    if (const auto* shown = std::get_if<NavigationLocation::Device>(&current->value)) {
        auto anchor = shown->anchor;
        // The place built here has no anchor while the entry may have one, so this test relies on
        // an equality that ignores anchors.
        if (device_ && !device_->isGone() && NavigationLocation::device(device_->volume().url) == *current)
            if (auto onScreen = device_->currentAnchorID()) anchor = std::move(onScreen);
        refreshed = NavigationLocation::device(shown->volume, std::move(anchor));
    } else if (const auto* folder = std::get_if<NavigationLocation::Folder>(&current->value)) {
        // While a device is set, the library's first visible photo is not taken as an anchor.
        if (device_ || !library_->folder()) return;
        auto anchor = folder->anchor;
        if (NavigationLocation::folder(*library_->folder()) == *current)
            if (auto onScreen = library_->firstVisibleURL()) anchor = std::move(onScreen);
        refreshed = NavigationLocation::folder(folder->url, std::move(anchor));
    } else {
        return;
    }
    auto history = history_;
    history.replaceCurrent(std::move(*refreshed));
    setHistory(std::move(history));
}

// A device that is still there comes before the library's folder; a gone one no longer counts. The
// photo open in the editor plays no part here.
std::optional<NavigationLocation> AppModel::currentLocation() const {
    if (device_ && !device_->isGone()) return NavigationLocation::device(device_->volume().url);
    if (library_->folder()) return NavigationLocation::folder(*library_->folder());
    return std::nullopt;
}

NavigationLocation::Container AppModel::photoContainer(const Path& photo) const {
    if (device_ && !device_->isGone() && isWithin(photo, device_->volume().url))
        return NavigationLocation::Container::device(device_->volume().url);
    return NavigationLocation::Container::folder(photo.parent_path());
}

// Looks in the volumes listed right now, so a place on a card that has been taken out finds
// nothing.
std::optional<tessaly::MediaVolume> AppModel::mountedVolume(const Path& volumeURL) const {
    const Path wanted = standardized(volumeURL);
    for (const auto& volume : devices_->volumes())
        if (standardized(volume.url) == wanted) return volume;
    return std::nullopt;
}

// MARK: Back and forward

namespace {

// The anchor of the history place nearest to the current one (the earlier of two at the same
// distance) that equals `place` and has an anchor.
template <typename Place, typename Anchor>
std::optional<Anchor> nearestAnchor(const veldra::NavigationHistory<NavigationLocation>& history,
                                    const NavigationLocation& place) {
    // With five entries and the current index 3, the order tried is 3, 2, 4, 1, 0. The indices are
    // signed because stepping back runs below zero, which anchorAt turns away.
    const auto& entries = history.entries();
    const auto count = std::int64_t(entries.size());
    const auto here = history.currentIndex();
    const auto anchorAt = [&](std::int64_t index) -> std::optional<Anchor> {
        // The equality test must come before std::get, which throws when the entry holds another
        // kind of place.
        if (index < 0 || index >= count || !(entries[std::size_t(index)] == place)) return std::nullopt;
        return std::get<Place>(entries[std::size_t(index)].value).anchor;
    };
    for (std::int64_t distance = 0; distance < count; ++distance) {
        if (auto anchor = anchorAt(here - distance)) return anchor;
        if (distance > 0)
            if (auto anchor = anchorAt(here + distance)) return anchor;
    }
    return std::nullopt;
}

bool isDirectory(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// Does not follow a symbolic link: a link counts as existing even when its target is gone.
bool itemExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

} // namespace

// A photo on a device needs its volume mounted as well as its file present.
bool AppModel::placeExists(const NavigationLocation& place) const {
    if (const auto* folder = std::get_if<NavigationLocation::Folder>(&place.value)) return isDirectory(folder->url);
    if (const auto* device = std::get_if<NavigationLocation::Device>(&place.value))
        return mountedVolume(device->volume).has_value();
    const auto& photo = std::get<NavigationLocation::Photo>(place.value);
    if (photo.in.kind == NavigationLocation::Container::Kind::device && !mountedVolume(photo.in.url)) return false;
    return itemExists(photo.url);
}

// The steps depend on their order: store the anchor of the place being left, remove places that
// are gone, step through what remains, then show the target.
void AppModel::navigateHistory(bool back) {
    refreshCurrentAnchor();
    if (const auto remembered = history_.current()) {
        auto history = history_;
        // The current place stays even if it no longer exists, since the step starts from it. With
        // A, a deleted B and the current C, going back lands on A.
        history.removeAll(
            [&](const NavigationLocation& place) { return !(place == *remembered) && !placeExists(place); });
        setHistory(std::move(history));
    }
    auto history = history_;
    const auto target = back ? history.goBack() : history.goForward();
    if (!target) return;
    setHistory(std::move(history));

    isApplyingHistory_ = true;
    // Clears the flag on each way out, the early return and exceptions included; left set, it
    // would stop all later recording.
    struct Restore {
        bool& flag;
        ~Restore() { flag = false; }
    } restore{isApplyingHistory_};

    // The device goes first so that closeEditor does not focus an item in it, and closeEditor
    // comes before showFolder because it may change the library's selection.
    if (const auto* folder = std::get_if<NavigationLocation::Folder>(&target->value)) {
        dropDevice();
        closeEditor();
        showFolder(folder->url, folder->anchor);
    } else if (const auto* device = std::get_if<NavigationLocation::Device>(&target->value)) {
        if (auto volume = mountedVolume(device->volume)) openDevice(std::move(*volume), device->anchor);
    } else {
        const auto& photo = std::get<NavigationLocation::Photo>(target->value);
        if (photo.in.kind == NavigationLocation::Container::Kind::device) {
            auto volume = mountedVolume(photo.in.url);
            if (!volume) return;
            // A photo entry carries no anchor of its own, so the gallery behind it takes the one
            // from the nearest entry for the same device.
            auto anchor = nearestAnchor<NavigationLocation::Device, std::string>(
                history_, NavigationLocation::device(photo.in.url));
            openDevice(std::move(*volume), std::move(anchor));
            openPhotoShowingFolder(photo.url, nullptr);
        } else {
            dropDevice();
            auto anchor = nearestAnchor<NavigationLocation::Folder, Path>(history_,
                                                                         NavigationLocation::folder(photo.in.url));
            // The folder is requested as well as the photo, so that leaving the editor leads to
            // the photo's own folder.
            showFolder(photo.in.url, std::move(anchor));
            openPhoto(photo.url, nullptr);
        }
    }
}

// Does nothing when the library already has this folder, in which case the anchor is not used.
// Moving through the history does not add to the recent folders.
void AppModel::showFolder(const Path& url, std::optional<Path> anchor) {
    if (library_->folder() && standardized(*library_->folder()) == standardized(url)) return;
    // The library's task runs on by itself; nobody waits for it.
    library_->openFolder(url, false, std::move(anchor));
}

void AppModel::dropDevice() {
    if (!device_) return;
    device_->stopScanning();
    setDevice(nullptr);
}

} // namespace vodaz
