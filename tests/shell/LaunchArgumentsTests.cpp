// The command line: which value a flag takes, and what the flags open, in which order, through
// the real model and real folders of photos.

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>

#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/window/ContentModel.h"
#include "VodazVivo/window/LaunchArguments.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

using namespace window_tests;
using vodaz::AppMode;
using vodaz::LaunchArguments;
using vodaz::launchArgumentURL;

// The flag must match exactly, including case, and an attached "=/x" is not a value. The next
// argument is taken even if it looks like a flag itself, and a flag at the end has no value.
TEST(LaunchArgumentURL, TakesTheFirstOccurrencesNextArgumentAsItStands) {
    struct Case {
        LaunchArguments arguments;
        std::optional<Path> expected;
    };
    const Case cases[] = {
        {{"exe", "--open-folder", "/A", "--open-folder", "/B"}, Path("/A")},
        {{"exe", "--open-folder", "--device"}, Path("--device")},
        {{"exe", "--open-folder"}, std::nullopt},
        {{"exe", "--Open-Folder", "/x"}, std::nullopt},
        {{"exe", "--open-folder=/x"}, std::nullopt},
        {{"exe"}, std::nullopt},
        // Bytes that are no UTF-8 stay as they are.
        {{"exe", "--open-folder", "/caf\xe9"}, Path("/caf\xe9")},
    };
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(launchArgumentURL("--open-folder", arguments), expected) << arguments.size();
}

TEST(LaunchArgumentURL, ResolvesARelativePathAgainstTheWorkingFolder) {
    // The relative path is appended to the working folder, while the absolute one below ignores
    // it.
    EXPECT_EQ(launchArgumentURL("--edit", {"exe", "--edit", "rel/x.jpg"}, "/work"), Path("/work/rel/x.jpg"));
    EXPECT_EQ(launchArgumentURL("--edit", {"exe", "--edit", "/abs/x.jpg"}, "/work"), Path("/abs/x.jpg"));
}

// Runs the launch handling on a model without a window, so the outcome is read from the model's
// mode, folder, selection and sheet.
class LaunchFlags : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        model = makeModel();
    }
    void TearDown() override {
        model.reset();
        WindowTest::TearDown();
    }

    // Runs the handler to its end, driving the event loop.
    void apply(LaunchArguments arguments) {
        // Returns once the handler has finished, so it does not suit a handler that waits on the
        // test's clock: the caller could not advance the clock meanwhile.
        QCoro::waitFor(vodaz::handleLaunchArguments(*model, std::move(arguments), folder.path()));
    }

    std::unique_ptr<vodaz::AppModel> model;
};

TEST_F(LaunchFlags, EditOpensThePhotosFolderThenThePhotoAndNeverTheOtherFolder) {
    const Path dir = photos() / "dir";
    const Path other = photos() / "other";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(other);
    writePhoto(dir / "a.jpg");
    writePhoto(dir / "b.jpg");
    writePhoto(other / "c.jpg");

    // The relative path counts from folder.path(), which apply passes as the working folder, so it
    // leads to dir. The folder flag names another folder and loses to the photo.
    apply({"Vodaz+", "--edit", "photos/dir/b.jpg", "--open-folder", other.string()});
    settle();

    EXPECT_EQ(model->mode(), AppMode::develop);
    ASSERT_TRUE(model->editor());
    EXPECT_EQ(model->editor()->url().filename(), "b.jpg");
    EXPECT_EQ(model->library().folder(), dir);
    vodaz::ContentModel content(*model);
    EXPECT_EQ(content.title(), "b.jpg");
    // The recent folders are filled in later than the open folder, so they are waited for. Finding
    // dir alone in the list shows that the other folder was not opened in between.
    ASSERT_TRUE(waitUntil([&] { return !model->library().recentFolders().empty(); }));
    EXPECT_EQ(model->library().recentFolders(), std::vector<Path>{dir});
}

// Without a value after it, --edit gives no path and counts as absent, so the folder flag decides
// although it stands first.
TEST_F(LaunchFlags, EditAsTheLastArgumentFallsBackToTheFolderFlag) {
    const Path other = photos() / "other";
    std::filesystem::create_directories(other);
    writePhoto(other / "c.jpg");
    apply({"Vodaz+", "--open-folder", other.string(), "--edit"});
    EXPECT_EQ(model->mode(), AppMode::library);
    EXPECT_EQ(model->library().folder(), other);
}

TEST_F(LaunchFlags, QuickConvertSelectsEveryPhotoThatPassesTheFilterAndOpensTheExportSheet) {
    writePhoto(photos() / "a.jpg");
    writePhoto(photos() / "b.jpg");
    writePNG(photos() / "c.png");
    vodaz::LibraryFilter onlyJPEG;
    onlyJPEG.fileType = tessaly::PhotoFileType::jpeg;
    // Set before the launch, so it is in force when the photos are selected: c.png fails it and
    // stays out of both the selection and the sheet.
    model->library().setFilter(onlyJPEG);

    apply({"Vodaz+", "--open-folder", photos().string(), "--quick-convert"});

    const std::set<Path> jpegs{photos() / "a.jpg", photos() / "b.jpg"};
    EXPECT_EQ(model->library().selection(), jpegs);
    ASSERT_TRUE(model->presentedSheet());
    const auto* sheet = std::get_if<vodaz::AppModel::PresentedSheet::Export>(&model->presentedSheet()->value);
    ASSERT_NE(sheet, nullptr);
    // Compared as sets, since the order of the sheet's files is not at issue here.
    EXPECT_EQ(std::set<Path>(sheet->urls.begin(), sheet->urls.end()), jpegs);
}

// A card whose scan runs until the test lets it end.
class ScanningCard : public LaunchFlags {
protected:
    // The scan has begun when this returns, so the launch handler finds a busy card.
    void showScanningCard() {
        tessaly::MediaVolume volume(photos(), "CARD", true, true, false, true);
        auto gallery = std::make_shared<vodaz::DeviceGalleryModel>(volume, std::nullopt);
        // The scanner shares the flag instead of referring to the member, so the flag stays valid
        // however long the scan lasts.
        gallery->setScanner([release = release](const Path&, const std::function<bool()>& shouldContinue) {
            while (!*release && shouldContinue()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The scan ends with no shots, so the card is still empty when the waiting launch goes
            // on.
            return std::vector<tessaly::MediaItem>{};
        });
        model->setDevice(gallery);
        gallery->startScan();
        ASSERT_TRUE(gallery->isScanning());
    }
    // Ends a scan that a test left running, before the base class destroys the model.
    void TearDown() override {
        *release = true;
        LaunchFlags::TearDown();
    }

    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(ScanningCard, QuickConvertWaitsForTheScanBeforeTheSheet) {
    showScanningCard();
    // The task is kept and not waited for: the handler runs up to its wait for the scan, and the
    // test then moves it on through the clock. Waiting here would block before the scan could be
    // released.
    auto task = vodaz::handleLaunchArguments(*model, {"Vodaz+", "--quick-convert"}, folder.path());
    clock->advance(std::chrono::seconds(5));
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->presentedSheet());

    *release = true;
    ASSERT_TRUE(waitUntil([&] { return !model->device()->isScanning(); }));
    // The handler notices the end of the scan on a tick of the clock, so the clock has to move a
    // little before the sheet can open.
    clock->advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(model->presentedSheet());
}

TEST_F(ScanningCard, QuickConvertGivesUpWaitingAfterTwoMinutes) {
    showScanningCard();
    auto task = vodaz::handleLaunchArguments(*model, {"Vodaz+", "--quick-convert"}, folder.path());
    // The scan is never released here. At 119 seconds the handler still waits; one second more
    // makes 120, and the sheet opens over the unfinished scan.
    clock->advance(std::chrono::seconds(119));
    EXPECT_FALSE(model->presentedSheet());
    clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(model->presentedSheet());
}

TEST_F(ScanningCard, CancellingTheWaitOpensNoSheet) {
    showScanningCard();
    platform::dispatch::CancellationToken cancel;
    auto task = vodaz::handleLaunchArguments(*model, {"Vodaz+", "--quick-convert"}, folder.path(), cancel);
    clock->advance(std::chrono::seconds(1));
    cancel.cancel();
    // Far beyond the 120 seconds at which the wait would have ended by itself, so the missing
    // sheet is due to the cancel.
    clock->advance(std::chrono::seconds(200));
    EXPECT_FALSE(model->presentedSheet());
}

TEST_F(LaunchFlags, DeviceShowsAListedVolumeAsANewPlaceAndIgnoresAnyOtherPath) {
    const tessaly::MediaVolume card(photos(), "CARD", true, true, false, true);
    // Stands in for reading real volumes and knows a single one, at photos(). It refers to local
    // variables, which is fine as both handlers are waited for inside this test.
    const auto readVolume = [&](const Path& url) -> std::optional<tessaly::MediaVolume> {
        if (url == photos()) return card;
        return std::nullopt;
    };
    QCoro::waitFor(vodaz::handleLaunchArguments(*model, {"Vodaz+", "--device", "/nowhere"}, folder.path(), {}, readVolume));
    EXPECT_FALSE(model->device());

    // Counted just before the accepted card, so the difference of one belongs to it alone.
    const auto placesBefore = model->history().entries().size();
    QCoro::waitFor(
        vodaz::handleLaunchArguments(*model, {"Vodaz+", "--device", photos().string()}, folder.path(), {}, readVolume));
    ASSERT_TRUE(model->device());
    EXPECT_EQ(model->device()->volume().url, photos());
    EXPECT_EQ(model->history().entries().size(), placesBefore + 1);
}

} // namespace
