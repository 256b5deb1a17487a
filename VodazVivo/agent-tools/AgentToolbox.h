#pragma once

// Runs the agent's tools on the main thread against the application model. A tool that works
// on one photo names it by path; the photo is edited in the editor's session when the editor
// shows it, else in a background session that is saved when the call ends.
//
// Main thread only. The model outlives the toolbox.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QCoro/QCoroTask>

#include "Olvani/AgentResponse.h"
#include "Olvani/JSONValue.h"
#include "VodazVivo/agent-tools/AgentToolError.h"
#include "recipe/LocalMask.h"

namespace vodaz {

class AppModel;
class EditorSession;

class AgentToolbox {
public:
    using Path = std::filesystem::path;
    using Arguments = olvani::JSONValue::Object;

    explicit AgentToolbox(AppModel& model);
    ~AgentToolbox();
    AgentToolbox(const AgentToolbox&) = delete;
    AgentToolbox& operator=(const AgentToolbox&) = delete;

    // The new mask's settings from an agent's arguments (EditorSession::configureNewMask).
    static void configureNewMask(veldra::LocalMask& mask, const Arguments& arguments,
                                 const veldra::LocalAdjustments& adjustments);

    // Runs the tool on arguments the catalogue has validated: its reply, or the AgentToolError
    // (or other error) that the agent receives. Background sessions are saved whether it
    // returned or threw. An unknown name throws "Unknown tool <name>".
    QCoro::Task<std::vector<olvani::AgentContent>> call(std::string name, Arguments arguments);

    // The photo of a non-empty string argument; throws "Missing <key>" or what photoURL throws.
    Path requiredPhotoURL(std::string_view key, const Arguments& arguments) const;
    // An existing photo file this application opens, tilde-expanded; the library's own URL of
    // it when the library lists it.
    Path photoURL(const std::string& path) const;
    // Whether two URLs name the same file once standardised and with links resolved.
    static bool samePhoto(const Path& a, const Path& b);
    // The session to work on the photo in: the editor's once it has loaded, when the editor
    // shows the photo; else a background session loaded now, saved by the call's end.
    QCoro::Task<std::shared_ptr<EditorSession>> session(Path url);
    // Saves each background session with pending edits now; a document whose save failed is
    // left with the application model. The sessions are then released.
    void flushHeadlessSessions();

private:
    AppModel& model_;
    std::vector<std::shared_ptr<EditorSession>> headless_;
};

} // namespace vodaz
