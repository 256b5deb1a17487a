// Real volumes: file-system images made with mkfs and loop-mounted, read through the real mount
// table and sysfs. Mounting needs root; where it is refused the tests skip and say why.

#include "Tessaly/media/MediaVolume.h"
#include "tests/media/MediaSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

using tessaly::MediaVolume;
using namespace media_tests;

namespace {

// Gathers the disk image log for as long as it lives. The hook captures this object, so the
// destructor has to clear it before the members go. There is one hook for the process: a second
// instance would take over the first one's messages, and its end would silence both.
class LogLines {
public:
    LogLines() {
        MediaVolume::setDiskImageLog([this](const std::string& message) {
            std::lock_guard lock(mutex_);
            lines_.push_back(message);
        });
    }
    ~LogLines() { MediaVolume::setDiskImageLog(nullptr); }
    bool has(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Matches the path exactly and returns a copy, which outlives the temporary list it was found in.
std::optional<MediaVolume> listed(const Path& url) {
    for (auto& v : MediaVolume::mounted())
        if (v.url == url) return v;
    return std::nullopt;
}

} // namespace

TEST(CardImage, WithoutDCIMIsNeitherListedNorProtected) {
    CardImage card(false);
    MOUNT_OR_SKIP(card);
    const Path root = card.mountPoint();
    touch(root / "Installer/setup.bin");
    LogLines log;
    // These two calls produce the messages looked up below, so the log has to be installed before
    // them.
    EXPECT_FALSE(listed(root));
    EXPECT_FALSE(MediaVolume::read(root));
    EXPECT_TRUE(log.has(root.string() + ": sysfs says image=true"));
    // errno 2 is ENOENT: being an image is not enough to be listed when the DCIM folder is
    // missing.
    EXPECT_TRUE(log.has(root.string() + ": DCIM stat errno=2, listed=false"));
    EXPECT_FALSE(MediaVolume::isOnProtectedMedia(root / "Installer/setup.bin"));
    EXPECT_FALSE(MediaVolume::isOnProtectedMedia(root / "new"));
}

TEST(CardImage, WithDCIMIsACardNamedByItsLabel) {
    CardImage card(true);
    MOUNT_OR_SKIP(card);
    const Path root = card.mountPoint();
    LogLines log;
    const auto volume = listed(root);
    ASSERT_TRUE(volume);
    EXPECT_TRUE(log.has(root.string() + ": DCIM stat errno=0, listed=true"));
    EXPECT_EQ(volume->name, CardImage::label);
    EXPECT_EQ(volume->kind(), MediaVolume::Kind::card);
    EXPECT_EQ(volume->systemImage(), "sdcard");
    EXPECT_TRUE(volume->hasDCIM);
    EXPECT_FALSE(volume->isReadOnly);
    // The kind is card although the removable flag is off, so that flag alone cannot decide it.
    EXPECT_FALSE(volume->isRemovable);
    ASSERT_TRUE(volume->totalCapacity);
    EXPECT_GT(*volume->totalCapacity, 10'000'000);
    EXPECT_TRUE(volume->usedFraction());

    const auto read = MediaVolume::read(root);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->name, CardImage::label);

    EXPECT_TRUE(MediaVolume::isOnProtectedMedia(root / "DCIM/100CANON"));
    EXPECT_TRUE(MediaVolume::isOnProtectedMedia(root / "Exports/2026/new")) << "a folder not made yet";
}

TEST(CardImage, MountedReadOnlyIsProtected) {
    CardImage card(false);
    MOUNT_OR_SKIP(card);
    const Path root = card.mountPoint();
    // Has to happen before the remount, after which nothing can be created on the volume.
    touch(root / "A.JPG");
    ASSERT_TRUE(card.remountReadOnly());
    EXPECT_TRUE(MediaVolume::isOnProtectedMedia(root / "A.JPG"));
    EXPECT_TRUE(MediaVolume::isOnProtectedMedia(root / "missing"));
    EXPECT_EQ(MediaVolume::protection(root / "A.JPG"), MediaVolume::Protection::readOnly) << "a disk, not a card";
}

TEST(CardImage, ReadOnlyCardSaysSo) {
    CardImage card(true);
    MOUNT_OR_SKIP(card);
    ASSERT_TRUE(card.remountReadOnly());
    const auto volume = listed(card.mountPoint());
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->isReadOnly);
    // Both reasons apply here, a DCIM folder and a read-only mount, and the card is the one
    // reported.
    EXPECT_EQ(MediaVolume::protection(card.mountPoint() / "DCIM"), MediaVolume::Protection::memoryCard);
}

TEST(RealSystem, RootAndMissingPathsElsewhereAreNotProtected) {
    fixtures::TemporaryFolder folder;
    EXPECT_FALSE(MediaVolume::isOnProtectedMedia("/"));
    EXPECT_FALSE(MediaVolume::isOnProtectedMedia(folder / "missing/deeper"));
    EXPECT_FALSE(MediaVolume::isOnProtectedMedia("relative/missing"));
    // Holds whatever else the machine running the test has mounted.
    for (const auto& volume : MediaVolume::mounted()) EXPECT_NE(volume.url, "/");
}
