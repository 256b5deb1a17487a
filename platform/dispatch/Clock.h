#pragma once

// Time for main-thread code: a continuous clock and delayed main-thread tasks that can be
// cancelled. The application binds a clock to its event loop's timers; tests use ManualClock
// and move time forward by hand, so no test sleeps.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <utility>

#include "platform/dispatch/Cancellation.h"
#include "platform/dispatch/MainExecutor.h"

namespace platform::dispatch {

class Clock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;

    // Time since an arbitrary origin, never going back.
    virtual Duration now() const = 0;

    // Main thread: runs task on the main thread once delay has passed, unless the returned
    // token is cancelled first. Tasks due at the same time run in the order they were asked.
    virtual CancellationToken after(Duration delay, Task task) = 0;
};

class ManualClock final : public Clock {
public:
    Duration now() const override { return now_; }
    CancellationToken after(Duration delay, Task task) override;

    // Moves time forward by step, running each task that falls due on the way, at its due
    // time and in order; a task may ask for further tasks, which run too when they fall due
    // within the step.
    void advance(Duration step);
    // Tasks waiting and not cancelled.
    std::size_t pendingCount() const;
    // Drops every waiting task unrun: at a test's end, where a task may hold an owner of this
    // clock and so keep both alive for good.
    void discardPending();

private:
    struct Entry {
        CancellationToken token;
        Task task;
    };
    Duration now_{0};
    std::multimap<std::pair<Duration, unsigned long>, Entry> due_;
    unsigned long sequence_ = 0;
};

} // namespace platform::dispatch
