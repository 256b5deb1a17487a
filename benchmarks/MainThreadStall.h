#pragma once

// The main thread's longest stretch without turning its event loop, for benchmarks of work that
// must leave the main thread free.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <functional>

namespace benchmark_support {

inline double threadSeconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return double(time.tv_sec) + double(time.tv_nsec) * 1e-9;
}

// The longest gap between firings of a zero timer while `work` runs the event loop, and the
// main thread's own processor time within the longest busy gap (a loaded machine makes a gap
// hold time the thread waited for a core).
struct Stall {
    qint64 longestMs = 0;
    double longestBusyMs = 0;

    void measure(const std::function<void()>& work) {
        QElapsedTimer sinceLast;
        sinceLast.start();
        double busySince = threadSeconds();
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            longestMs = std::max(longestMs, sinceLast.restart());
            const double now = threadSeconds();
            longestBusyMs = std::max(longestBusyMs, (now - busySince) * 1000);
            busySince = now;
        });
        probe.start(0);
        work();
        probe.stop();
    }
};

} // namespace benchmark_support
