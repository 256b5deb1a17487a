/*
 * Builds the app's central model and holds its observable state. Construction fills in missing
 * services, creates the stores and sub-models, loads export settings and presets, and connects the
 * device monitor and the agent server back to the model. Afterwards state changes through setters:
 * many pass the field and its signal to assign, while those for the editor, the device and the
 * sheet store the value and emit on each call. setEditor and setUndoManager also act on other
 * objects, so their steps have an order to keep.
 */
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/ObservedProperty.h"

#include <QCoreApplication>

#include "Tessaly/media/MediaVolume.h"
#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "Tessaly/render/VisionSegmentationProvider.h"
#include "VodazVivo/agent-service/AgentServer.h"
#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/app/UndoState.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/library/ThumbnailLoader.h"
#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/session/QtTimerClock.h"
#include "platform/workspace/FileManager.h"

namespace vodaz {

namespace {

// Fills the empty services below with the app's own and keeps those that were given. listVolumes
// and makeVolumeEvents are left as they are; the constructor passes a null pointer on when
// makeVolumeEvents is missing.
AppModel::Services completed(AppModel::Services services) {
    if (!services.makeProcessor) services.makeProcessor = &tessaly::makeApplicationPhotoProcessor;
    if (!services.makeSegmentation)
        services.makeSegmentation = [] { return std::make_shared<const tessaly::VisionSegmentationProvider>(); };
    if (!services.loadExportSettings) services.loadExportSettings = &AppModel::loadExportSettings;
    if (!services.loadPresets) services.loadPresets = [](const brenlo::PresetStore& store) { return store.all(); };
    if (!services.startMonitor) services.startMonitor = [](DeviceMonitor& monitor) { monitor.start(); };
    if (!services.clock) services.clock = std::make_shared<QtTimerClock>();
    return services;
}

} // namespace

// Translated on each call, so the text follows the translators installed at that moment. The “//:”
// lines are notes for translators and must stay directly above their translate call to be picked
// up.
QString title(AppMode mode) {
    switch (mode) {
    case AppMode::library:
        //: App mode: browse photos
        return QCoreApplication::translate("AppMode", "Library");
    case AppMode::develop:
        //: App mode: edit one photo
        return QCoreApplication::translate("AppMode", "Edit");
    }
    return {};
}

std::string AppModel::PresentedSheet::id() const {
    struct Identify {
        std::string operator()(const Export&) const { return "export"; }
        std::string operator()(const ImportFromDevice&) const { return "import"; }
        // Includes the preset's id so that the rename sheets of two presets have different ids;
        // the other sheets have one fixed id per type.
        std::string operator()(const RenamePreset& sheet) const { return "rename-" + sheet.preset.id.uuidString(); }
        std::string operator()(const CopySettings&) const { return "copy"; }
        std::string operator()(const PasteSettings&) const { return "paste"; }
        std::string operator()(const NewPreset&) const { return "newPreset"; }
        std::string operator()(const Shortcuts&) const { return "shortcuts"; }
    };
    // std::visit needs an overload for every sheet type, so a new one does not compile until
    // Identify covers it.
    return std::visit(Identify{}, value);
}

// Delegates so that completed runs before the other constructor's initializers, which call
// makeProcessor and makeSegmentation at once. The CompletedServices tag tells the two overloads
// apart.
AppModel::AppModel(Services given, QObject* parent)
    : AppModel(completed(std::move(given)), parent, CompletedServices{}) {}

// Members are initialized in the order the class declares them, not in the order written here.
// library_ uses sidecars_, thumbnails_ and clock_, so these must be declared before it.
AppModel::AppModel(Services services, QObject* parent, CompletedServices)
    : QObject(parent),
      processor_(std::make_shared<const tessaly::PhotoProcessor>(services.makeProcessor())),
      sidecars_(brenlo::SidecarStore::defaultRootURL(), &tessaly::MediaVolume::isOnProtectedMedia),
      presetStore_(brenlo::PresetStore::defaultFolderURL()),
      segmentation_(services.makeSegmentation()),
      clock_(services.clock),
      batch_(std::make_shared<BatchController>()),
      devices_(std::make_unique<DeviceMonitor>(services.listVolumes,
                                               services.makeVolumeEvents ? services.makeVolumeEvents() : nullptr)),
      agent_(std::make_unique<AgentServer>()),
      //: Title of the error alert when the action names none of its own
      errorTitle_(tr("Couldn’t Complete the Action")),
      undoState_(std::make_unique<UndoState>()),
      thumbnails_(std::make_unique<ThumbnailLoader>()),
      library_(std::make_unique<LibraryModel>(sidecars_, thumbnails_->cache(), clock_)) {
    // The fields are set directly, without the setters: nothing can be connected to the model's
    // signals yet.
    auto remembered = services.loadExportSettings();
    exportSettings_ = std::move(remembered.settings);
    exportLook_ = remembered.look;
    presets_ = services.loadPresets(presetStore_);
    // Set before startMonitor, so a volume that goes at once is not missed. QPointer turns null
    // when the model is destroyed, which makes a late callback do nothing.
    devices_->setOnVolumeGone([model = QPointer<AppModel>(this)](const Path& volumeURL) {
        if (model) model->handleVolumeGone(volumeURL);
    });
    services.startMonitor(*devices_);
    agent_->setHooks({[model = QPointer<AppModel>(this)](const QString& title, const QString& message) {
                          if (model) model->presentError(title, message);
                      },
                      [model = QPointer<AppModel>(this)]() -> platform::undo::UndoManager* {
                          // Asked anew on each call, so the agent gets the manager set last, not
                          // the one present at construction.
                          return model ? model->undoManager() : nullptr;
                      }});
    // The desktop's file manager over D-Bus, reached only when first asked.
    showInFileManager_ = [manager = std::shared_ptr<platform::workspace::FileManager>()](const Path& file) mutable {
        // Made on the first call and kept in the closure for later ones, hence the mutable lambda.
        if (!manager) manager = std::make_shared<platform::workspace::FileManager>();
        // The reveal finishes on its own; nobody waits for it.
        auto reveal = manager->showItem(file);
    };
}

AppModel::~AppModel() {
    // The notice's timer must not reach a model that is gone.
    if (savedNoticeTask_) savedNoticeTask_->cancel();
}

void AppModel::presentError(const QString& title, const QString& message) {
    // The title goes first, so whoever reacts to errorMessageChanged already finds the title that
    // belongs to the message.
    setErrorTitle(title);
    setErrorMessage(message);
}

// MARK: Observed state

template <typename T>
void AppModel::assign(T& field, T value, void (AppModel::*signal)()) {
    assignAndNotify(*this, field, std::move(value), signal);
}

void AppModel::setMode(AppMode value) { assign(mode_, value, &AppModel::modeChanged); }

void AppModel::setEditor(std::shared_ptr<EditorSession> value) {
    // A replaced session would otherwise go on loading, editing and saving unseen.
    if (editor_ && editor_ != value) editor_->retire();
    // The signal goes out even when the same session is set again, though that session is not
    // retired. Setting null retires the open one.
    editor_ = std::move(value);
    Q_EMIT editorChanged();
}

void AppModel::setPresets(std::vector<veldra::Preset> value) {
    assign(presets_, std::move(value), &AppModel::presetsChanged);
}

void AppModel::setIsImportingPreset(bool value) {
    assign(isImportingPreset_, value, &AppModel::isImportingPresetChanged);
}

void AppModel::setPresetToExport(std::optional<veldra::Preset> value) {
    assign(presetToExport_, std::move(value), &AppModel::presetToExportChanged);
}

void AppModel::setPresetToDelete(std::optional<veldra::Preset> value) {
    assign(presetToDelete_, std::move(value), &AppModel::presetToDeleteChanged);
}

void AppModel::setClipboard(std::optional<SettingsClipboard> value) {
    assign(clipboard_, std::move(value), &AppModel::clipboardChanged);
}

void AppModel::setExportSettings(tessaly::ExportSettings value) {
    assign(exportSettings_, std::move(value), &AppModel::exportSettingsChanged);
}

void AppModel::setExportLook(tessaly::ExportLook value) {
    assign(exportLook_, value, &AppModel::exportLookChanged);
}

void AppModel::setBatch(std::shared_ptr<BatchController> value) {
    assign(batch_, std::move(value), &AppModel::batchChanged);
}

void AppModel::setDevice(std::shared_ptr<DeviceGalleryModel> value) {
    device_ = std::move(value);
    Q_EMIT deviceChanged();
}

void AppModel::setFolderBeforeDevice(std::optional<Path> value) {
    assign(folderBeforeDevice_, std::move(value), &AppModel::folderBeforeDeviceChanged);
}

void AppModel::setHistory(veldra::NavigationHistory<NavigationLocation> value) {
    assign(history_, std::move(value), &AppModel::historyChanged);
}

void AppModel::setPresentedSheet(std::optional<PresentedSheet> value) {
    presentedSheet_ = std::move(value);
    Q_EMIT presentedSheetChanged();
}

void AppModel::setErrorMessage(std::optional<QString> value) {
    assign(errorMessage_, std::move(value), &AppModel::errorMessageChanged);
}

void AppModel::setErrorTitle(QString value) { assign(errorTitle_, std::move(value), &AppModel::errorTitleChanged); }

void AppModel::setUndoManager(platform::undo::UndoManager* value) {
    // Compared before the assignment, while the old manager is still known. The editor and
    // undoState_ get the manager even when it is the same, and before the signal, so listeners
    // find them all in step.
    const bool changed = undoManager_.data() != value;
    undoManager_ = value;
    if (editor_) editor_->setUndoManager(value);
    undoState_->attach(value);
    if (changed) Q_EMIT undoManagerChanged();
}

void AppModel::setIsConfirmingReset(bool value) {
    assign(isConfirmingReset_, value, &AppModel::isConfirmingResetChanged);
}

void AppModel::setUnsavedDocuments(UnsavedDocuments value) {
    assign(unsavedDocuments_, std::move(value), &AppModel::unsavedDocumentsChanged);
}

// Stores the notice only; savedNoticeTask_, the timer the destructor cancels, is not touched here.
void AppModel::setSavedNotice(std::optional<SavedNotice> value) {
    assign(savedNotice_, std::move(value), &AppModel::savedNoticeChanged);
}

} // namespace vodaz
