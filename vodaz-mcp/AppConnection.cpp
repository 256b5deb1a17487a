/*
 * Carries tool calls to the application as JSON lines over a socket and hands back the decoded
 * answers. A call sends a due greeting, makes sure of a connection, then writes its request and
 * reads the reply. The kind of exception decides what follows a failure: DeliveredFailure ends the
 * call, while a std::exception drops the connection and allows one more attempt. lock_ covers the
 * socket and the ids; clientLock_ covers the label and the greeting flag.
 */
#include "vodaz-mcp/AppConnection.h"

#include <cerrno>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "Olvani/AgentEndpoint.h"
#include "Olvani/AgentRequest.h"
#include "vodaz-mcp/ApplicationLauncher.h"

namespace vodaz {

using olvani::AgentResponse;
using olvani::JSONValue;
using olvani::LineSocket::SocketError;

namespace {

const char* const unreachable = "Could not reach Vodaz+: ";

// A failure after the request line went out whole: reported, never retried.
struct DeliveredFailure {
    // The struct is not derived from std::exception, so the retrying catch in call cannot take it.
    std::string description;
};

}  // namespace

AppConnection::AppConnection() : AppConnection(Options{[] { startApplication(); }}) {}

AppConnection::AppConnection(Options options) : options_(std::move(options)) {}

AppConnection::~AppConnection() {
    reset();
}

void AppConnection::reset() {
    reader_.reset();
    if (fd_ != -1) ::close(fd_);
    fd_ = -1;
}

AgentResponse AppConnection::call(const std::string& tool, const JSONValue& arguments) {
    std::lock_guard guard(lock_);
    greetIfDue();
    std::string lastError;
    // With nothing listening, both attempts start the application and wait the full startWait,
    // about 30 s in all with the defaults. A missing token comes back as a response, not an
    // exception, so it ends the call without a retry.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            ensureConnected();
            return send(tool, arguments);
        } catch (const DeliveredFailure& failure) {
            reset();
            return AgentResponse::error(0, unreachable + failure.description);
        } catch (const std::exception& error) {
            reset();
            lastError = error.what();
        }
    }
    return AgentResponse::error(0, unreachable + lastError);
}

bool AppConnection::setClient(const std::string& label) {
    std::error_code error;
    const bool due = std::filesystem::exists(olvani::AgentEndpoint::socketURL(), error);
    std::lock_guard guard(clientLock_);
    client_ = label;
    // A greeting still due from an earlier setClient stays due even if the socket is gone now.
    greetingDue_ = greetingDue_ || due;
    return due;
}

void AppConnection::greet() {
    std::lock_guard guard(lock_);
    greetIfDue();
}

void AppConnection::greetIfDue() {
    {
        std::lock_guard guard(clientLock_);
        if (!greetingDue_) return;
        // Cleared before sending, so a failed greeting is not tried again. The lock ends with this
        // block because send takes clientLock_ itself.
        greetingDue_ = false;
    }
    try {
        if (fd_ == -1) {
            fd_ = olvani::LineSocket::connect(olvani::AgentEndpoint::socketURL());
            reader_ = std::make_unique<olvani::LineReader>(fd_);
        }
        send(olvani::AgentRequest::helloTool, JSONValue::Object{});
    } catch (...) {
        reset();
    }
}

void AppConnection::ensureConnected() {
    if (fd_ != -1) return;
    const auto socket = olvani::AgentEndpoint::socketURL().string();
    auto connected = [&]() -> bool {
        try {
            fd_ = olvani::LineSocket::connect(socket);
            reader_ = std::make_unique<olvani::LineReader>(fd_);
            return true;
        } catch (const SocketError&) {
            return false;
        }
    };
    if (connected()) return;
    if (options_.startApplication) options_.startApplication();
    const auto deadline = std::chrono::steady_clock::now() + options_.startWait;
    // Tries at least once after the start, even with a startWait of 0; 15 s with pauses of 250 ms
    // allow up to 60 tries.
    for (;;) {
        if (connected()) return;
        std::this_thread::sleep_for(options_.retryPause);
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    throw SocketError("connect (is Vodaz+ installed and AI agent access enabled?)", ECONNREFUSED);
}

AgentResponse AppConnection::send(const std::string& tool, const JSONValue& arguments) {
    // Read for each request, so a changed token is picked up without reconnecting.
    const auto token = olvani::AgentEndpoint::readToken();
    if (!token) {
        return AgentResponse::error(
            0, "Vodaz+ is running but AI agent access is turned off. Turn it on in Vodaz+ \xE2\x80\xBA Settings \xE2\x80\xBA AI Agents.");
    }
    std::optional<std::string> client;
    {
        std::lock_guard guard(clientLock_);
        client = client_;
    }
    // The id is used up even when the write fails: if 7 fails, the retry goes out as 8.
    const olvani::AgentRequest request{nextID_++, *token, tool, arguments, std::move(client)};
    olvani::LineSocket::writeLine(fd_, olvani::encodeJSON(request));

    const auto line = reader_ ? reader_->readLine() : std::nullopt;
    if (!line) {
        throw DeliveredFailure{SocketError("read (Vodaz+ closed the connection)", ECONNRESET).what()};
    }
    try {
        return olvani::decodeJSON<AgentResponse>(*line);
    } catch (const olvani::DecodingError& error) {
        throw DeliveredFailure{error.what()};
    }
}

}  // namespace vodaz
