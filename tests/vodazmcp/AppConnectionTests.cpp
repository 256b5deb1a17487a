// The bridge's connection to the application against an in-process server on the real agent
// socket: what goes out, in which order.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Olvani/AgentEndpoint.h"
#include "Olvani/AgentRequest.h"
#include "Olvani/AgentResponse.h"
#include "Olvani/LineSocket.h"
#include "vodaz-mcp/AppConnection.h"

using olvani::AgentRequest;
using olvani::AgentResponse;
using olvani::JSONValue;
namespace AgentEndpoint = olvani::AgentEndpoint;
namespace LineSocket = olvani::LineSocket;

namespace {

// The agent socket in a fresh runtime folder, served by a thread that answers every request
// with an empty success and records (id, tool) of each.
class FakeApplication {
public:
    // Creates the folder and redirects XDG_RUNTIME_DIR to it, but serves nothing until start().
    // The variable belongs to the whole process, so construct this before the connection under
    // test and keep one instance at a time.
    FakeApplication() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vodaz-run-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        runtime_ = pattern;
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        if (const char* value = std::getenv("XDG_RUNTIME_DIR")) saved_ = value;
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    // The order matters: stop accepting, join the client threads, then restore the environment and
    // delete the folder. A client thread ends when its peer closes, so the AppConnection must be
    // gone first; the tests ensure this by declaring it after this object.
    ~FakeApplication() {
        if (server_.joinable()) {
            // Set before the connect below, so the accept loop finds it true when that connection
            // wakes it.
            stopping_ = true;
            ::close(LineSocket::connect(AgentEndpoint::socketURL()));  // wakes accept
            // From here on nothing adds to `connections_`, so the loop below can walk it without a
            // lock.
            server_.join();
        }
        if (listener_ != -1) ::close(listener_);
        for (auto& connection : connections_) connection.join();
        // A variable that was unset before is removed again rather than left as an empty string.
        if (saved_) {
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        std::filesystem::remove_all(runtime_);
    }

    // Call at most once. The socket listens before the thread starts, so a client can connect as
    // soon as this returns. `token_` is written before any thread exists and only read afterwards,
    // so it needs no lock.
    void start() {
        token_ = AgentEndpoint::prepare();
        listener_ = LineSocket::listen(AgentEndpoint::socketURL());
        server_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                // Checked before the result of accept, because the connection that wakes the loop
                // is a valid one and must be closed, not served.
                if (stopping_) {
                    if (fd >= 0) ::close(fd);
                    return;
                }
                if (fd < 0) continue;
                connections_.emplace_back([this, fd] { serve(fd); });
            }
        });
    }

    // Returns a copy made under the lock, as client threads may still be adding entries.
    std::vector<std::pair<std::int64_t, std::string>> received() {
        std::lock_guard guard(lock_);
        return received_;
    }

private:
    void serve(int fd) {
        olvani::LineReader reader(fd);
        while (auto line = reader.readLine()) {
            const auto request = olvani::decodeJSON<AgentRequest>(*line);
            {
                // Recorded before the reply is written: once a call has returned to the test, its
                // request is certain to be in received().
                std::lock_guard guard(lock_);
                received_.emplace_back(request.id, request.tool);
            }
            // The last value marks an error, so a call that returns without one also proves that
            // the right token was sent.
            LineSocket::writeLine(fd, olvani::encodeJSON(AgentResponse{request.id, {}, request.token != token_}));
        }
        ::close(fd);
    }

    std::filesystem::path runtime_;
    std::optional<std::string> saved_;
    std::string token_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread server_;
    std::vector<std::thread> connections_;
    std::mutex lock_;
    std::vector<std::pair<std::int64_t, std::string>> received_;
};

// The callable does nothing, so the connection cannot launch an application through it; a server
// is there only if the test started one.
vodaz::AppConnection::Options neverStarting() {
    return {[] {}, std::chrono::milliseconds(0), std::chrono::milliseconds(1)};
}

}  // namespace

TEST(AppConnection, TheGreetingGoesOutBeforeTheFirstCall) {
    FakeApplication application;
    application.start();
    vodaz::AppConnection connection(neverStarting());
    ASSERT_TRUE(connection.setClient("Client"));
    // The call takes the connection before the greeting's own thread has run.
    EXPECT_FALSE(connection.call("get_state", JSONValue::Object{}).isError);
    connection.greet();
    EXPECT_FALSE(connection.call("list_presets", JSONValue::Object{}).isError);
    using Sent = std::vector<std::pair<std::int64_t, std::string>>;
    // greet() between the two calls must send nothing, since the first call already carried the
    // greeting; a second one would have taken id 3 and pushed list_presets to 4.
    EXPECT_EQ(application.received(), (Sent{{1, AgentRequest::helloTool}, {2, "get_state"}, {3, "list_presets"}}));

    // A client that introduces itself again is greeted again, once.
    ASSERT_TRUE(connection.setClient("Other"));
    connection.greet();
    EXPECT_FALSE(connection.call("get_state", JSONValue::Object{}).isError);
    // Three earlier requests, the new greeting with id 4 and the call with id 5.
    EXPECT_EQ(application.received().size(), 5u);
    EXPECT_EQ(application.received()[3], (std::pair<std::int64_t, std::string>{4, AgentRequest::helloTool}));
}

TEST(AppConnection, NoGreetingWhereNoApplicationServes) {
    FakeApplication application;  // the runtime folder only
    vodaz::AppConnection connection(neverStarting());
    // False because nothing listens yet. The application started afterwards is not greeted in
    // arrears: its first request is the call itself, with id 1.
    EXPECT_FALSE(connection.setClient("Client"));
    application.start();
    EXPECT_FALSE(connection.call("get_state", JSONValue::Object{}).isError);
    using Sent = std::vector<std::pair<std::int64_t, std::string>>;
    EXPECT_EQ(application.received(), (Sent{{1, "get_state"}}));
}
