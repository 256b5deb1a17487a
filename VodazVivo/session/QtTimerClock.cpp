/*
 * Runs delayed tasks as single-shot Qt timers in the application object's thread, each with a
 * token to cancel it.
 */
#include "VodazVivo/session/QtTimerClock.h"

#include <algorithm>

#include <QCoreApplication>
#include <QTimer>

namespace vodaz {

QtTimerClock::Duration QtTimerClock::now() const { return std::chrono::steady_clock::now().time_since_epoch(); }

platform::dispatch::CancellationToken QtTimerClock::after(Duration delay, platform::dispatch::Task task) {
    platform::dispatch::CancellationToken token;
    // Rounded up, so 1.2 ms waits 2, not 1; a negative delay becomes 0.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration(0)));
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, QCoreApplication::instance(),
                       [token, task = std::move(task)] {
                           // Cancelling leaves the timer running; the token is checked when it
                           // fires.
                           if (!token.isCancelled()) task();
                       });
    return token;
}

} // namespace vodaz
