/*
 * Checks how mounted file systems become a list of offered volumes, and how a path is judged
 * protected or not. The record tests hand plain values to MediaVolume; the machine tests describe
 * disks and mounts in a FakeSystem, call write(), and then query the static functions, which look
 * the facts up again. Tests that add mounts of their own therefore call write() a second time
 * before they ask. Listing and protection are separate rules: a volume that is not offered can
 * still be protected, and an offered one can be writable without restriction.
 */
#include "Tessaly/export/ExportPlan.h"
#include "Tessaly/media/MediaVolume.h"
#include "platform/volumes/Volumes.h"
#include "tests/media/MediaSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <unordered_set>

using tessaly::MediaVolume;
using namespace media_tests;

namespace {

// Collects the disk-image log while it lives.
class LogCapture {
public:
    // The callback keeps a pointer to this object. The mutex member makes the class neither
    // copyable nor movable, so that pointer stays good until the destructor takes the callback
    // away.
    LogCapture() {
        MediaVolume::setDiskImageLog([this](const std::string& message) {
            std::lock_guard lock(mutex_);
            lines_.push_back(message);
        });
    }
    // Clears the log instead of restoring an earlier one, so captures must not be nested: the end
    // of an inner one would silence the outer one as well.
    ~LogCapture() { MediaVolume::setDiskImageLog(nullptr); }
    std::vector<std::string> lines() const {
        // Returns a copy made under the lock, so callers can search it while further messages
        // arrive.
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Compares whole messages, not parts of them, so a test must spell out the path and the
    // complete wording.
    bool has(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Uses the constructor that takes no capacities. Only the name, the removable flag and the DCIM
// flag vary, which are the inputs that ordering and kind() depend on here.
MediaVolume volume(const std::string& name, bool removable, bool hasDCIM = false) {
    return MediaVolume("/media/" + name, name, removable, true, false, hasDCIM);
}

std::vector<std::string> names(const std::vector<MediaVolume>& volumes) {
    std::vector<std::string> all;
    for (const auto& v : volumes) all.push_back(v.name);
    return all;
}

} // namespace

// The rule is a pure function of nine facts. Most refused rows are removable and ejectable, which
// shows that their one disqualifying fact outweighs both. The last row is the reverse: a disk
// image that is internal, fixed and not ejectable is still listed, because it has a DCIM folder.
TEST(MediaVolumeRecord, ListingRule) {
    struct Case {
        const char* what;
        const char* path;
        // Declared in the order in which isListed takes its arguments, so a row can be read as a
        // call.
        bool root, local, browsable, internal, removable, ejectable, image, dcim;
        bool listed;
    };
    const Case cases[] = {
        {"the root path", "/", false, true, true, false, true, true, false, false, false},
        {"the root file system", "/media/a", true, true, true, false, true, true, false, false, false},
        {"removable, local, browsable", "/media/a", false, true, true, true, true, false, false, false, true},
        {"not local", "/media/a", false, false, true, false, true, true, false, false, false},
        {"not browsable", "/media/a", false, true, false, false, true, true, false, false, false},
        {"internal, fixed, not ejectable", "/media/a", false, true, true, true, false, false, false, false, false},
        {"internal but ejectable", "/media/a", false, true, true, true, false, true, false, false, true},
        {"not internal", "/media/a", false, true, true, false, false, false, false, false, true},
        {"under /System/, even removable", "/System/Volumes/x", false, true, true, false, true, true, false, false, false},
        {"disk image without DCIM", "/media/a", false, true, true, false, true, true, true, false, false},
        {"disk image with DCIM", "/media/a", false, true, true, true, false, false, true, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaVolume::isListed(c.path, c.root, c.local, c.browsable, c.internal, c.removable, c.ejectable,
                                        c.image, c.dcim),
                  c.listed)
            << c.what;
}

// Either the removable flag or a DCIM folder is enough to make a card; with neither, the volume is
// a drive.
TEST(MediaVolumeRecord, KindSymbolAndUsedFraction) {
    EXPECT_EQ(volume("a", true).kind(), MediaVolume::Kind::card);
    EXPECT_EQ(volume("a", false, true).systemImage(), "sdcard");
    EXPECT_EQ(volume("a", false).systemImage(), "externaldrive");

    struct Case {
        std::optional<std::int64_t> total, available;
        std::optional<double> fraction;
    };
    // The fraction is (total - available) / total, held between 0 and 1. With 100 and 25 it is 75
    // / 100 = 0.75; with 100 and 150 it would be -0.5 and becomes 0; with 100 and -50 it would be
    // 1.5 and becomes 1. A zero total or a missing figure gives no fraction at all.
    const Case cases[] = {{100, 25, 0.75}, {100, 150, 0.0}, {100, -50, 1.0}, {0, 0, std::nullopt},
                          {std::nullopt, 25, std::nullopt}, {100, std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        const MediaVolume v("/media/x", "x", true, true, false, c.total, c.available, false);
        // Exact comparison works because 0.75, 0 and 1 have exact binary forms. The -1 only stands
        // for a missing figure in the failure message.
        EXPECT_EQ(v.usedFraction(), c.fraction) << c.total.value_or(-1) << " " << c.available.value_or(-1);
    }
    // Equal records must hash alike to work in unordered containers. After the change only
    // inequality is checked, since different records may share a hash.
    const MediaVolume a("/media/x", "x", true, true, false, 1, 2, false);
    MediaVolume b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<MediaVolume>{}(a), std::hash<MediaVolume>{}(b));
    b.availableCapacity = 3;
    EXPECT_NE(a, b);
    EXPECT_EQ(MediaVolume("/m", "m", true, true, false, true).totalCapacity, std::nullopt);
}

// Digits compare by value, so "Card 2" and "card 3" precede "Card 10", where plain text order
// would put "Card 10" first. Letter case does not separate the cards. "Zulu" is not removable, but
// its DCIM flag puts it among the cards and so ahead of "Alpha".
TEST(MediaVolumeRecord, CardsFirstThenNamesInNaturalOrder) {
    const auto sorted = MediaVolume::sorted(
        {volume("Alpha", false), volume("Card 10", true), volume("card 3", true), volume("Card 2", true),
         volume("Zulu", false, true), volume("alpha", false)});
    EXPECT_EQ(names(sorted), (std::vector<std::string>{"Card 2", "card 3", "Card 10", "Zulu", "Alpha", "alpha"}));
}

// A machine as sysfs and the mount table describe it: a SATA system disk, a USB card reader,
// an SD slot, a USB SSD, a disk image, and mounts that are no volumes.
class FakeMachine : public ::testing::Test {
protected:
    // Mounts are tied to disks by device number: 8:17 is sdb1, 179:1 is mmcblk0p1. A mount whose
    // number matches no disk or partition here has no description behind it, so the pairs must be
    // kept in step.
    void SetUp() override {
        system.addDisk("sda", 8, 0, FakeSystem::Bus::sata, false);
        system.addPartition("sda", "sda2", 8, 2);
        system.addPartition("sda", "sda3", 8, 3);
        system.addDisk("sdb", 8, 16, FakeSystem::Bus::usb, true);
        system.addPartition("sdb", "sdb1", 8, 17);
        // The removable flag is false as for a fixed disk, so the slot can count as removable only
        // through its bus.
        system.addDisk("mmcblk0", 179, 0, FakeSystem::Bus::mmc, false);
        system.addPartition("mmcblk0", "mmcblk0p1", 179, 1);
        system.addDisk("sdc", 8, 32, FakeSystem::Bus::usb, false);
        system.addPartition("sdc", "sdc1", 8, 33);
        system.addDisk("loop4", 7, 4, FakeSystem::Bus::virtualDisk, false);

        // The space in this name makes the table hold an escaped mount point, which the parsing
        // test relies on.
        reader = system.mountPoint("EOS DIGITAL");
        slot = system.mountPoint("SDSLOT");
        ssd = system.mountPoint("Backup");
        data = system.mountPoint("data");
        image = system.mountPoint("image");
        // The order and number of these mounts are part of the parsing test: it expects twelve
        // entries and takes the fifth to be the card reader. Add further mounts in the single
        // tests instead.
        system.addMount(8, 2, "/", "/", "rw,relatime", "ext4", "/dev/sda2");
        system.addMount(0, 22, "/", "/proc", "rw", "proc", "proc");
        system.addMount(0, 25, "/", system.mountPoint("tmp"), "rw", "tmpfs", "tmpfs");
        system.addMount(8, 3, "/", data, "ro,relatime", "ext4", "/dev/sda3", "ro");
        system.addMount(8, 17, "/", reader, "rw,nosuid", "vfat", "/dev/sdb1");
        system.addMount(179, 1, "/", slot, "rw", "exfat", "/dev/mmcblk0p1");
        system.addMount(8, 33, "/", ssd, "rw", "ext4", "/dev/sdc1");
        // The same device as the SSD, but with "/photos" as its root within the file system. That
        // marks a bind mount, which must not show the SSD a second time.
        system.addMount(8, 33, "/photos", system.mountPoint("bound"), "rw", "ext4", "/dev/sdc1");
        system.addMount(7, 4, "/", image, "ro", "squashfs", "/dev/loop4", "ro");
        system.addMount(0, 50, "/", system.mountPoint("share"), "rw", "nfs4", "server:/share");
        system.addMount(0, 51, "/", system.mountPoint("archive"), "ro", "nfs4", "server:/archive", "ro");
        // The card's own partition again, at a system location. Its disk facts equal the reader's,
        // so only the mount point can keep it off the list.
        system.addMount(8, 17, "/", "/boot/efi", "rw", "vfat", "/dev/sdb1");
        system.write();
    }

    // Asks for the whole list anew on each call, so changes a test makes in the folders between
    // two calls are seen. Empty when the volume is mounted but not offered.
    std::optional<MediaVolume> listed(const Path& url) {
        for (auto& v : MediaVolume::mounted())
            if (v.url == url) return v;
        return std::nullopt;
    }

    // The test framework builds a new fixture for each test, so added mounts and DCIM entries do
    // not carry over from one test to the next.
    FakeSystem system;
    Path reader, slot, ssd, data, image;
};

TEST_F(FakeMachine, ParsesTheMountTable) {
    const auto table = platform::volumes::mountTable();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 12u);
    // The fifth addMount call of SetUp. The size is asserted first because this index would
    // otherwise reach past the end.
    const auto& card = (*table)[4];
    EXPECT_EQ(card.mountPoint, reader);  // "\040" decoded
    EXPECT_EQ(card.major, 8u);
    EXPECT_EQ(card.minor, 17u);
    EXPECT_EQ(card.fileSystemType, "vfat");
    EXPECT_EQ(card.source, "/dev/sdb1");
    EXPECT_TRUE(card.hasOption("nosuid"));
    // Four lines that must each be dropped without an error: one word, too few fields, an empty
    // line, and a device number that is not numeric.
    EXPECT_EQ(platform::volumes::parseMountInfo("garbage\n1 2\n\n36 35 x:y / /m rw - ext4 /dev/a rw\n").size(), 0u);
}

TEST_F(FakeMachine, ListsCardsAndDrivesOnly) {
    const auto volumes = MediaVolume::mounted();
    std::vector<Path> urls;
    for (const auto& v : volumes) urls.push_back(v.url);
    // Cards (the reader, the SD slot) before the drive, each by name; the system disk, the
    // read-only internal partition, the image without DCIM, pseudo, network, bind and boot
    // mounts are left out.
    EXPECT_EQ(urls, (std::vector<Path>{reader, slot, ssd}));

    const auto card = listed(reader);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->name, "EOS DIGITAL");  // no label here: the folder's name
    EXPECT_TRUE(card->isRemovable);
    EXPECT_TRUE(card->isEjectable);
    EXPECT_FALSE(card->isReadOnly);
    EXPECT_EQ(card->systemImage(), "sdcard");
    // The mount points are ordinary folders, so the figures come from the real disk below them.
    // Only their presence and sign can be checked.
    EXPECT_TRUE(card->totalCapacity && *card->totalCapacity > 0);
    EXPECT_TRUE(card->availableCapacity);

    const auto sd = listed(slot);
    ASSERT_TRUE(sd);
    EXPECT_TRUE(sd->isRemovable) << "an SD slot reports removable 0";
    EXPECT_EQ(sd->kind(), MediaVolume::Kind::card);

    const auto drive = listed(ssd);
    ASSERT_TRUE(drive);
    // A USB disk with the removable flag off can be ejected but is not removable. kind() goes by
    // removable, so this stays a drive.
    EXPECT_FALSE(drive->isRemovable);
    EXPECT_TRUE(drive->isEjectable);
    EXPECT_EQ(drive->kind(), MediaVolume::Kind::drive);
    EXPECT_FALSE(drive->hasDCIM);

    // A DCIM folder makes the drive a card; a file of that name does not.
    touch(ssd / "DCIM");
    EXPECT_EQ(listed(ssd)->kind(), MediaVolume::Kind::drive);
    // The file has to go first, because a folder cannot be created while a file holds its name.
    std::filesystem::remove(ssd / "DCIM");
    std::filesystem::create_directory(ssd / "DCIM");
    EXPECT_EQ(listed(ssd)->kind(), MediaVolume::Kind::card);
    EXPECT_TRUE(listed(ssd)->hasDCIM);
}

// read() applies the same listing rule as mounted() to a single path and gives nothing for a
// volume that the list would leave out.
TEST_F(FakeMachine, ReadsOneVolume) {
    const auto card = MediaVolume::read(reader);
    ASSERT_TRUE(card);
    auto same = *listed(reader);
    same.availableCapacity = card->availableCapacity;  // the disk below the fake tree is in use
    EXPECT_EQ(*card, same);
    EXPECT_FALSE(MediaVolume::read("/"));
    EXPECT_FALSE(MediaVolume::read(data)) << "internal";
    EXPECT_FALSE(MediaVolume::read(image)) << "a disk image without DCIM";
    EXPECT_FALSE(MediaVolume::read(system.mountPoint("share"))) << "network";
    // read() does not climb to the volume that holds a path, although this one would lie on a
    // listed card. protection() does climb.
    EXPECT_FALSE(MediaVolume::read(reader / "missing"));
}

// Protection is asked about paths, not volumes: the path is traced to the mount it lies on, or
// would lie on once created, and that mount is judged even when it is never listed.
TEST_F(FakeMachine, ProtectedMedia) {
    touch(reader / "DCIM/100CANON/IMG_0001.JPG");
    touch(ssd / "Photos/A.JPG");
    touch(data / "A.JPG");
    using enum MediaVolume::Protection;
    struct Case {
        Path path;
        MediaVolume::Protection protection;
    };
    // The last row starts with the reader's path but leads to the SSD through "..", so comparing
    // path text with mount points would wrongly give memoryCard. The image is merely readOnly
    // because it has no DCIM entry yet.
    const Case cases[] = {
        {reader / "DCIM/100CANON/IMG_0001.JPG", memoryCard},
        {reader, memoryCard},
        {reader / "new/folder/about/to/be/made", memoryCard},  // judged by the card it would be made on
        {slot / "Export", memoryCard},                          // removable by being an SD slot
        {ssd / "Photos/A.JPG", none},
        {ssd / "missing/folder", none},
        {data / "A.JPG", readOnly},                             // a read-only disk, no card
        {image, readOnly},                                      // read-only image
        {system.mountPoint("tmp") / "x", none},
        {system.mountPoint("share") / "x", none},         // a writable network volume
        {system.mountPoint("archive") / "x", readOnly},   // a read-only one
        {"/", none},
        {reader / ".." / "Backup" / "Photos", none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MediaVolume::protection(c.path), c.protection) << c.path;
        // The yes-or-no form must agree with the detailed one: anything other than none counts as
        // protected, read-only volumes included.
        EXPECT_EQ(MediaVolume::isOnProtectedMedia(c.path), c.protection != none) << c.path;
    }
    // Export planning asks the same rule unless told otherwise.
    EXPECT_TRUE(tessaly::ExportPlan::isOnProtectedMedia(reader / "Exports"));
    EXPECT_FALSE(tessaly::ExportPlan::isOnProtectedMedia(ssd / "Exports"));

    // A drive with an entry "DCIM" at its root (even a file) is protected, whatever folder is asked.
    touch(ssd / "DCIM");
    // This is wider than kind(), which still calls the volume a drive when DCIM is only a file.
    // Protection looks at the root of the volume, so a path outside DCIM is covered as well.
    EXPECT_EQ(MediaVolume::protection(ssd / "Photos/A.JPG"), memoryCard);
    EXPECT_TRUE(MediaVolume::isOnProtectedMedia(ssd / "missing/folder"));
}

// The link lies on a writable tmpfs mount and the card behind it decides. "card/new" does not
// exist, so the link has to be resolved before the missing last part is considered. The neighbour
// "new" stays unprotected.
TEST_F(FakeMachine, SymbolicLinkToACardIsOnTheCard) {
    const Path home = system.mountPoint("tmp") / "home";
    std::filesystem::create_directories(home);
    std::filesystem::create_directory_symlink(reader, home / "card");
    EXPECT_TRUE(MediaVolume::isOnProtectedMedia(home / "card"));
    EXPECT_TRUE(MediaVolume::isOnProtectedMedia(home / "card/new"));
    EXPECT_FALSE(MediaVolume::isOnProtectedMedia(home / "new"));
}

// The capture has to exist before mounted() runs, since the messages are sent during that call.
TEST_F(FakeMachine, LogsTheDiskImageTestForEveryVolume) {
    LogCapture log;
    std::filesystem::create_directory(image / "DCIM");  // folders of a read-only image: here writable
    const auto volumes = MediaVolume::mounted();
    EXPECT_TRUE(log.has(reader.string() + ": sysfs says image=false"));
    EXPECT_TRUE(log.has("/: sysfs says image=false")) << "the startup volume is examined too";
    EXPECT_TRUE(log.has(image.string() + ": sysfs says image=true"));
    EXPECT_TRUE(log.has(image.string() + ": DCIM stat errno=0, listed=true"));
    const auto imageVolume = listed(image);
    ASSERT_TRUE(imageVolume);
    // The new DCIM folder does two things: it lets the image through the listing rule and it makes
    // the volume a card.
    EXPECT_EQ(imageVolume->kind(), MediaVolume::Kind::card);
    EXPECT_TRUE(imageVolume->isReadOnly);
}

TEST_F(FakeMachine, AVolumeSysfsDoesNotDescribe) {
    const Path unknown = system.mountPoint("unknown");
    // No disk or partition was added with the number 259:7, so the lookup has only the mount table
    // to go by.
    system.addMount(259, 7, "/", unknown, "rw", "ext4", "/dev/nvme9n1p1");
    system.write();
    LogCapture log;
    const auto v = MediaVolume::read(unknown);
    EXPECT_TRUE(log.has(unknown.string() + ": no disk description says image=false"));
    // Nothing says it is internal: it is offered as a drive, and it is not protected.
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind(), MediaVolume::Kind::drive);
    EXPECT_FALSE(MediaVolume::isOnProtectedMedia(unknown));
}

// A mapped device is virtual and not removable in its own right, so its facts must come from the
// disk beneath: dm-0 from the card reader, dm-1 from the disk image, dm-2 from the internal disk.
TEST_F(FakeMachine, MappedDevicesTakeTheFactsOfTheirDisks) {
    system.addDisk("dm-0", 253, 0, FakeSystem::Bus::virtualDisk, false);
    system.addSlave("dm-0", "sdb1");
    system.addDisk("dm-1", 253, 1, FakeSystem::Bus::virtualDisk, false);
    system.addSlave("dm-1", "loop4");
    system.addDisk("dm-2", 253, 2, FakeSystem::Bus::virtualDisk, false);
    system.addSlave("dm-2", "sda3");
    const Path secret = system.mountPoint("Secret");
    const Path imaged = system.mountPoint("Imaged");
    const Path home = system.mountPoint("home");
    system.addMount(253, 0, "/", secret, "rw", "ext4", "/dev/mapper/luks-card");
    system.addMount(253, 1, "/", imaged, "rw", "ext4", "/dev/mapper/image");
    system.addMount(253, 2, "/", home, "rw", "ext4", "/dev/mapper/home");
    system.write();
    LogCapture log;
    const auto card = listed(secret);
    // Being listed without a DCIM folder also shows that a virtual device is not taken for a disk
    // image merely because it is virtual.
    ASSERT_TRUE(card) << "an encrypted card is still a card";
    EXPECT_TRUE(card->isRemovable);
    EXPECT_TRUE(MediaVolume::isOnProtectedMedia(secret / "x"));
    EXPECT_FALSE(listed(imaged));
    EXPECT_TRUE(log.has(imaged.string() + ": sysfs says image=true"));
    EXPECT_FALSE(listed(home)) << "internal";
    // Internal keeps a volume off the list but does not protect it; this one is mounted writable.
    EXPECT_FALSE(MediaVolume::isOnProtectedMedia(home / "x"));
}

// The tmpfs mount comes later in the table and hides the card at the same folder. Files written
// there would not reach the card, so it is neither listed nor protected.
TEST_F(FakeMachine, OvermountedPointCountsAsItsLastMount) {
    system.addMount(0, 60, "/", reader, "rw", "tmpfs", "tmpfs");
    system.write();
    EXPECT_FALSE(listed(reader));
    EXPECT_FALSE(MediaVolume::isOnProtectedMedia(reader / "x"));
}

// Without a mount table nothing is known about an existing path, and the answer errs towards
// protecting it. The listing functions err the other way and offer nothing.
TEST(MediaVolumeWithoutFacts, ExistingPathIsProtectedAMissingOneIsNot) {
    FakeSystem system;  // no mount table at all
    fixtures::TemporaryFolder folder;
    touch(folder / "A.JPG");
    EXPECT_TRUE(MediaVolume::isOnProtectedMedia(folder / "A.JPG"));
    EXPECT_TRUE(MediaVolume::mounted().empty());
    EXPECT_FALSE(MediaVolume::read(folder.path()));
}

// The first line has two optional fields before the lone "-" and the second has none, so the
// parser must look for the separator and not count fields. Escapes are octal: \040 is a space,
// \134 a backslash, \011 a tab.
TEST(MountTable, EscapesAndDamagedText) {
    const std::string good =
        "36 35 8:17 / /media/ana/EOS\\040DIGITAL\\134x rw,nosuid shared:7 master:1 - vfat /dev/sdb1 rw,fmask=0022\n"
        "37 35 0:50 / /mnt/share rw - nfs4 server:/share\\011tab rw\n";
    const auto mounts = platform::volumes::parseMountInfo(good);
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].mountPoint, "/media/ana/EOS DIGITAL\\x");
    EXPECT_EQ(mounts[0].superOptions, (std::vector<std::string>{"rw", "fmask=0022"}));
    EXPECT_EQ(mounts[1].source, "server:/share\ttab");
    EXPECT_TRUE(mounts[1].superOptions.size() == 1);
    EXPECT_FALSE(platform::volumes::isVolumeCandidate(mounts[1]));
    EXPECT_TRUE(platform::volumes::isVolumeCandidate(mounts[0]));

    // Cut anywhere, bytes flipped: lines are read or passed over, never more than there are.
    std::mt19937 random(26);
    for (std::size_t cut = 0; cut <= good.size(); ++cut)
        EXPECT_LE(platform::volumes::parseMountInfo(good.substr(0, cut)).size(), 2u);
    for (int round = 0; round < 2000; ++round) {
        std::string damaged = good;
        for (int i = 0; i < 4; ++i) damaged[random() % damaged.size()] = char(random());
        // Four bytes are changed per round and each can become a line break at most, so two lines
        // can grow to no more than six.
        EXPECT_LE(platform::volumes::parseMountInfo(damaged).size(), 6u);
    }
    // The major number does not fit in 64 bits; the line is dropped, not wrapped to some other
    // device.
    EXPECT_TRUE(platform::volumes::parseMountInfo("1 2 99999999999999999999:1 / /m rw - ext4 /dev/a rw\n").empty());
    // An escape needs three digits. With only two the backslash and digits stay as they are.
    EXPECT_EQ(platform::volumes::parseMountInfo("1 2 8:1 / /m\\04 rw - ext4 /dev/a rw\n").front().mountPoint, "/m\\04");
}
