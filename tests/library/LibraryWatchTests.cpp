/*
 * Checks that the model follows changes in an open folder: file events ask the clock for a delayed
 * task, and the folder is listed again when that delay has passed. The events come from the real
 * file system in real time, while the delay runs on a manual clock. A test therefore notes the
 * request count, changes files, waits with awaitEvent and only then advances the clock; advancing
 * earlier would find no task to run.
 */
#include "tests/library/LibrarySupport.h"

#include <gtest/gtest.h>


namespace library_tests {
namespace {

// The manual clock, counting the delayed tasks asked for: one per folder event the model saw.
class CountingClock final : public platform::dispatch::Clock {
public:
    Duration now() const override { return clock.now(); }
    platform::dispatch::CancellationToken after(Duration delay, platform::dispatch::Task task) override {
        // Counted here and then handed to the manual clock, so the task still runs when a test
        // advances the time.
        ++requests;
        return clock.after(delay, std::move(task));
    }
    // Open to the tests, which advance it and ask for its pending tasks directly.
    platform::dispatch::ManualClock clock;
    int requests = 0;
};

// Like ModelHarness, but with the counting clock, and its open also requires that the folder is
// being watched.
struct WatchHarness {
    fixtures::TemporaryFolder storage;
    std::shared_ptr<CountingClock> clock = std::make_shared<CountingClock>();
    vodaz::ThumbnailCache cache;
    std::unique_ptr<vodaz::LibraryModel> model;

    WatchHarness() {
        ensureApplication();
        model = std::make_unique<vodaz::LibraryModel>(
            brenlo::SidecarStore(storage.path(), [](const Path&) { return false; }), cache, clock);
    }
    // Runs before the members are destroyed, so background work still finds the model and the
    // cache.
    ~WatchHarness() { settleBackgroundWork(); }
    void open(const Path& folder) {
        QCoro::waitFor(model->openFolder(folder, false));
        // A fatal failure leaves this function only; the calling test goes on.
        ASSERT_TRUE(model->isWatching());
    }
    // Waits until the model has seen an event after `before` requests, then lets the event
    // queue settle so that further events of the same change arrive too.
    void awaitEvent(int before) {
        // The count must be taken before the files change, or an event could arrive unnoticed and
        // this would wait in vain.
        ASSERT_TRUE(waitUntil([&] { return clock->requests > before; }));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
};

TEST(LibraryWatching, ABurstOfArrivalsResyncsOnceAfterTheLastEvent) {
    fixtures::TemporaryFolder folder;
    touch(folder / "z1.jpg");
    touch(folder / "z2.jpg");
    WatchHarness harness;
    harness.open(folder.path());
    const auto changes = countSignal(harness.model.get(), &vodaz::LibraryModel::assetsChanged);

    for (int i = 0; i < 50; ++i) {
        // Each gap of 300 ms is shorter than the delay, so each arrival starts the wait anew. The
        // first pass is skipped, so no time has passed since the last file when the loop ends.
        if (i > 0) harness.clock->clock.advance(std::chrono::milliseconds(300));
        const int before = harness.clock->requests;
        // Names are padded to a00 through a49, so that plain name order is also number order.
        touch(folder / ((i < 10 ? "a0" : "a") + std::to_string(i) + ".jpg"));
        harness.awaitEvent(before);
    }
    EXPECT_EQ(harness.model->assets().size(), 2u);
    EXPECT_EQ(*changes, 0);
    // 390 ms after the last event is still too early; the next 20 ms make it 410 and pass the
    // delay.
    harness.clock->clock.advance(std::chrono::milliseconds(390));
    QCoreApplication::processEvents();
    EXPECT_EQ(harness.model->assets().size(), 2u);

    harness.clock->clock.advance(std::chrono::milliseconds(20));
    ASSERT_TRUE(waitUntil([&] { return *changes >= 2; })); // appended, then sorted
    // Gives a second resynchronisation the chance to show up before the count is checked.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(*changes, 2);
    // The tasks of the earlier arrivals must be gone too, not merely overtaken.
    EXPECT_EQ(harness.clock->clock.pendingCount(), 0u);
    const auto sorted = names(harness.model->assets());
    // The 2 photos from the start and the 50 arrivals. Empty files have no date, so the name
    // decides the order.
    ASSERT_EQ(sorted.size(), 52u);
    EXPECT_EQ(sorted.front(), "a00.jpg");
    EXPECT_EQ(sorted.back(), "z2.jpg");
}

TEST(LibraryWatching, DeletedPhotosLeaveTheSelectionAndTheFocus) {
    fixtures::TemporaryFolder folder;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}) touch(folder / name);
    WatchHarness harness;
    harness.open(folder.path());
    // The focus is on f.jpg, outside the selection, so the two are tested apart.
    harness.model->setSelection({folder / "a.jpg", folder / "b.jpg", folder / "c.jpg", folder / "d.jpg", folder / "e.jpg"});
    harness.model->setFocusedURL(folder / "f.jpg");
    const int before = harness.clock->requests;
    // Removes the focused photo and two selected ones, which leaves c, d and e.
    for (const char* name : {"f.jpg", "a.jpg", "b.jpg"}) std::filesystem::remove(folder / name);
    harness.awaitEvent(before);
    harness.clock->clock.advance(vodaz::LibraryModel::resyncDelay);
    ASSERT_TRUE(waitUntil([&] { return harness.model->assets().size() == 3; }));
    EXPECT_EQ(harness.model->selection(), (std::set<Path>{folder / "c.jpg", folder / "d.jpg", folder / "e.jpg"}));
    // The focus is cleared and does not move on to a neighbor.
    EXPECT_EQ(harness.model->focusedURL(), std::nullopt);
}

TEST(LibraryWatching, RenamingTheOpenFolderEmptiesItAndKeepsItsPlace) {
    fixtures::TemporaryFolder parent;
    // A folder inside the temporary one, so the rename leaves the temporary folder itself in place
    // for its cleanup.
    const Path folder = parent / "shoot";
    std::filesystem::create_directory(folder);
    touch(folder / "a.jpg");
    WatchHarness harness;
    harness.open(folder);
    harness.model->setFocusedURL(folder / "a.jpg");
    const int before = harness.clock->requests;
    std::filesystem::rename(folder, parent / "moved");
    harness.awaitEvent(before);
    harness.clock->clock.advance(vodaz::LibraryModel::resyncDelay);
    ASSERT_TRUE(waitUntil([&] { return harness.model->assets().empty(); }));
    // The model does not follow the rename: it keeps the old path, which no longer exists and is
    // therefore reported as unreadable.
    EXPECT_EQ(harness.model->folder(), folder);
    EXPECT_EQ(harness.model->focusedURL(), std::nullopt);
    EXPECT_TRUE(harness.model->folderUnreadable());
}

TEST(LibraryWatching, IgnoredFilesChangeNothingAndClosingStopsWatching) {
    fixtures::TemporaryFolder folder;
    touch(folder / "a.jpg");
    WatchHarness harness;
    harness.open(folder.path());
    const auto changes = countSignal(harness.model.get(), &vodaz::LibraryModel::assetsChanged);
    const int before = harness.clock->requests;
    touch(folder / "notes.txt");
    touch(folder / ".hidden.jpg");
    // Ignored files also lead to a delayed task; it is the new listing that finds nothing changed.
    harness.awaitEvent(before);
    harness.clock->clock.advance(vodaz::LibraryModel::resyncDelay);
    // The absence of a signal cannot be waited for, so events get up to 100 ms of real time to
    // prove otherwise.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(*changes, 0);

    // A new base count, since the requests made for the ignored files are already included.
    const int pending = harness.clock->requests;
    touch(folder / "b.jpg");
    harness.awaitEvent(pending);
    harness.model->close(); // cancels the pending resynchronisation
    EXPECT_FALSE(harness.model->isWatching());
    EXPECT_EQ(harness.clock->clock.pendingCount(), 0u);
}

} // namespace
} // namespace library_tests
