// The export sheet's size estimate: output sizes measured from metadata and saved crops, at most
// three small samples encoded by the processor, and the byte count extrapolated to every source.
//
// One run at a time: a new run cancels the one before, and a cancelled run writes nothing more.
// A run waits for the input to rest, then measures and samples off the main thread; it checks
// its token after the wait, after the sizes and after each sample.

#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <cmath>
#include <numeric>

#include "Tessaly/export/MetadataReader.h"
#include "Tessaly/processing/PhotoProcessor.h"
#include "VodazVivo/export-sheet/ExportSheetModel.h"
#include "recipe/EditCategory.h"

namespace vodaz {

using platform::dispatch::CancellationToken;

struct ExportSheetModel::EstimateRun {
    CancellationToken token;
    CancellationToken timer;
    std::shared_ptr<QPromise<void>> wake;

    // Main thread.
    void endWait() {
        if (!wake) return;
        wake->finish();
        wake.reset();
    }
    void cancel() {
        token.cancel();
        timer.cancel();
        endWait();
    }
};

ExportSheetModel::EstimateInput ExportSheetModel::estimateInput() const { return {urls_, settings_, look_}; }

void ExportSheetModel::cancelEstimate() {
    if (estimateRun_) estimateRun_->cancel();
    estimateRun_.reset();
}

QCoro::Task<> ExportSheetModel::refreshEstimate(std::shared_ptr<const tessaly::PhotoProcessor> processor,
                                                brenlo::SidecarStore sidecars) {
    return refreshEstimate(
        [processor](const Path& photo, const std::optional<veldra::EditRecipe>& recipe,
                    const tessaly::ExportSettings& settings, double sampleLongEdge, const CancellationToken& token) {
            return processor->estimatedFileSize(photo, recipe, settings, sampleLongEdge, token);
        },
        [sidecars](const Path& photo) { return sidecars.load(photo); });
}

namespace {

// A load that throws counts as no document.
std::optional<veldra::EditRecipe> editedRecipe(const ExportSheetModel::Path& url,
                                               const ExportSheetModel::DocumentLoader& sidecars) {
    if (!sidecars) return std::nullopt;
    try {
        if (auto document = sidecars(url); document && veldra::hasUserAdjustments(document->recipe))
            return std::move(document->recipe);
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<> ExportSheetModel::refreshEstimate(FileSizeEstimator estimator, DocumentLoader sidecars) {
    cancelEstimate();
    const auto run = std::make_shared<EstimateRun>();
    estimateRun_ = run;
    const QPointer<ExportSheetModel> self(this);
    const auto input = estimateInput();

    if (input.urls.empty()) {
        setEstimate(std::nullopt);
        setIsEstimating(false);
        co_return;
    }
    setIsEstimating(true);

    // A change within the delay cancels this run before anything is measured or rendered.
    run->wake = std::make_shared<QPromise<void>>();
    run->wake->start();
    auto rest = run->wake->future();
    run->timer = clock_->after(estimateDelay, [weak = std::weak_ptr(run)] {
        if (const auto waiting = weak.lock()) waiting->endWait();
    });
    co_await rest;
    // A cancelled run leaves isEstimating to the run that replaced it.
    if (!self || run->token.isCancelled()) co_return;

    auto measuring = QtConcurrent::run(
        [input, sidecars, token = run->token] { return outputSizes(input, sidecars, token); });
    const auto sizes = co_await measuring;
    if (!self || run->token.isCancelled()) co_return;
    if (sizes.empty()) {
        // An estimate of an earlier input would describe other photos.
        setEstimate(std::nullopt);
        setIsEstimating(false);
        co_return;
    }

    Estimate estimate{std::int64_t(input.urls.size()), sizes.front().size, sizes.front().size, std::nullopt};
    for (const auto& measured : sizes) {
        if (measured.size.area() < estimate.smallest.area()) estimate.smallest = measured.size;
        if (measured.size.area() > estimate.largest.area()) estimate.largest = measured.size;
    }
    setEstimate(estimate);

    std::vector<double> bytesPerPixel;
    const std::size_t samples = std::min(maximumSamples, sizes.size());
    for (std::size_t i = 0; i < samples; ++i) {
        const auto& [url, size] = sizes[i];
        if (!(size.area() > 0)) continue;
        auto sampling = QtConcurrent::run(
            [url, look = input.look, settings = input.settings, estimator, sidecars,
             token = run->token]() -> std::optional<std::int64_t> {
                if (!estimator) return std::nullopt;
                const auto recipe =
                    look == tessaly::ExportLook::original ? std::nullopt : editedRecipe(url, sidecars);
                try {
                    return estimator(url, recipe, settings, sampleLongEdge, token);
                } catch (...) {
                    return std::nullopt; // a sample that cannot be encoded is left out
                }
            });
        const auto bytes = co_await sampling;
        if (!self || run->token.isCancelled()) co_return;
        if (bytes) bytesPerPixel.push_back(double(*bytes) / size.area());
    }

    if (const auto total = totalBytes(sizes, bytesPerPixel, input.urls.size())) {
        estimate_->totalBytes = total;
        Q_EMIT estimateChanged();
    }
    setIsEstimating(false);
}

std::vector<ExportSheetModel::MeasuredSource> ExportSheetModel::outputSizes(const EstimateInput& input,
                                                                           const DocumentLoader& sidecars,
                                                                           const CancellationToken& cancellation) {
    std::vector<MeasuredSource> sizes;
    const std::size_t count = std::min(maximumMeasuredSources, input.urls.size());
    sizes.reserve(count);
    for (std::size_t i = 0; i < count && !cancellation.isCancelled(); ++i)
        if (auto measured = outputSize(input.urls[i], input, sidecars)) sizes.push_back(std::move(*measured));
    return sizes;
}

std::optional<ExportSheetModel::MeasuredSource> ExportSheetModel::outputSize(const Path& url,
                                                                             const EstimateInput& input,
                                                                             const DocumentLoader& sidecars) {
    const auto metadata = tessaly::MetadataReader::read(url);
    if (!metadata) return std::nullopt;
    const auto pixelSize = metadata->orientedPixelSize();
    if (!pixelSize) return std::nullopt;

    veldra::Geometry geometry;
    if (input.look == tessaly::ExportLook::edits)
        if (const auto recipe = editedRecipe(url, sidecars)) geometry = recipe->geometry;

    // Crop aspect, saved crop and quarter turns, then the export size; whole pixels, at least 1.
    const auto output = input.settings.outputPixelSize(*pixelSize, geometry);
    constexpr double limit = 0x1p62;
    if (!(output.width < limit) || !(output.height < limit)) return std::nullopt;
    return MeasuredSource{url, {std::int64_t(output.width), std::int64_t(output.height)}};
}

std::optional<std::int64_t> ExportSheetModel::totalBytes(const std::vector<MeasuredSource>& sizes,
                                                         const std::vector<double>& bytesPerPixel,
                                                         std::size_t sourceCount) {
    if (sizes.empty() || bytesPerPixel.empty() || sourceCount < sizes.size()) return std::nullopt;
    const double mean =
        std::accumulate(bytesPerPixel.begin(), bytesPerPixel.end(), 0.0) / double(bytesPerPixel.size());
    const double measuredPixels = std::accumulate(sizes.begin(), sizes.end(), 0.0,
                                                  [](double sum, const MeasuredSource& s) { return sum + s.size.area(); });
    const double averagePixels = measuredPixels / double(sizes.size());
    const double unmeasured = double(sourceCount - sizes.size());
    const double total = mean * (measuredPixels + averagePixels * unmeasured);
    // Truncated toward zero; a total that is no count of bytes counts as no sample.
    if (!std::isfinite(total) || total < 0 || total >= 0x1p63) return std::nullopt;
    return std::int64_t(total);
}

} // namespace vodaz
