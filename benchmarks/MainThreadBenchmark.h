#pragma once

// What the benchmarks of main-thread models share: turning Qt's event loop until a condition
// holds, and a main that binds the main-thread executor to that loop and takes --photo FILE.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/dispatch/MainExecutor.h"

namespace main_thread_benchmark {

// Main-thread tasks run on this thread's Qt event loop, as in the application.
inline void runMainTasksOnEventLoop() {
    platform::dispatch::MainExecutor::adoptCurrentThread();
    platform::dispatch::MainExecutor::bind([](platform::dispatch::Task task) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
    });
}

// Turns the event loop until done() or the timeout; whether done() held.
template <typename Done>
bool runUntil(Done done, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Wakes the wait at least every 50 ms to look at the deadline.
    QTimer wake;
    wake.start(50);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

// Runs run(photo) in an Application (QCoreApplication or QApplication) whose event loop is the
// main thread's executor; the only option is --photo FILE.
template <typename Application, typename Run>
int photoBenchmarkMain(int argc, char** argv, const char* name, Run run) {
    Application application(argc, argv);
    runMainTasksOnEventLoop();
    std::optional<std::filesystem::path> photo;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--photo") == 0 && i + 1 < argc) {
            photo = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--photo FILE]\n", name);
            return 2;
        }
    }
    const int status = run(photo);
    platform::dispatch::MainExecutor::bind({});
    return status;
}

} // namespace main_thread_benchmark
