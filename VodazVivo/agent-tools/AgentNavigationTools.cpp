// The tools that change what the user sees, as the menus and the library grid would: the shown
// folder, the recent folders, the selection, the photo in the editor, files in the file manager.
// None of them touches a photo or an edit.

#include <cmath>
#include <set>
#include <system_error>

#include "Brenlo/BookmarkList.h"
#include "Tessaly/media/MediaScanner.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/workspace/FileManager.h"

namespace vodaz {

using olvani::JSONValue;

namespace {

// A key that is absent, or whose value boolValue() gives no boolean for, reads as false, just like
// an explicit false. A flag of the wrong type is therefore ignored instead of failing the call.
bool isTrue(const AgentToolbox::Arguments& arguments, const char* key) {
    const auto found = arguments.find(key);
    return found != arguments.end() && found->second.boolValue() && *found->second.boolValue();
}

// The error_code overload keeps a file system failure from escaping as filesystem_error. A missing
// path, a plain file and a failed lookup all end in the same AgentToolError.
void requireFolder(const AgentToolbox::Path& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error) || error) throw AgentToolError("Not a folder: " + folder.string());
}

// A card gallery counts only while the library shows it and the card is still there.
std::shared_ptr<DeviceGalleryModel> shownCard(const AppModel& model) {
    const auto& device = model.device();
    // Null sends selectPhotos and openPhoto on to their library branch. Otherwise the caller
    // receives its own shared_ptr, so the gallery stays alive across a co_await even if the model
    // drops it.
    if (model.mode() != AppMode::library || !device || device->isGone()) return nullptr;
    return device;
}

} // namespace

void AgentToolbox::setFileManager(std::shared_ptr<const platform::workspace::FileManager> manager) {
    // Null is allowed here: showInFinder then makes a default manager for the call.
    fileManager_ = std::move(manager);
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::openFolder(ToolCall call) {
    const auto folder = requiredFileURL("path", call.arguments);
    // Checked before the model is touched, so a wrong path leaves the shown folder as it was.
    requireFolder(folder);
    auto opening = model().openFolder(folder, true, HistoryRecording::visit);
    co_await opening;
    // The count is read after the wait, so it describes the library as the opening left it.
    co_return textReply("Opened " + folder.string() + " with " +
                        std::to_string(model().library().visibleAssets().size()) + " photos.");
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::recentFolders(ToolCall call) {
    auto& library = model().library();
    // Clearing empties both the shared list and the library's own copy; doing only one would leave
    // the two disagreeing. It returns at once, so a clearing call gets the confirmation and not a
    // list of paths.
    if (isTrue(call.arguments, "clear")) {
        LibraryModel::recentFolderList().clear();
        library.setRecentFolders({});
        co_return textReply("Cleared Open Recent.");
    }
    JSONValue::Array paths;
    for (const auto& folder : library.recentFolders()) paths.emplace_back(folder.string());
    co_return textReply(jsonReply(JSONValue(std::move(paths))));
}

// The arguments apply in a fixed order: none, all, paths, step. Each of the first three replaces
// the selection, so with both none and all set everything ends up selected. With no arguments the
// call changes nothing and just reports the current selection. A shown card takes the whole call;
// the library is then left alone.
QCoro::Task<AgentToolbox::Reply> AgentToolbox::selectPhotos(ToolCall call) {
    const auto& arguments = call.arguments;
    const auto paths = stringArray("paths", arguments);
    const auto stepValue = arguments.find("step");
    std::optional<int> step;
    // lround rounds halves away from zero: 1.5 moves by 2, while -0.4 becomes 0. A step of 0 still
    // counts as given, unlike a missing one.
    if (stepValue != arguments.end() && stepValue->second.numberValue())
        step = static_cast<int>(std::lround(*stepValue->second.numberValue()));

    if (const auto card = shownCard(model())) {
        if (isTrue(arguments, "none")) card->setSelection({});
        if (isTrue(arguments, "all")) card->selectAll();
        if (paths) {
            // Both the requested paths and the card's own URLs go through resolvedPhoto, so two
            // spellings that resolve alike still match.
            std::set<Path> wanted;
            for (const auto& path : *paths) wanted.insert(resolvedPhoto(expandingTilde(path)));
            std::set<DeviceGalleryModel::ItemID> matching;
            for (const auto& item : card->shownItems()) {
                // An item can hold several URLs, and naming one of them is enough to select it.
                // The loop stops at the first match because the item's id is already in the set.
                for (const auto& url : item.urls()) {
                    if (!wanted.contains(resolvedPhoto(url))) continue;
                    matching.insert(item.id);
                    break;
                }
            }
            const std::set<std::string> distinct(paths->begin(), paths->end());
            // Repeated strings count once: a path passed twice gives one distinct text and one
            // matching item, which passes. With a second path that is not on the card, two texts
            // face one item and the call fails before the paths alter the selection.
            if (distinct.size() != matching.size())
                throw AgentToolError("Some paths are not photos shown on " + card->volume().name + ".");
            card->setSelection(std::move(matching));
        }
        if (step) card->moveFocus(*step);
        co_return textReply("Selected " + std::to_string(card->selectedItems().size()) + " of " +
                            std::to_string(card->shownItems().size()) + " photos on " + card->volume().name + ".");
    }

    auto& library = model().library();
    if (isTrue(arguments, "none")) library.setSelection({});
    if (isTrue(arguments, "all")) {
        std::set<Path> all;
        for (const auto& asset : library.visibleAssets()) all.insert(asset.url);
        library.setSelection(std::move(all));
    }
    if (paths) {
        // The order of urls matters beyond the set built from it, since its first element takes
        // the focus. An empty list empties the selection and leaves the focus alone, because
        // front() needs at least one element.
        const auto urls = libraryPhotoURLs(*paths);
        library.setSelection(std::set<Path>(urls.begin(), urls.end()));
        if (!urls.empty()) library.setFocusedURL(urls.front());
    }
    if (step) {
        model().moveSelection(*step);
        // In develop mode the reply waits until the editor's photo has loaded, so the next tool
        // call doesn't meet a half-loaded one. The editor is asked for only after the move, which
        // may have changed its photo.
        if (model().mode() == AppMode::develop && model().editor()) {
            auto waiting = waitForEditorPhoto(model().editor()->url());
            const auto loaded = co_await waiting;
            co_return textReply("Opened " + loaded->url().filename().string() + ".");
        }
    }
    const auto& current = model().library();
    auto text = "Selected " + std::to_string(current.selectedURLs().size()) + " of " +
                std::to_string(current.visibleAssets().size()) + " photos";
    if (current.focusedURL()) text += "; focused " + current.focusedURL()->filename().string();
    co_return textReply(text + ".");
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::openPhoto(ToolCall call) {
    const auto url = requiredFileURL("path", call.arguments);
    std::error_code error;
    // An existence check that fails with an error also returns false, so it is reported as not
    // found. Nothing in the model has changed at this point.
    if (!std::filesystem::exists(url, error)) throw AgentToolError("File not found: " + url.string());

    if (const auto card = shownCard(model())) {
        const auto wanted = resolvedPhoto(url);
        // This searches items(), where selectPhotos matches against shownItems(), so the photo
        // need not be among the shown ones. If no item has the path, control falls through to the
        // library branch below.
        for (const auto& item : card->items()) {
            bool named = false;
            for (const auto& itemURL : item.urls()) named = named || resolvedPhoto(itemURL) == wanted;
            if (!named) continue;
            const auto volumeName = card->volume().name;
            model().openMediaItem(item);
            // The wait is for the item's primary URL, whichever of its files was asked for, so the
            // reply may name another file than the path passed in.
            auto waiting = waitForEditorPhoto(item.primary().url);
            const auto loaded = co_await waiting;
            co_return textReply("Showing " + loaded->url().string() + " (from " + volumeName + ") in the editor.");
        }
    }

    const auto photoFolder = url.parent_path();
    const auto& shownFolder = model().library().folder();
    // The folder is opened only when it isn't the shown one already, which spares a reload. It
    // passes HistoryRecording::skip, where openFolder passes visit, as the folder here is only a
    // means to reach the photo.
    if (!shownFolder || !samePhoto(*shownFolder, photoFolder)) {
        auto opening = model().openFolder(photoFolder, true, HistoryRecording::skip);
        co_await opening;
    }
    model().openPhoto(url);
    auto waiting = waitForEditorPhoto(url);
    const auto loaded = co_await waiting;

    const auto& capabilities = loaded->capabilities();
    // Capabilities may be absent even once the photo has loaded; the size then reads 0 and the
    // kind falls back to bitmap.
    const auto width = capabilities ? capabilities->pixelSize.width : 0;
    const auto height = capabilities ? capabilities->pixelSize.height : 0;
    const bool raw = capabilities && capabilities->kind == tessaly::SourceKind::raw;
    const auto summary = loaded->metadata() ? loaded->metadata()->exposureSummary() : std::string();
    // Whole pixels: the size is held in doubles.
    co_return textReply("Showing " + loaded->url().string() + " in the editor (" + std::to_string(std::llround(width)) +
                        "\u00d7" + std::to_string(std::llround(height)) + ", " + (raw ? "RAW" : "bitmap") + "). " +
                        summary);
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::showInFinder(ToolCall call) {
    std::vector<Path> files;
    for (const auto& path : stringArray("paths", call.arguments).value_or(std::vector<std::string>{}))
        files.push_back(expandingTilde(path));
    // A missing paths argument and an empty list both arrive here as an empty vector. The paths
    // were only tilde-expanded, so their existence is not checked in this method.
    if (files.empty()) throw AgentToolError("Nothing to show.");
    // Taken now because files is moved into showItems below, and the reply still needs the number.
    const auto count = files.size();
    // Held for the call, so a manager swapped meanwhile still answers this one.
    auto manager = fileManager_ ? fileManager_ : std::make_shared<const platform::workspace::FileManager>();
    auto showing = manager->showItems(std::move(files));
    co_await showing;
    co_return textReply("Revealed " + std::to_string(count) + " item(s) in File Manager.");
}

} // namespace vodaz
