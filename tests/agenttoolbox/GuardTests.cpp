/*
 * Tests the checks a tool makes around its work: turning an alert raised during a call into that
 * call's failure, refusing to start while a batch runs, and waiting for the editor to load a
 * photo. The alert tests use a scripted tool whose arguments decide when it raises and at which
 * gate it waits, so that two calls can be interleaved. The editor tests step the manual clock one
 * poll at a time and record how the wait ended.
 */
#include <fstream>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/BatchController.h"
#include "tests/agenttoolbox/AgentToolboxSupport.h"

namespace toolbox_tests {
namespace {

using Guards = ToolboxTest;
using platform::dispatch::CancellationToken;

// A scripted tool: raises the alert "raise", waits at the gate numbered "gate", raises the
// alert "raise_after", then fails with an alert raised during the call.
AgentToolbox::Row alerting(vodaz::AppModel* model, std::vector<Gate> gates) {
    // The gates are copied into the handler but share their promises with the test's own, so
    // opening gates[0] in the test releases the handler waiting at number 0.
    return {"alerting", [model, gates](AgentToolbox& toolbox, AgentToolbox::ToolCall call) -> QCoro::Task<Reply> {
                const auto argument = [&](const char* key) { return JSONValue(call.arguments)[key]; };
                if (const auto* raise = argument("raise"))
                    model->presentError("Title", QString::fromStdString(*raise->stringValue()));
                if (const auto* gate = argument("gate")) {
                    // A number beyond the list makes at() throw, which would show up as the call's
                    // failure.
                    auto waiting = gates.at(static_cast<std::size_t>(*gate->numberValue())).future();
                    co_await waiting;
                }
                if (const auto* raise = argument("raise_after"))
                    model->presentError("Title", QString::fromStdString(*raise->stringValue()));
                // The reply is reached only when no alert belongs to this call. Passing the call
                // is what lets the toolbox tell its alerts from others.
                toolbox.throwIfAppError(call);
                co_return AgentToolbox::textReply("fine");
            }};
}

TEST_F(Guards, AnAlertRaisedDuringTheCallIsTheCallsFailureAndIsCleared) {
    useRows({alerting(model.get(), {})});
    EXPECT_EQ(failure("alerting", {{"raise", "It broke."}}), "Title: It broke.");
    EXPECT_FALSE(model->errorMessage()) << "no alert shows";

    // This alert was up before the call began, so the call succeeds and must not clear it.
    model->presentError("Earlier", "Up before the call.");
    EXPECT_EQ(call("alerting"), "fine");
    EXPECT_EQ(model->errorMessage(), QString("Up before the call.")) << "left alone";
}

TEST_F(Guards, TwoInterleavedCallsEachReportTheirOwnAlert) {
    std::vector<Gate> gates(2);
    useRows({alerting(model.get(), gates)});
    // The first call raises its alert before it waits, while the second raises only once its own
    // gate opens. Both are in flight together, so each has to fail with its own message and not
    // the other's.
    const auto first = start("alerting", {{"raise", "first"}, {"gate", 0}});
    const auto second = start("alerting", {{"gate", 1}, {"raise_after", "second"}});
    gates[0].open();
    finish(*first);
    EXPECT_EQ(first->error, "Title: first");
    // Opened only after the first call has ended, so the second alert cannot replace the first
    // before it is reported.
    gates[1].open();
    finish(*second);
    EXPECT_EQ(second->error, "Title: second");
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(Guards, ARunningBatchRefusesWithItsTitle) {
    EXPECT_NO_THROW(toolbox->ensureNoBatchRunning());
    auto batch = std::make_shared<vodaz::BatchController>();
    Gate gate;
    batch->start("T", {photos() / "a.jpg"}, model.get(), std::nullopt,
                 [gate](const Path&, vodaz::AppModel*, CancellationToken) -> QCoro::Task<> { co_await gate.future(); });
    // The model is given this controller after the job has started, and the gate keeps the job
    // running until the refusal has been checked.
    model->setBatch(batch);
    ASSERT_TRUE(batch->isRunning());
    try {
        toolbox->ensureNoBatchRunning();
        // Reached only when nothing was thrown.
        ADD_FAILURE();
    } catch (const vodaz::AgentToolError& error) {
        // The escapes are curly quotation marks around the job's title.
        EXPECT_STREQ(error.what(), "Another operation (\u201CT\u201D) is still running.");
    }
    gate.open();
    EXPECT_TRUE(app_tests::waitUntil([&] { return !batch->isRunning(); }));
    // The finished batch is still set on the model, so it is a running one that refuses and not
    // the mere presence of one.
    EXPECT_NO_THROW(toolbox->ensureNoBatchRunning());
}

} // namespace
} // namespace toolbox_tests

namespace toolbox_tests {
namespace {

class EditorWait : public ToolboxTest {
protected:
    // Cancellation has its own flag, so a test can tell it from a failure with a message.
    struct Waiting {
        bool done = false;
        std::shared_ptr<vodaz::EditorSession> session;
        std::string error;
        bool cancelled = false;
        QCoro::Task<> task;
    };
    static QCoro::Task<> record(QCoro::Task<std::shared_ptr<vodaz::EditorSession>> task, std::shared_ptr<Waiting> waiting) {
        try {
            waiting->session = co_await task;
        } catch (const platform::dispatch::CancellationError&) {
            waiting->cancelled = true;
        } catch (const std::exception& error) {
            waiting->error = error.what();
        }
        waiting->done = true;
    }
    std::shared_ptr<Waiting> wait(const Path& photo, CancellationToken cancellation = {}) {
        auto waiting = std::make_shared<Waiting>();
        waiting->task = record(toolbox->waitForEditorPhoto(photo, cancellation), waiting);
        return waiting;
    }
    // One poll: the next 100 ms pass and the wait resumes.
    void poll(const Waiting& waiting) {
        clock->advance(AgentToolbox::editorPollInterval);
        // The wait resumes through the event loop, not inside advance(). Holding on until it has
        // ended or a timer is pending again makes sure that the next advance has something to
        // fire.
        EXPECT_TRUE(app_tests::waitUntil([&] { return waiting.done || clock->pendingCount() > 0; }));
    }
};

TEST_F(EditorWait, ReturnsOnceTheEditorHasLoadedThePhoto) {
    const auto photo = jpeg("a.jpg");
    // The editor is opened without loading, so the wait has a session for the photo that is not
    // ready yet.
    const auto editor = app_tests::openEditor(*model, photo, false, clock);
    const auto waiting = wait(photo);
    for (int i = 0; i < 5; ++i) poll(*waiting);
    EXPECT_FALSE(waiting->done);
    auto canvas = editor->canvas();
    canvas.viewportSize = {1, 1};
    editor->setCanvas(canvas);
    // Blocks until the load is over. The wait notices only at its next poll, hence the one that
    // follows.
    QCoro::waitFor(editor->load());
    poll(*waiting);
    ASSERT_TRUE(app_tests::waitUntil([&] { return waiting->done; }));
    EXPECT_EQ(waiting->session, editor);
}

TEST_F(EditorWait, FailsWithTheLoadErrorTheTimeOutOrTheCancellation) {
    // The stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the editor opens the file.
    const auto broken = photos() / "broken.jpg";
    { std::ofstream(broken) << "not a JPEG at all"; }
    const auto editor = openInEditor(broken);
    ASSERT_TRUE(editor->loadError());
    const auto failed = wait(broken);
    // The load has already failed, so the wait ends without a single poll.
    ASSERT_TRUE(failed->done);
    EXPECT_EQ(failed->error, *editor->loadError());

    // This photo is never opened in the editor, so the wait for it can end only by time-out or
    // cancellation.
    const auto other = jpeg("other.jpg");
    const auto timing = wait(other);
    // Pins the exact limit: one poll short of the allowed attempts it still waits, and the next
    // one ends it.
    for (int i = 0; i < AgentToolbox::editorPollAttempts - 1; ++i) poll(*timing);
    EXPECT_FALSE(timing->done);
    poll(*timing);
    ASSERT_TRUE(app_tests::waitUntil([&] { return timing->done; }));
    EXPECT_EQ(timing->error, "Timed out opening the photo.");

    CancellationToken cancellation;
    const auto cancelled = wait(other, cancellation);
    // One poll goes by first, so the cancellation reaches a wait that is already under way. The
    // token was passed by value, and cancelling the test's own copy still takes effect at the
    // following poll.
    poll(*cancelled);
    cancellation.cancel();
    poll(*cancelled);
    ASSERT_TRUE(app_tests::waitUntil([&] { return cancelled->done; }));
    EXPECT_TRUE(cancelled->cancelled);
}

} // namespace
} // namespace toolbox_tests
