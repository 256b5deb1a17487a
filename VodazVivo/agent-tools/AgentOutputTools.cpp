// The tools that write new files: export, quick conversion, Save as JPEG and HDR merging. Each
// hands its work to the application's one batch job, as the menu commands do, and waits for it.

#include <algorithm>
#include <system_error>

#include <QCoro/QCoroFuture>

#include "Tessaly/export/ExportPlan.h"
#include "Tessaly/export/SaveAsJPEG.h"
#include "Tessaly/media/MediaScanner.h"
#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/BackgroundWork.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

using tessaly::SaveAsJPEG::Conflict;

// Order and repeats are kept, so a reply's sources follow the request entry by entry.
std::vector<std::string> paths(const std::vector<AgentToolbox::Path>& urls) {
    std::vector<std::string> texts;
    texts.reserve(urls.size());
    for (const auto& url : urls) texts.push_back(url.string());
    return texts;
}

// Only the exact lowercase words "replace" and "skip" are recognised. A missing key, a value that
// isn't a string, or another spelling such as "Replace" gives keepBoth, so an unclear request
// never picks replacement.
Conflict conflictChoice(const AgentToolbox::Arguments& arguments) {
    const auto found = arguments.find("on_conflict");
    const auto* name = found == arguments.end() ? nullptr : found->second.stringValue();
    if (name && *name == "replace") return Conflict::replace;
    if (name && *name == "skip") return Conflict::skip;
    return Conflict::keepBoth;
}

// An export's reply: its sources, or the call's failure when nothing was written and something failed.
AgentToolbox::Reply exportReply(AgentToolbox::BatchResult result, const std::vector<AgentToolbox::Path>& photos,
                                const std::string& failed) {
    // A partial success is a normal reply: with one file written and two failed, the caller gets
    // the output and both failures. No outputs and no failures is also a normal reply. Only when
    // nothing was written and something failed does the call throw, quoting the first failure
    // alone.
    if (result.outputs.empty() && !result.failures.empty()) throw AgentToolError(failed + result.failures.front());
    result.sources = paths(photos);
    return AgentToolbox::textReply(AgentToolbox::jsonReply(result));
}

// The supported images a quick conversion's paths name: a folder's one level deep in the
// library's order, a file by its name alone (a missing one fails later, in the job).
std::vector<AgentToolbox::Path> conversionSources(const std::vector<std::string>& entries) {
    // Each folder is expanded in the place of its entry, so the order of the request is kept.
    // Entries that are neither folders nor supported images are dropped silently; quickConvert
    // fails only if nothing remains.
    std::vector<AgentToolbox::Path> photos;
    for (const auto& entry : entries) {
        const auto url = AgentToolbox::expandingTilde(entry);
        std::error_code error;
        if (std::filesystem::is_directory(url, error)) {
            const auto listed = LibraryModel::photoURLs(url);
            photos.insert(photos.end(), listed.begin(), listed.end());
        } else if (tessaly::MediaScanner::isSupportedImage(url)) {
            photos.push_back(url);
        }
    }
    return photos;
}

} // namespace

QCoro::Task<AgentToolbox::Reply> AgentToolbox::exportPhotos(ToolCall call) {
    const auto photos = requiredPhotoURLs("paths", call.arguments);
    // Asking first avoids preparing settings for a call that could not start anyway. The batch is
    // shared by the whole application, so the answer may change during any co_await.
    ensureNoBatchRunning();
    auto converting = exportChoice(call.arguments);
    auto choice = co_await converting;
    // Checked again: the arguments may have waited for the watermark's picture.
    ensureNoBatchRunning();
    // The settings are moved out of choice, so they can't be used afterwards. The list of photos
    // is kept, because the reply names them as its sources.
    auto starting = model().startExportJobs(photos, std::move(choice.settings), choice.look,
                                            conflictChoice(call.arguments));
    co_await starting;
    auto waiting = waitForBatch(call.errorBaseline);
    auto result = co_await waiting;
    co_return exportReply(std::move(result), photos, "Export failed: ");
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::quickConvert(ToolCall call) {
    ensureNoBatchRunning();
    // Listing folders can be slow, so it runs in the background. The lambda owns its copy of the
    // entries and refers to nothing in the coroutine.
    auto listing = runInBackground(
        [entries = stringArray("paths", call.arguments).value_or(std::vector<std::string>{})] {
            return conversionSources(entries);
        });
    auto listed = co_await listing;
    const auto photos = listed.takeValue();
    // This can be empty even when paths were passed: a list holding only notes.txt gives no
    // supported image. Failing here avoids starting a job with nothing to do.
    if (photos.empty()) throw AgentToolError("No photos to convert in paths.");
    // The saved export settings are the starting point, and the call's arguments are applied
    // through quickConvertChoice.
    auto converting = quickConvertChoice(call.arguments, AppModel::loadExportSettings());
    auto choice = co_await converting;
    // Two waits have passed since the first check, one for the listing and one for the choice, and
    // another batch may have started in either.
    ensureNoBatchRunning();
    auto starting = model().startExportJobs(photos, std::move(choice.settings), choice.look, Conflict::keepBoth);
    co_await starting;
    // An error raised while starting ends the call here, before it begins waiting for the batch.
    // The conflict choice above is fixed, so on_conflict has no effect on this tool.
    throwIfAppError(call);
    auto waiting = waitForBatch(call.errorBaseline);
    auto result = co_await waiting;
    co_return exportReply(std::move(result), photos, "Quick Convert failed: ");
}

// Photos that can't be saved beside themselves are refused one by one while the others go on to
// the planner. The reply therefore joins three sources: the refusals made here, the destinations
// the planner skipped, and the result of the job. There is no co_await between the batch check and
// the start, so one check is enough, unlike in exportPhotos.
QCoro::Task<AgentToolbox::Reply> AgentToolbox::saveJPEG(ToolCall call) {
    const auto photos = requiredPhotoURLs("paths", call.arguments);
    ensureNoBatchRunning();
    const auto conflict = conflictChoice(call.arguments);

    SaveJPEGReply reply;
    std::vector<Path> writable;
    for (const auto& photo : photos) {
        const auto name = photo.filename().string();
        // Protected media is tested first, so a photo on a card gets the message about the card
        // and not the general one about its folder.
        if (tessaly::MediaVolume::isOnProtectedMedia(photo))
            reply.failures.push_back(
                name + ": it is on a memory card or read-only disk, which Vodaz never writes to; use export with a directory");
        else if (!tessaly::ExportPlan::canWrite(photo.parent_path()))
            reply.failures.push_back(name + ": its folder can't be written; use export with a directory");
        else
            writable.push_back(photo);
    }
    // The planner sees only the photos that passed the checks above. It learns through the
    // callbacks whether a destination exists and whether Vodaz wrote it, and applies the conflict
    // choice.
    const auto planned = tessaly::SaveAsJPEG::jobs(
        writable, [](const Path&) { return std::optional<Path>(); }, conflict,
        [](const Path& url) {
            std::error_code error;
            return std::filesystem::exists(url, error);
        },
        &tessaly::SaveAsJPEG::isWrittenByVodaz);
    reply.sources = paths(photos);
    // Skipped entries name the destination that was not written, while sources lists the photos
    // asked for.
    for (const auto& proposal : planned.skipped) reply.skipped.push_back(proposal.destination.string());

    // With nothing planned no batch starts, so waiting for one must be left out too; the reply
    // then holds only refusals and skips.
    if (!planned.jobs.empty()) {
        model().startSaveAsJPEG(planned.jobs, false);
        auto waiting = waitForBatch(call.errorBaseline);
        auto result = co_await waiting;
        reply.outputs = std::move(result.outputs);
        // The job's failures are appended to the refusals already collected. Assigning them, as is
        // done for the outputs, would lose those.
        reply.failures.insert(reply.failures.end(), result.failures.begin(), result.failures.end());
        reply.cancelled = result.cancelled;
    }
    // A skipped file counts as an answer. One refused photo plus one skipped gives a normal reply
    // listing both; two refused photos and nothing else make the call fail with the first reason.
    if (reply.outputs.empty() && reply.skipped.empty() && !reply.failures.empty())
        throw AgentToolError("Save as JPEG failed: " + reply.failures.front());
    co_return textReply(jsonReply(reply));
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::mergeHDR(ToolCall call) {
    ensureNoBatchRunning();
    auto photos = requiredPhotoURLs("paths", call.arguments);
    if (photos.size() < 2) throw AgentToolError("Pass at least two bracketed photos to merge.");
    bool align = true;
    if (const auto found = call.arguments.find("align"); found != call.arguments.end() && found->second.boolValue())
        align = *found->second.boolValue();
    // Values outside the range are pulled in instead of refused: 1.7 becomes 1.0 and -0.2 becomes
    // 0.0. A missing or non-numeric value keeps 0.5.
    double deghosting = 0.5;
    if (const auto found = call.arguments.find("deghosting");
        found != call.arguments.end() && found->second.numberValue())
        deghosting = std::clamp(*found->second.numberValue(), 0.0, 1.0);

    auto& app = model();
    // The device is left only after the arguments have been accepted, so a refused call keeps the
    // card on screen.
    if (app.device()) app.leaveDevice();
    app.mergeToHDR(photos, align, deghosting);
    // The photos are moved only now, after mergeToHDR has used them. mergedReply takes its
    // parameters by value, so they live in its own coroutine frame while it waits.
    auto finishing = mergedReply(std::move(photos), call.errorBaseline);
    co_return co_await finishing;
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::mergedReply(std::vector<Path> sources,
                                                           std::optional<QString> errorBaseline) {
    auto waiting = waitForBatch(std::move(errorBaseline));
    const auto result = co_await waiting;
    // Any failure fails the merge, even if an output was reported; exportReply, by contrast,
    // tolerates partial results.
    if (!result.failures.empty()) throw AgentToolError("Merge failed: " + result.failures.front());
    // Only the file this job wrote counts: a cancelled merge, or a photo that was already open,
    // is no merged image.
    const auto& editor = model().editor();
    // The order of the tests matters: the first protects back() from an empty list, the second
    // protects the editor's dereference.
    if (result.outputs.empty() || !editor || !samePhoto(editor->url(), result.outputs.back()))
        throw AgentToolError("The merged image wasn't opened.");
    auto loading = waitForEditorPhoto(editor->url());
    const auto shown = co_await loading;
    co_return textReply("Merged " + std::to_string(sources.size()) + " photos into " + shown->url().string() +
                        " (shown in the editor).");
}

} // namespace vodaz
