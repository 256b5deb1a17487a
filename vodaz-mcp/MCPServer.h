#pragma once

// MCP over standard input and output: JSON-RPC 2.0, one message a line. Serves initialize,
// ping, tools/list and tools/call; answers no notification; echoes request ids verbatim.
// Every line written is one whole message, written under a lock, and nothing else is
// written to the output.
//
// Tool calls run on threads of their own, so ping and tools/list are answered while a call
// waits on the application; the call function itself serialises what reaches it.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Olvani/AgentResponse.h"
#include "Olvani/JSONValue.h"
#include "Olvani/LineSocket.h"

namespace vodaz {

class MCPServer {
public:
    // Blocks until the call is answered; never throws.
    using CallFunction = std::function<olvani::AgentResponse(const std::string& tool, const olvani::JSONValue& arguments)>;
    // Receives the client's label (its title, else its name) when it initializes, on the
    // reading thread before any later message is read, so it must return at once.
    using InitializeHook = std::function<void(const std::string& clientLabel)>;

    // The protocol versions spoken, newest first.
    static const std::vector<std::string>& supportedProtocolVersions();

    // A message longer than `maximumMessageLength` bytes is answered with an error and skipped.
    MCPServer(std::string version, CallFunction call, InitializeHook initializeHook,
              std::size_t maximumMessageLength = olvani::LineReader::defaultMaximumLineLength);

    // Reads messages from `input` and answers on `output` until the input ends.
    void run(int input, int output);

    // Takes the output lock for good, so the process can end without cutting a line short.
    void holdOutput();

    // One incoming line; public so tests can drive the server without descriptors.
    void handleLine(std::string_view line);

private:
    void reply(const std::string& id, const olvani::JSONValue& result);
    void replyError(const std::string& id, int code, const std::string& message);
    void write(const std::string& message);
    void callTool(const std::string& id, const olvani::JSONValue& params);

    std::string version_;
    CallFunction call_;
    InitializeHook initializeHook_;
    std::size_t maximumMessageLength_;
    std::string toolsListResult_;  // built once: the list never changes
    int output_ = -1;
    std::mutex outputLock_;
};

}  // namespace vodaz
