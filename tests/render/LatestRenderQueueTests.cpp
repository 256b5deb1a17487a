/*
 * Exercises a render queue that runs one job at a time off the main thread, keeps only the newest
 * waiting job, and delivers results on the main thread. Most tests submit jobs that block on a
 * gate, so the test decides when work ends, and then either pump the main executor or call
 * waitUntilIdle to let completions run. The assertions read flags that the work and its completion
 * leave behind. The executor's main thread and its binding are shared by the whole process, so the
 * fixture adopts the thread before each test and a test that binds a loop must unbind it. The exit
 * tests run in child processes, because there the process itself ends mid-job.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Tessaly/render/LatestRenderQueue.h"

using platform::dispatch::MainExecutor;
using tessaly::LatestRenderQueue;
using tessaly::Outcome;

namespace {

// A job whose work blocks until the test releases it, and which records what happened.
struct ControlledJob {
    // Must stay above released, whose initializer takes the future from it. It can be fulfilled
    // only once, so release() may be called once per job.
    std::promise<void> gate;
    std::shared_future<void> released = gate.get_future().share();
    std::atomic<bool> workRan = false;
    std::atomic<bool> workEnded = false;
    // Empty until the completion runs, which tells a completion that was never called from one
    // called with false.
    std::optional<bool> reportedLatest;
    std::optional<bool> busyInCompletion;

    void submitTo(LatestRenderQueue<std::string>& queue, const std::string& result) {
        // Both lambdas keep a pointer to this job, and the completion a reference to the queue, so
        // both objects have to outlive the work and its delivery.
        queue.submit(
            [this, result] {
                workRan = true;
                released.wait();
                workEnded = true;
                return result;
            },
            [this, &queue](Outcome<std::string> outcome, bool isLatest) {
                EXPECT_TRUE(MainExecutor::isMainThread());
                EXPECT_TRUE(outcome.hasValue());
                reportedLatest = isLatest;
                busyInCompletion = queue.isBusy();
            });
    }
    void release() { gate.set_value(); }
};

} // namespace

class LatestRenderQueueTest : public ::testing::Test {
protected:
    void SetUp() override { MainExecutor::adoptCurrentThread(); }
};

TEST_F(LatestRenderQueueTest, NewerSubmissionReplacesTheWaitingJob) {
    LatestRenderQueue<std::string> queue;
    ControlledJob a, b, c;
    // A starts at once and blocks on its gate, B takes the waiting place, and C pushes B out. That
    // gives one drop and a last ID of 3, since a dropped job keeps its number.
    a.submitTo(queue, "A");
    b.submitTo(queue, "B");
    c.submitTo(queue, "C");
    EXPECT_TRUE(queue.isBusy());
    EXPECT_EQ(queue.droppedCount(), 1);
    EXPECT_EQ(queue.lastID(), 3);

    a.release();
    // An assertion rather than an expectation, because the optionals are dereferenced right below.
    ASSERT_TRUE(MainExecutor::runUntil([&] { return a.reportedLatest.has_value(); }));
    EXPECT_FALSE(*a.reportedLatest);
    EXPECT_TRUE(*a.busyInCompletion) << "C starts before A's completion runs";

    c.release();
    queue.waitUntilIdle();
    // The wait may already have delivered C's completion; the condition then holds from the start.
    MainExecutor::runUntil([&] { return c.reportedLatest.has_value(); });
    EXPECT_TRUE(*c.reportedLatest);
    EXPECT_FALSE(*c.busyInCompletion);
    EXPECT_FALSE(b.workRan);
    EXPECT_FALSE(b.reportedLatest) << "a replaced job's completion is never called";
    // Nobody waits on this gate if B was dropped as expected; had B started, this lets its work
    // end.
    b.release();
}

TEST_F(LatestRenderQueueTest, WaitUntilIdleWaitsForTheWaitingJobToo) {
    LatestRenderQueue<std::string> queue;
    queue.waitUntilIdle(); // idle: returns at once
    ControlledJob a, b;
    a.submitTo(queue, "A");
    b.submitTo(queue, "B");
    // Both gates open before the wait, because waitUntilIdle blocks this thread and nothing else
    // would open them. B passes its gate as soon as it starts.
    a.release();
    b.release();
    queue.waitUntilIdle();
    EXPECT_FALSE(queue.isBusy());
    EXPECT_TRUE(b.workRan);
    // No pumping comes before this, so waitUntilIdle itself has run the completions. An empty
    // optional does not equal false, so the comparison also proves that the completion was called.
    EXPECT_EQ(a.reportedLatest, false);
    EXPECT_EQ(b.reportedLatest, true);
}

TEST_F(LatestRenderQueueTest, FailedWorkDeliversItsError) {
    LatestRenderQueue<int> queue;
    std::optional<std::string> message;
    bool latest = false;
    // The return type is spelled out because a body that only throws would deduce void. The
    // exception is carried inside the outcome and rethrown on the main thread by value().
    queue.submit([]() -> int { throw std::runtime_error("render failed"); },
                 [&](Outcome<int> outcome, bool isLatest) {
                     latest = isLatest;
                     try {
                         outcome.value();
                     } catch (const std::runtime_error& error) {
                         message = error.what();
                     }
                 });
    queue.waitUntilIdle();
    MainExecutor::runUntil([&] { return message.has_value(); });
    EXPECT_EQ(message, "render failed");
    EXPECT_TRUE(latest);
}

TEST_F(LatestRenderQueueTest, WaitUntilIdleReturnsWhenTheExecutorIsBoundToAnEventLoop) {
    // An event loop that does not turn while the main thread waits: posts only pile up.
    std::mutex mutex;
    std::condition_variable posted;
    std::vector<platform::dispatch::Task> loop;
    // Tasks arrive from the worker's thread, so the list is guarded by the mutex and the condition
    // variable announces each arrival.
    MainExecutor::bind([&](platform::dispatch::Task task) {
        std::lock_guard lock(mutex);
        loop.push_back(std::move(task));
        posted.notify_all();
    });
    LatestRenderQueue<std::string> queue;
    ControlledJob a, b;
    a.submitTo(queue, "A");
    b.submitTo(queue, "B");
    a.release();
    b.release();
    queue.waitUntilIdle();
    EXPECT_FALSE(queue.isBusy());
    EXPECT_EQ(a.reportedLatest, false);
    EXPECT_EQ(b.reportedLatest, true);

    // The loop's deliveries come later and find nothing left to do.
    b.reportedLatest.reset();
    // A worker posts just after handing over its result, so the last post may still be on its way.
    std::vector<platform::dispatch::Task> tasks;
    {
        std::unique_lock lock(mutex);
        // The time limit turns a missing post into a failed size check below instead of a hang.
        posted.wait_for(lock, std::chrono::seconds(30), [&] { return loop.size() >= 2; });
        // Taking the tasks out lets them run without the lock; a task that posted again would
        // otherwise lock the mutex twice on one thread.
        tasks.swap(loop);
    }
    EXPECT_EQ(tasks.size(), 2u);
    for (auto& task : tasks) task();
    // The optional was cleared after the first delivery, so a second call of B's completion would
    // fill it again.
    EXPECT_FALSE(b.reportedLatest);
    // The bound lambda refers to this test's locals, so it must be replaced before they go out of
    // scope.
    MainExecutor::bind({});
}

TEST_F(LatestRenderQueueTest, WhenIdleAnswersAfterTheLastCompletionWithoutBlocking) {
    LatestRenderQueue<std::string> queue;
    int idleCalls = 0;
    queue.whenIdle([&] { ++idleCalls; }); // idle: at once
    EXPECT_EQ(idleCalls, 1);

    ControlledJob a, b;
    std::vector<std::string> order;
    a.submitTo(queue, "A");
    b.submitTo(queue, "B");
    queue.whenIdle([&] {
        EXPECT_FALSE(queue.isBusy());
        EXPECT_EQ(b.reportedLatest, true) << "after the last job's completion";
        order.push_back("idle");
    });
    a.release();
    MainExecutor::runUntil([&] { return a.reportedLatest.has_value(); });
    EXPECT_TRUE(order.empty()) << "B still runs";
    b.release();
    MainExecutor::runUntil([&] { return !order.empty(); });
    // Exactly one entry: the waiter is called once, not after each job.
    EXPECT_EQ(order, std::vector<std::string>{"idle"});
}

TEST_F(LatestRenderQueueTest, ACompletionThatSubmitsAgainKeepsTheIdleWaiterWaiting) {
    LatestRenderQueue<int> queue;
    int completions = 0;
    bool idle = false;
    std::function<void(Outcome<int>, bool)> completion = [&](Outcome<int>, bool) {
        // Completions 1 and 2 submit another job and the third does not, so three jobs run in all.
        // The function refers to itself by reference and must outlive them.
        if (++completions < 3) queue.submit([] { return 1; }, completion);
    };
    queue.submit([] { return 1; }, completion);
    queue.whenIdle([&] {
        EXPECT_EQ(completions, 3);
        idle = true;
    });
    MainExecutor::runUntil([&] { return idle; });
    EXPECT_TRUE(idle);
}

TEST_F(LatestRenderQueueTest, ACompletionMayDestroyTheQueue) {
    auto queue = std::make_unique<LatestRenderQueue<int>>();
    bool waiterCalled = false, completed = false;
    queue->submit([] { return 1; }, [&](Outcome<int>, bool) {
        completed = true;
        // Destroys the queue from within its own call, so the queue must not touch its members
        // once the completion returns.
        queue.reset();
    });
    queue->whenIdle([&] { waiterCalled = true; });
    MainExecutor::runUntil([&] { return completed; });
    // Runs whatever is still posted, so a waiter called late would be noticed.
    MainExecutor::drain();
    EXPECT_TRUE(completed);
    EXPECT_FALSE(waiterCalled) << "the waiter went with its queue";
}

TEST_F(LatestRenderQueueTest, DestroyingTheQueueWaitsForTheRunningWorkAndCallsNoCompletion) {
    auto queue = std::make_unique<LatestRenderQueue<std::string>>();
    ControlledJob a, b;
    a.submitTo(*queue, "A");
    b.submitTo(*queue, "B");
    while (!a.workRan) std::this_thread::yield();
    // The reset below blocks this thread, so another one has to open the gate. The delay gives the
    // destructor time to start waiting first.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        a.release();
    });
    queue.reset();
    EXPECT_TRUE(a.workEnded) << "the queue is gone only once its work has ended";
    releaser.join();
    // Anything the worker posted runs now and finds the queue gone.
    MainExecutor::runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(a.reportedLatest) << "the completion would use the queue it was given";
    EXPECT_FALSE(b.workRan);
    b.release();
}

namespace {

std::atomic<bool> exitReleasesWork = false;

// Runs after the main executor's own clean-up at exit, if it has any: releases the job and lets
// its worker post its end.
void releaseWorkAtExit() {
    // The pause holds up the rest of the exit while the worker, which polls the flag every
    // millisecond, finishes and posts.
    exitReleasesWork = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

int workUntilReleased() {
    while (!exitReleasesWork) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

// Never deleted, so the queue's destructor does not run and its job is still in flight during
// exit.
LatestRenderQueue<int>* queueAliveAtExit = nullptr;

} // namespace

// The process ends while a job runs, its queue still alive or destroyed among the statics.
TEST(LatestRenderQueueExitTest, ExitingWithAJobInFlightIsClean) {
    // A fresh process, so that the executor's statics are made inside the test as in an application.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit handlers run in reverse order of registration. Registering this one before the executor
    // is first used makes it run after any clean-up the executor registers.
    EXPECT_EXIT(
        {
            std::atexit(releaseWorkAtExit);
            MainExecutor::adoptCurrentThread();
            queueAliveAtExit = new LatestRenderQueue<int>();
            queueAliveAtExit->submit(workUntilReleased, [](Outcome<int>, bool) {});
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            MainExecutor::adoptCurrentThread();
            static LatestRenderQueue<int> queue;
            queue.submit(
                [] {
                    // Long enough for the exit to begin while the job runs; destroying the static
                    // queue then has to wait for it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    return 1;
                },
                [](Outcome<int>, bool) {});
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
