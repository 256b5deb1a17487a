/*
 * Shows the window's alerts, file panels and sheets as the model's properties ask for them. A
 * change signal runs the matching sync method, which compares the property with the surface on
 * screen, withdraws one that no longer fits and shows a new one. When the user ends a surface, its
 * callback acts on the answer and clears the property. A surface withdrawn by code skips that
 * callback, because its slot is already empty. Each callback first checks that the model still
 * asks for what it showed, so an old surface cannot cancel a newer request.
 */
#include "VodazVivo/window/WindowDialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "Tessaly/render/CoreMLDenoiser.h"
#include "VodazVivo/outputpanels/WidgetOutputPanels.h"
#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/window/PanelStartFolder.h"
#include "VodazVivo/window/PresetDocument.h"
#include "VodazVivo/window/SettingsView.h"
#include "VodazVivo/window/SheetFrame.h"
#include "VodazVivo/window/SheetHost.h"
#include "platform/workspace/FileManager.h"
#include "recipe/Preset.h"

namespace vodaz {

namespace {

using Path = std::filesystem::path;

// Goes through Qt's file name encoding, so the path holds the bytes the file system expects.
Path pathOf(const QString& text) { return Path(QFile::encodeName(text).toStdString()); }
QString textOf(const std::string& text) { return QString::fromStdString(text); }

// Closes a surface that its property no longer asks for; its end then finds the slot empty
// and writes nothing back.
template <typename Dialog>
void withdraw(QPointer<Dialog>& slot) {
    Dialog* dialog = slot;
    if (!dialog) return;
    slot = nullptr;
    // Called through QDialog because QFileDialog makes its own override of done protected.
    static_cast<QDialog*>(dialog)->done(QDialog::Rejected);
    // Deletion waits for the event loop, since this may run inside one of the dialog's own
    // signals.
    dialog->deleteLater();
}

QMessageBox* makeAlert(QWidget* parent, const QString& title, const QString& message) {
    auto* box = new QMessageBox(parent);
    // Names and messages are shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    // Qt offers no setter for the informative text's format, so its label is found by Qt's
    // internal object name. The label exists only once the informative text is set, hence the
    // order; if it is not found, the format stays as it is.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    return box;
}

QPushButton* addButton(QMessageBox* box, const QString& title, QMessageBox::ButtonRole role, const char* name) {
    auto* button = box->addButton(title, role);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QFileDialog* makePresetPanel(QWidget* parent, QFileDialog::AcceptMode mode) {
    auto* panel = new QFileDialog(parent);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(mode);
    // Opening needs a file that exists, while saving must accept a name that does not exist yet.
    panel->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    panel->setNameFilter(QStringLiteral("*.%1 *.json").arg(textOf(std::string(veldra::Preset::fileExtension))));
    setStartFolder(*panel, std::nullopt);
    return panel;
}

// The result is checked as well as the list, because a cancelled panel can still have a file
// selected.
std::optional<Path> chosenFile(QFileDialog* panel, int result) {
    const auto files = panel->selectedFiles();
    if (result != QDialog::Accepted || files.isEmpty()) return std::nullopt;
    return pathOf(files.front());
}

} // namespace

// The properties may already be set when this object is made, so each sync runs once after its
// signal is connected. The reset alert listens to three signals because it depends on the flag,
// the editor and the mode.
WindowDialogs::WindowDialogs(AppModel& model, QWidget* window) : QObject(window), model_(model), window_(window) {
    showItems_ = [](const std::vector<Path>& files) {
        // The call finishes on its own; nothing waits for it.
        platform::workspace::FileManager().showItems(files);
    };
    connect(&model_, &AppModel::presetToDeleteChanged, this, &WindowDialogs::syncDeleteConfirmation);
    connect(&model_, &AppModel::isConfirmingResetChanged, this, &WindowDialogs::syncResetConfirmation);
    connect(&model_, &AppModel::editorChanged, this, &WindowDialogs::syncResetConfirmation);
    connect(&model_, &AppModel::modeChanged, this, &WindowDialogs::syncResetConfirmation);
    connect(&model_, &AppModel::errorMessageChanged, this, &WindowDialogs::syncErrorAlert);
    connect(&model_, &AppModel::isImportingPresetChanged, this, &WindowDialogs::syncImportPanel);
    connect(&model_, &AppModel::presetToExportChanged, this, &WindowDialogs::syncExportPanel);
    connect(&model_, &AppModel::presentedSheetChanged, this, &WindowDialogs::syncSheet);
    connect(&model_, &AppModel::batchChanged, this, &WindowDialogs::bindBatch);
    syncDeleteConfirmation();
    syncResetConfirmation();
    syncErrorAlert();
    syncImportPanel();
    syncExportPanel();
    syncSheet();
    bindBatch();
}

WindowDialogs::~WindowDialogs() {
    // Surfaces shown without a parent window would outlive their owner.
    withdraw(deleteConfirmation_);
    withdraw(resetConfirmation_);
    withdraw(errorAlert_);
    withdraw(importPanel_);
    withdraw(exportPanel_);
    withdraw(sheet_);
    withdraw(batchSheet_);
}

QString WindowDialogs::deleteTitle(const veldra::Preset& preset) {
    //: %1 is the preset's name
    return tr("Delete the preset “%1”?").arg(textOf(preset.displayName()));
}

QString WindowDialogs::deleteMessage() { return tr("This can’t be undone. Photos edited with it keep their settings."); }

QString WindowDialogs::resetTitle(const Path& photo) {
    //: %1 is the photo's file name
    return tr("Reset all edits to “%1”?").arg(textOf(photo.filename().string()));
}

QString WindowDialogs::resetMessage() {
    //: %1 is the Undo command's shortcut
    return tr("Every setting, the crop and all masks return to their defaults. You can undo this (%1).")
        .arg(QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText));
}

QString WindowDialogs::exportFileName(const veldra::Preset& preset) {
    return textOf(preset.name) + u'.' + textOf(std::string(veldra::Preset::fileExtension));
}

QWidget* WindowDialogs::parentWindow() const {
    return WidgetOutputPanels::questionWindow(QApplication::activeWindow(), window_);
}

// Takes over the dialog and runs `closed` when the user ends it. The slot is held by reference, so
// it must be a member of this object. It is emptied before `closed` runs: the callback changes the
// model, whose signal may call the sync again, and that call must not withdraw the dialog being
// handled. Deletion is deferred, so the callback can still read the clicked button or the selected
// files.
template <typename Dialog, typename Closed>
void WindowDialogs::show(QPointer<Dialog>& slot, Dialog* dialog, Closed closed) {
    slot = dialog;
    connect(dialog, &QDialog::finished, this, [this, &slot, dialog, closed](int result) {
        if (slot != dialog) return;
        slot = nullptr;
        dialog->deleteLater();
        closed(result);
    });
    WidgetOutputPanels::present(dialog);
}

// Asking again for the preset already shown leaves the alert alone; another preset replaces it.
void WindowDialogs::syncDeleteConfirmation() {
    const auto& preset = model_.presetToDelete();
    if (deleteConfirmation_ && preset == deleteFor_) return;
    withdraw(deleteConfirmation_);
    if (!preset) return;
    deleteFor_ = preset;
    auto* box = makeAlert(parentWindow(), deleteTitle(*preset), deleteMessage());
    box->setIcon(QMessageBox::Warning);
    auto* remove = addButton(box, tr("Delete"), QMessageBox::DestructiveRole, "delete");
    auto* cancel = addButton(box, cancelTitle(), QMessageBox::RejectRole, "cancel");
    // Cancel is the default, so pressing Return does not delete.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The callback keeps its own copy of the preset, because the model's property may have changed
    // by the time the user answers.
    show(deleteConfirmation_, box, [this, box, remove, confirmed = *preset](int) {
        if (box->clickedButton() == remove) model_.deletePreset(confirmed);
        if (model_.presetToDelete() == confirmed) model_.setPresetToDelete(std::nullopt);
    });
}

// An alert that is still wanted stays only if it was made for the same editor. Opening another
// photo replaces it, since its title names the photo.
void WindowDialogs::syncResetConfirmation() {
    // The alert belongs to the editor: it is shown only while the editor is.
    const auto editor = model_.mode() == AppMode::develop ? model_.editor() : nullptr;
    const bool wanted = model_.isConfirmingReset() && editor;
    if (resetConfirmation_ && wanted && resetFor_.lock() == editor) return;
    withdraw(resetConfirmation_);
    if (!wanted) return;
    resetFor_ = editor;
    auto* box = makeAlert(parentWindow(), resetTitle(editor->url()), resetMessage());
    box->setIcon(QMessageBox::Warning);
    auto* cancel = addButton(box, cancelTitle(), QMessageBox::RejectRole, "cancel");
    auto* reset = addButton(box, tr("Reset"), QMessageBox::AcceptRole, "reset");
    // Reset may be the default here, unlike Delete above, because it can be undone.
    box->setDefaultButton(reset);
    box->setEscapeButton(cancel);
    // The session is held weakly, so an open alert does not keep a closed editor alive; if the
    // editor is gone, the answer resets nothing.
    show(resetConfirmation_, box, [this, box, reset, session = std::weak_ptr(editor)](int) {
        if (box->clickedButton() == reset) {
            if (const auto editor = session.lock()) {
                const auto all = veldra::allCases<veldra::EditCategory>();
                //: History step and Photo menu command: return every setting of the photo to its default
                editor->reset(veldra::EditCategorySet(all.begin(), all.end()), tr("Reset All Edits").toStdString());
            }
        }
        if (model_.isConfirmingReset()) model_.setIsConfirmingReset(false);
    });
}

// A different message replaces the alert on screen, and no message withdraws it.
void WindowDialogs::syncErrorAlert() {
    const auto& message = model_.errorMessage();
    if (errorAlert_ && message == errorFor_) return;
    withdraw(errorAlert_);
    if (!message) return;
    errorFor_ = message;
    auto* box = makeAlert(parentWindow(), model_.errorTitle(), *message);
    box->setIcon(QMessageBox::Warning);
    auto* ok = addButton(box, tr("OK"), QMessageBox::RejectRole, "ok");
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    // Dismisses the error only if it is still the one shown, so a newer message is kept.
    show(errorAlert_, box, [this, shown = *message](int) {
        if (model_.errorMessage() == shown) model_.dismissError();
    });
}

void WindowDialogs::syncImportPanel() {
    const bool wanted = model_.isImportingPreset();
    // The request is a plain flag, so it is enough to compare whether a panel exists with whether
    // one is wanted.
    if (bool(importPanel_) == wanted) return;
    withdraw(importPanel_);
    if (!wanted) return;
    auto* panel = makePresetPanel(parentWindow(), QFileDialog::AcceptOpen);
    show(importPanel_, panel, [this, panel](int result) {
        const auto file = chosenFile(panel, result);
        // The request is ended before the import starts, so anything the import presents comes
        // after the panel's turn.
        if (model_.isImportingPreset()) model_.setIsImportingPreset(false);
        if (file) model_.importPreset(*file);
    });
}

void WindowDialogs::syncExportPanel() {
    // A copy and not a reference, because the property is cleared below while the preset is still
    // being compared and used.
    const auto preset = model_.presetToExport();
    if (exportPanel_ && preset == exportFor_) return;
    withdraw(exportPanel_);
    if (!preset) return;
    // The bytes are made first, so a preset that cannot be written never gets a panel.
    PresetDocument document;
    try {
        document.data = preset->encoded();
    } catch (const std::exception& error) {
        if (model_.presetToExport() == preset) model_.setPresetToExport(std::nullopt);
        model_.presentError(tr("Couldn’t Export Preset"), textOf(error.what()));
        return;
    }
    exportFor_ = preset;
    auto* panel = makePresetPanel(parentWindow(), QFileDialog::AcceptSave);
    panel->selectFile(exportFileName(*preset));
    // The encoded bytes move into the callback, so the file holds the preset as it was when the
    // panel opened, even if it is edited meanwhile.
    show(exportPanel_, panel, [this, panel, document = std::move(document), shown = *preset](int result) {
        const auto file = chosenFile(panel, result);
        if (model_.presetToExport() == shown) model_.setPresetToExport(std::nullopt);
        if (!file) return;
        try {
            document.write(*file);
        } catch (const std::exception& error) {
            model_.presentError(tr("Couldn’t Export Preset"), textOf(error.what()));
        }
    });
}

// Sheets are told apart by id: the same id keeps the sheet on screen, and a new id replaces it.
void WindowDialogs::syncSheet() {
    const auto& sheet = model_.presentedSheet();
    const std::string id = sheet ? sheet->id() : std::string();
    if (sheet_ && id == sheetFor_) return;
    withdraw(sheet_);
    if (!sheet) return;
    sheetFor_ = id;
    show(sheet_, SheetHost::makeSheet(model_, *sheet, parentWindow()), [this, id](int) {
        if (model_.presentedSheet() && model_.presentedSheet()->id() == id) model_.setPresentedSheet(std::nullopt);
    });
}

// Moves the connections from the old batch to the new one. The old sheet is withdrawn first,
// because it shows the old batch and syncBatchSheet checks only whether a sheet exists.
void WindowDialogs::bindBatch() {
    if (boundBatch_ == model_.batch()) return;
    for (const auto& connection : batchConnections_) disconnect(connection);
    batchConnections_.clear();
    withdraw(batchSheet_);
    boundBatch_ = model_.batch();
    if (boundBatch_) {
        for (auto signal : {&BatchController::isRunningChanged, &BatchController::showsReportChanged})
            batchConnections_ << connect(boundBatch_.get(), signal, this, &WindowDialogs::syncBatchSheet);
    }
    // The new batch may already be running, and then no signal would come to open its sheet.
    syncBatchSheet();
}

void WindowDialogs::syncBatchSheet() {
    const auto batch = boundBatch_;
    // One sheet serves both the run and the report: if the report is wanted when running ends,
    // this stays true and the sheet stays open.
    const bool wanted = batch && (batch->isRunning() || batch->showsReport());
    if (bool(batchSheet_) == wanted) return;
    withdraw(batchSheet_);
    if (!wanted) return;
    // The callback holds the batch it was made for, not the bound one. Closing the sheet during a
    // run leaves the batch alone; afterwards it dismisses the batch.
    show(batchSheet_, new BatchProgressSheet(batch, showItems_, parentWindow()), [batch](int) {
        if (!batch->isRunning()) batch->dismiss();
    });
}

void WindowDialogs::openSettings() {
    if (!settings_) {
        settings_ = new SettingsView(model_, denoiser_ ? denoiser_ : tessaly::CoreMLDenoiser::shared(), window_);
        settings_->setAttribute(Qt::WA_DeleteOnClose);
    }
    // Showing a window that is already visible does not bring it forward, so it is also raised and
    // activated.
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

} // namespace vodaz
