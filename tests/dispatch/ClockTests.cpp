/*
 * Checks that a clock moved by hand runs its tasks by due time, and those due together in the
 * order they were asked for. Each task sees its own due time as the current time, even when one
 * large step passes several of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"

using namespace std::chrono_literals;
using platform::dispatch::ManualClock;

TEST(ManualClockTest, TasksRunAtTheirDueTimeInOrderUnlessCancelled) {
    ManualClock clock;
    std::vector<std::string> ran;
    std::vector<std::chrono::nanoseconds> at;
    auto record = [&](std::string name) {
        return [&, name] {
            ran.push_back(name);
            at.push_back(clock.now());
        };
    };
    clock.after(300ms, record("c"));
    clock.after(100ms, record("a"));
    auto cancelled = clock.after(200ms, record("cancelled"));
    clock.after(100ms, record("b")); // same time as a: asked later, runs later
    cancelled.cancel();
    EXPECT_EQ(clock.pendingCount(), 3u);

    clock.advance(99ms);
    EXPECT_TRUE(ran.empty());
    clock.advance(1ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    // The step leads from 100 ms to 1100 ms, yet c runs with the clock at 300 ms.
    clock.advance(1s);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(at, (std::vector<std::chrono::nanoseconds>{100ms, 100ms, 300ms}));
    EXPECT_EQ(clock.now(), 1100ms);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(ManualClockTest, ATaskMayAskForAnotherThatFallsDueWithinTheSameStep) {
    ManualClock clock;
    std::vector<std::chrono::nanoseconds> at;
    clock.after(100ms, [&] {
        at.push_back(clock.now());
        clock.after(100ms, [&] { at.push_back(clock.now()); });
        clock.after(0ms, [&] { at.push_back(clock.now()); });
    });
    // Both inner tasks are counted from 100 ms, when the outer one runs: they fall due at 100 and
    // 200 ms, within this step.
    clock.advance(250ms);
    EXPECT_EQ(at, (std::vector<std::chrono::nanoseconds>{100ms, 100ms, 200ms}));
}
