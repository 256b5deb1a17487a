#pragma once

// The rules of the AI Agents settings pane, without widgets: the switch that is the only thing
// starting or stopping agent access, the client whose set-up the pane shows, the status line
// over the server's observable state, and the instructions with their code blocks.
//
// Main thread. Signals `changed()` whenever anything the pane shows may read differently: a
// setting, the server's state, a code block's "Copied", and every 30 seconds while a last-use
// line with its relative time is shown.

#include "VodazVivo/agent-service/AgentServer.h"
#include "platform/dispatch/Clock.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace vodaz {

enum class AgentClient { claudeCode, claudeDesktop, codex, other };

std::vector<AgentClient> allAgentClients();
QString rawValue(AgentClient client);
std::optional<AgentClient> agentClientFromRawValue(const QString& text);
QString title(AgentClient client);

class AgentSettingsModel final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* enabledKey = "AgentAccessEnabled";
    static constexpr const char* clientKey = "AgentSetupClient";

    enum class Status { off, waiting, connected };

    struct Element {
        enum class Kind { step, code, claudeDesktopConfigButton };
        Kind kind;
        QString text;
    };

    struct ConfigButton {
        std::filesystem::path file;
        bool fileExists = false;
        bool folderExists = false;
        // Shown under the button when the file is missing; empty otherwise.
        QString note;
    };

    // `startAccess` starts the server for the application model.
    AgentSettingsModel(AgentServer& server, std::shared_ptr<platform::dispatch::Clock> clock,
                       std::function<void()> startAccess, QObject* parent = nullptr);
    ~AgentSettingsModel() override;

    bool enabled() const;
    // Stores the wish and, when it changed, starts or stops agent access.
    void setEnabled(bool enabled);
    AgentClient client() const;
    void setClient(AgentClient client);

    Status status() const;
    QString statusTitle() const;
    // The last tool's name and the time since it ran, when both are known and agents are
    // connected.
    std::optional<std::pair<QString, QString>> lastUse() const;

    // The bridge next to the running program, else the installed one.
    static QString bridgePath();
    std::vector<Element> instructions() const;
    ConfigButton claudeDesktopConfig() const;

    // A code block's button reads "Copied" for 2 seconds after each press; every press has its
    // own reset, earlier ones are not cancelled.
    bool isCopied(std::size_t codeBlock) const { return copied_.contains(codeBlock); }
    void markCopied(std::size_t codeBlock);
    // A block built anew (another client) starts with "Copy".
    void forgetCopies();

Q_SIGNALS:
    void changed();

private:
    void scheduleLastUseRefresh();

    AgentServer& server_;
    std::shared_ptr<platform::dispatch::Clock> clock_;
    std::function<void()> startAccess_;
    std::set<std::size_t> copied_;
    std::vector<platform::dispatch::CancellationToken> pending_;
    std::optional<platform::dispatch::CancellationToken> refresh_;
};

// "2 minutes ago", in the locale's words.
QString relativeTimeSince(std::chrono::seconds elapsed);

} // namespace vodaz
