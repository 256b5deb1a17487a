/*
 * Drives the tools that move the user around the application: opening folders and photos, listing
 * recent folders, selecting photos and showing them in the file manager. Tests call a tool, check
 * its sentence, then check the model for the effect. Opening a photo waits for the editor, so
 * those calls go through a helper that moves the manual clock and loads the session in place of a
 * window. A second fixture repeats selecting and opening with a camera card's gallery as the
 * model's device.
 */
#include <algorithm>

#include <nlohmann/json.hpp>

#include "VodazVivo/app/AppModel.h"
#include "Tessaly/media/MediaScanner.h"
#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/app/NavigationLocation.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "tests/agenttoolbox/AgentToolboxSupport.h"
#include "tests/fixtures/Fixtures.h"

namespace toolbox_tests {
namespace {

using nlohmann::json;

class NavigationToolTest : public ToolboxTest {
protected:
    // A call that waits for the editor: the manual clock is moved on one poll at a time, and
    // each new editor session is loaded as the window's canvas would load it.
    std::string polled(const std::string& name, Object arguments) {
        const auto running = start(name, std::move(arguments));
        std::vector<QCoro::Task<>> loads;
        // The session whose load was started last, kept so that one session is not loaded again on
        // the next poll.
        std::shared_ptr<vodaz::EditorSession> loading;
        // The bound ends the loop after 100 polls even if the call is still running.
        for (int poll = 0; poll < 100 && !running->done; ++poll) {
            // Time may move only once the call sleeps on the clock or is done; advancing earlier
            // would pass before its wait had begun and wake nothing.
            app_tests::waitUntil([&] { return running->done || clock->pendingCount() > 0; });
            if (const auto editor = model->editor(); editor && editor != loading) {
                loading = editor;
                auto canvas = editor->canvas();
                canvas.viewportSize = {1, 1};
                editor->setCanvas(canvas);
                loads.push_back(editor->load());
            }
            // The poll that follows should find the load finished.
            if (loading)
                app_tests::waitUntil([&] { return running->done || loading->isLoaded() || loading->loadError(); });
            // One interval at a time lets the tool look at the editor again after each step.
            if (!running->done) clock->advance(AgentToolbox::editorPollInterval);
        }
        finish(*running);
        // Meant for calls that succeed; an error text fails the test here.
        EXPECT_EQ(running->error, "") << name;
        return running->text;
    }

    std::vector<std::string> selectedNames() const {
        std::vector<std::string> names;
        for (const auto& url : model->library().selectedURLs()) names.push_back(url.filename().string());
        return names;
    }
};

TEST_F(NavigationToolTest, OpenFolderShowsItAndCountsWhatPassesTheFilter) {
    jpeg("a.jpg");
    png("b.png");
    EXPECT_EQ(call("open_folder", {{"path", photos().string()}}), "Opened " + photos().string() + " with 2 photos.");
    EXPECT_EQ(model->library().folder(), photos());
    ASSERT_TRUE(model->history().current().has_value());
    EXPECT_EQ(*model->history().current(), vodaz::NavigationLocation::folder(photos()));

    // A file that exists is still refused as a folder, and an empty path is treated like one that
    // was not given.
    EXPECT_EQ(failure("open_folder", {{"path", (photos() / "a.jpg").string()}}),
              "Not a folder: " + (photos() / "a.jpg").string());
    EXPECT_EQ(failure("open_folder", {{"path", ""}}), "Missing path");
}

TEST_F(NavigationToolTest, RecentFoldersListsAndClears) {
    jpeg("a.jpg");
    call("open_folder", {{"path", photos().string()}});
    // The list may be filled after open_folder has answered, so wait for it before reading.
    ASSERT_TRUE(app_tests::waitUntil([&] { return !model->library().recentFolders().empty(); }));
    const auto listed = json::parse(call("recent_folders", {{"clear", false}}));
    EXPECT_EQ(listed, json::array({photos().string()}));

    EXPECT_EQ(call("recent_folders", {{"clear", true}}), "Cleared Open Recent.");
    EXPECT_TRUE(model->library().recentFolders().empty());
    // Clearing must reach the stored list as well as the model's copy, or the folders would return
    // when the list is next loaded.
    EXPECT_TRUE(vodaz::LibraryModel::recentFolderList().load().empty());
    // Without clear the tool lists, and an empty list is an empty array.
    EXPECT_EQ(call("recent_folders"), "[]");
}

TEST_F(NavigationToolTest, SelectPhotosAppliesItsArgumentsInOrder) {
    for (const auto* name : {"a.jpg", "b.jpg", "c.jpg"}) jpeg(name);
    openLibrary();

    EXPECT_EQ(call("select_photos", {{"all", true}}), "Selected 3 of 3 photos.");
    // paths wins over all, and focuses its first photo.
    const auto c = (photos() / "c.jpg").string();
    const auto b = (photos() / "b.jpg").string();
    // The focus follows the order of the request, so c.jpg gets it, while the selection reads back
    // in library order as b.jpg, c.jpg.
    EXPECT_EQ(call("select_photos", {{"all", true}, {"paths", JSONValue::Array{c, b}}}),
              "Selected 2 of 3 photos; focused c.jpg.");
    EXPECT_EQ(selectedNames(), (std::vector<std::string>{"b.jpg", "c.jpg"}));
    // An empty list is not the same as no paths: it clears the selection, yet the focus stays on
    // c.jpg.
    EXPECT_EQ(call("select_photos", {{"paths", JSONValue::Array{}}}), "Selected 0 of 3 photos; focused c.jpg.");

    // A failing paths keeps what all did.
    const auto outside = jpeg("../outside.jpg");
    EXPECT_EQ(failure("select_photos", {{"all", true}, {"paths", JSONValue::Array{outside.string()}}}),
              "outside.jpg is not in the folder shown in the library (or hidden by the filter).");
    // Before the call nothing was selected, so these 3 come from all, which was applied before
    // paths failed.
    EXPECT_EQ(model->library().selectedURLs().size(), 3u);
    EXPECT_EQ(call("select_photos", {{"none", true}}), "Selected 0 of 3 photos; focused c.jpg.");
}

TEST_F(NavigationToolTest, StepMovesTheSelectionOrTheEditorsPhoto) {
    for (const auto* name : {"a.jpg", "b.jpg", "c.jpg"}) jpeg(name);
    openLibrary();
    call("select_photos", {{"paths", JSONValue::Array{(photos() / "a.jpg").string()}}});
    // The step starts from the focused photo, a.jpg, and selects the next one in its place.
    EXPECT_EQ(call("select_photos", {{"step", 1}}), "Selected 1 of 3 photos; focused b.jpg.");

    EXPECT_EQ(polled("open_photo", {{"path", (photos() / "b.jpg").string()}}).rfind("Showing ", 0), 0u);
    ASSERT_EQ(model->mode(), vodaz::AppMode::develop);
    // With the editor open, the same argument opens the photo after b.jpg instead of moving the
    // selection, so it has to be polled like open_photo.
    EXPECT_EQ(polled("select_photos", {{"step", 1}}), "Opened c.jpg.");
    EXPECT_EQ(model->editor()->url(), photos() / "c.jpg");
}

TEST_F(NavigationToolTest, OpenPhotoInAnotherFolderSwitchesTheLibraryWithoutAPlaceForTheFolder) {
    jpeg("a.jpg");
    openLibrary();
    const auto other = folder.path() / "other";
    std::filesystem::create_directories(other);
    const auto shot = other / "shot.jpg";
    app_tests::writePhoto(shot);

    const auto reply = polled("open_photo", {{"path", shot.string()}});
    // The size is that of the small test photo. Without metadata the summary is taken from an
    // empty record, so the expected text holds in both cases.
    EXPECT_EQ(reply, "Showing " + shot.string() + " in the editor (24\u00d716, bitmap). " +
                         model->editor()->metadata().value_or(tessaly::PhotoMetadata{}).exposureSummary());
    EXPECT_EQ(model->library().folder(), other);
    EXPECT_EQ(model->editor()->url(), shot);
    const auto& places = model->history().entries();
    // The library did move to the folder, as checked above, but history must not list it as a
    // place the user went to.
    EXPECT_EQ(std::count(places.begin(), places.end(), vodaz::NavigationLocation::folder(other)), 0);

    EXPECT_EQ(failure("open_photo", {{"path", (other / "gone.jpg").string()}}),
              "File not found: " + (other / "gone.jpg").string());
}

TEST_F(NavigationToolTest, ShowInFinderNeedsAPath) {
    // An empty list and no list at all give the same answer.
    EXPECT_EQ(failure("show_in_finder", {{"paths", JSONValue::Array{}}}), "Nothing to show.");
    EXPECT_EQ(failure("show_in_finder"), "Nothing to show.");
}

} // namespace
} // namespace toolbox_tests

namespace toolbox_tests {
namespace {

class CardNavigationTest : public NavigationToolTest {
protected:
    void SetUp() override {
        NavigationToolTest::SetUp();
        // The folders must exist before the two shots are written into them.
        std::filesystem::create_directories(card / "DCIM");
        app_tests::writePhoto(jpegShot);
        fixtures::writeFile(rawShot, fixtures::makeDNG(fixtures::patchScene(32, 24), {}));
        const tessaly::MediaVolume volume(card, "CARD", false, true, false, true);
        gallery = std::make_shared<vodaz::DeviceGalleryModel>(volume, std::nullopt);
        // One JPEG and one raw shot, so that the raw filter hides exactly one of them.
        gallery->setItems({tessaly::MediaItem{"A", {tessaly::MediaFile{jpegShot, false, std::nullopt, 0}}},
                           tessaly::MediaItem{"B", {tessaly::MediaFile{rawShot, true, std::nullopt, 0}}}});
        model->setDevice(gallery);
    }
    void TearDown() override {
        // The model lets go of the gallery before the base fixture takes the rest down.
        model->setDevice(nullptr);
        gallery.reset();
        NavigationToolTest::TearDown();
    }

    // Built from the base fixture's folder, which exists by then. The shots are derived from card,
    // so card has to stay declared before them.
    Path card = folder.path() / "card";
    Path jpegShot = card / "DCIM" / "a.jpg";
    Path rawShot = card / "DCIM" / "b.dng";
    std::shared_ptr<vodaz::DeviceGalleryModel> gallery;
};

TEST_F(CardNavigationTest, SelectsOnlyTheShotsTheGalleryShows) {
    EXPECT_EQ(call("select_photos", {{"all", true}}), "Selected 2 of 2 photos on CARD.");
    gallery->setFilter(tessaly::MediaFilter::raw);
    // The same path twice is one shot, and the total counts what the filter shows: 1 of 1, not 2
    // of 2.
    EXPECT_EQ(call("select_photos", {{"paths", JSONValue::Array{rawShot.string(), rawShot.string()}}}),
              "Selected 1 of 1 photos on CARD.");
    // A hidden shot is not shown, so the call fails and keeps what none did.
    EXPECT_EQ(failure("select_photos", {{"none", true}, {"paths", JSONValue::Array{jpegShot.string()}}}),
              "Some paths are not photos shown on CARD.");
    // The raw shot was still selected from the call before, so an empty selection proves that none
    // took effect before the failure.
    EXPECT_TRUE(gallery->selection().empty());
}

TEST_F(CardNavigationTest, OpenPhotoOpensAShotTheFilterHides) {
    gallery->setFilter(tessaly::MediaFilter::raw);
    // The filter hides a.jpg, and select_photos refuses it in that state, but opening looks past
    // the filter to the shots on the card.
    EXPECT_EQ(polled("open_photo", {{"path", jpegShot.string()}}),
              "Showing " + jpegShot.string() + " (from CARD) in the editor.");
    EXPECT_EQ(model->editor()->url(), jpegShot);
}

} // namespace
} // namespace toolbox_tests
