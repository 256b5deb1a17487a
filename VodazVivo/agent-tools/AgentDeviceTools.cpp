// The tools that work with memory cards and drives as the sidebar and the device gallery do:
// show one (or close it), copy from it into a folder, eject it. They act only through the
// application model, and nothing they do writes to a card.

#include <algorithm>
#include <set>
#include <system_error>

#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/NavigationLocation.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/devices/DeviceMonitor.h"
#include "VodazVivo/library/LibraryModel.h"

namespace vodaz {

namespace {

// The argument when it is a boolean, else the fallback.
bool isTrueOr(const AgentToolbox::Arguments& arguments, const char* key, bool fallback) {
    const auto found = arguments.find(key);
    return found != arguments.end() && found->second.boolValue() ? *found->second.boolValue() : fallback;
}

bool isTrue(const AgentToolbox::Arguments& arguments, const char* key) { return isTrueOr(arguments, key, false); }

// The path itself when something is there, else its closest parent that exists.
std::filesystem::path nearestExisting(std::filesystem::path path) {
    std::error_code error;
    while (!std::filesystem::exists(path, error) && path.has_relative_path()) path = path.parent_path();
    return path;
}

bool isListed(const DeviceMonitor& devices, const std::filesystem::path& volumeURL) {
    const auto& volumes = devices.volumes();
    return std::any_of(volumes.begin(), volumes.end(), [&](const auto& volume) { return volume.url == volumeURL; });
}

std::optional<tessaly::MediaFilter> mediaFilter(const std::string& name) {
    if (name == "all") return tessaly::MediaFilter::all;
    if (name == "raw") return tessaly::MediaFilter::raw;
    if (name == "jpeg") return tessaly::MediaFilter::jpeg;
    return std::nullopt;
}

} // namespace

tessaly::MediaVolume AgentToolbox::device(std::string_view key, const Arguments& arguments) const {
    const auto url = requiredFileURL(key, arguments);
    const auto wanted = resolvedPhoto(url);
    for (const auto& volume : model().devices().volumes())
        if (resolvedPhoto(volume.url) == wanted) return volume;
    throw AgentToolError("No device at " + url.string() + ". See list_devices.");
}

std::shared_ptr<DeviceGalleryModel> AgentToolbox::shownDevice() const {
    const auto& gallery = model().device();
    if (!gallery || gallery->isGone()) throw AgentToolError("No device is shown. Use show_device first.");
    if (gallery->needsAccess())
        throw AgentToolError("Vodaz needs permission to read " + gallery->volume().name +
                             ". Ask the user to choose it in the app.");
    return gallery;
}

void AgentToolbox::openDevice(const tessaly::MediaVolume& volume) {
    auto& app = model();
    app.recordLocation(NavigationLocation::device(volume.url), HistoryRecording::visit);
    app.openDevice(volume, std::nullopt);
}

QCoro::Task<> AgentToolbox::waitForScan(std::shared_ptr<DeviceGalleryModel> gallery) const {
    // A scan still running at the bound is no failure: the caller goes on with what it found.
    for (int check = 0; check < scanPollAttempts && gallery->isScanning(); ++check) {
        auto sleeping = sleep(editorPollInterval);
        co_await sleeping;
    }
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::showDevice(ToolCall call) {
    const auto& arguments = call.arguments;
    if (isTrue(arguments, "close")) {
        model().leaveDevice();
        co_return textReply("Closed the device.");
    }
    if (arguments.contains("path")) openDevice(device("path", arguments));
    const auto gallery = shownDevice();
    if (const auto found = arguments.find("filter"); found != arguments.end() && found->second.stringValue())
        if (const auto filter = mediaFilter(*found->second.stringValue())) gallery->setFilter(*filter);
    auto scanning = waitForScan(gallery);
    co_await scanning;

    // Whole shots in display order, each cut to the files the filter keeps.
    std::vector<DeviceItem> rows;
    for (const auto& item : gallery->applyFilter(gallery->shownItems())) {
        DeviceItem row{item.name(), {}, item.typeLabel(), item.date(), item.totalBytes(),
                       gallery->selection().contains(item.id)};
        for (const auto& url : item.urls()) row.files.push_back(url.string());
        rows.push_back(std::move(row));
    }
    co_return textReply(gallery->volume().name + ": " + std::to_string(rows.size()) + " photos" +
                        (gallery->isScanning() ? " (still scanning)" : "") + ".\n" + jsonReply(rows));
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::copyFromDevice(ToolCall call) {
    const auto& arguments = call.arguments;
    ensureNoBatchRunning();
    const auto volume = device("device", arguments);
    if (const auto& shown = model().device(); !shown || shown->volume().url != volume.url || shown->isGone())
        openDevice(volume);
    const auto gallery = shownDevice();
    auto scanning = waitForScan(gallery);
    co_await scanning;

    // Every shot found counts, whatever the filter shows; a pair goes whole.
    std::vector<tessaly::MediaItem> items;
    if (const auto paths = stringArray("paths", arguments)) {
        std::set<Path> wanted;
        for (const auto& path : *paths) wanted.insert(resolvedPhoto(expandingTilde(path)));
        for (const auto& item : gallery->items()) {
            const auto urls = item.urls();
            const auto named = [&](const Path& url) { return wanted.contains(resolvedPhoto(url)); };
            if (std::any_of(urls.begin(), urls.end(), named)) items.push_back(item);
        }
        if (items.empty()) throw AgentToolError("None of the paths are photos on " + volume.name + ".");
    } else {
        items = gallery->items();
        if (items.empty()) throw AgentToolError("No photos to copy.");
    }

    const auto destination = standardized(std::filesystem::absolute(requiredFileURL("destination", arguments)));
    // Checked before anything is made: a folder made on a card would already be a write to it.
    if (tessaly::MediaVolume::isOnProtectedMedia(nearestExisting(destination)))
        throw AgentToolError("Can't copy to a memory card.");
    std::error_code error;
    std::filesystem::create_directories(destination, error);
    if (error) throw AgentToolError(error.message());

    model().copyFromDevice(std::move(items), destination, isTrueOr(arguments, "by_date", true),
                           isTrueOr(arguments, "skip_existing", true));
    auto waiting = waitForBatch(call.errorBaseline);
    const auto result = co_await waiting;
    co_return textReply(jsonReply(result));
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::ejectDevice(ToolCall call) {
    const auto volume = device("path", call.arguments);
    // Reports a failure through the application's error, which the checks below pick up.
    auto ejecting = model().ejectVolume(volume);
    for (int check = 0; check < ejectPollAttempts; ++check) {
        throwIfAppError(call);
        if (!isListed(model().devices(), volume.url)) co_return textReply("Ejected " + volume.name + ".");
        auto sleeping = sleep(editorPollInterval);
        co_await sleeping;
    }
    co_return textReply("Ejecting " + volume.name + "\u2026");
}

} // namespace vodaz
