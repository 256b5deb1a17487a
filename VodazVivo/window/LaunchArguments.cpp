/*
 * Looks flags up in the raw argument list and drives the application model with them from one
 * coroutine. Each step builds on what the earlier ones left in the model, so a folder's loading is
 * awaited before its photo opens, and a card's scan before the export sheet.
 */
#include "VodazVivo/window/LaunchArguments.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <set>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/window/ClockSleep.h"

namespace vodaz {

using Path = std::filesystem::path;

namespace {

// A card's scan is waited for at most this many checks, a tenth of a second apart.
constexpr int scanChecks = 1200;
// Together with scanChecks this bounds the wait: 1200 checks of 100 ms are 120 seconds.
constexpr auto scanCheckInterval = std::chrono::milliseconds(100);

} // namespace

std::optional<Path> launchArgumentURL(std::string_view flag, const LaunchArguments& arguments,
                                      const Path& workingFolder) {
    const auto found = std::find(arguments.begin(), arguments.end(), flag);
    if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
    Path path(*std::next(found));
    // With the working folder /data, "shots/a.jpg" becomes /data/shots/a.jpg; an absolute path is
    // left alone.
    if (path.is_relative() && !workingFolder.empty()) path = workingFolder / path;
    return path;
}

// The arguments and paths are taken by value so that the coroutine owns them across its waits,
// when the caller's may be gone.
QCoro::Task<> handleLaunchArguments(AppModel& appModel, LaunchArguments arguments, Path workingFolder,
                                    platform::dispatch::CancellationToken cancel, VolumeReader readVolume) {
    // The model may go while a wait is suspended; each step after a wait checks it.
    const QPointer<AppModel> model(&appModel);
    const auto stopped = [&] { return !model || cancel.isCancelled(); };

    if (const auto photo = launchArgumentURL("--edit", arguments, workingFolder)) {
        co_await model->openFolder(photo->parent_path(), true, HistoryRecording::visit);
        if (stopped()) co_return;
        model->openPhoto(*photo);
    } else if (const auto folder = launchArgumentURL("--open-folder", arguments, workingFolder)) {
        co_await model->openFolder(*folder, true, HistoryRecording::visit);
        if (stopped()) co_return;
    }

    if (const auto url = launchArgumentURL("--device", arguments, workingFolder)) {
        const auto volume = readVolume ? readVolume(*url) : tessaly::MediaVolume::read(*url);
        if (volume) {
            model->recordLocation(NavigationLocation::device(volume->url), HistoryRecording::visit);
            model->openDevice(*volume, std::nullopt);
        }
    }

    if (std::find(arguments.begin(), arguments.end(), "--quick-convert") == arguments.end()) co_return;
    // The local pointer keeps the gallery alive during the waits, even if the model changes cards.
    // When the checks run out, the export sheet is presented all the same.
    if (const auto gallery = model->device()) {
        for (int check = 0; check < scanChecks && gallery->isScanning(); ++check) {
            co_await ClockSleep{*model->clock(), scanCheckInterval};
            if (stopped()) co_return;
        }
    } else {
        // Without a card the export covers the library's visible photos, so these become the
        // selection first.
        std::set<Path> everyVisible;
        for (const auto& asset : model->library().visibleAssets()) everyVisible.insert(asset.url);
        model->library().setSelection(std::move(everyVisible));
    }
    model->presentExport();
}

} // namespace vodaz
