#pragma once

#include "platform/memory/BlockPool.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace platform::memory {

// The rows of an image-sized buffer in bands of a few megabytes, each taken from a pool when a
// row of it is first written and given back as soon as its rows are released. A full-size
// buffer kept between the passes of a render is read whole by its last reader one tile row
// after another: releasing the rows no later tile reads lets the reader's own output (and the
// next pass's) take the same memory, already faulted in, instead of holding both images at once
// and zeroing fresh pages for the second.
//
// Rows are written from many threads at once; a band is released only once no thread reads or
// writes it any more. Reading a row never written, or released, throws: stale pixels are never
// handed out.
class Bands {
public:
    // A band's size aimed at: a few huge pages, so that releasing one frees whole pages.
    static constexpr std::size_t bandBytes = std::size_t(4) << 20;

    Bands(BlockPool& pool, std::size_t rowBytes, std::int64_t rows)
        : pool_(pool), rowBytes_(rowBytes),
          rowsPerBand_(std::max<std::int64_t>(1, std::int64_t(bandBytes / std::max<std::size_t>(rowBytes, 1)))),
          rows_(rows), count_(std::size_t((rows + rowsPerBand_ - 1) / rowsPerBand_)),
          pointers_(std::make_unique<std::atomic<std::byte*>[]>(count_)), blocks_(count_) {
        if (rows < 0) throw std::bad_alloc();
        for (std::size_t b = 0; b < count_; ++b) pointers_[b].store(nullptr, std::memory_order_relaxed);
    }
    Bands(const Bands&) = delete;
    Bands& operator=(const Bands&) = delete;

    std::int64_t rows() const { return rows_; }
    std::int64_t rowsPerBand() const { return rowsPerBand_; }
    std::size_t rowBytes() const { return rowBytes_; }

    // Row r (0 <= r < rows()) for reading.
    const std::byte* row(std::int64_t r) const {
        const std::byte* band = pointers_[std::size_t(r / rowsPerBand_)].load(std::memory_order_acquire);
        if (!band) throw std::logic_error("A row of a held buffer was read after its release or before it was written");
        return band + std::size_t(r % rowsPerBand_) * rowBytes_;
    }

    // Row r for writing, its band taken from the pool on first use.
    std::byte* writableRow(std::int64_t r) {
        const std::size_t b = std::size_t(r / rowsPerBand_);
        std::byte* band = pointers_[b].load(std::memory_order_acquire);
        if (!band) {
            std::lock_guard lock(mutex_);
            if (released_ > b) throw std::logic_error("A row of a held buffer was written after its release");
            band = pointers_[b].load(std::memory_order_relaxed);
            if (!band) {
                blocks_[b] = pool_.take(std::size_t(rowsPerBand_) * rowBytes_);
                band = blocks_[b].get();
                pointers_[b].store(band, std::memory_order_release);
            }
        }
        return band + std::size_t(r % rowsPerBand_) * rowBytes_;
    }

    // Gives back every band whose rows all lie below row r: nothing reads them any more.
    void releaseBelow(std::int64_t r) {
        std::vector<std::shared_ptr<std::byte>> freed;
        {
            std::lock_guard lock(mutex_);
            const std::size_t end = r >= rows_ ? count_ : std::size_t(std::max<std::int64_t>(0, r) / rowsPerBand_);
            for (; released_ < end; ++released_) {
                pointers_[released_].store(nullptr, std::memory_order_release);
                freed.push_back(std::move(blocks_[released_]));
            }
        }
        // Back to the pool outside the lock.
    }

    // Bands holding memory now.
    std::size_t bandsHeld() const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& block : blocks_) n += block ? 1 : 0;
        return n;
    }

private:
    BlockPool& pool_;
    const std::size_t rowBytes_;
    const std::int64_t rowsPerBand_;
    const std::int64_t rows_;
    const std::size_t count_;
    std::unique_ptr<std::atomic<std::byte*>[]> pointers_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<std::byte>> blocks_; // owners, under mutex_
    std::size_t released_ = 0;                        // bands [0, released_) given back
};

} // namespace platform::memory
