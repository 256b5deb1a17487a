#pragma once

#include <sys/mman.h>

#include "platform/memory/BlockPool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::memory {

// A vector of n values for a whole image, backed by huge pages where the kernel offers them.
// Filling hundreds of megabytes of fresh 4 KiB pages costs more in page faults than the image
// processing that follows; 2 MiB pages cut the faults 512-fold.
template <typename T>
std::vector<T> largeVector(std::size_t n, T value = T()) {
    std::vector<T> v;
    v.reserve(n);
    constexpr std::uintptr_t huge = 2u << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(v.data()) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(v.data() + n)) & ~(huge - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // a hint; failure is harmless
    }
    v.resize(n, value);
    return v;
}

// An image-sized array of plain values, left uninitialised: nothing is written until the loop
// that fills it, which is the first to touch its pages (in parallel, where it runs so). A size
// that only a hostile header claims costs nothing until pixels actually arrive. Arrays of a
// megabyte or more come from the shared block pool: a decoder run again after a slider moved
// takes the pages its last output left instead of faulting in fresh ones.
template <typename T>
class Buffer {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    Buffer() = default;
    explicit Buffer(std::size_t n) : size_(n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_alloc();
        }
        if (n == 0) return;
        if (n * sizeof(T) >= pooledBytes) {
            memory_ = BlockPool::shared().take(n * sizeof(T));
        } else {
            void* p = std::malloc(n * sizeof(T));
            if (!p) throw std::bad_alloc();
            memory_ = std::shared_ptr<std::byte>(static_cast<std::byte*>(p), [](std::byte* b) { std::free(b); });
        }
        data_ = reinterpret_cast<T*>(memory_.get());
    }
    Buffer(Buffer&& other) noexcept
        : memory_(std::move(other.memory_)), data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        memory_ = std::move(other.memory_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }

private:
    static constexpr std::size_t pooledBytes = std::size_t(1) << 20;
    std::shared_ptr<std::byte> memory_; // the only owner: moves only
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace platform::memory
