// The agent server over a real socket in a private runtime folder, with scripted tools.

#include "VodazVivo/agent-service/AgentServer.h"

#include "Olvani/AgentEndpoint.h"
#include "Olvani/JSONEncoder.h"
#include "Olvani/LineSocket.h"
#include "platform/undo/UndoManager.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace vodaz {
namespace {

namespace fs = std::filesystem;
using olvani::AgentContent;
using olvani::JSONValue;

class Environment : public testing::Environment {
public:
    void SetUp() override {
        // QCoreApplication keeps using argc and argv for as long as it lives, so they are static;
        // plain locals would be gone once SetUp() returns.
        static int argc = 1;
        static char name[] = "agentservice_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }

private:
    QCoreApplication* app_ = nullptr;
};
// The initialiser runs before main(), which registers the environment in time. GoogleTest then
// owns the object and calls its SetUp() before the first test.
const auto* const environment = testing::AddGlobalTestEnvironment(new Environment);

// Pumps the event loop until `done` holds; the bound only keeps a broken build from hanging.
template <typename Done>
bool pumpUntil(Done done) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds without a
    // single event being processed.
    while (!done()) {
        if (timer.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Takes a worker's result while this thread keeps processing events. The worker is waiting for a
// reply whose tool call may itself need this event loop, so a bare get() could leave both sides
// waiting for each other.
template <typename T>
T pumpFor(std::future<T>& future) {
    EXPECT_TRUE(pumpUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return future.get();
}

// A wait a test ends by hand: fire() lets every waiter on
// `co_await qCoro(&trigger, &QTimer::timeout)` go on the next pass of the event loop.
class Trigger : public QTimer {
public:
    // Without single shot, the zero-length timer would time out again on every pass of the event
    // loop.
    Trigger() { setSingleShot(true); }
    void fire() { start(0); }
};

// Tools whose behaviour each test writes.
class ScriptedTools final : public AgentToolRunner {
public:
    // A suspended call still reaches its captures through the lambda stored here. Replace it only
    // when no call is in progress, or the waiting coroutine would resume with its captures
    // destroyed.
    std::function<QCoro::Task<std::vector<AgentContent>>(std::string, JSONValue)> onCall;
    // Given as the answer for every tool and argument alike. It stays true in all these tests, so
    // this answer is not what lets a read pass a changing call.
    bool touches = true;

    bool touchesEditorPhoto(const olvani::AgentTool&, const JSONValue&) override { return touches; }
    QCoro::Task<std::vector<AgentContent>> call(std::string name, JSONValue arguments) override {
        co_return co_await onCall(std::move(name), std::move(arguments));
    }
};

// Goes through the real request type and encoder, so tests do not spell out the format by hand.
// The token is a parameter because one test needs to send a wrong one.
std::string requestLine(std::int64_t id, const std::string& token, const std::string& tool,
                        JSONValue arguments = JSONValue::Object{}, std::optional<std::string> client = {}) {
    olvani::AgentRequest request{id, token, tool, std::move(arguments), std::move(client)};
    return olvani::makeJSONEncoder().encode(JSONValue::encoding(request));
}

// One client connection; each exchange runs on its own thread while the test pumps events.
class Client {
public:
    Client() : fd_(olvani::LineSocket::connect(olvani::AgentEndpoint::socketURL().string())), reader_(fd_) {}
    explicit Client(int fd) : fd_(fd), reader_(fd_) {}
    ~Client() { ::close(fd_); }

    // The worker uses this client's descriptor and reader, so declare the future after the client.
    // It is then destroyed first, and the destructor of a std::async future waits for the worker
    // to end.
    std::future<std::optional<std::string>> send(std::string line) {
        return std::async(std::launch::async, [this, line = std::move(line)] {
            try {
                olvani::LineSocket::writeLine(fd_, line);
            } catch (const std::exception&) {
                // The server may hang up before a long line is fully written. The empty result
                // then looks the same to a test as a connection closed before any reply.
                return std::optional<std::string>();
            }
            return reader_.readLine();
        });
    }
    std::optional<std::string> exchange(std::string line) {
        auto reply = send(std::move(line));
        return pumpFor(reply);
    }

private:
    // Must stay declared before reader_, which is built from it: members are initialised in
    // declaration order, whatever the constructor lists.
    int fd_;
    olvani::LineReader reader_;
};

const JSONValue recipeArguments = JSONValue::parse(R"({"path":"/p/a.jpg","changes":{"light":{"exposure":0.3}}})");

// Gives each test a new runtime folder, undo manager and server. The server is left unstarted, so
// hooks and factory are in place before start() builds the tools; tools_ is null until then, and a
// test scripts onCall after starting.
class AgentServerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        // Keeps the socket and token out of the session's own runtime folder, and has to be set
        // before a server starts or a client looks up the endpoint.
        setenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit().constData(), 1);
        server_ = std::make_unique<AgentServer>();
        // The second hook reads undo_ each time it is asked, so a test that resets undo_ makes the
        // server find no manager from then on.
        server_->setHooks({[this](const QString& title, const QString& message) {
                               alerts_.push_back((title + " / " + message).toStdString());
                           },
                           [this] { return undo_.get(); }});
        server_->setToolboxFactory([this](AppModel&) {
            auto tools = std::make_unique<ScriptedTools>();
            // The server gets ownership; tools_ only borrows, and must not be used once the server
            // has been destroyed.
            tools_ = tools.get();
            tools_->onCall = [](std::string name, JSONValue) -> QCoro::Task<std::vector<AgentContent>> {
                co_return std::vector{AgentContent::text("ran " + name)};
            };
            return tools;
        });
    }
    // Destroys the server while everything its hooks reach still exists. alerts_ is declared after
    // server_, so the fixture's own destruction would take alerts_ away first.
    void TearDown() override { server_.reset(); }

    void start(AgentServer& server) { server.start(*reinterpret_cast<AppModel*>(&modelStandIn_)); }

    QTemporaryDir runtime_;
    std::unique_ptr<platform::undo::UndoManager> undo_ = std::make_unique<platform::undo::UndoManager>();
    std::unique_ptr<AgentServer> server_;
    ScriptedTools* tools_ = nullptr;
    std::vector<std::string> alerts_;
    // The scripted factory never touches the model.
    int modelStandIn_ = 0;
};

// Returns the whole content as it is, with any line ending kept. A file that cannot be opened
// gives an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(AgentServerTest, ServesTheGreetingWithPrivateFilesAndLabelsTheConnection) {
    start(*server_);
    ASSERT_TRUE(server_->isRunning());
    struct stat folder {};
    struct stat socket {};
    ASSERT_EQ(::stat(olvani::AgentEndpoint::directoryURL().c_str(), &folder), 0);
    ASSERT_EQ(::stat(olvani::AgentEndpoint::socketURL().c_str(), &socket), 0);
    // st_mode also holds the file type, which the mask removes: a socket with mode 0140600 gives
    // 0600. Only the owner may enter the folder or use the socket.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(socket.st_mode & 0777, 0600u);

    Client client;
    const auto reply = client.exchange(requestLine(1, server_->token(), "vodaz.hello", JSONValue::Object{}, "Claude Code"));
    EXPECT_EQ(reply, R"({"content":[],"id":1,"isError":false})");
    EXPECT_EQ(server_->clientNames(), std::vector<std::string>{"Claude Code"});
    // The greeting sets the label but does not count as the use of a tool.
    EXPECT_FALSE(server_->lastToolName());
}

TEST_F(AgentServerTest, RefusedLinesGetTheirReplyAndTheConnectionGoesOn) {
    start(*server_);
    Client client;
    // A line that cannot be parsed has no id to send back, so the reply carries 0.
    EXPECT_EQ(client.exchange("not json"), R"({"content":[{"text":{"_0":"Malformed request."}}],"id":0,"isError":true})");
    // get_state is a tool that would run, as the last request here shows, so only the token can be
    // the cause of this refusal. The request's id is still returned.
    EXPECT_EQ(client.exchange(requestLine(7, std::string(64, '0'), "get_state")),
              R"({"content":[{"text":{"_0":"Invalid session token."}}],"id":7,"isError":true})");
    EXPECT_EQ(client.exchange(requestLine(8, server_->token(), "no_such_tool")),
              R"({"content":[{"text":{"_0":"Unknown tool no_such_tool."}}],"id":8,"isError":true})");
    // The name is recorded although the tool was refused, so the last tool name is the last one
    // asked for, not the last one run.
    EXPECT_EQ(server_->lastToolName(), "no_such_tool");
    EXPECT_EQ(client.exchange(requestLine(9, server_->token(), "get_state")),
              R"({"content":[{"text":{"_0":"ran get_state"}}],"id":9,"isError":false})");
}

TEST_F(AgentServerTest, AnOverlongOrTooDeepLineClosesOnlyItsOwnConnection) {
    start(*server_);
    // Its greeting is answered first, so this connection is known to the server and is the one
    // left when the loop waits for a count of 1.
    Client bystander;
    ASSERT_TRUE(bystander.exchange(requestLine(1, server_->token(), "vodaz.hello")));
    // Both lines go just one past a limit. The second is balanced JSON, refused for its depth
    // alone: with a limit of 3 it would be [[[[]]]].
    const std::string overlong(AgentServer::maximumLineLength + 1, 'x');
    const std::string deep = std::string(AgentServer::maximumNesting + 1, '[') + std::string(AgentServer::maximumNesting + 1, ']');
    for (const std::string& hostile : {overlong, deep}) {
        Client offender;
        EXPECT_EQ(offender.exchange(hostile), std::nullopt);
        // The offender has to be gone from the list before the next round, or the count would mix
        // the two rounds.
        EXPECT_TRUE(pumpUntil([&] { return server_->connections().size() == 1; }));
    }
    EXPECT_EQ(bystander.exchange(requestLine(2, server_->token(), "get_state")),
              R"({"content":[{"text":{"_0":"ran get_state"}}],"id":2,"isError":false})");
}

TEST_F(AgentServerTest, ASecondServerBesideAServingOneFailsBeforeWritingAToken) {
    start(*server_);
    const std::string token = readFile(olvani::AgentEndpoint::tokenURL());
    AgentServer second;
    std::vector<std::string> secondAlerts;
    second.setHooks({[&](const QString& title, const QString& message) {
                         secondAlerts.push_back((title + " / " + message).toStdString());
                     },
                     {}});
    start(second);
    EXPECT_FALSE(second.isRunning());
    ASSERT_EQ(secondAlerts.size(), 1u);
    // rfind() from position 0 can only match at the start, so this is a prefix test; the reason
    // after the slash is left open.
    EXPECT_EQ(secondAlerts[0].rfind("Couldn’t Start AI Agent Access / ", 0), 0u) << secondAlerts[0];
    EXPECT_EQ(readFile(olvani::AgentEndpoint::tokenURL()), token);
    // The first server must still accept its own token, which shows that the failed start harmed
    // neither the socket nor the session.
    Client client;
    EXPECT_TRUE(client.exchange(requestLine(3, server_->token(), "vodaz.hello")));
}

TEST_F(AgentServerTest, StopClosesConnectionsAndFilesAndLateConnectionsAreNotServed) {
    start(*server_);
    Client client;
    ASSERT_TRUE(client.exchange(requestLine(1, server_->token(), "vodaz.hello")));
    start(*server_); // running: nothing new
    server_->stop();
    EXPECT_FALSE(fs::exists(olvani::AgentEndpoint::socketURL()));
    EXPECT_FALSE(fs::exists(olvani::AgentEndpoint::tokenURL()));
    EXPECT_EQ(server_->listenFD(), -1);
    // Connections may leave the list only after stop() has returned, as events are processed, so
    // this is waited for while the files are checked at once.
    EXPECT_TRUE(pumpUntil([&] { return server_->connections().empty(); }));

    // Plays a connection that was accepted but reaches the server only after stop(). One end goes
    // to registerConnection(); the client on the other end sees it closed without a reply, and the
    // list stays empty.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    server_->registerConnection(pair[0]);
    Client late(pair[1]);
    EXPECT_EQ(late.exchange(requestLine(1, server_->token(), "vodaz.hello")), std::nullopt);
    EXPECT_TRUE(server_->connections().empty());

    // Calls handle() without a socket, so the refusal itself can be seen: even the server's own
    // token gets an error, under the request's id. waitFor() runs an event loop until the
    // coroutine ends.
    olvani::AgentRequest request{5, server_->token(), "get_state", JSONValue::Object{}, {}};
    const auto reply = QCoro::waitFor(server_->handle(request, -1));
    EXPECT_EQ(reply, olvani::AgentResponse::error(5, "Not running."));
}

TEST_F(AgentServerTest, FilesOutliveTheServerAndTheNextStartReplacesThem) {
    start(*server_);
    const std::string firstToken = server_->token();
    {
        Client client;
        ASSERT_TRUE(client.exchange(requestLine(1, firstToken, "vodaz.hello")));
        // Destroyed without stop(), which is the difference that matters here: stop() removes the
        // socket and token, destruction leaves both on disk for the next start to deal with.
        server_.reset();
    }
    EXPECT_TRUE(fs::exists(olvani::AgentEndpoint::socketURL()));
    EXPECT_TRUE(fs::exists(olvani::AgentEndpoint::tokenURL()));
    // Builds a second server over the same folder, since runtime_ is not renewed; the files left
    // by the first are therefore in its way.
    SetUp();
    start(*server_);
    ASSERT_TRUE(server_->isRunning());
    EXPECT_NE(server_->token(), firstToken);
    EXPECT_EQ(readFile(olvani::AgentEndpoint::tokenURL()), server_->token());
    Client client;
    EXPECT_TRUE(client.exchange(requestLine(2, server_->token(), "vodaz.hello")));
}

TEST_F(AgentServerTest, DestructionAnswersAWaitingRequestAndJoinsEveryThread) {
    start(*server_);
    // Not fired in this test, so the tool call stays suspended and can only be ended by the
    // server's destruction.
    Trigger never;
    tools_->onCall = [&](std::string, JSONValue) -> QCoro::Task<std::vector<AgentContent>> {
        co_await qCoro(&never, &QTimer::timeout);
        co_return std::vector<AgentContent>{};
    };
    Client client;
    auto reply = client.send(requestLine(4, server_->token(), "get_state"));
    // Makes sure the request has reached the server; destroying it earlier could find the line
    // still unread in the socket.
    ASSERT_TRUE(pumpUntil([&] { return server_->lastToolName() == "get_state"; }));
    server_.reset();
    // The error arrives as a normal reply, so it was written before the connection closed;
    // otherwise the result would be empty.
    EXPECT_EQ(pumpFor(reply), R"({"content":[{"text":{"_0":"Vodaz is shutting down."}}],"id":4,"isError":true})");
}

// One call's undo actions are one step, whatever the call does across its waits.
TEST_F(AgentServerTest, ACallOnTheEditorsPhotoIsOneUndoStep) {
    start(*server_);
    int value = 0;
    Trigger resume;
    tools_->onCall = [&](std::string, JSONValue) -> QCoro::Task<std::vector<AgentContent>> {
        // Steps 0 and 1 raise value to 2, then the call waits. Step 2 registers its action on a
        // later pass of the event loop, where grouping by event would put it into another undo
        // step.
        for (int step = 0; step < 3; ++step) {
            const int before = value++;
            undo_->registerUndo(&value, [&value, before] { value = before; });
            if (step == 1) co_await qCoro(&resume, &QTimer::timeout);
        }
        co_return std::vector{AgentContent::text("done")};
    };
    undo_->beginUndoGrouping(); // left open by an earlier event
    Client client;
    auto reply = client.send(requestLine(1, server_->token(), "update_recipe", recipeArguments));
    ASSERT_TRUE(pumpUntil([&] { return value == 2; }));
    // Grouping by event is off while the call waits, so passing events cannot split its step.
    EXPECT_FALSE(undo_->groupsByEvent());
    resume.fire();
    ASSERT_TRUE(pumpFor(reply));
    EXPECT_EQ(value, 3);
    EXPECT_TRUE(undo_->groupsByEvent());
    // Level 0 also means that the group opened before the call was closed and does not linger
    // around it.
    EXPECT_EQ(undo_->groupingLevel(), 0);
    // One undo runs the three actions newest first, taking value from 3 to 2, 1 and 0. Nothing may
    // be left to undo after it.
    undo_->undo();
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(undo_->canUndo());
}

TEST_F(AgentServerTest, AFailingCallLeavesNoGroupOpenAndNoManagerStillRuns) {
    start(*server_);
    tools_->onCall = [&](std::string, JSONValue) -> QCoro::Task<std::vector<AgentContent>> {
        throw std::runtime_error("No photo at /p/a.jpg.");
        // Not reached, but it makes the lambda a coroutine. The exception is then kept in the task
        // and thrown where the task is awaited, instead of escaping from the call that creates it.
        co_return std::vector<AgentContent>{};
    };
    Client client;
    EXPECT_EQ(client.exchange(requestLine(1, server_->token(), "update_recipe", recipeArguments)),
              R"({"content":[{"text":{"_0":"No photo at /p/a.jpg."}}],"id":1,"isError":true})");
    EXPECT_TRUE(undo_->groupsByEvent());
    EXPECT_EQ(undo_->groupingLevel(), 0);

    // The hook now returns null; a changing call must still run, just without an undo step.
    undo_.reset();
    tools_->onCall = [](std::string, JSONValue) -> QCoro::Task<std::vector<AgentContent>> {
        co_return std::vector{AgentContent::text("ok")};
    };
    EXPECT_EQ(client.exchange(requestLine(2, server_->token(), "update_recipe", recipeArguments)),
              R"({"content":[{"text":{"_0":"ok"}}],"id":2,"isError":false})");
}

TEST_F(AgentServerTest, ArgumentsThatFailValidationNeverRunTheTool) {
    start(*server_);
    bool ran = false;
    tools_->onCall = [&](std::string, JSONValue) -> QCoro::Task<std::vector<AgentContent>> {
        ran = true;
        co_return std::vector<AgentContent>{};
    };
    Client client;
    // The number 3 is valid JSON but no object, so the request is decoded and then refused before
    // onCall can set ran.
    const auto reply = client.exchange(requestLine(1, server_->token(), "update_recipe", JSONValue(3.0)));
    EXPECT_EQ(reply, R"({"content":[{"text":{"_0":"Arguments must be an object."}}],"id":1,"isError":true})");
    EXPECT_FALSE(ran);
}

// Two agents at once: changing calls queue in arrival order, each with its own undo step and
// its own reply; a read passes by meanwhile.
TEST_F(AgentServerTest, ChangingCallsFromTwoAgentsRunOneAtATime) {
    start(*server_);
    Trigger release;
    std::vector<std::string> order;
    int value = 0;
    tools_->onCall = [&](std::string name, JSONValue arguments) -> QCoro::Task<std::vector<AgentContent>> {
        const std::string who = *arguments.objectValue()->at("path").stringValue();
        order.push_back("begin " + who);
        if (name == "update_recipe") {
            const int before = value++;
            undo_->registerUndo(&value, [&value, before] { value = before; });
            // Only the first call waits, which holds the queue; the second would run straight
            // through once it is allowed to begin.
            if (who == "/p/first.jpg") co_await qCoro(&release, &QTimer::timeout);
        }
        order.push_back("end " + who);
        co_return std::vector{AgentContent::text(who)};
    };
    auto arguments = [](const char* path) {
        JSONValue value = recipeArguments;
        (*value.objectValue())["path"] = JSONValue(std::string(path));
        return value;
    };
    Client first;
    Client second;
    Client reader;
    auto firstReply = first.send(requestLine(1, server_->token(), "update_recipe", arguments("/p/first.jpg")));
    // The clients write from separate threads, so the first call must have begun before the second
    // is sent; otherwise either could arrive first.
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 1; }));
    auto secondReply = second.send(requestLine(2, server_->token(), "update_recipe", arguments("/p/second.jpg")));
    auto readReply = reader.send(requestLine(3, server_->token(), "get_recipe", JSONValue::parse(R"({"path":"/p/read.jpg"})")));
    EXPECT_EQ(pumpFor(readReply), R"({"content":[{"text":{"_0":"/p/read.jpg"}}],"id":3,"isError":false})");
    // The read began and ended inside the first call's wait, and the second changing call has not
    // begun.
    EXPECT_EQ(order, (std::vector<std::string>{"begin /p/first.jpg", "begin /p/read.jpg", "end /p/read.jpg"}));
    release.fire();
    EXPECT_EQ(pumpFor(firstReply), R"({"content":[{"text":{"_0":"/p/first.jpg"}}],"id":1,"isError":false})");
    EXPECT_EQ(pumpFor(secondReply), R"({"content":[{"text":{"_0":"/p/second.jpg"}}],"id":2,"isError":false})");
    EXPECT_EQ(order.back(), "end /p/second.jpg");
    // The newest step goes first: the second agent's change takes value from 2 to 1, then the
    // first agent's from 1 to 0.
    undo_->undo();
    EXPECT_EQ(value, 1);
    undo_->undo();
    EXPECT_EQ(value, 0);
}

} // namespace
} // namespace vodaz
