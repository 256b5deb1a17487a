#pragma once

// Whether the pixel loops that have a 512-bit form (built for x86-64-v4 beside their AVX2 form,
// with the same bits) run it: on processors that have it, unless a test has asked for the
// narrower forms to hold the two to each other.

namespace platform::image::math {

bool wideRegisters();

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

}  // namespace platform::image::math
