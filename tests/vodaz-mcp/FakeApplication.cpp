// A stand-in for Vodaz+ in the bridge's tests, on Olvani's own socket code: serves the agent
// socket where the environment puts it, records every line it reads, and answers with canned
// replies. Set up through the environment, so it behaves the same when the bridge starts it:
//   FAKE_APP_RECORD  file that receives each request line read
//   FAKE_APP_STARTS  file that receives this process's id once it listens
//   FAKE_APP_MODE    "normal", "no-token" (writes no token file) or "close-after-read"
//   FAKE_APP_HOLD    a file whose appearance each tool reply waits for
// Replies: the greeting gets an empty success; render_preview an image and a text; any other
// tool the text "ran <tool> <arguments as JSON>". It ends itself after a minute.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "Olvani/AgentEndpoint.h"
#include "Olvani/AgentRequest.h"
#include "Olvani/AgentResponse.h"
#include "Olvani/LineSocket.h"

using namespace olvani;

namespace {

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::mutex recordLock;

void record(const std::string& line) {
    const auto file = setting("FAKE_APP_RECORD");
    if (file.empty()) return;
    std::lock_guard guard(recordLock);
    std::ofstream(file, std::ios::app) << line << '\n';
}

// Waits until the hold file exists (at most a minute), when one is set.
void waitForRelease() {
    const auto hold = setting("FAKE_APP_HOLD");
    if (hold.empty()) return;
    for (int waited = 0; waited < 6000 && !std::filesystem::exists(hold); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void serve(int fd, const std::string& token, const std::string& mode) {
    LineReader reader(fd);
    while (auto line = reader.readLine()) {
        record(*line);
        if (mode == "close-after-read") break;
        AgentResponse response;
        try {
            const auto request = decodeJSON<AgentRequest>(*line);
            if (request.token != token) {
                response = AgentResponse::error(request.id, "Invalid session token.");
            } else if (request.tool == AgentRequest::helloTool) {
                response = AgentResponse{request.id, {}, false};
            } else {
                waitForRelease();
                if (request.tool == "render_preview") {
                    response = AgentResponse{request.id,
                                             {AgentContent::image("/9j/4AAQSkZJRg==", "image/jpeg"), AgentContent::text("1024 x 683")},
                                             false};
                } else {
                    response = AgentResponse{request.id, {AgentContent::text("ran " + request.tool + " " + request.arguments.jsonString())},
                                             false};
                }
            }
        } catch (const DecodingError&) {
            response = AgentResponse::error(0, "Malformed request.");
        }
        try {
            LineSocket::writeLine(fd, encodeJSON(response));
        } catch (const LineSocket::SocketError&) {
            break;
        }
    }
    ::close(fd);
}

}  // namespace

int main() {
    const auto mode = setting("FAKE_APP_MODE").empty() ? std::string("normal") : setting("FAKE_APP_MODE");
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        std::_Exit(0);
    }).detach();

    std::string token;
    if (mode == "no-token") {
        std::filesystem::create_directories(AgentEndpoint::directoryURL());
    } else {
        token = AgentEndpoint::prepare();
    }
    const int listener = LineSocket::listen(AgentEndpoint::socketURL());
    if (const auto starts = setting("FAKE_APP_STARTS"); !starts.empty()) {
        std::ofstream(starts, std::ios::app) << ::getpid() << '\n';
    }
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::thread(serve, connection, token, mode).detach();
    }
}
