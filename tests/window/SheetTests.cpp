// The preset, settings and shortcuts sheets as the window shows them for the model's presented
// sheet: starting values, the confirm buttons' rules, keys, and what reaches the model.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/export-sheet/ExportSheetModel.h"
#include "VodazVivo/window/CategoryChecklist.h"
#include "VodazVivo/export-sheet/ExportSheet.h"
#include "VodazVivo/export-sheet/ExportSheetModel.h"
#include "VodazVivo/export-sheet/widgets/ExportSheetDialog.h"
#include "VodazVivo/window/SheetFrame.h"
#include "VodazVivo/window/ShortcutsSheet.h"
#include "VodazVivo/window/WindowDialogs.h"
#include "tests/window/WindowTestSupport.h"

namespace window_tests {
namespace {

using vodaz::AppModel;
using veldra::EditCategory;
using veldra::EditCategorySet;
using Sheet = AppModel::PresentedSheet;

// Tabs and Unicode space separators, here U+00A0, U+2003 and U+3000 besides the plain space, come
// off both ends, while inner runs stay: "  My  Preset\t" gives "My  Preset". A newline is neither,
// so "\nLine\n" stays whole, where QString::trimmed() would cut it.
TEST(TrimmedName, RemovesTabsAndSpaceSeparatorsAtBothEndsOnly) {
    const std::pair<QString, QString> cases[] = {
        {"  My  Preset\t", "My  Preset"},
        {"\t \u00a0\u2003Night\u3000", "Night"},
        {" \t ", ""},
        {"", ""},
        {"A\tB", "A\tB"},
        {"\nLine\n", "\nLine\n"},
    };
    for (const auto& [name, trimmed] : cases) EXPECT_EQ(vodaz::trimmedName(name), trimmed) << name.toStdString();
}

// Fixture that drives a sheet from both sides: the tests set the model's presented sheet and work
// the dialog that appears, then check what the dialog wrote back to the model.
class Sheets : public DialogsTest {
protected:
    // Setting the model's value is all it takes to show a sheet, and the dialog must exist at
    // once: it is read back with no events processed in between. Value is one of the sheet types
    // that Sheet can hold.
    template <typename Value>
    QDialog* present(Value value) {
        model->setPresentedSheet(Sheet{std::move(value)});
        return dialogs->sheet();
    }
    static QPushButton* button(QDialog* sheet, const char* name) {
        return sheet->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Clicks the box where its tick is: the rest of its row is not the box.
    static void tick(QDialog* sheet, const char* category) {
        auto* box = sheet->findChild<QCheckBox*>(QString::fromLatin1(category));
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }
    // Asks the checklist rather than the boxes. It needs a sheet that has a CategoryChecklist;
    // without one the lookup gives null.
    static EditCategorySet ticked(QDialog* sheet) { return sheet->findChild<vodaz::CategoryChecklist*>()->selection(); }
    static void type(QDialog* sheet, const QString& text) {
        auto* field = sheet->findChild<QLineEdit*>("name");
        // The field may already hold a starting name, and typed keys would be added to it, so it
        // is emptied first.
        field->clear();
        QTest::keyClicks(field, text);
    }
};

TEST_F(Sheets, RenameTrimsTheNameAndRenamesThePresetCapturedAtBuild) {
    model->savePreset("Old", {EditCategory::light}, veldra::EditRecipe::neutral());
    // A copy, not the pointer that userPreset() gives: the preset list changes further down, and
    // the old id is still needed at the end.
    const auto old = *userPreset("Old");
    auto* sheet = present(Sheet::RenamePreset{old});
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->findChild<QLabel*>("heading")->text(), "Rename Preset");
    EXPECT_EQ(sheet->findChild<QLineEdit*>("name")->text(), "Old");
    EXPECT_EQ(sheet->findChild<QLineEdit*>("name")->placeholderText(), "Name");

    // The list changes under the sheet: the rename still goes to the preset it was built for.
    model->renamePreset(old, "Changed meanwhile");
    type(sheet, " \t ");
    EXPECT_FALSE(button(sheet, "confirm")->isEnabled());
    // Return obeys the same rule as the confirm button: a name that is blank after trimming leaves
    // the sheet open and renames nothing.
    QTest::keyClick(sheet->findChild<QLineEdit*>("name"), Qt::Key_Return);
    EXPECT_EQ(dialogs->sheet(), sheet);
    type(sheet, "  My  Preset\t");
    saveScreenshot(sheet, "sheet-rename");
    QTest::keyClick(sheet->findChild<QLineEdit*>("name"), Qt::Key_Return);
    settle();
    EXPECT_EQ(dialogs->sheet(), nullptr);
    EXPECT_FALSE(model->presentedSheet());
    const auto* renamed = userPreset("My  Preset");
    ASSERT_TRUE(renamed);
    // The same id shows that the sheet renamed the preset it had captured, although that preset
    // was no longer called "Old" by then.
    EXPECT_EQ(renamed->id, old.id);
    EXPECT_EQ(userPreset("Changed meanwhile"), nullptr);
}

TEST_F(Sheets, ANewPresetStartsFromTheOpenPhotosEditedGroups) {
    const auto photo = folder.path() / "IMG_0001.jpg";
    writePhoto(photo);
    auto session = openEditor(*model, photo);
    // From neutral: a JPEG's own defaults differ in other groups.
    auto recipe = veldra::EditRecipe::neutral();
    // Four groups are moved away from neutral, but the expected ticks below name only white
    // balance and light. The raw and geometry changes are there to show that a new preset does not
    // start with them.
    recipe.whiteBalance.mode = veldra::WhiteBalance::Mode::custom;
    recipe.whiteBalance.temperature = 4200;
    recipe.light.exposure = 0.5;
    recipe.raw.baseCurve = 0.5;
    recipe.geometry.angle = 2;
    session->applyEdit(recipe, "Test edits");

    auto* sheet = present(Sheet::NewPreset{});
    ASSERT_TRUE(sheet);
    EXPECT_EQ(ticked(sheet), (EditCategorySet{EditCategory::whiteBalance, EditCategory::light}));
    EXPECT_FALSE(button(sheet, "confirm")->isEnabled());
    type(sheet, "  Warm ");
    // Confirm needs two things at once, a name that is not blank and at least one ticked group.
    // The empty name blocked it before; unticking both groups blocks it again below.
    EXPECT_TRUE(button(sheet, "confirm")->isEnabled());
    saveScreenshot(sheet, "sheet-new-preset");
    tick(sheet, "whiteBalance");
    tick(sheet, "light");
    EXPECT_FALSE(button(sheet, "confirm")->isEnabled());
    // Only light is ticked again, so the saved preset has to follow the boxes as they stand at
    // confirm, not the two groups the sheet started with.
    tick(sheet, "light");
    QTest::mouseClick(button(sheet, "confirm"), Qt::LeftButton);
    settle();
    EXPECT_EQ(dialogs->sheet(), nullptr);
    const auto* warm = userPreset("Warm");
    ASSERT_TRUE(warm);
    EXPECT_EQ(warm->categories, EditCategorySet{EditCategory::light});
    // The stored preset keeps only its own groups of the recipe.
    EXPECT_EQ(warm->recipe.light, session->recipe().light);
}

TEST_F(Sheets, WithoutAPhotoANewPresetStartsWithLightAndCreateSavesNothing) {
    // The auto makes this a copy, so the later comparison is with the list as it was, even if
    // presets() hands out a reference.
    const auto before = model->presets();
    auto* sheet = present(Sheet::NewPreset{});
    ASSERT_TRUE(sheet);
    EXPECT_EQ(ticked(sheet), EditCategorySet{EditCategory::light});
    type(sheet, "Nothing");
    // The name and the ticked group satisfy the sheet, so Return closes it, but without an open
    // photo there is no recipe to store and the list stays the same.
    QTest::keyClick(sheet->findChild<QLineEdit*>("name"), Qt::Key_Return);
    settle();
    EXPECT_EQ(dialogs->sheet(), nullptr);
    EXPECT_EQ(model->presets(), before);
}

TEST_F(Sheets, CopyThenPasteStartsWithTheCopiedGroups) {
    const auto photo = folder.path() / "IMG_0002.jpg";
    writePhoto(photo);
    // The returned session is not kept here; the model holds the open editor, and Copy takes its
    // settings from there.
    openEditor(*model, photo);

    auto* copy = present(Sheet::CopySettings{});
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->findChild<QLabel*>("heading")->text(), "Copy Settings");
    EXPECT_EQ(button(copy, "confirm")->text(), "Copy");
    EXPECT_EQ(ticked(copy), veldra::defaultCopySelection());
    // Titles are shown verbatim: the "&" of "Vibrance & Saturation" is no mnemonic.
    for (auto* box : copy->findChildren<QCheckBox*>())
        EXPECT_TRUE(QKeySequence::mnemonic(box->text()).isEmpty()) << box->text().toStdString();
    QTest::mouseClick(button(copy, "selectAll"), Qt::LeftButton);
    // There are fourteen groups in all. The loop that follows checks that the boxes show the same
    // thing the checklist reports.
    EXPECT_EQ(ticked(copy).size(), 14u);
    for (auto* box : copy->findChildren<QCheckBox*>()) EXPECT_TRUE(box->isChecked()) << box->text().toStdString();
    saveScreenshot(copy, "sheet-copy-settings");
    QTest::mouseClick(button(copy, "selectNone"), Qt::LeftButton);
    EXPECT_FALSE(button(copy, "confirm")->isEnabled());
    // The key goes to the sheet itself, not to the disabled button, so the sheet has to refuse an
    // empty selection for Return as well.
    QTest::keyClick(copy, Qt::Key_Return);
    EXPECT_EQ(dialogs->sheet(), copy);
    tick(copy, "whiteBalance");
    EXPECT_TRUE(button(copy, "confirm")->isEnabled());
    QTest::keyClick(copy, Qt::Key_Return);
    settle();
    EXPECT_EQ(dialogs->sheet(), nullptr);
    ASSERT_TRUE(model->clipboard());
    EXPECT_EQ(model->clipboard()->categories, EditCategorySet{EditCategory::whiteBalance});

    auto* paste = present(Sheet::PasteSettings{});
    ASSERT_TRUE(paste);
    EXPECT_EQ(paste->findChild<QLabel*>("heading")->text(), "Paste Selected Settings");
    EXPECT_EQ(button(paste, "confirm")->text(), "Paste");
    // Paste starts from the groups on the clipboard, here the single one copied above, and not
    // from the default copy selection.
    EXPECT_EQ(ticked(paste), EditCategorySet{EditCategory::whiteBalance});
    saveScreenshot(paste, "sheet-paste-settings");
    // Escape has to clear the model's presented sheet and not just hide the dialog, or the model
    // would go on reporting a sheet that nobody sees.
    QTest::keyClick(paste, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(model->presentedSheet());
}

TEST_F(Sheets, CopyWithNothingToCopyLeavesTheClipboard) {
    auto* copy = present(Sheet::CopySettings{});
    ASSERT_TRUE(copy);
    // The default groups are ticked, so Return is accepted and the sheet closes, yet with no photo
    // open nothing reaches the clipboard. Paste then has no copied groups to start from and falls
    // back to the default copy selection.
    QTest::keyClick(copy, Qt::Key_Return);
    settle();
    EXPECT_EQ(dialogs->sheet(), nullptr);
    EXPECT_FALSE(model->clipboard());
    auto* paste = present(Sheet::PasteSettings{});
    EXPECT_EQ(ticked(paste), veldra::defaultCopySelection());
}

TEST_F(Sheets, ShortcutsListFourteenRowsAndCloseWithReturnOrEscape) {
    const auto rows = vodaz::ShortcutsSheet::rows();
    // An ASSERT, because the fixed indexes below reach up to row 13 and would run past a shorter
    // list.
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(rows.front().key, "← / →");
    EXPECT_EQ(rows[3].key, "0 – 5");
    EXPECT_EQ(rows[9].key, "\\");
    EXPECT_EQ(rows[9].action, "Compare Original and Edited");
    EXPECT_EQ(rows.back().key, "Drag the histogram");
    // Each id equals the row's index. The label names carry the same number: "key9" shows the key
    // of rows[9], and "action13" the action of the last row.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(rows[std::size_t(i)].id, i);

    for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
        auto* sheet = present(Sheet::Shortcuts{});
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->findChild<QLabel*>("key9")->text(), "\\");
        EXPECT_EQ(sheet->findChild<QLabel*>("action13")->text(), rows.back().action);
        if (key == Qt::Key_Return) saveScreenshot(sheet, "sheet-shortcuts");
        QTest::keyClick(sheet, key);
        settle();
        EXPECT_EQ(dialogs->sheet(), nullptr);
        EXPECT_FALSE(model->presentedSheet());
    }
}

TEST_F(Sheets, ADifferentSheetReplacesTheShownOneAndStaysSet) {
    auto* shortcuts = present(Sheet::Shortcuts{});
    ASSERT_TRUE(shortcuts);
    // A QPointer turns null when its dialog is destroyed, so it can tell later whether the
    // replaced sheet is really gone; the raw pointer could not.
    QPointer<QDialog> gone = shortcuts;
    auto* copy = present(Sheet::CopySettings{});
    settle();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, shortcuts);
    EXPECT_FALSE(gone);
    // The old sheet's closing must not clear the model's value, which by now belongs to the new
    // sheet.
    ASSERT_TRUE(model->presentedSheet());
    EXPECT_EQ(model->presentedSheet()->id(), "copy");

    // Cleared by someone else: the sheet goes without writing anything.
    model->setPresentedSheet(std::nullopt);
    settle();
    EXPECT_EQ(dialogs->sheet(), nullptr);

    const auto cancelStandIn = [&](QDialog* standIn) {
        ASSERT_TRUE(standIn);
        // The file name is built from the presented sheet's id, so the picture has to be taken
        // before the click: cancelling empties presentedSheet().
        saveScreenshot(standIn, "sheet-" + model->presentedSheet()->id());
        QTest::mouseClick(button(standIn, "cancel"), Qt::LeftButton);
        settle();
        EXPECT_FALSE(model->presentedSheet());
    };
    // The export sheet starts from the export settings the model holds when it opens.
    auto settings = model->exportSettings();
    // An altered quality marks the settings as the model's current ones, so the comparison below
    // shows that the sheet took them over.
    settings.quality = 0.55;
    model->setExportSettings(settings);
    const auto photo = folder.path() / "IMG_0003.jpg";
    writePhoto(photo);
    // The cast gives null if some other kind of dialog was shown, which the ASSERT then catches.
    // The second value of Export, true here, comes back as onCard().
    auto* exportSheet = qobject_cast<vodaz::ExportSheetDialog*>(present(Sheet::Export{{photo}, true}));
    ASSERT_TRUE(exportSheet);
    EXPECT_EQ(exportSheet->sheet().model().settings(), settings);
    EXPECT_EQ(exportSheet->sheet().model().urls(), std::vector<Path>{photo});
    EXPECT_TRUE(exportSheet->sheet().onCard());
    saveScreenshot(exportSheet, "sheet-export");
    exportSheet->reject();
    settle();
    EXPECT_FALSE(model->presentedSheet());
    cancelStandIn(present(Sheet::ImportFromDevice{}));
}

} // namespace
} // namespace window_tests
