// The card gallery model: the walk off the main thread published as whole lists, spaced out and
// dropped once stopped; days under the filter; the selection, focus and anchor in display order.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <QCoreApplication>
#include <QThreadPool>

#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "tests/devices/DeviceSupport.h"
#include "tests/fixtures/Fixtures.h"

namespace device_tests {
namespace {

using tessaly::MediaFilter;
using tessaly::MediaItem;
using vodaz::DeviceGalleryModel;
using IDs = std::set<std::string>;
using namespace std::chrono_literals;

// A walk that reports the given groups, each only once the test lets it go on: call n of the
// gate comes before group n.
struct HeldWalk {
    // The walk reads these on its own thread without a lock, so they have to be set before the
    // scan starts.
    std::vector<DeviceGalleryModel::Group> groups;
    Gate<bool> gate;

    // The scanner works through `self`, not `this`, and so owns a share of the walk. A walk that
    // still stands at its gate keeps that gate alive after the test has dropped or replaced its
    // own pointer.
    DeviceGalleryModel::Scanner scanner(std::shared_ptr<HeldWalk> self) {
        return [self](const Path&, const std::function<bool()>& shouldContinue,
                      const std::function<void(DeviceGalleryModel::Group)>& found) {
            for (const auto& group : self->groups) {
                // The answer itself is ignored; only the release counts.
                self->gate.wait();
                // Asked after the wait, so a stop made while the walk was held takes effect before
                // the group is reported. After the last group there is no further wait and the
                // walk simply ends.
                if (!shouldContinue()) return;
                found(group);
            }
        };
    }
};

// Drives the model with a walk held at a gate and a clock moved by hand, so each step of a scan
// can be checked while the walk's thread stands still. The usual order is make(), startScan(),
// then letGo() for one group after the other, with setTime() before a group whose spacing matters.
class Gallery : public ::testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    // A gallery whose walk reports `groups` when let go, on a clock the test moves.
    std::unique_ptr<DeviceGalleryModel> make(std::vector<DeviceGalleryModel::Group> groups = {},
                                             std::optional<std::string> anchor = std::nullopt) {
        // The model is made idle. Scanner and clock are put in before the test calls startScan(),
        // so the real card walk does not run here.
        auto model = std::make_unique<DeviceGalleryModel>(volume("/card"), std::move(anchor));
        walk = std::make_shared<HeldWalk>();
        walk->groups = std::move(groups);
        model->setScanner(walk->scanner(walk));
        // The clock owns a share of the counter, so setTime() also moves the time of a model made
        // earlier.
        model->setClock([now = now] { return std::chrono::nanoseconds(now->load()); });
        return model;
    }
    // Lets the walk report group n and waits until it stands before the next one.
    void letGo(int group) {
        // The gate counts the calls that have reached it. After letGo(0) the walk has taken call
        // 0, reported group 0 and entered call 1, so calls() is 2, more than group + 1. The last
        // group has no wait behind it: there the condition holds at once, and the test has to wait
        // for the end of the scan instead.
        walk->gate.answer(group, true);
        ASSERT_TRUE(waitUntil([&] { return walk->gate.calls() > group + 1 || group + 1 == int(walk->groups.size()); }));
    }
    // Sets the absolute time and does not add to it: 301ms after 300ms moves the clock by one
    // millisecond.
    void setTime(std::chrono::milliseconds time) { now->store(std::chrono::nanoseconds(time).count()); }

    // The walk of the latest make(). A second make() in the same test replaces it, and letGo()
    // then works on the new one.
    std::shared_ptr<HeldWalk> walk;
    std::shared_ptr<std::atomic<long long>> now = std::make_shared<std::atomic<long long>>(0);
};

// Shots named by number, newest first in display order: shot n is dated n minutes into a day.
MediaItem shot(int n, const std::vector<std::string>& extensions = {".JPG"}) {
    // shot(3) is IMG_1003 at 12:03. The shots lie minutes apart and so share one day, and a higher
    // number is shown earlier.
    const auto date = tessaly::Date(std::chrono::sys_days(std::chrono::year(2024) / 5 / 10) + std::chrono::hours(12) +
                                    std::chrono::minutes(n));
    MediaItem item{"IMG_" + std::to_string(1000 + n), {}};
    // Each file has 100 bytes, which the check of the total size counts on.
    for (const auto& extension : extensions) item.files.push_back(file(item.id + extension, date, 100));
    return item;
}

std::vector<std::string> ids(const std::vector<MediaItem>& items) {
    std::vector<std::string> result;
    for (const auto& item : items) result.push_back(item.id);
    return result;
}

// The walk's shots by the names of their files.
std::vector<std::string> names(const std::vector<MediaItem>& items) {
    std::vector<std::string> result;
    for (const auto& item : items) result.push_back(item.name());
    return result;
}

TEST_F(Gallery, ListsAreWholeSpacedOutAndTheFinalOneAlwaysComes) {
    auto model = make({{file("A.JPG")}, {file("B.JPG")}, {file("C.JPG"), file("C.CR3")}});
    const auto items = countSignal(model.get(), &DeviceGalleryModel::itemsChanged);
    // selectionChanged stands for "a list was published": it is sent even when the new list equals
    // the stored one and itemsChanged stays silent.
    const auto publishes = countSignal(model.get(), &DeviceGalleryModel::selectionChanged);
    model->startScan();
    EXPECT_TRUE(model->isScanning());

    letGo(0);  // the first group at once
    ASSERT_TRUE(waitUntil([&] { return model->items().size() == 1; }));
    // The first list went out at 0 ms. The interval has to be exceeded, so at exactly 300 ms group
    // B is collected but not published.
    setTime(300ms);  // not more than the interval: kept back
    letGo(1);
    // The walk already stands before group 2, so whatever it posted for B is in the queue.
    // Delivering it now would reveal a list sent too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->items().size(), 1u);
    // One millisecond more lets the next group publish, and its list holds A, B and C: what was
    // kept back comes along with it.
    setTime(301ms);
    letGo(2);
    // letGo() does not wait after the last group, so the end of the scan is awaited here.
    ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));

    EXPECT_EQ(names(model->items()), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(model->items().back().isPair());
    EXPECT_EQ(*items, 2) << "the final list equals the last one and stores silently";
    EXPECT_EQ(*publishes, 3) << "yet it is published, and the days recomputed";
}

TEST_F(Gallery, ScansOnceUntilStoppedAndNeverWhileGoneOrWithoutAccess) {
    auto model = make({{file("A.JPG")}});
    model->startScan();
    // Started again while the first walk is held: a second walk would take a gate call of its own
    // and push the count below above 1.
    model->startScan();
    letGo(0);
    ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
    model->startScan();  // finished, not stopped: nothing
    settle();
    EXPECT_EQ(walk->gate.calls(), 1);

    // Stopping is what allows a finished scan to start again. The new walk uses the same gate,
    // whose count goes on, so its only group waits behind call 1.
    model->stopScanning();
    model->startScan();
    // The answer may come before the walk asks: the gate creates the promise for whichever side
    // gets there first.
    walk->gate.answer(1, true);
    ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
    EXPECT_EQ(walk->gate.calls(), 2);

    for (const bool gone : {false, true}) {
        // make() brings a fresh gate as well, so its count starts at 0 in each round.
        auto blocked = make({{file("A.JPG")}});
        if (gone)
            blocked->setIsGone(true);
        else
            blocked->setNeedsAccess(true);
        blocked->startScan();
        EXPECT_FALSE(blocked->isScanning());
        settle();
        EXPECT_EQ(walk->gate.calls(), 0);
    }
}

TEST_F(Gallery, AStoppedWalkPublishesNothingMoreNorEndsTheNextScan) {
    auto model = make({{file("A.JPG")}, {file("B.JPG")}});
    model->startScan();
    letGo(0);
    ASSERT_TRUE(waitUntil([&] { return model->items().size() == 1; }));
    // The old walk now stands before group B, with list A already published.
    model->stopScanning();
    EXPECT_FALSE(model->isScanning());

    // The old walk is still held; a new one starts beside it.
    auto second = std::make_shared<HeldWalk>();
    second->groups = {{file("X.JPG")}, {file("Y.JPG")}};
    // The running walk keeps the scanner it was started with; only the next startScan() uses this
    // one.
    model->setScanner(second->scanner(second));
    model->startScan();
    second->gate.answer(0, true);
    ASSERT_TRUE(waitUntil([&] { return second->gate.calls() == 2; }));

    // The clock still reads 0, as it did when A was published, yet X comes through: the spacing
    // does not carry over from the stopped scan. X also replaces A and is not added to it.
    ASSERT_TRUE(waitUntil([&] { return names(model->items()) == std::vector<std::string>{"X"}; }));
    walk->gate.answer(1, true);  // the old walk ends: its end and lists are dropped
    // Each walk occupies a thread of the pool. One active thread left means the old walk has
    // returned while the new one stands at its gate. settle() would hang here, since that gate
    // still holds a call.
    ASSERT_TRUE(waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->isScanning());
    EXPECT_EQ(names(model->items()), std::vector<std::string>{"X"});

    second->gate.answer(1, true);
    ASSERT_TRUE(waitUntil([&] { return !model->isScanning(); }));
    EXPECT_EQ(names(model->items()), (std::vector<std::string>{"X", "Y"}));
}

TEST_F(Gallery, DestroyedMidWalkTheWalkEndsWithoutTouchingIt) {
    auto model = make({{file("A.JPG")}, {file("B.JPG")}});
    model->startScan();
    letGo(0);
    // The walk's thread is inside the gate at this moment. Once released it asks shouldContinue
    // with the model already gone, and has to get an answer without reaching into it.
    model.reset();  // a list of the first group may still be on its way
    walk->gate.answer(1, true);
    // Returns only if the walk has ended, and delivers what it posted for the destroyed model.
    settle();
    EXPECT_EQ(walk->gate.calls(), 2);
}

TEST_F(Gallery, TheRawFilterHidesJPEGOnlyShotsFromDaysAndSelectionKeepingPairsWhole) {
    auto model = make();
    // One shot of each sort: IMG_1001 is JPEG only, IMG_1002 a pair and IMG_1003 RAW only.
    model->setItems({shot(1), shot(2, {".CR3", ".JPG"}), shot(3, {".CR3"})});
    model->selectAll();
    EXPECT_EQ(model->selection().size(), 3u);
    const auto filters = countSignal(model.get(), &DeviceGalleryModel::filterChanged);

    model->setFilter(MediaFilter::raw);
    EXPECT_EQ(*filters, 1);
    EXPECT_EQ(ids(model->shownItems()), (std::vector<std::string>{"IMG_1003", "IMG_1002"}));
    EXPECT_EQ(model->shownItems().back().files.size(), 2u) << "a pair is shown whole";
    EXPECT_EQ(model->selection(), (IDs{"IMG_1002", "IMG_1003"}));
    EXPECT_EQ(model->items().size(), 3u);

    // The same filter again signals nothing, yet prunes.
    model->setSelection({"IMG_1001", "IMG_1003"});
    model->setFilter(MediaFilter::raw);
    EXPECT_EQ(*filters, 1);
    EXPECT_EQ(model->selection(), IDs{"IMG_1003"});

    // What a copy or a drag takes: only the files the filter keeps, in display order.
    EXPECT_EQ(model->applyFilter(model->shownItems()).back().files.size(), 1u);
    // The RAW filter still holds: the CR3 of the pair passes, the JPG of IMG_1001 is dropped.
    EXPECT_EQ(model->dragFileURLs({"/card/DCIM/IMG_1002.CR3", "/card/DCIM/IMG_1001.JPG"}),
              std::vector<Path>{"/card/DCIM/IMG_1002.CR3"});
    model->setFilter(MediaFilter::jpeg);
    // applyFilter keeps the order it is given. items() stands as it was set, oldest first, so
    // IMG_1001 comes before IMG_1002 here, unlike in the display. IMG_1003 has no JPEG and drops
    // out.
    EXPECT_EQ(ids(model->applyFilter(model->items())), (std::vector<std::string>{"IMG_1001", "IMG_1002"}));

    // The counts cover every item, whatever the filter.
    EXPECT_EQ(model->pairCount(), 1);
    // The pair's CR3 and the one of IMG_1003. The total below is that of four files with 100 bytes
    // each.
    EXPECT_EQ(model->rawCount(), 2);
    EXPECT_EQ(model->totalBytes(), 400);
    EXPECT_EQ(model->item("IMG_1003")->files.size(), 1u) << "hidden shots are found too";
    EXPECT_FALSE(model->item("IMG_9999"));
}

// Shots 1...8 shown as 8, 7, ..., 1 (newest first): index i holds IMG_(1008 - i).
std::string at(int index) { return "IMG_" + std::to_string(1008 - index); }

TEST_F(Gallery, ClicksSelectInDisplayOrder) {
    // `index` is a position in the display, as for at(), and not the number of the shot.
    struct Click {
        int index;
        bool toggle;
        bool extend;
    };
    struct Case {
        const char* name;
        std::optional<int> focus;
        IDs selection;
        std::vector<Click> clicks;
        IDs expected;
        int focusAfter;
    };
    // In the toggle case the second click removes shot 0 from the selection, yet the focus lands
    // on it: the focus goes to the clicked shot whether or not it stays selected. In the last case
    // the first click reaches back from 5 to 2, the second on to 7, and 2 to 7 end up selected.
    const std::vector<Case> cases = {
        {"plain click", 0, {at(0), at(1)}, {{3, false, false}}, {at(3)}, 3},
        {"toggle adds and removes", 0, {at(0)}, {{3, true, false}, {0, true, false}}, {at(3)}, 0},
        {"toggle wins over extend", 0, {at(0)}, {{3, true, true}}, {at(0), at(3)}, 3},
        {"extend without focus selects alone", std::nullopt, {at(1)}, {{4, false, true}}, {at(4)}, 4},
        {"extend backwards, then on", 5, {}, {{2, false, true}, {7, false, true}},
         {at(2), at(3), at(4), at(5), at(6), at(7)}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = make();
        std::vector<MediaItem> items;
        for (int n = 1; n <= 8; ++n) items.push_back(shot(n));
        model->setItems(items);
        if (c.focus) model->setFocusedID(at(*c.focus));
        model->setSelection(c.selection);
        for (const auto& click : c.clicks) model->select(at(click.index), click.toggle, click.extend);
        EXPECT_EQ(model->selection(), c.expected);
        EXPECT_EQ(model->focusedID(), at(c.focusAfter));
    }

    // From a focused shot the filter hides, an extending click changes no selection.
    auto model = make();
    model->setItems({shot(1), shot(2, {".CR3"})});
    model->setFocusedID("IMG_1001");
    model->setSelection({"IMG_1002"});
    model->setFilter(MediaFilter::raw);
    model->select("IMG_1002", false, true);
    EXPECT_EQ(model->selection(), IDs{"IMG_1002"});
    EXPECT_EQ(model->selectedPrimaryURLs(), std::vector<Path>{"/card/DCIM/IMG_1002.CR3"});
}

TEST_F(Gallery, KeysMoveTheFocusClampedAndSelectItAlone) {
    auto empty = make();
    empty->moveFocus(1);
    EXPECT_FALSE(empty->focusedID());

    auto model = make();
    std::vector<MediaItem> items;
    // Shot 8, first in the display, is the one without a RAW file, so the RAW filter further down
    // hides exactly at(0).
    for (int n = 1; n <= 8; ++n) items.push_back(shot(n, {n == 8 ? ".JPG" : ".CR3"}));
    model->setItems(items);
    struct Case {
        std::optional<int> focus;
        int offset;
        int expected;
    };
    // The target is held within 0 and 7: from 2 by -4 gives 0, from 6 by 4 gives 7. Without a
    // focus the offset does not count, and a move by 4 goes to the first shot.
    const std::vector<Case> cases = {
        {std::nullopt, 4, 0}, {2, -4, 0}, {2, 1, 3}, {6, 4, 7}, {7, 1, 7},
    };
    for (const auto& c : cases) {
        model->setFocusedID(c.focus ? std::optional(at(*c.focus)) : std::nullopt);
        model->moveFocus(c.offset);
        EXPECT_EQ(model->focusedID(), at(c.expected)) << c.offset;
        EXPECT_EQ(model->selection(), IDs{at(c.expected)});
    }

    // A filter hid the focused shot: the next key goes to the first shown one.
    model->setFocusedID(at(0));
    model->setFilter(MediaFilter::raw);
    EXPECT_EQ(model->focusedID(), at(0)) << "the focus itself stays";
    // The offset of 3 is not applied either when the focused shot is hidden: the focus goes to
    // at(1), the first one shown.
    model->moveFocus(3);
    EXPECT_EQ(model->focusedID(), at(1));
    EXPECT_EQ(model->selection(), IDs{at(1)});
}

TEST_F(Gallery, TheEndOfARubberBandDropsHiddenShotsAndFocusesTheFirstShown) {
    auto model = make();
    model->setItems({shot(1), shot(2), shot(3, {".CR3"})});
    model->setFilter(MediaFilter::jpeg);
    model->setSelection({"IMG_1001", "IMG_1003", "IMG_1002"});  // as the drag wrote it
    // Counted from after the drag's own write, so the one change below is the pruning of IMG_1003.
    const auto changes = countSignal(model.get(), &DeviceGalleryModel::selectionChanged);

    model->finishMarquee({"IMG_1001", "IMG_1002", "IMG_1003"});
    EXPECT_EQ(model->selection(), (IDs{"IMG_1001", "IMG_1002"}));
    EXPECT_EQ(model->focusedID(), "IMG_1002") << "the first in display order";
    EXPECT_EQ(*changes, 1);

    // An empty band moves no focus and signals no change.
    model->finishMarquee({});
    EXPECT_EQ(model->focusedID(), "IMG_1002");
    EXPECT_EQ(*changes, 1);
}

TEST_F(Gallery, TheGridOrderPadsEachDaysLastRow) {
    auto model = make();
    auto undated = item("IMG_0009");
    model->setItems({shot(1), shot(2), shot(3), undated});
    using Order = tessaly::MarqueeSelection::GridOrder<std::string>;
    // Each day starts a new row, and empty cells fill up its last one. In two columns the day of
    // three shots needs one empty cell and the undated shot one more: 4 + 2 cells.
    EXPECT_EQ(model->gridOrder(2), (Order{"IMG_1003", "IMG_1002", "IMG_1001", std::nullopt, undated.id, std::nullopt}));
    // In three columns the dated day fills its row exactly, and the undated shot is followed by
    // two empty cells: 3 + 3.
    EXPECT_EQ(model->gridOrder(3), (Order{"IMG_1003", "IMG_1002", "IMG_1001", undated.id, std::nullopt, std::nullopt}));
}

TEST_F(Gallery, AnchorIsTheMiddleShotOnScreen) {
    // The anchor handed in counts as the shot on screen until the view reports its own, so it
    // holds even before there are items.
    auto model = make({}, "IMG_0003");
    EXPECT_EQ(model->visibleInGallery(), IDs{"IMG_0003"});
    model->setItems({item("IMG_0001"), item("IMG_0002"), item("IMG_0003"), item("IMG_0004"), item("IMG_0005")});
    EXPECT_EQ(model->currentAnchorID(), "IMG_0003");

    // These shots have no date, so their display order is read from the model and not spelled out.
    const auto shown = model->shownItems();
    ASSERT_EQ(shown.size(), 5u);
    // With an even number the later of the two middle shots is taken: positions 1 to 4 are on
    // screen, and the anchor is position 3.
    model->setVisibleInGallery({shown[1].id, shown[2].id, shown[3].id, shown[4].id});
    EXPECT_EQ(model->currentAnchorID(), shown[3].id) << "of four on screen, the third";
    // An id that belongs to no shown shot gives no anchor, and the earlier one is not kept.
    model->setVisibleInGallery({"elsewhere"});
    EXPECT_EQ(model->currentAnchorID(), std::nullopt);
}

TEST_F(Gallery, FocusOnAFileSelectsItsShotUnlessAlreadySelected) {
    auto model = make();
    model->setItems({item("IMG_0001", {".CR3", ".JPG"}), item("IMG_0002"), item("IMG_0003")});
    // The JPG is the second file of the pair; a shot is found by it just as by its first.
    model->focusItem("/card/DCIM/IMG_0001.JPG");
    EXPECT_EQ(model->focusedID(), "IMG_0001");
    EXPECT_EQ(model->selection(), IDs{"IMG_0001"});

    model->setSelection({"IMG_0002", "IMG_0003"});
    model->focusItem("/card/DCIM/IMG_0003.JPG");
    EXPECT_EQ(model->focusedID(), "IMG_0003");
    EXPECT_EQ(model->selection(), (IDs{"IMG_0002", "IMG_0003"}));
    EXPECT_EQ(model->selectedItems().size(), 2u);

    // No shot has this file, so the focus stays where it was.
    model->focusItem("/card/DCIM/IMG_0009.JPG");
    EXPECT_EQ(model->focusedID(), "IMG_0003");

    // Shots that are no longer found leave the selection.
    model->setItems({item("IMG_0002")});
    EXPECT_EQ(model->selection(), IDs{"IMG_0002"});
}

void writePhoto(const Path& path) {
    fixtures::writeBitmap(path, fixtures::patchScene(24, 16), fixtures::BitmapFormat::jpeg, {});
}

TEST_F(Gallery, TheRealWalkOfAFolderPublishesItsOneBatchTwice) {
    fixtures::TemporaryFolder card;
    std::filesystem::create_directories(card.path() / "DCIM/100TEST");
    writePhoto(card.path() / "DCIM/100TEST/IMG_0001.JPG");
    // It shares its name with the JPG and forms a pair with it, so the three photos in the folder
    // make two shots.
    fixtures::writeFile(card.path() / "DCIM/100TEST/IMG_0001.DNG", fixtures::makeDNG(fixtures::patchScene(48, 32), {}));
    writePhoto(card.path() / "DCIM/100TEST/IMG_0002.JPG");
    std::ofstream(card.path() / "DCIM/100TEST/notes.txt") << "not a photo";

    // No scanner or clock is put in: the model walks the folder itself.
    DeviceGalleryModel model(volume(card.path()), std::nullopt);
    const auto items = countSignal(&model, &DeviceGalleryModel::itemsChanged);
    const auto publishes = countSignal(&model, &DeviceGalleryModel::selectionChanged);
    model.startScan();
    ASSERT_TRUE(waitUntil([&] { return !model.isScanning(); }));
    EXPECT_EQ(*items, 1);
    EXPECT_EQ(*publishes, 2) << "at once and at the end";
    ASSERT_EQ(model.items().size(), 2u);
    EXPECT_EQ(model.pairCount(), 1);
    EXPECT_EQ(model.shownItems().size(), 2u);

    // A folder without photos ends with one empty list.
    fixtures::TemporaryFolder bare;
    DeviceGalleryModel empty(volume(bare.path()), std::nullopt);
    // There is no photo to publish at once, so the one list counted below is that of the end.
    const auto emptyPublishes = countSignal(&empty, &DeviceGalleryModel::selectionChanged);
    empty.startScan();
    ASSERT_TRUE(waitUntil([&] { return !empty.isScanning(); }));
    EXPECT_TRUE(empty.items().empty());
    EXPECT_EQ(*emptyPublishes, 1);
}

} // namespace
} // namespace device_tests
