#pragma once

// Neighbourhood filters. Each reads `source`, whose pixel (i + offsetX, j + offsetY) lies where
// the output's pixel (i, j) lies, and writes `out`; source indices past the buffer's edges
// repeat its edge pixels. The source buffer should cover the output grown by the filter's reach.

#include <functional>

#include "platform/image/math/PixelMath.h"

namespace platform::image::math {

// Minimum of each channel over the disc of `radius` pixels around each pixel (offsets with
// dx^2 + dy^2 <= radius^2). NaN is left out (a disc of NaN alone gives +infinity) and -0 read
// as +0, so the result does not depend on how the work is split. Reach: floor(radius).
void morphologyMinimum(ConstPixelView source, int offsetX, int offsetY, PixelView out, double radius);

// What a minimum reads in place of its source's pixels: count RGBA values into out for the
// source pixels from (column, row) along the row, `pixels` pointing at the first.
using PixelValues = std::function<void(const float* pixels, int count, int column, int row, float* out)>;

// morphologyMinimum of the values for the source's pixels (a colour kernel's, such as a dark
// channel), computed row by row as the minimum reads them: without an image of them where they
// are grey and opaque, as that image would give otherwise.
void morphologyMinimum(ConstPixelView source, int offsetX, int offsetY, PixelView out, double radius,
                       const PixelValues& values);

// What a grey minimum reads in place of its source's pixels: one value per pixel, as the minimum
// takes it (no NaN, no -0: +infinity and +0 in their place), count of them into out for the
// source pixels from (column, row) along the row, `pixels` pointing at the first.
using GreyValues = std::function<void(const float* pixels, int count, int column, int row, float* out)>;

// morphologyMinimum of grey, opaque values given one per pixel, as one value per pixel (what
// the red of morphologyMinimum's pixels would be): width x height of them, row j at
// out + j * stride.
void greyMorphologyMinimum(ConstPixelView source, int offsetX, int offsetY, int width, int height, double radius,
                           const GreyValues& values, float* out, std::ptrdiff_t stride);

// Sobel gradient magnitude of each colour channel, in units of value per pixel, times
// intensity; alpha kept. Reach: 1.
void edges(ConstPixelView source, int offsetX, int offsetY, PixelView out, float intensity);

// Noise reduction: with b the 3x3 binomial blur and d = pixel - b the fine detail, detail whose
// luma stays within noiseLevel is noise and is removed, detail above twice the level is an edge
// and is sharpened: out = b + (1 - k) (1 + sharpness) d, where k falls from 1 at |luma(d)| <=
// noiseLevel to 0 at 2 noiseLevel. Alpha kept. Reach: 1.
void noiseReduction(ConstPixelView source, int offsetX, int offsetY, PixelView out, float noiseLevel, float sharpness);

}  // namespace platform::image::math
