#pragma once

// Row steps of bilinear sampling along the axes (an upscale or move without rotation), where a
// column's weights serve every row and a row's every column: source rows are blended along x
// once, premultiplied by alpha, and each output row is a blend of two of them.

#include <cstddef>
#include <cstdint>

namespace platform::image::math {

// out pixel c = (1 - t) p + t q premultiplied by alpha (colour times alpha, then alpha), with p
// the RGBA pixel at line + 4 left[c], q the one after it, t = weight[c].
void blendAlongRow(const float* line, const std::int64_t* left, const float* weight, std::size_t count, float* out);

// out pixel c = (1 - t) lower + t upper, both premultiplied rows of blendAlongRow, then colour
// divided by alpha; an alpha at or below kMinimumAlpha (or NaN) gives a transparent pixel.
void blendRowsAndUnpremultiply(const float* lower, const float* upper, float t, std::size_t count, float* out);

}  // namespace platform::image::math
