/*
 * Maps each kind of presented sheet to a newly built dialog. The confirm callbacks run later, when
 * the user accepts, and reach the model through a captured reference, so the model must outlive
 * the dialog. Copying stores a recipe together with its chosen categories on the clipboard, and
 * those categories become the starting choice of the next paste sheet.
 */
#include "VodazVivo/window/SheetHost.h"

#include "VodazVivo/export-sheet/widgets/ExportSheetDialog.h"
#include "VodazVivo/window/ImportSheetDialog.h"
#include "VodazVivo/window/PresetSheets.h"
#include "VodazVivo/window/ShortcutsSheet.h"

namespace vodaz {

namespace {

// Merges several lambdas into one callable, so that std::visit picks the one matching the held
// type. A sheet kind without a matching lambda does not compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduces the base types from the lambdas, whose types cannot be written out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

veldra::EditCategorySet SheetHost::pasteSelection(const AppModel& model) {
    if (const auto& clipboard = model.clipboard()) return clipboard->categories;
    return veldra::defaultCopySelection();
}

void SheetHost::copySettings(AppModel& model, const veldra::EditCategorySet& categories) {
    auto recipe = model.recipeForCopying();
    // Without a recipe the clipboard keeps what it held before.
    if (!recipe) return;
    model.setClipboard(SettingsClipboard{std::move(*recipe), categories});
}

QDialog* SheetHost::makeSheet(AppModel& model, const AppModel::PresentedSheet& sheet, QWidget* parent) {
    using Sheet = AppModel::PresentedSheet;
    // Each lambda names QDialog* as its result because std::visit needs one common return type,
    // while the sheets are of different classes.
    QDialog* dialog = std::visit(
        Overloaded{
            [&](const Sheet::Export& value) -> QDialog* {
                // Starts from the model's export settings and look as they are now.
                return new ExportSheetDialog(model, value.urls, value.onCard, parent, model.clock());
            },
            [&](const Sheet::ImportFromDevice& value) -> QDialog* {
                return new ImportSheetDialog(model, value.items, value.filter, parent);
            },
            [&](const Sheet::RenamePreset& value) -> QDialog* {
                // The preset as it is now, whatever happens to the list before the rename.
                return new RenameSheet(tr("Rename Preset"), QString::fromStdString(value.preset.name),
                                       [&model, preset = value.preset](const QString& name) {
                                           model.renamePreset(preset, name.toStdString());
                                       },
                                       parent);
            },
            [&](const Sheet::CopySettings&) -> QDialog* {
                return new CategorySelectionSheet(
                    tr("Copy Settings"), tr("Copy"), veldra::defaultCopySelection(),
                    [&model](const veldra::EditCategorySet& chosen) { copySettings(model, chosen); }, parent);
            },
            [&](const Sheet::PasteSettings&) -> QDialog* {
                // The selection is worked out while the sheet is built; later clipboard changes do
                // not alter its starting choice.
                return new CategorySelectionSheet(
                    tr("Paste Selected Settings"), tr("Paste"), pasteSelection(model),
                    [&model](const veldra::EditCategorySet& chosen) { model.pasteSettings(chosen); }, parent);
            },
            [&](const Sheet::NewPreset&) -> QDialog* { return new NewPresetSheet(model, parent); },
            [&](const Sheet::Shortcuts&) -> QDialog* { return new ShortcutsSheet(ShortcutsSheet::rows(), parent); },
        },
        sheet.value);
    // The sheet's id becomes the object name, by which the dialog can be found among its parent's
    // children.
    dialog->setObjectName(QString::fromStdString(sheet.id()));
    return dialog;
}

} // namespace vodaz
