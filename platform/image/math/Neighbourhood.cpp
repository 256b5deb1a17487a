#include "platform/image/math/Neighbourhood.h"

#include "platform/image/WideRegisters.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <atomic>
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

// A value as the minimum takes it: NaN left out (as +infinity, which no minimum picks over a
// number) and -0 as +0, so that every order of comparisons gives the same bits.
inline float ordered(float v) { return v == v ? v + 0.0f : std::numeric_limits<float>::infinity(); }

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
                for (int c = 0; c < 4; ++c)
                    pr[4 * i + c] = std::min(ordered(a[columns[i] + c]), ordered(b[columns[i] + c]));
            const int h = halfWidth[std::size_t(dy)];
            slidingMinimum<4>(pr + 4 * (reach - h), out.width, h, windowed.data(), prefix, suffix);
            float* m = minimum.data();
            const float* w = windowed.data();
            for (int i = 0; i < 4 * out.width; ++i) m[i] = std::min(m[i], w[i]);
        }
        std::copy(minimum.begin(), minimum.end(), out.row(j));
    });
}

// The two steps of the grey disc minimum over rows of values already ordered (no NaN, no -0),
// where the order of comparisons does not matter: a row's window minimum widened by one on
// each side, in place, the window's centre moving one place left: from half width 0 (the values
// themselves), p[i] = min(p[i], p[i + 1], p[i + 2]), from any wider one, where the two windows
// one place either side overlap, p[i] = min(p[i], p[i + 2]) (for i in [0, n)); and
// m[i] = min(m[i], a[i], b[i]).
inline float lesser(float a, float b) { return b < a ? b : a; }

void widen(float* p, int n, bool fromValues) {
    for (int i = 0; i < n; ++i) p[i] = lesser(fromValues ? lesser(p[i], p[i + 1]) : p[i], p[i + 2]);
}

void accumulate(float* m, const float* a, const float* b, int n) {
    for (int i = 0; i < n; ++i) m[i] = lesser(m[i], lesser(a[i], b[i]));
}

// accumulate of two pairs of rows at once: m[i] = min(m[i], a[i], b[i], c[i], e[i]).
void accumulateTwo(float* m, const float* a, const float* b, const float* c, const float* e, int n) {
    for (int i = 0; i < n; ++i) m[i] = lesser(lesser(m[i], lesser(a[i], b[i])), lesser(c[i], e[i]));
}

void lesserOf(float* m, const float* a, const float* b, int n) {
    for (int i = 0; i < n; ++i) m[i] = lesser(a[i], b[i]);
}

// The red values of count pixels at p into d, as the minimum takes them (ordered); whether all
// the pixels are grey and opaque (red, green and blue the same when so taken, alpha 1): then
// each channel's minimum, NaN taken as +infinity, is the red one.
bool copyGreyValues(const float* p, int count, float* d) {
    bool grey = true;
    for (int i = 0; i < count; ++i, p += 4) {
        const float r = ordered(p[0]);
        grey &= (r == ordered(p[1])) & (r == ordered(p[2])) & (p[3] == 1.0f);
        d[i] = r;
    }
    return grey;
}

// Pixels (v, v, v, 1) from n values.
void writeGrey(const float* v, int n, float* o) {
    for (int i = 0; i < n; ++i, o += 4) {
        o[0] = o[1] = o[2] = v[i];
        o[3] = 1.0f;
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void widenAVX2(float* p, int n, bool fromValues) {
    int i = 0;
    // Each step reads ahead of what it writes: in place is safe.
    if (fromValues) {
        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps(p + i, _mm256_min_ps(_mm256_min_ps(_mm256_loadu_ps(p + i), _mm256_loadu_ps(p + i + 1)),
                                                  _mm256_loadu_ps(p + i + 2)));
    } else {
        for (; i + 8 <= n; i += 8) _mm256_storeu_ps(p + i, _mm256_min_ps(_mm256_loadu_ps(p + i), _mm256_loadu_ps(p + i + 2)));
    }
    widen(p + i, n - i, fromValues);
}

__attribute__((target("avx2"))) void accumulateAVX2(float* m, const float* a, const float* b, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(m + i, _mm256_min_ps(_mm256_loadu_ps(m + i), _mm256_min_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i))));
    accumulate(m + i, a + i, b + i, n - i);
}

__attribute__((target("avx2"))) void accumulateTwoAVX2(float* m, const float* a, const float* b, const float* c,
                                                        const float* e, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(m + i, _mm256_min_ps(_mm256_min_ps(_mm256_loadu_ps(m + i),
                                                             _mm256_min_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i))),
                                              _mm256_min_ps(_mm256_loadu_ps(c + i), _mm256_loadu_ps(e + i))));
    accumulateTwo(m + i, a + i, b + i, c + i, e + i, n - i);
}

__attribute__((target("avx2"))) void lesserOfAVX2(float* m, const float* a, const float* b, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(m + i, _mm256_min_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    lesserOf(m + i, a + i, b + i, n - i);
}

VZ_WIDE_BEGIN
// Widening sixteen values a register (taking rows into the minimum measured no faster so).
VZ_WIDE void widenWide(float* p, int n, bool fromValues) {
    int i = 0;
    if (fromValues) {
        for (; i + 16 <= n; i += 16)
            _mm512_storeu_ps(p + i, _mm512_min_ps(_mm512_min_ps(_mm512_loadu_ps(p + i), _mm512_loadu_ps(p + i + 1)),
                                                  _mm512_loadu_ps(p + i + 2)));
    } else {
        for (; i + 16 <= n; i += 16) _mm512_storeu_ps(p + i, _mm512_min_ps(_mm512_loadu_ps(p + i), _mm512_loadu_ps(p + i + 2)));
    }
    widenAVX2(p + i, n - i, fromValues);
}
VZ_WIDE_END

__attribute__((target("avx2"))) bool copyGreyValuesAVX2(const float* p, int count, float* d) {
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    int i = 0;
    for (; i + 8 <= count; i += 8, p += 32) {
        __m256 v[4];
        for (int k = 0; k < 4; ++k) {
            // ordered() of every channel: alpha 1 stays 1, NaN alpha becomes infinity, not 1.
            const __m256 raw = _mm256_loadu_ps(p + 8 * k);
            v[k] = _mm256_blendv_ps(infinity, _mm256_add_ps(raw, zero), _mm256_cmp_ps(raw, raw, _CMP_ORD_Q));
            // Each pixel against (red, red, red, 1).
            const __m256 expected = _mm256_blend_ps(_mm256_shuffle_ps(v[k], v[k], 0x00), one, 0x88);
            all = _mm256_and_ps(all, _mm256_cmp_ps(v[k], expected, _CMP_EQ_OQ));
        }
        // Reds of pixels (0, 2, 4, 6 | 1, 3, 5, 7), then in order.
        const __m256 low = _mm256_shuffle_ps(v[0], v[1], 0x00), high = _mm256_shuffle_ps(v[2], v[3], 0x00);
        _mm256_storeu_ps(d + i, _mm256_permutevar8x32_ps(_mm256_shuffle_ps(low, high, 0x88), order));
    }
    const bool grey = _mm256_movemask_ps(all) == 0xff;
    return copyGreyValues(p, count - i, d + i) && grey;
}

__attribute__((target("avx2"))) void writeGreyAVX2(const float* v, int n, float* o) {
    const __m256 one = _mm256_set1_ps(1.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8, o += 32) {
        const __m256 values = _mm256_loadu_ps(v + i);
        for (int k = 0; k < 4; ++k) {
            const __m256i lanes = _mm256_setr_epi32(2 * k, 2 * k, 2 * k, 2 * k, 2 * k + 1, 2 * k + 1, 2 * k + 1, 2 * k + 1);
            _mm256_storeu_ps(o + 8 * k, _mm256_blend_ps(_mm256_permutevar8x32_ps(values, lanes), one, 0x88));
        }
    }
    writeGrey(v + i, n - i, o);
}
#endif

// The disc minimum of a grey, opaque source (red only, written back as grey with alpha 1), or of
// the values a function gives for its pixels. First the rows the output reads are copied (edges
// repeated outward) into a plane of one value per pixel, checking on the way that they are grey
// and opaque; false as soon as one is not (the output is then unfinished). Then, in bands of
// output rows and for the disc's rows from the outermost in, a copy of the band's plane rows is
// widened to the row's half width (the half widths only grow inward, one step costs one
// comparison per pixel) and the two rows at that height are taken into the band's minimum:
// about 3 reach comparisons per pixel, along contiguous rows.
// write.row(j) is where output row j's width values go, or null: then write(j, values) takes
// them (from several threads).
template <typename Write>
bool greyDiscMinimum(ConstPixelView source, int offsetX, int offsetY, int width, int height, int reach,
                     const std::vector<int>& halfWidth, const PixelValues* values, const GreyValues* greyValues,
                     const Write& write) {
#if defined(__x86_64__)
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    const bool wide = hasWideRegisters();
    auto widenRow = wide ? widenWide : avx2 ? widenAVX2 : widen;
    auto accumulateRow = avx2 ? accumulateAVX2 : accumulate;
    auto accumulateRows = avx2 ? accumulateTwoAVX2 : accumulateTwo;
    auto lesserRow = avx2 ? lesserOfAVX2 : lesserOf;
    auto copyRow = avx2 ? copyGreyValuesAVX2 : copyGreyValues;
#else
    auto widenRow = widen;
    auto accumulateRow = accumulate;
    auto accumulateRows = accumulateTwo;
    auto lesserRow = lesserOf;
    auto copyRow = copyGreyValues;
#endif
    const int padded = width + 2 * reach, planeRows = height + 2 * reach;
    const std::size_t stride = static_cast<std::size_t>(padded);
    // The padded columns whose source column needs no clamping: [first, last); the source
    // columns read: [low, high].
    const int first = std::clamp(reach - offsetX, 0, padded);
    const int last = std::clamp(source.width + reach - offsetX, first, padded);
    const int low = std::clamp(offsetX - reach, 0, source.width - 1);
    const int high = std::clamp(offsetX + width + reach - 1, 0, source.width - 1);
    const auto plane = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(planeRows) * stride);
    std::atomic<bool> grey{true};
    tbb::parallel_for(tbb::blocked_range<int>(0, planeRows, 16), [&](const tbb::blocked_range<int>& r) {
        thread_local std::vector<float> given;
        for (int k = r.begin(); k != r.end() && grey.load(std::memory_order_relaxed); ++k) {
            const int y = std::clamp(k - reach + offsetY, 0, source.height - 1);
            float* d = plane.get() + static_cast<std::size_t>(k) * stride;
            if (greyValues) {
                // Straight into the plane, then the edge values repeated outward.
                const int from = first - reach + offsetX;
                if (last > first) {
                    (*greyValues)(source.row(y) + 4 * from, last - first, from, y, d + first);
                } else {
                    (*greyValues)(source.row(y) + 4 * low, 1, low, y, d);
                    std::fill(d + 1, d + padded, d[0]);
                    continue;
                }
                std::fill(d, d + first, d[first]);
                std::fill(d + last, d + padded, d[last - 1]);
                continue;
            }
            // Source column c at pixels + 4 (c - low).
            const float* pixels = source.row(y) + 4 * low;
            if (values) {
                given.resize(4 * static_cast<std::size_t>(high - low + 1));
                (*values)(pixels, high - low + 1, low, y, given.data());
                pixels = given.data();
            }
            bool opaqueGrey = true;
            for (int i = 0; i < first; ++i) opaqueGrey &= copyGreyValues(pixels, 1, d + i);
            opaqueGrey &= copyRow(pixels + 4 * (first - reach + offsetX - low), last - first, d + first);
            for (int i = last; i < padded; ++i) opaqueGrey &= copyGreyValues(pixels + 4 * (high - low), 1, d + i);
            if (!opaqueGrey) grey = false;
        }
    });
    if (!grey) return false;
    constexpr int band = 64;
    const int bands = (height + band - 1) / band;
    tbb::parallel_for(tbb::blocked_range<int>(0, bands), [&](const tbb::blocked_range<int>& r) {
        thread_local std::vector<float> rows, minimum;
        for (int b = r.begin(); b != r.end(); ++b) {
            const int j0 = b * band, count = std::min(band, height - j0), bandRows = count + 2 * reach;
            // A band's own copy of its plane rows (bands share rows), or the plane itself.
            float* bandPlane = plane.get();
            if (bands > 1) {
                rows.assign(plane.get() + static_cast<std::size_t>(j0) * stride,
                            plane.get() + static_cast<std::size_t>(j0 + bandRows) * stride);
                bandPlane = rows.data();
            }
            // Each row's minimum where write wants it, or in scratch.
            auto target = [&](int j) {
                if (float* direct = write.row(j0 + j)) return direct;
                return minimum.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(width);
            };
            if (!write.row(j0)) minimum.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(width));
            // The rows hold window minima of half width k, centre c at place c - k.
            int k = 0;
            for (int dy = reach; dy >= 0; --dy) {
                const int h = halfWidth[std::size_t(dy)];
                for (; k < h; ++k)
                    for (int row = reach - dy; row < reach + count + dy; ++row)
                        widenRow(bandPlane + static_cast<std::size_t>(row) * stride, padded - 2 * (k + 1), k == 0);
                auto at = [&](int row) { return bandPlane + static_cast<std::size_t>(row) * stride + (reach - k); };
                // The next height in too where its rows need no more widening: each minimum row
                // read and written once for both (the order of the minima does not matter).
                const bool two = dy != reach && dy > 0 && halfWidth[std::size_t(dy - 1)] == h;
                for (int j = 0; j < count; ++j) {
                    // The outermost rows start the minimum (as the lesser of them and +infinity).
                    if (dy == reach) lesserRow(target(j), at(reach + j - dy), at(reach + j + dy), width);
                    else if (two)
                        accumulateRows(target(j), at(reach + j - dy), at(reach + j + dy), at(reach + j - dy + 1),
                                       at(reach + j + dy - 1), width);
                    else accumulateRow(target(j), at(reach + j - dy), at(reach + j + dy), width);
                }
                if (two) --dy;
            }
            if (!write.row(j0))
                for (int j = 0; j < count; ++j) write(j0 + j, target(j));
        }
    });
    return true;
}

std::vector<int> discHalfWidths(double radius, int reach) {
    std::vector<int> halfWidth(reach + 1);
    for (int dy = 0; dy <= reach; ++dy)
        halfWidth[dy] =
            static_cast<int>(std::floor(std::sqrt(std::max(0.0, radius * radius - double(dy) * dy)) + 1e-9));
    return halfWidth;
}

// Grey pixels (v, v, v, 1) into out's rows.
struct WriteGrey {
    PixelView out;
    float* row(int) const { return nullptr; }
    void operator()(int j, const float* values) const {
#if defined(__x86_64__)
        static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
        if (avx2) {
            writeGreyAVX2(values, out.width, out.row(j));
            return;
        }
#endif
        writeGrey(values, out.width, out.row(j));
    }
};

}  // namespace

void morphologyMinimum(ConstPixelView source, int offsetX, int offsetY, PixelView out, double radius) {
    if (source.width <= 0 || source.height <= 0) return;
    const int reach = std::max(0, static_cast<int>(std::floor(radius)));
    const std::vector<int> halfWidth = discHalfWidths(radius, reach);
    // A grey, opaque image (a dark channel) needs one channel of the work.
    if (!greyDiscMinimum(source, offsetX, offsetY, out.width, out.height, reach, halfWidth, nullptr, nullptr,
                         WriteGrey{out}))
        discMinimum(source, offsetX, offsetY, out, reach, halfWidth);
}

void greyMorphologyMinimum(ConstPixelView source, int offsetX, int offsetY, int width, int height, double radius,
                           const GreyValues& values, float* out, std::ptrdiff_t stride) {
    if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0) return;
    const int reach = std::max(0, static_cast<int>(std::floor(radius)));
    // The minimum made in out's rows.
    struct {
        float* out;
        std::ptrdiff_t stride;
        float* row(int j) const { return out + j * stride; }
        void operator()(int, const float*) const {}
    } inPlace{out, stride};
    greyDiscMinimum(source, offsetX, offsetY, width, height, reach, discHalfWidths(radius, reach), nullptr, &values,
                    inPlace);
}

void morphologyMinimum(ConstPixelView source, int offsetX, int offsetY, PixelView out, double radius,
                       const PixelValues& values) {
    if (source.width <= 0 || source.height <= 0) return;
    const int reach = std::max(0, static_cast<int>(std::floor(radius)));
    if (greyDiscMinimum(source, offsetX, offsetY, out.width, out.height, reach, discHalfWidths(radius, reach), &values,
                        nullptr, WriteGrey{out}))
        return;
    // Values that are not grey and opaque: held whole, as an image of them would be.
    std::vector<float> held(4 * static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height));
    forEachRow(source.height, [&](int y) {
        values(source.row(y), source.width, 0, y, held.data() + 4 * static_cast<std::size_t>(y) * source.width);
    });
    morphologyMinimum(ConstPixelView(held.data(), source.width, source.height, 4 * std::ptrdiff_t(source.width)), offsetX,
                      offsetY, out, radius);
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
