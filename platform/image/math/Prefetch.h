#pragma once

#include <cstdint>

namespace platform::image::math {

// Asks for the cache lines of `pixels` four-float pixels from p ahead of their use. Reductions
// read short runs of many rows of buffers far larger than the caches: each run would otherwise
// wait for memory at its start, before the processor's own prefetching takes over. Addresses
// past a buffer are harmless: a prefetch never faults.
inline void prefetchPixels(const float* p, std::int64_t pixels) {
    const char* bytes = reinterpret_cast<const char*>(p);
    for (std::int64_t offset = 0; offset < pixels * 16; offset += 64) __builtin_prefetch(bytes + offset, 0, 3);
}

}  // namespace platform::image::math
