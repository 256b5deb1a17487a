// The batch sheet: what it says while a job runs and once it has ended, shown by the window's
// dialogs for a real BatchController whose operations the test finishes one by one.

#include <coroutine>
#include <map>
#include <stdexcept>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/window/BatchProgressSheet.h"
#include "VodazVivo/window/BatchSheetContent.h"
#include "VodazVivo/window/WindowDialogs.h"
#include "platform/dispatch/Cancellation.h"
#include "tests/window/WindowTestSupport.h"

namespace window_tests {
namespace {

using vodaz::BatchController;
using vodaz::BatchProgressSheet;
using vodaz::BatchSheetContent;
using Completion = BatchController::Completion;

// Runs a job whose operations wait until the test finishes them. A finished operation writes
// DEST/<name>.jpg, already there ("skip"), or fails ("fail") or is cancelled ("cancel").
class BatchJob {
public:
    // The destination is only used to form the paths reported to the controller; operate() creates
    // no file there. Running operations keep a plain pointer to this object, so it has to outlive
    // them.
    explicit BatchJob(std::shared_ptr<BatchController> batch, Path destination)
        : batch_(std::move(batch)), destination_(std::move(destination)) {}

    // Makes up the item names by counting from 1000, so a count of 12 gives IMG_1000.dng to
    // IMG_1011.dng. The equal number of digits matters: waiting_ is sorted by name, and this keeps
    // that order the same as the start order. On return the first operations have had the chance
    // to reach their wait.
    void start(const QString& title, int count, std::optional<Completion> completion) {
        std::vector<Path> items;
        for (int i = 0; i < count; ++i) items.push_back(Path("/photos") / ("IMG_" + std::to_string(1000 + i) + ".dng"));
        batch_->start(title, items, nullptr, completion,
                      [this](const Path& url, vodaz::AppModel*, platform::dispatch::CancellationToken) {
                          // The lambda is not a coroutine itself. It passes on the pointer and the
                          // path, so nothing in the suspended operation depends on the lambda's
                          // captures.
                          return operate(this, url);
                      });
        settle();
    }

    // Finishes the operations in flight, in start order, with the outcome.
    void finish(const std::string& outcome) {
        // The body returns at its end, so it runs at most once, and an empty map falls through to
        // the failure below. The order inside matters: the entry is copied and erased before
        // resuming, because the controller may start another operation that adds to the map, and
        // the outcome is stored first because operate() reads it as soon as it wakes.
        while (!waiting_.empty()) {
            auto [name, handle] = *waiting_.begin();
            waiting_.erase(waiting_.begin());
            outcomes_[name] = outcome;
            handle.resume();
            // Gives the controller time to record the result and start further operations, so that
            // the next finish() finds them in the map.
            settle();
            return;
        }
        FAIL() << "nothing in flight";
    }
    // The map is looked at again after each operation, so those started only when earlier ones
    // ended are finished as well.
    void finishAll(const std::string& outcome) {
        while (!waiting_.empty()) finish(outcome);
    }

private:
    // What operate() awaits in order to stop. It is never ready, so every operation suspends here
    // and goes on only when finish() resumes its handle.
    struct Hold {
        BatchJob* job;
        std::string name;
        bool await_ready() const noexcept { return false; }
        // Stored under the item's name. emplace() keeps an existing entry, so two operations with
        // the same name must not wait at once: the second handle would be lost.
        void await_suspend(std::coroutine_handle<> handle) { job->waiting_.emplace(name, handle); }
        void await_resume() const noexcept {}
    };

    // Stands in for the work on one photo: it waits, then ends the way finish() asked. The path is
    // taken by value so that it lives in the coroutine frame; a reference could dangle while the
    // operation is suspended.
    static QCoro::Task<> operate(BatchJob* self, Path url) {
        const auto name = url.stem().string();
        Hold hold{self, name};
        co_await hold;
        const auto outcome = self->outcomes_[name];
        // The exception's text is what the failure list shows beside the file name.
        if (outcome == "fail") throw std::runtime_error("The disk is full.");
        // A separate exception type, so the controller can tell a cancelled operation from a
        // failed one.
        if (outcome == "cancel") throw platform::dispatch::CancellationError();
        // The flag marks a file that was already there. Such a file is still an output: it is
        // counted as skipped and also revealed with the others.
        self->batch_->addOutput(self->destination_ / (name + ".jpg"), outcome == "skip");
    }

    std::shared_ptr<BatchController> batch_;
    Path destination_;
    // The suspended operations by item name; begin() is therefore the one with the lowest number.
    std::map<std::string, std::coroutine_handle<>> waiting_;
    std::map<std::string, std::string> outcomes_;
};

// Gives the text only if the user could see it. A label that is missing or hidden reads as empty,
// so comparing with "" checks that the line is not shown.
QString text(QWidget* sheet, const char* name) {
    auto* label = sheet->findChild<QLabel*>(QString::fromLatin1(name));
    return label && label->isVisible() ? label->text() : QString();
}
// A missing widget counts as not visible, the same as a hidden one.
bool visible(QWidget* sheet, const char* name) {
    auto* widget = sheet->findChild<QWidget*>(QString::fromLatin1(name));
    return widget && widget->isVisible();
}

// Fixture that replaces the file manager with a recorder. Every request to show files becomes one
// entry in revealed, so its size tells how many requests were made and each entry which files they
// held.
class BatchSheet : public DialogsTest {
protected:
    void SetUp() override {
        DialogsTest::SetUp();
        dialogs->setShowItems([this](const std::vector<Path>& files) { revealed.push_back(files); });
    }
    BatchController& batch() const { return *model->batch(); }

    Path destination() const { return folder.path() / "DEST"; }
    std::vector<std::vector<Path>> revealed;
};

// Twelve items, of which two are skipped and ten written, followed from the running sheet through
// the report to its closing.
TEST_F(BatchSheet, AnExportWithSkippedFilesReportsWhatWasWrittenAndWhere) {
    BatchJob job(model->batch(), destination());
    job.start("Exporting", 12, Completion::exported);
    auto* sheet = dialogs->batchSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(text(sheet, "heading"), "Exporting");
    EXPECT_EQ(text(sheet, "progress"), "0 of 12");
    EXPECT_TRUE(visible(sheet, "cancel"));
    EXPECT_FALSE(visible(sheet, "ok"));
    job.finish("skip");
    job.finish("skip");
    job.finish("ok");
    EXPECT_EQ(text(sheet, "progress"), "3 of 12");
    // The bar runs to 1000, not to the item count: 3 of 12 is a quarter, so 250.
    EXPECT_EQ(sheet->findChild<QProgressBar*>()->value(), 250);
    saveScreenshot(sheet, "batch-running");

    job.finishAll("ok");
    // The report appears in the same sheet that showed the progress; no second one is opened.
    ASSERT_EQ(dialogs->batchSheet(), sheet);
    // Skipped files are left out of the heading: 12 outputs less 2 skipped gives 10.
    EXPECT_EQ(text(sheet, "heading"), "Exported 10 Files");
    EXPECT_EQ(text(sheet, "savedIn"), "Saved in “DEST”.");
    EXPECT_EQ(text(sheet, "skipped"), "2 files were already there and skipped.");
    EXPECT_EQ(text(sheet, "cancelled"), "");
    EXPECT_EQ(text(sheet, "failuresLine"), "");
    EXPECT_FALSE(visible(sheet, "cancel"));
    EXPECT_FALSE(visible(sheet, "progress"));
    saveScreenshot(sheet, "batch-exported");

    // Every output in one reveal; the sheet stays.
    QTest::mouseClick(sheet->findChild<QPushButton*>("showInFileManager"), Qt::LeftButton);
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], batch().outputs());
    // Unlike the heading, the reveal includes the two skipped files, so all 12 are there.
    EXPECT_EQ(revealed[0].size(), 12u);
    EXPECT_EQ(dialogs->batchSheet(), sheet);

    // Return is OK: the report is cleared and the sheet goes.
    QTest::keyClick(sheet, Qt::Key_Return);
    settle();
    EXPECT_EQ(dialogs->batchSheet(), nullptr);
    EXPECT_EQ(batch().total(), 0);
    EXPECT_TRUE(batch().outputs().empty());
    EXPECT_FALSE(batch().showsReport());
}

// The first Escape cancels the job and leaves the sheet up while operations are still in flight.
// The second, on the report, dismisses it.
TEST_F(BatchSheet, EscapeCancelsARunningJobAndTheReportSaysAfterHowMany) {
    BatchJob job(model->batch(), destination());
    job.start("Exporting", 10, Completion::exported);
    auto* sheet = dialogs->batchSheet();
    ASSERT_TRUE(sheet);
    job.finish("ok");
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(batch().wasCancelled());
    EXPECT_EQ(dialogs->batchSheet(), sheet);
    EXPECT_TRUE(sheet->isVisible());
    // Cancelling does not end the operations already waiting, so the test still has to finish
    // them: one completes normally and one ends with the cancellation error.
    job.finish("ok");
    job.finish("cancel");
    ASSERT_FALSE(batch().isRunning());
    EXPECT_EQ(text(sheet, "heading"), "Exporting");
    // All three operations that ended are counted, two written and the cancelled one, out of the
    // 10 asked for.
    EXPECT_EQ(text(sheet, "cancelled"), "Cancelled after 3 of 10.");
    // The folder line is left out of a cancelled report, but the files already written can still
    // be shown, so the button stays.
    EXPECT_EQ(text(sheet, "savedIn"), "");
    EXPECT_TRUE(visible(sheet, "showInFileManager"));
    saveScreenshot(sheet, "batch-cancelled");

    // Escape on the report closes it like the window's close button, which clears the report.
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    EXPECT_EQ(dialogs->batchSheet(), nullptr);
    EXPECT_FALSE(batch().wasCancelled());
    EXPECT_EQ(batch().total(), 0);
}

// With one failure among three the heading stays at the job's title instead of announcing a
// result. The folder line is still shown, because two files were written.
TEST_F(BatchSheet, FailuresKeepTheTitleAndAreListed) {
    BatchJob job(model->batch(), destination());
    job.start("Converting", 3, Completion::converted);
    job.finish("ok");
    job.finish("fail");
    job.finish("ok");
    auto* sheet = dialogs->batchSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(text(sheet, "heading"), "Converting");
    EXPECT_EQ(text(sheet, "failuresLine"), "1 photos could not be processed:");
    EXPECT_EQ(text(sheet, "savedIn"), "Saved in “DEST”.");
    auto* list = sheet->findChild<QListWidget*>("failures");
    ASSERT_EQ(list->count(), 1);
    // Each row is a widget of its own holding two labels, the file name with its extension and
    // then the reason. The second operation to finish is the one that failed, hence IMG_1001.
    const auto labels = list->itemWidget(list->item(0))->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), "IMG_1001.dng");
    EXPECT_EQ(labels[1]->text(), "The disk is full.");
    saveScreenshot(sheet, "batch-failure");
}

// Without a completion kind there is no report to confirm, so the sheet goes when the last
// operation ends, with no key or click, although the operations did record outputs.
TEST_F(BatchSheet, AJobWithNothingToReportClosesItsSheetByItself) {
    BatchJob job(model->batch(), destination());
    job.start("Auto adjusting", 2, std::nullopt);
    ASSERT_TRUE(dialogs->batchSheet());
    job.finishAll("ok");
    EXPECT_EQ(dialogs->batchSheet(), nullptr);
}

// Reads the heading straight from a controller, without a window. A plain TEST has no fixture to
// set up Qt, so the application has to be ensured before events are processed.
TEST(BatchSheetContent, HeadingsFollowTheCompletionKind) {
    ensureApplication();
    fixtures::TemporaryFolder folder;
    struct Case {
        std::optional<Completion> completion;
        const char* outcome;
        const char* heading;
    };
    // A heading built from the kind needs both a kind and a good outcome. With no kind, or when
    // every item fails, the title given to start() stays.
    const Case cases[] = {
        {Completion::savedJPEG, "ok", "Saved as JPEG"},
        {Completion::copied, "ok", "Copied 2 Files"},
        {std::nullopt, "ok", "Merging"},
        {Completion::exported, "fail", "Merging"},
    };
    for (const auto& c : cases) {
        // A fresh controller for each case, so no counts or failures carry over from the one
        // before.
        auto batch = std::make_shared<BatchController>();
        BatchJob job(batch, folder.path());
        job.start("Merging", 2, c.completion);
        job.finishAll(c.outcome);
        EXPECT_EQ(BatchSheetContent::of(*batch).heading, c.heading) << c.heading;
    }
}

// Compares paths only, so the folders need not exist. A shared parent is preferred, then a shared
// grandparent; anything else gives no folder.
TEST(BatchSheetContent, TheCommonFolderIsOneParentOrOneGrandparent) {
    const Path dest = "/out/Exports";
    struct Case {
        std::vector<Path> outputs;
        std::optional<Path> folder;
    };
    // The second case has parents 2026-01-02 and 2026-01-03, which differ, but both lie in
    // Exports, so that is the answer. In the fifth the parents are Exports and Exports/sub and the
    // grandparents /out and Exports, so neither level agrees, although one folder contains the
    // other.
    const Case cases[] = {
        {{dest / "a.jpg", dest / "b.jpg"}, dest},
        {{dest / "2026-01-02" / "a.jpg", dest / "2026-01-03" / "b.jpg"}, dest},
        {{dest / "2026-01-02" / "a.jpg", dest / "2026-01-02" / "b.jpg"}, dest / "2026-01-02"},
        {{"/one/a.jpg", "/two/deeper/b.jpg"}, std::nullopt},
        {{dest / "a.jpg", dest / "sub" / "b.jpg"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(BatchSheetContent::commonFolder(c.outputs), c.folder);
}

} // namespace
} // namespace window_tests
