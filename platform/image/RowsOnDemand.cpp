#include "platform/image/RowsOnDemand.h"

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

void RowsOnDemand::startInBackground(const std::shared_ptr<RowsOnDemand>& rows, std::shared_ptr<const void> keep) {
    if (!rows || rows->bands_ == 0) return;
    // Below everything else: threads the render wants leave after their band, and only idle
    // ones (while the render is planned) take bands. A band per task, claimed from the bottom.
    // No slot for a thread of the caller's: the workers alone, as many as there are.
    static tbb::task_arena background(std::max(1, tbb::info::default_concurrency() - 1), 0,
                                      tbb::task_arena::priority::low);
    const std::weak_ptr<RowsOnDemand> weakRows = rows;
    const std::weak_ptr<const void> weakKeep = keep;
    for (std::int64_t n = 0; n < rows->bands_; ++n) {
        background.enqueue([weakRows, weakKeep] {
            // Nothing to make for an image no one holds any more.
            const auto kept = weakKeep.lock();
            const auto rows = weakRows.lock();
            if (!kept || !rows) return;
            try {
                for (std::int64_t b; (b = rows->nextFromBottom_.fetch_sub(1, std::memory_order_relaxed) - 1) >= 0;)
                    if (rows->makeBand(b)) break;
            } catch (...) {
                // Left unmade: the reader that needs the band makes it and sees the failure.
            }
        });
    }
}

} // namespace platform::image
