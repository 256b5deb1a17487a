/*
 * Runs real batch jobs on the model and checks what waitForBatch hands back when they end. A test
 * starts a job, begins the wait, then lets the job finish, fail or be cancelled, with a Gate
 * holding items back where the order matters. The result is collected in a shared Waiting record.
 * Afterwards the model itself is examined, because the wait also has to clear the job's report and
 * any alert it raised.
 */
#include <chrono>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/BatchController.h"
#include "tests/agenttoolbox/AgentToolboxSupport.h"

namespace toolbox_tests {
namespace {

using platform::dispatch::CancellationToken;

class BatchWait : public ToolboxTest {
protected:
    struct Waiting {
        bool done = false;
        AgentToolbox::BatchResult result;
        std::string error;
        QCoro::Task<> task;
    };
    // Turns a thrown failure into text, and sets done last so that result and error can be read as
    // soon as it is true.
    static QCoro::Task<> record(QCoro::Task<AgentToolbox::BatchResult> task, std::shared_ptr<Waiting> waiting) {
        try {
            waiting->result = co_await task;
        } catch (const std::exception& error) {
            waiting->error = error.what();
        }
        waiting->done = true;
    }
    std::shared_ptr<Waiting> wait() {
        auto waiting = std::make_shared<Waiting>();
        waiting->task = record(toolbox->waitForBatch(model->errorMessage()), waiting);
        return waiting;
    }
    void startJob(std::vector<Path> items, vodaz::BatchController::Work work) {
        model->batch()->start("Exporting", std::move(items), model.get(), std::nullopt, std::move(work));
        // A fatal assertion leaves only this helper, and the test that called it carries on.
        ASSERT_TRUE(model->batch()->isRunning());
    }
};

TEST_F(BatchWait, WaitsWithoutLimitThenSummarisesAndClearsTheReport) {
    Gate gate;
    const auto out = photos() / "out";
    // The gate is captured by copy, but copies share one promise, so a single open() releases all
    // three items. The folder is captured by reference and stays valid because the test waits for
    // the job to end.
    startJob({photos() / "a.jpg", photos() / "b.jpg", photos() / "c.jpg"},
             [&, gate](const Path& url, vodaz::AppModel* app, CancellationToken) -> QCoro::Task<> {
                 co_await gate.future();
                 if (url.filename() == "c.jpg") throw std::runtime_error("It broke.");
                 app->batch()->addOutput(out / url.filename(), url.filename() == "b.jpg");
             });
    const auto waiting = wait();
    // A whole day passes on the manual clock and pending work gets a chance to run, so a time
    // limit of up to 24 hours would show up here.
    clock->advance(std::chrono::hours(24));
    app_tests::settle();
    EXPECT_FALSE(waiting->done) << "no time limit";
    gate.open();
    ASSERT_TRUE(app_tests::waitUntil([&] { return waiting->done; }));
    ASSERT_EQ(waiting->error, "");
    const auto& result = waiting->result;
    EXPECT_EQ(result.title, "Exporting");
    // A failed item counts as completed: two outputs and one failure make 3.
    EXPECT_EQ(result.completed, 3);
    EXPECT_EQ(result.total, 3);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.failures, std::vector<std::string>{"c.jpg: It broke."});
    EXPECT_EQ(result.outputs, (std::vector<std::string>{(out / "a.jpg").string(), (out / "b.jpg").string()}));
    // Passing true to addOutput for b.jpg counts it as skipped, yet its path is still listed among
    // the outputs.
    EXPECT_EQ(result.skipped, 1);
    EXPECT_FALSE(result.sources);
    // The batch is back to nothing by now, so the figures above can come only from the result that
    // the wait returned.
    EXPECT_EQ(model->batch()->total(), 0);
    EXPECT_TRUE(model->batch()->outputs().empty());
    EXPECT_FALSE(model->batch()->showsReport()) << "no report sheet is left up";
}

TEST_F(BatchWait, AUserCancelEndsTheWaitAsCancelledWithTheOutputsSoFar) {
    Gate gate;
    startJob({photos() / "a.jpg", photos() / "b.jpg", photos() / "c.jpg", photos() / "d.jpg"},
             [gate](const Path& url, vodaz::AppModel* app, CancellationToken cancellation) -> QCoro::Task<> {
                 // Only a.jpg gets past without the gate, which fixes the outputs at one when the
                 // cancel comes. The others check for cancellation after the gate and before they
                 // add an output.
                 if (url.filename() != "a.jpg") {
                     co_await gate.future();
                     cancellation.checkCancellation();
                 }
                 app->batch()->addOutput(url.parent_path() / "out.jpg", false);
             });
    const auto waiting = wait();
    // Cancelling before this output exists would leave nothing for the result to report.
    ASSERT_TRUE(app_tests::waitUntil([&] { return model->batch()->outputs().size() == 1; }));
    // The cancel has to come before the gate opens, or the waiting items would run through and add
    // their outputs.
    model->batch()->cancel();
    gate.open();
    ASSERT_TRUE(app_tests::waitUntil([&] { return waiting->done; }));
    ASSERT_EQ(waiting->error, "");
    EXPECT_TRUE(waiting->result.cancelled);
    EXPECT_EQ(waiting->result.outputs, std::vector<std::string>{(photos() / "out.jpg").string()});
    EXPECT_TRUE(waiting->result.failures.empty()) << "a cancel is no failure";
    // The exact count is left open, and the test asks only that not all four items were completed.
    EXPECT_LT(waiting->result.completed, 4);
}

TEST_F(BatchWait, AnAlertTheJobRaisesFailsTheWaitAndIsCleared) {
    startJob({photos() / "a.jpg"}, [](const Path&, vodaz::AppModel* app, CancellationToken) -> QCoro::Task<> {
        app->presentError("Export Failed", "The disk is full.");
        co_return;
    });
    const auto waiting = wait();
    ASSERT_TRUE(app_tests::waitUntil([&] { return waiting->done; }));
    // The alert's title and message are joined with a colon and a space.
    EXPECT_EQ(waiting->error, "Export Failed: The disk is full.");
    EXPECT_FALSE(model->errorMessage()) << "no alert shows";
    EXPECT_EQ(model->batch()->total(), 0) << "the report is cleared all the same";
}

TEST_F(BatchWait, WithoutARunningJobItSummarisesTheLastOneAtOnce) {
    const auto waiting = wait();
    // There is no waiting here: with no job to wait for, the coroutine runs to its end inside
    // wait().
    ASSERT_TRUE(waiting->done);
    EXPECT_EQ(waiting->error, "");
    EXPECT_EQ(waiting->result.total, 0);
    EXPECT_FALSE(waiting->result.cancelled);
}

} // namespace
} // namespace toolbox_tests
