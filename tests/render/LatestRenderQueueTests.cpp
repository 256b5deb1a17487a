#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tessaly/render/LatestRenderQueue.h"

using platform::dispatch::MainExecutor;
using tessaly::LatestRenderQueue;
using tessaly::Outcome;

namespace {

// A job whose work blocks until the test releases it, and which records what happened.
struct ControlledJob {
    std::promise<void> gate;
    std::shared_future<void> released = gate.get_future().share();
    std::atomic<bool> workRan = false;
    std::optional<bool> reportedLatest;
    std::optional<bool> busyInCompletion;

    void submitTo(LatestRenderQueue<std::string>& queue, const std::string& result) {
        queue.submit(
            [this, result] {
                workRan = true;
                released.wait();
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
    a.submitTo(queue, "A");
    b.submitTo(queue, "B");
    c.submitTo(queue, "C");
    EXPECT_TRUE(queue.isBusy());
    EXPECT_EQ(queue.droppedCount(), 1);
    EXPECT_EQ(queue.lastID(), 3);

    a.release();
    ASSERT_TRUE(MainExecutor::runUntil([&] { return a.reportedLatest.has_value(); }));
    EXPECT_FALSE(*a.reportedLatest);
    EXPECT_TRUE(*a.busyInCompletion) << "C starts before A's completion runs";

    c.release();
    queue.waitUntilIdle();
    MainExecutor::runUntil([&] { return c.reportedLatest.has_value(); });
    EXPECT_TRUE(*c.reportedLatest);
    EXPECT_FALSE(*c.busyInCompletion);
    EXPECT_FALSE(b.workRan);
    EXPECT_FALSE(b.reportedLatest) << "a replaced job's completion is never called";
    b.release();
}

TEST_F(LatestRenderQueueTest, WaitUntilIdleWaitsForTheWaitingJobToo) {
    LatestRenderQueue<std::string> queue;
    queue.waitUntilIdle(); // idle: returns at once
    ControlledJob a, b;
    a.submitTo(queue, "A");
    b.submitTo(queue, "B");
    a.release();
    b.release();
    queue.waitUntilIdle();
    EXPECT_FALSE(queue.isBusy());
    EXPECT_TRUE(b.workRan);
    EXPECT_EQ(a.reportedLatest, false);
    EXPECT_EQ(b.reportedLatest, true);
}

TEST_F(LatestRenderQueueTest, FailedWorkDeliversItsError) {
    LatestRenderQueue<int> queue;
    std::optional<std::string> message;
    bool latest = false;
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
