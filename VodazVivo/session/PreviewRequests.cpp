// How the session turns its state into preview renders and keeps their results, and the
// before image.

#include <chrono>

#include <QCoro/QCoroFuture>

#include "VodazVivo/session/BackgroundWork.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

using tessaly::AnalysisOverlay;
using tessaly::PreviewRequest;
using tessaly::PreviewResult;

namespace {

// The final render follows the last interactive one after this pause.
constexpr auto settleDelay = std::chrono::milliseconds(220);

bool showsPhotoWithoutGeometry(EditorTool tool) {
    return tool == EditorTool::mask || tool == EditorTool::whiteBalancePicker || tool == EditorTool::colorTarget;
}

} // namespace

EditorSession::Size EditorSession::displayedImageSize() const {
    if (!capabilities_) return {3, 2};
    const Size source = capabilities_->pixelSize;
    if (showsPhotoWithoutGeometry(tool_)) return source;
    const auto& geometry = recipe_.geometry;
    const Size oriented = geometry.quarterTurns % 2 == 0 ? source : Size{source.height, source.width};
    if (tool_ == EditorTool::crop) return oriented;
    return {oriented.width * geometry.crop.width, oriented.height * geometry.crop.height};
}

tessaly::PipelineOptions EditorSession::pipelineOptions() const {
    tessaly::PipelineOptions options(true, true,
                                     extendedDynamicRange_ ? tessaly::OutputTransform::extended(2.0)
                                                           : tessaly::OutputTransform::standard(),
                                     showSharpeningMask_);
    if (showsPhotoWithoutGeometry(tool_)) {
        options.applyGeometry = false;
        if (showMaskOverlay_ && tool_ == EditorTool::mask) options.overlayMask = selectedMaskID_;
    }
    if (tool_ == EditorTool::crop) options.applyCrop = false;
    if (visualizePointColorRange_ || isAdjustingPointColorRange_) options.visualizedPointColor = selectedPointColorID_;
    return options;
}

AnalysisOverlay EditorSession::analysisOverlay() const {
    const auto kind = clipping_.heatmap                                   ? AnalysisOverlay::Kind::exposureHeatmap()
                      : clipping_.zebra                                   ? AnalysisOverlay::Kind::zebra()
                      : clipping_.showHighlights || clipping_.showShadows ? AnalysisOverlay::Kind::clipping(
                                                                                clipping_.showHighlights,
                                                                                clipping_.showShadows)
                                                                          : AnalysisOverlay::Kind::none();
    return AnalysisOverlay(kind, clipping_.highlightThreshold, clipping_.shadowThreshold);
}

void EditorSession::requestPreview(bool interactive) {
    if (!isLoaded_ || !(canvas_.viewportSize.width > 1)) return;

    const Size size = displayedImageSize();
    // Side by side, each half shows the whole photo at half the width.
    const auto plan = canvas_.previewLayout(size, interactive, compareMode_ == CompareMode::sideBySide);
    PreviewRequest request(plan.scale, plan.region,
                           interactive ? tessaly::RenderQuality::interactive : tessaly::RenderQuality::preview,
                           pipelineOptions(), analysisOverlay(), *canvas_.displayColorSpace, extendedDynamicRange_,
                           true, true);
    PreviewLayout layout{size, request.options, request.overlay, canvas_.displayColorSpace, extendedDynamicRange_};
    latestPreviewLayout_ = layout;
    RenderedPreview planned{recipe_,
                            layout,
                            mattes_.sky ? mattes_.sky->node().get() : nullptr,
                            mattes_.subject ? mattes_.subject->node().get() : nullptr,
                            interactive,
                            plan.scale,
                            plan.region};

    latestPlanned_ = planned;
    if (preview_ && shownPreview_ && covers(*shownPreview_, planned)) {
        // What is on screen already holds this; renders still running would only replace it. A
        // settle render asked for earlier stays: it is checked the same way when it comes.
        staleRenderID_ = renderQueue_->lastID();
        ++coveredPreviewRequests_;
        if (compareMode_ != CompareMode::off || showingOriginal_) requestBeforePreview();
        return;
    }

    if (settleTask_) settleTask_->cancel();
    setIsRendering(true);
    const int renderID = renderQueue_->lastID() + 1;
    renderQueue_->submit(
        [processor = processor_, url = url_, recipe = recipe_, request, mattes = mattes_] {
            return processor->renderPreview(url, recipe, request, mattes);
        },
        [weak = weak_from_this(), renderID, planned = std::move(planned),
         request](tessaly::Outcome<PreviewResult> outcome, bool isLatest) {
            if (auto self = weak.lock())
                self->handlePreviewResult(std::move(outcome), isLatest, renderID, planned, request);
        });

    if (interactive) {
        settleTask_ = services_.clock->after(settleDelay, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->requestPreview(false);
        });
    }
    if (compareMode_ != CompareMode::off || showingOriginal_) requestBeforePreview();
}

bool EditorSession::covers(const RenderedPreview& shown, const RenderedPreview& planned) {
    // A final request wants a final picture; an interactive one takes either.
    if (!planned.interactive && shown.interactive) return false;
    if (!(shown.scale >= planned.scale)) return false;
    // Regions come from the same arithmetic; the slack only absorbs rounding.
    constexpr double slack = 1e-9;
    const auto& a = shown.region;
    const auto& b = planned.region;
    if (!(a.minX() <= b.minX() + slack && a.minY() <= b.minY() + slack && a.maxX() + slack >= b.maxX() &&
          a.maxY() + slack >= b.maxY()))
        return false;
    return shown.layout == planned.layout && shown.skyMatte == planned.skyMatte &&
           shown.subjectMatte == planned.subjectMatte && shown.recipe == planned.recipe;
}

void EditorSession::handlePreviewResult(tessaly::Outcome<PreviewResult> outcome, bool isLatest, int renderID,
                                        RenderedPreview rendered, const PreviewRequest& request) {
    // A failed render leaves the last preview on screen and is reported nowhere. A superseded
    // one still shows while it matches what the newest request will show. One asked for before
    // a request that the screen already answered shows only when it answers that request too
    // and is no rougher than the picture on screen (a final render over an interactive one).
    const bool stale = renderID <= staleRenderID_;
    const bool improves = stale && outcome.hasValue() && latestPlanned_ && covers(rendered, *latestPlanned_) &&
                          shownPreview_ && !(rendered.interactive && !shownPreview_->interactive);
    if (outcome.hasValue() && (!stale || improves) && (isLatest || latestPreviewLayout_ == rendered.layout)) {
        PreviewResult result = outcome.takeValue();
        auto histogram = std::move(result.histogram);
        rendered.region = result.region;
        setPreview(std::move(result));
        shownPreview_ = std::move(rendered);
        // A sharpening-mask or point-colour-range picture is not the photo's histogram.
        if (!showSharpeningMask_ && !request.options.visualizedPointColor && histogram)
            setHistogram(std::move(histogram));
    }
    // The queue starts its waiting job before it reports the ended one.
    if (isRendering_ && !renderQueue_->isBusy()) setIsRendering(false);
}

void EditorSession::requestBeforePreview() {
    if (!isLoaded_ || !capabilities_ || !(canvas_.viewportSize.width > 1)) return;

    // Before and after share the whole geometry.
    veldra::EditRecipe before = defaultRecipe(*capabilities_);
    before.geometry = recipe_.geometry;

    const Size size = displayedImageSize();
    const auto plan = canvas_.previewLayout(size, false, compareMode_ == CompareMode::sideBySide);
    tessaly::PipelineOptions options = pipelineOptions();
    options.overlayMask.reset();
    options.visualizedPointColor.reset();
    options.showSharpeningMask = false;
    PreviewRequest request(plan.scale, plan.region, tessaly::RenderQuality::preview, options,
                           AnalysisOverlay(AnalysisOverlay::Kind::none(), 1.0, 0.0), *canvas_.displayColorSpace,
                           extendedDynamicRange_, false, false);

    BeforeRequestKey key{std::move(before), plan.scale,           plan.region,
                         options,           canvas_.displayColorSpace, extendedDynamicRange_};
    // Already rendered or being rendered.
    if (beforeRequestKey_ == key) return;
    beforeRequestKey_ = key;
    if (beforeTask_) beforeTask_->cancel();
    beforeTask_ = platform::dispatch::CancellationToken();
    renderBefore(shared_from_this(), *beforeTask_, std::move(key), std::move(request));
}

QCoro::Task<> EditorSession::renderBefore(std::shared_ptr<EditorSession> self,
                                          platform::dispatch::CancellationToken task, BeforeRequestKey key,
                                          PreviewRequest request) {
    auto future = runInBackground([processor = self->processor_, url = self->url_, recipe = key.recipe, request] {
        return processor->renderPreview(url, recipe, request, tessaly::SegmentationMattes());
    });
    auto outcome = co_await future;
    if (outcome.hasValue()) {
        if (!task.isCancelled()) self->setBeforePreview(outcome.takeValue());
    } else if (self->beforeRequestKey_ == key) {
        // The next request tries again.
        self->beforeRequestKey_.reset();
    }
}

} // namespace vodaz
