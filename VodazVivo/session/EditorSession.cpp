/*
 * Creates the editing session of one photo, loads its edit and keeps the state that views observe.
 * The constructor starts four file reads on the thread pool, and load collects them in a fixed
 * order before it sets the recipe, the history and the loaded flag. Coroutines waiting in loaded
 * go on when the load succeeds or fails or the session is retired. The setters write a field and
 * emit its signal, and many also request a preview. A render still running when the session is
 * destroyed passes to a separate holder of queues.
 */
#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/ObservedProperty.h"

#include <charconv>
#include <cmath>
#include <coroutine>
#include <exception>
#include <vector>

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QSettings>

#include "platform/settings/SettingsStore.h"

#include "Tessaly/export/MetadataReader.h"
#include "Tessaly/media/MediaVolume.h"
#include "Tessaly/processing/HorizonDetector.h"
#include "Tessaly/render/VisionSegmentationProvider.h"
#include "VodazVivo/session/BackgroundWork.h"
#include "VodazVivo/session/QtTimerClock.h"
#include "recipe/EditCategory.h"

namespace vodaz {

using tessaly::Outcome;
using veldra::EditRecipe;

namespace {

std::string openLabel() {
    //: First history step: the photo as it was opened
    return QCoreApplication::translate("History", "Open").toStdString();
}

// Given to both histories made here, the neutral one of the constructor and the one load puts in
// its place.
constexpr std::int64_t historyLimit = 500;

// Resumes a coroutine in a later main-thread task once the queue has no job left.
struct QueueIdle {
    // Only a reference, so the waiting coroutine must keep the queue alive; load does so by
    // holding the session.
    tessaly::LatestRenderQueue<tessaly::PreviewResult>& queue;

    bool await_ready() const { return !queue.isBusy(); }
    void await_suspend(std::coroutine_handle<> waiting) {
        // Resuming is posted, so the coroutine does not run inside the queue's own callback.
        queue.whenIdle([waiting] { platform::dispatch::MainExecutor::post([waiting] { waiting.resume(); }); });
    }
    void await_resume() const {}
};

// One sky or subject component in any mask is enough. A recipe without one lets load end without
// asking for mattes.
bool usesSegmentation(const EditRecipe& recipe) {
    for (const auto& mask : recipe.masks)
        for (const auto& component : mask.components) {
            const auto kind = component.shape.kind();
            if (kind == veldra::MaskShape::Kind::sky || kind == veldra::MaskShape::Kind::subject) return true;
        }
    return false;
}

// Fills only the functions the caller left empty, so one service can be replaced while the others
// keep their defaults. takeUnsavedDocument gets no default here, which is why load checks it
// before calling it.
EditorSession::Services withDefaults(EditorSession::Services services) {
    if (!services.clock) services.clock = std::make_shared<QtTimerClock>();
    if (!services.isOnProtectedMedia) services.isOnProtectedMedia = tessaly::MediaVolume::isOnProtectedMedia;
    if (!services.embeddedPreview) services.embeddedPreview = tessaly::PhotoProcessor::thumbnail;
    if (!services.readMetadata) services.readMetadata = tessaly::MetadataReader::read;
    if (!services.announce) services.announce = [](const std::string&) {};
    if (!services.horizonAngle) services.horizonAngle = [](const platform::image::BitmapImage& image) {
        return tessaly::HorizonDetector::refinedStraightenAngle(image);
    };
    return services;
}

} // namespace

EditorSession::Defaults EditorSession::readDefaults(const QSettings& settings) {
    Defaults defaults;
    // If no number can be read, the threshold keeps the value that Defaults starts with.
    if (auto threshold = platform::settings::numberValue(settings.value("DefaultHighlightThreshold")))
        defaults.highlightThreshold = *threshold;
    defaults.extendedRange = settings.value("DefaultExtendedRange", false).toBool();
    return defaults;
}

// A session has to be owned by a shared_ptr: load and loaded hold it through shared_from_this, and
// undo actions reach it through weak_from_this. Making it starts the file reads, but load is a
// separate call.
std::shared_ptr<EditorSession> EditorSession::make(Path url, std::shared_ptr<const tessaly::PhotoProcessor> processor,
                                                   brenlo::SidecarStore sidecars,
                                                   std::shared_ptr<const tessaly::SegmentationProviding> segmentation,
                                                   std::optional<veldra::RecipeDocument> unsavedDocument,
                                                   Picture placeholder, Services services) {
    return std::shared_ptr<EditorSession>(new EditorSession(std::move(url), std::move(processor), std::move(sidecars),
                                                            std::move(segmentation), std::move(unsavedDocument),
                                                            std::move(placeholder), std::move(services)));
}

// The parameters url and services are moved from, so savesBesidePhoto_ is worked out from the
// members url_ and services_, which must therefore be declared before it in the class. The recipe
// and history start neutral and are replaced by load.
EditorSession::EditorSession(Path url, std::shared_ptr<const tessaly::PhotoProcessor> processor,
                             brenlo::SidecarStore sidecars,
                             std::shared_ptr<const tessaly::SegmentationProviding> segmentation,
                             std::optional<veldra::RecipeDocument> unsavedDocument, Picture placeholder,
                             Services services)
    : url_(std::move(url)), processor_(std::move(processor)), sidecars_(std::move(sidecars)),
      segmentation_(segmentation ? std::move(segmentation) : std::make_shared<tessaly::VisionSegmentationProvider>()),
      services_(withDefaults(std::move(services))),
      savesBesidePhoto_(!services_.isOnProtectedMedia(url_)), unsavedDocument_(std::move(unsavedDocument)),
      recipe_(EditRecipe::neutral()), history_(EditRecipe::neutral(), openLabel(), historyLimit),
      placeholder_(std::move(placeholder)),
      renderQueue_(std::make_unique<tessaly::LatestRenderQueue<tessaly::PreviewResult>>()) {
    // Written straight to the fields, because no view can be connected during construction and no
    // signal or preview is due.
    const Defaults defaults = readDefaults(QSettings());
    clipping_.highlightThreshold = defaults.highlightThreshold;
    extendedDynamicRange_ = defaults.extendedRange;

    // Each read works on copies, never on the session.
    constexpr auto priority = WorkPriority::userInitiated;
    fileReads_.embeddedPreview = runInBackground(
        [read = services_.embeddedPreview, url = url_]() -> Picture {
            // An empty result becomes a null Picture, which showEmbeddedPreview ignores.
            auto picture = read(url, 2048);
            return picture ? std::make_shared<const platform::image::BitmapImage>(std::move(*picture)) : nullptr;
        },
        priority);
    fileReads_.document = runInBackground(
        [sidecars = sidecars_, url = url_] {
            StoredRead read;
            // The stamp is taken before the document. If the sidecar is written between the two,
            // new content carries an old stamp, and load notices the difference and reads again.
            // In the other order, old content could carry the new stamp and the change would go
            // unnoticed.
            read.stamp = sidecarStamp(sidecars, url);
            read.document = sidecars.load(url);
            return read;
        },
        priority);
    fileReads_.metadata =
        runInBackground([read = services_.readMetadata, url = url_] { return read(url); }, priority);
    // The copied shared_ptr keeps the processor alive for this read even if the session goes
    // first.
    fileReads_.capabilities = runInBackground(
        [processor = processor_, url = url_] { return processor->engine->capabilities(url); }, priority);
}

// Nothing is cancelled: running reads finish and their results are dropped; a pending save
// holds the session until it has run. A render still running keeps the queue, not the session:
// its completions find the session gone, and the queue goes once idle, so replacing a session
// never waits for a render.
namespace {

using PreviewQueue = tessaly::LatestRenderQueue<tessaly::PreviewResult>;

// Queues of released sessions whose render still runs: each is deleted once idle, and those
// left at exit are deleted by this object's destructor, which waits for their renders, so no
// render outlives the static objects it uses (made before this one, destroyed after it).
// Main thread only.
class OrphanedQueues {
public:
    // The raw pointer stays valid after the move, since the vector owns the queue until release
    // erases it. The release is posted because a direct one would destroy the queue inside its own
    // callback.
    static void adopt(std::unique_ptr<PreviewQueue> queue) {
        auto* raw = queue.get();
        instance().queues_.push_back(std::move(queue));
        raw->whenIdle([raw] { platform::dispatch::MainExecutor::post([raw] { instance().release(raw); }); });
    }

private:
    static OrphanedQueues& instance() {
        static OrphanedQueues queues;
        return queues;
    }
    void release(PreviewQueue* queue) {
        std::erase_if(queues_, [queue](const auto& held) { return held.get() == queue; });
    }

    std::vector<std::unique_ptr<PreviewQueue>> queues_;
};

} // namespace

// Returns what acceptsChanges says when the coroutine resumes, not when it was woken, so a session
// retired in between is judged by its latest state.
QCoro::Task<bool> EditorSession::loaded() {
    // LoadEnd refers to the session, so it has to live through the wait. A waiter thus holds the
    // session until the load ends or retire is called.
    const auto self = shared_from_this();
    struct LoadEnd {
        EditorSession& session;
        bool await_ready() const { return session.isLoaded_ || session.loadError_ || session.retired_; }
        void await_suspend(std::coroutine_handle<> waiting) {
            session.loadWaiters_.push_back([waiting] { waiting.resume(); });
        }
        void await_resume() const {}
    };
    co_await LoadEnd{*this};
    co_return acceptsChanges();
}

void EditorSession::wakeLoadWaiters() {
    // The list is emptied before the first waiter is posted, so each one resumes once although
    // several methods call this. Posting keeps waiters from running inside the setter that woke
    // them, where load may be only partly done.
    for (auto& resume : std::exchange(loadWaiters_, {})) platform::dispatch::MainExecutor::post(std::move(resume));
}

// The flag is set before the waiters are woken, and a second call does nothing. A load still under
// way sees the flag after its last read and stops before it fills in the edit.
void EditorSession::retire() {
    if (retired_) return;
    retired_ = true;
    if (saveTask_) saveTask_->cancel();
    saveTask_.reset();
    wakeLoadWaiters();
}

EditorSession::~EditorSession() {
    if (renderQueue_->isBusy()) OrphanedQueues::adopt(std::move(renderQueue_));
}

QCoro::Task<> EditorSession::load() {
    // Loading holds the session to its end.
    const auto self = shared_from_this();

    // The document is awaited first because it decides whether the embedded preview may be shown.
    // All four reads are running already, so the order of the waits does not put them one after
    // another.
    const auto read = co_await fileReads_.document;
    if (!read.hasValue()) {
        // Setting the error also wakes the coroutines waiting in loaded, so this early return
        // leaves none of them hanging.
        setLoadError(errorDescription(read.error()));
        co_return;
    }
    {
        const std::optional<veldra::RecipeDocument>& firstLook =
            unsavedDocument_ ? unsavedDocument_ : read.value().document;
        // The embedded preview shows the uncropped photo as shot: worth it only where the edit
        // keeps that frame, and over an owner's placeholder only where the edit changes nothing.
        const bool neutralGeometry = !firstLook || firstLook->recipe.geometry.isNeutral();
        // An edit with neutral geometry but user adjustments shows the embedded preview if there
        // is no placeholder, and leaves an existing placeholder alone. A photo without a document
        // shows it in both cases, and one with changed geometry in neither.
        const bool showEmbedded = placeholder_ ? (!firstLook || (neutralGeometry &&
                                                                 !veldra::hasUserAdjustments(firstLook->recipe)))
                                               : neutralGeometry;
        // Not awaited, so a slow preview does not hold up the rest of the load.
        if (showEmbedded) showEmbeddedPreview(weak_from_this(), fileReads_.embeddedPreview);
    }

    const auto metadata = co_await fileReads_.metadata;
    // A failed metadata read only leaves the metadata empty and the load goes on, whereas a failed
    // read of the document or the capabilities ends it.
    setMetadata(metadata.hasValue() ? metadata.value() : std::nullopt);

    const auto capabilities = co_await fileReads_.capabilities;
    if (!capabilities.hasValue()) {
        setLoadError(errorDescription(capabilities.error()));
        co_return;
    }
    // Has to come before setRecipe, since the default recipe and the reset-all state both depend
    // on the capabilities.
    setCapabilities(capabilities.value());
    // Checked before takeUnsavedDocument is called, so a retired session takes no document from
    // its owner.
    if (retired_) co_return;

    // The edit as it is now: changes written while the load ran count, kept or stored.
    std::optional<veldra::RecipeDocument> storedDocument = read.value().document;
    auto stamp = read.value().stamp;
    // As in the first read, the stamp is taken before the document, so it may be older than the
    // content but not newer.
    if (auto now = sidecarStamp(sidecars_, url_); now != stamp) {
        try {
            storedDocument = sidecars_.load(url_);
        } catch (...) {
            setLoadError(errorDescription(std::current_exception()));
            co_return;
        }
        stamp = std::move(now);
    }
    // The answer replaces the document passed to the constructor, so the rest of the load works
    // with the latest one.
    if (services_.takeUnsavedDocument) unsavedDocument_ = services_.takeUnsavedDocument();
    const std::optional<veldra::RecipeDocument>& doc = unsavedDocument_ ? unsavedDocument_ : storedDocument;
    stored_.stamp = std::move(stamp);
    // This records what the sidecar holds, not the unsaved document, so it can differ from
    // recipe_. Without a sidecar document it is the default recipe with empty annotations.
    stored_.recipe = storedDocument ? storedDocument->recipe : defaultRecipe(*capabilities_);
    stored_.annotations = storedDocument ? storedDocument->annotations : veldra::PhotoAnnotations();

    if (const auto stored = sidecars_.storedURL(url_))
        setSaveStatus(brenlo::EditSaveStatus::saved(sidecars_.location(*stored, url_)));
    else
        setSaveStatus(brenlo::EditSaveStatus::unedited());

    if (!doc) {
        setRecipe(defaultRecipe(*capabilities_));
    } else {
        setRecipe(doc->recipe);
        setAnnotations(doc->annotations);
    }
    // The history starts again from the loaded recipe, so undo cannot step back to the neutral one
    // of the constructor. This must follow setRecipe and come before setIsLoaded, which lets
    // waiting coroutines go on.
    setHistory(veldra::EditHistory(recipe_, openLabel(), historyLimit));
    setIsLoaded(true);

    // A document whose save failed before is written again at once, changed or not.
    if (unsavedDocument_) scheduleSave(true);
    requestPreview(true);
    // The analysis starts only once the queue is idle, so the first preview is not kept waiting by
    // it.
    co_await QueueIdle{*renderQueue_};
    auto analysis = analyze();
    co_await analysis;
    // The recipe is looked at after the waits, so a sky or subject mask added in the meantime
    // counts too.
    if (usesSegmentation(recipe_)) {
        auto mattes = ensureMattes(true, true);
        co_await mattes;
    }
}

// Holds the session only weakly during the wait, so a slow read does not prolong its life. A
// failed or empty read returns early and leaves the present placeholder in place.
QCoro::Task<> EditorSession::showEmbeddedPreview(std::weak_ptr<EditorSession> weak, Read<Picture> read) {
    const auto picture = co_await read;
    const auto self = weak.lock();
    if (!self || !picture.hasValue() || !picture.value()) co_return;
    // A rendered preview came first: the embedded one is late and stays unused.
    if (!self->preview_) self->setPlaceholder(picture.value());
}

// Used for a photo without a stored edit, for resets and for the reset-all state, so a change here
// also alters what counts as different from the default.
EditRecipe EditorSession::defaultRecipe(const tessaly::SourceCapabilities& capabilities) {
    EditRecipe recipe = EditRecipe::neutral();
    // A bitmap takes neutral values except for color noise reduction, which is set to 0; the raw
    // decoder values below do not apply to it.
    if (capabilities.kind == tessaly::SourceKind::bitmap) {
        recipe.detail.noiseReduction.color = 0;
        return recipe;
    }
    recipe.raw.decoderVersion = capabilities.defaultDecoderVersion;
    // Where the decoder lacks a feature, the field keeps its neutral value instead of taking an
    // unsupported default.
    if (capabilities.supportsMoireReduction) recipe.raw.moireReduction = capabilities.defaultMoireReduction;
    if (capabilities.supportsSharpness) recipe.raw.sharpness = capabilities.defaultSharpness;
    // std::round takes halves away from zero.
    recipe.whiteBalance = veldra::WhiteBalance(veldra::WhiteBalance::Mode::asShot,
                                               std::round(capabilities.asShotTemperature),
                                               std::round(capabilities.asShotTint));
    // The decoder's value is scaled by 100 and rounded to a whole number: 0.127 gives 12.7, which
    // is stored as 13.
    recipe.detail.noiseReduction.luminance = std::round(100 * capabilities.defaultLuminanceNoiseReduction);
    recipe.detail.noiseReduction.color = std::round(100 * capabilities.defaultColorNoiseReduction);
    recipe.optics.lensCorrection = capabilities.supportsLensCorrection && capabilities.defaultLensCorrection;
    return recipe;
}


// --- Properties ---

template <typename T>
bool EditorSession::assign(T& field, T value, void (EditorSession::*signal)()) {
    // The result matters to setTool, which requests a preview only when it is true.
    return assignAndNotify(*this, field, std::move(value), signal);
}

// Compares nothing, so T needs no equality operator and the signal goes out on every write, even
// of the same value.
template <typename T>
void EditorSession::assignAlways(T& field, T value, void (EditorSession::*signal)()) {
    field = std::move(value);
    Q_EMIT(this->*signal)();
}

void EditorSession::setRecipe(EditRecipe value) {
    assign(recipe_, std::move(value), &EditorSession::recipeChanged);
    // Runs whatever assign returned, and after the write, because the observed values are updated
    // from recipe_.
    recipeDidChange();
}
void EditorSession::setHistory(veldra::EditHistory value) {
    assign(history_, std::move(value), &EditorSession::historyChanged);
}
void EditorSession::setCanResetAll(bool value) { assign(canResetAll_, value, &EditorSession::canResetAllChanged); }
void EditorSession::setAnnotations(veldra::PhotoAnnotations value) {
    assign(annotations_, value, &EditorSession::annotationsChanged);
}
void EditorSession::setCapabilities(std::optional<tessaly::SourceCapabilities> value) {
    assign(capabilities_, std::move(value), &EditorSession::capabilitiesChanged);
}
void EditorSession::setMetadata(std::optional<tessaly::PhotoMetadata> value) {
    assign(metadata_, std::move(value), &EditorSession::metadataChanged);
}
void EditorSession::setLoadError(std::optional<std::string> value) {
    assign(loadError_, std::move(value), &EditorSession::loadErrorChanged);
    if (loadError_) wakeLoadWaiters();
}
void EditorSession::setIsLoaded(bool value) {
    assign(isLoaded_, value, &EditorSession::isLoadedChanged);
    // The flag is already true here, so a coroutine that starts waiting from now on does not
    // suspend at all.
    if (isLoaded_) wakeLoadWaiters();
}
void EditorSession::setSaveStatus(brenlo::EditSaveStatus value) {
    assign(saveStatus_, std::move(value), &EditorSession::saveStatusChanged);
}
void EditorSession::setPreview(std::optional<tessaly::PreviewResult> value) {
    // Only a real preview clears the placeholder; setting an empty one keeps it. The preview is
    // announced before the placeholder goes, so views are never left with neither during the
    // change.
    const bool clearsPlaceholder = value.has_value() && placeholder_;
    assignAlways(preview_, std::move(value), &EditorSession::previewChanged);
    if (clearsPlaceholder) setPlaceholder(nullptr);
}
void EditorSession::setPlaceholder(Picture value) {
    assign(placeholder_, std::move(value), &EditorSession::placeholderChanged);
}
void EditorSession::setBeforePreview(std::optional<tessaly::PreviewResult> value) {
    assignAlways(beforePreview_, std::move(value), &EditorSession::beforePreviewChanged);
}
void EditorSession::setHistogram(std::optional<tessaly::Histogram> value) {
    assign(histogram_, std::move(value), &EditorSession::histogramChanged);
}
void EditorSession::setIsRendering(bool value) { assign(isRendering_, value, &EditorSession::isRenderingChanged); }
void EditorSession::setCanvas(CanvasState value) { assign(canvas_, value, &EditorSession::canvasChanged); }
void EditorSession::setCompareMode(CompareMode value) {
    // True on entering or leaving side by side, and false between two other modes, where the main
    // preview can stay as it is.
    const bool sideBySideChanged = (compareMode_ == CompareMode::sideBySide) != (value == CompareMode::sideBySide);
    assign(compareMode_, value, &EditorSession::compareModeChanged);
    // The main preview's layout follows side by side.
    if (sideBySideChanged) requestPreview(false);
    if (value != CompareMode::off) requestBeforePreview();
}
void EditorSession::setShowingOriginal(bool value) {
    assign(showingOriginal_, value, &EditorSession::showingOriginalChanged);
    // Turning the original off needs no render, so the before preview is requested only on the way
    // in.
    if (value) requestBeforePreview();
}
void EditorSession::setClipping(ClippingSettings value) {
    assign(clipping_, value, &EditorSession::clippingChanged);
    requestPreview(false);
}
void EditorSession::setShowSharpeningMask(bool value) {
    assign(showSharpeningMask_, value, &EditorSession::showSharpeningMaskChanged);
    requestPreview(true);
}
void EditorSession::setExtendedDynamicRange(bool value) {
    assign(extendedDynamicRange_, value, &EditorSession::extendedDynamicRangeChanged);
    requestPreview(false);
}
void EditorSession::setTool(EditorTool value) {
    if (assign(tool_, value, &EditorSession::toolChanged)) requestPreview(false);
}
// The result of assign is not used, so selecting the same mask again still requests a preview,
// unlike choosing the same tool in setTool.
void EditorSession::setSelectedMaskID(std::optional<veldra::UUID> value) {
    assign(selectedMaskID_, value, &EditorSession::selectedMaskIDChanged);
    requestPreview(false);
}
void EditorSession::setShowMaskOverlay(bool value) {
    assign(showMaskOverlay_, value, &EditorSession::showMaskOverlayChanged);
    requestPreview(false);
}
void EditorSession::setMaskDrawingKind(MaskDrawingKind value) {
    assign(maskDrawingKind_, value, &EditorSession::maskDrawingKindChanged);
}
void EditorSession::setNewComponentOperation(veldra::MaskOperation value) {
    assign(newComponentOperation_, value, &EditorSession::newComponentOperationChanged);
}
void EditorSession::setBrush(BrushSettings value) { assign(brush_, value, &EditorSession::brushChanged); }
// The signal goes out without a comparison, so listeners must expect it for equal mattes too. The
// setter itself requests no preview.
void EditorSession::setMattes(tessaly::SegmentationMattes value) {
    assignAlways(mattes_, std::move(value), &EditorSession::mattesChanged);
}
void EditorSession::setSkyState(SegmentationState value) {
    assign(skyState_, std::move(value), &EditorSession::skyStateChanged);
}
void EditorSession::setSubjectState(SegmentationState value) {
    assign(subjectState_, std::move(value), &EditorSession::subjectStateChanged);
}
void EditorSession::setSelectedPointColorID(std::optional<veldra::UUID> value) {
    assign(selectedPointColorID_, value, &EditorSession::selectedPointColorIDChanged);
}
void EditorSession::setVisualizePointColorRange(bool value) {
    assign(visualizePointColorRange_, value, &EditorSession::visualizePointColorRangeChanged);
    requestPreview(false);
}
void EditorSession::setIsAdjustingPointColorRange(bool value) {
    assign(isAdjustingPointColorRange_, value, &EditorSession::isAdjustingPointColorRangeChanged);
    requestPreview(true);
}
void EditorSession::setColorProperty(ColorProperty value) {
    assign(colorProperty_, value, &EditorSession::colorPropertyChanged);
}
void EditorSession::setPointColorDragProperty(ColorProperty value) {
    assign(pointColorDragProperty_, value, &EditorSession::pointColorDragPropertyChanged);
}
void EditorSession::setColorTarget(ColorTarget value) {
    assign(colorTarget_, value, &EditorSession::colorTargetChanged);
}
void EditorSession::setColorTargetDrag(std::optional<ColorTargetDrag> value) {
    assignAlways(colorTargetDrag_, std::move(value), &EditorSession::colorTargetDragChanged);
}
void EditorSession::setAnalysis(std::optional<tessaly::ImageAnalysisResult> value) {
    assign(analysis_, std::move(value), &EditorSession::analysisChanged);
}
void EditorSession::setDynamicRangeStrength(double value) {
    assign(dynamicRangeStrength_, value, &EditorSession::dynamicRangeStrengthChanged);
}
void EditorSession::setNotice(std::optional<std::string> value) {
    assign(notice_, std::move(value), &EditorSession::noticeChanged);
}
void EditorSession::setIsAnalyzing(bool value) { assign(isAnalyzing_, value, &EditorSession::isAnalyzingChanged); }
void EditorSession::setOnSaved(SavedCallback value) {
    assignAlways(onSaved_, std::move(value), &EditorSession::onSavedChanged);
}
// With a null manager, steps still enter the history but register no undo actions. Actions already
// given to the former manager are not moved to the new one.
void EditorSession::setUndoManager(platform::undo::UndoManager* value) {
    if (undoManager_.data() == value) return;
    undoManager_ = value;
    Q_EMIT undoManagerChanged();
}

} // namespace vodaz
