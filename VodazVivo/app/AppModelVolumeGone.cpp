// A volume that went away: its places leave the history, a card shown from it stays as gone, an
// editor on one of its photos is saved (the store falls back to application storage, since the
// photo's folder is gone) and closed, and a library folder on it gives way to the folder shown
// before. The system tells after the unmount, and maybe twice; a second call changes nothing
// more.

#include "VodazVivo/app/AppModel.h"

#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

void AppModel::handleVolumeGone(const Path& volumeURL) {
    auto history = history_;
    history.removeAll([&](const NavigationLocation& place) {
        if (const auto* folder = std::get_if<NavigationLocation::Folder>(&place.value))
            return isWithin(folder->url, volumeURL);
        if (const auto* device = std::get_if<NavigationLocation::Device>(&place.value))
            return isWithin(device->volume, volumeURL);
        const auto& photo = std::get<NavigationLocation::Photo>(place.value);
        return isWithin(photo.url, volumeURL) || isWithin(photo.in.url, volumeURL);
    });
    setHistory(std::move(history));

    if (device_ && standardized(device_->volume().url) == standardized(volumeURL)) {
        device_->stopScanning();
        device_->setIsGone(true);
        device_->setSelection({});
    }

    if (editor_ && isWithin(editor_->url(), volumeURL)) {
        if (editor_->saveStatus().hasUnsavedChanges) editor_->save();
        // Only a shown editor is closed: closing selects its photo, which is gone.
        if (mode_ == AppMode::develop) closeEditor();
    }

    library_->setRecentFolders(LibraryModel::recentFolderList().load());

    if (library_->folder() && isWithin(*library_->folder(), volumeURL)) {
        if (!folderBeforeDevice_) {
            library_->close();
        } else {
            if (!device_) recordLocation(NavigationLocation::folder(*folderBeforeDevice_), HistoryRecording::replace);
            // The library's task runs on by itself; nobody waits for it.
            library_->openFolder(*folderBeforeDevice_, false, std::nullopt);
        }
        setFolderBeforeDevice(std::nullopt);
    }
}

} // namespace vodaz
