/*
 * Drives DialogFilePanels, whose calls block in a modal dialog until someone answers it. Each test
 * therefore queues a zero timer before the call; the dialog's own event loop fires it, and the
 * callback finds the active modal widget, notes what it shows, and accepts or rejects it. The call
 * then returns the chosen paths, or nothing after a cancel.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QDialogButtonBox>
#include <QTimer>
#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QFileSystemModel>

#include <fstream>

#include "platform/workspace/FilePanels.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/workspace/WorkspaceSupport.h"

namespace {

using namespace workspace_tests;
using platform::workspace::DialogFilePanels;
using platform::workspace::FilePanels;

// What the dialog showed, copied out before it is answered, so the test can check it after the
// call has returned.
struct Seen {
    QString title;
    QString acceptText;
    QString directory;
    bool modal = false;
    bool foldersOnly = false;
};

// Answers the next modal dialog from the event loop: chooses `choice`, or cancels without one.
void answerNextDialog(Seen& seen, std::optional<Path> choice) {
    // The timer fires after this function has returned, so the choice is captured by value, while
    // `seen` must outlive the dialog call in the test.
    QTimer::singleShot(0, [&seen, choice] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no modal file dialog";
            return;
        }
        seen = {dialog->windowTitle(), dialog->labelText(QFileDialog::Accept), dialog->directory().absolutePath(),
                dialog->isModal(), dialog->fileMode() == QFileDialog::Directory};
        if (!choice) {
            dialog->reject();
            return;
        }
        dialog->selectFile(QString::fromStdString(choice->string()));
        // QFileDialog makes accept() protected; QDialog's is public, and being virtual it still
        // reaches the file dialog's own.
        static_cast<QDialog*>(dialog)->accept();
    });
}

TEST(FilePanels, TheDialogAsksForOneFolderWithTheMessageAsTitle) {
    ensureApplication();
    fixtures::TemporaryFolder folder;
    std::filesystem::create_directories(folder / "DCIM" / "100 CARD");
    DialogFilePanels panels;
    const FilePanels::FolderRequest request{QStringLiteral("Choose a folder of photos."), QStringLiteral("Open"),
                                            folder.path()};

    Seen seen;
    answerNextDialog(seen, folder / "DCIM" / "100 CARD");
    EXPECT_EQ(panels.chooseFolder(request), folder / "DCIM" / "100 CARD");
    EXPECT_EQ(seen.title, request.message);
    EXPECT_EQ(seen.acceptText, request.prompt);
    EXPECT_EQ(seen.directory.toStdString(), folder.path().string());
    EXPECT_TRUE(seen.modal);
    EXPECT_TRUE(seen.foldersOnly);

    answerNextDialog(seen, std::nullopt);
    EXPECT_EQ(panels.chooseFolder(request), std::nullopt);
}

// The toolkit's own dialog, not the desktop's: only it offers files and folders together, and
// Open takes a selected folder instead of stepping into it.
TEST(FilePanels, TheDialogChoosesFilesAndFoldersTogether) {
    ensureApplication();
    fixtures::TemporaryFolder folder;
    std::filesystem::create_directories(folder / "Trip");
    std::ofstream(folder / "a.jpg") << "jpeg";
    std::ofstream(folder / "notes.txt") << "text";
    DialogFilePanels panels;
    FilePanels::ItemsRequest request{QStringLiteral("Add photos or folders."), QStringLiteral("Add"),
                                     {QStringLiteral("*.jpg")}, folder.path()};

    QStringList shown;
    // Starts as true so that a callback that finds no dialog cannot pass the check below.
    bool native = true;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no modal file dialog";
            return;
        }
        native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
        // The object name Qt's own dialog gives its list. Without such a view the pointer is null,
        // and the loops below are skipped.
        auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        QElapsedTimer timer;
        timer.start();
        // The file system model reads the folder in the background, so rows appear some time after
        // the dialog opens. Events are processed for up to 10 seconds until the two expected rows
        // are there.
        while (view && view->model()->rowCount(view->rootIndex()) < 2 && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        for (int row = 0; view && row < view->model()->rowCount(view->rootIndex()); ++row) {
            const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
            shown << index.data().toString();
            // Select adds to the selection instead of replacing it, so after the loop every shown
            // row is chosen.
            view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        static_cast<QDialog*>(dialog)->accept();
    });
    const auto chosen = panels.chooseItems(request);
    EXPECT_FALSE(native);
    // Sorted because the view's order is not under test; capitals compare lower, which puts "Trip"
    // before "a.jpg".
    shown.sort();
    // The filter hides other files, never folders.
    EXPECT_EQ(shown, (QStringList{"Trip", "a.jpg"}));
    ASSERT_TRUE(chosen);
    std::vector<Path> sorted = *chosen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<Path>{folder / "Trip", folder / "a.jpg"}));

    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    EXPECT_EQ(panels.chooseItems(request), std::nullopt);
}

} // namespace
