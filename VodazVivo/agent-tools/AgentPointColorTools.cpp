// edit_point_color and targeted_adjust: the session's own operations on the photo at "path".

#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

using Body = QCoro::Task<std::string> (EditorSession::*)(AgentToolbox::Arguments);

// The photo is found and opened before the body starts, so a bad path throws here and no edit is
// begun.
QCoro::Task<AgentToolbox::Reply> runOnSession(AgentToolbox& toolbox, AgentToolbox::ToolCall call, Body body) {
    auto resolving = toolbox.session(toolbox.requiredPhotoURL("path", call.arguments));
    const auto photoSession = co_await resolving;
    // The path must be read before this move hands the arguments over. The shared session pointer
    // in the coroutine frame keeps the session alive until the body ends, even if the toolbox
    // evicts it meanwhile.
    auto running = ((*photoSession).*body)(std::move(call.arguments));
    auto summary = co_await running;
    co_return AgentToolbox::textReply(photoSession->url().string() + ": " + summary);
}

} // namespace

QCoro::Task<AgentToolbox::Reply> AgentToolbox::editPointColor(ToolCall call) {
    return runOnSession(*this, std::move(call), &EditorSession::editPointColor);
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::targetedAdjust(ToolCall call) {
    return runOnSession(*this, std::move(call), &EditorSession::targetedAdjust);
}

} // namespace vodaz
