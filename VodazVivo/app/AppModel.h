#pragma once

// The one application-wide model. It builds and owns every long-lived service (the imaging
// facade, the sidecar and preset stores, segmentation, the library model, the batch runner, the
// device monitor, the agent server, the undo-state mirror) in a fixed order, and holds the
// application's view state: mode, open editor session, shown card, presets and their dialogs,
// the settings clipboard, the remembered export settings, navigation history, the presented
// sheet, the error alert, the saved notice and edit documents that could not be written yet.
// The window, menus, sheets and agent tools work through it.
//
// Main thread only. Observation: every observed property signals only when the assigned value
// differs from the stored one (compared with its equality); `batch` compares by identity and
// `undoManager` as the same manager; `editor`, `device` and `presentedSheet` signal on every
// assignment. Unobserved fields never signal. Operations of the other areas (navigation,
// cards, presets, batch edits, annotations, outputs) live in their own AppModel*.cpp files.

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Brenlo/BookmarkList.h"
#include "Brenlo/PresetStore.h"
#include "Brenlo/SidecarStore.h"
#include "Tessaly/export/ExportSettings.h"
#include "Tessaly/export/PlanningTypes.h"
#include "Tessaly/export/QuickConvertPreset.h"
#include "Tessaly/media/MediaScanner.h"
#include "Tessaly/media/MediaVolume.h"
#include "Tessaly/processing/PhotoProcessor.h"
#include "Tessaly/render/PipelineOptions.h"
#include "Tessaly/render/SegmentationProviding.h"
#include "VodazVivo/app/HistoryRecording.h"
#include "VodazVivo/app/NavigationLocation.h"
#include "VodazVivo/app/OutputPanels.h"
#include "VodazVivo/devices/DeviceMonitor.h"
#include "platform/dispatch/Cancellation.h"
#include "platform/dispatch/Clock.h"
#include "platform/undo/UndoManager.h"
#include "recipe/EditCategory.h"
#include "recipe/EditRecipe.h"
#include "recipe/NavigationHistory.h"
#include "recipe/Preset.h"
#include "recipe/RawValue.h"
#include "recipe/RecipeDocument.h"
#include "recipe/UUID.h"

namespace vodaz {

class AgentServer;
class BatchController;
class DeviceGalleryModel;
class EditorSession;
class LibraryModel;
class ThumbnailLoader;
class UndoState;
} // namespace vodaz

namespace platform::image {
struct BitmapImage;
}
namespace platform::workspace {
class FilePanels;
class VolumeService;
} // namespace platform::workspace

namespace vodaz {

// Browse photos, or edit one.
enum class AppMode { library, develop };
// "Library" or "Edit", localized.
QString title(AppMode mode);

// What Copy Settings took: a recipe and the categories to paste from it.
struct SettingsClipboard {
    veldra::EditRecipe recipe;
    veldra::EditCategorySet categories;

    friend bool operator==(const SettingsClipboard&, const SettingsClipboard&) = default;
};

class AppModel final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;

    // The sheet the main window shows. Sheets have no equality: every assignment signals.
    struct PresentedSheet {
        struct Export {
            std::vector<Path> urls;
            bool onCard = false;  // a memory card is the shown source
        };
        struct ImportFromDevice {
            std::vector<tessaly::MediaItem> items;
            tessaly::MediaFilter filter = tessaly::MediaFilter::all;
        };
        struct RenamePreset {
            veldra::Preset preset;
        };
        struct CopySettings {};
        struct PasteSettings {};
        struct NewPreset {};
        struct Shortcuts {};

        std::variant<Export, ImportFromDevice, RenamePreset, CopySettings, PasteSettings, NewPreset, Shortcuts> value;

        // "export", "import", "rename-" + the preset's UUID in upper case, "copy", "paste",
        // "newPreset", "shortcuts".
        std::string id() const;
    };

    // The notice after Save as JPEG. Each notice made has a fresh id.
    struct SavedNotice {
        veldra::UUID id;
        QString message;
        Path file;

        SavedNotice(QString message, Path file) : message(std::move(message)), file(std::move(file)) {}
        friend bool operator==(const SavedNotice&, const SavedNotice&) = default;
    };

    using UnsavedDocuments = std::map<Path, veldra::RecipeDocument>;
    // Shows and selects one file in the file manager.
    using ShowInFileManager = std::function<void(const Path& file)>;

    // What the model builds its services from; each has the application's default, and tests
    // replace some with fakes.
    struct Services {
        // Default: tessaly::makeApplicationPhotoProcessor.
        std::function<tessaly::PhotoProcessor()> makeProcessor;
        // Default: a VisionSegmentationProvider.
        std::function<std::shared_ptr<const tessaly::SegmentationProviding>()> makeSegmentation;
        // Default: AppModel::loadExportSettings.
        std::function<tessaly::ExportSheetState()> loadExportSettings;
        // Default: the store's `all`.
        std::function<std::vector<veldra::Preset>(const brenlo::PresetStore&)> loadPresets;
        // Default: MediaVolume::mounted, off the main thread.
        DeviceMonitor::Lister listVolumes;
        // Default: the system's mount table and UDisks2.
        std::function<std::unique_ptr<platform::workspace::VolumeEvents>()> makeVolumeEvents;
        // The last step of start-up. Default: DeviceMonitor::start.
        std::function<void(DeviceMonitor&)> startMonitor;
        // Delays of the library and the saved notice. Default: the event loop's timers.
        std::shared_ptr<platform::dispatch::Clock> clock;
    };

    static constexpr std::int64_t historyLimit = 50;

    // Builds every service in order; the device monitor starts last, after its hook is set.
    explicit AppModel(Services services = {}, QObject* parent = nullptr);
    ~AppModel() override;

    // The remembered export settings and look: the defaults when nothing readable is stored;
    // the folder only when it is still there and holds what was chosen (else none and
    // exportDestinationUnavailable), the Pictures fall-back for a folder on protected media.
    static tessaly::ExportSheetState loadExportSettings();
    // Remembers what an export used, for the next start; clears exportDestinationUnavailable.
    static void saveExportSettings(const tessaly::ExportSettings& settings, tessaly::ExportLook look);
    // Set at load when a remembered export folder can no longer be reached. Process-wide.
    static bool exportDestinationUnavailable();
    static void setExportDestinationUnavailable(bool value);
    // "ExportDestinationBookmark" in the user's settings.
    static const brenlo::BookmarkedLocation& exportDestinationBookmark();

    // The freshest edit document of a photo: the editor's once it has loaded this photo, else
    // the kept unsaved one, else the stored one; none when there is none or it cannot be read.
    std::optional<veldra::RecipeDocument> currentDocument(const Path& url) const;
    // Removes and returns the kept document of the photo; always signals.
    std::optional<veldra::RecipeDocument> takeUnsavedDocument(const Path& url);
    // Keeps the document for the photo, or drops the kept one for none; always signals.
    void setUnsavedDocument(std::optional<veldra::RecipeDocument> document, const Path& url);
    // At quit: saves the editor's pending edit and every kept document, and returns the file
    // names of the photos whose edits still could not be written (kept ones sorted, the
    // editor's last). Never throws.
    std::vector<std::string> flushUnsavedEdits();
    // Shows the open photo's stored edit document in the file manager; nothing without an
    // editor or a stored document.
    void revealEditFile();
    void setShowInFileManager(ShowInFileManager show) { showInFileManager_ = std::move(show); }
    // Shows and selects the file in the file manager, through the hook above.
    void showInFileManager(const Path& file) const {
        if (showInFileManager_) showInFileManager_(file);
    }

    // --- Ratings, flags and colour labels, and the undo commands (AppModelAnnotations.cpp) ---
    // Each change writes every photo at once (the open one through its editor session once that
    // has loaded, the others from their kept unsaved document, else the stored one, else a new
    // one) and is one undo step of the attached undo manager. A photo whose stored document
    // cannot be read is left alone and out of the step; a save that fails raises the change's
    // alert.
    enum class AnnotationChange { rating, setFlag, unflag, colorLabel };
    using AnnotationsByPhoto = std::map<Path, veldra::PhotoAnnotations>;
    // "Set Rating", "Set Flag", "Unflag", "Set Color Label", localized.
    static QString actionName(AnnotationChange change);
    void setRating(AnnotationChange change, const std::vector<Path>& urls, std::int64_t rating);
    void setFlag(AnnotationChange change, const std::vector<Path>& urls, veldra::PhotoFlag flag);
    void setColorLabel(AnnotationChange change, const std::vector<Path>& urls, veldra::ColorLabel label);
    void registerAnnotationUndo(const AnnotationsByPhoto& previous, const QString& actionName);
    // The same, with each photo's annotations after the change already known.
    void registerAnnotationUndo(const AnnotationsByPhoto& previous, const AnnotationsByPhoto& current,
                                const QString& actionName);
    // The body of every undo and redo of an annotation step; registers the reverse action.
    void restoreAnnotations(const AnnotationsByPhoto& apply, const AnnotationsByPhoto& restore,
                            const QString& actionName);
    // Closes open undo groups, then undoes or redoes; false without a manager or a step.
    bool performUndo(bool redo);

    // --- Batch edits of the selected photos (AppModelBatchEdits.cpp) ---
    // A new recipe from the photo's current one, or a ready recipe.
    using RecipeTransform = std::function<veldra::EditRecipe(const veldra::EditRecipe&)>;
    using BatchEditRule = std::variant<RecipeTransform, veldra::EditRecipe>;
    // One photo of a batch edit: through the editor session when it has loaded the photo (one
    // "Batch Edit" step, saved at once), else written directly. Throws what fails the photo.
    void applyBatchEdit(const Path& url, const BatchEditRule& rule);
    // The open photo's one step in develop; else a batch job over the library's selection.
    void applyPreset(const veldra::Preset& preset);
    // In develop the open photo's own Auto or Recover (with its own strength); else a batch
    // job that analyses each photo's current recipe off the main thread.
    void autoAdjust(bool landscape);
    void recoverDynamicRange(double strength);
    // The batch job of a rule over the library's selection; nothing for an empty selection.
    void startBatchEdit(const QString& title, BatchEditRule rule);
    // A one-step change of the photo open in develop: made by its session once loaded (waiting
    // for a load under way); when that load fails or the session is replaced first, the rule
    // changes the photo's document instead, and a failure shows the error alert.
    void changeOpenPhoto(BatchEditRule rule, std::function<void(EditorSession&)> change);

    // --- Presets and the settings clipboard (AppModelPresets.cpp) ---
    // Failures show the error alert; the list is reloaded only after a store change succeeded.
    void savePreset(std::string name, veldra::EditCategorySet categories, veldra::EditRecipe recipe);
    void renamePreset(const veldra::Preset& preset, std::string name);
    void deletePreset(const veldra::Preset& preset);
    void importPreset(const Path& url);
    // Replaces only a preset file at the URL; anything else there stays and the export fails,
    // as it does on protected media. The alert then holds the system's text for the error.
    void exportPreset(const veldra::Preset& preset, const Path& url);
    // The open photo's recipe in develop (its current document's while its session has not
    // loaded); in the library the focused or first selected photo's current one (neutral
    // without a document); none without a photo.
    std::optional<veldra::EditRecipe> recipeForCopying() const;
    // The clipboard's recipe for the categories (the clipboard's own when none are given): one
    // step of the open photo in develop, else a batch job over the library's selection.
    void pasteSettings(const std::optional<veldra::EditCategorySet>& categories = std::nullopt);

    // The error alert: sets the title, then the message. Dismissing clears only the message.
    void presentError(const QString& title, const QString& message);
    void dismissError() { setErrorMessage(std::nullopt); }

    // Reacts to a volume that is about to unmount (called through the device monitor's hook).
    void handleVolumeGone(const Path& volumeURL);

    // Constant services.
    const std::shared_ptr<const tessaly::PhotoProcessor>& processor() const { return processor_; }
    const brenlo::SidecarStore& sidecars() const { return sidecars_; }
    const brenlo::PresetStore& presetStore() const { return presetStore_; }
    const std::shared_ptr<const tessaly::SegmentationProviding>& segmentation() const { return segmentation_; }
    LibraryModel& library() const { return *library_; }
    // The one thumbnail source; the library model keeps its cache.
    ThumbnailLoader& thumbnails() const { return *thumbnails_; }
    DeviceMonitor& devices() const { return *devices_; }
    AgentServer& agent() const { return *agent_; }
    UndoState& undoState() const { return *undoState_; }
    const std::shared_ptr<platform::dispatch::Clock>& clock() const { return clock_; }

    // Observed state.
    AppMode mode() const { return mode_; }
    void setMode(AppMode value);
    const std::shared_ptr<EditorSession>& editor() const { return editor_; }
    void setEditor(std::shared_ptr<EditorSession> value);
    const std::vector<veldra::Preset>& presets() const { return presets_; }
    void setPresets(std::vector<veldra::Preset> value);
    bool isImportingPreset() const { return isImportingPreset_; }
    void setIsImportingPreset(bool value);
    const std::optional<veldra::Preset>& presetToExport() const { return presetToExport_; }
    void setPresetToExport(std::optional<veldra::Preset> value);
    const std::optional<veldra::Preset>& presetToDelete() const { return presetToDelete_; }
    void setPresetToDelete(std::optional<veldra::Preset> value);
    const std::optional<SettingsClipboard>& clipboard() const { return clipboard_; }
    void setClipboard(std::optional<SettingsClipboard> value);
    const tessaly::ExportSettings& exportSettings() const { return exportSettings_; }
    void setExportSettings(tessaly::ExportSettings value);
    tessaly::ExportLook exportLook() const { return exportLook_; }
    void setExportLook(tessaly::ExportLook value);
    const std::shared_ptr<BatchController>& batch() const { return batch_; }
    void setBatch(std::shared_ptr<BatchController> value);
    const std::shared_ptr<DeviceGalleryModel>& device() const { return device_; }
    void setDevice(std::shared_ptr<DeviceGalleryModel> value);
    const std::optional<Path>& folderBeforeDevice() const { return folderBeforeDevice_; }
    void setFolderBeforeDevice(std::optional<Path> value);
    const veldra::NavigationHistory<NavigationLocation>& history() const { return history_; }
    void setHistory(veldra::NavigationHistory<NavigationLocation> value);
    const std::optional<PresentedSheet>& presentedSheet() const { return presentedSheet_; }
    void setPresentedSheet(std::optional<PresentedSheet> value);
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    void setErrorMessage(std::optional<QString> value);
    const QString& errorTitle() const { return errorTitle_; }
    void setErrorTitle(QString value);
    platform::undo::UndoManager* undoManager() const { return undoManager_; }
    // Hands the manager (or none) to the editor session and the undo-state mirror on every
    // assignment; signals only when the manager changed.
    void setUndoManager(platform::undo::UndoManager* value);
    bool isConfirmingReset() const { return isConfirmingReset_; }
    void setIsConfirmingReset(bool value);
    const UnsavedDocuments& unsavedDocuments() const { return unsavedDocuments_; }
    void setUnsavedDocuments(UnsavedDocuments value);
    const std::optional<SavedNotice>& savedNotice() const { return savedNotice_; }
    void setSavedNotice(std::optional<SavedNotice> value);

    // Unobserved state.
    bool isApplyingHistory() const { return isApplyingHistory_; }
    void setIsApplyingHistory(bool value) { isApplyingHistory_ = value; }
    // Clears the notice 8 s after it appeared; cancelled when a new notice replaces it.
    const std::optional<platform::dispatch::CancellationToken>& savedNoticeTask() const { return savedNoticeTask_; }
    void setSavedNoticeTask(std::optional<platform::dispatch::CancellationToken> value) {
        savedNoticeTask_ = std::move(value);
    }

    // MARK: Outputs: export and quick conversion, Save as JPEG, HDR merge, copying from a card
    // (AppModelOutputs.cpp, AppModelSaveAsJPEG.cpp, AppModelMerge.cpp, AppModelCopy.cpp). Each command
    // returns at once and does nothing while a batch runs; a returned future ends with the
    // command's flow (planning, questions, the batch and what follows it), for callers that wait.

    // The questions the flows ask; without any, every question counts as cancelled.
    void setOutputPanels(std::shared_ptr<OutputPanels> panels);
    const std::shared_ptr<OutputPanels>& outputPanels() const { return outputPanels_; }
    // Reads the saved notice out to assistive technology; the window sets it.
    void setAnnounce(std::function<void(const QString&)> announce) { announce_ = std::move(announce); }

    // Shows the export sheet for the photos, or for the current export sources.
    void presentExport(std::optional<std::vector<Path>> urls = std::nullopt);
    // The sheet's confirmation: remembers `remembered` and the look first, in every case, then
    // checks the watermark, plans, settles clashes and runs the batch with `settings`.
    QFuture<void> export_(std::vector<Path> urls, tessaly::ExportSettings settings, tessaly::ExportLook look,
                          tessaly::ExportSettings remembered, bool quickConversion);
    QCoro::Task<> runExport(std::vector<Path> urls, tessaly::ExportSettings settings, tessaly::ExportLook look,
                            bool quickConversion);
    // The agent tools' entry: one answer for every clash, nothing remembered or asked.
    QCoro::Task<> startExportJobs(std::vector<Path> urls, tessaly::ExportSettings settings, tessaly::ExportLook look,
                                  tessaly::SaveAsJPEG::Conflict onConflict);
    void runExportBatch(std::vector<tessaly::SaveAsJPEG::Job> jobs, std::vector<tessaly::SaveAsJPEG::Proposal> skipped,
                        tessaly::ExportSettings settings, tessaly::ExportLook look, bool quickConversion);
    // One choice per proposal, or nothing when the user cancelled.
    QCoro::Task<std::optional<std::vector<tessaly::SaveAsJPEG::Conflict>>> askConflictChoices(
        std::vector<tessaly::SaveAsJPEG::Proposal> proposals);
    // The mattes an output render of the photo needs; never fails.
    QCoro::Task<tessaly::SegmentationMattes> exportMattes(Path url, veldra::EditRecipe recipe);

    QFuture<void> saveAsJPEG(std::vector<Path> urls);
    // `showsResult` false (the agent): no report kind, no notice, no destination on protected media.
    QFuture<void> startSaveAsJPEG(std::vector<tessaly::SaveAsJPEG::Job> jobs, bool showsResult);
    void showSavedNotice(QString message, Path file);
    // The save panel's file, none when cancelled or when it is the photo itself.
    QCoro::Task<std::optional<Path>> chooseJPEGDestination(Path photo);
    QCoro::Task<std::optional<Path>> chooseJPEGFolder();

    void mergeToHDR(std::vector<Path> urls, bool align, double deghosting);
    void copyFromDevice(std::vector<tessaly::MediaItem> items, Path destination, bool byDate, bool skipExisting);

private:
    std::shared_ptr<OutputPanels> outputPanels_;
    std::function<void(const QString&)> announce_;

public:
    // MARK: Navigation: places and history, opening folders and photos, cards, back and forward

    // The access panel's outcome.
    enum class DeviceAccessResult { granted, wrongChoice, cancelled };
    using Picture = std::shared_ptr<const platform::image::BitmapImage>;
    using FolderProbe = std::function<bool(const Path& folder)>;

    // The desktop's seams, the system's own unless set: unmounting and ejecting, the folder
    // panels, and whether a folder can be listed (by default, reading its first entry).
    void setVolumeService(std::shared_ptr<platform::workspace::VolumeService> service);
    void setFilePanels(std::shared_ptr<platform::workspace::FilePanels> panels);
    void setFolderProbe(FolderProbe probe);
    // The folder and file panels: the one set with setFilePanels, else the desktop's dialogs.
    platform::workspace::FilePanels& filePanels();

    // A file lies within a folder or volume: the same standardized path, or one below it.
    static bool isWithin(const Path& url, const Path& folder);

    // Records a shown place; nothing while back or forward shows one.
    void recordLocation(NavigationLocation place, HistoryRecording recording);
    // Brings the current place's anchor in step with what is on screen.
    void refreshCurrentAnchor();
    // The card or folder shown now, without anchor; a photo in the editor counts as its place.
    std::optional<NavigationLocation> currentLocation() const;
    // Where a photo being opened belongs: the shown card when it lies on it, else its folder.
    NavigationLocation::Container photoContainer(const Path& photo) const;
    // The listed volume at that URL.
    std::optional<tessaly::MediaVolume> mountedVolume(const Path& volumeURL) const;

    // Shows the photo in the editor; the folder's own URL of it when it is one of the library's
    // assets. The same photo again keeps its session.
    void openPhoto(const Path& url, Picture placeholder = nullptr);
    // Saves a pending edit, hands the photo back to the library or the card, shows the library.
    void closeEditor();
    // Steps to the neighbouring visible photo: opens it in the editor, or focuses and selects it.
    void moveSelection(int offset);
    // Asks for a folder and opens it.
    void chooseFolder();
    // Shows the folder in the library; the task ends when the library has listed it.
    QCoro::Task<> openFolder(Path url, bool addToRecents, HistoryRecording recording);
    std::vector<Path> selectedPhotoURLs() const;
    // How many `selectedPhotoURLs` gives, without copying them.
    std::size_t selectedPhotoCount() const;
    std::vector<Path> selectedFileURLs() const;
    std::vector<Path> exportSourceURLs() const;
    bool isShowingDevice() const;

    // Shows the card's gallery; the shown card again keeps its gallery.
    void openDevice(tessaly::MediaVolume volume, std::optional<std::string> anchor);
    // Asks the user to grant access to the shown card.
    void requestDeviceAccess();
    void openMediaItem(const tessaly::MediaItem& item);
    // Opens a card photo after the library shows its folder.
    void openPhotoShowingFolder(const Path& url, Picture placeholder = nullptr);
    void leaveDevice();
    // Closes what uses the card, then unmounts and ejects it and handles the volume as gone;
    // the task ends with the eject. A failure shows the error alert.
    QCoro::Task<> ejectVolume(tessaly::MediaVolume volume);
    void openFocusedItem();
    bool hasDeviceAccess(const tessaly::MediaVolume& volume);
    bool canListFolder(const Path& url) const;
    // The volume's UUID, else its name.
    std::string volumeKey(const tessaly::MediaVolume& volume);
    DeviceAccessResult runDeviceAccessPanel(const tessaly::MediaVolume& volume);

    // Moves one place back (true) or forward and shows it, first forgetting places that are gone.
    void navigateHistory(bool back);
    bool placeExists(const NavigationLocation& place) const;

private:
    Path assetURL(const Path& url) const;
    void saveOpenEditor();
    void showFolder(const Path& url, std::optional<Path> anchor);
    // Stops the shown card's scan and shows it no more.
    void dropDevice();
    brenlo::BookmarkedLocation deviceBookmark(const tessaly::MediaVolume& volume);
    std::shared_ptr<platform::workspace::VolumeService> sharedVolumeService();
    platform::workspace::VolumeService& volumeService();
    static QCoro::Task<> loadEditor(QPointer<AppModel> model, std::shared_ptr<EditorSession> session);
    static QCoro::Task<> unmountAndEject(QPointer<AppModel> model,
                                         std::shared_ptr<platform::workspace::VolumeService> service,
                                         tessaly::MediaVolume volume);

    std::shared_ptr<platform::workspace::VolumeService> volumeService_;
    std::shared_ptr<platform::workspace::FilePanels> filePanels_;
    FolderProbe folderProbe_;

Q_SIGNALS:
    void modeChanged();
    void editorChanged();
    void presetsChanged();
    void isImportingPresetChanged();
    void presetToExportChanged();
    void presetToDeleteChanged();
    void clipboardChanged();
    void exportSettingsChanged();
    void exportLookChanged();
    void batchChanged();
    void deviceChanged();
    void folderBeforeDeviceChanged();
    void historyChanged();
    void presentedSheetChanged();
    void errorMessageChanged();
    void errorTitleChanged();
    void undoManagerChanged();
    void isConfirmingResetChanged();
    void unsavedDocumentsChanged();
    void savedNoticeChanged();

private:
    struct CompletedServices {};
    // `services` has every default filled in.
    AppModel(Services services, QObject* parent, CompletedServices);

    // Stores the value and signals when it differs.
    template <typename T>
    void assign(T& field, T value, void (AppModel::*signal)());

    // Declaration order is construction order.
    const std::shared_ptr<const tessaly::PhotoProcessor> processor_;
    const brenlo::SidecarStore sidecars_;
    const brenlo::PresetStore presetStore_;
    const std::shared_ptr<const tessaly::SegmentationProviding> segmentation_;
    const std::shared_ptr<platform::dispatch::Clock> clock_;

    AppMode mode_ = AppMode::library;
    std::shared_ptr<EditorSession> editor_;
    std::vector<veldra::Preset> presets_;
    bool isImportingPreset_ = false;
    std::optional<veldra::Preset> presetToExport_;
    std::optional<veldra::Preset> presetToDelete_;
    std::optional<SettingsClipboard> clipboard_;
    tessaly::ExportSettings exportSettings_;
    tessaly::ExportLook exportLook_ = tessaly::ExportLook::edits;
    std::shared_ptr<BatchController> batch_;
    const std::unique_ptr<DeviceMonitor> devices_;
    const std::unique_ptr<AgentServer> agent_;
    std::shared_ptr<DeviceGalleryModel> device_;
    std::optional<Path> folderBeforeDevice_;
    veldra::NavigationHistory<NavigationLocation> history_{historyLimit};
    bool isApplyingHistory_ = false;
    std::optional<PresentedSheet> presentedSheet_;
    std::optional<QString> errorMessage_;
    QString errorTitle_;
    QPointer<platform::undo::UndoManager> undoManager_;
    const std::unique_ptr<UndoState> undoState_;
    bool isConfirmingReset_ = false;
    UnsavedDocuments unsavedDocuments_;
    std::optional<SavedNotice> savedNotice_;
    std::optional<platform::dispatch::CancellationToken> savedNoticeTask_;

    const std::unique_ptr<ThumbnailLoader> thumbnails_;
    const std::unique_ptr<LibraryModel> library_;

    ShowInFileManager showInFileManager_;
};

} // namespace vodaz

template <>
struct veldra::EnumCases<vodaz::AppMode> {
    static constexpr std::array values{
        std::pair{vodaz::AppMode::library, std::string_view{"library"}},
        std::pair{vodaz::AppMode::develop, std::string_view{"develop"}},
    };
};
