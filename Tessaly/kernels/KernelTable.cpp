// The table this kernel library exports: name, kind and argument list of every kernel.

#include "Tessaly/kernels/KernelMath.h"

extern "C" {
void vz_log_luma(float*, const float* const*, int, const float*, int, int, float, float);
void vz_tone(float*, const float* const*, int, const float*, int, int, float, float);
void vz_shoulder(float*, const float* const*, int, const float*, int, int, float, float);
void vz_exposure(float*, const float* const*, int, const float*, int, int, float, float);
void vz_vibrance_saturation(float*, const float* const*, int, const float*, int, int, float, float);
void vz_hsl(float*, const float* const*, int, const float*, int, int, float, float);
void vz_color_grading(float*, const float* const*, int, const float*, int, int, float, float);
void vz_chroma_smooth(float*, const float* const*, int, const float*, int, int, float, float);
void vz_defringe(float*, const float* const*, int, const float*, int, int, float, float);
void vz_channel_gain(float*, const float* const*, int, const float*, int, int, float, float);
void vz_local_contrast(float*, const float* const*, int, const float*, int, int, float, float);
void vz_dehaze(float*, const float* const*, int, const float*, int, int, float, float);
void vz_dark_channel(float*, const float* const*, int, const float*, int, int, float, float);
void vz_sharpen(float*, const float* const*, int, const float*, int, int, float, float);
void vz_sharpen_mask_preview(float*, const float* const*, int, const float*, int, int, float, float);
void vz_vignette(float*, const float* const*, int, const float*, int, int, float, float);
void vz_lens_vignette(float*, const float* const*, int, const float*, int, int, float, float);
void vz_distortion(float*, const float*, int, int, float, float);
void vz_luminance_range_mask(float*, const float* const*, int, const float*, int, int, float, float);
void vz_color_range_mask(float*, const float* const*, int, const float*, int, int, float, float);
void vz_mask_combine(float*, const float* const*, int, const float*, int, int, float, float);
void vz_mask_invert(float*, const float* const*, int, const float*, int, int, float, float);
void vz_mask_scale(float*, const float* const*, int, const float*, int, int, float, float);
void vz_mask_overlay(float*, const float* const*, int, const float*, int, int, float, float);
void vz_clipping_overlay(float*, const float* const*, int, const float*, int, int, float, float);
void vz_exposure_heatmap(float*, const float* const*, int, const float*, int, int, float, float);
void vz_hdr_contribution(float*, const float* const*, int, const float*, int, int, float, float);
void vz_hdr_normalize(float*, const float* const*, int, const float*, int, int, float, float);
void vz_point_color(float*, const float* const*, int, const float*, int, int, float, float);
void vz_point_color_weight(float*, const float* const*, int, const float*, int, int, float, float);
}

namespace {
constexpr VzKernelDescriptor kKernels[] = {
    {"vz_log_luma", VzKernelKindColor, "i", vz_log_luma, nullptr},
    {"vz_tone", VzKernelKindColor, "ii44", vz_tone, nullptr},
    {"vz_shoulder", VzKernelKindColor, "in", vz_shoulder, nullptr},
    {"vz_exposure", VzKernelKindColor, "in", vz_exposure, nullptr},
    {"vz_vibrance_saturation", VzKernelKindColor, "inn", vz_vibrance_saturation, nullptr},
    {"vz_hsl", VzKernelKindColor, "i444444", vz_hsl, nullptr},
    {"vz_color_grading", VzKernelKindColor, "i4444", vz_color_grading, nullptr},
    {"vz_chroma_smooth", VzKernelKindColor, "iin", vz_chroma_smooth, nullptr},
    {"vz_defringe", VzKernelKindColor, "iin", vz_defringe, nullptr},
    {"vz_channel_gain", VzKernelKindColor, "i4", vz_channel_gain, nullptr},
    {"vz_local_contrast", VzKernelKindColor, "iinn", vz_local_contrast, nullptr},
    {"vz_dehaze", VzKernelKindColor, "iiin", vz_dehaze, nullptr},
    {"vz_dark_channel", VzKernelKindColor, "i", vz_dark_channel, nullptr},
    {"vz_sharpen", VzKernelKindColor, "iii4", vz_sharpen, nullptr},
    {"vz_sharpen_mask_preview", VzKernelKindColor, "in", vz_sharpen_mask_preview, nullptr},
    {"vz_vignette", VzKernelKindColor, "i44n", vz_vignette, nullptr},
    {"vz_lens_vignette", VzKernelKindColor, "i4n", vz_lens_vignette, nullptr},
    {"vz_distortion", VzKernelKindWarp, "4", nullptr, vz_distortion},
    {"vz_luminance_range_mask", VzKernelKindColor, "i4", vz_luminance_range_mask, nullptr},
    {"vz_color_range_mask", VzKernelKindColor, "i4", vz_color_range_mask, nullptr},
    {"vz_mask_combine", VzKernelKindColor, "iin", vz_mask_combine, nullptr},
    {"vz_mask_invert", VzKernelKindColor, "i", vz_mask_invert, nullptr},
    {"vz_mask_scale", VzKernelKindColor, "in", vz_mask_scale, nullptr},
    {"vz_mask_overlay", VzKernelKindColor, "ii4", vz_mask_overlay, nullptr},
    {"vz_clipping_overlay", VzKernelKindColor, "i4n", vz_clipping_overlay, nullptr},
    {"vz_exposure_heatmap", VzKernelKindColor, "i", vz_exposure_heatmap, nullptr},
    {"vz_hdr_contribution", VzKernelKindColor, "ii4", vz_hdr_contribution, nullptr},
    {"vz_hdr_normalize", VzKernelKindColor, "i", vz_hdr_normalize, nullptr},
    {"vz_point_color", VzKernelKindColor, "ii4444", vz_point_color, nullptr},
    {"vz_point_color_weight", VzKernelKindColor, "i444", vz_point_color_weight, nullptr},
};
}  // namespace

VZ_KERNEL const VzKernelDescriptor* vz_kernel_table(int* count) {
    if (count) *count = int(sizeof(kKernels) / sizeof(kKernels[0]));
    return kKernels;
}
