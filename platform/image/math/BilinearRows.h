#pragma once

// Row steps of bilinear sampling along the axes (an upscale or move without rotation), where a
// column's weights serve every row and a row's every column: source rows are blended along x
// once, premultiplied by alpha, and each output row is a blend of two of them. And the general
// case (rotation, shear) for the run of a row whose samples all lie inside the source.

#include <cstddef>
#include <cstdint>

namespace platform::image::math {

// out pixel c = (1 - t) p + t q premultiplied by alpha (colour times alpha, then alpha), with p
// the RGBA pixel at line + 4 left[c], q the one after it, t = weight[c]. wide: two pixels at a
// time where the processor has AVX2 (the same floats; false only for tests of the narrow form).
void blendAlongRow(const float* line, const std::int64_t* left, const float* weight, std::size_t count, float* out,
                   bool wide = true);

// out pixel c = (1 - t) lower + t upper, both premultiplied rows of blendAlongRow, then colour
// divided by alpha; an alpha at or below kMinimumAlpha (or NaN) gives a transparent pixel. wide
// as for blendAlongRow.
void blendRowsAndUnpremultiply(const float* lower, const float* upper, float t, std::size_t count, float* out,
                               bool wide = true);

// Bilinear, alpha-weighted samples of a line of output pixels i in [begin, end): pixel i reads
// the source at fx = (startX + stepX i) - 0.5, fy = (startY + stepY i) - 0.5 in pixel-index
// space (centres at whole numbers). Every sample's four pixels must lie in the source, whose
// pixel (x0, y0) is at origin (rows rowStride floats apart, y-up). Colour is the alpha-weighted
// sum divided by its alpha; an alpha at or below kMinimumAlpha (or NaN) gives a transparent
// pixel. out points at pixel begin. registers: the widest the processor has (four samples at a
// time with AVX2, sixteen with 512-bit registers: the same floats), or narrower for tests of the
// narrower forms.
enum class Registers { one, upTo256Bits, widest };
void sampleInteriorLine(const float* origin, std::ptrdiff_t rowStride, std::int64_t x0, std::int64_t y0,
                        double startX, double startY, double stepX, double stepY, std::int64_t begin,
                        std::int64_t end, float* out, Registers registers = Registers::widest);

}  // namespace platform::image::math

#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/image/WideRegisters.h"

namespace platform::image::math {

// The corner weights of eight bilinear samples at fractions tx, ty: top left, top right, bottom
// left, bottom right, each the product of its two sides.
VZ_WIDE_INLINE void bilinearWeights(__m256 tx, __m256 ty, __m256* w) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 ux = _mm256_sub_ps(one, tx), uy = _mm256_sub_ps(one, ty);
    w[0] = _mm256_mul_ps(ux, uy);
    w[1] = _mm256_mul_ps(tx, uy);
    w[2] = _mm256_mul_ps(ux, ty);
    w[3] = _mm256_mul_ps(tx, ty);
}

}  // namespace platform::image::math
#endif
