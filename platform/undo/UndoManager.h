#pragma once

// The window's undo manager. Actions are registered in groups; Undo runs the newest group's
// actions newest first, and whatever they register while undoing forms the group that Redo
// runs (and the other way round), so undo and redo alternate without either side keeping the
// other's state.
//
// Grouping: a registration outside any group opens one that closes at the end of the current
// pass of the main loop, so everything one event does is one step. begin/endUndoGrouping
// open explicit groups; nested ones fold into the outermost. A group that registered nothing
// vanishes. A registration that is neither an undo nor a redo clears the redo stack.
//
// Main thread only (the thread the manager lives on). Hold it with QPointer: the window owns it.

#include <cstddef>
#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

namespace platform::undo {

class UndoManager final : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void()>;

    explicit UndoManager(QObject* parent = nullptr);
    ~UndoManager() override;

    // `target` only identifies the actions for removal; it is never dereferenced.
    // Throws std::logic_error outside a group while grouping by event is off.
    void registerUndo(const void* target, Handler handler);

    // Names the open group, else the newest undo group. While undoing or redoing it names the
    // group being formed.
    void setActionName(const QString& name);

    void beginUndoGrouping();
    // Without an open group it does nothing.
    void endUndoGrouping();
    int groupingLevel() const { return level_; }

    bool groupsByEvent() const { return groupsByEvent_; }
    void setGroupsByEvent(bool groupsByEvent) { groupsByEvent_ = groupsByEvent; }

    // The most undo groups kept; 0 keeps all. The oldest go first.
    int levelsOfUndo() const { return levelsOfUndo_; }
    void setLevelsOfUndo(int levels);

    bool canUndo() const;
    bool canRedo() const { return !redoStack_.empty(); }
    bool isUndoing() const { return mode_ == Mode::undoing; }
    bool isRedoing() const { return mode_ == Mode::redoing; }

    // Both first close an open group of level 1. While a nested group is open, or with nothing
    // to do, they do nothing; both throw std::logic_error while another undo or redo runs.
    void undo();
    void redo();

    void removeAllActions();
    // Removes the target's actions everywhere; groups left empty vanish.
    void removeAllActions(const void* target);
    // Removes the target's oldest action still on the undo stack.
    void removeOldestAction(const void* target);

    QString undoActionName() const;
    QString redoActionName() const;
    // "Undo <name>" and "Redo <name>", translated; "Undo" and "Redo" for an unnamed step.
    QString undoMenuItemTitle() const { return undoMenuTitle(undoActionName()); }
    QString redoMenuItemTitle() const { return redoMenuTitle(redoActionName()); }
    static QString undoMenuTitle(const QString& actionName);
    static QString redoMenuTitle(const QString& actionName);

Q_SIGNALS:
    void didCloseUndoGroup();
    void didUndoChange();
    void didRedoChange();

private:
    struct Action {
        const void* target;
        Handler handler;
    };
    struct Group {
        QString name;
        std::vector<Action> actions; // oldest first
    };
    enum class Mode { normal, undoing, redoing };

    void push(std::vector<Group>& stack, Group group);
    void scheduleEventGroupEnd();
    void endEventGroup();
    void perform(Mode mode);

    std::vector<Group> undoStack_, redoStack_; // newest last
    Group open_;                               // the outermost open group
    Group forming_;                            // what an undo or redo registers
    int level_ = 0;
    int formingLevel_ = 0; // groups opened by actions while they are undone or redone
    bool groupsByEvent_ = true;
    bool eventGroupOpen_ = false;
    bool eventGroupEndScheduled_ = false;
    int levelsOfUndo_ = 0;
    Mode mode_ = Mode::normal;
};

// Makes what is registered while it lives one undo step of its own: closes the groups left
// open (an event's too), stops grouping by event and opens a group; at its end the group closes
// and grouping by event resumes. Without a manager, or once the manager is gone, it does nothing.
class OwnUndoStep {
public:
    explicit OwnUndoStep(UndoManager* manager);
    ~OwnUndoStep();
    OwnUndoStep(const OwnUndoStep&) = delete;
    OwnUndoStep& operator=(const OwnUndoStep&) = delete;

private:
    QPointer<UndoManager> manager_;
};

} // namespace platform::undo
