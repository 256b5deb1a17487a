#include "platform/image/RowsOnDemand.h"

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <stdexcept>

namespace platform::image {

RowsOnDemand::RowsOnDemand(std::int64_t height, std::int64_t bandRows,
                           std::function<void(std::int64_t, std::int64_t)> make)
    : height_(std::max<std::int64_t>(height, 0)), bandRows_(bandRows), make_(std::move(make)) {
    if (bandRows_ <= 0) throw std::invalid_argument("bands need rows");
    bands_ = (height_ + bandRows_ - 1) / bandRows_;
    state_ = std::make_unique<std::atomic<int>[]>(std::size_t(bands_));
    for (std::int64_t b = 0; b < bands_; ++b) state_[std::size_t(b)].store(unmade, std::memory_order_relaxed);
    nextFromBottom_.store(bands_, std::memory_order_relaxed);
}

bool RowsOnDemand::makeBand(std::int64_t band) {
    std::atomic<int>& state = state_[std::size_t(band)];
    int expected = unmade;
    if (!state.compare_exchange_strong(expected, making, std::memory_order_acquire)) return false;
    try {
        make_(band * bandRows_, std::min(height_, (band + 1) * bandRows_));
    } catch (...) {
        state.store(unmade, std::memory_order_release);
        state.notify_all();
        throw;
    }
    state.store(made, std::memory_order_release);
    state.notify_all();
    // The last band made: nothing can call make again, so what it holds (a decoder's camera
    // image) goes now rather than with the image.
    if (madeBands_.fetch_add(1, std::memory_order_acq_rel) + 1 == bands_) make_ = nullptr;
    return true;
}

void RowsOnDemand::ready(std::int64_t first, std::int64_t last) {
    first = std::max<std::int64_t>(first, 0);
    last = std::min(last, height_);
    if (first >= last) return;
    const std::int64_t from = first / bandRows_, to = (last - 1) / bandRows_ + 1;
    // Claim what no one makes yet first, so that no thread waits while there is work to share.
    for (std::int64_t b = from; b < to; ++b)
        if (state_[std::size_t(b)].load(std::memory_order_acquire) == unmade) makeBand(b);
    for (std::int64_t b = from; b < to; ++b) {
        std::atomic<int>& state = state_[std::size_t(b)];
        for (int s; (s = state.load(std::memory_order_acquire)) != made;) {
            if (s == making) state.wait(making, std::memory_order_acquire);
            else makeBand(b); // its maker failed: try again here, and throw what it throws
        }
    }
}

namespace {

// An arena of its own, so that the render's threads never find a band in their own queues ahead
// of their tiles: the workers share out between the two, idle ones (while the render is planned)
// making bands. No slot for a thread of the caller's: the workers alone, as many as there are.
tbb::task_arena& background() {
    static tbb::task_arena arena(std::max(1, tbb::info::default_concurrency() - 1), 0);
    return arena;
}

} // namespace

// One band a task, the next unclaimed from the bottom; a task that made one passes on to a next
// task while bands are left, so that no tasks outlive the work (each would wake a thread).
struct RowsOnDemand::Background {
    std::weak_ptr<RowsOnDemand> rows;
    std::weak_ptr<const void> keep;

    void operator()() const {
        // Nothing to make for an image no one holds any more.
        const auto kept = keep.lock();
        const auto r = rows.lock();
        if (!kept || !r) return;
        try {
            for (std::int64_t b; (b = r->nextFromBottom_.fetch_sub(1, std::memory_order_relaxed) - 1) >= 0;) {
                if (!r->makeBand(b)) continue;
                if (b > 0) background().enqueue(*this);
                return;
            }
        } catch (...) {
            // Left unmade: the reader that needs the band makes it and sees the failure.
        }
    }
};

void RowsOnDemand::startInBackground(const std::shared_ptr<RowsOnDemand>& rows, std::shared_ptr<const void> keep) {
    // Without workers (one thread allowed) the readers make every band.
    if (!rows || tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) < 2) return;
    const Background task{rows, keep};
    const std::int64_t tasks = std::min<std::int64_t>(rows->bands_, background().max_concurrency());
    for (std::int64_t n = 0; n < tasks; ++n) background().enqueue(task);
}

} // namespace platform::image
