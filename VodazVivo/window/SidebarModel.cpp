#include "VodazVivo/window/SidebarModel.h"

#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "platform/text/ByteCount.h"

namespace vodaz {

namespace {

QString name(const tessaly::MediaVolume& volume) { return QString::fromStdString(volume.name); }

} // namespace

SidebarModel::SidebarModel(AppModel& model, QObject* parent) : QObject(parent), model_(&model) {
    for (auto signal : {&AppModel::deviceChanged, &AppModel::modeChanged})
        connect(&model, signal, this, &SidebarModel::changed);
    for (auto signal : {&LibraryModel::folderChanged, &LibraryModel::recentFoldersChanged})
        connect(&model.library(), signal, this, &SidebarModel::changed);
    connect(&model.devices(), &DeviceMonitor::volumesChanged, this, &SidebarModel::changed);
}

const std::vector<std::filesystem::path>& SidebarModel::folders() const { return model_->library().recentFolders(); }

const std::vector<tessaly::MediaVolume>& SidebarModel::volumes() const { return model_->devices().volumes(); }

std::optional<SidebarItem> SidebarModel::selection() const {
    if (const auto& gallery = model_->device()) return SidebarItem{SidebarItem::Kind::device, gallery->volume().url};
    if (const auto& folder = model_->library().folder()) return SidebarItem{SidebarItem::Kind::folder, *folder};
    return std::nullopt;
}

void SidebarModel::select(const std::optional<SidebarItem>& item) {
    if (!item) return;
    if (item->kind == SidebarItem::Kind::device) {
        for (const auto& volume : volumes())
            if (volume.url == item->url) return showPhotos(volume);
        return;
    }
    const bool isOpen = model_->library().folder() == item->url;
    if (!isOpen || model_->device()) {
        // The task loads the folder on its own.
        auto loading = model_->openFolder(item->url, true, HistoryRecording::visit);
        return;
    }
    if (model_->mode() == AppMode::develop) {
        if (const auto place = model_->currentLocation()) model_->recordLocation(*place, HistoryRecording::visit);
        model_->closeEditor();
    }
}

void SidebarModel::showPhotos(const tessaly::MediaVolume& volume) {
    model_->recordLocation(NavigationLocation::device(volume.url), HistoryRecording::visit);
    model_->openDevice(volume, std::nullopt);
}

void SidebarModel::eject(const tessaly::MediaVolume& volume) {
    // Reports its own failure through the error alert.
    auto ejecting = model_->ejectVolume(volume);
}

const char* SidebarModel::symbol(const tessaly::MediaVolume& volume) {
    return isCard(volume) ? "sdcard" : "externaldrive";
}

QString SidebarModel::volumeSubtitle(const tessaly::MediaVolume& volume, const QLocale& locale) {
    QString kind;
    if (volume.isRemovable)
        //: Kind of a removable volume in the sidebar
        kind = tr("Memory card");
    else if (volume.hasDCIM)
        //: Kind of a fixed volume with a DCIM folder in the sidebar
        kind = tr("Camera card");
    else
        //: Kind of any other volume in the sidebar
        kind = tr("External drive");
    if (!volume.availableCapacity) return kind;
    //: Sidebar detail of a volume: its kind, then its free space ("Memory card · 12 GB free")
    return tr("%1 · %2 free").arg(kind, platform::text::formatByteCount(*volume.availableCapacity, locale));
}

QString SidebarModel::volumeHelp(const tessaly::MediaVolume& volume) {
    //: Help text of a card's row in the sidebar; the argument is its name
    if (isCard(volume)) return tr("Browse the photos on “%1”").arg(name(volume));
    //: Help text of a drive's row in the sidebar; the argument is its name
    return tr("Browse photos on the drive “%1”").arg(name(volume));
}

QString SidebarModel::ejectTitle(const tessaly::MediaVolume& volume) {
    //: Accessibility label of a volume's eject button; the argument is its name
    return tr("Eject %1").arg(name(volume));
}

QString SidebarModel::ejectHelp(const tessaly::MediaVolume& volume) {
    //: Help text of a volume's eject button and its context-menu item; the argument is its name
    return tr("Eject “%1”").arg(name(volume));
}

} // namespace vodaz
