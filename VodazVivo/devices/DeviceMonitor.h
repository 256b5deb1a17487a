#pragma once

// The list of mounted volumes the system offers as devices (memory cards and other drives),
// and the hook through which the application model hears that a volume goes away.
//
// Main thread only. Listing runs off the main thread; of overlapping refreshes only the latest
// publishes. `volumes` signals only when the list differs (every field of every volume, so a
// change of free space republishes). Following the system's mount and unmount events is not
// built yet: start lists once.

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Tessaly/media/MediaVolume.h"

namespace vodaz {

class DeviceMonitor final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;
    // Lists the mounted volumes; runs on a worker thread.
    using Lister = std::function<std::vector<tessaly::MediaVolume>()>;
    // Called with the root of a volume that is being or has been unmounted.
    using VolumeGone = std::function<void(const Path& volumeURL)>;

    // No volumes, no hook. `lister` defaults to MediaVolume::mounted.
    explicit DeviceMonitor(Lister lister = {}, QObject* parent = nullptr);
    ~DeviceMonitor() override;

    // Lists the volumes once; a second call does nothing.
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
    Lister lister_;
    std::vector<tessaly::MediaVolume> volumes_;
    VolumeGone onVolumeGone_;
    bool isStarted_ = false;
    // Counts refreshes; a listing publishes only while it is still the latest.
    std::shared_ptr<int> latestRefresh_ = std::make_shared<int>(0);
};

} // namespace vodaz
