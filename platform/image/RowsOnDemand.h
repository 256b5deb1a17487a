#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::image {

// Rows of an image made a band at a time when first needed, by whichever thread needs them
// first (a decoder's output step, read by the render it feeds while it is still being made).
// make(first, last) fills rows first...last - 1 (top row first); it is called once per band,
// from any thread, and may run for several bands at once, and let go once every band is made.
// Threads needing a band another is making wait for it. A make that throws leaves its band to be
// made again by the next to need it.
class RowsOnDemand {
public:
    RowsOnDemand(std::int64_t height, std::int64_t bandRows, std::function<void(std::int64_t, std::int64_t)> make);
    RowsOnDemand(const RowsOnDemand&) = delete;
    RowsOnDemand& operator=(const RowsOnDemand&) = delete;

    // Rows first...last - 1 (top row first; clamped to the image) made: the unclaimed ones by
    // this thread, then waits for those others are making. Throws what make threw.
    void ready(std::int64_t first, std::int64_t last);
    // Threads of an arena of their own make the bands no one has claimed yet, the last rows
    // first (a render's first tiles are the bottom rows), while `keep` and the rows stay alive.
    static void startInBackground(const std::shared_ptr<RowsOnDemand>& rows, std::shared_ptr<const void> keep);

private:
    struct Background;
    enum : int { unmade, making, made };
    bool makeBand(std::int64_t band);

    std::int64_t height_, bandRows_, bands_;
    std::function<void(std::int64_t, std::int64_t)> make_;
    std::unique_ptr<std::atomic<int>[]> state_;
    std::atomic<std::int64_t> nextFromBottom_; // bands below it are claimed or made
    std::atomic<std::int64_t> madeBands_{0};
};

} // namespace platform::image
