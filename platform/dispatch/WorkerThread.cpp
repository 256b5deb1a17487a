/*
 * Runs one queue per worker on its own thread, while a process-wide count covers the tasks of all
 * workers. run raises the count before queueing, and loop lowers it once the task has run and been
 * destroyed.
 */
#include "platform/dispatch/WorkerThread.h"

namespace platform::dispatch {

namespace {

// The tasks handed over to any worker of the process and not yet ended.
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};

Running& running() {
    // Never destroyed: workers may still report after the exit began.
    static auto* shared = new Running;
    return *shared;
}

} // namespace

// thread_ is declared last, so the mutex, queue and flag that loop uses exist before it starts.
WorkerThread::WorkerThread() : thread_([this] { loop(); }) {}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    arrived_.notify_all();
    thread_.join();
}

void WorkerThread::run(Task task) {
    {
        std::lock_guard lock(running().mutex);
        ++running().count;
    }
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    arrived_.notify_all();
}

void WorkerThread::loop() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            arrived_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            // Empty after the wait means stopping; tasks still queued at that point run first.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        // Frees what the task captured before the count drops, so waitUntilAllIdle also waits for
        // those destructors.
        task = nullptr;
        {
            std::lock_guard lock(running().mutex);
            --running().count;
        }
        running().ended.notify_all();
    }
}

void WorkerThread::waitUntilAllIdle() {
    std::unique_lock lock(running().mutex);
    running().ended.wait(lock, [] { return running().count == 0; });
}

} // namespace platform::dispatch
