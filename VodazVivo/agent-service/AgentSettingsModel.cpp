/*
 * Keeps the agent pane's choices in the settings store and derives the rest from the server on
 * demand, so there is no second copy of either to fall out of step. Writing a setting or a server
 * signal leads to `changed()`, after which a listener reads status, last use and instructions
 * again. The only state held here is the set of copied code blocks and the timers that clear them
 * or renew the relative time. The free functions above the class turn clients into stored text and
 * titles, and elapsed seconds into words.
 */
#include "VodazVivo/agent-service/AgentSettingsModel.h"

#include "Olvani/AgentClientSetup.h"
#include "platform/settings/SettingsStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

namespace vodaz {

namespace setup = olvani::AgentClientSetup;
using platform::settings::SettingsStore;

std::vector<AgentClient> allAgentClients() {
    return {AgentClient::claudeCode, AgentClient::claudeDesktop, AgentClient::codex, AgentClient::other};
}

// These texts are what the store keeps under `clientKey`. Renaming one makes a choice saved
// earlier unreadable, and `client()` then falls back to Claude Code.
QString rawValue(AgentClient client) {
    switch (client) {
    case AgentClient::claudeCode: return QStringLiteral("claudeCode");
    case AgentClient::claudeDesktop: return QStringLiteral("claudeDesktop");
    case AgentClient::codex: return QStringLiteral("codex");
    case AgentClient::other: return QStringLiteral("other");
    }
    // Reached only by a value outside the enumerators, which a cast from an integer can produce.
    return {};
}

// Searches by comparing against `rawValue`, so the two directions cannot disagree. The match is
// exact and case-sensitive: "codex" is found, "Codex" and an empty text give nullopt.
std::optional<AgentClient> agentClientFromRawValue(const QString& text) {
    for (const AgentClient client : allAgentClients())
        if (rawValue(client) == text) return client;
    return std::nullopt;
}

QString title(AgentClient client) {
    switch (client) {
    case AgentClient::claudeCode: return QStringLiteral("Claude Code");
    case AgentClient::claudeDesktop: return QStringLiteral("Claude Desktop");
    case AgentClient::codex: return QStringLiteral("Codex CLI");
    case AgentClient::other:
        //: AI agent setup: MCP clients other than Claude Code, Claude Desktop and Codex
        return QCoreApplication::translate("AgentSettingsModel", "Other");
    }
    return {};
}

// Picks the largest unit that fits and rounds down: 59 stays 59 seconds, 3599 becomes 59 minutes,
// 90000 becomes 1 day. Days are the largest unit, so 40 days are not turned into a month.
QString relativeTimeSince(std::chrono::seconds elapsed) {
    // A tool date ahead of the current time gives a negative span, for instance after the system
    // clock was set back. It counts as zero rather than being worded as the future.
    const double seconds = static_cast<double>(std::max<std::int64_t>(elapsed.count(), 0));
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    double amount = seconds;
    if (seconds >= 86400) {
        unit = UDAT_REL_UNIT_DAY;
        amount = std::floor(seconds / 86400);
    } else if (seconds >= 3600) {
        unit = UDAT_REL_UNIT_HOUR;
        amount = std::floor(seconds / 3600);
    } else if (seconds >= 60) {
        unit = UDAT_REL_UNIT_MINUTE;
        amount = std::floor(seconds / 60);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(QLocale().name().toUtf8().constData());
    icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    // ICU reads a negative offset as the past, hence the minus sign. `format` may also choose a
    // word, such as "yesterday" for one day, where `formatNumeric` would keep the number.
    if (U_SUCCESS(status)) formatter.format(-amount, unit, text, status);
    if (U_FAILURE(status)) return {};
    // Both sides hold UTF-16 code units, so the buffer can be read as QChar. The length is passed
    // because ICU's buffer need not end in a zero, and QString copies the units before `text` goes
    // away.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

AgentSettingsModel::AgentSettingsModel(AgentServer& server, std::shared_ptr<platform::dispatch::Clock> clock,
                                       std::function<void()> startAccess, QObject* parent)
    : QObject(parent), server_(server), clock_(std::move(clock)), startAccess_(std::move(startAccess)) {
    // The timer is set up again before `changed()` goes out, because the same server change may
    // have made the last-use line appear or vanish.
    for (auto signal : {&AgentServer::isRunningChanged, &AgentServer::connectionsChanged,
                        &AgentServer::lastToolNameChanged, &AgentServer::lastToolDateChanged})
        connect(&server_, signal, this, [this] {
            scheduleLastUseRefresh();
            Q_EMIT changed();
        });
    connect(&SettingsStore::shared(), &SettingsStore::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String(enabledKey) || key == QLatin1String(clientKey)) Q_EMIT changed();
    });
    // The server may already have a connection and a last tool when the pane opens, and then no
    // signal would come to start the timer.
    scheduleLastUseRefresh();
}

AgentSettingsModel::~AgentSettingsModel() {
    for (const auto& token : pending_) token.cancel();
    if (refresh_) refresh_->cancel();
}

bool AgentSettingsModel::enabled() const { return SettingsStore::shared().boolValue(enabledKey, false); }

// Compares with the stored wish, not with the running server. Passing true while true is already
// stored therefore starts nothing, even if the server is stopped.
void AgentSettingsModel::setEnabled(bool enabled) {
    if (enabled == this->enabled()) return;
    SettingsStore::shared().setValue(enabledKey, enabled);
    if (enabled) {
        if (startAccess_) startAccess_();
    } else {
        server_.stop();
    }
}

AgentClient AgentSettingsModel::client() const {
    return agentClientFromRawValue(SettingsStore::shared().text(clientKey)).value_or(AgentClient::claudeCode);
}

void AgentSettingsModel::setClient(AgentClient client) {
    // A client that is merely the default is not in the store yet, so choosing it is still written
    // down. Only a repeat of a stored choice returns here.
    if (client == this->client() && SettingsStore::shared().contains(clientKey)) return;
    // Comes before the write, so that a listener reacting to the stored value finds no block of
    // the previous client still marked as copied.
    forgetCopies();
    SettingsStore::shared().setValue(clientKey, rawValue(client));
}

AgentSettingsModel::Status AgentSettingsModel::status() const {
    if (!server_.isRunning()) return Status::off;
    return server_.connections().empty() ? Status::waiting : Status::connected;
}

QString AgentSettingsModel::statusTitle() const {
    switch (status()) {
    case Status::off:
        //: AI agent access is turned off
        return tr("Off");
    case Status::waiting: return tr("Waiting for an agent");
    case Status::connected: break;
    }
    // Named clients win over the count. Labels "", "claude-code" and "claude-code" read
    // "Connected: Claude Code", while two connections without a label read "Agents connected: 2".
    QStringList names;
    for (const std::string& name : server_.clientNames())
        names << (name == "claude-code" ? QStringLiteral("Claude Code") : QString::fromStdString(name));
    if (!names.isEmpty())
        //: AI agent status; the argument is one or more agent names such as Claude Code
        return tr("Connected: %1").arg(QLocale().createSeparatedList(names));
    if (server_.connections().size() == 1) return tr("Agent connected");
    //: AI agent status when several agents are connected; the argument is how many
    return tr("Agents connected: %1").arg(server_.connections().size());
}

std::optional<std::pair<QString, QString>> AgentSettingsModel::lastUse() const {
    if (status() != Status::connected || !server_.lastToolName() || !server_.lastToolDate()) return std::nullopt;
    const auto elapsed = std::chrono::seconds(server_.lastToolDate()->secsTo(QDateTime::currentDateTime()));
    return std::pair{QString::fromStdString(*server_.lastToolName()), relativeTimeSince(elapsed)};
}

// Each timer fires once and its handler calls this method again, which makes the 30-second rhythm.
// Cancelling first keeps at most one timer armed, and the chain ends by itself when `lastUse()`
// has nothing to show. A server signal restarts the 30 seconds.
void AgentSettingsModel::scheduleLastUseRefresh() {
    if (refresh_) refresh_->cancel();
    refresh_.reset();
    if (!lastUse() || !clock_) return;
    // The relative time keeps up without a change of server state.
    refresh_ = clock_->after(std::chrono::seconds(30), [self = QPointer<AgentSettingsModel>(this)] {
        if (!self) return;
        self->scheduleLastUseRefresh();
        Q_EMIT self->changed();
    });
}

QString AgentSettingsModel::bridgePath() {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/vodaz-mcp");
    // With an empty program directory `beside` would be "/vodaz-mcp" at the root of the file
    // system, so that case goes to the installed path.
    if (!QCoreApplication::applicationDirPath().isEmpty() && QFileInfo(beside).isExecutable()) return beside;
    return QString::fromStdString(setup::defaultBridgePath());
}

// A code block is identified by its place among the code elements alone, not among all elements.
// For Codex the command is block 0 and the configuration lines are block 1, and `markCopied` and
// `isCopied` expect these numbers.
std::vector<AgentSettingsModel::Element> AgentSettingsModel::instructions() const {
    using Kind = Element::Kind;
    const std::string path = bridgePath().toStdString();
    auto code = [](const std::string& text) { return Element{Kind::code, QString::fromStdString(text)}; };
    switch (client()) {
    case AgentClient::claudeCode:
        return {{Kind::step, tr("Run this command in Terminal:")},
                code(setup::claudeCodeCommand(path)),
                {Kind::step, tr("Then start a new Claude Code session.")}};
    case AgentClient::claudeDesktop:
        return {{Kind::step, tr("Add this to Claude Desktop’s configuration file. If the file already has “mcpServers”, "
                                "add the “vodaz” entry inside it.")},
                code(setup::mcpServersJSON(path)),
                {Kind::claudeDesktopConfigButton, {}},
                {Kind::step, tr("Then quit and reopen Claude Desktop.")}};
    case AgentClient::codex:
        return {{Kind::step, tr("Run this command in Terminal:")},
                code(setup::codexCommand(path)),
                {Kind::step, tr("Or add these lines to ~/.codex/config.toml:")},
                code(setup::codexConfig(path))};
    case AgentClient::other:
        return {{Kind::step, tr("For Cursor and most other MCP clients, add this JSON:")},
                code(setup::mcpServersJSON(path)),
                {Kind::step, tr("If a client asks for a command, use this path:")},
                code(path)};
    }
    return {};
}

AgentSettingsModel::ConfigButton AgentSettingsModel::claudeDesktopConfig() const {
    ConfigButton button;
    button.file = setup::claudeDesktopConfigPath();
    // The overloads taking an error code do not throw. A path that cannot be examined counts as
    // missing.
    std::error_code ignored;
    button.fileExists = std::filesystem::exists(button.file, ignored);
    button.folderExists = std::filesystem::exists(button.file.parent_path(), ignored);
    if (!button.fileExists)
        button.note = button.folderExists ? tr("The file doesn’t exist yet. In Claude Desktop, choose Settings › "
                                               "Developer › Edit Config to create it.")
                                          : tr("Claude Desktop isn’t set up on this computer yet. Install and open it "
                                               "first.");
    return button;
}

// Without a clock the mark stays until `forgetCopies()`. With presses at 0 s and 1.5 s the first
// reset clears the mark at 2 s, and the one at 3.5 s finds nothing left to erase.
void AgentSettingsModel::markCopied(std::size_t codeBlock) {
    copied_.insert(codeBlock);
    Q_EMIT changed();
    if (!clock_) return;
    pending_.push_back(clock_->after(std::chrono::seconds(2), [self = QPointer<AgentSettingsModel>(this), codeBlock] {
        if (!self) return;
        self->copied_.erase(codeBlock);
        Q_EMIT self->changed();
    }));
}

// The timers must go along with the marks: block numbers start at 0 for each client, so an old
// reset could otherwise clear the mark of the new client's block 0. No signal is sent from here.
void AgentSettingsModel::forgetCopies() {
    for (const auto& token : pending_) token.cancel();
    pending_.clear();
    copied_.clear();
}

} // namespace vodaz
