#pragma once

// Every modal surface of the main window, driven by one property of the application model
// each: the delete-preset and reset-all-edits confirmations, the error alert, the preset import
// and export panels, the presented sheet and the batch progress sheet; and the settings window.
// Whoever wants a surface sets its property; this opens it window-modal on the front-most window
// and, when the user closes it, writes the property back, but only while it still holds the
// value the surface was opened for. A property cleared or changed meanwhile closes the surface
// (or replaces it) without writing anything.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/window/BatchProgressSheet.h"
#include "VodazVivo/window/SettingsView.h"

class QWidget;

namespace tessaly {
class CoreMLDenoiser;
}

namespace vodaz {

class WindowDialogs final : public QObject {
    Q_OBJECT

public:
    // Attaches to the model and opens what its properties already ask for.
    WindowDialogs(AppModel& model, QWidget* window);
    ~WindowDialogs() override;

    // Opens the settings window on the stored pane, or raises it when it is open.
    void openSettings();

    // How the batch sheet reveals its outputs; the file manager by default.
    void setShowItems(BatchProgressSheet::ShowItems showItems) { showItems_ = std::move(showItems); }
    // The denoiser the settings window installs into; the shared one by default.
    void setDenoiser(std::shared_ptr<tessaly::CoreMLDenoiser> denoiser) { denoiser_ = std::move(denoiser); }

    // The surfaces shown now, or nothing.
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }
    QMessageBox* resetConfirmation() const { return resetConfirmation_; }
    QMessageBox* errorAlert() const { return errorAlert_; }
    QFileDialog* importPanel() const { return importPanel_; }
    QFileDialog* exportPanel() const { return exportPanel_; }
    QDialog* sheet() const { return sheet_; }
    BatchProgressSheet* batchSheet() const { return batchSheet_; }
    SettingsView* settingsWindow() const { return settings_; }

    // The alerts' texts.
    static QString deleteTitle(const veldra::Preset& preset);
    static QString deleteMessage();
    static QString resetTitle(const std::filesystem::path& photo);
    static QString resetMessage();
    static QString exportFileName(const veldra::Preset& preset);

private:
    QWidget* parentWindow() const;
    // Connects the dialog's end to `closed` while it is still the one in `slot`, then shows it.
    template <typename Dialog, typename Closed>
    void show(QPointer<Dialog>& slot, Dialog* dialog, Closed closed);

    void syncDeleteConfirmation();
    void syncResetConfirmation();
    void syncErrorAlert();
    void syncImportPanel();
    void syncExportPanel();
    void syncSheet();
    void bindBatch();
    void syncBatchSheet();

    AppModel& model_;
    QPointer<QWidget> window_;
    BatchProgressSheet::ShowItems showItems_;
    std::shared_ptr<tessaly::CoreMLDenoiser> denoiser_;

    QPointer<QMessageBox> deleteConfirmation_;
    std::optional<veldra::Preset> deleteFor_;
    QPointer<QMessageBox> resetConfirmation_;
    std::weak_ptr<EditorSession> resetFor_;
    QPointer<QMessageBox> errorAlert_;
    std::optional<QString> errorFor_;
    QPointer<QFileDialog> importPanel_;
    QPointer<QFileDialog> exportPanel_;
    std::optional<veldra::Preset> exportFor_;
    QPointer<QDialog> sheet_;
    std::string sheetFor_;
    QPointer<BatchProgressSheet> batchSheet_;
    std::shared_ptr<BatchController> boundBatch_;
    QList<QMetaObject::Connection> batchConnections_;
    QPointer<SettingsView> settings_;
};

} // namespace vodaz
