/*
 * Gives the media tests two kinds of surroundings: a made-up sysfs and mount table in a temporary
 * folder, and a real card image mounted through a loop device. FakeSystem points the volume layer
 * at its tree on construction; disks must be added before the partitions or slaves that refer to
 * them, and mounts reach the table when write() is called. CardImage drives the system's own tools
 * through run() and records failures as text instead of throwing, so a test can skip itself.
 */
#include "tests/media/MediaSupport.h"

#include "platform/volumes/Volumes.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <cstdint>
#include <stdexcept>

// POSIX leaves this declaration to the program. run() passes it on, so the child gets the
// environment of the tests.
extern char** environ;

namespace media_tests {
namespace {

// Replaces whatever the file held, which lets write() be called again after more mounts were
// added.
void writeText(const Path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Mount table paths escape space, tab, newline and backslash as octal.
std::string escaped(const std::string& text) {
    // "My Card" becomes "My\040Card". The backslash itself is escaped too, or a folder really
    // named "a\040b" would be read back as "a b".
    std::string out;
    for (char c : text) {
        if (c == ' ')
            out += "\\040";
        else if (c == '\t')
            out += "\\011";
        else if (c == '\n')
            out += "\\012";
        else if (c == '\\')
            out += "\\134";
        else
            out += c;
    }
    return out;
}

} // namespace

void touch(const Path& path, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    const std::string bytes(size, 'x');
    file << bytes;
    // A failed open leaves the stream in a failed state as well, so this one check also covers a
    // path that cannot be created.
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

int run(const std::vector<std::string>& arguments, std::string* output) {
    std::vector<char*> argv;
    // The pointers borrow from `arguments`, which outlives the call. The cast is needed because
    // posix_spawnp takes char* entries, and the list must end with a null pointer.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and standard error share the pipe, so error messages of a tool end up in
    // `output` too.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    pid_t child = 0;
    // Looks the program up in PATH. The result is checked only after the pipe has been closed, so
    // a failed start leaks no descriptor.
    const int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    // The parent's write end is closed before this point. While it stayed open, read() would never
    // report the end and the loop below would hang, even after a failed start.
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting for the child. The other way round, a child with more output
    // than the pipe holds would block, and waitpid would never return.
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    ::close(pipeEnds[0]);
    if (output) *output = text;
    if (started != 0) return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    // A child ended by a signal has no exit status and is reported as -1, like one that never
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folders are made up front because the adders place links in them, and a link cannot be made
// in a folder that does not exist. The root is a setting outside the object, so it stays in force
// for other code in the process.
FakeSystem::FakeSystem() : root_(folder_ / "root") {
    std::filesystem::create_directories(root_ / "proc/self");
    std::filesystem::create_directories(root_ / "sys/dev/block");
    std::filesystem::create_directories(root_ / "sys/block");
    std::filesystem::create_directories(root_ / "sys/class/block");
    platform::volumes::setSystemRoot(root_);
}

// Goes back to "/" and not to the root set before, so two of these objects must not overlap: the
// end of one would take the tree away from the other.
FakeSystem::~FakeSystem() {
    platform::volumes::setSystemRoot("/");
}

// The folder below sys/ that holds the disks of a bus. The bus can be told from the path itself,
// by parts such as "usb2", "mmc_host" or "virtual".
Path FakeSystem::diskPath(Bus bus) const {
    switch (bus) {
    case Bus::sata: return "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block";
    case Bus::usb: return "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block";
    case Bus::mmc: return "devices/platform/soc/fe340000.mmc/mmc_host/mmc0/mmc0:aaaa/block";
    case Bus::virtualDisk: return "devices/virtual/block";
    }
    return {};
}

void FakeSystem::addDisk(const std::string& name, unsigned major, unsigned minor, Bus bus, bool removable,
                         bool readOnly) {
    // The disk's real folder lies under sys/devices, and the other places link to it. For "sdb"
    // with 8 and 16, sys/dev/block/8:16 leads there by number, sys/block/sdb and
    // sys/class/block/sdb by name.
    const Path relative = diskPath(bus) / name;
    const Path disk = root_ / "sys" / relative;
    std::filesystem::create_directories(disk);
    writeText(disk / "removable", removable ? "1\n" : "0\n");
    writeText(disk / "ro", readOnly ? "1\n" : "0\n");
    // Link targets are relative to the folder holding the link: two steps up from sys/dev/block
    // reach sys, one step from sys/block. The tree therefore works wherever the temporary folder
    // is.
    std::filesystem::create_directory_symlink(Path("../..") / relative,
                                              root_ / "sys/dev/block" / (std::to_string(major) + ":" + std::to_string(minor)));
    std::filesystem::create_directory_symlink(Path("..") / relative, root_ / "sys/block" / name);
    std::filesystem::create_directory_symlink(Path("../..") / relative, root_ / "sys/class/block" / name);
    // Partitions are looked up against disks_ alone, so they cannot be nested. Slaves are looked
    // up in devices_, which also holds partitions.
    disks_.emplace_back(name, relative);
    devices_.emplace_back(name, relative);
}

void FakeSystem::addPartition(const std::string& disk, const std::string& name, unsigned major, unsigned minor,
                              bool readOnly) {
    for (const auto& [diskName, relative] : disks_) {
        if (diskName != disk) continue;
        // A partition's folder lies inside that of its disk, so the disk is found by going one
        // folder up.
        const Path partition = relative / name;
        std::filesystem::create_directories(root_ / "sys" / partition);
        writeText(root_ / "sys" / partition / "partition", "1\n");
        writeText(root_ / "sys" / partition / "ro", readOnly ? "1\n" : "0\n");
        std::filesystem::create_directory_symlink(
            Path("../..") / partition, root_ / "sys/dev/block" / (std::to_string(major) + ":" + std::to_string(minor)));
        // There is no link in sys/block, which lists whole disks.
        std::filesystem::create_directory_symlink(Path("../..") / partition, root_ / "sys/class/block" / name);
        devices_.emplace_back(name, partition);
        return;
    }
    // An unknown disk is a mistake in the test, so it fails loudly instead of leaving an
    // incomplete tree.
    throw std::logic_error("no disk " + disk);
}

void FakeSystem::addSlave(const std::string& mapped, const std::string& lower) {
    Path mappedPath, lowerPath;
    // One pass finds both devices in either order. A path left empty means that the name was never
    // added.
    for (const auto& [name, relative] : devices_) {
        if (name == mapped) mappedPath = relative;
        if (name == lower) lowerPath = relative;
    }
    if (mappedPath.empty() || lowerPath.empty()) throw std::logic_error("no device " + mapped + " or " + lower);
    std::filesystem::create_directories(root_ / "sys" / mappedPath / "slaves");
    // Relative, as sysfs writes it: up from <mapped>/slaves to sys/.
    Path up;
    // For devices/virtual/block/dm-0 this gives four steps, which lead from its slaves folder up
    // to sys/devices. The extra ".." in the next line makes the fifth step, to sys.
    for (auto it = mappedPath.begin(); it != mappedPath.end(); ++it) up /= "..";
    std::filesystem::create_directory_symlink(up / ".." / lowerPath, root_ / "sys" / mappedPath / "slaves" / lower);
}

// Lies beside root_ and not inside it, so the absolute path put in the mount table is one that
// really exists.
Path FakeSystem::mountPoint(const std::string& name) const {
    const Path path = folder_ / "mnt" / name;
    std::filesystem::create_directories(path);
    return path;
}

void FakeSystem::addMount(unsigned major, unsigned minor, const std::string& root, const Path& mountPoint,
                          const std::string& options, const std::string& type, const std::string& source,
                          const std::string& superOptions) {
    // Numbers run from 20 by position in the table, so each line has its own.
    const int id = 20 + int(lines_.size());
    // Follows the layout of mountinfo: the lone "-" ends the optional fields, of which "shared:1"
    // is one. The card of systemDiskAndCard becomes "21 1 8:17 / <card> rw,nosuid shared:1 - vfat
    // /dev/sdb1 rw".
    lines_.push_back(std::to_string(id) + " 1 " + std::to_string(major) + ":" + std::to_string(minor) + " " +
                     escaped(root) + " " + escaped(mountPoint.string()) + " " + options + " shared:1 - " + type + " " +
                     escaped(source) + " " + superOptions);
}

// Writes the full table each time. Mounts added later stay invisible until the next call.
void FakeSystem::write() const {
    std::string text;
    for (const auto& line : lines_) text += line + "\n";
    writeText(root_ / "proc/self/mountinfo", text);
}

Path FakeSystem::systemDiskAndCard(const std::string& cardName) {
    addDisk("sda", 8, 0, Bus::sata, false);
    addPartition("sda", "sda2", 8, 2);
    // Minor 16 follows the numbering of sd disks, which take 16 numbers each: sda starts at 0, sdb
    // at 16, and its first partition is 17.
    addDisk("sdb", 8, 16, Bus::usb, true);
    addPartition("sdb", "sdb1", 8, 17);
    const Path card = mountPoint(cardName);
    addMount(8, 2, "/", "/", "rw,relatime", "ext4", "/dev/sda2");
    addMount(8, 17, "/", card, "rw,nosuid", "vfat", "/dev/sdb1");
    write();
    return card;
}

// Does not throw when a tool fails: mounted() stays false and problem() collects the reasons.
// After a fallback to ext2 problem() can hold text although the card is mounted, so mounted() is
// the one to ask.
CardImage::CardImage(bool withDCIM, const std::string& size) {
    if (::geteuid() != 0) {
        problem_ = "mounting a card image needs root";
        return;
    }
    image_ = folder_ / "card.img";
    mountPoint_ = folder_ / "mnt";
    std::filesystem::create_directories(mountPoint_);
    std::string output;
    const struct {
        std::vector<std::string> make;
        std::string type;
    } kinds[] = {
        {{"mkfs.vfat", "-n", label, image_.string()}, "vfat"},
        {{"mkfs.ext2", "-q", "-F", "-L", label, image_.string()}, "ext2"},
    };
    for (const auto& kind : kinds) {
        // Starts each attempt from a new file, so nothing of a failed format is left in the image.
        std::filesystem::remove(image_);
        if (run({"truncate", "-s", size, image_.string()}) != 0 || run(kind.make, &output) != 0) {
            problem_ += kind.make.front() + " failed: " + output + "; ";
            continue;
        }
        // Formatting can succeed where the kernel lacks the driver, so a kind counts only once its
        // mount has worked.
        if (run({"mount", "-t", kind.type, "-o", "loop", image_.string(), mountPoint_.string()}, &output) != 0) {
            problem_ += "mounting " + kind.type + " failed: " + output + "; ";
            continue;
        }
        mounted_ = true;
        type_ = kind.type;
        break;
    }
    // Made after mounting, so that the folders land on the card and not in the folder underneath
    // it.
    if (mounted_ && withDCIM) std::filesystem::create_directories(mountPoint_ / "DCIM/100CANON");
}

// Runs before the members are destroyed, so the card is unmounted before the temporary folder with
// its image is removed.
CardImage::~CardImage() {
    if (mounted_) run({"umount", mountPoint_.string()});
}

bool CardImage::unmount() {
    // When umount fails, as it does while a file is open there, mounted_ stays true and the
    // destructor tries again.
    if (!mounted_ || run({"umount", mountPoint_.string()}) != 0) return false;
    mounted_ = false;
    return true;
}

bool CardImage::mount() {
    // An empty type means the constructor never got an image mounted, so there is nothing to mount
    // again.
    if (mounted_ || type_.empty()) return false;
    mounted_ = run({"mount", "-t", type_, "-o", "loop", image_.string(), mountPoint_.string()}) == 0;
    return mounted_;
}

bool CardImage::remountReadOnly() {
    return run({"mount", "-o", "remount,ro", mountPoint_.string()}) == 0;
}

bool CardImage::cutDevice(std::uintmax_t bytes) {
    std::string output;
    // Lists the loop devices backed by the image, in lines such as "/dev/loop0: ...". With no such
    // device the output has no colon, and the call returns false.
    if (run({"losetup", "-j", image_.string()}, &output) != 0) return false;
    const auto colon = output.find(':');
    if (colon == std::string::npos) return false;
    const std::string device = output.substr(0, colon);
    // The file is shortened first, then losetup -c makes the kernel read its new size. Until then
    // the device would keep its old length.
    std::filesystem::resize_file(image_, bytes);
    return run({"losetup", "-c", device}) == 0;
}

} // namespace media_tests
