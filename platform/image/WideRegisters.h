#pragma once

// 512-bit forms of loops beside their AVX2 forms, chosen at run time where the processor has
// x86-64-v4 (the loader's choice among clones keeps to 256 bits).

#include <atomic>

namespace platform::image {

#if defined(__x86_64__)
// Off only while a test runs the AVX2 forms on a processor that has 512-bit registers.
inline std::atomic<bool>& wideRegistersAllowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}

inline bool hasWideRegisters() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("x86-64-v4"));
    return has && wideRegistersAllowed().load(std::memory_order_relaxed);
}

// The AVX2 forms while one is in scope (for tests).
class WithoutWideRegisters {
public:
    WithoutWideRegisters() { wideRegistersAllowed() = false; }
    ~WithoutWideRegisters() { wideRegistersAllowed() = true; }
    WithoutWideRegisters(const WithoutWideRegisters&) = delete;
    WithoutWideRegisters& operator=(const WithoutWideRegisters&) = delete;
};
#endif

// check() with the widest forms the processor has, then with the AVX2 forms (for tests).
template <typename Check>
void atEachRegisterWidth(const Check& check) {
    check();
#if defined(__x86_64__)
    const WithoutWideRegisters narrower;
    check();
#endif
}

} // namespace platform::image

#if defined(__x86_64__)
#define VZ_WIDE __attribute__((target("arch=x86-64-v4,prefer-vector-width=512")))
#define VZ_WIDE_INLINE __attribute__((target("arch=x86-64-v4,prefer-vector-width=512"), always_inline)) inline

// GCC 12's unmasked 512-bit intrinsics pass an undefined vector along, which it then warns of:
// the wide forms sit between these two.
#define VZ_WIDE_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define VZ_WIDE_END _Pragma("GCC diagnostic pop")
#endif
