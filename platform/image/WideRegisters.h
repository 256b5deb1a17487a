#pragma once

// 512-bit forms of loops beside their AVX2 forms, chosen at run time where the processor has
// x86-64-v4 (the loader's choice among clones keeps to 256 bits), with the same bits.

namespace platform::image {

// Whether the 512-bit forms run: on processors that have them, unless a test has asked for the
// narrower forms to hold the two to each other.
bool hasWideRegisters();

// While one lives the narrower forms run. For tests: nothing else may render meanwhile.
class NarrowRegistersForTesting {
public:
    NarrowRegistersForTesting();
    ~NarrowRegistersForTesting();
    NarrowRegistersForTesting(const NarrowRegistersForTesting&) = delete;
    NarrowRegistersForTesting& operator=(const NarrowRegistersForTesting&) = delete;

private:
    bool was_;
};

// check() with the widest forms the processor has, then with the narrower ones (for tests).
template <typename Check>
void atEachRegisterWidth(const Check& check) {
    check();
    const NarrowRegistersForTesting narrower;
    check();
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
