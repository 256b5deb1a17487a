#pragma once

// The list of mounted volumes the system offers as devices (memory cards and other drives),
// and the hook through which the application model hears that a volume goes away.
//
// Main thread only. Listing runs off the main thread; of overlapping refreshes only the latest
// publishes. `volumes` signals only when the list differs (every field of every volume, so a
// change of free space republishes). Once started it follows the system's volume events: each
// mount point that leaves the mount table goes to onVolumeGone (listed or not, once, after the
// unmount: the system tells nothing before), then the list is refreshed; a rename refreshes.

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Tessaly/media/MediaVolume.h"
#include "platform/workspace/VolumeEvents.h"

namespace vodaz {

class DeviceMonitor final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;
    // Lists the mounted volumes; runs on a worker thread.
    using Lister = std::function<std::vector<tessaly::MediaVolume>()>;
    // Called with the root of a volume that is being or has been unmounted.
    using VolumeGone = std::function<void(const Path& volumeURL)>;

    // No volumes, no hook. `lister` defaults to MediaVolume::mounted, `events` to the system's.
    explicit DeviceMonitor(Lister lister = {}, std::unique_ptr<platform::workspace::VolumeEvents> events = nullptr,
                           QObject* parent = nullptr);
    ~DeviceMonitor() override;

    // Subscribes to the volume events and lists the volumes; a second call does nothing.
    void start();
    bool isStarted() const { return isStarted_; }
    // Starts a listing and returns at once; a refresh still listing will not publish.
    void refresh();

    const std::vector<tessaly::MediaVolume>& volumes() const { return volumes_; }
    void setVolumes(std::vector<tessaly::MediaVolume> value);

    const VolumeGone& onVolumeGone() const { return onVolumeGone_; }
    void setOnVolumeGone(VolumeGone value);

Q_SIGNALS:
    void volumesChanged();
    void onVolumeGoneChanged();

private:
    void mountsChanged(const std::vector<Path>& gone);

    Lister lister_;
    std::unique_ptr<platform::workspace::VolumeEvents> events_;
    std::vector<tessaly::MediaVolume> volumes_;
    VolumeGone onVolumeGone_;
    bool isStarted_ = false;
    // Counts refreshes; a listing publishes only while it is still the latest.
    std::shared_ptr<int> latestRefresh_ = std::make_shared<int>(0);
};

} // namespace vodaz
