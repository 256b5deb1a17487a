/*
 * Holds one process-wide flag, set from the processor on first use, that lets the 512-bit loops
 * run.
 */
#include "platform/image/WideRegisters.h"

#include <atomic>

namespace platform::image {

namespace {
std::atomic<bool>& used() {
#if defined(__x86_64__)
    static std::atomic<bool> wide = (__builtin_cpu_init(), __builtin_cpu_supports("x86-64-v4"));
#else
    static std::atomic<bool> wide = false;
#endif
    return wide;
}
}  // namespace

bool hasWideRegisters() { return used().load(std::memory_order_relaxed); }

NarrowRegistersForTesting::NarrowRegistersForTesting() : was_(used().exchange(false)) {}

// Restores what was found, so an inner guard leaves an outer one in force.
NarrowRegistersForTesting::~NarrowRegistersForTesting() { used().store(was_); }

}  // namespace platform::image
