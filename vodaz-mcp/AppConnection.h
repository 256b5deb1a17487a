#pragma once

// The bridge's one link to Vodaz+: one request line and one response line per tool call
// over the agent socket, proved by the session token beside it. Connects lazily, starts the
// application when the socket does not answer, and turns every failure into an error
// response, so the MCP side always gets an answer.
//
// A call is tried twice when connecting or writing fails. Once the request line has been
// written whole it is never sent again: the tool may have run, and a second copy would
// repeat an edit, an export or a copy. A write to an application that has quit fails at
// once on Linux, so a connection left from an earlier call is replaced on the second try.
//
// call and greet block and may run on any thread; one lock serialises them, so at most one
// request is on the wire and ids are written in increasing order. A greeting that setClient
// made due is sent by whichever of them takes the lock first, so it always goes out before
// the calls that the client sent after initializing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Olvani/AgentResponse.h"
#include "Olvani/JSONValue.h"
#include "Olvani/LineSocket.h"

namespace vodaz {

class AppConnection {
public:
    struct Options {
        // Starts the application; its result is not used.
        std::function<void()> startApplication;
        std::chrono::milliseconds startWait = std::chrono::seconds(15);
        std::chrono::milliseconds retryPause = std::chrono::milliseconds(250);
    };

    AppConnection();
    explicit AppConnection(Options options);
    ~AppConnection();
    AppConnection(const AppConnection&) = delete;
    AppConnection& operator=(const AppConnection&) = delete;

    olvani::AgentResponse call(const std::string& tool, const olvani::JSONValue& arguments);

    // Stores the client's label for every request from now on; quick, never waits for a call.
    // When the application's socket exists a greeting is due, and the result is true.
    bool setClient(const std::string& label);

    // Sends the due greeting with the stored label, if no call has sent it yet, connecting
    // when needed; never starts the application. Blocks like a call.
    void greet();

private:
    // Under lock_.
    void greetIfDue();
    void ensureConnected();
    olvani::AgentResponse send(const std::string& tool, const olvani::JSONValue& arguments);
    void reset();

    Options options_;
    int fd_ = -1;
    std::unique_ptr<olvani::LineReader> reader_;
    std::int64_t nextID_ = 1;
    std::mutex lock_;
    // Set from the MCP side while a call may hold lock_, so it has a lock of its own.
    std::mutex clientLock_;
    std::optional<std::string> client_;
    bool greetingDue_ = false;
};

}  // namespace vodaz
