#pragma once

// Lanczos-3 resampling. Output pixel centre X maps to source position X / scale; when shrinking,
// the kernel is widened by 1 / scale so that it also filters. Only source pixels present in the
// source buffer are weighed (weights renormalised), so the edges of an image's extent neither
// darken nor turn transparent.

#include "platform/image/math/PixelMath.h"

namespace platform::image::math {

inline constexpr double kLanczosLobes = 3.0;

// The source pixel columns [first, last) that output columns [outFirst, outLast) read.
struct PixelSpan {
    long first = 0, last = 0;
};
PixelSpan lanczosSourceSpan(long outFirst, long outLast, double scale);

// source covers source pixels starting at (sourceX0, sourceY0); out covers output pixels
// starting at (outX0, outY0). Coordinates are the images' own pixel coordinates.
void lanczosScale(ConstPixelView source, long sourceX0, long sourceY0, PixelView out, long outX0, long outY0,
                  double scaleX, double scaleY);

}  // namespace platform::image::math
