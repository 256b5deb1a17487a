#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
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

} // namespace platform::memory
