#pragma once

// One background thread that runs tasks in the order they were handed over. Its owner joins
// it: destruction waits for the task that runs and for the tasks already handed over, so no
// task outlives the object that scheduled it.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dispatch/MainExecutor.h"

namespace platform::dispatch {

class WorkerThread {
public:
    WorkerThread();
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs task on the worker, after the tasks handed over before it. Safe from any thread but
    // the worker's own destructor.
    void run(Task task);

    // Waits until every task handed over to a worker of the process has ended. A task's owner may live on in the task
    // itself (a render's completion holds its session), so at exit a task can still run when
    // the statics it uses go: the exit waits here first.
    static void waitUntilAllIdle();

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace platform::dispatch
