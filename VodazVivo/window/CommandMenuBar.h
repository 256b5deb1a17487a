#pragma once

// The window's menu bar drawn from `CommandTable`. Any signal of the model, its library, undo
// state, open session, shown card gallery, batch runner or the settings store queues one
// rebuild after the current pass of the main loop, however many arrive.
//
// Main thread only.

#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>

#include <vector>

#include "VodazVivo/window/CommandTable.h"

class QMenu;

namespace vodaz {

class VodazCommands;

class CommandMenuBar final : public QMenuBar {
    Q_OBJECT

public:
    CommandMenuBar(VodazCommands& commands, CommandTable::Hooks hooks, QWidget* parent = nullptr);

    const CommandTable& table() const { return table_; }
    // Rebuilds now; the queued rebuild calls this.
    void refresh();
    // Cut, copy, paste or select all in the application's focused widget, when it offers it.
    static void editFocusedWidget(const QString& id);
    // How many rebuilds ran, for tests.
    int refreshCount() const { return refreshCount_; }

private Q_SLOTS:
    void scheduleRefresh();

private:
    void fill(QMenu* menu, const std::vector<CommandItem>& items);
    void watch(QObject* object);
    void watchSources();

    VodazCommands& commands_;
    CommandTable table_;
    std::vector<QMetaObject::Connection> sourceConnections_;
    bool refreshScheduled_ = false;
    int refreshCount_ = 0;
};

} // namespace vodaz
