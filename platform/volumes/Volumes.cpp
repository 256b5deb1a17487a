/*
 * Reads the kernel's mount table and sysfs and turns them into values for each volume. mountTable
 * feeds parseMountInfo, whose Mount records go on to the candidate test, the disk facts, the
 * values and the label; volumeMounts and mountHolding each read the table afresh. diskFacts finds
 * the device's sysfs node with deviceNode and lets addFacts walk down to the disks below it. The
 * shared state is the system root, copied out under its lock, so it must be set before the reads
 * it should affect.
 */
#include "platform/volumes/Volumes.h"

#include <sys/statvfs.h>

#include <blkid/blkid.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <fstream>
#include <mutex>

namespace platform::volumes {
namespace {

std::mutex rootLock;

Path& rootStorage() {
    static Path root = "/";
    return root;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A path of the mount table: "\040" for a space, "\011" tab, "\012" newline, "\134" backslash.
std::string unescaped(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto isOctal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
        // The length test comes first so that isOctal never reads past the end. For "\040" the
        // digits give 0 << 6 | 4 << 3 | 0 = 32, a space; an incomplete escape is copied as it
        // stands.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            text.push_back(char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

// Empty parts are dropped, so "a,,b" gives "a" and "b". The parts point into text, which must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::vector<std::string> optionList(std::string_view text) {
    std::vector<std::string> options;
    for (auto option : split(text, ',')) options.emplace_back(option);
    return options;
}

std::optional<std::string> readSmallFile(const Path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text;
    // Reads up to the first NUL byte without relying on a file size, which proc does not report.
    // An empty file gives an empty string, not nothing, because reaching the end is not a bad
    // stream.
    std::getline(file, text, '\0');
    if (file.bad()) return std::nullopt;
    return text;
}

bool flagIsSet(const Path& path) {
    const auto text = readSmallFile(path);
    return text && !text->empty() && text->front() == '1';
}

bool isNetworkFileSystem(std::string_view type) {
    static constexpr std::array<std::string_view, 14> types{
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p", "davfs", "fuse.sshfs",
        "fuse.rclone", "fuse.s3fs"};
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Boot and package-manager mounts are the system's, not the user's to browse.
bool isSystemMountPoint(const Path& mountPoint) {
    // Matches whole path components: "/boot/efi" is covered, "/bootable" is not.
    static constexpr std::array<std::string_view, 4> folders{"/boot", "/efi", "/snap", "/var/lib/snapd"};
    const std::string text = mountPoint.string();
    for (auto folder : folders)
        if (text == folder || startsWith(text, std::string(folder) + "/")) return true;
    return false;
}

bool contains(const Path& folder, const std::string& path) {
    const std::string prefix = folder.string();
    if (prefix == "/") return true;
    // The slash after the prefix keeps "/media/a" from holding "/media/ab"; "/" is handled above
    // because it already ends in that slash.
    return path == prefix || (startsWith(path, prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
}

// The sysfs node of the mount's device: by device number, else (file systems with anonymous
// numbers) by the name of its /dev entry.
std::optional<Path> deviceNode(const Mount& mount) {
    const Path root = systemRoot();
    std::error_code error;
    // canonical follows the link to the real place in the device tree, for example .../sdb/sdb1
    // for 8:17. addFacts needs that place, because it reads the parent folder and the names along
    // the path.
    Path node = root / "sys/dev/block" / (std::to_string(mount.major) + ":" + std::to_string(mount.minor));
    if (std::filesystem::exists(node, error)) {
        Path resolved = std::filesystem::canonical(node, error);
        if (error) return std::nullopt;
        return resolved;
    }
    if (!startsWith(mount.source, "/dev/")) return std::nullopt;
    Path device = root / "dev" / mount.source.substr(5);
    // Names such as those under /dev/mapper are usually links to the kernel's name, dm-0 for
    // instance, and sys/class/block lists kernel names.
    if (std::filesystem::is_symlink(device, error)) device = std::filesystem::canonical(device, error);
    if (error) return std::nullopt;
    node = root / "sys/class/block" / device.filename();
    const Path resolved = std::filesystem::canonical(node, error);
    if (error) return std::nullopt;
    return resolved;
}

// Apart from the read-only state, flags are only ever switched on, so a stack of devices has a
// trait as soon as one disk below has it. The disk name and the read-only state come from the top
// device alone.
void addFacts(DiskFacts& facts, const Path& node, const Path& sysfs, int depth) {
    std::error_code error;
    const bool isPartition = std::filesystem::exists(node / "partition", error);
    const Path disk = isPartition ? node.parent_path() : node;
    const std::string name = disk.filename().string();
    if (depth == 0) {
        facts.diskName = name;
        facts.isReadOnly = flagIsSet(node / "ro") || flagIsSet(disk / "ro");
    }
    facts.isRemovable = facts.isRemovable || flagIsSet(disk / "removable") || startsWith(name, "mmcblk");
    facts.isMMC = facts.isMMC || startsWith(name, "mmcblk");
    facts.isLoop = facts.isLoop || startsWith(name, "loop");
    // Only names below sysfs are looked at, so a system root with "usb" in its own path cannot set
    // a flag.
    for (const auto& component : node.lexically_relative(sysfs)) {
        const std::string part = component.string();
        facts.isUSB = facts.isUSB || startsWith(part, "usb");
        facts.isMMC = facts.isMMC || startsWith(part, "mmc");
    }
    // A mapped device (encryption, LVM) takes the facts of the disks it lies on.
    if (depth >= 4) return;
    // Without a slaves folder error is set and the loop does not run. The depth test above ends
    // the recursion at the fifth level.
    std::filesystem::directory_iterator slaves(disk / "slaves", error), end;
    for (; !error && slaves != end; slaves.increment(error)) {
        std::error_code resolveError;
        const Path lower = std::filesystem::canonical(slaves->path(), resolveError);
        if (!resolveError) addFacts(facts, lower, sysfs, depth + 1);
    }
}

} // namespace

void setSystemRoot(Path root) {
    std::lock_guard lock(rootLock);
    rootStorage() = std::move(root);
}

Path systemRoot() {
    std::lock_guard lock(rootLock);
    return rootStorage();
}

bool Mount::hasOption(std::string_view option) const {
    return std::find(options.begin(), options.end(), option) != options.end();
}

std::vector<Mount> parseMountInfo(std::string_view text) {
    std::vector<Mount> mounts;
    for (auto line : split(text, '\n')) {
        const auto fields = split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // The optional tags before the dash vary in number, so type and source are counted from
        // it. In "36 35 8:17 / /media/usb rw shared:1 - ext4 /dev/sdb1 rw" the dash is at index 7,
        // dash[1] is ext4 and dash[2] the device. A line without a dash fails the last test.
        if (fields.size() < 10 || dash - fields.begin() < 6 || fields.end() - dash < 3) continue;
        Mount mount;
        const std::string_view device = fields[2];
        const auto colon = device.find(':');
        if (colon == std::string_view::npos) continue;
        // stoul throws on text without digits and on numbers too large; either drops just this
        // line.
        try {
            mount.major = unsigned(std::stoul(std::string(device.substr(0, colon))));
            mount.minor = unsigned(std::stoul(std::string(device.substr(colon + 1))));
        } catch (const std::exception&) {
            continue;
        }
        mount.root = unescaped(fields[3]);
        mount.mountPoint = unescaped(fields[4]);
        mount.options = optionList(fields[5]);
        mount.fileSystemType = unescaped(dash[1]);
        mount.source = unescaped(dash[2]);
        if (fields.end() - dash > 3) mount.superOptions = optionList(dash[3]);
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

std::optional<std::vector<Mount>> mountTable() {
    const auto text = readSmallFile(systemRoot() / "proc/self/mountinfo");
    if (!text) return std::nullopt;
    return parseMountInfo(*text);
}

std::optional<DiskFacts> diskFacts(const Mount& mount) {
    const auto node = deviceNode(mount);
    if (!node) return std::nullopt;
    std::error_code error;
    const Path sysfs = std::filesystem::canonical(systemRoot() / "sys", error);
    if (error) return std::nullopt;
    DiskFacts facts;
    addFacts(facts, *node, sysfs, 0);
    return facts;
}

bool isVolumeCandidate(const Mount& mount) {
    // btrfs mounts carry anonymous device numbers with major 0, so they are let through by type.
    return startsWith(mount.source, "/dev/") && (mount.major != 0 || mount.fileSystemType == "btrfs") &&
           mount.root == "/" && !isNetworkFileSystem(mount.fileSystemType);
}

VolumeValues volumeValues(const Mount& mount, bool withCapacities) {
    VolumeValues values;
    values.url = mount.mountPoint;
    values.isLocal = !isNetworkFileSystem(mount.fileSystemType);
    values.isRootFileSystem = mount.mountPoint == "/";
    values.isBrowsable = !isSystemMountPoint(mount.mountPoint);
    const bool mountedReadOnly =
        mount.hasOption("ro") || std::find(mount.superOptions.begin(), mount.superOptions.end(), "ro") != mount.superOptions.end();
    values.isReadOnly = mountedReadOnly;
    // Without facts the removable, ejectable and internal values stay absent, and read-only rests
    // on the mount options alone.
    if (const auto facts = diskFacts(mount)) {
        values.isRemovable = facts->isRemovable;
        values.isEjectable = facts->isRemovable || facts->isUSB || facts->isMMC;
        // A loop device is never internal, even when it is not ejectable.
        values.isInternal = !*values.isEjectable && !facts->isLoop;
        values.isReadOnly = mountedReadOnly || facts->isReadOnly;
    }
    struct statvfs capacity {};
    // withCapacities is tested first so that statvfs is not called unasked. Widening comes before
    // the multiplication: 262144 blocks of 4096 bytes are 1073741824 bytes.
    if (withCapacities && ::statvfs(mount.mountPoint.c_str(), &capacity) == 0) {
        values.totalCapacity = std::int64_t(capacity.f_blocks) * std::int64_t(capacity.f_frsize);
        values.availableCapacity = std::int64_t(capacity.f_bavail) * std::int64_t(capacity.f_frsize);
    }
    return values;
}

std::optional<std::string> label(const Mount& mount) {
    if (!startsWith(mount.source, "/dev/")) return std::nullopt;
    const Path device = systemRoot() / "dev" / mount.source.substr(5);
    blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
    if (!probe) return std::nullopt;
    std::optional<std::string> result;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL);
    const char* value = nullptr;
    std::size_t length = 0;
    // Only 0 counts as found; an ambivalent or failed probe also ends without a label. value
    // points into the probe's data, so it is copied before the probe is freed, and strnlen leaves
    // out a trailing NUL counted in length.
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "LABEL", &value, &length) == 0 && value) {
        std::string text(value, ::strnlen(value, length));
        if (!text.empty()) result = std::move(text);
    }
    blkid_free_probe(probe);
    return result;
}

std::vector<Mount> volumeMounts() {
    std::vector<Mount> mounts;
    const auto table = mountTable();
    if (!table) return mounts;
    for (const auto& mount : *table) {
        // Runs before the candidate test, so a tmpfs mounted over a volume's mount point hides
        // that volume.
        std::erase_if(mounts, [&](const Mount& earlier) { return earlier.mountPoint == mount.mountPoint; });
        if (isVolumeCandidate(mount)) mounts.push_back(mount);
    }
    return mounts;
}

std::optional<Mount> mountHolding(const Path& item) {
    std::error_code error;
    const Path resolved = std::filesystem::canonical(item, error);
    if (error) return std::nullopt;
    const auto table = mountTable();
    if (!table) return std::nullopt;
    const std::string path = resolved.string();
    const Mount* holder = nullptr;
    for (const auto& mount : *table) {
        if (!contains(mount.mountPoint, path)) continue;
        // Mount points that contain the same path and have equal length are the same point, so >=
        // lets the later mount win.
        if (!holder || mount.mountPoint.string().size() >= holder->mountPoint.string().size()) holder = &mount;
    }
    if (!holder) return std::nullopt;
    return *holder;
}

} // namespace platform::volumes
