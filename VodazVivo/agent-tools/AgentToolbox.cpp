#include "VodazVivo/agent-tools/AgentToolbox.h"

#include <pwd.h>

#include <cstdlib>
#include <system_error>

#include <QPointer>

#include "Tessaly/media/MediaScanner.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

const olvani::JSONValue* argument(const AgentToolbox::Arguments& arguments, std::string_view key) {
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &found->second;
}

// "~" and "~/..." under the user's home folder, "~name/..." under that user's.
std::filesystem::path expandingTilde(const std::string& path) {
    if (path.empty() || path.front() != '~') return path;
    const auto slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string home;
    if (user.empty()) {
        if (const char* variable = std::getenv("HOME")) home = variable;
    } else if (const passwd* entry = getpwnam(user.c_str())) {
        home = entry->pw_dir;
    }
    if (home.empty()) return path;
    return slash == std::string::npos ? std::filesystem::path(home) : std::filesystem::path(home + path.substr(slash));
}

std::filesystem::path resolvedPhoto(const std::filesystem::path& url) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(standardized(url), error);
    return error ? standardized(url) : standardized(resolved);
}

// The tools this toolbox runs: the body takes the session of the photo at "path".
using Body = QCoro::Task<std::string> (EditorSession::*)(AgentToolbox::Arguments);
struct Row {
    std::string_view name;
    Body body;
};
constexpr Row rows[] = {
    {"edit_point_color", &EditorSession::editPointColor},
    {"targeted_adjust", &EditorSession::targetedAdjust},
};

} // namespace

AgentToolbox::AgentToolbox(AppModel& model) : model_(model) {}

AgentToolbox::~AgentToolbox() = default;

void AgentToolbox::configureNewMask(veldra::LocalMask& mask, const Arguments& arguments,
                                    const veldra::LocalAdjustments& adjustments) {
    EditorSession::configureNewMask(mask, arguments, adjustments);
}

QCoro::Task<std::vector<olvani::AgentContent>> AgentToolbox::call(std::string name, Arguments arguments) {
    const Row* row = nullptr;
    for (const auto& candidate : rows)
        if (candidate.name == name) row = &candidate;
    std::exception_ptr failure;
    std::string reply;
    try {
        if (!row) throw AgentToolError("Unknown tool " + name);
        const auto url = requiredPhotoURL("path", arguments);
        auto resolving = session(url);
        const auto photoSession = co_await resolving;
        auto running = ((*photoSession).*(row->body))(std::move(arguments));
        reply = photoSession->url().string() + ": " + co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    flushHeadlessSessions();
    if (failure) std::rethrow_exception(failure);
    co_return std::vector{olvani::AgentContent::text(std::move(reply))};
}

AgentToolbox::Path AgentToolbox::requiredPhotoURL(std::string_view key, const Arguments& arguments) const {
    const auto* value = argument(arguments, key);
    if (!value || !value->stringValue() || value->stringValue()->empty())
        throw AgentToolError("Missing " + std::string(key));
    return photoURL(*value->stringValue());
}

AgentToolbox::Path AgentToolbox::photoURL(const std::string& path) const {
    const Path url = expandingTilde(path);
    std::error_code error;
    if (!std::filesystem::exists(url, error) || std::filesystem::is_directory(url, error))
        throw AgentToolError("No photo at " + url.string() + ".");
    if (!tessaly::MediaScanner::isSupportedImage(url))
        throw AgentToolError(url.filename().string() + " is not a photo Vodaz can open.");
    for (const auto& asset : model_.library().assets())
        if (samePhoto(asset.url, url)) return asset.url;
    return url;
}

bool AgentToolbox::samePhoto(const Path& a, const Path& b) { return resolvedPhoto(a) == resolvedPhoto(b); }

QCoro::Task<std::shared_ptr<EditorSession>> AgentToolbox::session(Path url) {
    if (const auto editor = model_.editor(); editor && samePhoto(editor->url(), url)) {
        auto loading = editor->loaded();
        if (co_await loading) co_return editor;
        if (const auto& loadError = editor->loadError()) throw AgentToolError(*loadError);
        // Retired: another photo replaced it in the editor meanwhile.
        auto again = session(std::move(url));
        co_return co_await again;
    }
    for (const auto& session : headless_)
        if (samePhoto(session->url(), url)) co_return session;

    auto document = model_.takeUnsavedDocument(url);
    EditorSession::Services services;
    services.clock = model_.clock();
    auto session = EditorSession::make(url, model_.processor(), model_.sidecars(), model_.segmentation(), document,
                                       nullptr, std::move(services));
    session->setOnSaved([model = QPointer<AppModel>(&model_)](const Path& saved, const veldra::RecipeDocument& edits) {
        if (model) model->library().updateAsset(saved, edits);
    });
    auto loading = session->load();
    co_await loading;
    if (const auto& loadError = session->loadError()) {
        if (document) model_.setUnsavedDocument(std::move(document), url);
        throw AgentToolError("Couldn\u2019t open " + url.filename().string() + ": " + *loadError);
    }
    headless_.push_back(session);
    co_return session;
}

void AgentToolbox::flushHeadlessSessions() {
    // Not cached between calls yet: every background session is saved and released.
    for (const auto& session : std::exchange(headless_, {})) {
        if (!session->saveStatus().hasUnsavedChanges) continue;
        session->save();
        if (session->saveStatus().hasUnsavedChanges)
            model_.setUnsavedDocument(veldra::RecipeDocument(model_.sidecars().sourceReference(session->url()),
                                                             session->recipe(), session->annotations()),
                                      session->url());
        else
            model_.setUnsavedDocument(std::nullopt, session->url());
    }
}

} // namespace vodaz
