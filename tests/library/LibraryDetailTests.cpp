/*
 * Runs the library model's background loading of photo details against fake loaders, clocks and
 * gates, so that thread timing does not decide the outcomes under test. Batch tests count the rows
 * carried by each assetsUpdated signal. Gated tests hold a load at a known point while the folder
 * is reloaded, saved to or closed, then use the rating as a mark of which load or save won. The
 * last tests cover reopening, reloading and the thumbnail revision counters.
 */
#include "tests/library/LibrarySupport.h"

#include <gtest/gtest.h>

#include <QTimer>


#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

namespace library_tests {
namespace {

using vodaz::PhotoAsset;

// A clock for the batch window that gives scripted instants: the first reading is the start,
// then one reading per finished load.
struct ScriptedClock {
    std::vector<double> seconds;
    // Held by pointer so that a copy of the clock carries on the same count instead of starting
    // again at the first instant.
    std::shared_ptr<std::atomic<std::size_t>> readings = std::make_shared<std::atomic<std::size_t>>(0);
    std::chrono::nanoseconds operator()() const {
        // Readings past the end repeat the last instant: with {0, 1, 2, 3} a fifth reading has
        // index min(4, 3) = 3. The list must hold at least one instant, because size() - 1 is
        // unsigned.
        const std::size_t index = std::min(readings->fetch_add(1), seconds.size() - 1);
        return std::chrono::nanoseconds(std::int64_t(seconds[index] * 1e9));
    }
};

// Gives the row count of each assetsUpdated signal, in order, for one open of a folder of empty
// photos. The instants need one entry for the start and one for each photo.
std::vector<int> batchSizes(const std::vector<double>& instants, std::size_t photos) {
    fixtures::TemporaryFolder folder;
    for (std::size_t i = 0; i < photos; ++i) touch(folder / ("p" + std::to_string(i) + ".jpg"));
    ModelHarness harness;
    harness.model->setDetailLoading(
        [](const Path& url) {
            PhotoAsset asset(url);
            // A rating that a bare PhotoAsset is not expected to have, so the check after the open
            // shows that every batch reached the assets.
            asset.annotations.rating = 1;
            return asset;
        },
        ScriptedClock{instants});
    std::vector<int> sizes;
    // Connected before the open, since batches sent earlier would go uncounted.
    QObject::connect(harness.model.get(), &vodaz::LibraryModel::assetsUpdated,
                     [&](const QList<int>& rows) { sizes.push_back(int(rows.size())); });
    harness.open(folder.path());
    for (const auto& asset : harness.model->assets()) EXPECT_EQ(asset.annotations.rating, 1);
    return sizes;
}

TEST(LibraryDetailBatches, LoadsWithinTheWindowArriveAsOneBatchAtTheEnd) {
    // The first four completions, up to 0.2 s, send nothing, so all five rows leave together when
    // the last load ends.
    EXPECT_EQ(batchSizes({0, 0.01, 0.05, 0.1, 0.2, 0.25}, 5), (std::vector<int>{5}));
}

// The window starts afresh at each departure: 0.5 s is only 0.2 s after the batch at 0.3 s and
// waits, while 0.6 s is 0.3 s after it and leaves.
TEST(LibraryDetailBatches, SlowerLoadsLeaveWithTheFirstCompletionAfterTheWindow) {
    // Completions at 0.1 ... 0.7 s: batches leave at 0.3 s (3 loaded) and 0.6 s (3 more); the
    // last one holds the rest.
    EXPECT_EQ(batchSizes({0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}, 7), (std::vector<int>{3, 3, 1}));
    // Each gap of 1 s outlasts the window, so every load leaves alone and no empty batch follows
    // the last.
    EXPECT_EQ(batchSizes({0, 1, 2, 3}, 3), (std::vector<int>{1, 1, 1}));
}

TEST(LibraryDetailBatches, ALargeBatchIsMergedInSlicesWithTheEventLoopTurningBetween) {
    fixtures::TemporaryFolder folder;
    for (int i = 0; i < 1200; ++i) touch(folder / ("p" + std::to_string(i) + ".jpg"));
    ModelHarness harness;
    harness.model->setDetailLoading([](const Path& url) { return PhotoAsset(url); },
                                    [] { return std::chrono::nanoseconds(0); });  // one batch at the end
    int turns = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++turns; });
    // A zero interval fires once per pass of the event loop, so turns counts the passes between
    // two signals.
    probe.start(0);
    std::vector<int> sizes, turnsBefore;
    QObject::connect(harness.model.get(), &vodaz::LibraryModel::assetsUpdated, [&](const QList<int>& rows) {
        sizes.push_back(int(rows.size()));
        turnsBefore.push_back(turns);
    });
    // Stays -1 if assetsChanged never arrives, which makes the last comparison fail. Later signals
    // overwrite earlier ones, so the value kept is from the final one, after the slices.
    int turnsBeforeSort = -1;
    QObject::connect(harness.model.get(), &vodaz::LibraryModel::assetsChanged, [&] { turnsBeforeSort = turns; });
    harness.open(folder.path());
    // Has to stop the test on a mismatch, because the lines below index three entries of
    // turnsBefore.
    ASSERT_EQ(sizes, (std::vector<int>{500, 500, 200}));
    EXPECT_LT(turnsBefore[0], turnsBefore[1]);
    EXPECT_LT(turnsBefore[1], turnsBefore[2]);
    EXPECT_LT(turnsBefore[2], turnsBeforeSort) << "the sort waits for a turn of its own";
}

TEST(LibraryDetailBatches, AtMostEightLoadsRunAtOnce) {
    fixtures::TemporaryFolder folder;
    for (int i = 0; i < 40; ++i) touch(folder / ("p" + std::to_string(i) + ".jpg"));
    std::atomic<int> running = 0, most = 0;
    ModelHarness harness;
    harness.model->setDetailLoading(
        [&](const Path& url) {
            const int now = ++running;
            // Raises most to now unless it is already as high. A failed exchange reloads seen:
            // with now 5 and seen 3, another thread storing 6 makes seen 6 and ends the loop.
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            // Keeps loads alive long enough to overlap; without it each could end before the next
            // began, and the lower bound below would fail.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --running;
            return PhotoAsset(url);
        },
        [] { return std::chrono::nanoseconds(0); });
    harness.open(folder.path());
    EXPECT_LE(most.load(), 8);
    EXPECT_GE(most.load(), 2);
}

// Loads wait at a gate the test opens; the n-th load (from 1) waits for gate n, gates open in
// any order, and the n-th load reads rating n.
struct Gates {
    // Guards opened; started is atomic and is read by the tests without the lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::set<int> opened;
    std::atomic<int> started = 0;
    void open(int gate) {
        std::lock_guard lock(mutex);
        opened.insert(gate);
        // Wakes all waiters because each waits for its own gate, and a single wake could go to the
        // wrong one.
        changed.notify_all();
    }
    PhotoAsset load(const Path& url) {
        // Numbered before waiting, so a test that sees started == n knows that load n has its
        // gate.
        const int gate = ++started;
        std::unique_lock lock(mutex);
        // The predicate also covers a gate opened before the load got here, as gates never close
        // again.
        changed.wait(lock, [&] { return opened.contains(gate); });
        PhotoAsset asset(url);
        asset.annotations.rating = gate;
        return asset;
    }
};

// A folder of one photo whose detail loads wait at the gates.
class GatedDetailLoads : public ::testing::Test {
protected:
    GatedDetailLoads() {
        touch(folder / "a.jpg");
        harness.model->setDetailLoading([&](const Path& url) { return gates.load(url); },
                                        [] { return std::chrono::nanoseconds(0); });
    }

    fixtures::TemporaryFolder folder;
    ModelHarness harness;
    // Destroyed before harness, being declared after it, so a test must open the gate of each load
    // it started before it ends.
    Gates gates;
};

TEST_F(GatedDetailLoads, OnlyTheLatestOpenOfAFolderEndsItsLoading) {
    auto first = harness.model->openFolder(folder.path(), false);
    // Without this wait the reload's load could take number 1, and the gates would no longer tell
    // the two apart.
    ASSERT_TRUE(waitUntil([&] { return gates.started == 1; }));
    auto second = harness.model->reload();
    ASSERT_TRUE(waitUntil([&] { return gates.started == 2; }));
    gates.open(1);
    ASSERT_TRUE(waitUntil([&] { return first.isReady(); }));
    // The first open has finished, but the reload's load is still held at gate 2.
    EXPECT_TRUE(harness.model->isLoadingDetails());
    gates.open(2);
    ASSERT_TRUE(waitUntil([&] { return second.isReady(); }));
    EXPECT_FALSE(harness.model->isLoadingDetails());
    ASSERT_EQ(harness.model->assets().size(), 1u);
    EXPECT_EQ(harness.model->assets()[0].annotations.rating, 2);
}

TEST_F(GatedDetailLoads, AReloadDuringTheFirstLoadsKeepsOnlyWhatItReadItself) {
    auto first = harness.model->openFolder(folder.path(), false);
    ASSERT_TRUE(waitUntil([&] { return gates.started == 1; }));
    auto second = harness.model->reload();
    ASSERT_TRUE(waitUntil([&] { return gates.started == 2; }));
    gates.open(2);
    ASSERT_TRUE(waitUntil([&] { return second.isReady(); }));
    gates.open(1);  // the first open's load, which read the document earlier, ends last
    ASSERT_TRUE(waitUntil([&] { return first.isReady(); }));
    ASSERT_EQ(harness.model->assets().size(), 1u);
    // A rating of 1 here would mean that the late result of the older load had replaced the newer
    // one.
    EXPECT_EQ(harness.model->assets()[0].annotations.rating, 2);
}

TEST_F(GatedDetailLoads, ADocumentSavedWhileALoadRunsOutlivesWhatTheLoadRead) {
    const Path photo = folder / "a.jpg";
    auto open = harness.model->openFolder(folder.path(), false);
    ASSERT_TRUE(waitUntil([&] { return gates.started == 1; }));
    veldra::RecipeDocument rated;
    rated.annotations.rating = 5;
    // Saved while load 1 is held, so that load's rating of 1 arrives after the 5 and must not
    // replace it.
    harness.model->updateAsset(photo, rated);
    gates.open(1);
    ASSERT_TRUE(waitUntil([&] { return open.isReady(); }));
    ASSERT_EQ(harness.model->assets().size(), 1u);
    EXPECT_EQ(harness.model->assets()[0].annotations.rating, 5);

    // Loads that begin after the save read it again and are believed.
    auto reload = harness.model->reload();
    ASSERT_TRUE(waitUntil([&] { return gates.started == 2; }));
    gates.open(2);
    ASSERT_TRUE(waitUntil([&] { return reload.isReady(); }));
    EXPECT_EQ(harness.model->assets()[0].annotations.rating, 2);
}

TEST_F(GatedDetailLoads, ClosingDuringALoadDropsItsBatches) {
    auto open = harness.model->openFolder(folder.path(), false);
    ASSERT_TRUE(waitUntil([&] { return gates.started == 1; }));
    harness.model->close();
    // The held load still has to finish for the open's future to become ready, even though the
    // folder is closed.
    gates.open(1);
    ASSERT_TRUE(waitUntil([&] { return open.isReady(); }));
    EXPECT_TRUE(harness.model->assets().empty());
    EXPECT_FALSE(harness.model->folder());
    EXPECT_FALSE(harness.model->isLoadingDetails());
    EXPECT_FALSE(harness.model->isWatching());
}

TEST(LibraryDetailLoads, ASecondFolderOpenedBeforeTheFirstIsListedWins) {
    fixtures::TemporaryFolder first, second;
    touch(first / "a.jpg");
    touch(second / "b.jpg");
    ModelHarness harness;
    auto a = harness.model->openFolder(first.path(), false);
    auto b = harness.model->openFolder(second.path(), false);
    // Waits for both, so a late listing of the first folder would have had its chance to replace
    // the second.
    ASSERT_TRUE(waitUntil([&] { return a.isReady() && b.isReady(); }));
    EXPECT_EQ(names(harness.model->assets()), (std::vector<std::string>{"b.jpg"}));
    EXPECT_EQ(harness.model->folder(), second.path());
    EXPECT_FALSE(harness.model->isLoadingDetails());
}

TEST(LibraryDetailLoads, ReloadOpensTheSameFolderAgainOrNothing) {
    ModelHarness harness;
    auto idle = harness.model->reload();
    EXPECT_TRUE(idle.isReady());
    EXPECT_FALSE(harness.model->folder());

    fixtures::TemporaryFolder folder;
    touch(folder / "a.jpg");
    harness.open(folder.path());
    harness.model->setSelection({folder / "a.jpg"});
    harness.model->setFocusedURL(folder / "a.jpg");
    touch(folder / "b.jpg");
    QCoro::waitFor(harness.model->reload());
    EXPECT_EQ(names(harness.model->assets()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_TRUE(harness.model->selection().empty());
    EXPECT_FALSE(harness.model->focusedURL());
}

TEST(LibraryThumbnails, OnlyChangesThatShowInTheThumbnailRaiseItsRevision) {
    fixtures::TemporaryFolder folder;
    touch(folder / "a.jpg");
    ModelHarness harness;
    harness.open(folder.path());
    const Path photo = folder / "a.jpg";
    // Stored by hand so that the checks below can see whether a save drops the cached image.
    harness.cache.store(std::make_shared<platform::image::BitmapImage>(), photo, 100, std::nullopt);

    veldra::RecipeDocument rated;
    rated.annotations.rating = 3;
    harness.model->updateAsset(photo, rated);
    EXPECT_EQ(harness.model->thumbnailRevision(photo), 0);
    EXPECT_EQ(harness.model->assets()[0].annotations.rating, 3);
    EXPECT_TRUE(harness.cache.cachedImage(photo));

    veldra::RecipeDocument adjusted = rated;
    adjusted.recipe.light.exposure = 0.5;
    harness.model->updateAsset(photo, adjusted);
    EXPECT_EQ(harness.model->thumbnailRevision(photo), 1);
    EXPECT_TRUE(harness.model->assets()[0].isEdited);
    EXPECT_FALSE(harness.cache.cachedImage(photo));
    harness.model->updateAsset(photo, adjusted); // any save of an adjusted photo
    EXPECT_EQ(harness.model->thumbnailRevision(photo), 2);
    // Removing the adjustment changes the picture too, so this save counts even though its recipe
    // is unadjusted, unlike the first save of the same document.
    harness.model->updateAsset(photo, rated); // back to unadjusted
    EXPECT_EQ(harness.model->thumbnailRevision(photo), 3);
    EXPECT_FALSE(harness.model->assets()[0].isEdited);

    harness.model->updateAsset(folder / "elsewhere.jpg", adjusted); // not an asset: nothing
    EXPECT_EQ(harness.model->thumbnailRevision(folder / "elsewhere.jpg"), 0);
    harness.model->invalidateThumbnail(folder / "elsewhere.jpg"); // counts anyway
    EXPECT_EQ(harness.model->thumbnailRevision(folder / "elsewhere.jpg"), 1);
    harness.open(folder.path()); // kept across opens
    EXPECT_EQ(harness.model->thumbnailRevision(photo), 3);
}

} // namespace
} // namespace library_tests
