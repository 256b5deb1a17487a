// A kernel library that serves only vz_exposure: the fixture for a kernel missing from a library.

#include "Tessaly/kernels/KernelTable.h"

extern "C" __attribute__((visibility("default"))) void vz_exposure(float* out, const float* const* inputs, int,
                                                                   const float*, int, int count, float, float) {
    for (int i = 0; i < 4 * count; ++i) out[i] = inputs[0][i];
}

namespace {
constexpr VzKernelDescriptor kKernels[] = {{"vz_exposure", VzKernelKindColor, "in", vz_exposure, nullptr}};
}

extern "C" __attribute__((visibility("default"))) const VzKernelDescriptor* vz_kernel_table(int* count) {
    *count = 1;
    return kKernels;
}
