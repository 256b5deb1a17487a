// Save as JPEG: one full-size JPEG of each photo with its current edits, beside the photo, or
// where the user picks when the photo's folder cannot take it; the saved notice.

#include "VodazVivo/app/AppModel.h"

#include <chrono>
#include <set>

#include <QCoro/QCoroFuture>
#include <QPointer>

#include "Tessaly/export/ExportPlan.h"
#include "Tessaly/export/SaveAsJPEG.h"
#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/app/AppModelOutputSupport.h"
#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/app/OutputJobs.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/BackgroundWork.h"

namespace vodaz {

namespace {

using platform::dispatch::CancellationToken;
using tessaly::SaveAsJPEG::Job;
using Path = std::filesystem::path;

// Counted from the latest notice, since showSavedNotice cancels the timer of the one before.
constexpr auto savedNoticeDuration = std::chrono::seconds(8);

// What the photos of one run share. It is built once in startSaveAsJPEG and then read through a
// pointer to const, so settings changed while the batch runs don't reach photos still waiting, and
// the shared processor outlives a model that goes away.
struct JPEGRun {
    outputs::OutputBatch batch;
    std::shared_ptr<const tessaly::PhotoProcessor> processor;
    tessaly::ExportSettings settings;
    // The agent's runs: no destination on protected media, whoever planned it.
    bool refusesProtectedMedia = false;
};

// The parameters are taken by value because the coroutine outlives the call that made it: a
// reference to the batch's path could dangle after the first co_await. An exception from here
// reaches BatchController::runItem, which records it as this photo's failure and goes on with the
// next.
QCoro::Task<> saveOne(std::shared_ptr<const JPEGRun> run, Path url, QPointer<AppModel> model,
                      CancellationToken cancellation) {
    const auto* found = run->batch.job(url);
    if (!model || !found) co_return;
    // Copied out of the run so that the lambda below can carry it to the background work.
    const Job job = *found;
    if (run->refusesProtectedMedia && tessaly::MediaVolume::isOnProtectedMedia(job.destination))
        throw tessaly::ExportError::writeFailed(job.destination);

    // Read when this photo's turn comes, not when the batch was started, so edits made while it
    // waited are included. A photo without a document is rendered with the neutral recipe.
    const auto document = model->currentDocument(url);
    const auto recipe = document ? document->recipe : veldra::EditRecipe::neutral();
    auto matting = model->exportMattes(url, recipe);
    auto mattes = co_await matting;
    auto render = runInBackground([run, url, recipe, mattes, job, cancellation] {
        return run->processor->export_(url, recipe, run->settings, mattes, job.destination, job.replacing,
                                       cancellation);
    });
    auto outcome = co_await render;
    const auto written = outcome.takeValue();
    // The file is on disk by now; without a model there is just nobody left to report it to.
    if (!model) co_return;
    model->batch()->addOutput(written, false);
    model->library().invalidateThumbnail(written);
}

// After the batch: the library lists its folder again when an output landed there, and a
// single successful save shows its notice.
QCoro::Task<> finishSaving(QPointer<AppModel> model, std::shared_ptr<const JPEGRun> run, bool showsResult) {
    // Must be called after batch_->start, because task() gives the future of the running or last
    // job.
    auto ending = model->batch()->task();
    co_await ending;
    if (!model) co_return;
    auto& library = model->library();
    if (const auto folder = library.folder()) {
        const auto shown = outputs::photoKey(*folder);
        // Tests the planned destinations, not the written files, so a failed or cancelled save
        // into the shown folder reloads it too.
        const bool landedThere = std::any_of(run->batch.jobs.begin(), run->batch.jobs.end(), [&](const auto& entry) {
            return outputs::photoKey(entry.second.destination).parent_path() == shown;
        });
        if (landedThere) {
            auto reload = library.reload();
            co_await reload;
            if (!model) co_return;
        }
    }
    const auto& batch = *model->batch();
    // Several photos are reported by the batch's own report instead, through the completion that
    // startSaveAsJPEG sets for more than one job.
    if (showsResult && run->batch.jobs.size() == 1 && batch.failures().empty() && !batch.wasCancelled() &&
        !batch.outputs().empty()) {
        const auto file = batch.outputs().front();
        model->showSavedNotice(outputs::savedNoticeText(file), file);
    }
}

// Turns the photos into jobs by asking the user, then starts the batch. The model can disappear
// during any of the dialogs, so self is tested again after each answer before it is used; a dialog
// without an answer ends the flow with nothing saved.
QCoro::Task<> saveAsJPEGFlow(QPointer<AppModel> self, std::vector<Path> urls) {
    const auto blocked =
        outputs::blockedPhotos(urls, &tessaly::MediaVolume::isOnProtectedMedia, &tessaly::ExportPlan::canWrite);
    // A single blocked photo gets a panel for the exact file. That answer settles the name, so
    // neither the planner nor the conflict questions are needed.
    if (!blocked.empty() && urls.size() == 1) {
        auto choosing = self->chooseJPEGDestination(urls.front());
        const auto destination = co_await choosing;
        if (!self || !destination) co_return;
        auto saving = self->startSaveAsJPEG({Job(urls.front(), *destination, true)}, true);
        co_await saving;
        co_return;
    }

    // Keyed by photoKey so that the lookup below finds a photo however its path is spelled. With
    // three photos, one of them on a card, the map gets one entry and the other two are proposed
    // without a folder.
    std::map<Path, Path> folders;
    if (!blocked.empty()) {
        auto choosing = self->chooseJPEGFolder();
        const auto folder = co_await choosing;
        if (!self || !folder) co_return;
        for (const auto& photo : blocked) folders.emplace(outputs::photoKey(photo), *folder);
    }

    tessaly::SaveAsJPEG::Planner planner(urls, &outputs::fileExists, &tessaly::SaveAsJPEG::isWrittenByVodaz);
    std::vector<tessaly::SaveAsJPEG::Proposal> proposals;
    for (const auto& url : urls) {
        const auto folder = folders.find(outputs::photoKey(url));
        proposals.push_back(planner.propose(url, folder == folders.end() ? std::nullopt
                                                                          : std::optional<Path>(folder->second)));
    }
    auto asking = self->askConflictChoices(proposals);
    const auto choices = co_await asking;
    if (!self || !choices) co_return;

    std::vector<Job> jobs;
    // Choices pair with proposals by index, so both lists must keep the same length and order. A
    // proposal that resolves to no job is left out.
    for (std::size_t i = 0; i < proposals.size(); ++i)
        if (auto job = planner.resolve(proposals[i], (*choices)[i])) jobs.push_back(std::move(*job));
    auto saving = self->startSaveAsJPEG(std::move(jobs), true);
    co_await saving;
}

} // namespace

QFuture<void> AppModel::saveAsJPEG(std::vector<Path> urls) {
    if (urls.empty() || batch_->isRunning()) return outputs::finished();
    outputs::saveEditorNow(editor_);
    return outputs::started(saveAsJPEGFlow(QPointer<AppModel>(this), std::move(urls)));
}

QFuture<void> AppModel::startSaveAsJPEG(std::vector<Job> jobs, bool showsResult) {
    // Tested again because another batch may have started while the dialogs were open. Without
    // this, BatchController::start would do nothing and finishSaving would wait for a job that
    // isn't ours.
    if (jobs.empty() || batch_->isRunning()) return outputs::finished();
    outputs::saveEditorNow(editor_);
    auto run = std::make_shared<JPEGRun>(JPEGRun{outputs::outputBatch(jobs), processor_,
                                                 tessaly::SaveAsJPEG::settings(exportSettings_), !showsResult});
    std::optional<BatchController::Completion> completion;
    if (showsResult && run->batch.jobs.size() > 1) completion = BatchController::Completion::savedJPEG;
    auto items = run->batch.items;
    const std::shared_ptr<const JPEGRun> shared = run;
    // start only queues the first photos for a later pass of the main loop, so finishSaving is
    // attached before any of them runs.
    batch_->start(outputs::saveAsJPEGTitle(), std::move(items), this, completion,
                  [shared](const Path& url, AppModel* model, CancellationToken cancellation) {
                      return saveOne(shared, url, QPointer<AppModel>(model), std::move(cancellation));
                  });
    return outputs::started(finishSaving(QPointer<AppModel>(this), shared, showsResult));
}

void AppModel::showSavedNotice(QString message, Path file) {
    const SavedNotice notice(message, std::move(file));
    setSavedNotice(notice);
    if (announce_) announce_(message);
    if (savedNoticeTask_) savedNoticeTask_->cancel();
    // The id keeps a timer from clearing a newer notice. If one notice appears at 0 s and another
    // at 5 s, the second stays until 13 s, not 8 s.
    savedNoticeTask_ = clock_->after(savedNoticeDuration, [self = QPointer<AppModel>(this), id = notice.id] {
        if (self && self->savedNotice() && self->savedNotice()->id == id) self->setSavedNotice(std::nullopt);
    });
}

QCoro::Task<std::optional<AppModel::Path>> AppModel::chooseJPEGDestination(Path photo) {
    // A local copy, because the model may be gone once the panel answers; nothing after the
    // co_await touches a member. Having no panels counts as no choice.
    const auto panels = outputPanels_;
    if (!panels) co_return std::nullopt;
    auto asking = panels->chooseJPEGDestination(photo);
    auto chosen = co_await asking;
    // The original is never the output, whatever name or link leads to it.
    if (chosen && outputs::isSameFile(*chosen, photo)) co_return std::nullopt;
    co_return chosen;
}

QCoro::Task<std::optional<AppModel::Path>> AppModel::chooseJPEGFolder() {
    const auto panels = outputPanels_;
    if (!panels) co_return std::nullopt;
    auto asking = panels->chooseJPEGFolder();
    co_return co_await asking;
}

} // namespace vodaz
