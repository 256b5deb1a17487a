/*
 * Drives the batch runner with operations whose timing and outcome the tests choose. The harness's
 * coroutines suspend as soon as they start, and a test resumes them by file name, so it decides
 * the finishing order and can look at the runner between steps. The runner's job advances on the
 * main loop, so a pass of the loop follows the steps that should move it on. The later tests drop
 * a real model right after it starts a batch edit, and check the closing report over a table of
 * jobs whose items end at once.
 */
#include "VodazVivo/app/BatchController.h"

#include "AppTestSupport.h"
#include "tests/app/AppModelSupport.h"
#include "VodazVivo/library/LibraryModel.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <map>
#include <set>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vodaz::AppModel;
using vodaz::BatchController;
using Completion = BatchController::Completion;
using platform::dispatch::CancellationError;
using platform::dispatch::CancellationToken;
using Path = std::filesystem::path;
using app_tests::countSignal;

// The runner's own tests need no model; a job without one hands none on.
AppModel* const theModel = nullptr;

// Each photo's operation waits until the test finishes it with an outcome.
struct Harness {
    // What an operation shares with the test: the handle that resumes it, empty unless it is
    // suspended, and the outcome it reads after resuming.
    struct Held {
        std::coroutine_handle<> waiting;
        std::string outcome;
    };
    // An awaiter that always suspends and leaves the coroutine's handle in its Held entry. The
    // pointer stays valid while other operations add entries, because a std::map does not move its
    // elements.
    struct Hold {
        Held* held;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { held->waiting = handle; }
        void await_resume() const noexcept {}
    };

    BatchController runner;
    std::map<std::string, Held> held;
    std::vector<std::string> started;
    std::vector<AppModel*> models;
    // Operations started but not yet resumed, and the highest such number seen, which shows how
    // many the runner had going together.
    int inFlight = 0, peak = 0;

    Harness() { application(); }

    // A static function with parameters by value, so the coroutine's frame owns its url and token
    // across the suspension. Captures of a coroutine lambda would live only as long as the lambda.
    // The harness itself must outlive the operation.
    static QCoro::Task<> operate(Harness* self, Path url, AppModel* model, CancellationToken) {
        const auto name = url.filename().string();
        self->started.push_back(name);
        self->models.push_back(model);
        self->peak = std::max(self->peak, ++self->inFlight);
        Hold hold{&self->held[name]};
        co_await hold;
        --self->inFlight;
        const auto outcome = self->held[name].outcome;
        // An outcome not listed here, "ok" among them, ends the operation normally. The thrown int
        // is no std::exception and carries no message, which is the case the runner reports as
        // "Unknown error".
        if (outcome == "fail") throw std::runtime_error("No space left for " + name);
        if (outcome == "cancel") throw CancellationError();
        if (outcome == "odd") throw 42;
    }

    BatchController::Work work() {
        return [this](const Path& url, AppModel* model, CancellationToken token) {
            return operate(this, url, model, token);
        };
    }

    // The runner does not begin the job inside its own start(); the pass that follows lets it, so
    // the first operations are already held when this returns.
    void start(const QString& title, const std::vector<std::string>& names) {
        std::vector<Path> items;
        for (const auto& name : names) items.push_back(Path("/photos") / name);
        runner.start(title, items, theModel, std::nullopt, work());
        endPass();
    }

    // Finishes one held operation, then lets the runner take its result.
    void finish(const std::string& name, const std::string& outcome = "ok") {
        // at() throws for a name that never started, and the assertion catches one that was
        // already finished.
        auto& entry = held.at(name);
        ASSERT_TRUE(entry.waiting) << name << " is not in flight";
        entry.outcome = outcome;
        // The handle is emptied before the coroutine runs on, so finishing the same name twice
        // fails the assertion above instead of resuming a coroutine that has ended.
        std::exchange(entry.waiting, {}).resume();
        endPass();
    }

    std::vector<std::string> failureNames() const {
        std::vector<std::string> names;
        for (const auto& failure : runner.failures()) names.push_back(failure.fileName.toStdString());
        return names;
    }
};

TEST(Batch, FiveItemsRunTwoAtATimeInListOrderAndFailuresComeInFinishingOrder) {
    Harness h;
    h.start("Exporting", {"a.dng", "b.dng", "c.dng", "d.dng", "e.dng"});
    EXPECT_EQ(h.started, (std::vector<std::string>{"a.dng", "b.dng"}));
    EXPECT_TRUE(h.runner.isRunning());
    EXPECT_EQ(h.runner.total(), 5);
    EXPECT_FALSE(h.runner.task().isFinished());

    // b ends while a is still held, and its free slot goes to c.
    h.finish("b.dng", "fail");
    EXPECT_EQ(h.started, (std::vector<std::string>{"a.dng", "b.dng", "c.dng"}));
    EXPECT_EQ(h.runner.completed(), 1);
    // From here a's end lets d start and d's end lets e start, so c and e are the last two held.
    h.finish("a.dng", "odd");
    h.finish("d.dng");
    h.finish("c.dng", "fail");
    EXPECT_TRUE(h.runner.isRunning());
    h.finish("e.dng");

    EXPECT_EQ(h.started, (std::vector<std::string>{"a.dng", "b.dng", "c.dng", "d.dng", "e.dng"}));
    EXPECT_EQ(h.peak, 2);
    EXPECT_EQ(h.models, std::vector<AppModel*>(5, theModel));
    EXPECT_FALSE(h.runner.isRunning());
    EXPECT_EQ(h.runner.completed(), 5);
    EXPECT_DOUBLE_EQ(h.runner.fraction(), 1.0);
    EXPECT_FALSE(h.runner.wasCancelled());
    // The items end in the order b, a, d, c, e. Without d and e, which succeed, that leaves b, a,
    // c, which differs from the list order.
    ASSERT_EQ(h.failureNames(), (std::vector<std::string>{"b.dng", "a.dng", "c.dng"}));
    EXPECT_EQ(h.runner.failures()[0].message, "No space left for b.dng");
    EXPECT_EQ(h.runner.failures()[1].message, "Unknown error");
    EXPECT_NE(h.runner.failures()[0].id, h.runner.failures()[2].id);
    EXPECT_TRUE(h.runner.showsReport());
    EXPECT_TRUE(h.runner.task().isFinished());
}

TEST(Batch, OneItemRunsOneOperation) {
    Harness h;
    h.start("Saving", {"only.dng"});
    EXPECT_EQ(h.started, std::vector<std::string>{"only.dng"});
    h.finish("only.dng");
    EXPECT_FALSE(h.runner.isRunning());
    EXPECT_EQ(h.runner.completed(), 1);
    EXPECT_TRUE(h.runner.failures().empty());
}

TEST(Batch, AnEmptyListOrAStartWhileRunningChangesNothing) {
    Harness h;
    h.start("First", {"a.dng", "b.dng"});
    int signals = 0;
    // Connected after the first job has begun, so the count holds only what happens from here on.
    for (auto signal : {&BatchController::titleChanged, &BatchController::totalChanged,
                        &BatchController::completedChanged, &BatchController::failuresChanged,
                        &BatchController::outputsChanged, &BatchController::isRunningChanged})
        QObject::connect(&h.runner, signal, [&] { ++signals; });

    h.start("Second", {"x.dng", "y.dng", "z.dng"});
    EXPECT_EQ(signals, 0);
    EXPECT_EQ(h.runner.title(), "First");
    EXPECT_EQ(h.runner.total(), 2);
    h.finish("a.dng", "fail");
    h.finish("b.dng");
    EXPECT_EQ(h.started, (std::vector<std::string>{"a.dng", "b.dng"}));
    EXPECT_FALSE(h.runner.isRunning());

    // Finishing the first job sent signals of its own, so the count starts again for the empty
    // list.
    signals = 0;
    // An empty list is turned down before anything is reset: the finished job's title, count,
    // failure and report all stay.
    h.start("Third", {});
    EXPECT_EQ(signals, 0);
    EXPECT_EQ(h.runner.title(), "First");
    EXPECT_EQ(h.runner.completed(), 2);
    EXPECT_EQ(h.failureNames(), std::vector<std::string>{"a.dng"});
    EXPECT_TRUE(h.runner.showsReport());
}

TEST(Batch, CancellingWithTwoInFlightCountsBothAndStartsNothingMore) {
    Harness h;
    h.start("Exporting", {"a.dng", "b.dng", "c.dng", "d.dng", "e.dng"});
    // The harness ignores its token, so both operations stay held after the cancel until the test
    // ends them.
    h.runner.cancel();
    EXPECT_TRUE(h.runner.wasCancelled());
    // A CancellationError counts the item as completed but is no failure. The report still waits
    // for b.
    h.finish("a.dng", "cancel");
    EXPECT_TRUE(h.runner.isRunning());
    EXPECT_FALSE(h.runner.showsReport());
    // b ends normally in spite of the cancel and counts as well, giving 2 of 5. The slots both
    // leave are not filled again.
    h.finish("b.dng");

    EXPECT_EQ(h.started, (std::vector<std::string>{"a.dng", "b.dng"}));
    EXPECT_FALSE(h.runner.isRunning());
    EXPECT_EQ(h.runner.completed(), 2);
    EXPECT_EQ(h.runner.total(), 5);
    EXPECT_TRUE(h.runner.failures().empty());
    EXPECT_TRUE(h.runner.showsReport());
}

TEST(Batch, ACancelBeforeTheJobRunsSkipsEveryOperation) {
    Harness h;
    // Calls the runner directly, without the pass that the harness's start() adds, so the cancel
    // arrives before the job has begun.
    h.runner.start("Copying", {"/card/a.dng", "/card/b.dng", "/card/c.dng"}, theModel, Completion::copied, h.work());
    h.runner.cancel();
    endPass();
    EXPECT_TRUE(h.started.empty());
    EXPECT_FALSE(h.runner.isRunning());
    // The two items that take the slots count as completed although their operation is never
    // called; the third is not taken up.
    EXPECT_EQ(h.runner.completed(), 2);
    EXPECT_TRUE(h.runner.wasCancelled());
}

TEST(Batch, CancellingWithNoJobOnlyMarksCancelled) {
    Harness h;
    h.runner.cancel();
    EXPECT_TRUE(h.runner.wasCancelled());
    EXPECT_FALSE(h.runner.showsReport());
    // A runner that has had no job hands out a task that is already finished, so waiting for it
    // ends at once.
    EXPECT_TRUE(h.runner.task().isFinished());
}

TEST(Batch, ARunnerGoneMidJobStartsNothingMoreAndItsTaskStillEnds) {
    Harness h;
    // Separate from the harness's own runner, so it can be destroyed while the harness, which the
    // held operations point to, lives on.
    auto runner = std::make_unique<BatchController>();
    runner->start("Exporting", {"/p/a.dng", "/p/b.dng", "/p/c.dng"}, theModel, std::nullopt, h.work());
    endPass();
    // Taken while the runner exists, as the task is the only way left to see the job end
    // afterwards.
    auto end = runner->task();
    runner.reset();
    h.finish("a.dng");
    // b is still held, so the job is not over, and a's free slot is not given to c.
    EXPECT_FALSE(end.isFinished());
    h.finish("b.dng", "fail");
    EXPECT_EQ(h.started, (std::vector<std::string>{"a.dng", "b.dng"}));
    EXPECT_TRUE(end.isFinished());
}

TEST(Batch, ARunnerGoneBeforeItsJobBeginsRunsNoOperationAndItsTaskEnds) {
    Harness h;
    auto runner = std::make_unique<BatchController>();
    runner->start("Exporting", {"/p/a.dng", "/p/b.dng"}, theModel, std::nullopt, h.work());
    auto end = runner->task();
    // No pass has run since the start, so the job finds its runner gone before its first item.
    runner.reset();
    endPass();
    EXPECT_TRUE(h.started.empty());
    EXPECT_TRUE(end.isFinished());
}

TEST(Batch, CancellingAFinishedJobLeavesItsReportAsItEnded) {
    Harness h;
    h.start("Exporting", {"a.dng", "b.dng"});
    h.finish("a.dng");
    h.finish("b.dng", "fail");
    ASSERT_FALSE(h.runner.isRunning());
    // Counted from after the job's end, so a late cancel must neither set the flag nor signal a
    // change.
    auto cancelled = countSignal(&h.runner, &BatchController::wasCancelledChanged);
    h.runner.cancel();
    EXPECT_FALSE(h.runner.wasCancelled());
    EXPECT_EQ(*cancelled, 0);
    EXPECT_EQ(h.failureNames(), std::vector<std::string>{"b.dng"});
    EXPECT_TRUE(h.runner.showsReport());
}

class BatchOfAModel : public app_tests::AppModelTest {};

// A batch edit of three photos whose model goes as soon as the job is started: with it goes the
// runner, or the runner lives on where something else holds it.
TEST_F(BatchOfAModel, AModelGoneRightAfterItsJobStartsRunsNoneOfItsWork) {
    for (const bool runnerHeld : {false, true}) {
        SCOPED_TRACE(runnerHeld ? "runner held elsewhere" : "runner gone with the model");
        const Path folder = photos() / (runnerHeld ? "held" : "alone");
        std::filesystem::create_directories(folder);
        std::set<Path> urls;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            urls.insert(folder / name);
            app_tests::writePhoto(folder / name);
        }
        auto model = makeModel();
        QCoro::waitFor(model->library().openFolder(folder, false));
        // The batch takes its photos from this selection, since startBatchEdit() is given only a
        // title and a recipe.
        model->library().setSelection(urls);
        auto recipe = veldra::EditRecipe::neutral();
        recipe.light.exposure = 1;
        model->startBatchEdit("Applying", recipe);
        ASSERT_TRUE(model->batch()->isRunning());
        // In the second round this shared pointer keeps the runner alive after the model is
        // destroyed.
        const auto runner = runnerHeld ? model->batch() : nullptr;
        // Taken before the model goes, because in the first round no runner is left to ask.
        auto end = model->batch()->task();

        model.reset();
        ASSERT_TRUE(app_tests::waitUntil([&] { return end.isFinished(); }));
        // An edit that had been carried out would have left a sidecar beside its photo.
        for (const auto& url : urls)
            EXPECT_FALSE(std::filesystem::exists(brenlo::SidecarStore::besidePhotoURL(url))) << url;
        if (!runner) continue;
        EXPECT_FALSE(runner->isRunning());
        EXPECT_TRUE(runner->wasCancelled());
        EXPECT_EQ(runner->completed(), 2) << "the two items started count; no third starts";
        EXPECT_TRUE(runner->failures().empty());
    }
}

// Every item reports its outputs at once, `skipped` of them as already present.
QCoro::Task<> writeOutput(BatchController* runner, Path url, bool writes, bool skipped) {
    // The url is the coroutine's own copy, so changing its extension leaves the job's list alone.
    if (writes) runner->addOutput(url.replace_extension(".jpg"), skipped);
    co_return;
}

struct ReportCase {
    const char* name;
    // Unset for a job that has no closing headline, such as a batch edit; the headline is then not
    // checked.
    std::optional<Completion> completion;
    int items;
    int outputs; // the first items write one output each
    int skipped; // of those, already present
    // None of the cases has a failure, so this is true just where a completion is set and at least
    // one output was reported, even if all of them were already present.
    bool showsReport;
    const char* headline; // for the outputs that were written
};

class Report : public testing::TestWithParam<ReportCase> {};

TEST_P(Report, FollowsTheJobsOutcome) {
    const auto& c = GetParam();
    application();
    BatchController runner;
    std::vector<Path> items;
    for (int i = 0; i < c.items; ++i) items.push_back("/photos/IMG_" + std::to_string(i) + ".dng");
    int calls = 0;
    runner.start("Working", items, theModel, c.completion, [&](const Path& url, AppModel*, CancellationToken) {
        // Calls are numbered in starting order. For "converted", with 4 outputs and 1 skipped,
        // call 0 reports a file already present and calls 1 to 3 report written ones.
        const int call = calls++;
        return writeOutput(&runner, url, call < c.outputs, call < c.skipped);
    });

    // Awaiting the end of a job with or without failures never throws.
    auto wait = [](BatchController* r) -> QCoro::Task<> {
        // The local keeps the task alive in this coroutine's frame for as long as it is awaited.
        auto end = r->task();
        co_await end;
    };
    auto waiting = wait(&runner);
    QCoro::waitFor(waiting);

    EXPECT_FALSE(runner.isRunning());
    EXPECT_EQ(runner.outputs().size(), static_cast<std::size_t>(c.outputs));
    EXPECT_EQ(runner.skippedCount(), c.skipped);
    EXPECT_EQ(runner.showsReport(), c.showsReport);
    if (c.completion) {
        // outputs() includes the skipped files, so they are taken off: 4 - 1 = 3 for "converted"
        // and 2 - 2 = 0 for "allSkipped".
        const int written = static_cast<int>(runner.outputs().size()) - runner.skippedCount();
        EXPECT_EQ(BatchController::headline(written, *c.completion).toStdString(), c.headline);
    }

    // Dismissing clears the counts and outputs, which also hides the report, but the title stays.
    runner.dismiss();
    EXPECT_EQ(runner.total(), 0);
    EXPECT_DOUBLE_EQ(runner.fraction(), 0.0);
    EXPECT_FALSE(runner.showsReport());
    EXPECT_TRUE(runner.outputs().empty());
    EXPECT_EQ(runner.skippedCount(), 0);
    EXPECT_EQ(runner.title(), "Working");
}

INSTANTIATE_TEST_SUITE_P(
    Batch, Report,
    testing::Values(ReportCase{"exported", Completion::exported, 3, 3, 0, true, "Exported 3 Files"},
                    ReportCase{"converted", Completion::converted, 4, 4, 1, true, "Converted 3 Files"},
                    ReportCase{"copied", Completion::copied, 3, 3, 0, true, "Copied 3 Files"},
                    ReportCase{"savedJPEG", Completion::savedJPEG, 1, 1, 0, true, "Saved as JPEG"},
                    ReportCase{"allSkipped", Completion::exported, 2, 2, 2, true, "Exported 0 Files"},
                    ReportCase{"noOutputs", Completion::exported, 2, 0, 0, false, "Exported 0 Files"},
                    ReportCase{"batchEdit", std::nullopt, 2, 2, 0, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
