#pragma once

// The hand-over of loaded details from the worker threads to the main thread: workers load up
// to `maximumConcurrentLoads` photos at once and send batches; the main thread awaits them in
// order. Cancelling stops new loads and drops results still arriving.

#include <chrono>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "VodazVivo/library/PhotoAsset.h"
#include "platform/dispatch/Cancellation.h"

namespace vodaz {

class DetailStream : public std::enable_shared_from_this<DetailStream> {
public:
    using Batch = std::vector<PhotoAsset>;
    using Loader = std::function<PhotoAsset(const std::filesystem::path&)>;
    using Clock = std::function<std::chrono::nanoseconds()>;

    // Starts loading at once. Needs a running Qt event loop on the main thread for the batches
    // to arrive.
    static std::shared_ptr<DetailStream> start(std::vector<std::filesystem::path> urls, Loader loader, Clock now,
                                               int concurrency, std::chrono::nanoseconds interval);

    void cancel();

    // Awaited on the main thread: the next batch, or nothing once the stream has ended.
    struct Next {
        std::shared_ptr<DetailStream> stream;
        bool await_ready() const;
        void await_suspend(std::coroutine_handle<> handle) const;
        std::optional<Batch> await_resume() const;
    };
    Next next() { return Next{shared_from_this()}; }

    // Cancels the stream when the consumer goes away.
    struct Guard {
        std::shared_ptr<DetailStream> stream;
        ~Guard() { stream->cancel(); }
    };

private:
    void work();
    void send(Batch batch, bool last); // under mutex_
    void wake();

    std::vector<std::filesystem::path> urls_;
    Loader loader_;
    Clock now_;
    std::chrono::nanoseconds interval_{};
    platform::dispatch::CancellationToken cancelled_;

    std::mutex mutex_;
    std::size_t next_ = 0;
    int workers_ = 0;
    Batch pending_;
    std::chrono::nanoseconds lastSent_{};
    std::deque<Batch> batches_;
    bool ended_ = false;

    std::coroutine_handle<> waiter_; // main thread only
};

} // namespace vodaz
