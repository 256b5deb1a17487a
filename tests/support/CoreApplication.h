#pragma once

// The suites' QCoreApplication. It ends when the tests end, before the exit destroys statics:
// work still running then (a photo's analysis started by a load that ended last, a render
// whose completion holds its session) would run into the codecs' and the engine's statics as
// they go.

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "platform/dispatch/WorkerThread.h"

namespace test_support {

// Waits until the pool and the render workers are idle and the events their work posted have
// run, again while those start more work (a load's end starts its analysis).
inline void drainPool() {
    auto* pool = QThreadPool::globalInstance();
    for (int round = 0; round < 100; ++round) {
        pool->waitForDone();
        platform::dispatch::WorkerThread::waitUntilAllIdle();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        if (pool->activeThreadCount() == 0) break;
    }
    pool->waitForDone();
    platform::dispatch::WorkerThread::waitUntilAllIdle();
}

inline QCoreApplication& coreApplication() {
    static QCoreApplication* app = nullptr;
    if (!app) {
        static int argc = 1;
        static char name[] = "core_tests";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        struct Ending : testing::Environment {
            void TearDown() override {
                drainPool();
                delete app;
                app = nullptr;
            }
        };
        testing::AddGlobalTestEnvironment(new Ending);
    }
    return *app;
}

} // namespace test_support
