/*
 * Keeps waiting tasks sorted by due time and then by sequence number, so ties run in the order
 * asked; time moves only in advance.
 */
#include "platform/dispatch/Clock.h"

#include <algorithm>

namespace platform::dispatch {

CancellationToken ManualClock::after(Duration delay, Task task) {
    CancellationToken token;
    due_.emplace(std::pair{now_ + std::max(delay, Duration(0)), sequence_++}, Entry{token, std::move(task)});
    return token;
}

void ManualClock::advance(Duration step) {
    const Duration end = now_ + std::max(step, Duration(0));
    while (!due_.empty() && due_.begin()->first.first <= end) {
        // Taken out before it runs, because the task may itself change due_ through after or
        // discardPending. Cancelled entries stay listed until they fall due and are dropped here.
        auto node = due_.extract(due_.begin());
        now_ = node.key().first;
        if (!node.mapped().token.isCancelled()) node.mapped().task();
    }
    now_ = end;
}

std::size_t ManualClock::pendingCount() const {
    return std::size_t(std::count_if(due_.begin(), due_.end(), [](const auto& entry) {
        return !entry.second.token.isCancelled();
    }));
}

void ManualClock::discardPending() {
    // The tasks are destroyed after the list is empty: their owners may ask for new ones.
    auto due = std::move(due_);
    due_.clear();
}

} // namespace platform::dispatch
