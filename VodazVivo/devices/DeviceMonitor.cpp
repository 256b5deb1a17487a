#include "VodazVivo/devices/DeviceMonitor.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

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
    auto listing = QtConcurrent::run([lister = lister_] { return lister(); });
    // The monitor is held weakly: a listing that ends after it is gone publishes nothing.
    listing.then(this, [self = QPointer<DeviceMonitor>(this), latest = latestRefresh_, refresh](
                           std::vector<tessaly::MediaVolume> volumes) {
        if (!self || *latest != refresh) return;
        self->setVolumes(std::move(volumes));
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
