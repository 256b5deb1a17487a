#pragma once

// Every kernel of the library, once: the library's exported table and the host's registry are
// both built from this list, so a kernel is added here and nowhere else.
// X(name, kind, signature, served): kind Color or Warp; signature as in VzKernelDescriptor;
// served is 1 for the kernels the render stages share through Kernels, 0 for those a stage makes
// itself through KernelLibrary (the point-colour pair).
#define VZ_KERNEL_LIST(X)                              \
    X(vz_log_luma, Color, "i", 1)                      \
    X(vz_tone, Color, "ii44", 1)                       \
    X(vz_tone_planes, Color, "ii44", 1)                \
    X(vz_shoulder, Color, "in", 1)                     \
    X(vz_exposure, Color, "in", 1)                     \
    X(vz_vibrance_saturation, Color, "inn", 1)         \
    X(vz_hsl, Color, "i444444", 1)                     \
    X(vz_color_grading, Color, "i4444", 1)             \
    X(vz_chroma_smooth, Color, "iin", 1)               \
    X(vz_defringe, Color, "iin", 1)                    \
    X(vz_defringe_planes, Color, "iin", 1)             \
    X(vz_channel_gain, Color, "i4", 1)                 \
    X(vz_local_contrast, Color, "iinn", 1)             \
    X(vz_local_contrast_planes, Color, "iinn", 1)      \
    X(vz_dehaze, Color, "iiin", 1)                     \
    X(vz_dehaze_planes, Color, "iiin", 1)              \
    X(vz_dark_channel, Color, "i", 1)                  \
    X(vz_sharpen, Color, "iii4", 1)                    \
    X(vz_sharpen_planes, Color, "iii4", 1)             \
    X(vz_sharpen_mask_preview, Color, "in", 1)         \
    X(vz_vignette, Color, "i44n", 1)                   \
    X(vz_lens_vignette, Color, "i4n", 1)               \
    X(vz_distortion, Warp, "4", 1)                     \
    X(vz_luminance_range_mask, Color, "i4", 1)         \
    X(vz_color_range_mask, Color, "i4", 1)             \
    X(vz_mask_combine, Color, "iin", 1)                \
    X(vz_mask_invert, Color, "i", 1)                   \
    X(vz_mask_scale, Color, "in", 1)                   \
    X(vz_mask_overlay, Color, "ii4", 1)                \
    X(vz_clipping_overlay, Color, "i4n", 1)            \
    X(vz_exposure_heatmap, Color, "i", 1)              \
    X(vz_hdr_contribution, Color, "ii4", 1)            \
    X(vz_hdr_normalize, Color, "i", 1)                 \
    X(vz_point_color, Color, "ii4444", 0)              \
    X(vz_point_color_weight, Color, "i444", 0)
