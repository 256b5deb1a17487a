/*
 * Checks how SystemVolumeService unmounts and ejects a volume and finds its UUID. Unmounting goes
 * through UDisks2 when it knows the mount and otherwise through the umount program; the UUID comes
 * from UDisks2 or else from a device link. FakeUDisks lists the calls it receives in order, as
 * text the helpers below spell out, and a recording program stands in for umount, so the call list
 * and the record file together show which route was taken. Failures come out of finish as
 * VolumeError.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <qcoro/qcorotask.h>

#include "platform/volumes/Volumes.h"
#include "platform/workspace/VolumeService.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/workspace/WorkspaceSupport.h"

namespace {

using namespace workspace_tests;
using platform::workspace::SystemVolumeService;
using platform::workspace::VolumeError;

const std::string getObjects = "/org/freedesktop/UDisks2 org.freedesktop.DBus.ObjectManager.GetManagedObjects";
// Object path, a space, then interface and method, as the fake writes its calls; "sdb1" gives
// "/org/freedesktop/UDisks2/block_devices/sdb1 org.freedesktop.UDisks2.Filesystem.Unmount".
std::string unmountOf(const std::string& block) {
    return "/org/freedesktop/UDisks2/block_devices/" + block + " org.freedesktop.UDisks2.Filesystem.Unmount";
}
std::string driveCall(const std::string& drive, const std::string& method) {
    return "/org/freedesktop/UDisks2/drives/" + drive + " org.freedesktop.UDisks2.Drive." + method;
}

class VolumeServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    // A service on the private bus, with umount replaced by a program that records its arguments.
    SystemVolumeService service(QDBusConnection connection, int umountStatus = 0, const std::string& umountError = {}) {
        SystemVolumeService::Options options;
        options.umountProgram = QString::fromStdString(recordingProgram(folder.path(), record, umountStatus, umountError));
        return SystemVolumeService(std::move(connection), options);
    }

    PrivateBus bus;
    fixtures::TemporaryFolder folder;
    // Must stay declared after `folder`, because members are initialised in that order and this
    // one needs the folder's path.
    Path record = folder / "umount-arguments";
};

TEST_F(VolumeServiceTest, UnmountsEveryMountedFileSystemOfTheDriveThenEjectsOrPowersOff) {
    struct Case {
        bool ejectable;
        bool canPowerOff;
        std::vector<std::string> lastCalls;
    };
    // Eject wins when the drive offers both; PowerOff is used only when it cannot eject, and with
    // neither the unmounts are the last calls.
    const std::vector<Case> cases = {
        {true, true, {driveCall("card", "Eject")}},
        {false, true, {driveCall("card", "PowerOff")}},
        {false, false, {}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(round);
        // Three file systems share the drive "card". sdb2 has two mount points but is unmounted
        // with one call, sdb3 is not mounted and gets none, and sdc1 belongs to another drive and
        // must stay untouched.
        FakeUDisks udisks({{"sdb1", "card", "AAAA-0001", {"/media/u/CARD"}},
                           {"sdb2", "card", "AAAA-0002", {"/media/u/CARD2", "/mnt/again"}},
                           {"sdb3", "card", "AAAA-0003", {}},
                           {"sdc1", "other", "BBBB-0001", {"/media/u/OTHER"}}},
                          {{"card", c.ejectable, c.canPowerOff}, {"other", true, true}});
        udisks.publish(bus.connect(QStringLiteral("udisks%1").arg(round)));
        auto volumes = service(bus.connect(QStringLiteral("client%1").arg(round)));

        // Names only sdb2's mount, with a trailing slash, and sdb1 is still unmounted: the path
        // picks the drive, and the whole drive goes.
        finish(volumes.unmountAndEject("/media/u/CARD2/"));

        std::vector<std::string> expected = {getObjects, unmountOf("sdb1"), unmountOf("sdb2")};
        expected.insert(expected.end(), c.lastCalls.begin(), c.lastCalls.end());
        EXPECT_EQ(udisks.calls(), expected);
        EXPECT_FALSE(std::filesystem::exists(record)) << "umount must not run when UDisks2 answers";
        ++round;
    }
}

TEST_F(VolumeServiceTest, ALoopDeviceWithoutDriveIsOnlyUnmounted) {
    // The empty drive name marks the loop device as having none. The mounted, ejectable card
    // beside it shows that no other drive is touched.
    FakeUDisks udisks({{"loop3", "", "CCCC", {"/media/u/IMAGE"}}, {"sdb1", "card", "AAAA", {"/media/u/CARD"}}},
                      {{"card", true, true}});
    udisks.publish(bus.connect("udisks"));
    auto volumes = service(bus.connect("client"));

    finish(volumes.unmountAndEject("/media/u/IMAGE"));

    EXPECT_EQ(udisks.calls(), (std::vector<std::string>{getObjects, unmountOf("loop3")}));
}

TEST_F(VolumeServiceTest, ARefusedUnmountGivesTheSystemsMessageAndNoEject) {
    const std::string refusal = "Error unmounting /dev/sdb2: target is busy";
    // The last argument makes the fake refuse sdb2 with that text. sdb1 is unmounted first and
    // stays so; the refusal then ends the sequence before Eject.
    FakeUDisks udisks({{"sdb1", "card", "A", {"/media/u/CARD"}}, {"sdb2", "card", "B", {"/media/u/CARD2"}}},
                      {{"card", true, true}}, {{"sdb2", refusal}});
    udisks.publish(bus.connect("udisks"));
    auto volumes = service(bus.connect("client"));

    try {
        finish(volumes.unmountAndEject("/media/u/CARD"));
        // FAIL records the failure and returns from the test; it does not throw, so the catch
        // below never sees it.
        FAIL() << "the refusal was not reported";
    } catch (const VolumeError& error) {
        EXPECT_EQ(std::string(error.what()), refusal);
    }
    EXPECT_EQ(udisks.calls(), (std::vector<std::string>{getObjects, unmountOf("sdb1"), unmountOf("sdb2")}));
}

TEST_F(VolumeServiceTest, AMountPointWithSpacesQuotesAndShellTextArrivesUnchanged) {
    // The folder's path inside the name brings slashes of its own, so this is a chain of
    // directories whose innermost one is called "y)". A shell that ran the text would create the
    // file y, which the end of the test looks for.
    const std::string root = folder.path().string() + "/My \"Card\" 'x' $(touch " + (folder / "y").string() + ")";
    std::filesystem::create_directories(root);

    // UDisks2 matches it byte for byte.
    FakeUDisks udisks({{"sdb1", "card", "A", {root}}}, {{"card", true, true}});
    udisks.publish(bus.connect("udisks"));
    auto volumes = service(bus.connect("client"));
    finish(volumes.unmountAndEject(root));
    EXPECT_EQ(udisks.calls(), (std::vector<std::string>{getObjects, unmountOf("sdb1"), driveCall("card", "Eject")}));

    // A bus without UDisks2, a mount UDisks2 does not know, and no bus at all: umount gets the
    // path as its one argument.
    PrivateBus emptyBus;
    struct Case {
        std::string name;
        QDBusConnection connection;
    };
    // The first fake is still on `bus`, so the second case does reach UDisks2, but asks for a path
    // below the known mount. A mount that merely contains the path is no match.
    const std::vector<Case> cases = {{"no UDisks2", emptyBus.connect("client")},
                                     {"unknown mount", bus.connect("client2")},
                                     {"no bus", QDBusConnection(QStringLiteral("never connected"))}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(record);
        auto fallback = service(c.connection);
        finish(fallback.unmountAndEject(c.name == "unknown mount" ? root + "/inner" : root));
        const auto lines = recordedLines(record);
        // The record holds the argument count and then the arguments. A path split at its spaces
        // would give a count above 1 and more lines.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "1");
        EXPECT_EQ(lines[1], c.name == "unknown mount" ? root + "/inner" : root);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "y"));
}

TEST_F(VolumeServiceTest, ADamagedAnswerFromUDisksIsAMountItDoesNotKnow) {
    // Each number makes the fake damage its answer in another way; the outcome must be the same
    // for all three: no UUID, no Unmount over the bus, and umount run instead.
    for (int damage = 1; damage <= 3; ++damage) {
        SCOPED_TRACE(damage);
        FakeUDisks udisks({{"sdb1", "card", "AAAA-0001", {"/media/u/CARD"}}}, {{"card", true, true}});
        udisks.damage = damage;
        udisks.publish(bus.connect(QStringLiteral("udisks%1").arg(damage)));
        auto volumes = service(bus.connect(QStringLiteral("client%1").arg(damage)));
        std::filesystem::remove(record);

        // uuid blocks its caller until it has an answer, and the fake answers from this thread's
        // event loop, so the call is made from another thread.
        EXPECT_EQ(offMainThread([&] { return volumes.uuid("/media/u/CARD"); }), std::nullopt);
        finish(volumes.unmountAndEject("/media/u/CARD"));
        EXPECT_EQ(recordedLines(record), (std::vector<std::string>{"1", "/media/u/CARD"}));
        // One query from uuid and one from unmountAndEject. No Unmount or Eject follows an answer
        // that could not be used.
        EXPECT_EQ(udisks.calls(), std::vector<std::string>(2, getObjects));
    }
}

TEST_F(VolumeServiceTest, AFailedUmountGivesItsErrorText) {
    // Without a bus the service goes straight to umount, which here exits with status 32 and
    // prints the text. That text must become the error's message unchanged.
    auto volumes = service(QDBusConnection(QStringLiteral("never connected")), 32, "umount: /media/u/CARD: target is busy.");
    try {
        finish(volumes.unmountAndEject("/media/u/CARD"));
        FAIL() << "the failure was not reported";
    } catch (const VolumeError& error) {
        EXPECT_EQ(std::string(error.what()), "umount: /media/u/CARD: target is busy.");
    }

    SystemVolumeService::Options missing;
    missing.umountProgram = QString::fromStdString((folder / "no-such-program").string());
    // A program that cannot be started must also end in an error, not pass for a finished unmount.
    // Only the type is checked, as there is no output to quote.
    SystemVolumeService absent(QDBusConnection(QStringLiteral("never connected")), missing);
    EXPECT_THROW(finish(absent.unmountAndEject("/media/u/CARD")), VolumeError);
}

TEST_F(VolumeServiceTest, TheUUIDComesFromUDisksElseFromTheDeviceLinkElseNothing) {
    // A system root whose mount table has the card on /dev/sdz1, linked from by-uuid.
    fixtures::TemporaryFolder system;
    std::filesystem::create_directories(system / "proc/self");
    std::filesystem::create_directories(system / "dev/disk/by-uuid");
    // In each line the fifth field is the mount point, and the type and source follow the dash.
    // CARD has a device with a link, NOLINK a device without one, and TMP no device at all.
    std::ofstream(system / "proc/self/mountinfo")
        << "36 25 8:1 / / rw - ext4 /dev/sda1 rw\n"
           "40 36 8:145 / /media/u/CARD rw,nosuid - vfat /dev/sdz1 rw\n"
           "41 36 8:146 / /media/u/NOLINK rw,nosuid - vfat /dev/sdz2 rw\n"
           "42 36 0:50 / /media/u/TMP rw - tmpfs tmpfs rw\n";
    // An ordinary empty file is enough, as it only has to be something the link can lead to.
    std::ofstream(system / "dev/sdz1");
    std::filesystem::create_symlink("../../sda1", system / "dev/disk/by-uuid/1111-ROOT");
    // The link's name is the UUID and its target is relative to by-uuid, so "../../sdz1" leads to
    // dev/sdz1. The other link belongs to sda1 and must not be taken for the card's.
    std::filesystem::create_symlink("../../sdz1", system / "dev/disk/by-uuid/9C33-6BBD");
    // The system root is shared by the whole process, so it is put back at the end. The checks in
    // between are EXPECTs, which carry on after a failure; an ASSERT there would return early and
    // leave the temporary root set for later tests.
    const Path previousRoot = platform::volumes::systemRoot();
    platform::volumes::setSystemRoot(system.path());

    // OTHER is missing from the mount table, so its UUID can only come from UDisks2. CARD is known
    // to UDisks2 but with an empty UUID, which must count as none.
    FakeUDisks udisks({{"sdb1", "card", "2F4A-11C0", {"/media/u/OTHER"}}, {"sdz1", "card", "", {"/media/u/CARD"}}},
                      {{"card", true, true}});
    udisks.publish(bus.connect("udisks"));
    auto withUDisks = service(bus.connect("client"));
    EXPECT_EQ(offMainThread([&] { return withUDisks.uuid("/media/u/OTHER/"); }), "2F4A-11C0");
    EXPECT_EQ(offMainThread([&] { return withUDisks.uuid("/media/u/CARD"); }), "9C33-6BBD")
        << "an empty IdUUID falls back to the link";

    auto withoutBus = service(QDBusConnection(QStringLiteral("never connected")));
    // With no bus there is no fake that has to answer from this thread, so uuid can be called
    // directly.
    EXPECT_EQ(withoutBus.uuid("/media/u/CARD"), "9C33-6BBD");
    EXPECT_EQ(withoutBus.uuid("/media/u/NOLINK"), std::nullopt);
    EXPECT_EQ(withoutBus.uuid("/media/u/TMP"), std::nullopt);
    EXPECT_EQ(withoutBus.uuid("/media/u/NOTMOUNTED"), std::nullopt);

    platform::volumes::setSystemRoot(previousRoot);
}

} // namespace
