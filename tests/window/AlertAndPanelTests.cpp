// The window's alerts and preset panels, opened by setting model properties and closed with
// real clicks and keys: their texts, their actions and what closing writes back.

#include <fstream>
#include <sys/mount.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/window/PanelStartFolder.h"
#include "VodazVivo/window/PresetDocument.h"
#include "VodazVivo/window/WindowDialogs.h"
#include "tests/window/WindowTestSupport.h"

namespace window_tests {
namespace {

using veldra::EditCategory;
using veldra::Preset;

// Looks the button up by object name, not caption, so changed wording on a button does not break
// the clicks. Gives null when the box has no such child.
QPushButton* button(QMessageBox* box, const char* name) { return box->findChild<QPushButton*>(name); }

// Reads the bytes unchanged, without newline translation, because the export test compares them
// with the encoded preset. A file that cannot be opened reads as an empty string.
std::string readAll(const Path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// Confirms the panel with the file typed into its name field.
void choose(QFileDialog* panel, const Path& file) {
    // The folder is set before the name, since only the bare file name is handed to selectFile()
    // and it has to resolve inside that folder.
    panel->setDirectory(QString::fromStdString(file.parent_path().string()));
    panel->selectFile(QString::fromStdString(file.filename().string()));
    // QFileDialog makes accept() protected while QDialog has it public. The cast gets at the
    // public one, and the virtual call still runs QFileDialog's own handling of the typed name.
    static_cast<QDialog*>(panel)->accept();
    settle();
}

// Fixture for the alerts and panels. The tests set a property on the model, fetch the widget
// through dialogs, close it, and then look at the model again to see that the request was taken
// back.
class AlertsAndPanels : public DialogsTest {
protected:
    // Builds a preset covering only the light category, with exposure moved off neutral so that
    // the encoded form carries a real setting.
    Preset makePreset(const std::string& name) const {
        auto recipe = veldra::EditRecipe::neutral();
        recipe.light.exposure = 0.75;
        return Preset(veldra::UUID(), name, {EditCategory::light}, recipe, false);
    }
};

// Goes through the alert twice for the same preset: Escape must clear the request and keep the
// preset, and the delete button must clear the request and remove it.
TEST_F(AlertsAndPanels, DeletingAPresetAsksFirstAndCancelLetsItAskAgain) {
    model->savePreset("Natural", {EditCategory::light}, veldra::EditRecipe::neutral());
    // Copied out of the model, so the same value can be requested twice whatever happens to the
    // model's own list in between.
    const auto natural = *userPreset("Natural");
    model->setPresetToDelete(natural);
    auto* alert = dialogs->deleteConfirmation();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), "Delete the preset “Natural”?");
    EXPECT_EQ(alert->informativeText(), "This can’t be undone. Photos edited with it keep their settings.");
    saveScreenshot(alert, "alert-delete-preset");

    QTest::keyClick(alert, Qt::Key_Escape);
    settle();
    // Cancelling has to empty the property as well as close the alert, so the second request below
    // starts from the same state as the first.
    EXPECT_FALSE(model->presetToDelete());
    EXPECT_TRUE(userPreset("Natural"));

    model->setPresetToDelete(natural);
    // The pointer from the first round belongs to a dismissed alert, so it is fetched again.
    alert = dialogs->deleteConfirmation();
    ASSERT_TRUE(alert);
    QTest::mouseClick(button(alert, "delete"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(model->presetToDelete());
    EXPECT_EQ(userPreset("Natural"), nullptr);
    EXPECT_EQ(dialogs->deleteConfirmation(), nullptr);
}

// Checks that the reset waits for an editor, that cancelling it changes nothing, and that
// confirming it adds one history entry which a single undo takes back.
TEST_F(AlertsAndPanels, ResetAllEditsIsOneUndoableStep) {
    const auto photo = folder.path() / "IMG_0001.CR3.jpg";
    writePhoto(photo);
    auto session = openEditor(*model, photo);
    auto edited = session->recipe();
    // Two values from different parts of the recipe are changed, so a reset that covered only one
    // part would be noticed.
    edited.light.exposure = 1;
    edited.geometry.angle = 3;
    session->applyEdit(edited, "Exposure");
    // Counted after the Exposure edit, so that edit is part of the baseline and whatever comes on
    // top of it was added by the reset.
    const auto steps = session->history().entries().size();

    // Without an editor on screen the alert waits.
    model->setMode(vodaz::AppMode::library);
    // The request is made in library mode and stays set. Going to develop mode then brings the
    // alert up without the property being set a second time.
    model->setIsConfirmingReset(true);
    EXPECT_EQ(dialogs->resetConfirmation(), nullptr);
    model->setMode(vodaz::AppMode::develop);
    auto* alert = dialogs->resetConfirmation();
    ASSERT_TRUE(alert);
    // The alert names the file in full: only the folder is dropped, and both extensions stay.
    EXPECT_EQ(alert->text(), "Reset all edits to “IMG_0001.CR3.jpg”?");
    EXPECT_EQ(alert->informativeText(),
              "Every setting, the crop and all masks return to their defaults. You can undo this (Ctrl+Z).");
    saveScreenshot(alert, "alert-reset-all-edits");
    QTest::mouseClick(button(alert, "cancel"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(model->isConfirmingReset());
    EXPECT_EQ(session->recipe(), edited);

    model->setIsConfirmingReset(true);
    alert = dialogs->resetConfirmation();
    ASSERT_TRUE(alert);
    // Return confirms here, so the reset button is the one that answers the key, not cancel.
    QTest::keyClick(alert, Qt::Key_Return);
    settle();
    EXPECT_FALSE(model->isConfirmingReset());
    EXPECT_EQ(session->recipe().light.exposure, 0);
    EXPECT_EQ(session->recipe().geometry.angle, 0);
    // Exposure and angle both go back to 0, yet the history grows by one entry, not two. This is
    // an ASSERT because the next line reads the last entry.
    ASSERT_EQ(session->history().entries().size(), steps + 1);
    EXPECT_EQ(session->history().entries().back().label, "Reset All Edits");
    session->undo();
    // One undo restores the whole recipe, exposure 1 and angle 3 together.
    EXPECT_EQ(session->recipe(), edited);
}

// Follows an error from presentError() to dismissal. An empty message is what means that no error
// is shown; the title is left as it was and says nothing about that.
TEST_F(AlertsAndPanels, TheErrorAlertShowsTitleAndMessageAndOKClearsOnlyTheMessage) {
    model->presentError("Couldn’t Save Rating", "The disk is full.");
    auto* alert = dialogs->errorAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), "Couldn’t Save Rating");
    EXPECT_EQ(alert->informativeText(), "The disk is full.");
    saveScreenshot(alert, "alert-error");

    // A new message replaces the alert.
    model->presentError("Couldn’t Save Flag", "Read-only.");
    settle();
    // Fetched again after the events have settled, because the second message has an alert of its
    // own and the first pointer must not be used any more.
    auto* second = dialogs->errorAlert();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text(), "Couldn’t Save Flag");
    QTest::keyClick(second, Qt::Key_Return);
    settle();
    EXPECT_EQ(dialogs->errorAlert(), nullptr);
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(model->errorTitle(), "Couldn’t Save Flag");

    // A message is text, never markup.
    model->presentError("Couldn’t Import Preset", "“<b>bold</b>.json” is not a Vodaz preset.");
    ASSERT_TRUE(dialogs->errorAlert());
    // These are the object names Qt itself gives the two labels inside a QMessageBox. Both need
    // checking: with Qt's automatic format, text holding tags such as <b> would be drawn as rich
    // text instead of as written.
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        auto* label = dialogs->errorAlert()->findChild<QLabel*>(name);
        ASSERT_TRUE(label) << name;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    }
}

// Runs the save panel once to the end and once to a cancel. In both cases presetToExport() must be
// empty afterwards, or the request would still stand.
TEST_F(AlertsAndPanels, ExportSuggestsThePresetFileAndWritesItsEncodedBytes) {
    const auto preset = makePreset("Warm Evening");
    model->setPresetToExport(preset);
    auto* panel = dialogs->exportPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    // fileNameEdit is the object name of the line edit in Qt's own, non-native file dialog. The
    // suggestion is the preset's name plus the extension: “Warm Evening” gives “Warm
    // Evening.vzpreset”.
    EXPECT_EQ(panel->findChild<QLineEdit*>("fileNameEdit")->text(), "Warm Evening.vzpreset");
    EXPECT_EQ(panel->directory().absolutePath().toStdString(), (home() / "Pictures").string());
    saveScreenshot(panel, "panel-export-preset");

    const auto file = folder.path() / "Warm Evening.vzpreset";
    // Leaves the suggested Pictures folder for the test's own temporary one, so the export lands
    // where the test can read it.
    choose(panel, file);
    EXPECT_FALSE(model->presetToExport());
    // Compared twice: first as raw bytes on disk, then through PresetDocument, which must hand
    // back the same bytes without altering them.
    EXPECT_EQ(readAll(file), preset.encoded());
    EXPECT_EQ(vodaz::PresetDocument::read(file).data, preset.encoded());
    EXPECT_FALSE(model->errorMessage());

    // Cancelled: nothing written, the request cleared.
    model->setPresetToExport(preset);
    ASSERT_TRUE(dialogs->exportPanel());
    static_cast<QDialog*>(dialogs->exportPanel())->reject();
    settle();
    EXPECT_FALSE(model->presetToExport());
}

TEST_F(AlertsAndPanels, AReadOnlyFolderGivesTheExportAlertAndNoFile) {
    const auto target = folder.path() / "locked";
    std::filesystem::create_directories(target);
    // Root writes through permission bits: only a read-only mount really refuses.
    if (::mount(target.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "a read-only bind mount needs root";
    // Declared only once both mounts have succeeded. The destructor unmounts on every way out of
    // the test body, including a failed ASSERT, which returns early, so the mount is gone before
    // the fixture is torn down.
    struct Unmount {
        Path path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{target};

    model->setPresetToExport(makePreset("Locked"));
    ASSERT_TRUE(dialogs->exportPanel());
    choose(dialogs->exportPanel(), target / "Locked.vzpreset");
    // A failed write ends the request just as a successful one does. The failure is reported
    // through the error alert, not by leaving the panel open.
    EXPECT_FALSE(model->presetToExport());
    EXPECT_EQ(model->errorTitle(), "Couldn’t Export Preset");
    ASSERT_TRUE(model->errorMessage());
    // Only the presence of a reason is checked, not its wording.
    EXPECT_FALSE(model->errorMessage()->isEmpty());
    // No empty or half-written file may be left behind by the failed export.
    EXPECT_TRUE(std::filesystem::is_empty(target));
    ASSERT_TRUE(dialogs->errorAlert());
    saveScreenshot(dialogs->errorAlert(), "alert-export-failed");
}

// Encoding is tried before a panel is offered, so the user is not asked for a file name that could
// never be used. The request is cleared and the error set without any click.
TEST_F(AlertsAndPanels, APresetThatCannotBeEncodedGetsNoPanel) {
    auto preset = makePreset("Broken");
    // An infinite exposure is what makes the encoding fail here; the rest of the preset is the
    // same as in the export test.
    preset.recipe.light.exposure = std::numeric_limits<double>::infinity();
    model->setPresetToExport(preset);
    settle();
    EXPECT_EQ(dialogs->exportPanel(), nullptr);
    EXPECT_FALSE(model->presetToExport());
    EXPECT_EQ(model->errorTitle(), "Couldn’t Export Preset");
    EXPECT_TRUE(model->errorMessage());
}

// Imports one real preset and one JSON file of another kind. Both names pass the panel's filter,
// so it is the content that decides which one is taken.
TEST_F(AlertsAndPanels, ImportTakesPresetFilesAndReportsPlainJSON) {
    const auto good = folder.path() / "Good.vzpreset";
    const auto plain = folder.path() / "x.json";
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the panel reads the file.
    std::ofstream(good, std::ios::binary) << makePreset("Imported").encoded();
    std::ofstream(plain) << R"({"hello": "world"})";

    model->setIsImportingPreset(true);
    auto* panel = dialogs->importPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(panel->nameFilters(), QStringList{"*.vzpreset *.json"});
    saveScreenshot(panel, "panel-import-preset");
    choose(panel, good);
    EXPECT_FALSE(model->isImportingPreset());
    EXPECT_TRUE(userPreset("Imported"));

    model->setIsImportingPreset(true);
    ASSERT_TRUE(dialogs->importPanel());
    choose(dialogs->importPanel(), plain);
    EXPECT_FALSE(model->isImportingPreset());
    EXPECT_EQ(model->errorTitle(), "Couldn’t Import Preset");
    // The message names the file without its folder, and the failed import clears its request just
    // like the good one above.
    EXPECT_EQ(model->errorMessage(), std::optional<QString>("“x.json” is not a Vodaz preset."));
    ASSERT_TRUE(dialogs->errorAlert());
}

TEST_F(AlertsAndPanels, TheFolderPanelNeverStartsOnACard) {
    const auto pictures = home() / "Pictures";
    // With no folder remembered the panel starts in Pictures; an ordinary folder is returned
    // unchanged.
    EXPECT_EQ(vodaz::startFolder(std::nullopt), pictures);
    EXPECT_EQ(vodaz::startFolder(folder.path()), folder.path());

    // A volume with DCIM at its root is a card: a small file system mounted for the test.
    const auto card = folder.path() / "card";
    std::filesystem::create_directories(card);
    if (::mount("vodaz-card", card.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "mounting needs root";
    struct Unmount {
        Path path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{card};
    // Created after mounting, so the folders lie at the root of the mounted volume and not in the
    // directory hidden beneath it.
    std::filesystem::create_directories(card / "DCIM" / "100CANON");
    EXPECT_EQ(vodaz::startFolder(card / "DCIM" / "100CANON"), pictures);
    // “Exports” is outside DCIM and is never created, but it is on the same volume as DCIM and so
    // gets Pictures too.
    EXPECT_EQ(vodaz::startFolder(card / "Exports"), pictures);
}

// Writes and reads back both ordinary and empty content, then reads a folder, which has to give
// empty data instead of an error.
TEST(PresetDocument, BytesRoundTripAndAFolderReadsAsEmpty) {
    fixtures::TemporaryFolder folder;
    for (const std::string& bytes : {std::string("{\"a\":1}"), std::string()}) {
        const auto file = folder / "doc.vzpreset";
        vodaz::PresetDocument{bytes}.write(file);
        // Needed for the empty case: reading back "" would not show by itself that a file had been
        // written.
        EXPECT_TRUE(std::filesystem::is_regular_file(file));
        EXPECT_EQ(vodaz::PresetDocument::read(file).data, bytes);
    }
    EXPECT_EQ(vodaz::PresetDocument::read(folder.path()).data, "");
}

} // namespace
} // namespace window_tests
