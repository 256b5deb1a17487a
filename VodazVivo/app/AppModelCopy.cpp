// Copying a card's shots into a folder on this computer, at most two files at a time, each
// outcome recorded with the batch.

#include "VodazVivo/app/AppModel.h"

#include <QPointer>

#include "Tessaly/media/Calendar.h"
#include "Tessaly/media/MediaImporter.h"
#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/app/OutputJobs.h"
#include "VodazVivo/session/BackgroundWork.h"

namespace vodaz {

namespace {

using platform::dispatch::CancellationToken;
using Path = std::filesystem::path;

// What all copies of one job share. Each task holds it through a shared pointer to const, so it
// outlives the call that started the job and no task can change it.
struct CopyRun {
    outputs::CopyPlan plan;
    Path destination;
    bool byDate = false;
    bool skipExisting = false;
};

// Arguments are taken by value because the coroutine frame outlives the call that made it.
QCoro::Task<> copyOne(std::shared_ptr<const CopyRun> run, Path url, QPointer<AppModel> model,
                      CancellationToken cancellation) {
    // A file without an entry in the plan goes on with no date, and destinationFolder decides
    // where it belongs.
    const auto dated = run->plan.dates.find(url);
    const auto date = dated == run->plan.dates.end() ? std::nullopt : dated->second;
    const auto folder =
        tessaly::MediaImporter::destinationFolder(run->destination, date, run->byDate, tessaly::Calendar::current());
    auto copying = runInBackground([run, url, folder, cancellation] {
        // Cancellation is checked once, just before the copy. The copy itself gets no token, so a
        // file already under way is not stopped by it.
        cancellation.checkCancellation();
        return tessaly::MediaImporter::copy(url, folder, run->skipExisting);
    });
    auto outcome = co_await copying;
    const auto copied = outcome.takeValue();
    // The model may have gone during the copy. The file then stays copied, but there is no batch
    // left to record it with.
    if (!model) co_return;
    model->batch()->addOutput(copied.url, copied.kind == tessaly::MediaImporter::Outcome::Kind::skipped);
}

} // namespace

void AppModel::copyFromDevice(std::vector<tessaly::MediaItem> items, Path destination, bool byDate, bool skipExisting) {
    auto run = std::make_shared<CopyRun>(CopyRun{outputs::copyPlan(items), std::move(destination), byDate, skipExisting});
    // With nothing to copy, no job is started.
    if (run->plan.files.empty()) return;
    const auto title = outputs::copyTitle(static_cast<int>(run->plan.files.size()));
    auto files = run->plan.files;
    batch_->start(title, std::move(files), this, BatchController::Completion::copied,
                  [run = std::shared_ptr<const CopyRun>(run)](const Path& url, AppModel* model,
                                                             CancellationToken cancellation) {
                      return copyOne(run, url, QPointer<AppModel>(model), std::move(cancellation));
                  });
}

} // namespace vodaz
