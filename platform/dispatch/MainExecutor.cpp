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
    // Counts the posts handed to the poster, so that a wait wakes for them too.
    unsigned long forwarded = 0;
};

// Never destroyed: threads still running while the process exits may post here.
State& state() {
    static State* instance = new State;
    return *instance;
}

enum class Next { task, forwarded, timeout };

// Takes the next queued task, waiting until the deadline for one to arrive or for a post to
// go to the poster.
// `forwarded` is the count of forwarded posts the caller has seen.
Next takeNext(Task& task, std::chrono::steady_clock::time_point deadline, unsigned long forwarded) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    if (!s.arrived.wait_until(lock, deadline, [&] { return !s.queue.empty() || s.forwarded != forwarded; }))
        return Next::timeout;
    if (s.queue.empty()) return Next::forwarded;
    task = std::move(s.queue.front());
    s.queue.pop_front();
    return Next::task;
}

unsigned long forwardedCount() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.forwarded;
}

} // namespace

void MainExecutor::post(Task task) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    if (s.poster) {
        auto poster = s.poster;
        lock.unlock();
        poster(std::move(task));
        lock.lock();
        ++s.forwarded;
        lock.unlock();
        s.arrived.notify_all();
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
    while (takeNext(task, std::chrono::steady_clock::now(), forwardedCount()) == Next::task) {
        task();
        ++count;
    }
    return count;
}

bool MainExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    assert(isMainThread());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Counted before done() is asked, so that a post in between is not missed.
        const unsigned long seen = forwardedCount();
        if (done()) return true;
        Task task;
        switch (takeNext(task, deadline, seen)) {
        case Next::task: task(); break;
        case Next::forwarded: break;
        case Next::timeout: return done();
        }
    }
}

} // namespace platform::dispatch
