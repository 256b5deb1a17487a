#include "platform/workspace/VolumeEvents.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>

#include <QDBusMessage>
#include <QSocketNotifier>

#include "platform/volumes/Volumes.h"
#include "platform/workspace/UDisksNames.h"

namespace platform::workspace {

namespace {

const QString objectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

SystemVolumeEvents::SystemVolumeEvents() : SystemVolumeEvents(QDBusConnection::systemBus(), "/proc/self/mountinfo") {}

SystemVolumeEvents::SystemVolumeEvents(QDBusConnection bus, Path mountTable)
    : bus_(std::move(bus)), mountTablePath_(std::move(mountTable)) {}

SystemVolumeEvents::~SystemVolumeEvents() {
    notifier_.reset();
    if (mountTable_ >= 0) ::close(mountTable_);
}

void SystemVolumeEvents::subscribe(Handlers handlers) {
    handlers_ = std::move(handlers);

    // The kernel flags an open mountinfo with POLLPRI (and POLLERR) after each mount or unmount
    // in this mount namespace; inotify sees nothing in proc.
    mountTable_ = ::open(mountTablePath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (mountTable_ >= 0) {
        mountPoints_ = readMountPoints();
        notifier_ = std::make_unique<QSocketNotifier>(mountTable_, QSocketNotifier::Exception);
        connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { mountTableFlagged(); });
    }

    if (!bus_.isConnected()) return;
    // Labels show in the Block interface's properties of each device, at any object path.
    bus_.connect(udisks::service, QString(), properties, QStringLiteral("PropertiesChanged"), {udisks::blockInterface},
                 QString(), this, SLOT(udisksSignal(QDBusMessage)));
    for (const auto* name : {"InterfacesAdded", "InterfacesRemoved"})
        bus_.connect(udisks::service, udisks::root, objectManager, QString::fromLatin1(name), this,
                     SLOT(udisksSignal(QDBusMessage)));
}

void SystemVolumeEvents::udisksSignal(const QDBusMessage&) {
    if (handlers_.volumesChanged) handlers_.volumesChanged();
}

std::set<SystemVolumeEvents::Path> SystemVolumeEvents::readMountPoints() const {
    // proc files read from the start each time; the text is made fresh by every read.
    std::string text;
    if (::lseek(mountTable_, 0, SEEK_SET) < 0) return mountPoints_;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(mountTable_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return mountPoints_;
        if (count == 0) break;
        text.append(buffer, std::size_t(count));
    }
    std::set<Path> points;
    for (const auto& mount : volumes::parseMountInfo(text)) points.insert(mount.mountPoint);
    return points;
}

void SystemVolumeEvents::mountTableFlagged() {
    auto now = readMountPoints();
    std::vector<Path> gone;
    std::set_difference(mountPoints_.begin(), mountPoints_.end(), now.begin(), now.end(), std::back_inserter(gone));
    mountPoints_ = std::move(now);
    if (handlers_.mountsChanged) handlers_.mountsChanged(gone);
}

} // namespace platform::workspace
