#pragma once

// Cooperative cancellation of synchronous work that callers run off the main thread. The caller
// keeps a copy of the token and cancels it; the work checks it at the points where stopping is
// safe and then throws CancellationError. Copies share one state; a default-made token can be
// cancelled like any other.

#include <atomic>
#include <memory>
#include <stdexcept>

namespace platform::dispatch {

// The task was cancelled: not a failure, callers do not report it.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("cancelled") {}
};

class CancellationToken {
public:
    CancellationToken() : cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const { cancelled_->store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return cancelled_->load(std::memory_order_relaxed); }
    // Throws CancellationError once the token is cancelled.
    void checkCancellation() const {
        if (isCancelled()) throw CancellationError();
    }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

} // namespace platform::dispatch
