#pragma once

// `co_await ClockSleep{clock, delay}` suspends a main-thread coroutine until the clock's delayed
// task runs, so tests move the time by hand.

#include <coroutine>

#include "platform/dispatch/Clock.h"

namespace vodaz {

struct ClockSleep {
    platform::dispatch::Clock& clock;
    platform::dispatch::Clock::Duration delay;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        clock.after(delay, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace vodaz
