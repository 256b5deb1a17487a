#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QDialogButtonBox>
#include <QTimer>

#include "platform/workspace/FilePanels.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/workspace/WorkspaceSupport.h"

namespace {

using namespace workspace_tests;
using platform::workspace::DialogFilePanels;
using platform::workspace::FilePanels;

struct Seen {
    QString title;
    QString acceptText;
    QString directory;
    bool modal = false;
    bool foldersOnly = false;
};

// Answers the next modal dialog from the event loop: chooses `choice`, or cancels without one.
void answerNextDialog(Seen& seen, std::optional<Path> choice) {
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

} // namespace
