#pragma once

// The application's side of the agent socket. Made stopped: no listening socket, no
// connections, no session token. Starting and stopping agent access are not built yet.
//
// Main thread only. Assigning a property signals only when its value changes.

#include <QDateTime>
#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vodaz {

class AppModel;

class AgentServer final : public QObject {
    Q_OBJECT

public:
    explicit AgentServer(QObject* parent = nullptr);

    bool isRunning() const { return isRunning_; }
    // Socket descriptor to the client's label ("" until a request names its client).
    const std::map<std::int32_t, std::string>& connections() const { return connections_; }
    const std::optional<std::string>& lastToolName() const { return lastToolName_; }
    const std::optional<QDateTime>& lastToolDate() const { return lastToolDate_; }
    // -1 while not listening.
    std::int32_t listenFD() const { return listenFD_; }
    const std::string& token() const { return token_; }

    // The labels that are not empty, each once, in ascending order.
    std::vector<std::string> clientNames() const;

    // Turns agent access on for the model; nothing while it runs. Not built yet: it does nothing.
    void start(AppModel& model);

Q_SIGNALS:
    void isRunningChanged();
    void connectionsChanged();
    void lastToolNameChanged();
    void lastToolDateChanged();

private:
    bool isRunning_ = false;
    std::map<std::int32_t, std::string> connections_;
    std::optional<std::string> lastToolName_;
    std::optional<QDateTime> lastToolDate_;
    std::int32_t listenFD_ = -1;
    std::string token_;
};

} // namespace vodaz
