#pragma once

#include "platform/memory/LargeBuffer.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace platform::memory {

// Image-sized blocks handed back by one render and taken by the next. Fresh memory costs a page
// fault and the kernel's zeroing for every page: after a slider moves, a preview's renders
// mapped and zeroed as many bytes as their kernels wrote. Blocks up to maxBlock bytes are kept
// (the largest ones a full-size export makes are freed as before), up to limit bytes in all,
// the least recently returned freed first.
class BlockPool {
public:
    static constexpr std::size_t granule = std::size_t(2) << 20; // huge-page size

    BlockPool(std::size_t limit, std::size_t maxBlock) : limit_(limit), maxBlock_(maxBlock) {}
    ~BlockPool() {
        for (const Block& block : free_) std::free(block.memory);
    }
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // The process's pool: 256 MB of blocks of at most 64 MB (a 2400-pixel preview's float buffers).
    static BlockPool& shared() {
        static BlockPool* pool = new BlockPool(std::size_t(256) << 20, std::size_t(64) << 20); // outlives every user
        return *pool;
    }

    // At least bytes, uninitialised, on huge pages where the kernel offers them; the block goes
    // back to the pool when the last owner lets go. A kept block serves when it is at most a
    // quarter larger than asked.
    std::shared_ptr<std::byte> take(std::size_t bytes) {
        const std::size_t size = (std::max<std::size_t>(bytes, 1) + granule - 1) / granule * granule;
        void* memory = nullptr;
        std::size_t blockSize = size;
        {
            std::lock_guard lock(mutex_);
            auto best = free_.end();
            for (auto it = free_.begin(); it != free_.end(); ++it)
                if (it->size >= size && it->size <= size + size / 4 && (best == free_.end() || it->size < best->size))
                    best = it;
            if (best != free_.end()) {
                memory = best->memory;
                blockSize = best->size;
                pooled_ -= best->size;
                free_.erase(best);
                ++reused_;
            } else {
                freshBytes_ += size;
            }
        }
        if (!memory) memory = largeUninitialized<std::byte>(size).release();
        return std::shared_ptr<std::byte>(static_cast<std::byte*>(memory),
                                          [this, blockSize](std::byte* p) { give(p, blockSize); });
    }

    // Bytes newly allocated by take() so far, and blocks served from the pool.
    std::uint64_t freshBytes() const {
        std::lock_guard lock(mutex_);
        return freshBytes_;
    }
    std::uint64_t reusedBlocks() const {
        std::lock_guard lock(mutex_);
        return reused_;
    }
    std::size_t pooledBytes() const {
        std::lock_guard lock(mutex_);
        return pooled_;
    }

private:
    struct Block {
        void* memory;
        std::size_t size;
    };

    void give(void* memory, std::size_t size) {
        if (size > maxBlock_ || size > limit_) {
            std::free(memory);
            return;
        }
        std::list<Block> freed;
        {
            std::lock_guard lock(mutex_);
            while (pooled_ + size > limit_ && !free_.empty()) {
                pooled_ -= free_.front().size;
                freed.splice(freed.end(), free_, free_.begin());
            }
            free_.push_back({memory, size});
            pooled_ += size;
        }
        for (const Block& block : freed) std::free(block.memory); // outside the lock
    }

    const std::size_t limit_;
    const std::size_t maxBlock_;
    mutable std::mutex mutex_;
    std::list<Block> free_; // least recently returned first
    std::size_t pooled_ = 0;
    std::uint64_t freshBytes_ = 0;
    std::uint64_t reused_ = 0;
};

} // namespace platform::memory
