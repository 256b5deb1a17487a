#pragma once

// The cubic read-back of a reduced blur as it was before its steps ran eight values at a time:
// each value along a row alone, the rows mixed four at a time. Kept verbatim as the reference
// the vector form is held to, bit for bit.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/image/Geometry.h"

namespace earlier {

// Catmull-Rom weights of taps -1, 0, 1 and 2 at fraction t between taps 0 and 1.
inline std::array<float, 4> catmullRom(double t) {
    const double t2 = t * t, t3 = t2 * t;
    return {float(0.5 * (-t3 + 2 * t2 - t)), float(0.5 * (3 * t3 - 5 * t2 + 2)), float(0.5 * (-3 * t3 + 4 * t2 + t)),
            float(0.5 * (t3 - t2))};
}

// The reduced pixel whose centre is at or below full-size pixel p's centre, and the fraction past
// it: from p's place within its block, so each place has the same weights wherever it lies.
inline std::pair<std::int64_t, double> reducedPosition(std::int64_t p, std::int64_t factor) {
    const std::int64_t place = (p % factor + factor) % factor;
    const double f = (double(place) + 0.5) / double(factor) - 0.5;
    const double below = std::floor(f);
    return {(p - place) / factor + std::int64_t(below), f - below};
}

inline void readBackCubic(const float* plane, const platform::image::IntRect& rect, std::ptrdiff_t rowStride, double factor,
                   const platform::image::IntRect& region, float* out, std::ptrdiff_t outStride) {
    if (region.isEmpty()) return;
    if (rect.isEmpty()) throw std::logic_error("readBackCubic: no guide pixels");
    const auto whole = std::int64_t(factor);
    // The taps' offset from a block's reduced pixel and their weights, by a pixel's place in its
    // block: the same along rows and down columns.
    thread_local std::vector<std::array<float, 4>> weights;
    thread_local std::vector<std::int64_t> offsets;
    weights.resize(std::size_t(whole));
    offsets.resize(std::size_t(whole));
    for (std::int64_t place = 0; place < whole; ++place) {
        const auto [tap, t] = reducedPosition(place, whole);
        weights[std::size_t(place)] = catmullRom(t);
        offsets[std::size_t(place)] = tap;
    }
    auto placeOf = [&](std::int64_t p) { return (p % whole + whole) % whole; };
    // Each reduced row read, interpolated along x once (edges repeated), then the output rows
    // mixed from four of them: the vertical step, over contiguous rows, is most of the work.
    const std::int64_t width = region.width;
    const std::int64_t firstColumn = reducedPosition(region.x, whole).first - 1;
    const std::int64_t lastColumn = reducedPosition(region.maxX() - 1, whole).first + 2;
    const std::int64_t firstRow = reducedPosition(region.y, whole).first - 1;
    const std::int64_t lastRow = reducedPosition(region.maxY() - 1, whole).first + 2;
    thread_local std::vector<float> line, along;
    line.resize(std::size_t(lastColumn - firstColumn + 1));
    along.resize(std::size_t((lastRow - firstRow + 1) * width));
    for (std::int64_t j = firstRow; j <= lastRow; ++j) {
        const float* source = plane + (std::clamp(j, rect.y, rect.maxY() - 1) - rect.y) * rowStride;
        for (std::int64_t i = firstColumn; i <= lastColumn; ++i)
            line[std::size_t(i - firstColumn)] = source[std::clamp(i, rect.x, rect.maxX() - 1) - rect.x];
        float* d = along.data() + (j - firstRow) * width;
        std::int64_t place = placeOf(region.x), block = (region.x - place) / whole;
        for (std::int64_t k = 0; k < width; ++k) {
            const float* c = line.data() + (block + offsets[std::size_t(place)] - 1 - firstColumn);
            const std::array<float, 4>& w = weights[std::size_t(place)];
            d[k] = w[0] * c[0] + w[1] * c[1] + w[2] * c[2] + w[3] * c[3];
            if (++place == whole) place = 0, ++block;
        }
    }
    for (std::int64_t y = region.y; y < region.maxY(); ++y) {
        const std::int64_t place = placeOf(y), tap = (y - place) / whole + offsets[std::size_t(place)] - 1;
        const auto [w0, w1, w2, w3] = weights[std::size_t(place)];
        const float* r0 = along.data() + (tap - firstRow) * width;
        const float *r1 = r0 + width, *r2 = r1 + width, *r3 = r2 + width;
        float* o = out + (y - region.y) * outStride;
        std::int64_t k = 0;
#if defined(__SSE2__)
        const __m128 v0 = _mm_set1_ps(w0), v1 = _mm_set1_ps(w1), v2 = _mm_set1_ps(w2), v3 = _mm_set1_ps(w3);
        for (; k + 4 <= width; k += 4) {
            // The loop's sums in its order: ((w0 r0 + w1 r1) + w2 r2) + w3 r3.
            const __m128 m0 = _mm_mul_ps(v0, _mm_loadu_ps(r0 + k)), m1 = _mm_mul_ps(v1, _mm_loadu_ps(r1 + k));
            const __m128 m2 = _mm_mul_ps(v2, _mm_loadu_ps(r2 + k)), m3 = _mm_mul_ps(v3, _mm_loadu_ps(r3 + k));
            _mm_storeu_ps(o + k, _mm_add_ps(_mm_add_ps(_mm_add_ps(m0, m1), m2), m3));
        }
#endif
        for (; k < width; ++k) o[k] = w0 * r0[k] + w1 * r1[k] + w2 * r2[k] + w3 * r3[k];
    }
}


}  // namespace earlier
