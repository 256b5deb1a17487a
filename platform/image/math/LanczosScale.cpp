/*
 * Resamples a four-channel float image in two separable passes, along x and then along y. The
 * weights for every output column and row are computed once up front and only read afterwards, so
 * the bands of output rows can run in parallel without locking. Each band filters the source rows
 * it needs into its thread's scratch, then mixes those rows into the output. The span function
 * lets a caller find out beforehand which source pixels an output range can touch.
 */
#include "platform/image/math/LanczosScale.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace platform::image::math {

namespace {

// The kernel goes negative between its lobes, for example about -0.135 at x = 1.5, so results can
// overshoot the range of the input; nothing here clamps them.
double lanczos(double x) {
    x = std::fabs(x);
    // At zero the formula below would be 0 / 0; its limit is 1.
    if (x < 1e-9) return 1.0;
    if (x >= kLanczosLobes) return 0.0;
    const double px = std::numbers::pi * x;
    return kLanczosLobes * std::sin(px) * std::sin(px / kLanczosLobes) / (px * px);
}

// Kernel radius in source pixels: 3 when enlarging, 6 at scale 0.5.
double support(double scale) { return kLanczosLobes / std::min(1.0, scale); }

// For each output index along one axis: the first source index (buffer-relative) and its weights.
struct AxisWeights {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;  // taps per output, `stride` apart
    int stride = 0;
};

// Origins turn buffer indices into image coordinates, so an output rendered in separate tiles gets
// the same sample positions as one rendered whole. At scale 1 with equal origins each centre falls
// on a source pixel and the other taps weigh practically nothing.
AxisWeights axisWeights(int outCount, long outOrigin, int sourceCount, long sourceOrigin, double scale) {
    const double stretch = std::min(1.0, scale), reach = support(scale);
    AxisWeights a;
    // A window of 2 * reach holds at most 2 * reach + 1 whole positions; at scale 0.5 that is 13
    // taps in a stride of 14.
    a.stride = static_cast<int>(std::ceil(2.0 * reach)) + 2;
    a.first.resize(outCount);
    a.count.resize(outCount);
    a.weights.assign(static_cast<std::size_t>(outCount) * a.stride, 0.0f);
    for (int i = 0; i < outCount; ++i) {
        // Source position of the output pixel centre, as a buffer-relative continuous index.
        const double centre =
            (static_cast<double>(outOrigin + i) + 0.5) / scale - static_cast<double>(sourceOrigin) - 0.5;
        const int lo = std::max(0, static_cast<int>(std::ceil(centre - reach)));
        const int hi = std::min(sourceCount - 1, static_cast<int>(std::floor(centre + reach)));
        a.first[i] = lo;
        // When the window misses the buffer, hi falls below lo and the count becomes 0.
        const int n = std::clamp(hi - lo + 1, 0, a.stride);
        a.count[i] = n;
        double total = 0;
        std::vector<double> w(n);
        for (int k = 0; k < n; ++k) total += w[k] = lanczos((lo + k - centre) * stretch);
        for (int k = 0; k < n; ++k)
            a.weights[static_cast<std::size_t>(i) * a.stride + k] =
                total != 0 ? static_cast<float>(w[k] / total) : 0.0f;
    }
    return a;
}

}  // namespace

PixelSpan lanczosSourceSpan(long outFirst, long outLast, double scale) {
    const double reach = support(scale);
    return {static_cast<long>(std::floor((outFirst + 0.5) / scale - 0.5 - reach)),
            static_cast<long>(std::ceil((outLast - 0.5) / scale - 0.5 + reach)) + 1};
}

void lanczosScale(ConstPixelView source, long sourceX0, long sourceY0, PixelView out, long outX0, long outY0,
                  double scaleX, double scaleY) {
    if (out.width <= 0 || out.height <= 0) return;
    if (source.width <= 0 || source.height <= 0) {
        for (int y = 0; y < out.height; ++y) std::fill(out.row(y), out.row(y) + 4 * out.width, 0.0f);
        return;
    }
    const AxisWeights columns = axisWeights(out.width, outX0, source.width, sourceX0, scaleX);
    const AxisWeights rows = axisWeights(out.height, outY0, source.height, sourceY0, scaleY);

    // Band by band: the source rows a band of output rows reads, resampled along x into
    // per-thread scratch, then combined along y.
    constexpr int kBand = 32;
    const int bands = (out.height + kBand - 1) / kBand;
    tbb::parallel_for(tbb::blocked_range<int>(0, bands), [&](const tbb::blocked_range<int>& range) {
        const int n = 4 * out.width;
        thread_local std::vector<float> middle;
        for (int band = range.begin(); band != range.end(); ++band) {
            const int j0 = band * kBand, j1 = std::min(out.height, j0 + kBand);
            // With a positive scale the first taps never decrease from row to row, so the band's
            // first row gives the lowest source row.
            const int first = rows.first[j0];
            int last = first;
            for (int j = j0; j < j1; ++j) last = std::max(last, rows.first[j] + rows.count[j]);
            // Values left by an earlier band need no clearing, as the x pass assigns every
            // element.
            middle.resize(static_cast<std::size_t>(last - first) * n);
            for (int y = first; y < last; ++y) {
                const float* s = source.row(y);
                float* m = &middle[static_cast<std::size_t>(y - first) * n];
                for (int i = 0; i < out.width; ++i) {
                    const float* w = &columns.weights[static_cast<std::size_t>(i) * columns.stride];
                    const float* p = s + 4 * columns.first[i];
                    float acc[4] = {0, 0, 0, 0};
                    for (int k = 0; k < columns.count[i]; ++k)
                        for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[4 * k + c];
                    for (int c = 0; c < 4; ++c) m[4 * i + c] = acc[c];
                }
            }
            for (int j = j0; j < j1; ++j) {
                float* o = out.row(j);
                std::fill(o, o + n, 0.0f);
                const float* w = &rows.weights[static_cast<std::size_t>(j) * rows.stride];
                for (int k = 0; k < rows.count[j]; ++k) {
                    const float* m = &middle[static_cast<std::size_t>(rows.first[j] + k - first) * n];
                    for (int i = 0; i < n; ++i) o[i] += w[k] * m[i];
                }
            }
        }
    });
}

}  // namespace platform::image::math
