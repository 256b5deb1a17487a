#pragma once

// Word from the system that the mounted volumes changed. Linux says nothing before an unmount:
// the mount table (proc/self/mountinfo) flags each mount and unmount after the fact, and UDisks2
// on the system bus tells of label changes and of file systems that come and go. With no
// system bus, label changes go unheard.
//
// Main thread only. VolumeEvents is the seam the device monitor is given; tests pass their own.

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <QDBusConnection>
#include <QObject>

class QDBusMessage;
class QSocketNotifier;

namespace platform::workspace {

class VolumeEvents {
public:
    using Path = std::filesystem::path;

    struct Handlers {
        // After each change of the mount table: the mount points no longer in it (maybe none).
        std::function<void(const std::vector<Path>& gone)> mountsChanged;
        // A volume was relabelled, or a file system appeared or went away.
        std::function<void()> volumesChanged;
    };

    virtual ~VolumeEvents() = default;

    // Starts delivering to the handlers, on the main thread, for as long as this object lives.
    // Called once.
    virtual void subscribe(Handlers handlers) = 0;
};

class SystemVolumeEvents final : public QObject, public VolumeEvents {
    Q_OBJECT

public:
    // The system bus and this process's mount table.
    SystemVolumeEvents();
    // `mountTable` must be a mountinfo file of proc: only those flag their changes.
    SystemVolumeEvents(QDBusConnection bus, Path mountTable);
    ~SystemVolumeEvents() override;

    void subscribe(Handlers handlers) override;

private Q_SLOTS:
    void udisksSignal(const QDBusMessage& message);

private:
    std::set<Path> readMountPoints() const;
    void mountTableFlagged();

    QDBusConnection bus_;
    Path mountTablePath_;
    Handlers handlers_;
    int mountTable_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::set<Path> mountPoints_;
};

} // namespace platform::workspace
