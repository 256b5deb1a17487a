#pragma once

// The application's side of the agent socket. While the user allows agent access it listens
// on the agent socket with a fresh session token; each connection has a thread of its own that
// reads a line, checks it and hands it to the main thread, then writes the one reply line.
//
// Main thread only, except the threads it owns. Assigning a property signals only when its
// value changes; adding, relabelling or removing one connection always signals.
//
// The server owns its threads: stop shuts the listener and every connection down (on Linux
// closing a socket does not wake a blocked accept), and destruction answers every waiting
// request "Vodaz is shutting down.", shuts the connections down and joins every thread.

#include "Olvani/AgentRequest.h"
#include "Olvani/AgentResponse.h"
#include "VodazVivo/agent-service/AgentToolRunner.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::undo {
class UndoManager;
}

namespace vodaz {

class AppModel;

class AgentServer final : public QObject {
    Q_OBJECT

public:
    // What the server needs of the application model, installed by the model that owns it.
    struct Hooks {
        // The model's error alert.
        std::function<void(const QString& title, const QString& message)> presentError;
        // The window's undo manager, when there is one.
        std::function<platform::undo::UndoManager*()> undoManager;
    };
    using ToolboxFactory = std::function<std::unique_ptr<AgentToolRunner>(AppModel&)>;

    // Lines longer than this, or nested deeper than `maximumNesting`, close their connection.
    static constexpr std::size_t maximumLineLength = 16 * 1024 * 1024;
    static constexpr int maximumNesting = 512;

    explicit AgentServer(QObject* parent = nullptr);
    ~AgentServer() override;

    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // Made once per start; without one, a start serves only the greeting.
    void setToolboxFactory(ToolboxFactory factory) { toolboxFactory_ = std::move(factory); }

    bool isRunning() const { return isRunning_; }
    // Socket descriptor to the client's label ("" until a request names its client).
    const std::map<std::int32_t, std::string>& connections() const { return connections_; }
    const std::optional<std::string>& lastToolName() const { return lastToolName_; }
    const std::optional<QDateTime>& lastToolDate() const { return lastToolDate_; }
    // -1 while not listening.
    std::int32_t listenFD() const { return listenFD_; }
    const std::string& token() const { return token_; }
    AgentToolRunner* toolbox() const { return toolbox_.get(); }

    // The labels that are not empty, each once, in ascending order.
    std::vector<std::string> clientNames() const;

    // Turns agent access on for the model: a fresh token, the socket, a new toolbox, the
    // listener. Nothing while running. A failure shows the model's alert "Couldn’t Start AI
    // Agent Access"; another instance already serving the socket fails before a token is written.
    void start(AppModel& model);
    // Turns agent access off: the socket and token files go, every connection is shut down.
    void stop();

    // Serves a connected socket (the listener's, or a socketpair end in tests); the server
    // owns the descriptor from here. While stopped the socket is closed at once.
    void registerConnection(int socket);

    // One checked request to its one reply: client label, greeting, lookup, validation, the
    // call with one undo group when it touches the editor's photo. Never throws.
    QCoro::Task<olvani::AgentResponse> handle(olvani::AgentRequest request, int socket);

    // The bytes of a request line to its request and the session token check, as a connection
    // thread does them: nullopt when the request may go on to `handle`, else the reply.
    static std::optional<olvani::AgentResponse> check(const std::string& line, const std::string& token,
                                                      olvani::AgentRequest& request);

Q_SIGNALS:
    void isRunningChanged();
    void connectionsChanged();
    void lastToolNameChanged();
    void lastToolDateChanged();

private:
    struct Shared;
    struct Pending;
    class Gate;

    static void acceptConnections(int listenFD, QPointer<AgentServer> server);
    static void serveConnection(int socket, std::string token, std::shared_ptr<Shared> shared,
                                QPointer<AgentServer> server);
    static QCoro::Task<> performRequest(QPointer<AgentServer> server, std::shared_ptr<Shared> shared,
                                        std::shared_ptr<Pending> pending, olvani::AgentRequest request, int socket);
    void removeConnection(int socket);
    void setRunning(bool running);
    void shutDownConnections();

    Hooks hooks_;
    ToolboxFactory toolboxFactory_;
    bool isRunning_ = false;
    std::map<std::int32_t, std::string> connections_;
    std::optional<std::string> lastToolName_;
    std::optional<QDateTime> lastToolDate_;
    std::int32_t listenFD_ = -1;
    std::string token_;
    // Shared so a call in flight keeps its toolbox while a later start replaces it.
    std::shared_ptr<AgentToolRunner> toolbox_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Gate> gate_;
    std::thread listener_;
    std::map<int, std::thread> connectionThreads_;
    // Listeners of earlier starts, joined at destruction.
    std::vector<std::thread> finishedListeners_;
};

} // namespace vodaz
