#pragma once

// Mirrors the window's undo manager as four observable values for the Edit menu and the
// toolbar, without polling it. Notices from the manager are coalesced: any number in one pass
// of the main loop give one refresh after that pass. Each value signals only when it changes.
// Main thread only.

#include "platform/undo/UndoManager.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

namespace vodaz {

class UndoState final : public QObject {
    Q_OBJECT

public:
    explicit UndoState(QObject* parent = nullptr);

    // Mirrors `manager` (none clears the values) and refreshes at once; the same manager again
    // does nothing. The manager is held weakly; its destruction clears the values after the pass.
    void attach(platform::undo::UndoManager* manager);
    // Queues one refresh after the current pass unless one is queued already.
    void scheduleRefresh();
    void refresh();

    bool canUndo() const { return canUndo_; }
    bool canRedo() const { return canRedo_; }
    // The manager's menu titles, "" when the step is not possible.
    const QString& undoTitle() const { return undoTitle_; }
    const QString& redoTitle() const { return redoTitle_; }

Q_SIGNALS:
    void canUndoChanged();
    void canRedoChanged();
    void undoTitleChanged();
    void redoTitleChanged();

private:
    bool canUndo_ = false;
    bool canRedo_ = false;
    QString undoTitle_;
    QString redoTitle_;
    QPointer<platform::undo::UndoManager> manager_;
    std::vector<QMetaObject::Connection> observers_;
    bool refreshScheduled_ = false;
};

} // namespace vodaz
