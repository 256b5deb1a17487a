#pragma once

// Unmounting and ejecting a volume, and its file system's UUID. The system's service is UDisks2
// on the system bus; without a bus, or where UDisks2 is not running or does not know the mount,
// the mount point is unmounted with `umount` (no eject then). Paths travel as D-Bus strings or
// as program arguments, never through a shell.
//
// Main thread only. VolumeService is the seam the application model is given; tests pass their
// own, or a SystemVolumeService on a private bus.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <QDBusConnection>
#include <QString>
#include <qcoro/qcorotask.h>

namespace platform::workspace {

using Path = std::filesystem::path;

// A refused unmount or eject; what() is the system's description of why.
class VolumeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class VolumeService {
public:
    virtual ~VolumeService() = default;

    // The UUID of the file system mounted at root, as the system writes it; nothing when it
    // cannot be found out. Answers within a second.
    virtual std::optional<std::string> uuid(const Path& root) = 0;

    // Unmounts every mounted file system of the drive holding root, then ejects the drive (or
    // powers it off when it cannot eject). Throws VolumeError.
    virtual QCoro::Task<> unmountAndEject(Path root) = 0;
};

class SystemVolumeService final : public VolumeService {
public:
    struct Options {
        // The unmount program of the fallback, found on PATH.
        QString umountProgram = QStringLiteral("umount");
        // The links from UUIDs to devices; below the volumes layer's system root.
        Path uuidLinks = "dev/disk/by-uuid";
        // A query answers within this, or counts as no answer.
        std::chrono::milliseconds queryTimeout{1000};
        // Unmounting flushes the card's caches first, which can take long.
        std::chrono::milliseconds unmountTimeout{std::chrono::minutes(2)};
    };

    // The system bus.
    SystemVolumeService();
    SystemVolumeService(QDBusConnection bus, Options options);

    std::optional<std::string> uuid(const Path& root) override;
    QCoro::Task<> unmountAndEject(Path root) override;

private:
    std::optional<std::string> linkedUUID(const Path& root) const;
    QCoro::Task<> unmountWithProgram(Path root);

    QDBusConnection bus_;
    Options options_;
};

} // namespace platform::workspace
