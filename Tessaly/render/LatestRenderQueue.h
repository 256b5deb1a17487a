#pragma once

// Latest-wins scheduling for a view that only wants the newest render: at most one job runs
// and at most one waits; a newer submission replaces the waiting job, and the running one is
// never interrupted. The queue and every completion belong to the main thread; only a job's
// work runs elsewhere, on a worker thread the queue owns and joins.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/dispatch/MainExecutor.h"
#include "platform/dispatch/WorkerThread.h"

namespace tessaly {

// The value a job produced, or the error its work threw.
template <typename R>
class Outcome {
public:
    explicit Outcome(R value) : content_(std::move(value)) {}
    explicit Outcome(std::exception_ptr error) : content_(std::move(error)) {}

    bool hasValue() const { return content_.index() == 0; }
    // The value; rethrows the work's error.
    const R& value() const {
        if (auto* error = std::get_if<std::exception_ptr>(&content_)) std::rethrow_exception(*error);
        return std::get<R>(content_);
    }
    // The value moved out; rethrows the work's error.
    R takeValue() {
        if (auto* error = std::get_if<std::exception_ptr>(&content_)) std::rethrow_exception(*error);
        return std::move(std::get<R>(content_));
    }
    std::exception_ptr error() const {
        auto* error = std::get_if<std::exception_ptr>(&content_);
        return error ? *error : nullptr;
    }

private:
    std::variant<R, std::exception_ptr> content_;
};

template <typename R>
class LatestRenderQueue {
public:
    using Work = std::function<R()>;
    // Called on the main thread with the outcome and whether the job is still the latest.
    using Completion = std::function<void(Outcome<R>, bool isLatest)>;

    LatestRenderQueue() : shared_(std::make_shared<Shared>()), worker_(std::make_unique<platform::dispatch::WorkerThread>()) {
        shared_->queue = this;
    }
    // Drops the waiting job and waits for the running job's work to end; no completion is
    // called after this.
    ~LatestRenderQueue() {
        pending_.reset();
        idleWaiters_.clear();
        shared_->queue = nullptr;
        worker_.reset();
    }
    LatestRenderQueue(const LatestRenderQueue&) = delete;
    LatestRenderQueue& operator=(const LatestRenderQueue&) = delete;

    void submit(Work work, Completion completion) {
        Job job{++lastID_, std::move(work), std::move(completion)};
        if (!running_) {
            start(std::move(job));
            return;
        }
        if (pending_) ++droppedCount_;
        pending_ = std::move(job);
    }

    bool isBusy() const { return running_.has_value(); }
    int droppedCount() const { return droppedCount_; }
    int lastID() const { return lastID_; }

    // Returns once no job runs, including jobs submitted meanwhile; the completions of the jobs
    // that end are called here. Works whether or not the main executor is bound to an event
    // loop; unbound, the main thread's other queued tasks run meanwhile.
    void waitUntilIdle() {
        while (running_) {
            platform::dispatch::MainExecutor::runUntil([this] { return !running_ || hasFinished(); },
                                                       std::chrono::hours(24));
            deliver();
        }
    }

    // The waiting form for main-thread code that must not block: calls done on the main thread
    // once no job runs, after the completion of the last job to end (jobs submitted meanwhile
    // included); at once when the queue is idle. Never called when the queue is destroyed first.
    void whenIdle(std::function<void()> done) {
        if (!running_) {
            done();
            return;
        }
        idleWaiters_.push_back(std::move(done));
    }

private:
    struct Job {
        int id;
        Work work;
        Completion completion;
    };
    struct Running {
        int id;
        Completion completion;
    };
    // Shared with the worker and with the posted deliveries, which may outlive the queue.
    struct Shared {
        std::mutex mutex;
        std::optional<Outcome<R>> finished; // under mutex
        LatestRenderQueue* queue = nullptr; // main thread only; null once the queue is gone
    };

    bool hasFinished() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->finished.has_value();
    }

    void start(Job job) {
        running_ = Running{job.id, std::move(job.completion)};
        worker_->run([shared = shared_, work = std::move(job.work)]() mutable {
            std::optional<Outcome<R>> outcome;
            try {
                outcome.emplace(work());
            } catch (...) {
                outcome.emplace(std::current_exception());
            }
            work = nullptr;
            {
                std::lock_guard lock(shared->mutex);
                shared->finished = std::move(outcome);
            }
            platform::dispatch::MainExecutor::post([shared] {
                if (shared->queue) shared->queue->deliver();
            });
        });
    }

    // Main thread: hands the running job's outcome to its completion, once, after starting the
    // waiting job. Whichever comes first, the posted delivery or a wait, does it.
    void deliver() {
        std::optional<Outcome<R>> outcome;
        {
            std::lock_guard lock(shared_->mutex);
            outcome.swap(shared_->finished);
        }
        if (!outcome || !running_) return;
        Running ended = std::move(*running_);
        running_.reset();
        if (pending_) {
            Job next = std::move(*pending_);
            pending_.reset();
            start(std::move(next));
        }
        const bool isLatest = ended.id == lastID_;
        // The completion may release the queue's owner and with it the queue.
        auto shared = shared_;
        ended.completion(std::move(*outcome), isLatest);
        if (!shared->queue) return;
        // A completion may have submitted again; waiters hear only of a queue that stays idle.
        if (!running_ && !idleWaiters_.empty()) {
            auto waiters = std::move(idleWaiters_);
            idleWaiters_.clear();
            for (auto& waiter : waiters) waiter();
        }
    }

    std::shared_ptr<Shared> shared_;
    std::optional<Running> running_;
    std::optional<Job> pending_;
    int lastID_ = 0;
    int droppedCount_ = 0;
    std::vector<std::function<void()>> idleWaiters_;
    std::unique_ptr<platform::dispatch::WorkerThread> worker_;
};

} // namespace tessaly
