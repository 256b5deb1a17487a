// The table this kernel library exports: name, kind and argument list of every kernel, from the
// one list of kernels.

#include "Tessaly/kernels/KernelList.h"
#include "Tessaly/kernels/KernelMath.h"

#define VZ_DECLARE_Color(name) void name(float*, const float* const*, int, const float*, int, int, float, float);
#define VZ_DECLARE_Warp(name) void name(float*, const float*, int, int, float, float);
#define VZ_DECLARE(name, kind, signature, served) VZ_DECLARE_##kind(name)

extern "C" {
VZ_KERNEL_LIST(VZ_DECLARE)
}

#define VZ_ENTRY_Color(name, signature) {#name, VzKernelKindColor, signature, name, nullptr},
#define VZ_ENTRY_Warp(name, signature) {#name, VzKernelKindWarp, signature, nullptr, name},
#define VZ_ENTRY(name, kind, signature, served) VZ_ENTRY_##kind(name, signature)

namespace {
constexpr VzKernelDescriptor kKernels[] = {VZ_KERNEL_LIST(VZ_ENTRY)};
}  // namespace

VZ_KERNEL const VzKernelDescriptor* vz_kernel_table(int* count) {
    if (count) *count = int(sizeof(kKernels) / sizeof(kKernels[0]));
    return kKernels;
}
