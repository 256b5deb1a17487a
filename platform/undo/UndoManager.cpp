/*
 * Keeps undo and redo as two stacks of handler groups and moves steps between them by running
 * handlers. Outside an undo or redo, registrations collect in the open group, which reaches the
 * undo stack when the grouping level falls back to 0. While one runs, the mode sends registrations
 * to a separate forming group, which lands on the opposite stack once the handlers are done. Event
 * grouping relies on a queued call, so a running Qt event loop has to close those groups. The
 * scoped helper at the end drives the same grouping calls to isolate one step.
 */
#include "platform/undo/UndoManager.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>

namespace platform::undo {

UndoManager::UndoManager(QObject* parent) : QObject(parent) {}

UndoManager::~UndoManager() = default;

void UndoManager::registerUndo(const void* target, Handler handler) {
    if (!handler) throw std::invalid_argument("registerUndo needs a handler");
    // Handlers register their inverse through this same call. Leaving here keeps the redo stack
    // intact, so a redo doesn't wipe the steps still waiting behind it.
    if (mode_ != Mode::normal) {
        forming_.actions.push_back({target, std::move(handler)});
        return;
    }
    if (level_ == 0) {
        if (!groupsByEvent_) throw std::logic_error("registerUndo outside an undo group while grouping by event is off");
        level_ = 1;
        eventGroupOpen_ = true;
        scheduleEventGroupEnd();
    }
    open_.actions.push_back({target, std::move(handler)});
    redoStack_.clear();
}

void UndoManager::setActionName(const QString& name) {
    if (mode_ != Mode::normal)
        forming_.name = name;
    else if (level_ > 0)
        open_.name = name;
    else if (!undoStack_.empty())
        undoStack_.back().name = name;
}

// During an undo or redo only the forming level counts, so level_ stays 0 and nested groups in
// handlers can't split the step.
void UndoManager::beginUndoGrouping() {
    if (mode_ != Mode::normal) {
        ++formingLevel_;
        return;
    }
    ++level_;
}

void UndoManager::endUndoGrouping() {
    // A stray end is ignored: thrown from a menu command it would end the program.
    if (mode_ != Mode::normal) {
        if (formingLevel_ > 0) --formingLevel_;
        return;
    }
    if (level_ == 0) return;
    --level_;
    // The queued end may have run while level_ was 2 and done nothing. Example: a registration
    // opens level 1, begin makes it 2, the event ends, and a later end returns to 1; without a new
    // call the event's group would stay open.
    if (level_ == 1 && eventGroupOpen_) scheduleEventGroupEnd();
    if (level_ > 0) return;
    eventGroupOpen_ = false;
    // The open group is emptied before the signal, so a slot that registers starts a fresh one.
    // The signal also goes out when the group was empty and nothing was pushed.
    Group closed = std::exchange(open_, Group{});
    if (!closed.actions.empty()) push(undoStack_, std::move(closed));
    Q_EMIT didCloseUndoGroup();
}

void UndoManager::scheduleEventGroupEnd() {
    if (eventGroupEndScheduled_) return;
    eventGroupEndScheduled_ = true;
    // Queued, so it runs after control returns to the event loop; Qt drops the call if the manager
    // is destroyed first. The flag keeps at most one call pending.
    QMetaObject::invokeMethod(this, [this] { endEventGroup(); }, Qt::QueuedConnection);
}

void UndoManager::endEventGroup() {
    eventGroupEndScheduled_ = false;
    // Closed already, or an explicit group is still open inside it: its end schedules again.
    if (eventGroupOpen_ && level_ == 1) endUndoGrouping();
}

void UndoManager::setLevelsOfUndo(int levels) {
    levelsOfUndo_ = std::max(0, levels);
    for (auto* stack : {&undoStack_, &redoStack_})
        if (levelsOfUndo_ > 0 && stack->size() > std::size_t(levelsOfUndo_))
            stack->erase(stack->begin(), stack->end() - levelsOfUndo_);
}

void UndoManager::push(std::vector<Group>& stack, Group group) {
    stack.push_back(std::move(group));
    // With a limit of 3 and a fourth group pushed, the range to erase is the one group at the
    // front, the oldest.
    if (levelsOfUndo_ > 0 && stack.size() > std::size_t(levelsOfUndo_))
        stack.erase(stack.begin(), stack.end() - levelsOfUndo_);
}

bool UndoManager::canUndo() const { return !undoStack_.empty() || !open_.actions.empty(); }

void UndoManager::undo() {
    if (mode_ != Mode::normal) throw std::logic_error("undo while an undo or redo runs");
    // A nested group belongs to work still under way: it is no step yet.
    if (level_ > 1) return;
    if (level_ == 1) endUndoGrouping();
    perform(Mode::undoing);
}

void UndoManager::redo() {
    if (mode_ != Mode::normal) throw std::logic_error("redo while an undo or redo runs");
    if (level_ > 1) return;
    if (level_ == 1) endUndoGrouping();
    perform(Mode::redoing);
}

void UndoManager::perform(Mode mode) {
    auto& from = mode == Mode::undoing ? undoStack_ : redoStack_;
    auto& to = mode == Mode::undoing ? redoStack_ : undoStack_;
    if (from.empty()) return;
    // Moved out before any handler runs, so a handler that clears the stacks can't destroy the
    // functions being iterated.
    Group group = std::move(from.back());
    from.pop_back();

    mode_ = mode;
    // The name carries over, so the opposite step reads the same unless a handler sets another.
    forming_ = Group{group.name, {}};
    formingLevel_ = 0;
    // Whatever happens in the actions, the manager leaves the undo or redo with what they
    // registered up to then.
    struct Finish {
        UndoManager& manager;
        std::vector<Group>& to;
        ~Finish() {
            manager.mode_ = Mode::normal;
            manager.formingLevel_ = 0;
            Group formed = std::exchange(manager.forming_, Group{});
            // Pushed directly rather than through registerUndo, which would clear the redo stack.
            if (!formed.actions.empty()) manager.push(to, std::move(formed));
        }
    };
    {
        Finish finish{*this, to};
        for (auto action = group.actions.rbegin(); action != group.actions.rend(); ++action) action->handler();
    }
    // Finish has already run, so slots see normal mode and the updated stacks. A throwing handler
    // skips the signal.
    if (mode == Mode::undoing)
        Q_EMIT didUndoChange();
    else
        Q_EMIT didRedoChange();
}

void UndoManager::removeAllActions() {
    undoStack_.clear();
    redoStack_.clear();
    open_.actions.clear();
    forming_.actions.clear();
}

void UndoManager::removeAllActions(const void* target) {
    auto strip = [target](Group& group) {
        std::erase_if(group.actions, [target](const Action& action) { return action.target == target; });
    };
    for (auto* stack : {&undoStack_, &redoStack_}) {
        for (auto& group : *stack) strip(group);
        std::erase_if(*stack, [](const Group& group) { return group.actions.empty(); });
    }
    // These two may be left empty without being removed; they are dropped when they close.
    strip(open_);
    strip(forming_);
}

void UndoManager::removeOldestAction(const void* target) {
    for (auto group = undoStack_.begin(); group != undoStack_.end(); ++group) {
        auto action = std::find_if(group->actions.begin(), group->actions.end(),
                                   [target](const Action& candidate) { return candidate.target == target; });
        if (action == group->actions.end()) continue;
        group->actions.erase(action);
        // Erasing invalidates the loop's iterator, so the function returns right after.
        if (group->actions.empty()) undoStack_.erase(group);
        return;
    }
}

QString UndoManager::undoActionName() const {
    if (!open_.actions.empty()) return open_.name;
    return undoStack_.empty() ? QString() : undoStack_.back().name;
}

QString UndoManager::redoActionName() const { return redoStack_.empty() ? QString() : redoStack_.back().name; }

QString UndoManager::undoMenuTitle(const QString& actionName) {
    if (actionName.isEmpty())
        //: Edit menu item when the step to undo has no name
        return QCoreApplication::translate("UndoManager", "Undo");
    //: Edit menu item; %1 is the name of the step to undo, such as "Exposure +0.30"
    return QCoreApplication::translate("UndoManager", "Undo %1").arg(actionName);
}

QString UndoManager::redoMenuTitle(const QString& actionName) {
    if (actionName.isEmpty())
        //: Edit menu item when the step to redo has no name
        return QCoreApplication::translate("UndoManager", "Redo");
    //: Edit menu item; %1 is the name of the step to redo, such as "Exposure +0.30"
    return QCoreApplication::translate("UndoManager", "Redo %1").arg(actionName);
}

OwnUndoStep::OwnUndoStep(UndoManager* manager) : manager_(manager) {
    // The loop below ends even inside a running undo or redo, because level_ is 0 there.
    if (!manager_) return;
    while (manager_->groupingLevel() > 0) manager_->endUndoGrouping();
    manager_->setGroupsByEvent(false);
    manager_->beginUndoGrouping();
}

OwnUndoStep::~OwnUndoStep() {
    if (!manager_) return;
    // An undo() during the step may already have closed the group, hence the level check.
    if (manager_->groupingLevel() > 0) manager_->endUndoGrouping();
    manager_->setGroupsByEvent(true);
}

} // namespace platform::undo
