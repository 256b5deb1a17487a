// The device monitor: listing off the main thread with only the latest listing published, and
// following the volume events, first from a fake source, then from the real mount table.

#include <gtest/gtest.h>

#include <algorithm>

#include "VodazVivo/devices/DeviceMonitor.h"
#include "tests/devices/DeviceSupport.h"
#include "tests/media/MediaSupport.h"

namespace device_tests {
namespace {

using tessaly::MediaVolume;
using vodaz::DeviceMonitor;
using Volumes = std::vector<MediaVolume>;

// Holds what the tests share with the monitor: the gate its listings wait at, the handlers it
// subscribed with and the mount points it reported gone. Listings are numbered by the gate in the
// order they start, so a test can let a later one finish before an earlier one.
class Monitor : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    // A monitor whose listings wait for `gate` and whose events the test fires.
    std::unique_ptr<DeviceMonitor> make() {
        // A listing may still stand in the gate when its monitor is destroyed, so the lister owns
        // a share of the gate and does not point into the test.
        auto monitor = std::make_unique<DeviceMonitor>([gate = gate] { return gate->wait(); },
                                                       std::make_unique<FakeVolumeEvents>(events));
        monitor->setOnVolumeGone([gone = gone](const Path& root) { gone->push_back(root); });
        return monitor;
    }

    std::shared_ptr<Gate<Volumes>> gate = std::make_shared<Gate<Volumes>>();
    // The monitor owns the event source itself; through this shared state the test still reaches
    // the handlers.
    std::shared_ptr<FakeVolumeEvents::State> events = std::make_shared<FakeVolumeEvents::State>();
    std::shared_ptr<std::vector<Path>> gone = std::make_shared<std::vector<Path>>();
};

TEST_F(Monitor, StartsOnceAndPublishesOnlyTheLatestListing) {
    auto monitor = make();
    const auto count = countSignal(monitor.get(), &DeviceMonitor::volumesChanged);

    monitor->start();
    monitor->start();
    EXPECT_EQ(events->subscriptions, 1);
    // The first listing has to be in the gate before refresh() asks for another, or it would not
    // be certain which one is call 0.
    ASSERT_TRUE(waitUntil([&] { return gate->calls() == 1; }));
    monitor->refresh();
    ASSERT_TRUE(waitUntil([&] { return gate->calls() == 2; }));

    gate->answer(1, {volume("/media/B")});
    ASSERT_TRUE(waitUntil([&] { return !monitor->volumes().empty(); }));
    gate->answer(0, {volume("/media/A")});  // the older listing ends last and is dropped
    // Both calls are answered by now, so nothing holds the pool, and the older result has had its
    // chance to be published.
    settle();
    EXPECT_EQ(monitor->volumes(), Volumes{volume("/media/B")});
    EXPECT_EQ(gate->calls(), 2) << "a second start lists nothing";
    EXPECT_EQ(*count, 1);

    // The same list again is stored silently; a change of free space republishes.
    monitor->refresh();
    // Answered in advance: the listing finds its result ready, so settle() cannot hang on it.
    gate->answer(2, {volume("/media/B")});
    settle();
    EXPECT_EQ(*count, 1);
    monitor->refresh();
    // Same mount point and name, but now with 1000 bytes available, which makes the list a
    // different one.
    gate->answer(3, {volume("/media/B", 1000)});
    settle();
    EXPECT_EQ(*count, 2);
}

TEST_F(Monitor, AListingThatEndsAfterTheMonitorIsGoneIsDropped) {
    auto monitor = make();
    monitor->start();
    ASSERT_TRUE(waitUntil([&] { return gate->calls() == 1; }));
    // The listing is still held. Its answer comes when the monitor no longer exists, and settle()
    // then delivers whatever was posted for it; the test passes if that touches nothing.
    monitor.reset();
    gate->answer(0, {volume("/media/A")});
    settle();
}

TEST_F(Monitor, ARenameRefreshesAndAnUnmountReportsEveryGoneMountPointFirst) {
    auto monitor = make();
    monitor->start();
    gate->answer(0, {volume("/media/A"), volume("/media/B")});
    ASSERT_TRUE(waitUntil([&] { return monitor->volumes().size() == 2; }));

    events->handlers.volumesChanged();
    // The mount point stays and the name changes, so the wait below looks at the name, not at the
    // number of volumes.
    gate->answer(1, {volume("/media/A"), MediaVolume("/media/B", "RENAMED", true, true, false, true)});
    ASSERT_TRUE(waitUntil([&] { return monitor->volumes().back().name == "RENAMED"; }));
    EXPECT_TRUE(gone->empty()) << "a rename is no unmount";

    // One never listed is reported too: the hook decides whether it matters.
    events->handlers.mountsChanged({"/media/A", "/mnt/never-listed"});
    EXPECT_EQ(*gone, (std::vector<Path>{"/media/A", "/mnt/never-listed"})) << "reported before the listing";
    // Listing 2 was held until here, so the reports checked above cannot have come from its
    // result.
    gate->answer(2, {MediaVolume("/media/B", "RENAMED", true, true, false, true)});
    ASSERT_TRUE(waitUntil([&] { return monitor->volumes().size() == 1; }));
    EXPECT_EQ(gate->calls(), 3) << "one listing for the whole change";

    // A change of the table that unmounted nothing only refreshes.
    events->handlers.mountsChanged({});
    gate->answer(3, {});
    ASSERT_TRUE(waitUntil([&] { return monitor->volumes().empty(); }));
    EXPECT_EQ(gone->size(), 2u);
}

// Compares whole paths as they are written, so `root` has to be in the form the listing uses.
bool lists(const DeviceMonitor& monitor, const Path& root) {
    return std::any_of(monitor.volumes().begin(), monitor.volumes().end(),
                       [&](const MediaVolume& volume) { return volume.url == root; });
}

TEST(MonitorOfTheSystem, ACardLoopMountedAppearsAndItsUnmountIsReportedOnce) {
    ensureApplication();
    media_tests::CardImage card(true);
    MOUNT_OR_SKIP(card);
    // This first mount yields the canonical path to compare with. The card is unmounted again
    // before the monitor starts, so that its arrival can be observed.
    const Path root = std::filesystem::canonical(card.mountPoint());
    ASSERT_TRUE(card.unmount());

    // No bus: the mount table alone.
    DeviceMonitor monitor({}, std::make_unique<platform::workspace::SystemVolumeEvents>(
                                  QDBusConnection(QStringLiteral("no bus")), "/proc/self/mountinfo"));
    int goneCalls = 0;
    // Adds 1 for this card and 0 for others, so a different volume that leaves the system
    // meanwhile does not disturb the count.
    monitor.setOnVolumeGone([&](const Path& gone) { goneCalls += gone == root; });
    monitor.start();
    // Lets the first listing finish, so that the check below sees a real list and not one still to
    // come.
    settle();
    ASSERT_FALSE(lists(monitor, root));

    ASSERT_TRUE(card.mount());
    ASSERT_TRUE(waitUntil([&] { return lists(monitor, root); })) << "the mount was not followed";
    // The wait has just seen the volume and no event is processed in between, so the search finds
    // it and the result can be dereferenced.
    const auto listed = std::find_if(monitor.volumes().begin(), monitor.volumes().end(),
                                     [&](const MediaVolume& volume) { return volume.url == root; });
    EXPECT_EQ(listed->kind(), MediaVolume::Kind::card);
    EXPECT_EQ(listed->name, media_tests::CardImage::label);

    ASSERT_TRUE(card.unmount());
    ASSERT_TRUE(waitUntil([&] { return !lists(monitor, root); })) << "the unmount was not followed";
    // Gives a second report of the same unmount time to arrive and be counted.
    settle();
    EXPECT_EQ(goneCalls, 1);
}

} // namespace
} // namespace device_tests
