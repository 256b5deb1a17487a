#include "VodazVivo/window/BatchSheetContent.h"

#include <algorithm>

#include "VodazVivo/app/OutputPanels.h"

namespace vodaz {

namespace {

std::vector<std::filesystem::path> distinctParents(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::filesystem::path> parents;
    for (const auto& path : paths)
        if (std::find(parents.begin(), parents.end(), path.parent_path()) == parents.end())
            parents.push_back(path.parent_path());
    return parents;
}

} // namespace

std::optional<BatchSheetContent::Path> BatchSheetContent::commonFolder(const std::vector<Path>& outputs) {
    const auto folders = distinctParents(outputs);
    if (folders.size() == 1) return folders.front();
    const auto grandparents = distinctParents(folders);
    if (grandparents.size() == 1) return grandparents.front();
    return std::nullopt;
}

BatchSheetContent BatchSheetContent::of(const BatchController& batch) {
    BatchSheetContent content;
    content.isRunning = batch.isRunning();
    content.fraction = batch.fraction();
    content.heading = batch.title();
    if (content.isRunning) {
        //: Batch progress: items done of all items
        content.progressLabel = tr("%1 of %2").arg(batch.completed()).arg(batch.total());
        return content;
    }
    if (!batch.wasCancelled() && batch.failures().empty() && batch.completion()) {
        const auto written = qsizetype(batch.outputs().size()) - batch.skippedCount();
        content.heading = BatchController::headline(int(written), *batch.completion());
    }
    if (batch.wasCancelled()) {
        //: Batch report: items done and all items when the job was cancelled
        content.cancelled = tr("Cancelled after %1 of %2.").arg(batch.completed()).arg(batch.total());
    } else if (const auto folder = commonFolder(batch.outputs())) {
        //: Batch report: the folder the files were written to
        content.savedIn = tr("Saved in “%1”.").arg(OutputPanels::displayName(*folder));
    }
    if (batch.skippedCount() > 0)
        //: Batch report: how many outputs existed already and were left alone
        content.skipped = tr("%1 files were already there and skipped.").arg(batch.skippedCount());
    if (!batch.failures().empty()) {
        //: Batch report: how many photos failed; the list follows
        content.failuresLine = tr("%1 photos could not be processed:").arg(qsizetype(batch.failures().size()));
        content.failures = batch.failures();
    }
    content.showsShowInFileManager = !batch.outputs().empty();
    return content;
}

} // namespace vodaz
