#pragma once

// Mounted volumes as the kernel describes them: the mount table of this process
// (proc/self/mountinfo) and the block devices behind it (sys/dev/block, sys/block), read below a
// system root that is "/" except in tests, which point it at a fake tree. Capacities come from
// statvfs of the mount point, labels from libblkid (the device is only opened for reading).
//
// Every value that cannot be found out is left absent; nothing here throws.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::volumes {

using Path = std::filesystem::path;

// Where proc/, sys/ and dev/ are read. Set it before any other call; tests only.
void setSystemRoot(Path root);
Path systemRoot();

// One line of the mount table.
struct Mount {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;  // the folder of the file system mounted here: "/" unless a bind mount of a sub-folder
    Path mountPoint;
    std::vector<std::string> options;       // of this mount
    std::string fileSystemType;
    std::string source;                     // "/dev/sdb1", "tmpfs", "server:/share"
    std::vector<std::string> superOptions;  // of the file system

    bool hasOption(std::string_view option) const;
};

// The lines of a mountinfo text in order; malformed lines are passed over. Octal escapes in
// paths ("\040" for a space) are decoded.
std::vector<Mount> parseMountInfo(std::string_view text);

// The mount table; nothing when it cannot be read.
std::optional<std::vector<Mount>> mountTable();

// What sysfs says about the block device a mount comes from.
struct DiskFacts {
    std::string diskName;      // the whole disk: "sdb", "mmcblk0", "loop3"
    bool isRemovable = false;  // the disk's removable flag, or an SD slot (which reports 0)
    bool isReadOnly = false;   // the partition's or the disk's ro flag
    bool isUSB = false;
    bool isMMC = false;
    bool isLoop = false;       // a disk image; also a mapped device on top of one
};

// Nothing when sysfs has no description of the mount's device.
std::optional<DiskFacts> diskFacts(const Mount& mount);

// A mount that stands for a volume: a whole file system from a block device; no pseudo or
// network file system and no bind mount of a sub-folder.
bool isVolumeCandidate(const Mount& mount);

// The values of one volume. An absent value is one the system does not know.
struct VolumeValues {
    Path url;  // the mount point
    std::optional<bool> isRemovable;
    std::optional<bool> isEjectable;
    std::optional<bool> isInternal;
    std::optional<bool> isLocal;
    std::optional<bool> isRootFileSystem;
    std::optional<bool> isReadOnly;
    std::optional<bool> isBrowsable;
    std::optional<std::int64_t> totalCapacity;
    std::optional<std::int64_t> availableCapacity;
};

// The values of a mount (its label is label()'s); capacities only when asked, since statvfs
// waits on a file system that does not answer.
VolumeValues volumeValues(const Mount& mount, bool withCapacities = true);

// The label of the mount's file system (libblkid, reading only); nothing when it has none or
// the device cannot be read.
std::optional<std::string> label(const Mount& mount);

// The candidate mounts, in the table's order; a mount point mounted over again counts once, as
// its last mount.
std::vector<Mount> volumeMounts();

// The mount that holds an existing item, by the longest mount point that contains its
// canonical path (the last mount of that point); nothing when the table cannot be read, the
// path cannot be resolved, or no mount holds it.
std::optional<Mount> mountHolding(const Path& item);

} // namespace platform::volumes
