/*
 * Runs agent tool calls and manages the photo sessions they work on. A call is matched to its row,
 * the handler turns path arguments into photo URLs, and session() supplies an editing session: the
 * editor's own if it shows the photo, else a headless one that is reused or loaded. Headless
 * sessions are kept in a short list, least recently used first, and saved after the handler ends,
 * whether or not it failed. Edits that cannot be saved go to the app as unsaved documents. State
 * reached through the model must be fetched again after an await, since it can change meanwhile.
 */
#include "VodazVivo/agent-tools/AgentToolbox.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <unordered_map>

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

#include "Olvani/AgentToolCatalog.h"
#include "Tessaly/media/MediaScanner.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

// The pointer refers into the map, so it is valid only while the arguments stay alive and unmoved.
const olvani::JSONValue* argument(const AgentToolbox::Arguments& arguments, std::string_view key) {
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &found->second;
}

std::string missing(std::string_view key) { return "Missing " + std::string(key); }

// The home folder of the named user; none when there is no such user.
std::optional<std::string> homeOf(const std::string& user) {
    // sysconf returns -1 when the system states no limit, hence the fallback size.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the buffer was too small, so it is doubled and the lookup repeated. Other
    // failures end the loop with found still null.
    while (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir) return std::nullopt;
    // pw_dir points into the local buffer, so the text must be copied before returning.
    return std::string(found->pw_dir);
}

} // namespace

// The library's photos by the form samePhoto compares, built at most once per call. The
// listed URLs are tried first as written, which needs no file-system access; only a photo
// not found so resolves every listed URL.
class AgentToolbox::LibraryIndex {
public:
    explicit LibraryIndex(const LibraryModel& library) : library_(library) {}

    // Expects a path that has already been through resolvedPhoto. Returns the URL as the library
    // writes it, which can differ from the one passed in.
    std::optional<Path> find(const Path& resolved) {
        if (!written_) {
            written_.emplace();
            // try_emplace keeps the first asset if two have the same standardized form.
            for (const auto& asset : library_.assets()) written_->try_emplace(standardized(asset.url).native(), asset.url);
        }
        // A listed URL already in resolved form names this photo only if it is that form.
        if (const auto hit = written_->find(resolved.native()); hit != written_->end()) return hit->second;
        // With a library entry "/photos/link/a.jpg" where link points to "/data", the resolved
        // "/data/a.jpg" misses the first map but is found here, and the entry's own spelling is
        // returned.
        if (!resolved_) {
            resolved_.emplace();
            for (const auto& asset : library_.assets())
                resolved_->try_emplace(resolvedPhoto(asset.url).native(), asset.url);
        }
        if (const auto hit = resolved_->find(resolved.native()); hit != resolved_->end()) return hit->second;
        return std::nullopt;
    }

private:
    const LibraryModel& library_;
    // Unset means not built yet, which differs from a map that is empty because the library is;
    // the latter is not built again.
    std::optional<std::unordered_map<std::string, Path>> written_;
    std::optional<std::unordered_map<std::string, Path>> resolved_;
};

AgentToolbox::AgentToolbox(AppModel& model, std::vector<Row> rows) : model_(&model), rows_(std::move(rows)) {}

AgentToolbox::~AgentToolbox() = default;

void AgentToolbox::configureNewMask(veldra::LocalMask& mask, const Arguments& arguments,
                                    const veldra::LocalAdjustments& adjustments) {
    EditorSession::configureNewMask(mask, arguments, adjustments);
}

// With the model gone, work ends as cancelled and not as a tool error. A reference obtained here
// should not be kept across an await.
AppModel& AgentToolbox::model() const {
    if (!model_) throw platform::dispatch::CancellationError();
    return *model_;
}

// --- The dispatcher ---

QCoro::Task<AgentToolbox::Reply> AgentToolbox::call(std::string name, olvani::JSONValue arguments) {
    ToolCall toolCall;
    // Arguments that are no JSON object leave the map empty, so handlers report the ones they need
    // as missing.
    if (auto* object = arguments.objectValue()) toolCall.arguments = std::move(*object);
    std::exception_ptr failure;
    Reply reply;
    try {
        // Records the error the app already shows, so that throwIfAppError does not blame this
        // call for it.
        toolCall.errorBaseline = model().errorMessage();
        const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.name == name; });
        if (row == rows_.end()) throw AgentToolError("Unknown tool " + name);
        auto running = row->handler(*this, std::move(toolCall));
        reply = co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    // Also after a failure: edits a handler made before it threw are saved.
    if (model_) flushHeadlessSessions();
    if (failure) std::rethrow_exception(failure);
    co_return reply;
}

// Tells whether a call is an undoable edit of the photo open in the editor. The set_rating tool
// counts whatever photos it names, and the select action of edit_mask does not count.
bool AgentToolbox::touchesEditorPhoto(const olvani::AgentTool& tool, const olvani::JSONValue& arguments) {
    if (!tool.undoable) return false;
    const auto* object = arguments.objectValue();
    if (tool.name == "edit_mask" && object) {
        if (const auto* action = argument(*object, "action"); action && action->stringValue() &&
                                                              *action->stringValue() == "select")
            return false;
    }
    if (tool.name == "set_rating") return true;
    if (!object || !model_ || !model_->editor()) return false;
    std::vector<std::string> candidates;
    if (const auto* path = argument(*object, "path"); path && path->stringValue())
        candidates.push_back(*path->stringValue());
    if (auto paths = stringArray("paths", *object)) candidates.insert(candidates.end(), paths->begin(), paths->end());
    // Both sides are compared in resolved form, so a tilde or a symbolic link in the argument
    // still matches the editor's photo.
    const auto editorPhoto = resolvedPhoto(model_->editor()->url());
    return std::any_of(candidates.begin(), candidates.end(), [&](const std::string& candidate) {
        return resolvedPhoto(expandingTilde(candidate)) == editorPhoto;
    });
}

AgentToolbox::Reply AgentToolbox::textReply(std::string text) {
    Reply reply;
    reply.push_back(olvani::AgentContent::text(std::move(text)));
    return reply;
}

// --- Arguments and photos ---

AgentToolbox::Path AgentToolbox::expandingTilde(const std::string& path) {
    // "~/a.jpg" has an empty user and takes HOME, "~guest/a.jpg" looks up guest, and a bare "~"
    // becomes the home folder itself. If no home is found, the path stays as written.
    if (path.empty() || path.front() != '~') return path;
    const auto slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::optional<std::string> home;
    if (user.empty()) {
        if (const char* variable = std::getenv("HOME"); variable && *variable) home = variable;
    } else {
        home = homeOf(user);
    }
    if (!home) return path;
    return slash == std::string::npos ? Path(*home) : Path(*home + path.substr(slash));
}

AgentToolbox::Path AgentToolbox::resolvedPhoto(const Path& url) {
    const auto plain = standardized(url);
    std::error_code error;
    // Resolves symbolic links in the part of the path that exists and keeps the rest, so a missing
    // file is no error. When the file system does fail, the unresolved form is used.
    auto resolved = std::filesystem::weakly_canonical(plain, error);
    return error ? plain : resolved;
}

bool AgentToolbox::samePhoto(const Path& a, const Path& b) { return resolvedPhoto(a) == resolvedPhoto(b); }

bool AgentToolbox::isShownInEditor(const Path& url) const {
    const auto& editor = model().editor();
    return editor && samePhoto(editor->url(), url);
}

// For files that need not exist yet, such as an export target; requiredPhotoURL also checks for a
// supported photo. An empty string counts as missing.
AgentToolbox::Path AgentToolbox::requiredFileURL(std::string_view key, const Arguments& arguments) {
    const auto* value = argument(arguments, key);
    if (!value || !value->stringValue() || value->stringValue()->empty()) throw AgentToolError(missing(key));
    return expandingTilde(*value->stringValue());
}

// None means missing or no array. Elements that are not strings are dropped, so a list holding
// only numbers gives an empty list, not none.
std::optional<std::vector<std::string>> AgentToolbox::stringArray(std::string_view key, const Arguments& arguments) {
    const auto* value = argument(arguments, key);
    if (!value || !value->arrayValue()) return std::nullopt;
    std::vector<std::string> strings;
    for (const auto& element : *value->arrayValue())
        if (const auto* text = element.stringValue()) strings.push_back(*text);
    return strings;
}

AgentToolbox::Path AgentToolbox::requiredPhotoURL(std::string_view key, const Arguments& arguments) const {
    const auto* value = argument(arguments, key);
    if (!value || !value->stringValue() || value->stringValue()->empty()) throw AgentToolError(missing(key));
    return photoURL(*value->stringValue());
}

std::vector<AgentToolbox::Path> AgentToolbox::requiredPhotoURLs(std::string_view key,
                                                                const Arguments& arguments) const {
    const auto paths = stringArray(key, arguments);
    if (!paths || paths->empty()) throw AgentToolError(missing(key));
    // One index serves the whole list, so the library is resolved at most once however many paths
    // are given.
    LibraryIndex index(model().library());
    std::vector<Path> urls;
    std::vector<std::string> seen;
    for (const auto& path : *paths) {
        auto url = photoURL(path, index);
        // Two spellings of one photo, such as a link and its target, have the same resolved form.
        // Only the first is kept, at its place in the order.
        auto resolved = resolvedPhoto(url).native();
        if (std::find(seen.begin(), seen.end(), resolved) != seen.end()) continue;
        seen.push_back(std::move(resolved));
        urls.push_back(std::move(url));
    }
    return urls;
}

AgentToolbox::Path AgentToolbox::photoURL(const std::string& path) const {
    LibraryIndex index(model().library());
    return photoURL(path, index);
}

AgentToolbox::Path AgentToolbox::photoURL(const std::string& path, LibraryIndex& index) const {
    const Path url = expandingTilde(path);
    std::error_code error;
    // The error code overloads do not throw; a path that cannot be examined is reported as
    // missing.
    if (!std::filesystem::exists(url, error) || std::filesystem::is_directory(url, error))
        throw AgentToolError("No photo at " + url.string() + ".");
    if (!tessaly::MediaScanner::isSupportedImage(url))
        throw AgentToolError(url.filename().string() + " is not a photo Vodaz can open.");
    // Prefers the library's own spelling, so the URL agrees with the listed asset. A photo outside
    // the library is allowed and keeps its given path.
    if (auto listed = index.find(resolvedPhoto(url))) return std::move(*listed);
    return url;
}

// Unlike photoURL, accepts only photos the library lists, and one that is not listed fails the
// whole call. The result has one URL per path in the same order, with repeats kept.
std::vector<AgentToolbox::Path> AgentToolbox::libraryPhotoURLs(const std::vector<std::string>& paths) const {
    LibraryIndex index(model().library());
    std::vector<Path> urls;
    urls.reserve(paths.size());
    for (const auto& path : paths) {
        const auto url = expandingTilde(path);
        auto listed = index.find(resolvedPhoto(url));
        if (!listed)
            throw AgentToolError(url.filename().string() +
                                 " is not in the folder shown in the library (or hidden by the filter).");
        urls.push_back(std::move(*listed));
    }
    return urls;
}

// --- Guards ---

void AgentToolbox::ensureNoBatchRunning() const {
    if (const auto& batch = model().batch(); batch && batch->isRunning())
        throw AgentToolError("Another operation (\u201C" + batch->title().toStdString() + "\u201D) is still running.");
}

void AgentToolbox::throwIfAppError(const ToolCall& call) const {
    auto& app = model();
    const auto message = app.errorMessage();
    // A message equal to the one recorded at the start is taken for the old one and stays on
    // display.
    if (!message || message == call.errorBaseline) return;
    const auto title = app.errorTitle();
    // Cleared before the throw, so the error goes to the agent and does not also remain in the
    // app.
    app.setErrorMessage(std::nullopt);
    throw AgentToolError((title + QStringLiteral(": ") + *message).toStdString());
}

// --- Sessions ---

QCoro::Task<> AgentToolbox::sleep(std::chrono::milliseconds delay) const {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    auto future = promise->future();
    model().clock()->after(delay, [promise] { promise->finish(); });
    // Leaves the clock's callback as the sole owner of the promise. If the clock discards the
    // callback, the promise is destroyed unfinished, which cancels the future and ends the wait; a
    // reference kept here would make it hang.
    promise.reset();
    co_await future;
    // A clock that drops the task unrun ends the wait as cancelled.
    if (future.isCanceled()) throw platform::dispatch::CancellationError();
}

QCoro::Task<std::shared_ptr<EditorSession>> AgentToolbox::waitForEditorPhoto(
    Path url, platform::dispatch::CancellationToken cancellation) {
    for (int attempt = 0; attempt < editorPollAttempts; ++attempt) {
        // The editor is fetched anew on each attempt, as it may not show the photo yet or may have
        // been replaced. A load error counts only if it belongs to this photo.
        if (const auto editor = model().editor(); editor && samePhoto(editor->url(), url)) {
            if (editor->isLoaded()) co_return editor;
            if (const auto& loadError = editor->loadError()) throw AgentToolError(*loadError);
        }
        auto sleeping = sleep(editorPollInterval);
        co_await sleeping;
        cancellation.checkCancellation();
    }
    // Reached after editorPollAttempts rounds, with a pause of editorPollInterval after each.
    throw AgentToolError("Timed out opening the photo.");
}

// Yields a loaded session for the photo or throws. The loop starts again when another session took
// the photo over during loading, so callers get that one and not a second session beside it.
QCoro::Task<std::shared_ptr<EditorSession>> AgentToolbox::session(Path url) {
    for (;;) {
        if (isShownInEditor(url)) {
            // A headless session of the same photo must go first, with its edits flushed, or two
            // sessions could write to one photo.
            dropHeadless(url);
            auto waiting = waitForEditorPhoto(model().editor()->url());
            co_return co_await waiting;
        }
        if (auto cached = headlessSession(url)) co_return cached;

        auto& app = model();
        // This removes the kept edits from the app, so the paths below that give up the new
        // session have to put them back.
        auto document = app.takeUnsavedDocument(url);
        EditorSession::Services services;
        services.clock = app.clock();
        auto loaded = EditorSession::make(url, app.processor(), app.sidecars(), app.segmentation(), document, nullptr,
                                          std::move(services));
        // Captures the model pointer and not the toolbox, and tests it, because a save can come
        // after the model is gone.
        loaded->setOnSaved([model = model_](const Path& saved, const veldra::RecipeDocument& edits) {
            if (model) model->library().updateAsset(saved, edits);
        });
        auto loading = loaded->load();
        co_await loading;

        // Fetched again because the model may have disappeared during the load; the earlier
        // reference must not be used from here on.
        auto& after = model();
        if (const auto& loadError = loaded->loadError()) {
            if (document) after.setUnsavedDocument(std::move(document), url);
            throw AgentToolError("Couldn\u2019t open " + url.filename().string() + ": " + *loadError);
        }
        // The editor or another call took the photo over while it loaded: that session wins,
        // and the document taken above goes back unless a newer one was kept meanwhile.
        if (isShownInEditor(url) || std::any_of(headless_.begin(), headless_.end(), [&](const auto& cached) {
                return samePhoto(cached->url(), url);
            })) {
            if (document && !after.unsavedDocuments().contains(url)) after.setUnsavedDocument(std::move(document), url);
            continue;
        }
        headless_.push_back(loaded);
        while (headless_.size() > headlessLimit) {
            // The front is the least recently used session, since headlessSession moves a reused
            // one to the back. The local pointer keeps it alive while it is flushed outside the
            // list.
            const auto evicted = headless_.front();
            headless_.erase(headless_.begin());
            flushSession(*evicted);
        }
        co_return loaded;
    }
}

// Takes the cached session out of the list and puts it back at the end only if it still agrees
// with the app's document. A null return therefore also means that a stale session was dropped,
// and session() loads a new one.
std::shared_ptr<EditorSession> AgentToolbox::headlessSession(const Path& url) {
    const auto found =
        std::find_if(headless_.begin(), headless_.end(), [&](const auto& cached) { return samePhoto(cached->url(), url); });
    if (found == headless_.end()) return nullptr;
    auto cached = *found;
    headless_.erase(found);

    auto& app = model();
    // Without a document the photo counts as unedited, so the session must hold the default
    // recipe. If its capabilities are unknown, it counts as out of step.
    const auto inStep = [&](const std::optional<veldra::RecipeDocument>& document) {
        if (document) return document->recipe == cached->recipe();
        const auto& capabilities = cached->capabilities();
        return capabilities && EditorSession::defaultRecipe(*capabilities) == cached->recipe();
    };
    auto document = app.currentDocument(cached->url());
    if (!inStep(document)) {
        // Pending edits of a call still running are no stale recipe: saved, the session is in
        // step again and is kept; a session without them is stale and goes.
        if (!cached->saveStatus().hasUnsavedChanges) return nullptr;
        flushSession(*cached);
        document = app.currentDocument(cached->url());
        if (!inStep(document)) return nullptr;
    }
    // Different annotations do not make the session stale: it takes over the document's and is
    // saved, which avoids a reload.
    if (document && document->annotations != cached->annotations()) {
        cached->setAnnotations(document->annotations);
        cached->scheduleSave(true);
        if (cached->saveStatus().hasUnsavedChanges) cached->save();
    }
    headless_.push_back(cached);
    return cached;
}

veldra::RecipeDocument AgentToolbox::document(const EditorSession& session) const {
    return veldra::RecipeDocument(model().sidecars().sourceReference(session.url()), session.recipe(),
                                  session.annotations());
}

// Edits still pending after the save are handed to the app as an unsaved document, which session()
// picks up when the photo is next opened.
void AgentToolbox::flushSession(EditorSession& session) {
    if (!session.saveStatus().hasUnsavedChanges) return;
    session.save();
    if (session.saveStatus().hasUnsavedChanges) model().setUnsavedDocument(document(session), session.url());
}

void AgentToolbox::flushHeadlessSessions() {
    // A save may call back into the library, which must not change the list under the loop.
    const auto sessions = headless_;
    for (const auto& session : sessions) {
        if (!session->saveStatus().hasUnsavedChanges) continue;
        session->save();
        // Sets the unsaved document if the save did not go through and clears it if it did, so no
        // outdated copy stays behind.
        model().setUnsavedDocument(
            session->saveStatus().hasUnsavedChanges ? std::optional(document(*session)) : std::nullopt, session->url());
    }
}

// The sessions are collected first and flushed only after the list is settled, because a save may
// call back while the list is being rearranged.
void AgentToolbox::dropHeadless(const Path& url) {
    std::vector<std::shared_ptr<EditorSession>> dropped;
    std::erase_if(headless_, [&](const auto& cached) {
        if (!samePhoto(cached->url(), url)) return false;
        dropped.push_back(cached);
        return true;
    });
    for (const auto& session : dropped) flushSession(*session);
}

} // namespace vodaz
