#pragma once

// The small toolbar views over the model: back and forward, the editor's undo, redo and reset,
// its compare, zoom and filmstrip controls, and the sign that an AI agent is connected. Each
// follows the model's open editor, so the toolbar builds them once. Their texts and the agent
// phrase are plain functions, tested without widgets.
//
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "recipe/UUID.h"

class QAction;
class QActionGroup;
class QMenu;
class QToolButton;

namespace vodaz {

class AgentServer;
class AppModel;
class EditorSession;

// A portable key ("Ctrl+Shift+Z") as the desktop writes it in help texts.
QString shortcutText(const char* portableKey);

// What the agent indicator reads of the agent server; tests give it their own.
class AgentActivity : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool hasConnections() const = 0;
    virtual std::optional<std::string> lastToolName() const = 0;

Q_SIGNALS:
    void changed();
};

class AgentServerActivity final : public AgentActivity {
    Q_OBJECT

public:
    AgentServerActivity(AgentServer& server, QObject* parent = nullptr);
    bool hasConnections() const override;
    std::optional<std::string> lastToolName() const override;

private:
    QPointer<AgentServer> server_;
};

class BackForwardToolbarItem final : public QWidget {
    Q_OBJECT

public:
    explicit BackForwardToolbarItem(AppModel& model, QWidget* parent = nullptr);
    QToolButton* backButton() const { return back_; }
    QToolButton* forwardButton() const { return forward_; }

private:
    void refresh();

    QPointer<AppModel> model_;
    QToolButton* back_;
    QToolButton* forward_;
};

class EditorHistoryToolbarItems final : public QWidget {
    Q_OBJECT

public:
    explicit EditorHistoryToolbarItems(AppModel& model, QWidget* parent = nullptr);

    // "Undo (Ctrl+Z)", or the manager's title before the key ("Undo Exposure +0.30 (Ctrl+Z)").
    static QString undoHelp(const QString& undoTitle);
    static QString redoHelp(const QString& redoTitle);

    QToolButton* undoButton() const { return undo_; }
    QToolButton* redoButton() const { return redo_; }
    QToolButton* resetButton() const { return reset_; }
    // How many times the buttons were brought up to date, for tests.
    int refreshCount() const { return refreshCount_; }

private:
    void bindSession();
    void historyChanged();
    void scheduleRefresh();
    void refresh();

    QPointer<AppModel> model_;
    std::weak_ptr<EditorSession> session_;
    QMetaObject::Connection sessionConnections_[2];
    // The two values whose change means the undo manager's titles may have changed.
    std::int64_t watchedIndex_ = -1;
    std::optional<veldra::UUID> watchedLastID_;
    QToolButton* undo_;
    QToolButton* redo_;
    QToolButton* reset_;
    bool refreshScheduled_ = false;
    int refreshCount_ = 0;
};

class EditorToolbarItems final : public QWidget {
    Q_OBJECT

public:
    explicit EditorToolbarItems(AppModel& model, QWidget* parent = nullptr);

    QToolButton* compareButton() const { return compare_; }
    QToolButton* zoomButton() const { return zoom_; }
    QToolButton* filmstripButton() const { return filmstrip_; }

private:
    void bindSession();
    void refresh();
    std::shared_ptr<EditorSession> session() const;

    QPointer<AppModel> model_;
    std::vector<QMetaObject::Connection> sessionConnections_;
    QToolButton* compare_;
    QActionGroup* compareModes_;
    QToolButton* zoom_;
    QToolButton* filmstrip_;
};

class AgentIndicator final : public QWidget {
    Q_OBJECT

public:
    AgentIndicator(AgentActivity& source, std::function<void()> openSettings, QWidget* parent = nullptr);

    // The phrase for the last tool called; none before any call.
    static std::optional<QString> activity(const std::optional<std::string>& lastTool);
    static QString helpText(const std::optional<std::string>& lastTool);

    QToolButton* button() const { return button_; }

private:
    QPointer<AgentActivity> source_;
    QToolButton* button_;
};

} // namespace vodaz
