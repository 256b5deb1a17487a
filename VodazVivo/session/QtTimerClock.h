#pragma once

// The application's clock: delays run on the Qt event loop's precise timers, time is the
// steady clock.

#include "platform/dispatch/Clock.h"

namespace vodaz {

class QtTimerClock final : public platform::dispatch::Clock {
public:
    Duration now() const override;
    // Needs a running QCoreApplication on the main thread.
    platform::dispatch::CancellationToken after(Duration delay, platform::dispatch::Task task) override;
};

} // namespace vodaz
