#include "platform/dispatch/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <semaphore>
#include <thread>

namespace {

using platform::dispatch::WorkerThread;

// The exit's wait covers a task that is running and one still queued behind it, on workers
// whose owners are already gone or still alive.
TEST(WorkerThread, WaitUntilAllIdleReturnsOnlyOnceEveryHandedOverTaskEnded) {
    std::binary_semaphore release(0);
    std::atomic<int> ended = 0;
    auto worker = std::make_unique<WorkerThread>();
    worker->run([&] {
        release.acquire();
        ++ended;
    });
    worker->run([&] { ++ended; });

    auto waiting = std::async(std::launch::async, [] { WorkerThread::waitUntilAllIdle(); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(ended, 0);
    release.release();
    waiting.get();
    EXPECT_EQ(ended, 2);

    // Nothing handed over: no wait at all, also with no worker left.
    worker.reset();
    WorkerThread::waitUntilAllIdle();
}

} // namespace
