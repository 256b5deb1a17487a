// The output questions as real widgets, offscreen: what each shows, which window it opens on,
// and the answer each button gives to the waiting task.

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "Tessaly/export/ExportFolders.h"
#include "VodazVivo/outputpanels/WidgetOutputPanels.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using vodaz::OutputPanels;
using vodaz::WidgetOutputPanels;
using Conflict = tessaly::SaveAsJPEG::Conflict;
using Path = std::filesystem::path;

// The widgets' application, deleted when the tests end: a static one would outlive Qt's own
// globals and crash the exit.
QApplication* app = nullptr;

// QApplication keeps references to argc and argv for its whole life, so they are static rather
// than locals of the first call.
QApplication& application() {
    static int argc = 1;
    static char name[] = "outputpanels_tests";
    static char* argv[] = {name, nullptr};
    if (!app) app = new QApplication(argc, argv);
    return *app;
}

// GoogleTest runs this TearDown after the last test, while main is still running, which is early
// enough for Qt to shut down in order.
class ApplicationEnvironment : public testing::Environment {
public:
    void TearDown() override {
        delete app;
        app = nullptr;
    }
};
// The framework takes ownership of the environment, so nothing here deletes it. Initialising a
// namespace-scope constant registers it before the tests run.
const auto* const environment = testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// Searches the top-level widgets for a visible dialog of type T, for a dialog that has no parent
// window to search from. Hidden dialogs are passed over, and null means none is open.
template <typename T>
T* shownDialog() {
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<T*>(widget); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

QPushButton* button(QMessageBox* box, const char* name) { return box->findChild<QPushButton*>(name); }

class WidgetOutputPanelsTests : public testing::Test {
protected:
    // The pictures folder is looked up through these variables, so each test gets its own Pictures
    // inside the temporary home. A panel has to be made after this, or it would open on the real
    // user's folder.
    void SetUp() override {
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
        std::filesystem::create_directories(home / "Pictures");
    }
    void TearDown() override {
        // Closes whatever the test left open, clears the active window and then runs the pending
        // events, so the next test does not start with this one's window as the active one.
        for (auto* widget : QApplication::topLevelWidgets()) widget->close();
        QApplication::setActiveWindow(nullptr);
        QApplication::processEvents();
    }

    // Makes the main window both visible and active. The activation is explicit because the choice
    // of window for a question starts from the active one.
    QMainWindow& shownMainWindow() {
        main.resize(800, 600);
        main.show();
        QApplication::setActiveWindow(&main);
        return main;
    }

    // Declared before main because members are built in declaration order and a QWidget cannot be
    // constructed without a QApplication.
    QApplication& application_ = application();
    fixtures::TemporaryFolder home;
    QMainWindow main;
    // The callback reads main through this each time it is called. As panels is declared after
    // main, it is destroyed first and never outlives the window it returns.
    WidgetOutputPanels panels{[this] { return &main; }};
};

TEST_F(WidgetOutputPanelsTests, alertShowsTheClashAndItsButtonsInOrder) {
    auto* box = WidgetOutputPanels::makeConflictAlert(nullptr, "/photos/Trip 2024/IMG_1.jpg", 2);
    // Both names come from the destination path: the file name, and the last component of its
    // parent folder.
    EXPECT_EQ(box->text(), QString::fromUtf8("A file named “IMG_1.jpg” already exists in “Trip 2024”."));
    EXPECT_EQ(box->informativeText(), QString::fromUtf8("The original photo isn’t changed."));

    // Qt lays buttons out by role in the desktop's order; each is found by its part.
    ASSERT_EQ(box->buttons().size(), 3);
    auto* keepBoth = button(box, "keepBoth");
    auto* replace = button(box, "replace");
    auto* cancel = button(box, "cancel");
    ASSERT_TRUE(keepBoth && replace && cancel);
    EXPECT_EQ(keepBoth->text(), "Keep Both");
    EXPECT_EQ(replace->text(), "Replace");
    EXPECT_EQ(cancel->text(), "Cancel");
    // Return picks the choice that overwrites nothing, and Escape below maps to Cancel.
    EXPECT_EQ(box->defaultButton(), keepBoth);
    EXPECT_EQ(box->buttonRole(replace), QMessageBox::DestructiveRole);
    EXPECT_EQ(box->buttonRole(cancel), QMessageBox::RejectRole);
    EXPECT_EQ(box->escapeButton(), cancel);

    ASSERT_NE(box->checkBox(), nullptr);
    EXPECT_EQ(box->checkBox()->text(), "Apply to All");
    EXPECT_FALSE(box->checkBox()->isChecked());
    delete box;

    // With one clash open there is no later one for an answer to apply to, so the alert has no
    // check box at all. The count of 2 above is the smallest that shows it.
    auto* single = WidgetOutputPanels::makeConflictAlert(nullptr, "/photos/IMG_1.jpg", 1);
    EXPECT_EQ(single->checkBox(), nullptr);
    delete single;
}

TEST_F(WidgetOutputPanelsTests, folderDisplayNameIsTheLastComponent) {
    EXPECT_EQ(OutputPanels::displayName("/a/b/Trip"), "Trip");
    // std::filesystem gives an empty filename for a path that ends in a slash, so the name must
    // come from the component before it. The root has no such component and is shown as itself.
    EXPECT_EQ(OutputPanels::displayName("/a/b/Trip/"), "Trip");
    EXPECT_EQ(OutputPanels::displayName("/"), "/");
}

TEST_F(WidgetOutputPanelsTests, eachButtonGivesItsAnswerToTheWaitingTask) {
    struct Case {
        const char* button;
        bool check;
        std::optional<OutputPanels::ConflictAnswer> answer;
    };
    // The check box travels with the answer, so replace appears both ticked and unticked. Cancel
    // is ticked too, to show that the tick is dropped: the answer is still nullopt.
    const Case cases[] = {
        {"keepBoth", false, OutputPanels::ConflictAnswer{Conflict::keepBoth, false}},
        {"replace", true, OutputPanels::ConflictAnswer{Conflict::replace, true}},
        {"replace", false, OutputPanels::ConflictAnswer{Conflict::replace, false}},
        {"cancel", true, std::nullopt},
    };
    shownMainWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // The task runs up to its first wait inside this call, so the alert already exists when
        // the call returns and can be found without running the event loop.
        auto task = panels.askConflict("/photos/IMG_1.jpg", 3);
        auto* box = main.findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        box->checkBox()->setChecked(c.check);
        button(box, c.button)->click();
        // waitFor runs the event loop until the task ends, so the click has to come first or
        // nothing would ever answer it.
        EXPECT_EQ(QCoro::waitFor(task), c.answer);
        // deleteLater leaves a DeferredDelete event behind, and it is delivered here by hand.
        // Without this the old alert could still be a child of main, and the next round's
        // findChild might return it instead of the new one.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(main.findChild<QMessageBox*>(), nullptr) << "the alert is deleted once answered";
    }
}

TEST_F(WidgetOutputPanelsTests, alertOpensOnTheWindowBehindTheActiveDialog) {
    shownMainWindow();
    QDialog sheet(&main);
    sheet.show();
    QApplication::setActiveWindow(&sheet);
    ASSERT_EQ(QApplication::activeWindow(), &sheet);

    auto task = panels.askConflict("/photos/IMG_1.jpg", 1);
    // The search is limited to direct children because a recursive one would also find an alert
    // parented on the sheet, which is itself a child of main.
    auto* box = main.findChild<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), &main);
    // Closing through reject() clicks no button, yet has to give the same empty answer as Cancel.
    box->reject();
    EXPECT_EQ(QCoro::waitFor(task), std::nullopt);
}

// The first argument is the active window and the second the main window. An active ordinary
// window wins, a dialog passes the question to its parent, and a dialog without a parent takes it
// itself. With nothing active the main window is used if it is visible, otherwise null.
TEST_F(WidgetOutputPanelsTests, questionWindowOrder) {
    QMainWindow mainWindow;
    QWidget other;
    QDialog dialogOnMain(&mainWindow);
    QDialog freeDialog;
    EXPECT_EQ(WidgetOutputPanels::questionWindow(&other, &mainWindow), &other);
    // mainWindow is still hidden here, so the visibility condition belongs to the fallback and not
    // to a dialog's parent.
    EXPECT_EQ(WidgetOutputPanels::questionWindow(&dialogOnMain, nullptr), &mainWindow);
    EXPECT_EQ(WidgetOutputPanels::questionWindow(&freeDialog, &mainWindow), &freeDialog);
    EXPECT_EQ(WidgetOutputPanels::questionWindow(nullptr, &mainWindow), nullptr) << "a hidden main window";
    mainWindow.show();
    EXPECT_EQ(WidgetOutputPanels::questionWindow(nullptr, &mainWindow), &mainWindow);
    EXPECT_EQ(WidgetOutputPanels::questionWindow(nullptr, nullptr), nullptr);
}

TEST_F(WidgetOutputPanelsTests, withoutAWindowTheAlertIsApplicationModal) {
    // The fixture's main is never shown in this test and this callback returns null, so the
    // question has no window to attach to and blocks the whole application instead.
    WidgetOutputPanels windowless{[] { return nullptr; }};
    auto task = windowless.askConflict("/photos/IMG_1.jpg", 2);
    auto* box = shownDialog<QMessageBox>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    button(box, "keepBoth")->click();
    EXPECT_EQ(QCoro::waitFor(task), (OutputPanels::ConflictAnswer{Conflict::keepBoth, false}));
}

TEST_F(WidgetOutputPanelsTests, aQuestionWhoseWindowClosesCountsAsCancelled) {
    auto window = std::make_unique<QMainWindow>();
    window->show();
    QApplication::setActiveWindow(window.get());
    // The local window is active, so the alert becomes its child rather than a child of the
    // fixture's main, which stays hidden.
    auto task = panels.askConflict("/photos/IMG_1.jpg", 1);
    ASSERT_NE(window->findChild<QMessageBox*>(), nullptr);
    // Deleting the window deletes the alert with it, and no button is ever clicked. The task must
    // still finish, because waitFor would otherwise never return.
    window.reset();
    EXPECT_EQ(QCoro::waitFor(task), std::nullopt);
}

TEST_F(WidgetOutputPanelsTests, savePanelOffersAJPEGInPicturesAndConfirmsOverwriting) {
    // The suggestion joins two sources: the folder is Pictures rather than the photo's own, and
    // the name is the photo's stem with the new extension, so IMG_0042.CR3 becomes IMG_0042.jpg.
    auto* panel = WidgetOutputPanels::makeJPEGSavePanel(nullptr, "/card/DCIM/IMG_0042.CR3");
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(Path(panel->directory().absolutePath().toStdString()), tessaly::picturesDirectory());
    EXPECT_EQ(tessaly::picturesDirectory(), home.path() / "Pictures");
    EXPECT_EQ(panel->defaultSuffix(), "jpg");
    ASSERT_EQ(panel->nameFilters().size(), 1);
    EXPECT_TRUE(panel->nameFilters()[0].contains("*.jpg"));
    EXPECT_FALSE(panel->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_FALSE(panel->testOption(QFileDialog::ReadOnly)) << "new folders can be made";
    ASSERT_EQ(panel->selectedFiles().size(), 1);
    EXPECT_EQ(Path(panel->selectedFiles()[0].toStdString()).filename(), "IMG_0042.jpg");
    // The label is looked up by its object name, so renaming it in the panel breaks this lookup.
    auto* message = panel->findChild<QLabel*>("message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QString::fromUtf8("“IMG_0042.CR3” is on a memory card or in a folder Vodaz can’t "
                                                 "write to. Choose where to save the JPEG."));
    delete panel;
}

TEST_F(WidgetOutputPanelsTests, savePanelAnswersTheChosenFileOrNothing) {
    shownMainWindow();
    // The accent and the space check that the path survives the trip from std::string to QString
    // and back unchanged.
    const auto chosen = home.path() / "Pictures" / "Élan copy.jpg";
    {
        auto task = panels.chooseJPEGDestination("/card/DCIM/IMG_0042.CR3");
        auto* panel = main.findChild<QFileDialog*>();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        panel->selectFile(QString::fromStdString(chosen.string()));
        // accept() is protected in QFileDialog but public in QDialog. The cast gets past the
        // access check, and the virtual call still runs the file dialog's own version.
        static_cast<QDialog*>(panel)->accept();
        EXPECT_EQ(QCoro::waitFor(task), chosen);
    }
    // Removes the answered panel before the second question, so that findChild below can find just
    // the new one.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    {
        auto task = panels.chooseJPEGDestination("/card/DCIM/IMG_0042.CR3");
        auto* panel = main.findChild<QFileDialog*>();
        ASSERT_NE(panel, nullptr);
        panel->reject();
        EXPECT_EQ(QCoro::waitFor(task), std::nullopt);
    }
}

TEST_F(WidgetOutputPanelsTests, folderPanelChoosesOneFolder) {
    auto* panel = WidgetOutputPanels::makeJPEGFolderPanel(nullptr);
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(panel->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), "Choose");
    EXPECT_EQ(Path(panel->directory().absolutePath().toStdString()), home.path() / "Pictures");
    auto* message = panel->findChild<QLabel*>("message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QString::fromUtf8("Some photos are on a memory card or in a folder Vodaz can’t "
                                                 "write to. Choose a folder for their JPEGs."));
    delete panel;

    shownMainWindow();
    const auto folder = home.path() / "Pictures" / "JPEGs";
    // A dialog in Directory mode accepts an existing folder, so this one has to be on disk before
    // it is selected.
    std::filesystem::create_directories(folder);
    auto task = panels.chooseJPEGFolder();
    auto* shown = main.findChild<QFileDialog*>();
    ASSERT_NE(shown, nullptr);
    shown->selectFile(QString::fromStdString(folder.string()));
    static_cast<QDialog*>(shown)->accept();
    EXPECT_EQ(QCoro::waitFor(task), folder);
}

} // namespace
