/*
 * Checks that tasks posted from any thread wait in a queue until the adopted main thread drains it
 * or runs it until a condition holds, and that a bound poster receives them instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/MainExecutor.h"

using platform::dispatch::MainExecutor;

TEST(MainExecutorTest, TasksFromOtherThreadsRunOnTheMainThreadInOrder) {
    MainExecutor::adoptCurrentThread();
    std::vector<int> order;
    std::atomic<int> offMain = 0;
    std::thread([&] {
        for (int i = 0; i < 5; ++i)
            MainExecutor::post([&, i] {
                if (!MainExecutor::isMainThread()) ++offMain;
                // Needs no lock: the tasks run during drain(), on the main thread, after the
                // posting thread was joined.
                order.push_back(i);
            });
    }).join();
    EXPECT_TRUE(order.empty()) << "nothing runs before the main thread drains";
    EXPECT_EQ(MainExecutor::drain(), 5);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(offMain, 0);
}

TEST(MainExecutorTest, RunUntilWaitsForLatePostsAndGivesUpAtTheTimeout) {
    MainExecutor::adoptCurrentThread();
    bool done = false;
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // `done` is written by the task and read by the condition, both on the main thread.
        MainExecutor::post([&] { done = true; });
    });
    EXPECT_TRUE(MainExecutor::runUntil([&] { return done; }));
    late.join();
    EXPECT_FALSE(MainExecutor::runUntil([] { return false; }, std::chrono::milliseconds(10)));
}

TEST(MainExecutorTest, BoundPosterReceivesTasks) {
    std::vector<platform::dispatch::Task> received;
    MainExecutor::bind([&](platform::dispatch::Task task) { received.push_back(std::move(task)); });
    int ran = 0;
    MainExecutor::post([&] { ++ran; });
    // Takes the poster away again, since it refers to the local `received`.
    MainExecutor::bind({});
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(MainExecutor::drain(), 0);
    received.front()();
    EXPECT_EQ(ran, 1);
}
