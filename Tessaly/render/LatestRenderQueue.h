#pragma once

// Latest-wins scheduling for a view that only wants the newest render: at most one job runs
// and at most one waits; a newer submission replaces the waiting job, and the running one is
// never interrupted. The queue and every completion belong to the main thread; only a job's
// work runs elsewhere.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "platform/dispatch/MainExecutor.h"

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

    LatestRenderQueue() : state_(std::make_shared<State>()) {}

    void submit(Work work, Completion completion) {
        auto& s = *state_;
        Job job{++s.lastID, std::move(work), std::move(completion)};
        if (!s.running) {
            start(state_, std::move(job));
            return;
        }
        if (s.pending) ++s.droppedCount;
        s.pending = std::move(job);
    }

    bool isBusy() const { return state_->running; }
    int droppedCount() const { return state_->droppedCount; }
    int lastID() const { return state_->lastID; }

    // Runs the main thread's queue until no job runs, including jobs submitted meanwhile.
    void waitUntilIdle() {
        auto state = state_;
        platform::dispatch::MainExecutor::runUntil([state] { return !state->running; },
                                                   std::chrono::hours(24));
    }

private:
    struct Job {
        int id;
        Work work;
        Completion completion;
    };
    struct State {
        bool running = false;
        std::optional<Job> pending;
        int lastID = 0;
        int droppedCount = 0;
    };

    // The running job holds the state, so the queue's bookkeeping outlives the queue object
    // until the job ends.
    static void start(std::shared_ptr<State> state, Job job) {
        state->running = true;
        std::thread([state = std::move(state), job = std::move(job)]() mutable {
            std::optional<Outcome<R>> outcome;
            try {
                outcome.emplace(job.work());
            } catch (...) {
                outcome.emplace(std::current_exception());
            }
            platform::dispatch::MainExecutor::post(
                [state = std::move(state), job = std::move(job), outcome = std::move(*outcome)]() mutable {
                    state->running = false;
                    if (state->pending) {
                        Job next = std::move(*state->pending);
                        state->pending.reset();
                        start(state, std::move(next));
                    }
                    job.completion(std::move(outcome), job.id == state->lastID);
                });
        }).detach();
    }

    std::shared_ptr<State> state_;
};

} // namespace tessaly
