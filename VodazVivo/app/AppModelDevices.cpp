// Memory cards in place of the library's folder: showing a card, asking once for access and
// remembering it, opening its shots, leaving and ejecting it.

#include <QPointer>

#include "Brenlo/BookmarkList.h"
#include "Brenlo/SecurityScope.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/library/SettingsUserDefaults.h"
#include "VodazVivo/library/ThumbnailLoader.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/workspace/FilePanels.h"
#include "platform/workspace/VolumeService.h"

namespace vodaz {

namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

// Standardized, with symbolic links resolved as far as the path exists.
std::filesystem::path comparable(const std::filesystem::path& path) {
    // The error_code overload keeps a failed lookup from throwing; the path is then compared as it
    // was given.
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    return standardized(error ? path : resolved);
}

} // namespace

// Leaves the editor for the library and shows the card there. If that card is already shown and
// not gone, its gallery is kept and the new anchor is ignored. A card marked as gone gets a fresh
// gallery.
void AppModel::openDevice(tessaly::MediaVolume volume, std::optional<std::string> anchor) {
    if (editor_ && editor_->saveStatus().hasUnsavedChanges) editor_->save();
    setMode(AppMode::library);
    if (device_ && device_->volume().url == volume.url && !device_->isGone()) return;
    if (device_) device_->stopScanning();

    // Has to be worked out before the next line moves the volume away. The flag is then set before
    // the gallery is shown, so it does not first appear with the wrong access state.
    const bool access = hasDeviceAccess(volume);
    auto gallery = std::make_shared<DeviceGalleryModel>(std::move(volume), std::move(anchor));
    gallery->setNeedsAccess(!access);
    setDevice(gallery);
    gallery->startScan();
}

// Tests access by opening the listing, without reading through it. A probe set with setFolderProbe
// replaces the test entirely.
bool AppModel::canListFolder(const Path& url) const {
    if (folderProbe_) return folderProbe_(url);
    std::error_code error;
    std::filesystem::directory_iterator listing(url, error);
    return !error;
}

// A volume without a UUID is known by its name, so renaming it gives a new key and its earlier
// bookmark is no longer found.
std::string AppModel::volumeKey(const tessaly::MediaVolume& volume) {
    return volumeService().uuid(volume.url).value_or(volume.name);
}

brenlo::BookmarkedLocation AppModel::deviceBookmark(const tessaly::MediaVolume& volume) {
    return brenlo::BookmarkedLocation("DeviceBookmark." + volumeKey(volume), std::make_shared<SettingsUserDefaults>());
}

// The folder itself is tried first, so the bookmark is loaded only when plain access fails. A
// remembered location counts only if it can be listed now.
bool AppModel::hasDeviceAccess(const tessaly::MediaVolume& volume) {
    if (canListFolder(volume.url)) return true;
    const auto remembered = deviceBookmark(volume).load();
    return remembered && canListFolder(*remembered);
}

// The answer rests on two tests: the chosen folder must be the card, and the card must then be
// listable. wrongChoice covers a failure of either.
AppModel::DeviceAccessResult AppModel::runDeviceAccessPanel(const tessaly::MediaVolume& volume) {
    //: Access panel button for a memory card
    const QString prompt = tr("Allow Access");
    const QString message =
        tr("Choose “%1” to let Vodaz read its photos. Nothing on the device is changed.").arg(text(volume.name));
    const auto chosen = filePanels().chooseFolder({message, prompt, volume.url});
    if (!chosen) return DeviceAccessResult::cancelled;
    // Both paths are resolved first, so a symbolic link to the card is accepted, while a folder
    // inside the card is not.
    if (comparable(*chosen) != comparable(volume.url)) return DeviceAccessResult::wrongChoice;
    // Access starts before the bookmark is saved and before the final listing, which depends on
    // it.
    brenlo::SecurityScope::startAccessing(*chosen);
    try {
        deviceBookmark(volume).save(*chosen);
    } catch (const std::exception&) {
        // Nothing remembered; whether the card can be read now still decides.
    }
    return canListFolder(volume.url) ? DeviceAccessResult::granted : DeviceAccessResult::wrongChoice;
}

void AppModel::requestDeviceAccess() {
    if (!device_) return;
    // The panel runs the event loop; the card it asks for is this one, whatever is shown after.
    const auto gallery = device_;
    // A grant clears the flag and the old message before scanning again. A wrong choice leaves the
    // flag set and explains itself, and cancelling changes nothing.
    switch (runDeviceAccessPanel(gallery->volume())) {
    case DeviceAccessResult::granted:
        gallery->setNeedsAccess(false);
        gallery->setAccessMessage(std::nullopt);
        gallery->startScan();
        break;
    case DeviceAccessResult::wrongChoice:
        gallery->setAccessMessage(
            tr("That wasn’t “%1”. Choose the device itself in the sidebar of the panel.")
                .arg(text(gallery->volume().name))
                .toStdString());
        break;
    case DeviceAccessResult::cancelled:
        break;
    }
}

void AppModel::openMediaItem(const tessaly::MediaItem& item) {
    // The preview already in the cache serves as placeholder while the photo opens.
    openPhotoShowingFolder(item.primary().url, thumbnails_->cache().cachedImage(item.previewURL()));
}

void AppModel::openPhotoShowingFolder(const Path& url, Picture placeholder) {
    const Path folder = url.parent_path();
    const auto& shown = library_->folder();
    // Has to come before openFolder, which replaces the folder shown. A folder on the card is not
    // recorded: going from Trip to a first shot remembers Trip, and opening a second shot from the
    // card does not overwrite it.
    if (shown && device_ && !isWithin(*shown, device_->volume().url)) setFolderBeforeDevice(*shown);
    // Standardized paths are compared, so another spelling of the same folder does not load it
    // again.
    if (!(shown && standardized(*shown) == standardized(folder))) {
        // The library's task runs on by itself; the photo opens without waiting for it.
        library_->openFolder(folder, false, std::nullopt);
    }
    openPhoto(url, std::move(placeholder));
}

void AppModel::leaveDevice() {
    // The folder coming back into view is recorded as a new visit. In the editor nothing is
    // recorded, as the card is not what is on screen.
    if (mode_ == AppMode::library && library_->folder())
        recordLocation(NavigationLocation::folder(*library_->folder()), HistoryRecording::visit);
    dropDevice();
}

// Not a coroutine itself: scanning is stopped and a photo on the volume is closed within this
// call, before the unmount is asked for, so that they do not keep the volume busy.
QCoro::Task<> AppModel::ejectVolume(tessaly::MediaVolume volume) {
    if (device_ && device_->volume().url == volume.url) device_->stopScanning();
    if (editor_ && isWithin(editor_->url(), volume.url)) {
        // currentLocation has to be read while the photo is still open, so this comes before
        // closeEditor.
        if (const auto here = currentLocation()) recordLocation(*here, HistoryRecording::replace);
        closeEditor();
    }
    return unmountAndEject(QPointer<AppModel>(this), sharedVolumeService(), std::move(volume));
}

// Static, with a watched model and a shared service, because both could otherwise disappear during
// the wait. The service stays alive until the unmount ends even if the model is gone or given
// another one.
QCoro::Task<> AppModel::unmountAndEject(QPointer<AppModel> model,
                                        std::shared_ptr<platform::workspace::VolumeService> service,
                                        tessaly::MediaVolume volume) {
    std::optional<std::string> failure;
    try {
        auto unmount = service->unmountAndEject(volume.url);
        co_await unmount;
    } catch (const std::exception& error) {
        // The text is copied because the exception ends with this handler, and the model has to be
        // checked before an alert can be shown.
        failure = error.what();
    }
    if (!model) co_return;
    if (failure) {
        //: The argument is the system’s error message
        const QString advice = tr("%1 Close any files on it and try again.").arg(text(*failure));
        model->presentError(tr("Couldn’t Eject “%1”").arg(text(volume.name)), advice);
        co_return;
    }
    // The system says nothing before an unmount: the volume is gone now, and the monitor may
    // say so again later.
    model->handleVolumeGone(volume.url);
    model->devices_->refresh();
    // Checked again after the wait, since another card may have been opened meanwhile and must
    // stay. The history entry is replaced, not added, so going back does not lead to the ejected
    // card.
    if (model->device_ && model->device_->volume().url == volume.url) {
        if (model->mode_ == AppMode::library && model->library_->folder())
            model->recordLocation(NavigationLocation::folder(*model->library_->folder()), HistoryRecording::replace);
        model->dropDevice();
    }
}

void AppModel::openFocusedItem() {
    if (mode_ == AppMode::library && device_ && !device_->isGone()) {
        // Kept in a local because item points into it until the photo is opened.
        const auto shown = device_->shownItems();
        const tessaly::MediaItem* item = nullptr;
        if (const auto& focused = device_->focusedID())
            for (const auto& candidate : shown)
                if (candidate.id == *focused) {
                    item = &candidate;
                    break;
                }
        const auto selected = device_->selectedItems();
        // A focused item that is not among those shown is passed over, and the first selected one
        // is opened instead.
        if (!item && !selected.empty()) item = &selected.front();
        if (item) openMediaItem(*item);
        // While a card is shown the library is not consulted, even if the card has nothing to
        // open.
        return;
    }
    std::optional<Path> url = library_->focusedURL();
    if (!url) {
        const auto selected = library_->selectedURLs();
        if (!selected.empty()) url = selected.front();
    }
    // Last resort after focus and selection: the photo the editor still holds.
    if (!url && editor_) url = editor_->url();
    if (url) openPhoto(*url, nullptr);
}

// MARK: Seams of the desktop

void AppModel::setVolumeService(std::shared_ptr<platform::workspace::VolumeService> service) {
    volumeService_ = std::move(service);
}

void AppModel::setFilePanels(std::shared_ptr<platform::workspace::FilePanels> panels) {
    filePanels_ = std::move(panels);
}

void AppModel::setFolderProbe(FolderProbe probe) { folderProbe_ = std::move(probe); }

std::shared_ptr<platform::workspace::VolumeService> AppModel::sharedVolumeService() {
    // Created on first use, so a service set earlier is used instead. Setting null brings the
    // system one back at the next call.
    if (!volumeService_) volumeService_ = std::make_shared<platform::workspace::SystemVolumeService>();
    return volumeService_;
}

platform::workspace::VolumeService& AppModel::volumeService() { return *sharedVolumeService(); }

platform::workspace::FilePanels& AppModel::filePanels() {
    if (!filePanels_) filePanels_ = std::make_shared<platform::workspace::DialogFilePanels>();
    return *filePanels_;
}

} // namespace vodaz
