// Export and quick conversion: the sheet's path (remember, check the watermark, plan, settle
// clashing names, run one batch), the agent tools' entry, and the two pieces Save as JPEG shares:
// the name-conflict question and the mattes an output render needs.

#include "VodazVivo/app/AppModel.h"

#include <QCoreApplication>
#include <QPointer>

#include "Tessaly/export/CoreImageWatermark.h"
#include "Tessaly/export/ExportPlan.h"
#include "Tessaly/export/SaveAsJPEG.h"
#include "VodazVivo/app/AppModelOutputSupport.h"
#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/app/OutputJobs.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/BackgroundWork.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

using platform::dispatch::CancellationToken;
using tessaly::ExportLook;
using tessaly::ExportSettings;
using tessaly::SaveAsJPEG::Conflict;
using tessaly::SaveAsJPEG::Job;
using tessaly::SaveAsJPEG::Proposal;
using Path = std::filesystem::path;

// The capture dates an export's names need, read off the main thread.
QCoro::Task<std::map<Path, veldra::Date>> captureDates(std::vector<Path> urls, ExportSettings settings) {
    auto read = runInBackground([urls, settings] { return tessaly::ExportPlan::captureDates(urls, settings); });
    auto dates = co_await read;
    co_return dates.takeValue();
}

// The returned function owns the map, so it can outlive the caller's copy. A photo without an
// entry yields no date.
tessaly::CaptureDateLookup lookup(std::map<Path, veldra::Date> dates) {
    return [dates = std::move(dates)](const Path& url) -> std::optional<veldra::Date> {
        const auto found = dates.find(url);
        if (found == dates.end()) return std::nullopt;
        return found->second;
    };
}

// What every photo of one export batch shares, copied for the whole run.
struct ExportRun {
    outputs::OutputBatch batch;
    // Shared ownership keeps the processor alive for renders still running in the background.
    std::shared_ptr<const tessaly::PhotoProcessor> processor;
    ExportSettings settings;
    ExportLook look;
};

// Handles one photo of the batch: a skipped one only reports the file already there, one with a
// job is rendered in the background and then reported. The model is held weakly, because it can go
// away while a render is awaited.
QCoro::Task<> exportOne(std::shared_ptr<const ExportRun> run, Path url, QPointer<AppModel> model,
                        CancellationToken cancellation) {
    if (!model) co_return;
    if (const auto* existing = run->batch.skippedDestination(url)) {
        model->batch()->addOutput(*existing, true);
        co_return;
    }
    const auto* found = run->batch.job(url);
    if (!found) co_return;
    const Job job = *found;

    // The edits are asked for when this photo's turn comes, not when the batch starts. With a look
    // other than edits there is no document.
    const auto document = run->look == ExportLook::edits ? model->currentDocument(url) : std::nullopt;
    Path written;
    if (outputs::rendersEdits(run->look, document)) {
        auto matting = model->exportMattes(url, document->recipe);
        auto mattes = co_await matting;
        // Everything the render needs is captured by value, so the background work never touches
        // the model.
        auto render = runInBackground([run, url, recipe = document->recipe, mattes, job, cancellation] {
            return run->processor->export_(url, recipe, run->settings, mattes, job, cancellation);
        });
        auto outcome = co_await render;
        written = outcome.takeValue();
    } else {
        auto render = runInBackground([run, url, job, cancellation] {
            return run->processor->exportOriginal(url, run->settings, job, cancellation);
        });
        auto outcome = co_await render;
        written = outcome.takeValue();
    }
    // The render may have outlasted the model. The written file then stays, but there is nobody to
    // report it to.
    if (!model) co_return;
    model->batch()->addOutput(written, false);
    // The path is the same as before but the picture is new, so a thumbnail kept for it would show
    // the old one.
    if (job.replacing) model->library().invalidateThumbnail(written);
}

} // namespace

void AppModel::setOutputPanels(std::shared_ptr<OutputPanels> panels) { outputPanels_ = std::move(panels); }

// A given list is used as it is, even an empty one; only without a list does the selection decide.
// Unsaved edits are written before the sheet appears.
void AppModel::presentExport(std::optional<std::vector<Path>> urls) {
    outputs::saveEditorNow(editor_);
    auto sources = urls ? std::move(*urls) : exportSourceURLs();
    const bool onCard = mode_ == AppMode::library && device_ && !device_->isGone();
    setPresentedSheet(PresentedSheet{PresentedSheet::Export{std::move(sources), onCard}});
}

// Two sets of settings come in: `settings` drives this export, `remembered` is what the sheet
// shows and stores for next time. Each early exit returns a future that has already ended, so a
// caller can wait on it in the same way.
QFuture<void> AppModel::export_(std::vector<Path> urls, ExportSettings settings, ExportLook look,
                                ExportSettings remembered, bool quickConversion) {
    setExportSettings(remembered);
    setExportLook(look);
    // Stored before the checks below, so the choices are kept even when nothing gets exported.
    saveExportSettings(remembered, look);
    if (urls.empty() || batch_->isRunning()) return outputs::finished();
    // Checked once before any planning, so a bad watermark gives one alert and no question about
    // names.
    if (settings.watermark) {
        try {
            tessaly::validate(*settings.watermark);
        } catch (const std::exception& error) {
            //: Title of the error alert when the action names none of its own
            presentError(tr("Couldn’t Complete the Action"), QString::fromUtf8(error.what()));
            return outputs::finished();
        }
    }
    outputs::saveEditorNow(editor_);
    return outputs::started(runExport(std::move(urls), std::move(settings), look, quickConversion));
}

// Waits up to three times: for the capture dates, for the user's answers and for a batch already
// running. The model may be destroyed during each wait, so `self` is tested before a member is
// used again.
QCoro::Task<> AppModel::runExport(std::vector<Path> urls, ExportSettings settings, ExportLook look,
                                  bool quickConversion) {
    QPointer<AppModel> self(this);
    auto reading = captureDates(urls, settings);
    auto dates = co_await reading;
    if (!self) co_return;
    auto planned = tessaly::ExportPlan::proposals(urls, settings, std::nullopt, &outputs::fileExists,
                                                  &tessaly::SaveAsJPEG::isWrittenByVodaz, lookup(std::move(dates)));
    auto asking = askConflictChoices(planned.proposals);
    const auto choices = co_await asking;
    // No choices at all means that the whole export is dropped, before any file is written.
    if (!self || !choices) co_return;

    std::vector<Job> jobs;
    std::vector<Proposal> skipped;
    // Choice i answers proposal i, so both lists must keep the same order and length. If the
    // second of three proposals resolves to no job, jobs gets the first and third and skipped gets
    // the second.
    for (std::size_t i = 0; i < planned.proposals.size(); ++i) {
        if (auto job = planned.planner.resolve(planned.proposals[i], (*choices)[i]))
            jobs.push_back(std::move(*job));
        else
            skipped.push_back(planned.proposals[i]);
    }
    // Another batch can start while the question is open. This is a loop because yet another may
    // be running by the time the wait ends.
    while (batch_->isRunning()) {
        auto running = batch_->task();
        co_await running;
        if (!self) co_return;
    }
    runExportBatch(std::move(jobs), std::move(skipped), std::move(settings), look, quickConversion);
}

// Asks nothing: onConflict settles every clash. Unlike runExport, it gives up when a batch is
// running instead of waiting, and tests again after the dates are read, since one may have started
// meanwhile.
QCoro::Task<> AppModel::startExportJobs(std::vector<Path> urls, ExportSettings settings, ExportLook look,
                                        Conflict onConflict) {
    if (urls.empty() || batch_->isRunning()) co_return;
    outputs::saveEditorNow(editor_);
    QPointer<AppModel> self(this);
    auto reading = captureDates(urls, settings);
    auto dates = co_await reading;
    if (!self || batch_->isRunning()) co_return;
    auto planned = tessaly::ExportPlan::jobs(urls, settings, onConflict, std::nullopt, &outputs::fileExists,
                                             &tessaly::SaveAsJPEG::isWrittenByVodaz, lookup(std::move(dates)));
    runExportBatch(std::move(planned.jobs), std::move(planned.skipped), std::move(settings), look, false);
}

// Both export paths end here. Nothing starts when there are no items or a batch is already
// running.
void AppModel::runExportBatch(std::vector<Job> jobs, std::vector<Proposal> skipped, ExportSettings settings,
                              ExportLook look, bool quickConversion) {
    auto run = std::make_shared<ExportRun>(
        ExportRun{outputs::outputBatch(jobs, skipped), processor_, std::move(settings), look});
    if (run->batch.items.empty() || batch_->isRunning()) return;
    const auto title = outputs::exportTitle(quickConversion, run->batch.items);
    const auto completion =
        quickConversion ? BatchController::Completion::converted : BatchController::Completion::exported;
    auto items = run->batch.items;
    // The function holds the shared run, so jobs, settings and processor live as long as the batch
    // keeps the function.
    batch_->start(title, std::move(items), this, completion,
                  [run = std::shared_ptr<const ExportRun>(run)](const Path& url, AppModel* model,
                                                               CancellationToken cancellation) {
                      return exportOne(run, url, QPointer<AppModel>(model), std::move(cancellation));
                  });
}

QCoro::Task<std::optional<std::vector<Conflict>>> AppModel::askConflictChoices(std::vector<Proposal> proposals) {
    auto asking = outputs::askConflictChoices(std::move(proposals), outputPanels_);
    co_return co_await asking;
}

// Starts from the mattes the open editor has and makes only those the recipe needs and that are
// missing. If it needs sky and subject and the editor has the sky, only the subject is segmented.
QCoro::Task<tessaly::SegmentationMattes> AppModel::exportMattes(Path url, veldra::EditRecipe recipe) {
    const auto needs = outputs::matteNeeds(recipe);
    // The open photo's mattes serve as they are; one its editor is still finding (or never
    // found) is made here, so the output never lacks a mask the recipe uses.
    tessaly::SegmentationMattes mattes;
    if (editor_ && outputs::photoKey(editor_->url()) == outputs::photoKey(url)) mattes = editor_->mattes();
    const bool needsSky = needs.sky && !mattes.sky;
    const bool needsSubject = needs.subject && !mattes.subject;
    if (!needsSky && !needsSubject) co_return mattes;

    // One picture is rendered from the recipe and serves both segmentations.
    auto rendering = runInBackground([processor = processor_, url, recipe] {
        return processor->segmentationSource(url, recipe, outputs::segmentationLongEdge);
    });
    auto source = co_await rendering;
    // A failure here or below is not passed on: the caller gets the mattes found so far.
    if (!source.hasValue()) co_return mattes;

    const auto segment = [segmentation = segmentation_, image = source.value()](bool sky) {
        return runInBackground([segmentation, image, sky] {
            return sky ? segmentation->skyMatte(image) : segmentation->subjectMatte(image);
        });
    };
    // The sky is finished before the subject is started, so the two segmentations of one photo do
    // not run at the same time.
    if (needsSky) {
        auto sky = segment(true);
        auto matte = co_await sky;
        if (matte.hasValue()) mattes.sky = matte.value();
    }
    if (needsSubject) {
        auto subject = segment(false);
        auto matte = co_await subject;
        if (matte.hasValue()) mattes.subject = matte.value();
    }
    co_return mattes;
}

} // namespace vodaz
