#pragma once

// Helpers of the media suite: a fake system tree (mount table and sysfs) that the volume layer
// reads in place of the real one, files made by name, and running a program without a shell.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/Fixtures.h"

namespace media_tests {

using Path = std::filesystem::path;

// An empty file (or one of `size` bytes) with its folders.
void touch(const Path& path, std::size_t size = 0);

// Runs a program with arguments (no shell); the exit status, or -1 when it could not start.
// Its output goes to `output` when given.
int run(const std::vector<std::string>& arguments, std::string* output = nullptr);

// A fake "/": proc/self/mountinfo and the sysfs of a few disks, in a temporary folder. Mount
// points are real folders made under the same temporary folder (so capacities and DCIM folders
// can be read), except where a test names a literal path. The volume layer reads this tree
// while the object lives.
class FakeSystem {
public:
    enum class Bus { sata, usb, mmc, virtualDisk };

    FakeSystem();
    ~FakeSystem();

    // A whole disk ("sdb", major 8, minor 16) on a bus, with its flags.
    void addDisk(const std::string& name, unsigned major, unsigned minor, Bus bus, bool removable, bool readOnly = false);
    // A partition of a disk added before.
    void addPartition(const std::string& disk, const std::string& name, unsigned major, unsigned minor,
                      bool readOnly = false);

    // `mapped` (a disk added before, such as "dm-0") lies on `lower` (a disk or partition).
    void addSlave(const std::string& mapped, const std::string& lower);

    // A folder to mount on, made fresh.
    Path mountPoint(const std::string& name) const;

    // A line of the mount table.
    void addMount(unsigned major, unsigned minor, const std::string& root, const Path& mountPoint,
                  const std::string& options, const std::string& type, const std::string& source,
                  const std::string& superOptions = "rw");
    // Writes the mount table; the lines added so far.
    void write() const;

    // The common machine: a SATA system disk mounted at / and a card in a USB reader (vfat,
    // mounted at a fresh folder `cardName`), with the mount table written. Returns the card's
    // mount point.
    Path systemDiskAndCard(const std::string& cardName);

    const Path& root() const { return root_; }

private:
    Path diskPath(Bus bus) const;

    fixtures::TemporaryFolder folder_;
    Path root_;
    std::vector<std::string> lines_;
    std::vector<std::pair<std::string, Path>> disks_;  // name -> its sysfs folder
    std::vector<std::pair<std::string, Path>> devices_;  // disks and partitions
};

// A card image, loop-mounted: FAT as cameras write it; where the kernel has no FAT driver, ext2
// stands in (the loop device and the rules are the same). Needs root; problem() says why there
// is none.
class CardImage {
public:
    static constexpr const char* label = "VZCARD";

    explicit CardImage(bool withDCIM, const std::string& size = "16M");
    ~CardImage();
    CardImage(const CardImage&) = delete;
    CardImage& operator=(const CardImage&) = delete;

    bool remountReadOnly();
    // Unmounts the image, and mounts it again at the same place.
    bool unmount();
    bool mount();
    // Makes the device end at `bytes`, as if the card were pulled: reads beyond fail.
    bool cutDevice(std::uintmax_t bytes);

    bool mounted() const { return mounted_; }
    const std::string& problem() const { return problem_; }
    const std::string& type() const { return type_; }
    const Path& mountPoint() const { return mountPoint_; }

private:
    fixtures::TemporaryFolder folder_;
    Path image_;
    Path mountPoint_;
    bool mounted_ = false;
    std::string problem_;
    std::string type_;
};

} // namespace media_tests

// Skips the test without a mounted card image, saying why; notes a stand-in file system.
#define MOUNT_OR_SKIP(card)                                                      \
    if (!(card).mounted()) GTEST_SKIP() << "no card image: " << (card).problem(); \
    if ((card).type() != "vfat") std::cout << "[ NOTE ] FAT cannot be mounted here; an ext2 image stands in\n"
