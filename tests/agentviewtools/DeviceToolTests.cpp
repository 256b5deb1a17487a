/*
 * Runs the device tools (list, show, eject and copy) against a fake system tree whose cards and
 * drives are real folders with photos in them. A test mounts a volume, relists the model's devices
 * and then calls a tool, while predicates such as scanned() and ejected() tell the helpers when
 * background work has settled. The fixture's volume listing takes out what has been unmounted or
 * ejected, which is how an eject becomes visible to the tool. Most tests use a volume service that
 * finishes within the call; the UDisks2 tests replace it with the system's service on a private
 * bus.
 */
#include <chrono>
#include <mutex>
#include <thread>
#include <set>

#include <nlohmann/json.hpp>

#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/app/NavigationLocation.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/devices/DeviceMonitor.h"
#include "platform/workspace/VolumeService.h"
#include "tests/agentviewtools/ViewToolSupport.h"
#include "tests/media/MediaSupport.h"
#include "tests/workspace/WorkspaceSupport.h"

namespace toolbox_tests {
namespace {

using nlohmann::json;
using tessaly::MediaVolume;

// Unmounts at once, in the call: what it unmounts leaves the volume list before the call returns.
class ImmediateVolumeService final : public platform::workspace::VolumeService {
public:
    // Left empty, the unmount finishes without doing anything and the volume stays listed, which
    // is how a test gets an eject that never completes.
    std::function<void(const Path&)> onUnmount;
    std::optional<std::string> uuid(const Path&) override { return std::nullopt; }
    // A QCoro task starts running when it is called, and nothing here suspends, so the hook has
    // finished by the time the caller holds the task.
    QCoro::Task<> unmountAndEject(Path root) override {
        if (onUnmount) onUnmount(root);
        co_return;
    }
};

// A machine of the fake system tree: a system disk, and the card and drive a test mounts. The
// model lists its volumes from the tree, less those a test has unmounted.
class DeviceToolTest : public ViewToolsTest {
protected:
    // The base class builds the model first, since the volume listing and the volume service are
    // then installed on it.
    void SetUp() override {
        ViewToolsTest::SetUp();
        // A fixed SATA disk holding the root file system. It must never appear in list_devices,
        // which a test checks with an empty list.
        system.addDisk("sda", 8, 0, media_tests::FakeSystem::Bus::sata, false);
        system.addPartition("sda", "sda2", 8, 2);
        system.addMount(8, 2, "/", "/", "rw,relatime", "ext4", "/dev/sda2");
        system.write();

        useVolumes([this] {
            auto volumes = MediaVolume::mounted();
            // The listing runs on a thread of its own while unmount() changes the set from the
            // test's thread.
            std::lock_guard lock(mutex);
            // The system's listing no longer has a card once UDisks2 ejected its drive.
            const auto calls = udisks ? udisks->calls() : std::vector<std::string>{};
            // The fake's call record decides: a refused unmount records no eject, so the card
            // stays listed.
            const bool ejected = std::find(calls.begin(), calls.end(), ejectCall) != calls.end();
            std::erase_if(volumes, [&](const MediaVolume& volume) {
                return unmounted.contains(volume.url) || (ejected && volume.url == card);
            });
            return volumes;
        });
        immediate = std::make_shared<ImmediateVolumeService>();
        // By default an unmount takes effect at once; tests that need a slower or failing eject
        // clear this hook or replace the service.
        immediate->onUnmount = [this](const Path& root) { unmount(root); };
        model->setVolumeService(immediate);
    }

    void TearDown() override {
        ViewToolsTest::TearDown();
        // After the model, whose listing reads it; before the bus goes.
        udisks.reset();
    }

    // A card in a USB reader: a pair and a single JPEG in DCIM.
    Path mountCard() {
        // Minor 16 for the disk makes its first partition sdb1 with number 8:17, clear of sda's
        // numbers.
        card = mountUSBDisk("sdb", 16, true, "CARD", "vfat");
        std::filesystem::create_directories(card / "DCIM" / "100TEST");
        fixtures::writeFile(card / "DCIM" / "100TEST" / "IMG_0001.DNG",
                            fixtures::makeDNG(fixtures::patchScene(32, 24), {}));
        app_tests::writePhoto(card / "DCIM" / "100TEST" / "IMG_0001.JPG");
        app_tests::writePhoto(card / "DCIM" / "100TEST" / "IMG_0002.JPG");
        // Called once the folders and shots are in place, so the volume is complete when the model
        // first sees it.
        relist();
        return card;
    }

    // A fixed USB disk without DCIM.
    Path mountDrive() {
        // Minor 32 gives sdc1 the number 8:33. Unlike the card it is not removable.
        drive = mountUSBDisk("sdc", 32, false, "Backup", "ext4");
        relist();
        return drive;
    }

    // A USB disk of major 8 whose first partition is mounted at a fresh folder of that name.
    Path mountUSBDisk(const std::string& disk, unsigned minor, bool removable, const std::string& name,
                      const std::string& type) {
        system.addDisk(disk, 8, minor, media_tests::FakeSystem::Bus::usb, removable);
        system.addPartition(disk, disk + "1", 8, minor + 1);
        const auto mountPoint = system.mountPoint(name);
        // The device number ties the mount to its partition. For sdb with minor 16 this writes
        // 8:17 and /dev/sdb1.
        system.addMount(8, minor + 1, "/", mountPoint, "rw,nosuid", type, "/dev/" + disk + "1");
        system.write();
        return mountPoint;
    }

    // Records the volume first, so that a later listing leaves it out too, and then takes it off
    // the model's list directly. Doing the second step alone would let the next refresh bring it
    // back.
    void unmount(const Path& root) {
        {
            // The inner block releases the lock before the model is changed, so nothing that
            // setVolumes() sets off runs with it held.
            std::lock_guard lock(mutex);
            unmounted.insert(root);
        }
        auto volumes = model->devices().volumes();
        std::erase_if(volumes, [&](const MediaVolume& volume) { return volume.url == root; });
        model->devices().setVolumes(std::move(volumes));
    }

    // Waits for the list to grow, so each call must follow a new mount; with nothing added it
    // would time out. A failed ASSERT ends this helper alone, and the calling mount function still
    // returns its path.
    void relist() {
        const auto before = model->devices().volumes().size();
        model->devices().refresh();
        ASSERT_TRUE(app_tests::waitUntil([&] { return model->devices().volumes().size() > before; }));
    }

    // The shown card's scan has ended (or no card is shown).
    Settled scanned() {
        return [this] { return !model->device() || !model->device()->isScanning(); };
    }
    // The eject of the volume has answered: an alert, or the volume left the list.
    Settled ejected(const Path& volume) {
        // The path is captured by value because the predicate outlives this call. An error message
        // also counts as an answer, since a refused eject leaves the volume listed and the second
        // condition would never hold.
        return [this, volume] {
            const auto& volumes = model->devices().volumes();
            return model->errorMessage().has_value() ||
                   std::none_of(volumes.begin(), volumes.end(), [&](const auto& v) { return v.url == volume; });
        };
    }

    // Flattens the rows in order, so a pair contributes two names from one row.
    std::vector<std::string> files(const json& rows) {
        std::vector<std::string> names;
        for (const auto& row : rows)
            for (const auto& file : row["files"]) names.push_back(Path(file.get<std::string>()).filename().string());
        return names;
    }

    // The form in which the fake records a call: object path, a space, then interface and method.
    // The drive name "reader" must match the one given in useUDisks().
    static constexpr auto ejectCall = "/org/freedesktop/UDisks2/drives/reader org.freedesktop.UDisks2.Drive.Eject";

    media_tests::FakeSystem system;
    // Set before a test ejects, read by the listing's thread.
    std::unique_ptr<workspace_tests::FakeUDisks> udisks;
    // Guards unmounted, which the listing's thread reads.
    std::mutex mutex;
    std::set<Path> unmounted;
    // Kept besides the model's own reference so that a test can clear onUnmount after SetUp().
    std::shared_ptr<ImmediateVolumeService> immediate;
    // Empty until mountCard() runs; the volume listing compares against it.
    Path card;
    Path drive;
};

TEST_F(DeviceToolTest, ListsCardsAndDrivesByKind) {
    // The system disk is mounted already, yet it is no device to list.
    EXPECT_EQ(call("list_devices"), "[]");
    mountCard();
    mountDrive();
    const auto listed = json::parse(call("list_devices"));
    ASSERT_EQ(listed.size(), 2u);
    // The card comes first and the drive second. Neither is shown, because listing does not open a
    // device.
    EXPECT_EQ(listed[0], (json{{"name", "CARD"}, {"path", card.string()}, {"kind", "memory card"}, {"shown", false}}));
    EXPECT_EQ(listed[1], (json{{"name", "Backup"}, {"path", drive.string()}, {"kind", "drive"}, {"shown", false}}));
}

TEST_F(DeviceToolTest, ShowDeviceListsTheShotsOnceTheScanEnds) {
    mountCard();
    // The reply is a summary line followed by a JSON array, so the two parts are split at the
    // first line break.
    const auto reply = advancing("show_device", {{"path", card.string()}}, scanned());
    const auto lineEnd = reply.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    // Three files make two photos, because the DNG and the JPG of one name count as a single shot.
    EXPECT_EQ(reply.substr(0, lineEnd), "CARD: 2 photos.");
    const auto rows = json::parse(reply.substr(lineEnd + 1));
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_TRUE(model->device());
    EXPECT_EQ(model->device()->volume().url, card);
    EXPECT_FALSE(model->device()->isScanning());
    ASSERT_TRUE(model->history().current());
    // Showing a device is a navigation step, so the history's current place is the card.
    EXPECT_EQ(*model->history().current(), vodaz::NavigationLocation::device(card));

    // The rows are the gallery's shots in its display order.
    const auto shown = model->device()->shownItems();
    for (std::size_t index = 0; index < shown.size(); ++index) {
        SCOPED_TRACE(index);
        const auto& row = rows[index];
        EXPECT_EQ(row["name"], shown[index].name());
        EXPECT_EQ(row["type"], shown[index].typeLabel());
        EXPECT_EQ(row["bytes"], shown[index].totalBytes());
        EXPECT_EQ(row["selected"], false);
        // Only the presence of the date is checked, as the test sets no capture time to compare
        // with.
        EXPECT_TRUE(row.contains("date"));
    }
    // Sorted here because the order in the reply follows the gallery's display, which the loop
    // above has already checked.
    auto names = files(rows);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"IMG_0001.DNG", "IMG_0001.JPG", "IMG_0002.JPG"}));

    // Under the RAW filter the pair lists its RAW file alone and keeps its selection; the
    // JPEG-only shot is not shown.
    const auto pair = std::find_if(shown.begin(), shown.end(), [](const auto& item) { return item.isPair(); });
    ASSERT_NE(pair, shown.end());
    model->device()->setSelection({pair->id});
    // Without a path the tool works on the device already shown and applies the filter to it.
    const auto raw = advancing("show_device", {{"filter", "raw"}}, scanned());
    EXPECT_EQ(raw.substr(0, raw.find('\n')), "CARD: 1 photos.");
    const auto rawRows = json::parse(raw.substr(raw.find('\n') + 1));
    EXPECT_EQ(files(rawRows), std::vector<std::string>{"IMG_0001.DNG"});
    EXPECT_EQ(rawRows[0]["type"], "DNG");
    EXPECT_EQ(rawRows[0]["selected"], true);
    EXPECT_EQ(model->device()->filter(), tessaly::MediaFilter::raw);
    // An unknown filter leaves the filter as it is.
    EXPECT_EQ(advancing("show_device", {{"filter", "heif"}}, scanned()).substr(0, 16), "CARD: 1 photos.\n");
}

TEST_F(DeviceToolTest, ShowDeviceFindsTheVolumeOrSaysWhy) {
    mountCard();
    // Leaving the path out asks for the shown device, of which there is none; an empty path is an
    // argument error and gets a different text.
    EXPECT_EQ(failure("show_device"), "No device is shown. Use show_device first.");
    EXPECT_EQ(failure("show_device", {{"path", ""}}), "Missing path");
    const auto elsewhere = (folder.path() / "elsewhere").string();
    EXPECT_EQ(failure("show_device", {{"path", elsewhere}}), "No device at " + elsewhere + ". See list_devices.");
    EXPECT_FALSE(model->device());

    // A link to the card names the card.
    const auto link = folder.path() / "card-link";
    std::filesystem::create_directory_symlink(card, link);
    // An explicit false for close behaves as if it were not given, so the path is followed.
    EXPECT_EQ(advancing("show_device", {{"path", link.string()}, {"close", false}}, scanned()).substr(0, 16),
              "CARD: 2 photos.\n");
    EXPECT_EQ(model->device()->volume().url, card);

    // close wins over a path, and leaves the card.
    EXPECT_EQ(call("show_device", {{"close", true}, {"path", elsewhere}}), "Closed the device.");
    EXPECT_FALSE(model->device());
    EXPECT_EQ(failure("show_device", {{"filter", "raw"}}), "No device is shown. Use show_device first.");
}

TEST_F(DeviceToolTest, ACardThatCannotBeReadAsksForTheUsersPermission) {
    mountCard();
    // The probe refuses the card's root and accepts every other folder.
    model->setFolderProbe([this](const Path& folder) { return folder != card; });
    EXPECT_EQ(failure("show_device", {{"path", card.string()}}),
              "Vodaz needs permission to read CARD. Ask the user to choose it in the app.");
    // The card stays shown despite the failure, in the state that needs the user's access.
    ASSERT_TRUE(model->device());
    EXPECT_TRUE(model->device()->needsAccess());
}

TEST_F(DeviceToolTest, AVolumeThatGoesAtOnceIsEjectedWithoutASleep) {
    mountCard();
    // Opening the card first makes the eject also responsible for leaving it, which is checked
    // after the call.
    advancing("show_device", {{"path", card.string()}}, scanned());
    const auto before = clock->now();
    EXPECT_EQ(call("eject_device", {{"path", card.string()}}), "Ejected CARD.");
    // The test's clock has not moved, so the tool saw the volume gone before it waited for its
    // first poll.
    EXPECT_EQ(clock->now(), before);
    EXPECT_FALSE(model->device());
    // A repeated eject finds no such volume, which shows it has really left the list.
    EXPECT_EQ(failure("eject_device", {{"path", card.string()}}),
              "No device at " + card.string() + ". See list_devices.");
}

TEST_F(DeviceToolTest, AnEjectStillUnderWayAfterItsChecksIsReportedAsRunning) {
    mountDrive();
    // The drive stays listed: the eject has not completed as far as the tool can see.
    immediate->onUnmount = nullptr;
    const auto running = runAdvancing("eject_device", {{"path", drive.string()}});
    EXPECT_EQ(running->text, "Ejecting Backup\u2026");
    // The clock reads the whole wait: one poll interval for each attempt, with none cut short and
    // none added.
    EXPECT_EQ(clock->now(), AgentToolbox::ejectPollAttempts * AgentToolbox::editorPollInterval);
}

TEST_F(DeviceToolTest, AScanStillRunningAtItsBoundIsNoFailure) {
    mountCard();
    const auto volume = model->devices().volumes().front();
    // Built by the test rather than by show_device, so that the scanner can be replaced before the
    // scan starts.
    auto gallery = std::make_shared<vodaz::DeviceGalleryModel>(volume, std::nullopt);
    const auto shot = card / "DCIM" / "100TEST" / "IMG_0002.JPG";
    // Finds one shot, then walks on until it is stopped.
    gallery->setScanner([shot](const Path&, const std::function<bool()>& shouldContinue,
                               const std::function<void(vodaz::DeviceGalleryModel::Group)>& found) {
        found({tessaly::MediaScanner::mediaFile(shot)});
        while (shouldContinue()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    model->setDevice(gallery);
    gallery->startScan();

    // scanned() would never become true here, so the arrival of the single shot is used as the
    // settled state.
    const auto reply = advancing("show_device", {}, [&] { return gallery->items().size() == 1; });
    EXPECT_EQ(reply.substr(0, reply.find('\n')), "CARD: 1 photos (still scanning).");
    // The tool used up every scan poll before it replied with what had been found so far.
    EXPECT_EQ(clock->now(), AgentToolbox::scanPollAttempts * AgentToolbox::editorPollInterval);
    EXPECT_TRUE(gallery->isScanning());
    // Ends the scanner's endless walk, which would otherwise still be running when the test is
    // over.
    gallery->stopScanning();
}

TEST_F(DeviceToolTest, CopyFromDeviceRefusesWhileAJobRuns) {
    mountCard();
    auto batch = std::make_shared<vodaz::BatchController>();
    Gate gate;
    // The job waits at the gate and never reads its file, so card / "x" need not exist. It keeps
    // the batch running for as long as the test wants.
    batch->start("Exporting", {card / "x"}, model.get(), std::nullopt,
                 [gate](const Path&, vodaz::AppModel*, platform::dispatch::CancellationToken) -> QCoro::Task<> {
                     co_await gate.future();
                 });
    model->setBatch(batch);
    // Checked before anything else: the device argument is not even looked at.
    EXPECT_EQ(failure("copy_from_device", {{"device", ""}, {"destination", ""}}),
              "Another operation (\u201CExporting\u201D) is still running.");
    EXPECT_FALSE(model->device());
    gate.open();
    // Lets the job finish before the fixture takes down the model that the batch was given.
    ASSERT_TRUE(app_tests::waitUntil([&] { return !batch->isRunning(); }));
}

TEST_F(DeviceToolTest, CopyFromDeviceCopiesWholeShotsAsOneJobAndLeavesTheCardAsItWas) {
    mountCard();
    const auto before = fileTree(card);
    const auto destination = folder.path() / "imports" / "new";
    // Naming one half of a pair is enough to test that whole shots are copied.
    const auto jpegOfPair = card / "DCIM" / "100TEST" / "IMG_0001.JPG";

    // The JPEG of a pair copies both files; a path not on the card is skipped when another matches.
    const auto first = json::parse(advancing(
        "copy_from_device",
        {{"device", card.string()},
         {"destination", destination.string()},
         {"paths", JSONValue::Array{jpegOfPair.string(), (folder.path() / "x.jpg").string()}},
         {"by_date", false}},
        scanned()));
    EXPECT_EQ(first["title"], "Copying 2 files");
    EXPECT_EQ(first["completed"], 2);
    EXPECT_EQ(first["total"], 2);
    // The unmatched path is not counted as skipped; that number is for files already at the
    // destination.
    EXPECT_EQ(first["skipped"], 0);
    EXPECT_EQ(first["cancelled"], false);
    EXPECT_EQ(first["failures"], json::array());
    // A copy has no sources in its reply: the member is left out, not written empty.
    EXPECT_FALSE(first.contains("sources"));
    EXPECT_TRUE(std::filesystem::exists(destination / "IMG_0001.DNG"));
    EXPECT_TRUE(std::filesystem::exists(destination / "IMG_0001.JPG"));
    ASSERT_TRUE(model->device());
    EXPECT_EQ(model->device()->volume().url, card);

    // Everything, whatever the filter shows; what is there already is skipped.
    model->device()->setFilter(tessaly::MediaFilter::raw);
    const auto all = json::parse(
        advancing("copy_from_device", {{"device", card.string()}, {"destination", destination.string()},
                                       {"by_date", false}}, scanned()));
    EXPECT_EQ(all["title"], "Copying 3 files");
    // Of the three files, the pair was copied by the first call, so two are skipped and
    // IMG_0002.JPG is the one added.
    EXPECT_EQ(all["skipped"], 2);
    EXPECT_TRUE(std::filesystem::exists(destination / "IMG_0002.JPG"));
    EXPECT_FALSE(model->batch() && model->batch()->isRunning());

    EXPECT_EQ(fileTree(card), before);
}

TEST_F(DeviceToolTest, CopyFromDeviceRefusesBeforeItCopiesOrCreatesAnything) {
    mountCard();
    mountDrive();
    const auto before = fileTree(card);
    const auto destination = (folder.path() / "imports").string();
    // None of this exists below DCIM, so the card has to be recognised from a parent of the
    // destination.
    const auto onCard = card / "DCIM" / "new" / "deeper";
    const auto aFile = folder.path() / "a-file";
    // A regular file in the middle of a path makes creating the folder fail with ENOTDIR, the
    // system text expected below.
    fixtures::writeFile(aFile, {1, 2, 3});

    struct Case {
        Object arguments;
        std::string message;
    };
    // The cases run from the first argument checked to the last. An empty paths list is not the
    // same as leaving paths out: it matches nothing, where an absent one copies everything. The
    // drive passes the checks on both places and fails because it holds no photos.
    const std::vector<Case> cases = {
        {{{"device", ""}, {"destination", destination}}, "Missing device"},
        {{{"device", drive.string() + "/nowhere"}, {"destination", destination}},
         "No device at " + drive.string() + "/nowhere. See list_devices."},
        {{{"device", card.string()}, {"destination", destination}, {"paths", JSONValue::Array{}}},
         "None of the paths are photos on CARD."},
        {{{"device", card.string()}, {"destination", destination}, {"paths", JSONValue::Array{aFile.string(), 3}}},
         "None of the paths are photos on CARD."},
        {{{"device", card.string()}, {"destination", ""}}, "Missing destination"},
        {{{"device", card.string()}, {"destination", onCard.string()}}, "Can't copy to a memory card."},
        {{{"device", card.string()}, {"destination", card.string()}}, "Can't copy to a memory card."},
        {{{"device", card.string()}, {"destination", (aFile / "below").string()}},
         std::make_error_code(std::errc::not_a_directory).message()},
        {{{"device", drive.string()}, {"destination", destination}}, "No photos to copy."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Some refusals come after the card has been opened and scanned, so each case is given the
        // chance to let a scan end.
        EXPECT_EQ(advancingFailure("copy_from_device", c.arguments, scanned()), c.message);
    }
    // Several cases name this valid destination, and none of them may have created it.
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_EQ(fileTree(card), before);
    // The card to copy from was opened before the destination was refused.
    ASSERT_TRUE(model->device());
}

// Replaces the immediate service with the real UDisks2 client, talking to a fake UDisks2 over a
// private bus.
class UDisksEjectTest : public DeviceToolTest {
protected:
    // The system's volume service on a private bus; umount, should it run, only records.
    void useUDisks(std::map<std::string, std::string> refusals) {
        // Needs a mounted card, whose path becomes the mount point of sdb1. The refusals map a
        // block name to the error text its unmount answers with.
        udisks = std::make_unique<workspace_tests::FakeUDisks>(
            std::vector<workspace_tests::FakeUDisks::Block>{{"sdb1", "reader", "AAAA-0001", {card.string()}}},
            std::vector<workspace_tests::FakeUDisks::Drive>{{"reader", true, true}}, std::move(refusals));
        // The fake has to be on the bus before the client service is created and sends its first
        // call.
        udisks->publish(bus.connect("udisks"));
        platform::workspace::SystemVolumeService::Options options;
        options.umountProgram =
            QString::fromStdString(workspace_tests::recordingProgram(folder.path(), umountRecord).string());
        model->setVolumeService(
            std::make_shared<platform::workspace::SystemVolumeService>(bus.connect("client"), options));
    }

    // Destroyed before the members of the base class, udisks among them, which is why TearDown()
    // resets udisks itself.
    workspace_tests::PrivateBus bus;
    Path umountRecord = folder.path() / "umount-arguments";
};

TEST_F(UDisksEjectTest, UnmountsAndEjectsTheDriveAndWaitsUntilTheVolumeIsGone) {
    mountCard();
    useUDisks({});
    immediate->onUnmount = nullptr;
    // The recorded eject call makes the listing drop the card, and that is what the tool waits to
    // see.
    EXPECT_EQ(advancing("eject_device", {{"path", card.string()}}, ejected(card)), "Ejected CARD.");
    const auto calls = udisks->calls();
    // Polling for the volume to go must not send the eject again.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), ejectCall), 1);
    EXPECT_FALSE(std::filesystem::exists(umountRecord)) << "umount must not run when UDisks2 answers";
    EXPECT_FALSE(model->device());
}

TEST_F(UDisksEjectTest, ARefusedUnmountFailsWithTheSystemsTextAndLeavesNoAlert) {
    mountCard();
    // The refusal concerns the unmount of sdb1, so the drive's eject is never reached and the card
    // stays in the listing.
    useUDisks({{"sdb1", "Error unmounting /dev/sdb1: target is busy"}});
    // The predicate settles on the model's error message here. The reply carries the alert's title
    // and the system's text, followed by the advice to the user.
    EXPECT_EQ(advancingFailure("eject_device", {{"path", card.string()}}, ejected(card)),
              "Couldn\u2019t Eject \u201CCARD\u201D: Error unmounting /dev/sdb1: target is busy Close any files on it "
              "and try again.");
    // The text has gone to the caller, so the model no longer holds an alert for it.
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_EQ(call("list_devices").find("\"CARD\"") != std::string::npos, true);
}

} // namespace
} // namespace toolbox_tests
