// Merging a bracket into one HDR TIFF, which then opens in the editor: one item of the batch
// runner, merged and written off the main thread.

#include "VodazVivo/app/AppModel.h"

#include <QPointer>

#include "Tessaly/media/MediaVolume.h"
#include "Tessaly/processing/RadianceHDRMerger.h"
#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/app/OutputJobs.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/BackgroundWork.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

using platform::dispatch::CancellationToken;
using Path = std::filesystem::path;

QCoro::Task<> mergeBracket(std::vector<Path> photos, tessaly::HDRMergeOptions options, QPointer<AppModel> model,
                           CancellationToken cancellation) {
    const auto first = photos.front();
    auto merging = runInBackground([photos, options, first, cancellation] {
        cancellation.checkCancellation();
        const auto merged = tessaly::RadianceHDRMerger().merge(tessaly::BracketFrame::frames(photos), options);
        // The frames are read; the write renders the merge, the longest step.
        cancellation.checkCancellation();
        return outputs::writeHDR(merged, first, &tessaly::MediaVolume::isOnProtectedMedia);
    });
    auto outcome = co_await merging;
    const auto output = outcome.takeValue();
    if (cancellation.isCancelled()) {
        // Cancelled while it was written: the new file, ours alone, goes and nothing opens.
        std::error_code ignored;
        std::filesystem::remove(output, ignored);
        throw platform::dispatch::CancellationError();
    }
    if (!model) co_return;
    // The merged file is the job's output: what the caller looks for in the editor.
    model->batch()->addOutput(output, false);

    const auto folder = outputs::photoKey(output).parent_path();
    if (folder == outputs::photoKey(first).parent_path()) {
        auto reload = model->library().reload();
        co_await reload;
    } else {
        auto opening = model->openFolder(folder, true, HistoryRecording::replace);
        co_await opening;
    }
    if (!model) co_return;
    model->openPhoto(output);
    if (const auto& editor = model->editor()) {
        const bool firstOnCard =
            tessaly::MediaVolume::protection(first) == tessaly::MediaVolume::Protection::memoryCard;
        editor->showNotice(outputs::hdrNotice(output, first, firstOnCard).toStdString(), EditorSession::noticeDuration);
    }
}

} // namespace

void AppModel::mergeToHDR(std::vector<Path> urls, bool align, double deghosting) {
    if (urls.size() < 2) return;
    const auto title = outputs::hdrTitle(static_cast<int>(urls.size()));
    const tessaly::HDRMergeOptions options(align, deghosting);
    auto first = urls.front();
    batch_->start(title, {std::move(first)}, this, std::nullopt,
                  [photos = std::move(urls), options](const Path&, AppModel* model, CancellationToken cancellation) {
                      return mergeBracket(photos, options, QPointer<AppModel>(model), std::move(cancellation));
                  });
}

} // namespace vodaz
