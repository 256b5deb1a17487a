#include "platform/image/math/Neighbourhood.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace platform::image::math {

namespace {

const float* clampedPixel(ConstPixelView s, int x, int y) {
    return s.at(std::clamp(x, 0, s.width - 1), std::clamp(y, 0, s.height - 1));
}

template <typename Body>
void forEachRow(int height, Body&& body) {
    tbb::parallel_for(tbb::blocked_range<int>(0, height), [&](const tbb::blocked_range<int>& r) {
        for (int y = r.begin(); y != r.end(); ++y) body(y);
    });
}

// body(output pixel, source x, source y) for every output pixel.
template <typename Body>
void forEachPixel(PixelView out, int offsetX, int offsetY, Body&& body) {
    forEachRow(out.height, [&](int j) {
        float* o = out.row(j);
        for (int i = 0; i < out.width; ++i) body(o + 4 * i, i + offsetX, j + offsetY);
    });
}

// Windowed minimum of width 2 * half + 1 centred on each of `count` values of `in` (which holds
// count + 2 * half values), by van Herk's prefix and suffix minima over blocks of the window's
// size; each value is C floats, minimised channel by channel.
template <int C>
void slidingMinimum(const float* in, int count, int half, float* out, std::vector<float>& prefix,
                    std::vector<float>& suffix) {
    const int window = 2 * half + 1, n = count + 2 * half;
    prefix.resize(C * static_cast<std::size_t>(n));
    suffix.resize(C * static_cast<std::size_t>(n));
    float* p = prefix.data();
    float* q = suffix.data();
    for (int block = 0; block < n; block += window) {
        const int end = std::min(n, block + window);
        for (int c = 0; c < C; ++c) p[C * block + c] = in[C * block + c];
        for (int i = block + 1; i < end; ++i)
            for (int c = 0; c < C; ++c) p[C * i + c] = std::min(p[C * (i - 1) + c], in[C * i + c]);
        for (int c = 0; c < C; ++c) q[C * (end - 1) + c] = in[C * (end - 1) + c];
        for (int i = end - 2; i >= block; --i)
            for (int c = 0; c < C; ++c) q[C * i + c] = std::min(q[C * (i + 1) + c], in[C * i + c]);
    }
    for (int i = 0; i < C * count; ++i) out[i] = std::min(q[i], p[i + C * (window - 1)]);
}

// Whether every pixel has equal red, green and blue and alpha 1 (a dark channel, a mask).
bool greyAndOpaque(ConstPixelView source) {
    return tbb::parallel_reduce(
        tbb::blocked_range<int>(0, source.height), true,
        [&](const tbb::blocked_range<int>& rows, bool grey) {
            for (int y = rows.begin(); grey && y != rows.end(); ++y) {
                const float* p = source.row(y);
                bool row = true;
                for (int x = 0; x < source.width; ++x, p += 4)
                    row &= (p[0] == p[1]) & (p[0] == p[2]) & (p[3] == 1.0f);
                grey = row;
            }
            return grey;
        },
        [](bool a, bool b) { return a && b; });
}

// The disc minimum of every output row over all four channels.
void discMinimum(ConstPixelView source, int offsetX, int offsetY, PixelView out, int reach,
                 const std::vector<int>& halfWidth) {
    const int n = out.width + 2 * reach;
    // The source column of each padded position, the edge repeated outward.
    std::vector<int> column(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) column[std::size_t(i)] = 4 * std::clamp(i - reach + offsetX, 0, source.width - 1);
    forEachRow(out.height, [&](int j) {
        thread_local std::vector<float> pair, windowed, minimum, prefix, suffix;
        pair.resize(4 * static_cast<std::size_t>(n));
        windowed.resize(4 * static_cast<std::size_t>(out.width));
        minimum.assign(4 * static_cast<std::size_t>(out.width), std::numeric_limits<float>::infinity());
        const int* columns = column.data();
        for (int dy = 0; dy <= reach; ++dy) {
            // Rows j - dy and j + dy share the disc's half width at that height.
            const float* a = source.row(std::clamp(j + offsetY - dy, 0, source.height - 1));
            const float* b = source.row(std::clamp(j + offsetY + dy, 0, source.height - 1));
            float* pr = pair.data();
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 4; ++c) pr[4 * i + c] = std::min(a[columns[i] + c], b[columns[i] + c]);
            const int h = halfWidth[std::size_t(dy)];
            slidingMinimum<4>(pr + 4 * (reach - h), out.width, h, windowed.data(), prefix, suffix);
            float* m = minimum.data();
            const float* w = windowed.data();
            for (int i = 0; i < 4 * out.width; ++i) m[i] = std::min(m[i], w[i]);
        }
        std::copy(minimum.begin(), minimum.end(), out.row(j));
    });
}

// Eight floats side by side, one per lane, as two vectors of four.
using Four = float __attribute__((vector_size(16)));
struct Lanes {
    Four low, high;
    float operator[](int k) const { return k < 4 ? low[k] : high[k - 4]; }
};

Four lanewiseMinimum(Four a, Four b) { return b < a ? b : a; } // std::min(a, b) in each lane
Lanes lanewiseMinimum(const Lanes& a, const Lanes& b) {
    return {lanewiseMinimum(a.low, b.low), lanewiseMinimum(a.high, b.high)};
}

Lanes loadLanes(const float* p) {
    Lanes v;
    std::memcpy(&v.low, p, sizeof v.low);
    std::memcpy(&v.high, p + 4, sizeof v.high);
    return v;
}

// slidingMinimum over eight independent lanes, each result taken into minimum (minimum[i] =
// min(minimum[i], window's minimum)).
void accumulateSlidingMinimum(const Lanes* in, int count, int half, Lanes* minimum, std::vector<Lanes>& prefix,
                              std::vector<Lanes>& suffix) {
    const int window = 2 * half + 1, n = count + 2 * half;
    prefix.resize(static_cast<std::size_t>(n));
    suffix.resize(static_cast<std::size_t>(n));
    Lanes* p = prefix.data();
    Lanes* q = suffix.data();
    for (int block = 0; block < n; block += window) {
        const int end = std::min(n, block + window);
        p[block] = in[block];
        for (int i = block + 1; i < end; ++i) p[i] = lanewiseMinimum(p[i - 1], in[i]);
        q[end - 1] = in[end - 1];
        for (int i = end - 2; i >= block; --i) q[i] = lanewiseMinimum(q[i + 1], in[i]);
    }
    for (int i = 0; i < count; ++i) minimum[i] = lanewiseMinimum(minimum[i], lanewiseMinimum(q[i], p[i + window - 1]));
}

// The disc minimum of a grey, opaque source (red only, written back as grey with alpha 1).
// Eight output rows go together, one per lane: the running minima of the sliding window are
// chains where each value waits for the one before, and eight independent chains side by side
// fill the vector units instead. The source is read from a transposed copy, edges repeated
// outward, where the eight rows a lane group reads at each height lie side by side.
void greyDiscMinimum(ConstPixelView source, int offsetX, int offsetY, PixelView out, int reach,
                     const std::vector<int>& halfWidth) {
    constexpr int lanes = 8;
    const int n = out.width + 2 * reach;
    // Rows of the copy: every row the output reads, and a lane group's worth more so that the
    // lanes past the last output row read the copy too (their results are dropped).
    const int m = out.height + 2 * reach + lanes - 1;
    const auto transposed = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(n) * static_cast<std::size_t>(m));
    constexpr int block = 64;
    tbb::parallel_for(tbb::blocked_range<int>(0, (n + block - 1) / block), [&](const tbb::blocked_range<int>& r) {
        for (int b = r.begin(); b != r.end(); ++b) {
            const int i0 = b * block, i1 = std::min(n, i0 + block);
            for (int y = 0; y < m; ++y) {
                const float* s = source.row(std::clamp(y - reach + offsetY, 0, source.height - 1));
                for (int i = i0; i < i1; ++i)
                    transposed[std::size_t(i) * std::size_t(m) + std::size_t(y)] =
                        s[4 * std::clamp(i - reach + offsetX, 0, source.width - 1)];
            }
        }
    });
    const int groups = (out.height + lanes - 1) / lanes;
    tbb::parallel_for(tbb::blocked_range<int>(0, groups), [&](const tbb::blocked_range<int>& r) {
        thread_local std::vector<Lanes> pair, minimum, prefix, suffix;
        pair.resize(static_cast<std::size_t>(n));
        minimum.resize(static_cast<std::size_t>(out.width));
        const Four inf = Four{} + std::numeric_limits<float>::infinity();
        const Lanes infinite{inf, inf};
        for (int g = r.begin(); g != r.end(); ++g) {
            const int j0 = g * lanes;
            std::fill(minimum.begin(), minimum.end(), infinite);
            for (int dy = 0; dy <= reach; ++dy) {
                // Output row j0 + k reads copy rows j0 + k + reach - dy and j0 + k + reach + dy.
                const float* a = transposed.get() + (j0 + reach - dy);
                const float* b = transposed.get() + (j0 + reach + dy);
                for (int i = 0; i < n; ++i)
                    pair[std::size_t(i)] = lanewiseMinimum(loadLanes(a + std::size_t(i) * std::size_t(m)),
                                                           loadLanes(b + std::size_t(i) * std::size_t(m)));
                const int h = halfWidth[std::size_t(dy)];
                accumulateSlidingMinimum(pair.data() + (reach - h), out.width, h, minimum.data(), prefix, suffix);
            }
            for (int k = 0; k < lanes && j0 + k < out.height; ++k) {
                float* o = out.row(j0 + k);
                for (int i = 0; i < out.width; ++i) {
                    o[4 * i] = o[4 * i + 1] = o[4 * i + 2] = minimum[std::size_t(i)][k];
                    o[4 * i + 3] = 1.0f;
                }
            }
        }
    });
}

}  // namespace

void morphologyMinimum(ConstPixelView source, int offsetX, int offsetY, PixelView out, double radius) {
    if (source.width <= 0 || source.height <= 0) return;
    const int reach = std::max(0, static_cast<int>(std::floor(radius)));
    std::vector<int> halfWidth(reach + 1);
    for (int dy = 0; dy <= reach; ++dy)
        halfWidth[dy] =
            static_cast<int>(std::floor(std::sqrt(std::max(0.0, radius * radius - double(dy) * dy)) + 1e-9));
    // A grey, opaque image (a dark channel) needs one channel of the work.
    if (greyAndOpaque(source))
        greyDiscMinimum(source, offsetX, offsetY, out, reach, halfWidth);
    else
        discMinimum(source, offsetX, offsetY, out, reach, halfWidth);
}

namespace {

// One output pixel of edges from its eight neighbours and its centre.
inline void edgePixel(float* o, const float* bl, const float* b, const float* br, const float* l, const float* centre,
                      const float* r, const float* tl, const float* t, const float* tr, float intensity) {
    for (int c = 0; c < 3; ++c) {
        const float gx = (tr[c] + 2 * r[c] + br[c]) - (tl[c] + 2 * l[c] + bl[c]);
        const float gy = (tl[c] + 2 * t[c] + tr[c]) - (bl[c] + 2 * b[c] + br[c]);
        o[c] = intensity * 0.125f * std::sqrt(gx * gx + gy * gy);
    }
    o[3] = centre[3];
}

// Whether red, green and blue hold the same bits in every pixel (a blurred luminance): then each
// channel's edge value is the same float, computed once.
bool greyBits(ConstPixelView source) {
    return tbb::parallel_reduce(
        tbb::blocked_range<int>(0, source.height), true,
        [&](const tbb::blocked_range<int>& rows, bool grey) {
            for (int y = rows.begin(); grey && y != rows.end(); ++y) {
                const auto* p = reinterpret_cast<const std::uint32_t*>(source.row(y));
                bool row = true;
                for (int x = 0; x < source.width; ++x, p += 4) row &= (p[0] == p[1]) & (p[0] == p[2]);
                grey = row;
            }
            return grey;
        },
        [](bool a, bool b) { return a && b; });
}

// edgePixel's arithmetic on one channel for the columns [first, last) of a grey source, whose
// neighbours all lie in the rows given; x is the source column of output column 0.
void greyEdgeRow(float* o, const float* below, const float* middle, const float* above, int x, int first, int last,
                 float intensity) {
    const float scale = intensity * 0.125f;
    for (int i = first; i < last; ++i) {
        const std::ptrdiff_t k = 4 * std::ptrdiff_t(i + x);
        const float bl = below[k - 4], b = below[k], br = below[k + 4], l = middle[k - 4], r = middle[k + 4],
                    tl = above[k - 4], t = above[k], tr = above[k + 4];
        const float gx = (tr + 2 * r + br) - (tl + 2 * l + bl);
        const float gy = (tl + 2 * t + tr) - (bl + 2 * b + br);
        const float v = scale * std::sqrt(gx * gx + gy * gy);
        o[4 * i] = o[4 * i + 1] = o[4 * i + 2] = v;
        o[4 * i + 3] = middle[k + 3];
    }
}

} // namespace

void edges(ConstPixelView source, int offsetX, int offsetY, PixelView out, float intensity) {
    if (source.width <= 0 || source.height <= 0) return;
    const bool grey = greyBits(source);
    forEachRow(out.height, [&](int j) {
        const int y = j + offsetY;
        float* o = out.row(j);
        // Columns whose neighbours all lie in the source read them without clamping.
        const int first = std::clamp(1 - offsetX, 0, out.width), last = std::clamp(source.width - 1 - offsetX, first, out.width);
        auto clamped = [&](int i) {
            const int x = i + offsetX;
            edgePixel(o + 4 * i, clampedPixel(source, x - 1, y - 1), clampedPixel(source, x, y - 1),
                      clampedPixel(source, x + 1, y - 1), clampedPixel(source, x - 1, y), clampedPixel(source, x, y),
                      clampedPixel(source, x + 1, y), clampedPixel(source, x - 1, y + 1), clampedPixel(source, x, y + 1),
                      clampedPixel(source, x + 1, y + 1), intensity);
        };
        for (int i = 0; i < first; ++i) clamped(i);
        const float* below = source.row(std::clamp(y - 1, 0, source.height - 1));
        const float* middle = source.row(std::clamp(y, 0, source.height - 1));
        const float* above = source.row(std::clamp(y + 1, 0, source.height - 1));
        if (grey) {
            greyEdgeRow(o, below, middle, above, offsetX, first, last, intensity);
        } else {
            for (int i = first; i < last; ++i) {
                const std::ptrdiff_t x = 4 * std::ptrdiff_t(i + offsetX);
                edgePixel(o + 4 * i, below + x - 4, below + x, below + x + 4, middle + x - 4, middle + x,
                          middle + x + 4, above + x - 4, above + x, above + x + 4, intensity);
            }
        }
        for (int i = last; i < out.width; ++i) clamped(i);
    });
}

void noiseReduction(ConstPixelView source, int offsetX, int offsetY, PixelView out, float noiseLevel, float sharpness) {
    if (source.width <= 0 || source.height <= 0) return;
    forEachPixel(out, offsetX, offsetY, [&](float* o, int x, int y) {
        const float* centre = clampedPixel(source, x, y);
        float blurred[3] = {0, 0, 0};
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const float w = static_cast<float>((2 - std::abs(dx)) * (2 - std::abs(dy))) / 16.0f;
                const float* p = clampedPixel(source, x + dx, y + dy);
                for (int c = 0; c < 3; ++c) blurred[c] += w * p[c];
            }
        float d[3];
        for (int c = 0; c < 3; ++c) d[c] = centre[c] - blurred[c];
        const float detail = std::fabs(kLumaR * d[0] + kLumaG * d[1] + kLumaB * d[2]);
        const float k = noiseLevel > 0 ? std::clamp(2.0f - detail / noiseLevel, 0.0f, 1.0f) : 0.0f;
        for (int c = 0; c < 3; ++c) o[c] = blurred[c] + (1.0f - k) * (1.0f + sharpness) * d[c];
        o[3] = centre[3];
    });
}

}  // namespace platform::image::math
