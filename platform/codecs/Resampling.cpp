/*
 * Turns and resizes float RGBA images held as packed rows of four floats per pixel. Resizing is
 * separable: the weights for each output column and row are worked out once, then a horizontal
 * pass fills an intermediate image and a vertical pass blends its rows into the result. The loops
 * run in parallel over rows, and an iteration writes only its own row, so they need no lock.
 */
#include "platform/codecs/CodecDetail.h"
#include "platform/memory/LargeBuffer.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace platform::codecs::detail {
namespace {

struct Taps {
    int first = 0;
    std::vector<float> weights;
};

double lanczos3(double x) {
    constexpr double pi = 3.14159265358979323846;
    x = std::abs(x);
    // The formula below is 0/0 at the centre, where its limit is 1.
    if (x < 1e-9) {
        return 1;
    }
    if (x >= 3) {
        return 0;
    }
    return 3 * std::sin(pi * x) * std::sin(pi * x / 3) / (pi * pi * x * x);
}

// Per output index, the source taps of a Lanczos-3 kernel widened by the shrink factor.
std::vector<Taps> taps(int source, int target) {
    const double ratio = static_cast<double>(source) / target;
    // When shrinking, the kernel widens so that no source pixel is skipped. Halving 8 pixels to 4
    // gives ratio 2 and support 6: output 0 has its centre at 1 and would reach from -5 to 7, cut
    // to taps 0 to 7. Enlarging keeps the plain reach of 3.
    const double support = 3 * std::max(1.0, ratio);
    const double stretch = std::max(1.0, ratio);
    std::vector<Taps> all(target);
    for (int i = 0; i < target; ++i) {
        const double centre = (i + 0.5) * ratio;
        const int first = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int last = std::min(source - 1, static_cast<int>(std::ceil(centre + support)));
        Taps& t = all[i];
        t.first = first;
        double sum = 0;
        for (int s = first; s <= last; ++s) {
            const double w = lanczos3((s + 0.5 - centre) / stretch);
            t.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        // Makes the weights add up to 1, also where the border cut some off, so a flat area keeps
        // its value up to the edge.
        for (float& w : t.weights) {
            w = static_cast<float>(w / sum);
        }
    }
    return all;
}

} // namespace

// width and height come in as the stored size and leave as the shown one, exchanged for
// orientations 5 to 8. Values outside 2 to 8 leave image and size as they are.
std::vector<float> oriented(std::vector<float> rgba, int& width, int& height, int orientation) {
    if (orientation <= 1 || orientation > 8) {
        return rgba;
    }
    const int ws = width;
    const int hs = height;
    const bool swap = orientation >= 5;
    const int wd = swap ? hs : ws;
    const int hd = swap ? ws : hs;
    std::vector<float> out = memory::largeVector<float>(rgba.size());
    tbb::parallel_for(0, hd, [&](int dy) {
        for (int dx = 0; dx < wd; ++dx) {
            // The stored pixel shown at (dx, dy) for each EXIF orientation.
            int sx = dx, sy = dy;
            switch (orientation) {
            case 2: sx = ws - 1 - dx; break;
            case 3: sx = ws - 1 - dx; sy = hs - 1 - dy; break;
            case 4: sy = hs - 1 - dy; break;
            case 5: sx = dy; sy = dx; break;
            // A stored 4x2 image is shown as 2x4 here: shown (0, 0) reads stored (0, 1), the
            // bottom left pixel.
            case 6: sx = dy; sy = hs - 1 - dx; break;
            case 7: sx = ws - 1 - dy; sy = hs - 1 - dx; break;
            case 8: sx = ws - 1 - dy; sy = dx; break;
            default: break;
            }
            const float* from = rgba.data() + (static_cast<std::size_t>(sy) * ws + sx) * 4;
            std::copy(from, from + 4, out.data() + (static_cast<std::size_t>(dy) * wd + dx) * 4);
        }
    });
    width = wd;
    height = hd;
    return out;
}

// The kernel has negative lobes, so results can fall outside the input's range; nothing is clamped
// here.
std::vector<float> lanczosResampled(const std::vector<float>& rgba, int width, int height, int targetWidth, int targetHeight) {
    const std::vector<Taps> columns = taps(width, targetWidth);
    const std::vector<Taps> rows = taps(height, targetHeight);
    // Already at the target width but still at the source height, since the vertical pass picks
    // its taps among source rows.
    std::vector<float> temp = memory::largeVector<float>(static_cast<std::size_t>(targetWidth) * height * 4);
    tbb::parallel_for(0, height, [&](int y) {
        const float* in = rgba.data() + static_cast<std::size_t>(y) * width * 4;
        float* out = temp.data() + static_cast<std::size_t>(y) * targetWidth * 4;
        for (int x = 0; x < targetWidth; ++x) {
            const Taps& t = columns[x];
            float sum[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const float* p = in + (t.first + k) * 4;
                for (int c = 0; c < 4; ++c) {
                    sum[c] += t.weights[k] * p[c];
                }
            }
            std::copy(sum, sum + 4, out + x * 4);
        }
    });
    std::vector<float> result = memory::largeVector<float>(static_cast<std::size_t>(targetWidth) * targetHeight * 4);
    tbb::parallel_for(0, targetHeight, [&](int y) {
        const Taps& t = rows[y];
        float* out = result.data() + static_cast<std::size_t>(y) * targetWidth * 4;
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const float* in = temp.data() + (t.first + k) * static_cast<std::size_t>(targetWidth) * 4;
            const float w = t.weights[k];
            // Adds whole rows in memory order instead of walking down columns; the sums rely on
            // result starting at zero.
            for (int i = 0; i < targetWidth * 4; ++i) {
                out[i] += w * in[i];
            }
        }
    });
    return result;
}

} // namespace platform::codecs::detail
