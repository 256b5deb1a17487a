/*
 * Reference kernels, all with one signature, whose bits the restructured kernels must reproduce in
 * a build without fused multiply-add.
 */
#pragma once

// Kernels as they were before their loops were restructured (EarlierKernels.cpp).

namespace earlier {

void vz_hsl(float* out, const float* const* inputs, int inputCount, const float* args, int argCount, int count,
            float x, float y);

// Takes two inputs, the image and then the reference; one pointer for both lets a single OKLab
// conversion serve weight and adjustment.
void vz_point_color(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                    int count, float x, float y);

void vz_color_grading(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                      int count, float x, float y);

void vz_luminance_range_mask(float* out, const float* const* inputs, int inputCount, const float* args, int argCount,
                             int count, float x, float y);

}  // namespace earlier
