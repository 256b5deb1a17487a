#pragma once

// The model of one photo being edited, in the editor or as a background session of the agent
// tools. Created not loaded, with the four reads of its file already running off the main
// thread; load() turns it into a loaded session once; a session that failed to load stays
// failed. Every change of what the photo should look like ends in requestPreview, which lays
// the render out from the canvas and hands it to the session's own latest-wins queue.
//
// Main thread only. Held by std::shared_ptr: main-thread tasks that must finish (the before
// image, saving, mattes) hold it, render completions and the settle timer only weakly, so the
// session always dies on the main thread. Every property signals only when its value changes,
// except preview, beforePreview, mattes, onSaved and colorTargetDrag, which signal on every
// write; some setters also request previews (see each).

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>

#include "Brenlo/EditSaveStatus.h"
#include "Brenlo/SidecarStore.h"
#include "Olvani/JSONValue.h"
#include "Tessaly/export/PhotoMetadata.h"
#include "Tessaly/processing/Histogram.h"
#include "Tessaly/processing/ImageAnalysisResult.h"
#include "Tessaly/processing/PhotoProcessor.h"
#include "Tessaly/processing/StatisticalAutoAdjuster.h"
#include "Tessaly/render/LatestRenderQueue.h"
#include "Tessaly/render/PipelineOptions.h"
#include "Tessaly/render/SegmentationProviding.h"
#include "Tessaly/render/SourceCapabilities.h"
#include "VodazVivo/canvas/CanvasState.h"
#include "VodazVivo/pointcolor-masks/ColorTarget.h"
#include "VodazVivo/session/EditorTypes.h"
#include "VodazVivo/session/ObservedValues.h"
#include "platform/dispatch/Clock.h"
#include "platform/image/Bitmap.h"
#include "platform/undo/UndoManager.h"
#include "recipe/EditCategory.h"
#include "recipe/EditHistory.h"
#include "recipe/EditRecipe.h"
#include "recipe/HistogramToneZone.h"
#include "recipe/LocalMask.h"
#include "recipe/Preset.h"
#include "recipe/RecipeDocument.h"
#include "recipe/ToneCurve.h"

class QSettings;

namespace vodaz {

class EditorSession final : public QObject, public std::enable_shared_from_this<EditorSession> {
    Q_OBJECT

public:
    using Path = std::filesystem::path;
    using Picture = std::shared_ptr<const platform::image::BitmapImage>;
    using Size = platform::image::Size;
    using SavedCallback = std::function<void(const Path&, const veldra::RecipeDocument&)>;

    // What a session uses besides the processor and the store; each has the application's
    // default and tests replace them.
    struct Services {
        // Delays of the settle render, saves and notices. Default: the event loop's timers.
        std::shared_ptr<platform::dispatch::Clock> clock;
        // Whether saves must avoid the photo's folder. Default: MediaVolume::isOnProtectedMedia.
        std::function<bool(const Path&)> isOnProtectedMedia;
        // The picture shown until the first render, at most maxPixelSize on its long edge; none
        // when the file has none. Default: PhotoProcessor::thumbnail.
        std::function<std::optional<platform::image::BitmapImage>(const Path&, int maxPixelSize)> embeddedPreview;
        // Default: MetadataReader::read.
        std::function<std::optional<tessaly::PhotoMetadata>(const Path&)> readMetadata;
        // Reads a notice out to assistive technology. Default: nothing, as Qt 6.4 has no
        // announcement event; the window sets one where it can.
        std::function<void(const std::string&)> announce;
        // The angle that levels the horizon of a picture, for Auto Straighten; blocking.
        // Default: HorizonDetector::refinedStraightenAngle.
        std::function<std::optional<double>(const platform::image::BitmapImage&)> horizonAngle;
        // Asked once a load has read everything: the edit the owner still keeps unsaved for the
        // photo, now handed over to the session, in place of the one given at make (which was
        // only a first look: the owner may have written it since). Default: none asked.
        std::function<std::optional<veldra::RecipeDocument>()> takeUnsavedDocument;
    };

    static constexpr platform::dispatch::Clock::Duration saveDelay = std::chrono::milliseconds(600);
    static constexpr platform::dispatch::Clock::Duration noticeDuration = std::chrono::seconds(3);
    static constexpr platform::dispatch::Clock::Duration saveNoticeDuration = std::chrono::seconds(6);

    // The two settings every new session reads.
    struct Defaults {
        double highlightThreshold = 1.0;
        bool extendedRange = false;
    };
    // "DefaultHighlightThreshold" when it holds a number (a numeric value, or a text that
    // reads whole as a finite C-locale number: INI files keep numbers as text), else 1.0;
    // "DefaultExtendedRange" as a boolean, false when absent.
    static Defaults readDefaults(const QSettings& settings);

    // Starts the four reads (embedded preview, document, metadata, capabilities), ahead of other
    // work waiting in the pool, and reads the settings from the application's QSettings; nothing
    // else: no preview, analysis or save. No segmentation provider means the application's.
    static std::shared_ptr<EditorSession> make(Path url, std::shared_ptr<const tessaly::PhotoProcessor> processor,
                                               brenlo::SidecarStore sidecars,
                                               std::shared_ptr<const tessaly::SegmentationProviding> segmentation,
                                               std::optional<veldra::RecipeDocument> unsavedDocument, Picture placeholder,
                                               Services services = {});
    ~EditorSession() override;

    // Loads once, on the main thread: document, metadata and capabilities in that order, the
    // recipe and history, the first preview, then analysis and mattes. Never fails; a failure
    // is left in loadError with nothing else changed. The stored document is read again when
    // it changed while the load ran. A retired session stops before taking anything over.
    QCoro::Task<> load();
    // True once the session has loaded (at once when it has); false when its load failed or
    // the session was retired. Holds the session until then.
    QCoro::Task<bool> loaded();
    // The owner no longer uses the session (another one replaced it): from now on it never
    // changes its edit, never saves and stops loading. The owner saves what is pending first.
    void retire();
    bool isRetired() const { return retired_; }

    // The recipe of a photo that has no stored edit.
    static veldra::EditRecipe defaultRecipe(const tessaly::SourceCapabilities& capabilities);

    // Asks for a preview of the current state: nothing until loaded or while the canvas is no
    // wider than 1 point. An interactive request renders at interactive quality and half the
    // scale, and is followed 0.22 s after the last request by a final one.
    void requestPreview(bool interactive);
    // The pipeline switches of the current tool and display settings.
    tessaly::PipelineOptions pipelineOptions() const;
    // The overlay the clipping settings ask for.
    tessaly::AnalysisOverlay analysisOverlay() const;
    // The size, in photo pixels, at which the canvas lays the photo out: 3 x 2 until the
    // capabilities are known; the source size under the tools that show no geometry; else
    // the oriented size, cropped unless the crop tool is active.
    Size displayedImageSize() const;

    // Marks the edit pending (a failed state stays failed, so the failure stays visible) and
    // saves on the next turn of the main thread, or saveDelay after the last call. The task
    // holds the session until it has run.
    void scheduleSave(bool immediately);
    // Writes the document now, in this call, through the store's atomic write; nothing before
    // the load succeeded or once retired. When the stored document changed since the session
    // last read or wrote it (another program wrote it), each value this session did not change
    // is first taken from it, and shown. Never throws: a failure shows as `failed` with its
    // reason, keeps the unsaved changes and calls back nobody; a success calls onSaved and may
    // show where the edits went.
    void save();
    // The user's text for a failed save: fixed texts for a lack of permission, a full disk and
    // a read-only disk, else the error's own description.
    static std::string saveFailureReason(const std::exception_ptr& error);
    // Shows a notice for the duration and announces it, also when the text is already shown;
    // a newer notice replaces it at once and gets its own full duration.
    void showNotice(std::string text, platform::dispatch::Clock::Duration duration);

    // Editing steps. A finished change becomes one named history step with one undo action and
    // a scheduled save; commit neither changes the recipe nor asks for a preview. An unchanged
    // recipe makes no step, no undo action and no save; nor does a session that has not loaded
    // or was retired (so do undo, redo, jumps and scheduleSave). When the history is full, its oldest
    // step goes and so does the session's oldest undo action, which could no longer step back.
    void commit(const std::string& label);
    // One edit step: nothing when the recipe equals the current one; else sets it, clears the
    // recovery base, commits with the label, asks for a final preview and for the mattes the
    // recipe's masks need.
    void applyEdit(veldra::EditRecipe recipe, const std::string& label);

    // A continuous gesture (slider, on-photo or histogram drag): begin keeps the recipe of the
    // first call until the gesture ends. While it runs, live writes ask for interactive previews
    // and canResetAll waits for the end.
    void beginInteraction();
    const std::optional<veldra::EditRecipe>& interactionStart() const { return interactionStart_; }
    void setInteractionStart(std::optional<veldra::EditRecipe> value) { interactionStart_ = std::move(value); }
    // The end of a gesture, in its order: no interaction, canResetAll, the step, a final preview.
    void endInteraction(const std::string& label);

    // The slider read and write. A write of the current value (or of a value that is not a
    // finite number) does nothing; any other writes in place, updates the observed values and
    // asks for a preview, interactive while a gesture runs. No history step.
    double value(const RecipeKeyPath<double>& keyPath);
    void setValue(double value, const RecipeKeyPath<double>& keyPath);
    // The curve editor's live write of one channel's point list: always writes (stored sorted),
    // updates the observed values and asks for a preview, interactive while a gesture runs. No
    // history step.
    void setCurvePoints(veldra::CurveChannel channel, std::vector<veldra::CurvePoint> points);
    // The same for a value the recipe may leave unset (the engine's default then): a write sets it.
    void setOptionalValue(double value, const RecipeKeyPath<std::optional<double>>& keyPath);
    // The registry entry under the key, created from the current recipe on first use; an entry
    // of another value type under the key is replaced (the old one stays alive, unsignalled).
    // The entry's valueChanged() fires only when its own value changes.
    template <typename T>
    ObservedRecipeValue<T>& observedValue(const ObservedValueKey& key, const RecipeKeyPath<T>& keyPath);
    template <typename T>
    ObservedRecipeValue<T>& observedValue(const ObservedValueKey& key,
                                          typename ObservedRecipeValue<T>::Extract extract);
    // Hands the current recipe to every observed value; outside a gesture also updates
    // canResetAll. Every write of the recipe ends with it (setRecipe calls it).
    void recipeDidChange();
    void updateCanResetAll();

    // One step back or forward in the history; with an undo manager the opposite step is
    // registered, so an agent's undo can itself be undone.
    void undo();
    void redo();
    // Makes the entry current (nothing when it is current or gone); undoable as "History: <label>".
    void jumpToHistoryEntry(const veldra::HistoryEntry& entry);
    // The categories back to the photo's default values as one step; nothing while the
    // capabilities are unknown or when nothing changes.
    void reset(const veldra::EditCategorySet& categories, const std::string& label);

    // One-shot recipe actions; each is at most one history step.
    void applyPreset(const veldra::Preset& preset);
    void applyToneCurvePreset(veldra::ToneCurve::Preset preset, veldra::CurveChannel channel);
    // Quarter turns, +1 right and -1 left; the crop goes back to the full frame.
    void rotate(std::int64_t by);
    void flipHorizontal();
    void flipVertical();
    // The largest centred crop of the ratio; free keeps the crop.
    void setAspectRatio(const veldra::AspectRatio& aspectRatio);
    void resetGeometry();
    // Appends the mask, selects it and switches to the mask tool.
    void addMask(veldra::LocalMask mask);
    void pasteSettings(const veldra::EditRecipe& source, const veldra::EditCategorySet& categories);
    // Width over height of the photo as shown after its quarter turns; 1.5 until known.
    double cropAspect() const;

    // --- Automatic tasks (AutomaticTasks.cpp) ---
    // Every task that changes the recipe ends as applyEdit does. The asynchronous ones hold the
    // session until they end and apply their results to the recipe as it is when they arrive.

    // Analyses the current recipe's render at 640 pixels into `analysis`, corrected for the
    // photo's ISO; a failure leaves no analysis and is reported nowhere.
    QCoro::Task<> analyze();
    // Auto or Auto Landscape from the analysis (made first when there is none). False when no
    // analysis could be made or the adjuster failed; true also when nothing changed.
    QCoro::Task<bool> autoAdjust(bool landscape);
    // Recover Dynamic Range at dynamicRangeStrength. Runs in a row start from the same base
    // until any other change of the recipe. False when no analysis could be made.
    QCoro::Task<bool> recoverDynamicRange();
    void setWhiteBalanceMode(veldra::WhiteBalance::Mode mode);
    // Nothing without an analysis (none is started) or without an estimate.
    void autoWhiteBalance();
    // The white balance that makes the point (normalised to the whole photo, origin top left)
    // neutral: the engine's, else from the preview's colour there. False when neither gives one.
    // Ends with the picker tool switched off in every case.
    QCoro::Task<bool> pickWhiteBalance(platform::image::Point point);
    // The preview's pixel under the point as linear red, green and blue; nothing without a
    // preview or outside its rendered region.
    std::optional<std::array<double, 3>> previewColor(platform::image::Point point) const;
    // The label of the step when an angle was applied; nothing when a notice says why not.
    QCoro::Task<std::optional<std::string>> autoStraighten();
    // The white-balance sliders, by the path from the recipe through its white balance
    // (whiteBalance.temperature, whiteBalance.tint): the read through the observed values, and
    // the write, which switches the mode to custom. A write of the current value (or of no
    // finite number) does nothing; no history step.
    double whiteBalanceValue(const RecipeKeyPath<double>& keyPath);
    void setWhiteBalanceValue(double value, const RecipeKeyPath<double>& keyPath);
    // The histogram's drag of a tone zone's light slider, as one gesture; the update does
    // nothing unless a drag began, and the end commits "<Zone> <value>".
    void beginHistogramDrag(veldra::HistogramToneZone zone);
    void updateHistogramDrag(veldra::HistogramToneZone zone, double dragFraction);
    void endHistogramDrag(veldra::HistogramToneZone zone);
    // What the adjuster knows of the photo besides its pixels.
    tessaly::AutoContext autoContext() const;
    // The white balance the camera recorded, in whole numbers.
    veldra::WhiteBalance asShotWhiteBalance() const;

    // --- Masks and segmentation (Masks.cpp) ---
    // A mask id that matches no mask makes each of these do nothing.

    // Changes the first mask with the id: live, in place with an interactive preview; else as
    // one step named by the label, when it changes anything.
    void updateMask(const veldra::UUID& id, const std::string& label, bool live,
                    const std::function<void(veldra::LocalMask&)>& change);
    void setMaskEnabled(const veldra::UUID& id, bool enabled, const std::string& label, bool live);
    void renameMask(const veldra::UUID& id, std::string name, const std::string& label, bool live);
    // Appends a mask of the one component (live: without a step), selects it and opens the mask tool.
    void addMask(veldra::MaskComponent component, std::string name, bool live);
    // A gradient handle's live write: remembers the recipe before the gesture, then gives the
    // component of the mask the shape (its id, operation and inversion stay) with an interactive
    // preview. No mask of the id writes nothing; a missing component writes the masks unchanged.
    void setComponentShape(veldra::MaskShape shape, const veldra::UUID& componentID, const veldra::UUID& maskID);
    // Removes the mask as the step "Delete Mask: <name>"; a deleted selection moves to the last mask.
    void deleteMask(const veldra::UUID& id);
    // The selected mask, when it still exists.
    const veldra::LocalMask* selectedMask() const;
    // Switches to the tool, or back to none when it is active; the mask tool opened with
    // nothing selected selects the last mask.
    void toggleTool(EditorTool tool);
    // Computes each wanted matte that is missing, off the main thread, and updates the states.
    QCoro::Task<> ensureMattes(bool sky, bool subject);
    // Starts the sky and subject mattes the recipe's masks use and that were never tried.
    void ensureMattesIfNeeded();
    // The automatic masks, as one step each: nothing (and a notice when the matte is
    // unavailable) when the photo gives no matte. The argument forms apply the agent's settings.
    QCoro::Task<std::optional<veldra::LocalMask>> selectSky();
    QCoro::Task<std::optional<veldra::LocalMask>> selectSky(const olvani::JSONValue::Object& arguments,
                                                           const veldra::LocalAdjustments& adjustments);
    // With a name, the step is named by it and the mask takes the given adjustments.
    QCoro::Task<std::optional<veldra::LocalMask>>
    selectSubject(std::optional<std::string> name = std::nullopt,
                  std::optional<veldra::LocalAdjustments> adjustments = std::nullopt);
    QCoro::Task<std::optional<veldra::LocalMask>> selectSubject(const olvani::JSONValue::Object& arguments,
                                                               const veldra::LocalAdjustments& adjustments);
    // Exposure 0.5 and shadows 25: Brighten Subject.
    static veldra::LocalAdjustments brightenSubjectAdjustments();
    // The value at the path of the first mask with the id; nothing when no mask has it.
    template <typename T>
    static std::optional<T> maskValue(const veldra::EditRecipe& recipe, const veldra::UUID& id,
                                      const MaskKeyPath<T>& keyPath) {
        for (const auto& mask : recipe.masks)
            if (mask.id == id) return keyPath.get(mask);
        return std::nullopt;
    }
    // A mask slider's two-way binding: reads through the observed values (0 once the mask is
    // gone); writes in place, also an unchanged value, with a preview that is interactive while
    // a gesture runs. No history step: the slider's gesture commits when it ends.
    struct MaskValueBinding {
        std::function<double()> get;
        std::function<void(double)> set;
    };
    MaskValueBinding maskValueBinding(const veldra::UUID& id,
                                      const KeyPath<veldra::LocalAdjustments, double>& keyPath);

    // Applies an agent's settings to a mask it adds: a non-empty "name", the parsed adjustments
    // (always), "amount" limited to 0...100, "enabled", and "inverted" of the mask's first
    // component. An argument of another JSON type is ignored.
    static void configureNewMask(veldra::LocalMask& mask, const olvani::JSONValue::Object& arguments,
                                 const veldra::LocalAdjustments& adjustments);

    // --- Point colours and the targeted adjustment (pointcolor-masks/) ---
    // An id that names no point colour makes each of these do nothing.

    // Appends the point colour as the step "Add Point Color" and selects it; at 16 a notice
    // refuses it.
    void addPointColor(veldra::PointColor point);
    // Live: in place with an interactive preview; else one step named by the label when
    // anything changed.
    void setPointColorEnabled(const veldra::UUID& id, bool enabled, const std::string& label, bool live);
    void updatePointColor(const veldra::UUID& id, const std::string& label, bool live,
                          const std::function<void(veldra::PointColor&)>& change);
    // "Delete Point Color"; a deleted selection moves to the colour that took its place, or
    // the new last one.
    void deletePointColor(const veldra::UUID& id);
    // Swaps with the colour `offset` places away as "Move Earlier" or "Move Later"; nothing when
    // that leaves the list.
    void movePointColor(const veldra::UUID& id, std::int64_t offset);
    // The point colour selectedPointColorID names, when it still exists.
    const veldra::PointColor* selectedPointColor() const;
    // A point-colour slider's two-way binding: reads through the observed values (0 once the
    // colour is gone); writes a changed, finite value in place, unclamped, with a preview that
    // is interactive while a gesture runs. No history step.
    using PointColorBinding = MaskValueBinding;
    PointColorBinding pointColorBinding(const veldra::UUID& id, const KeyPath<veldra::PointColor, double>& keyPath);
    // The point colour that covers a colour (linear sRGB): the selected one when its weight is at
    // least 0.8, else the heaviest of at least 0.8, the earliest among equals.
    std::optional<veldra::PointColor> pointColorCovering(const veldra::ColorVector& linearRGB) const;
    // Adds "Subject" with brightenSubjectAdjustments as the step "Brighten Subject".
    QCoro::Task<std::optional<veldra::LocalMask>> brightenSubject();

    // The colour of the recipe's render at a point (x and y 0...1 in the uncropped, unrotated
    // photo, origin top left), as linear sRGB; throws when none can be read. Runs on the main
    // thread and awaits the work elsewhere.
    using ColorSampler = std::function<QCoro::Task<veldra::ColorVector>(
        veldra::EditRecipe recipe, platform::image::Point point, tessaly::ColorSampleStage stage)>;
    // Default (none set): the processor's sampleColor at a long edge of 1024 and a radius of
    // 0.004, off the main thread.
    void setColorSampler(ColorSampler sampler) { colorSampler_ = std::move(sampler); }
    QCoro::Task<veldra::ColorVector> sampleColor(platform::image::Point point, tessaly::ColorSampleStage stage);

    // Switches the colour-target tool for the target on, or off when it is on for it.
    void toggleColorTarget(ColorTarget target);
    // The property the current target's drag changes.
    ColorProperty activeColorProperty() const;
    void setActiveColorProperty(ColorProperty property);
    // The drag of the colour-target tool: begin at a point inside the photo, then for each move
    // set the drag's distance and apply, then end on release. The colour is sampled meanwhile;
    // until it is resolved apply changes nothing, and an end waits for it.
    void beginColorTargetDrag(platform::image::Point point);
    void applyColorTargetDrag();
    void endColorTargetDrag();
    // Ends the drag with one step and returns its label; empty without a drag.
    std::string commitColorTargetDrag();
    // What a drag on the colour changes; selects or adds (live) the point colour. Nothing for a
    // grey on the mixer, or for an uncovered colour at 16 point colours (with a notice).
    std::optional<ColorTargetDrag::Target> resolveColorTarget(ColorTarget target, ColorTargetDrag& drag,
                                                             const veldra::ColorVector& linearRGB);
    std::string colorTargetDragLabel(const ColorTargetDrag& drag) const;
    // One drag of `amount` slider units at the point, as one step, for the agent: the label, or
    // the failure text. The user's drag and the tool are left alone.
    struct TargetedAdjustment {
        std::optional<std::string> label;
        std::optional<std::string> failure;
    };
    QCoro::Task<TargetedAdjustment> applyTargetedAdjustment(ColorTarget target, ColorProperty property,
                                                            platform::image::Point point, double amount);

    // The bodies of the agent tools edit_point_color and targeted_adjust: the reply text, or
    // AgentToolError with the agent's message; a failed call changes nothing.
    QCoro::Task<std::string> editPointColor(olvani::JSONValue::Object arguments);
    QCoro::Task<std::string> targetedAdjust(olvani::JSONValue::Object arguments);

    // Set once by the initialiser.
    const Path& url() const { return url_; }
    const std::shared_ptr<const tessaly::PhotoProcessor>& processor() const { return processor_; }
    const brenlo::SidecarStore& sidecars() const { return sidecars_; }
    // The clock of the session's delays, for views whose own delays must run on the same time.
    const std::shared_ptr<platform::dispatch::Clock>& clock() const { return services_.clock; }
    const std::shared_ptr<const tessaly::SegmentationProviding>& segmentation() const { return segmentation_; }
    bool savesBesidePhoto() const { return savesBesidePhoto_; }
    // The edit handed over as unsaved: the one given at make, once loaded the one taken then.
    const std::optional<veldra::RecipeDocument>& unsavedDocument() const { return unsavedDocument_; }
    const tessaly::LatestRenderQueue<tessaly::PreviewResult>& renderQueue() const { return *renderQueue_; }
    // Preview requests the picture on screen already answered, so nothing was rendered.
    int coveredPreviewRequests() const { return coveredPreviewRequests_; }

    // Observed properties.
    const veldra::EditRecipe& recipe() const { return recipe_; }
    void setRecipe(veldra::EditRecipe value);
    const veldra::EditHistory& history() const { return history_; }
    void setHistory(veldra::EditHistory value);
    bool canResetAll() const { return canResetAll_; }
    void setCanResetAll(bool value);
    const veldra::PhotoAnnotations& annotations() const { return annotations_; }
    void setAnnotations(veldra::PhotoAnnotations value);
    const std::optional<tessaly::SourceCapabilities>& capabilities() const { return capabilities_; }
    void setCapabilities(std::optional<tessaly::SourceCapabilities> value);
    const std::optional<tessaly::PhotoMetadata>& metadata() const { return metadata_; }
    void setMetadata(std::optional<tessaly::PhotoMetadata> value);
    const std::optional<std::string>& loadError() const { return loadError_; }
    void setLoadError(std::optional<std::string> value);
    bool isLoaded() const { return isLoaded_; }
    void setIsLoaded(bool value);
    const brenlo::EditSaveStatus& saveStatus() const { return saveStatus_; }
    void setSaveStatus(brenlo::EditSaveStatus value);
    const std::optional<tessaly::PreviewResult>& preview() const { return preview_; }
    // A preview stored while a placeholder shows clears the placeholder.
    void setPreview(std::optional<tessaly::PreviewResult> value);
    const Picture& placeholder() const { return placeholder_; }
    void setPlaceholder(Picture value);
    const std::optional<tessaly::PreviewResult>& beforePreview() const { return beforePreview_; }
    void setBeforePreview(std::optional<tessaly::PreviewResult> value);
    const std::optional<tessaly::Histogram>& histogram() const { return histogram_; }
    void setHistogram(std::optional<tessaly::Histogram> value);
    bool isRendering() const { return isRendering_; }
    void setIsRendering(bool value);
    // The caller asks for a preview after changing the canvas.
    const CanvasState& canvas() const { return canvas_; }
    void setCanvas(CanvasState value);
    CompareMode compareMode() const { return compareMode_; }
    // Any mode but off asks for the before image, also when unchanged; entering or leaving
    // side by side asks for a final preview, whose layout depends on it.
    void setCompareMode(CompareMode value);
    bool showingOriginal() const { return showingOriginal_; }
    // true asks for the before image.
    void setShowingOriginal(bool value);
    const ClippingSettings& clipping() const { return clipping_; }
    // Every write asks for a final preview.
    void setClipping(ClippingSettings value);
    bool showSharpeningMask() const { return showSharpeningMask_; }
    // Every write asks for an interactive preview.
    void setShowSharpeningMask(bool value);
    bool extendedDynamicRange() const { return extendedDynamicRange_; }
    // Every write asks for a final preview.
    void setExtendedDynamicRange(bool value);
    EditorTool tool() const { return tool_; }
    // A change asks for a final preview.
    void setTool(EditorTool value);
    const std::optional<veldra::UUID>& selectedMaskID() const { return selectedMaskID_; }
    // Every write asks for a final preview.
    void setSelectedMaskID(std::optional<veldra::UUID> value);
    bool showMaskOverlay() const { return showMaskOverlay_; }
    // Every write asks for a final preview.
    void setShowMaskOverlay(bool value);
    MaskDrawingKind maskDrawingKind() const { return maskDrawingKind_; }
    void setMaskDrawingKind(MaskDrawingKind value);
    veldra::MaskOperation newComponentOperation() const { return newComponentOperation_; }
    void setNewComponentOperation(veldra::MaskOperation value);
    const BrushSettings& brush() const { return brush_; }
    void setBrush(BrushSettings value);
    const tessaly::SegmentationMattes& mattes() const { return mattes_; }
    void setMattes(tessaly::SegmentationMattes value);
    const SegmentationState& skyState() const { return skyState_; }
    void setSkyState(SegmentationState value);
    const SegmentationState& subjectState() const { return subjectState_; }
    void setSubjectState(SegmentationState value);
    const std::optional<veldra::UUID>& selectedPointColorID() const { return selectedPointColorID_; }
    void setSelectedPointColorID(std::optional<veldra::UUID> value);
    bool visualizePointColorRange() const { return visualizePointColorRange_; }
    // Every write asks for a final preview.
    void setVisualizePointColorRange(bool value);
    bool isAdjustingPointColorRange() const { return isAdjustingPointColorRange_; }
    // Every write asks for an interactive preview.
    void setIsAdjustingPointColorRange(bool value);
    ColorProperty colorProperty() const { return colorProperty_; }
    void setColorProperty(ColorProperty value);
    ColorProperty pointColorDragProperty() const { return pointColorDragProperty_; }
    void setPointColorDragProperty(ColorProperty value);
    ColorTarget colorTarget() const { return colorTarget_; }
    void setColorTarget(ColorTarget value);
    const std::optional<ColorTargetDrag>& colorTargetDrag() const { return colorTargetDrag_; }
    void setColorTargetDrag(std::optional<ColorTargetDrag> value);
    const std::optional<tessaly::ImageAnalysisResult>& analysis() const { return analysis_; }
    void setAnalysis(std::optional<tessaly::ImageAnalysisResult> value);
    double dynamicRangeStrength() const { return dynamicRangeStrength_; }
    void setDynamicRangeStrength(double value);
    const std::optional<std::string>& notice() const { return notice_; }
    void setNotice(std::optional<std::string> value);
    bool isAnalyzing() const { return isAnalyzing_; }
    void setIsAnalyzing(bool value);
    const SavedCallback& onSaved() const { return onSaved_; }
    void setOnSaved(SavedCallback value);
    platform::undo::UndoManager* undoManager() const { return undoManager_; }
    void setUndoManager(platform::undo::UndoManager* value);

Q_SIGNALS:
    void recipeChanged();
    void historyChanged();
    void canResetAllChanged();
    void annotationsChanged();
    void capabilitiesChanged();
    void metadataChanged();
    void loadErrorChanged();
    void isLoadedChanged();
    void saveStatusChanged();
    void previewChanged();
    void placeholderChanged();
    void beforePreviewChanged();
    void histogramChanged();
    void isRenderingChanged();
    void canvasChanged();
    void compareModeChanged();
    void showingOriginalChanged();
    void clippingChanged();
    void showSharpeningMaskChanged();
    void extendedDynamicRangeChanged();
    void toolChanged();
    void selectedMaskIDChanged();
    void showMaskOverlayChanged();
    void maskDrawingKindChanged();
    void newComponentOperationChanged();
    void brushChanged();
    void mattesChanged();
    void skyStateChanged();
    void subjectStateChanged();
    void selectedPointColorIDChanged();
    void visualizePointColorRangeChanged();
    void isAdjustingPointColorRangeChanged();
    void colorPropertyChanged();
    void pointColorDragPropertyChanged();
    void colorTargetChanged();
    void colorTargetDragChanged();
    void analysisChanged();
    void dynamicRangeStrengthChanged();
    void noticeChanged();
    void isAnalyzingChanged();
    void onSavedChanged();
    void undoManagerChanged();

private:
    // What a finished preview must still match to be shown although a newer one was asked for.
    struct PreviewLayout {
        Size fullSize;
        tessaly::PipelineOptions options;
        tessaly::AnalysisOverlay overlay;
        const platform::image::ColorSpace* colorSpace;
        bool extendedRange;
        friend bool operator==(const PreviewLayout&, const PreviewLayout&) = default;
    };
    // What a shown preview was rendered from: a request it covers renders nothing.
    struct RenderedPreview {
        veldra::EditRecipe recipe;
        PreviewLayout layout;
        const void* skyMatte;
        const void* subjectMatte;
        bool interactive;
        double scale;
        platform::image::Rect region;
    };
    // One before image: rendered again only when this changes.
    struct BeforeRequestKey {
        veldra::EditRecipe recipe;
        double scale;
        platform::image::Rect region;
        tessaly::PipelineOptions options;
        const platform::image::ColorSpace* colorSpace;
        bool extendedRange;
        friend bool operator==(const BeforeRequestKey&, const BeforeRequestKey&) = default;
    };
    // A read's value, or the error it threw.
    template <typename T>
    using Read = QFuture<tessaly::Outcome<T>>;
    // One version of the stored document's file: replacing or rewriting it changes one of these.
    struct SidecarStamp {
        Path file;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
        friend bool operator==(const SidecarStamp&, const SidecarStamp&) = default;
    };
    // The photo's stored document now: none when there is none.
    static std::optional<SidecarStamp> sidecarStamp(const brenlo::SidecarStore& sidecars, const Path& url);
    struct StoredRead {
        std::optional<SidecarStamp> stamp; // taken before the read
        std::optional<veldra::RecipeDocument> document;
    };
    // What the store held when the session last read or wrote it: a later change by someone
    // else is told by the stamp, and this session's own changes by the difference from these.
    struct StoredState {
        std::optional<SidecarStamp> stamp;
        veldra::EditRecipe recipe;
        veldra::PhotoAnnotations annotations;
    };
    struct FileReads {
        Read<Picture> embeddedPreview;
        Read<StoredRead> document;
        Read<std::optional<tessaly::PhotoMetadata>> metadata;
        Read<tessaly::SourceCapabilities> capabilities;
    };

    EditorSession(Path url, std::shared_ptr<const tessaly::PhotoProcessor> processor, brenlo::SidecarStore sidecars,
                  std::shared_ptr<const tessaly::SegmentationProviding> segmentation,
                  std::optional<veldra::RecipeDocument> unsavedDocument, Picture placeholder, Services services);

    enum class HistoryStep { undo, redo };
    void performHistoryStep(HistoryStep step);
    // Registers the step on the undo manager, with this session as target, when there is one.
    void registerUndo(std::function<void(EditorSession&)> action);
    // Loaded and not retired: only such a session changes its edit and saves it.
    bool acceptsChanges() const { return isLoaded_ && !retired_; }
    // Resumes, on later turns of the main thread, whoever waits for the load to end.
    void wakeLoadWaiters();
    // Takes over what another writer changed in the stored document since the session read or
    // wrote it; throws the store's read error.
    void mergeStoredChanges();
    RecipeValueObserving* findObservedValue(const ObservedValueKey& key) const;
    RecipeValueObserving& storeObservedValue(const ObservedValueKey& key, std::unique_ptr<RecipeValueObserving> entry);

    // Stores the value; signals when it differs, or always where the property has no equality.
    template <typename T>
    bool assign(T& field, T value, void (EditorSession::*signal)());
    template <typename T>
    void assignAlways(T& field, T value, void (EditorSession::*signal)());

    static QCoro::Task<> showEmbeddedPreview(std::weak_ptr<EditorSession> weak, Read<Picture> read);
    void handlePreviewResult(tessaly::Outcome<tessaly::PreviewResult> outcome, bool isLatest, int renderID,
                             RenderedPreview rendered, const tessaly::PreviewRequest& request);
    // Whether a picture rendered as `rendered` already holds what `planned` would render.
    static bool covers(const RenderedPreview& rendered, const RenderedPreview& planned);
    void requestBeforePreview();
    void showSaveNotice(brenlo::SidecarLocation location, const brenlo::EditSaveStatus& previousStatus);
    static QCoro::Task<> renderBefore(std::shared_ptr<EditorSession> self, platform::dispatch::CancellationToken task,
                                      BeforeRequestKey key, tessaly::PreviewRequest request);

    // Automatic tasks and masks: a write into the recipe in place during a gesture (observers
    // told, the recovery base forgotten, an interactive preview), and the automatic masks.
    void changeRecipeLive(const std::function<void(veldra::EditRecipe&)>& change);
    QCoro::Task<std::optional<veldra::LocalMask>> addAutomaticMask(bool sky, std::string label,
                                                                   std::function<void(veldra::LocalMask&)> configure);

    // The targeted adjustment's steps on a drag that may not be the stored one.
    void applyColorTargetDrag(const ColorTargetDrag& drag);
    std::string commitColorTargetDrag(const ColorTargetDrag& drag);
    // endInteraction, but without its commit for an empty label: a stray live write must not
    // become a nameless step.
    void endDragInteraction(const std::string& label);
    static QCoro::Task<> resolveColorTargetDrag(std::shared_ptr<EditorSession> self, platform::image::Point point,
                                                ColorTarget target, veldra::UUID token);

    // Constants.
    const Path url_;
    const std::shared_ptr<const tessaly::PhotoProcessor> processor_;
    const brenlo::SidecarStore sidecars_;
    const std::shared_ptr<const tessaly::SegmentationProviding> segmentation_;
    const Services services_;
    const bool savesBesidePhoto_;
    std::optional<veldra::RecipeDocument> unsavedDocument_;

    // Observed.
    veldra::EditRecipe recipe_;
    veldra::EditHistory history_;
    bool canResetAll_ = false;
    veldra::PhotoAnnotations annotations_;
    std::optional<tessaly::SourceCapabilities> capabilities_;
    std::optional<tessaly::PhotoMetadata> metadata_;
    std::optional<std::string> loadError_;
    bool isLoaded_ = false;
    brenlo::EditSaveStatus saveStatus_ = brenlo::EditSaveStatus::unedited();
    std::optional<tessaly::PreviewResult> preview_;
    Picture placeholder_;
    std::optional<tessaly::PreviewResult> beforePreview_;
    std::optional<tessaly::Histogram> histogram_;
    bool isRendering_ = false;
    CanvasState canvas_;
    CompareMode compareMode_ = CompareMode::off;
    bool showingOriginal_ = false;
    ClippingSettings clipping_;
    bool showSharpeningMask_ = false;
    bool extendedDynamicRange_ = false;
    EditorTool tool_ = EditorTool::none;
    std::optional<veldra::UUID> selectedMaskID_;
    bool showMaskOverlay_ = true;
    MaskDrawingKind maskDrawingKind_ = MaskDrawingKind::linearGradient;
    veldra::MaskOperation newComponentOperation_ = veldra::MaskOperation::add;
    BrushSettings brush_;
    tessaly::SegmentationMattes mattes_;
    SegmentationState skyState_ = SegmentationState::idle();
    SegmentationState subjectState_ = SegmentationState::idle();
    std::optional<veldra::UUID> selectedPointColorID_;
    bool visualizePointColorRange_ = false;
    bool isAdjustingPointColorRange_ = false;
    ColorProperty colorProperty_ = ColorProperty::hue;
    ColorProperty pointColorDragProperty_ = ColorProperty::luminance;
    ColorTarget colorTarget_ = ColorTarget::pointColor;
    std::optional<ColorTargetDrag> colorTargetDrag_;
    std::optional<tessaly::ImageAnalysisResult> analysis_;
    double dynamicRangeStrength_ = 60;
    std::optional<std::string> notice_;
    bool isAnalyzing_ = false;
    SavedCallback onSaved_;
    QPointer<platform::undo::UndoManager> undoManager_;

    // Private state.
    std::optional<platform::dispatch::CancellationToken> noticeTask_;
    std::optional<double> histogramDragStart_;
    std::optional<veldra::EditRecipe> smartBase_;
    std::unique_ptr<tessaly::LatestRenderQueue<tessaly::PreviewResult>> renderQueue_;
    std::optional<PreviewLayout> latestPreviewLayout_;
    std::optional<RenderedPreview> shownPreview_;
    // What the newest preview request asked for.
    std::optional<RenderedPreview> latestPlanned_;
    // Renders up to this queue id were overtaken by a covered request and are not shown.
    int staleRenderID_ = 0;
    int coveredPreviewRequests_ = 0;
    std::optional<platform::dispatch::CancellationToken> settleTask_;
    std::optional<platform::dispatch::CancellationToken> beforeTask_;
    std::optional<BeforeRequestKey> beforeRequestKey_;
    std::optional<platform::dispatch::CancellationToken> saveTask_;
    std::optional<veldra::EditRecipe> interactionStart_;
    ColorSampler colorSampler_;
    // The observed-value registry: entries in creation order, found through the index; replaced
    // entries are kept alive, unsignalled, for views that still hold them.
    std::vector<std::unique_ptr<RecipeValueObserving>> observedValues_;
    std::unordered_map<ObservedValueKey, std::size_t> observedValueIndex_;
    std::vector<std::unique_ptr<RecipeValueObserving>> replacedObservedValues_;
    FileReads fileReads_;
    StoredState stored_;
    bool retired_ = false;
    // Resume who waits in loaded().
    std::vector<std::function<void()>> loadWaiters_;
};

template <typename T>
ObservedRecipeValue<T>& EditorSession::observedValue(const ObservedValueKey& key, const RecipeKeyPath<T>& keyPath) {
    return observedValue<T>(key, [keyPath](const veldra::EditRecipe& recipe) { return keyPath.get(recipe); });
}

template <typename T>
ObservedRecipeValue<T>& EditorSession::observedValue(const ObservedValueKey& key,
                                                     typename ObservedRecipeValue<T>::Extract extract) {
    if (auto* entry = dynamic_cast<ObservedRecipeValue<T>*>(findObservedValue(key))) return *entry;
    return static_cast<ObservedRecipeValue<T>&>(
        storeObservedValue(key, std::make_unique<ObservedRecipeValue<T>>(std::move(extract), recipe_)));
}

} // namespace vodaz
