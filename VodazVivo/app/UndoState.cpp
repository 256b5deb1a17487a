/*
 * Caches an undo manager's state and announces changes to it. The manager's signals, its
 * destruction included, lead to scheduleRefresh, which queues a single refresh on the event loop;
 * attach calls refresh directly, so the values are current when it returns. Both routes read
 * whichever manager is attached at that moment.
 */
#include "VodazVivo/app/UndoState.h"
#include "VodazVivo/ObservedProperty.h"

namespace vodaz {

using platform::undo::UndoManager;

UndoState::UndoState(QObject* parent) : QObject(parent) {}

void UndoState::attach(UndoManager* manager) {
    // None again still refreshes: a manager gone meanwhile may have left its values behind.
    if (manager && manager == manager_.data()) return;

    // Without this, the previous manager would go on triggering refreshes after the switch.
    for (const auto& observer : observers_) disconnect(observer);
    observers_.clear();
    manager_ = manager;
    if (manager) {
        // Connected with this mirror as context: the registrations never outlive it.
        observers_.push_back(connect(manager, &UndoManager::didCloseUndoGroup, this, &UndoState::scheduleRefresh));
        observers_.push_back(connect(manager, &UndoManager::didUndoChange, this, &UndoState::scheduleRefresh));
        observers_.push_back(connect(manager, &UndoManager::didRedoChange, this, &UndoState::scheduleRefresh));
        // A manager destroyed posts no notice of its own.
        observers_.push_back(connect(manager, &QObject::destroyed, this, &UndoState::scheduleRefresh));
    }
    refresh();
}

void UndoState::scheduleRefresh() {
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    // Passing this object as context drops the queued call if the object is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before refreshing, so a notice raised by a slot during the refresh queues
            // another pass instead of being lost.
            refreshScheduled_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void UndoState::refresh() {
    // The weak pointer reads as null once the manager is destroyed, which turns both flags false
    // and both titles empty.
    const UndoManager* manager = manager_.data();
    const bool canUndo = manager && manager->canUndo();
    const bool canRedo = manager && manager->canRedo();
    assignAndNotify(*this, canUndo_, canUndo, &UndoState::canUndoChanged);
    assignAndNotify(*this, canRedo_, canRedo, &UndoState::canRedoChanged);
    // A true flag implies a live manager, so the flag also guards the pointer used for the title.
    assignAndNotify(*this, undoTitle_, canUndo ? manager->undoMenuItemTitle() : QString(),
                    &UndoState::undoTitleChanged);
    assignAndNotify(*this, redoTitle_, canRedo ? manager->redoMenuItemTitle() : QString(),
                    &UndoState::redoTitleChanged);
}

} // namespace vodaz
