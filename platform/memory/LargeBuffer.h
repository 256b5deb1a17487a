#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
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

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// An image-sized array of plain values, left uninitialised: nothing is written until the loop
// that fills it, which is the first to touch its pages (in parallel, where it runs so). A size
// that only a hostile header claims costs nothing until pixels actually arrive.
template <typename T>
class Buffer {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    Buffer() = default;
    explicit Buffer(std::size_t n) : size_(n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_alloc();
        }
        if (n > 0) {
            data_.reset(static_cast<T*>(std::malloc(n * sizeof(T))));
            if (!data_) {
                throw std::bad_alloc();
            }
        }
    }

    // The same on huge pages where the kernel offers them, from 8 MiB on: for whole images
    // filled by parallel loops, where 4 KiB pages cost a fault each.
    static Buffer hugePaged(std::size_t n);

    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }

private:
    std::unique_ptr<T[], FreeDeleter> data_;
    std::size_t size_ = 0;
};

// n values on huge pages, left uninitialised: for buffers written whole before they are read,
// where even clearing hundreds of megabytes would cost more than the work.
template <typename T>
std::unique_ptr<T[], FreeDeleter> largeUninitialized(std::size_t n) {
    constexpr std::size_t huge = 2u << 20;
    const std::size_t bytes = (std::max<std::size_t>(n, 1) * sizeof(T) + huge - 1) / huge * huge;
    void* p = std::aligned_alloc(huge, bytes);
    if (!p) throw std::bad_alloc();
    ::madvise(p, bytes, MADV_HUGEPAGE); // a hint; failure is harmless
    return std::unique_ptr<T[], FreeDeleter>(static_cast<T*>(p));
}

template <typename T>
Buffer<T> Buffer<T>::hugePaged(std::size_t n) {
    if (n > (std::numeric_limits<std::size_t>::max() - (2u << 20)) / sizeof(T)) {
        throw std::bad_alloc();
    }
    if (n * sizeof(T) < (8u << 20)) {
        return Buffer(n);
    }
    Buffer b;
    b.data_ = largeUninitialized<T>(n);
    b.size_ = n;
    return b;
}

} // namespace platform::memory
