// Register helpers held to their earlier forms over every float, built once per register width
// (x86-64-v3: eight lanes, x86-64-v4: sixteen) as a library of its own, which the tests load only
// on a processor that runs it.

#include <cstdint>
#include <cstring>

#include "Tessaly/kernels/KernelRegisters.h"

namespace {

using namespace vzk::simd;

// log2v as it was: the exponent and mantissa from the bits, a mantissa above 1.41421356f halved
// and the exponent raised by one, by comparison and selects.
V earlierLog2v(V x) {
    const VI u = asInt(maxv(x, splat(1.1754944e-38f)));
    VI e = subInt(andInt(shiftRight<23>(u), splatInt(0xff)), splatInt(127));
    V m = asFloat(orInt(andInt(u, splatInt(0x007fffff)), splatInt(0x3f800000)));
    const M high = greater(m, splat(1.41421356f));
    m = select(high, m, mul(m, splat(0.5f)));
    e = selectInt(high, e, addInt(e, splatInt(1)));
    const V t = divide(sub(m, splat(1.0f)), add(m, splat(1.0f)));
    const V t2 = mul(t, t);
    V p = fmadd(t2, splat(0.3205988979f), splat(0.4121985831f));
    p = fmadd(t2, p, splat(0.5770780164f));
    p = fmadd(t2, p, splat(0.9617966939f));
    p = fmadd(t2, p, splat(2.8853900818f));
    return fmadd(t, p, toFloat(e));
}

}  // namespace

// The floats (by their bits, NaNs and infinities too) for which log2v differs from the earlier
// form in any bit.
extern "C" __attribute__((visibility("default"))) std::uint64_t vz_log2_register_mismatches() {
    std::uint64_t mismatches = 0;
    alignas(64) std::uint32_t bits[kLanes];
    for (std::uint64_t first = 0; first < (std::uint64_t(1) << 32); first += kLanes) {
        for (int k = 0; k < kLanes; ++k) bits[k] = std::uint32_t(first + std::uint64_t(k));
        V x;
        std::memcpy(&x, bits, sizeof x);
        const V now = log2v(x), before = earlierLog2v(x);
        mismatches += std::memcmp(&now, &before, sizeof now) != 0;
    }
    return mismatches;
}
