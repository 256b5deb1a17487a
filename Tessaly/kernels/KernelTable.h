#pragma once

// What a kernel library exports besides the kernels themselves: one table that names every
// kernel with its kind and its argument list, so a loader can refuse a kernel of the wrong kind
// and a call with the wrong arguments before it runs.

#include "platform/image/KernelABI.h"

#ifdef __cplusplus
extern "C" {
#endif

enum VzKernelKind { VzKernelKindColor = 0, VzKernelKindWarp = 1 };

typedef struct VzKernelDescriptor {
    const char* name;
    int kind;               // VzKernelKind
    // One character per argument in order: 'i' image, 'n' number, '2' to '4' a vector of that
    // many numbers. Colour kernels list their images too (the processed image first); warp
    // kernels list only their numbers.
    const char* signature;
    VzColorSpanFunction color;  // set for colour kernels
    VzWarpSpanFunction warp;    // set for warp kernels
} VzKernelDescriptor;

// The symbol every kernel library exports: returns the table and stores its length in count.
typedef const VzKernelDescriptor* (*VzKernelTableFunction)(int* count);
#define VZ_KERNEL_TABLE_SYMBOL "vz_kernel_table"

#ifdef __cplusplus
}
#endif
