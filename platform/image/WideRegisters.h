#pragma once

// 512-bit forms of loops beside their AVX2 forms, chosen at run time where the processor has
// x86-64-v4 (the loader's choice among clones keeps to 256 bits).

#if defined(__x86_64__)

namespace platform::image {

inline bool hasWideRegisters() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("x86-64-v4"));
    return has;
}

} // namespace platform::image

#define VZ_WIDE __attribute__((target("arch=x86-64-v4,prefer-vector-width=512")))
#define VZ_WIDE_INLINE __attribute__((target("arch=x86-64-v4,prefer-vector-width=512"), always_inline)) inline

// GCC 12's unmasked 512-bit intrinsics pass an undefined vector along, which it then warns of:
// the wide forms sit between these two.
#define VZ_WIDE_BEGIN _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define VZ_WIDE_END _Pragma("GCC diagnostic pop")

#endif
