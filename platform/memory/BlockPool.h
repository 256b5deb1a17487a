#pragma once

#include "platform/memory/LargeBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// An idle block is off limits: a read of memory given back (a buffer used after its release)
// is reported where it happens, not found later as another buffer's pixels.
#define VZ_POOL_POISON(memory, size) ASAN_POISON_MEMORY_REGION(memory, size)
#define VZ_POOL_UNPOISON(memory, size) ASAN_UNPOISON_MEMORY_REGION(memory, size)
#else
#define VZ_POOL_POISON(memory, size) ((void)(memory), (void)(size))
#define VZ_POOL_UNPOISON(memory, size) ((void)(memory), (void)(size))
#endif

namespace platform::memory {

// Image-sized blocks handed back by one render and taken by the next. Fresh memory costs a page
// fault and the kernel's zeroing for every page: after a slider moves, a preview's renders
// mapped and zeroed as many bytes as their kernels wrote. Blocks up to maxBlock bytes are kept
// (the largest ones a full-size export makes are freed as before), up to limit bytes in all,
// the least recently returned freed first. Sizes are rounded up to whole granules: huge pages
// for image-sized blocks, less for tile buffers, which would otherwise be up to twice as big.
class BlockPool {
public:
    static constexpr std::size_t hugePage = std::size_t(2) << 20;

    // How a kept block is matched to a request: image-sized blocks only when at most a quarter
    // larger (a held buffer in a far larger block would raise the peak); tile buffers in size
    // classes, and by any larger kept block when none is close (an idle block's memory is held
    // whether it serves or not, and it has already been faulted in).
    enum class Fit { close, classes };

    // leanLimit: what stays idle while a Lean lives (at most limit).
    BlockPool(std::size_t limit, std::size_t maxBlock, std::size_t granule = hugePage, Fit fit = Fit::close,
              std::size_t leanLimit = SIZE_MAX)
        : limit_(limit), maxBlock_(maxBlock), granule_(granule), fit_(fit), leanLimit_(std::min(leanLimit, limit)) {}
    ~BlockPool() {
        for (const Block& block : free_) release(block);
    }
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // The process's pool: 256 MB of blocks of at most 64 MB (a 2400-pixel preview's float buffers).
    static BlockPool& shared() {
        static BlockPool* pool = new BlockPool(std::size_t(256) << 20, std::size_t(64) << 20, hugePage, Fit::close,
                                               std::size_t(16) << 20); // outlives every user
        return *pool;
    }

    // Tile buffers: a render's threads take and return thousands of them, a megabyte or a few
    // each, and fresh ones cost a page fault per 4 KB. 128 MB of blocks of at most 32 MB, in
    // 64 KB granules, shared by all threads (a thread's own list kept what its last pass
    // needed, not what the next one asked for). With 64 MB the slider renders' passes, each
    // with its own tile sizes, mapped three times as many fresh pages.
    static BlockPool& scratch() {
        static BlockPool* pool = new BlockPool(std::size_t(128) << 20, std::size_t(32) << 20, std::size_t(64) << 10,
                                               Fit::classes, std::size_t(32) << 20);
        return *pool;
    }

    // The rows of full-size buffers kept between the passes of a render (Bands): 4 MB blocks
    // given back by one buffer as its last reader passes them and taken by the next one written.
    // What stays idle is resident while the render goes on, on top of what it holds: 96 MB,
    // half a full-size buffer of a 24 MP photo in half floats.
    static BlockPool& bands() {
        static BlockPool* pool = new BlockPool(std::size_t(96) << 20, std::size_t(8) << 20);
        return *pool;
    }

    // At least bytes, uninitialised (on huge pages where the kernel offers them, for huge-page
    // granules); the block goes back to the pool when the last owner lets go.
    std::shared_ptr<std::byte> take(std::size_t bytes) {
        const std::size_t size = rounded(bytes);
        void* memory = nullptr;
        std::size_t blockSize = size;
        {
            std::lock_guard lock(mutex_);
            auto best = free_.end();
            // The smallest that serves, the most recently returned of those (its pages may still be cached).
            for (auto it = free_.begin(); it != free_.end(); ++it)
                if (it->size >= size && (best == free_.end() || it->size <= best->size)) best = it;
            if (best != free_.end() && best->size > size + size / 4 && fit_ == Fit::close) best = free_.end();
            if (best != free_.end()) {
                memory = best->memory;
                blockSize = best->size;
                pooled_ -= best->size;
                free_.erase(best);
                ++reused_;
                VZ_POOL_UNPOISON(memory, blockSize);
            } else {
                freshBytes_ += size;
            }
        }
        if (!memory) {
            // Mapped and unmapped whole: freed into the allocator's heaps, blocks of a few
            // megabytes stayed resident there, scattered over every thread's arena (once one
            // such block is freed, the allocator serves the next ones from its heaps).
            // Tile buffers of a few megabytes on huge pages too where whole ones fit: a
            // full-size render's faults on fresh 4 KB pages cost more than zeroing them.
            memory = granule_ >= hugePage || size >= 2 * hugePage ? mapHuge(size) : map(size);
        }
        // Past what was asked for is off limits too: a read beyond a buffer's end is reported
        // rather than hidden by the rounding up.
        VZ_POOL_POISON(static_cast<std::byte*>(memory) + bytes, blockSize - bytes);
        return std::shared_ptr<std::byte>(static_cast<std::byte*>(memory),
                                          [this, blockSize](std::byte* p) { give(p, blockSize); });
    }

    // Gives idle blocks back to the system, least recently returned first, until at most keep
    // bytes stay idle: a render whose buffers are far larger than what the pool keeps for
    // previews holds that memory on top of its own while it runs.
    void trim(std::size_t keep) {
        std::vector<Block> freed;
        {
            std::lock_guard lock(mutex_);
            freed = takeOldest(pooled_ - std::min(pooled_, keep));
        }
        for (const Block& block : freed) release(block); // outside the lock
    }

    // While one lives, the pool keeps at most its lean limit idle: a render of a full-size photo
    // holds images of hundreds of megabytes, and what its passes leave idle in between (its guides'
    // blocks, the tile buffers of a reduction over the whole image) raised its peak by a tenth.
    // Fresh blocks cost their page faults again, a small part of such a render.
    class Lean {
    public:
        explicit Lean(BlockPool& pool) : pool_(&pool) {
            std::size_t keep;
            {
                std::lock_guard lock(pool.mutex_);
                ++pool.leaning_;
                keep = pool.leanLimit_;
            }
            pool.trim(keep);
        }
        ~Lean() {
            std::lock_guard lock(pool_->mutex_);
            --pool_->leaning_;
        }
        Lean(const Lean&) = delete;
        Lean& operator=(const Lean&) = delete;

    private:
        BlockPool* pool_;
    };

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
    // Whole granules; in classes, 4, 5, 6 or 7 times a power of two of them, so that tiles of
    // slightly different sizes share blocks.
    std::size_t rounded(std::size_t bytes) const {
        std::size_t n = (std::max<std::size_t>(bytes, 1) + granule_ - 1) / granule_;
        if (fit_ == Fit::classes && n > 4) {
            std::size_t step = 1;
            while (n > 8 * step) step *= 2;
            n = (n + step - 1) / step * step;
        }
        return n * granule_;
    }

    struct Block {
        void* memory;
        std::size_t size;
    };

    void release(const Block& block) const {
        VZ_POOL_UNPOISON(block.memory, block.size);
        ::munmap(block.memory, block.size);
    }

    static void* map(std::size_t bytes) {
        void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::bad_alloc();
        return memory;
    }

    // size bytes (whole huge pages) starting on a huge page, so that the kernel can back them
    // with huge pages from the first touch.
    static void* mapHuge(std::size_t size) {
        const auto begin = reinterpret_cast<std::uintptr_t>(map(size + hugePage));
        const std::uintptr_t aligned = (begin + hugePage - 1) & ~std::uintptr_t(hugePage - 1);
        const std::uintptr_t end = begin + size + hugePage;
        if (aligned > begin) ::munmap(reinterpret_cast<void*>(begin), aligned - begin);
        if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
        ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE); // a hint; failure is harmless
        return reinterpret_cast<void*>(aligned);
    }

    void give(void* memory, std::size_t size) {
        if (size > maxBlock_ || size > limit_) {
            release({memory, size});
            return;
        }
        VZ_POOL_POISON(memory, size);
        std::vector<Block> freed;
        {
            std::lock_guard lock(mutex_);
            const std::size_t limit = leaning_ > 0 ? leanLimit_ : limit_;
            if (size > limit) {
                freed.push_back({memory, size});
            } else {
                freed = takeOldest(pooled_ + size - std::min(pooled_ + size, limit));
                free_.push_back({memory, size});
                pooled_ += size;
            }
        }
        for (const Block& block : freed) release(block); // outside the lock
    }

    // The least recently returned blocks, out of the pool, until they hold at least bytes.
    std::vector<Block> takeOldest(std::size_t bytes) {
        std::size_t count = 0, taken = 0;
        while (taken < bytes && count < free_.size()) taken += free_[count++].size;
        std::vector<Block> oldest(free_.begin(), free_.begin() + std::ptrdiff_t(count));
        free_.erase(free_.begin(), free_.begin() + std::ptrdiff_t(count));
        pooled_ -= taken;
        return oldest;
    }

    const std::size_t limit_;
    const std::size_t maxBlock_;
    const std::size_t granule_;
    const Fit fit_;
    const std::size_t leanLimit_;
    mutable std::mutex mutex_;
    int leaning_ = 0; // Leans alive
    // Least recently returned first; a vector, as take() looks at every block.
    std::vector<Block> free_;
    std::size_t pooled_ = 0;
    std::uint64_t freshBytes_ = 0;
    std::uint64_t reused_ = 0;
};

} // namespace platform::memory
