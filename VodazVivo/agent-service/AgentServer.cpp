#include "VodazVivo/agent-service/AgentServer.h"

#include "Olvani/AgentEndpoint.h"
#include "Olvani/AgentToolCatalog.h"
#include "Olvani/JSONEncoder.h"
#include "Olvani/LineSocket.h"
#include "platform/undo/UndoManager.h"

#include <QCoreApplication>
#include <QTimer>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <coroutine>
#include <deque>
#include <filesystem>
#include <mutex>
#include <semaphore>
#include <set>
#include <system_error>

namespace vodaz {

namespace {

using olvani::AgentRequest;
using olvani::AgentResponse;

const char* const shuttingDown = "Vodaz is shutting down.";

// Equal texts compare in a time that does not depend on where they differ.
bool sameToken(const std::string& given, const std::string& expected) {
    if (expected.empty()) return false;
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const char other = index < given.size() ? given[index] : '\0';
        difference |= static_cast<unsigned char>(other ^ expected[index]);
    }
    return difference == 0;
}

// Nesting of arrays and objects outside strings; counted before parsing so a hostile line
// ends its connection instead of reaching the reader.
bool nestedDeeperThan(const std::string& line, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char character : line) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (character == '\\')
                escaped = true;
            else if (character == '"')
                inString = false;
            continue;
        }
        if (character == '"')
            inString = true;
        else if (character == '[' || character == '{') {
            if (++depth > limit) return true;
        } else if (character == ']' || character == '}')
            --depth;
    }
    return false;
}

// Runs `work` on the main thread's event loop.
template <typename Work>
void postToMain(Work work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

} // namespace

// The only data that crosses threads: one reply slot per request, and the flag that the
// server is gone. A request answered at destruction is never answered again.
struct AgentServer::Pending {
    AgentResponse response;
    std::binary_semaphore ready{0};
};

struct AgentServer::Shared {
    std::mutex mutex;
    bool closed = false;
    std::set<std::shared_ptr<Pending>> pending;

    // False when the server is gone: the request is not taken.
    bool take(const std::shared_ptr<Pending>& request) {
        std::lock_guard lock(mutex);
        if (closed) return false;
        pending.insert(request);
        return true;
    }

    void answer(const std::shared_ptr<Pending>& request, AgentResponse response) {
        std::lock_guard lock(mutex);
        if (pending.erase(request) == 0) return;
        request->response = std::move(response);
        request->ready.release();
    }

    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        for (const auto& request : pending) {
            request->response = AgentResponse::error(request->response.id, shuttingDown);
            request->ready.release();
        }
        pending.clear();
    }
};

// Calls that change things run one at a time, in arrival order, so undo groups stay whole and
// no call reads another's error. Other calls pass by while one waits.
class AgentServer::Gate {
public:
    struct Entry {
        Gate* gate;
        bool await_ready() const noexcept {
            if (gate->busy_) return false;
            gate->busy_ = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { gate->waiters_.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    Entry enter() { return Entry{this}; }

    // Hands the gate to the next caller, which resumes on a later pass of the event loop.
    void leave() {
        if (waiters_.empty()) {
            busy_ = false;
            return;
        }
        const auto next = waiters_.front();
        waiters_.pop_front();
        QTimer::singleShot(0, QCoreApplication::instance(), [next] { next.resume(); });
    }

    // Lets every waiter through (the server is going away; each will see that).
    void openAll() {
        auto waiters = std::move(waiters_);
        waiters_.clear();
        busy_ = false;
        for (const auto waiter : waiters)
            QTimer::singleShot(0, QCoreApplication::instance(), [waiter] { waiter.resume(); });
    }

private:
    bool busy_ = false;
    std::deque<std::coroutine_handle<>> waiters_;
};

void AgentServer::acceptConnections(int listenFD, QPointer<AgentServer> server) {
    for (;;) {
        const int socket = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return; // shut down by stop or destruction
        }
        postToMain([server, socket] {
            if (server)
                server->registerConnection(socket);
            else
                ::close(socket);
        });
    }
}

void AgentServer::serveConnection(int socket, std::string token, std::shared_ptr<AgentServer::Shared> shared,
                     QPointer<AgentServer> server) {
    // Without an overlong-line handler a line past the cap ends this stream only.
    olvani::LineReader reader(socket, AgentServer::maximumLineLength);
    const olvani::JSONEncoder encoder = olvani::makeJSONEncoder();
    while (auto line = reader.readLine()) {
        if (nestedDeeperThan(*line, AgentServer::maximumNesting)) break;
        AgentRequest request;
        AgentResponse reply;
        if (auto refused = AgentServer::check(*line, token, request)) {
            reply = std::move(*refused);
        } else {
            auto pending = std::make_shared<AgentServer::Pending>();
            pending->response = AgentResponse::error(request.id, "No result");
            if (!shared->take(pending)) {
                reply = AgentResponse::error(request.id, shuttingDown);
            } else {
                postToMain([server, shared, pending, request = std::move(request), socket]() mutable {
                    performRequest(server, shared, pending, std::move(request), socket);
                });
                pending->ready.acquire();
                reply = pending->response;
            }
        }
        try {
            olvani::LineSocket::writeLine(socket, encoder.encode(olvani::JSONValue::encoding(reply)));
        } catch (const std::exception&) {
            break;
        }
    }
    // The descriptor is closed on the main thread (or by the destructor), never here.
    postToMain([server, socket] {
        if (server) server->removeConnection(socket);
    });
}

QCoro::Task<> AgentServer::performRequest(QPointer<AgentServer> server, std::shared_ptr<AgentServer::Shared> shared,
                             std::shared_ptr<AgentServer::Pending> pending, AgentRequest request, int socket) {
    if (!server) {
        shared->answer(pending, AgentResponse::error(request.id, shuttingDown));
        co_return;
    }
    AgentResponse reply = co_await server->handle(std::move(request), socket);
    shared->answer(pending, std::move(reply));
}

AgentServer::AgentServer(QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()), gate_(std::make_shared<Gate>()) {}

AgentServer::~AgentServer() {
    // Files stay: the next start replaces them, and quitting must not end agent access.
    shared_->close();
    gate_->openAll();
    if (listenFD_ >= 0) ::shutdown(listenFD_, SHUT_RDWR);
    // Reading ends, writing not: the answers just given still reach their clients (a client
    // that stops reading is cut off by the send time-out).
    for (const auto& [socket, thread] : connectionThreads_) ::shutdown(socket, SHUT_RD);
    if (listener_.joinable()) listener_.join();
    for (auto& thread : finishedListeners_)
        if (thread.joinable()) thread.join();
    for (auto& [socket, thread] : connectionThreads_)
        if (thread.joinable()) thread.join();
    if (listenFD_ >= 0) ::close(listenFD_);
    for (const auto& [socket, thread] : connectionThreads_) ::close(socket);
}

std::vector<std::string> AgentServer::clientNames() const {
    std::set<std::string> names;
    for (const auto& [descriptor, label] : connections_)
        if (!label.empty()) names.insert(label);
    return {names.begin(), names.end()};
}

void AgentServer::setRunning(bool running) {
    if (isRunning_ == running) return;
    isRunning_ = running;
    Q_EMIT isRunningChanged();
}

void AgentServer::start(AppModel& model) {
    if (isRunning_) return;
    try {
        const std::string socketPath = olvani::AgentEndpoint::socketURL().string();
        // Another instance answering there keeps its socket and token: ask before preparing.
        bool answered = false;
        try {
            const int probe = olvani::LineSocket::connect(socketPath);
            ::close(probe);
            answered = true;
        } catch (const olvani::LineSocket::SocketError& error) {
            if (error.kind() == olvani::LineSocket::SocketError::Kind::pathTooLong) throw;
        }
        if (answered) throw olvani::LineSocket::SocketError("bind", EADDRINUSE);
        token_ = olvani::AgentEndpoint::prepare();
        listenFD_ = olvani::LineSocket::listen(socketPath);
    } catch (const std::exception& error) {
        if (hooks_.presentError)
            hooks_.presentError(tr("Couldn’t Start AI Agent Access"), QString::fromStdString(error.what()));
        return;
    }
    toolbox_ = toolboxFactory_ ? std::shared_ptr<AgentToolRunner>(toolboxFactory_(model)) : nullptr;
    setRunning(true);
    if (listener_.joinable()) finishedListeners_.push_back(std::move(listener_));
    listener_ = std::thread(acceptConnections, listenFD_, QPointer<AgentServer>(this));
}

void AgentServer::stop() {
    if (!isRunning_) return;
    setRunning(false);
    // shutdown wakes the blocked accept; the descriptor is closed once the listener is done.
    ::shutdown(listenFD_, SHUT_RDWR);
    if (listener_.joinable()) listener_.join();
    ::close(listenFD_);
    listenFD_ = -1;
    std::error_code ignored;
    std::filesystem::remove(olvani::AgentEndpoint::socketURL(), ignored);
    std::filesystem::remove(olvani::AgentEndpoint::tokenURL(), ignored);
    shutDownConnections();
}

void AgentServer::shutDownConnections() {
    // Each connection thread then sees its stream end and removes itself.
    for (const auto& [socket, label] : connections_) ::shutdown(socket, SHUT_RDWR);
}

void AgentServer::registerConnection(int socket) {
    // A socket accepted just before a stop is not served.
    if (!isRunning_) {
        ::close(socket);
        return;
    }
    // A client that stops reading cannot hold a connection thread (or quitting) for ever.
    const timeval sendTimeout{10, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    connections_[socket] = "";
    Q_EMIT connectionsChanged();
    connectionThreads_[socket] = std::thread(serveConnection, socket, token_, shared_, QPointer<AgentServer>(this));
}

void AgentServer::removeConnection(int socket) {
    if (connections_.erase(socket) > 0) Q_EMIT connectionsChanged();
    if (auto thread = connectionThreads_.find(socket); thread != connectionThreads_.end()) {
        // The thread posted this as its last act; it is ending.
        if (thread->second.joinable()) thread->second.join();
        connectionThreads_.erase(thread);
        ::close(socket);
    }
}

std::optional<AgentResponse> AgentServer::check(const std::string& line, const std::string& token,
                                                AgentRequest& request) {
    try {
        request = olvani::decodeJSON<AgentRequest>(line);
    } catch (const std::exception&) {
        return AgentResponse::error(0, "Malformed request.");
    }
    if (!sameToken(request.token, token)) return AgentResponse::error(request.id, "Invalid session token.");
    return std::nullopt;
}

QCoro::Task<AgentResponse> AgentServer::handle(AgentRequest request, int socket) {
    const QPointer<AgentServer> self(this);
    if (request.client && !request.client->empty()) {
        if (auto entry = connections_.find(socket); entry != connections_.end()) {
            entry->second = *request.client;
            Q_EMIT connectionsChanged();
        }
    }
    if (request.tool == AgentRequest::helloTool) co_return AgentResponse{request.id, {}, false};

    if (lastToolName_ != request.tool) {
        lastToolName_ = request.tool;
        Q_EMIT lastToolNameChanged();
    }
    lastToolDate_ = QDateTime::currentDateTime();
    Q_EMIT lastToolDateChanged();

    const std::shared_ptr<AgentToolRunner> toolbox = isRunning_ ? toolbox_ : nullptr;
    if (!toolbox) co_return AgentResponse::error(request.id, "Not running.");
    const olvani::AgentTool* tool = olvani::AgentToolCatalog::tool(request.tool);
    if (!tool) co_return AgentResponse::error(request.id, "Unknown tool " + request.tool + ".");
    if (auto refused = olvani::AgentToolCatalog::validate(request.arguments, *tool))
        co_return AgentResponse::error(request.id, *refused);

    std::shared_ptr<Gate> gate;
    if (tool->mutates) {
        gate = gate_;
        co_await gate->enter();
        if (!self) {
            gate->leave();
            co_return AgentResponse::error(request.id, shuttingDown);
        }
    }

    std::optional<platform::undo::OwnUndoStep> undoStep;
    if (toolbox->touchesEditorPhoto(*tool, request.arguments) && hooks_.undoManager)
        undoStep.emplace(hooks_.undoManager());

    std::optional<std::string> failure;
    std::vector<olvani::AgentContent> content;
    try {
        content = co_await toolbox->call(request.tool, request.arguments);
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "The tool failed.";
    }

    undoStep.reset();
    if (gate) gate->leave();
    if (failure) co_return AgentResponse::error(request.id, *failure);
    co_return AgentResponse{request.id, std::move(content), false};
}

} // namespace vodaz
