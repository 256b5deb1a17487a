// The device monitor and the card gallery model: listing and scanning off the main thread, only
// the latest result published, and the gallery's queries.

#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/devices/DeviceMonitor.h"
#include "tests/app/AppModelSupport.h"

namespace app_tests {
namespace {

using tessaly::MediaItem;
using tessaly::MediaVolume;
using vodaz::DeviceGalleryModel;
using vodaz::DeviceMonitor;

// Equal arguments give equal volumes, which the comparisons of listings rely on. Only `available`,
// the free space, varies for the same root.
MediaVolume volume(const Path& root, std::optional<std::int64_t> available = std::nullopt) {
    return MediaVolume(root, "CARD", true, true, false, 1 << 30, available, true);
}

// A shot with one file per extension, whose name also serves as its id in the galleries. The paths
// are made up and nothing is read from them.
MediaItem item(const std::string& name, std::vector<std::string> extensions = {".JPG"}) {
    MediaItem shot{name, {}};
    for (const auto& extension : extensions)
        shot.files.push_back(tessaly::MediaFile{"/card/DCIM/" + name + extension, extension != ".JPG", std::nullopt, 10});
    return shot;
}

// A lister or scanner whose calls wait until released, each with its own answer.
template <typename Result>
class Gate {
public:
    // The n-th call (from 0) answers `result` once released.
    void answer(int call, Result result) {
        // Creates the promise if the call has not come yet, so an answer may be given ahead of it.
        // Answering the same call twice throws.
        std::lock_guard lock(mutex_);
        promises_[call].set_value(std::move(result));
    }
    // Blocks the thread that calls it until its answer comes, so each call must be answered before
    // a test waits for the pool.
    Result wait() {
        std::shared_future<Result> future;
        {
            // The lock covers only taking a number and its future. Held during get(), it would
            // block the very answer() that releases this call.
            std::lock_guard lock(mutex_);
            future = promises_[calls_++].get_future().share();
        }
        return future.get();
    }
    // Calls that have arrived, answered or not, so a test can wait until one is known to be
    // blocked.
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    // Keyed by call number and filled from either side, by the answer or by the call, whichever
    // comes first.
    std::map<int, std::promise<Result>> promises_;
    int calls_ = 0;
};

TEST(DeviceMonitor, StartsOnceAndPublishesOnlyTheLatestListing) {
    ensureApplication();
    auto gate = std::make_shared<Gate<std::vector<MediaVolume>>>();
    DeviceMonitor monitor([gate] { return gate->wait(); });
    const auto count = countSignal(&monitor, &DeviceMonitor::volumesChanged);

    monitor.start();
    monitor.start();
    // The first listing must have taken number 0 before the refresh asks for another, or the two
    // could swap their answers.
    ASSERT_TRUE(waitUntil([&] { return gate->calls() == 1; }));
    monitor.refresh();
    ASSERT_TRUE(waitUntil([&] { return gate->calls() == 2; }));

    gate->answer(1, {volume("/media/B")});
    ASSERT_TRUE(waitUntil([&] { return !monitor.volumes().empty(); }));
    gate->answer(0, {volume("/media/A")});  // the older listing ends last and is dropped
    settle();
    EXPECT_EQ(monitor.volumes(), std::vector{volume("/media/B")});
    EXPECT_EQ(gate->calls(), 2) << "a second start lists nothing";
    EXPECT_EQ(*count, 1);

    // The same list again is stored silently; a change of free space republishes.
    monitor.refresh();
    // May come before the pool has asked, which the gate allows. It must come before settle(),
    // which waits for the listing to end.
    gate->answer(2, {volume("/media/B")});
    settle();
    EXPECT_EQ(*count, 1);
    monitor.refresh();
    gate->answer(3, {volume("/media/B", 1000)});
    settle();
    EXPECT_EQ(*count, 2);
}

TEST(DeviceMonitor, AListingThatEndsAfterTheMonitorIsGoneIsDropped) {
    ensureApplication();
    auto gate = std::make_shared<Gate<std::vector<MediaVolume>>>();
    auto monitor = std::make_unique<DeviceMonitor>([gate] { return gate->wait(); });
    monitor->start();
    ASSERT_TRUE(waitUntil([&] { return gate->calls() == 1; }));
    // The lister shares ownership of the gate, so the blocked call can still be answered once the
    // monitor is gone. Nothing is left to compare: the test is that delivering the late result
    // does not touch the destroyed monitor.
    monitor.reset();
    gate->answer(0, {volume("/media/A")});
    settle();
}

class Gallery : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    // A gallery whose scans wait for `gate`.
    std::unique_ptr<DeviceGalleryModel> make(std::optional<std::string> anchor = std::nullopt) {
        auto model = std::make_unique<DeviceGalleryModel>(volume("/card"), std::move(anchor));
        // This scanner returns its shots as one list at the end instead of in groups. It captures
        // a copy of the shared pointer, so a scan still has its gate even if the fixture goes
        // first.
        model->setScanner([gate = gate](const Path&, const std::function<bool()>&) { return gate->wait(); });
        return model;
    }

    std::shared_ptr<Gate<std::vector<MediaItem>>> gate = std::make_shared<Gate<std::vector<MediaItem>>>();
};

TEST_F(Gallery, ScansOnceUntilStoppedAndNeverWhileGoneOrWithoutAccess) {
    auto model = make();
    model->startScan();
    EXPECT_TRUE(model->isScanning());
    // A scan is already under way, so this asks for nothing; the call count below stays at 1.
    model->startScan();
    gate->answer(0, {item("IMG_0001"), item("IMG_0002")});
    ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
    EXPECT_EQ(model->items().size(), 2u);
    model->startScan();  // finished, not stopped: nothing
    settle();
    EXPECT_EQ(gate->calls(), 1);

    // Stopping makes a finished gallery ready to scan again, and the new list replaces the old
    // one: two shots become one.
    model->stopScanning();
    model->startScan();
    gate->answer(1, {item("IMG_0001")});
    ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
    EXPECT_EQ(model->items().size(), 1u);

    for (const bool gone : {false, true}) {
        auto blocked = make();
        if (gone)
            blocked->setIsGone(true);
        else
            blocked->setNeedsAccess(true);
        blocked->startScan();
        EXPECT_FALSE(blocked->isScanning());
    }
    settle();
    // The blocked galleries share this gate, so a scan by either would have raised the count above
    // 2.
    EXPECT_EQ(gate->calls(), 2);
}

TEST_F(Gallery, AResultAfterStoppingIsDropped) {
    auto model = make();
    model->startScan();
    ASSERT_TRUE(waitUntil([&] { return gate->calls() == 1; }));
    model->stopScanning();
    EXPECT_FALSE(model->isScanning());
    // The result is dropped, but the scan's thread still needs its answer to end; settle() would
    // wait for it otherwise.
    gate->answer(0, {item("IMG_0001")});
    settle();
    EXPECT_TRUE(model->items().empty());
}

TEST_F(Gallery, AnchorIsTheMiddleShotOnScreen) {
    auto model = make("IMG_0003");
    // Before there are any items, the anchor given at construction stands in for what is on
    // screen.
    EXPECT_EQ(model->visibleInGallery(), std::set<std::string>{"IMG_0003"});
    model->setItems({item("IMG_0001"), item("IMG_0002"), item("IMG_0003"), item("IMG_0004"), item("IMG_0005")});
    EXPECT_EQ(model->currentAnchorID(), "IMG_0003");

    const auto shown = model->shownItems();
    ASSERT_EQ(shown.size(), 5u);
    // The middle of four is index 4 / 2 = 2, counted from shown[1], which is shown[3].
    model->setVisibleInGallery({shown[1].id, shown[2].id, shown[3].id, shown[4].id});
    EXPECT_EQ(model->currentAnchorID(), shown[3].id) << "of four on screen, the third";
    // An id that belongs to no shown shot yields no anchor, not the previous one.
    model->setVisibleInGallery({"elsewhere"});
    EXPECT_EQ(model->currentAnchorID(), std::nullopt);
}

TEST_F(Gallery, FocusOnAFileSelectsItsShotUnlessAlreadySelected) {
    auto model = make();
    model->setItems({item("IMG_0001", {".CR3", ".JPG"}), item("IMG_0002"), item("IMG_0003")});
    // The path names the second file of a pair, and the focus goes to the shot that holds it.
    model->focusItem("/card/DCIM/IMG_0001.JPG");
    EXPECT_EQ(model->focusedID(), "IMG_0001");
    EXPECT_EQ(model->selection(), std::set<std::string>{"IMG_0001"});

    model->setSelection({"IMG_0002", "IMG_0003"});
    // The shot is already part of the selection, so only the focus moves and both shots stay
    // selected.
    model->focusItem("/card/DCIM/IMG_0003.JPG");
    EXPECT_EQ(model->focusedID(), "IMG_0003");
    EXPECT_EQ(model->selection(), (std::set<std::string>{"IMG_0002", "IMG_0003"}));
    EXPECT_EQ(model->selectedItems().size(), 2u);

    // No shot has this file, so the focus stays where it was.
    model->focusItem("/card/DCIM/IMG_0009.JPG");
    EXPECT_EQ(model->focusedID(), "IMG_0003");

    // Shots that are no longer found leave the selection.
    model->setItems({item("IMG_0002")});
    EXPECT_EQ(model->selection(), std::set<std::string>{"IMG_0002"});
}

TEST_F(Gallery, TheRealScanPairsTheShotsOfACard) {
    fixtures::TemporaryFolder card;
    std::filesystem::create_directories(card.path() / "DCIM/100TEST");
    writePhoto(card.path() / "DCIM/100TEST/IMG_0001.JPG");
    // Shares its base name with the first JPEG, so the two form one shot. Three photos thus give
    // two shots, one of them a pair, and the text file gives none.
    fixtures::writeFile(card.path() / "DCIM/100TEST/IMG_0001.DNG",
                        fixtures::makeDNG(fixtures::patchScene(48, 32), {}));
    writePhoto(card.path() / "DCIM/100TEST/IMG_0002.JPG");
    std::ofstream(card.path() / "DCIM/100TEST/notes.txt") << "not a photo";

    // Made without the gate, so the gallery's own scanner walks the folder.
    DeviceGalleryModel model(volume(card.path()), std::nullopt);
    model.startScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    ASSERT_EQ(model.items().size(), 2u);
    int pairs = 0;
    for (const auto& shot : model.items()) pairs += shot.isPair();
    EXPECT_EQ(pairs, 1);
    EXPECT_EQ(model.shownItems().size(), 2u);
}

} // namespace
} // namespace app_tests
