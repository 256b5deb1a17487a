#include "VodazVivo/devices/DeviceMonitor.h"

#include "VodazVivo/devices/OwnerResult.h"

namespace vodaz {

DeviceMonitor::DeviceMonitor(Lister lister, QObject* parent)
    : QObject(parent), lister_(lister ? std::move(lister) : Lister(&tessaly::MediaVolume::mounted)) {}

DeviceMonitor::~DeviceMonitor() = default;

void DeviceMonitor::start() {
    if (isStarted_) return;
    isStarted_ = true;
    refresh();
}

void DeviceMonitor::refresh() {
    const int refresh = ++*latestRefresh_;
    // A listing that ends after the monitor is gone publishes nothing.
    runThenDeliverToOwner(this, [lister = lister_] { return lister(); },
                          [this, latest = latestRefresh_, refresh](std::vector<tessaly::MediaVolume> volumes) {
                              if (*latest != refresh) return;
                              setVolumes(std::move(volumes));
                          });
}

void DeviceMonitor::setVolumes(std::vector<tessaly::MediaVolume> value) {
    if (value == volumes_) return;
    volumes_ = std::move(value);
    Q_EMIT volumesChanged();
}

void DeviceMonitor::setOnVolumeGone(VolumeGone value) {
    onVolumeGone_ = std::move(value);
    Q_EMIT onVolumeGoneChanged();
}

} // namespace vodaz
