#include "platform/dispatch/MainExecutor.h"

#include <cassert>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::dispatch {

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Task> queue;
    std::function<void(Task)> poster;
    std::thread::id mainThread = std::this_thread::get_id();
};

State& state() {
    static State instance;
    return instance;
}

// Takes the next queued task, waiting until the deadline for one to arrive.
bool takeNext(Task& task, std::chrono::steady_clock::time_point deadline) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    if (!s.arrived.wait_until(lock, deadline, [&] { return !s.queue.empty(); })) return false;
    task = std::move(s.queue.front());
    s.queue.pop_front();
    return true;
}

} // namespace

void MainExecutor::post(Task task) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    if (s.poster) {
        auto poster = s.poster;
        lock.unlock();
        poster(std::move(task));
        return;
    }
    s.queue.push_back(std::move(task));
    lock.unlock();
    s.arrived.notify_all();
}

void MainExecutor::bind(std::function<void(Task)> poster) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.poster = std::move(poster);
}

void MainExecutor::adoptCurrentThread() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.mainThread = std::this_thread::get_id();
}

bool MainExecutor::isMainThread() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.mainThread == std::this_thread::get_id();
}

int MainExecutor::drain() {
    assert(isMainThread());
    int count = 0;
    Task task;
    while (takeNext(task, std::chrono::steady_clock::now())) {
        task();
        ++count;
    }
    return count;
}

bool MainExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    assert(isMainThread());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        Task task;
        if (!takeNext(task, deadline)) return done();
        task();
    }
    return true;
}

} // namespace platform::dispatch
