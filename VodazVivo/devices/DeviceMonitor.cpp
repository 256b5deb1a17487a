#include "VodazVivo/devices/DeviceMonitor.h"

#include "VodazVivo/devices/OwnerResult.h"

namespace vodaz {

DeviceMonitor::DeviceMonitor(Lister lister, std::unique_ptr<platform::workspace::VolumeEvents> events,
                             QObject* parent)
    : QObject(parent), lister_(lister ? std::move(lister) : Lister(&tessaly::MediaVolume::mounted)),
      events_(events ? std::move(events) : std::make_unique<platform::workspace::SystemVolumeEvents>()) {}

DeviceMonitor::~DeviceMonitor() = default;

void DeviceMonitor::start() {
    if (isStarted_) return;
    isStarted_ = true;
    // The events die with the monitor, so they never reach a monitor that is gone.
    events_->subscribe({[this](const std::vector<Path>& gone) { mountsChanged(gone); }, [this] { refresh(); }});
    refresh();
}

void DeviceMonitor::mountsChanged(const std::vector<Path>& gone) {
    for (const auto& root : gone) {
        // The hook may replace itself; call a copy.
        if (auto hook = onVolumeGone_) hook(root);
    }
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
