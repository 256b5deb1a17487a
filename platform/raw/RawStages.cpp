#include "platform/raw/RawStages.h"

#include "platform/image/PixelFormat.h"
#include "platform/image/TargetClones.h"
#include "platform/image/WideRegisters.h"
#include "platform/memory/LargeBuffer.h"
#include "platform/memory/RecentValues.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::raw::stages {

using platform::memory::Buffer;

// Planes reused from band to band. A band's buffers are a megabyte or a few; fresh memory for
// each (over a gigabyte in a 24 MP decode) cost more in page faults and clearing than the work
// done in them. Steps that run one after another share slots.
class Scratch {
public:
    enum Slot { first, second, third, fourth, padded, sites, across, source, band, slots };

    float* plane(Slot slot, std::size_t n) { return buffer(slot, n).data(); }
    Buffer<float>& buffer(Slot slot, std::size_t n) {
        Buffer<float>& b = planes_[slot];
        if (b.size() < n) {
            b = Buffer<float>();
            b = Buffer<float>(n);
        }
        return b;
    }
    std::uint16_t* halves(std::size_t n) {
        if (halves_.size() < n) {
            halves_ = Buffer<std::uint16_t>(n);
        }
        return halves_.data();
    }

private:
    std::array<Buffer<float>, slots> planes_;
    Buffer<std::uint16_t> halves_;
};

namespace {

// Scratch for the bands running at one time, handed from one band to the next.
class ScratchPool {
public:
    std::unique_ptr<Scratch> take() {
        std::lock_guard hold(lock_);
        if (free_.empty()) {
            return std::make_unique<Scratch>();
        }
        auto scratch = std::move(free_.back());
        free_.pop_back();
        return scratch;
    }
    void give(std::unique_ptr<Scratch> scratch) {
        std::lock_guard hold(lock_);
        free_.push_back(std::move(scratch));
    }

private:
    std::mutex lock_;
    std::vector<std::unique_ptr<Scratch>> free_;
};

// Readings this close to a colour's maximum count as clipped with it.
constexpr int saturationSpread = 2;

template <typename Body>
void forRows(int height, Body body, int grain = 8) {
    tbb::parallel_for(tbb::blocked_range<int>(0, height, grain), [&](const tbb::blocked_range<int>& r) {
        for (int y = r.begin(); y < r.end(); ++y) {
            body(y);
        }
    });
}

float normalized(const Mosaic& m, int row, int column, const Vector3& multipliers) {
    const int r = row & 1;
    const int c = column & 1;
    const float raw = m.data[static_cast<std::size_t>(row) * m.pitch + column];
    const float range = m.white - m.black[r][c];
    return (raw - m.black[r][c]) / range * static_cast<float>(multipliers[m.color[r][c]]);
}

// Horizontal running box sums of N rows at once: each row's sum is its own chain of additions,
// in the same order as one row alone, and the N chains overlap in the processor.
template <int N>
void boxRows(const float* const* in, float* const* out, int width, int radius, float norm) {
    float sum[N] = {};
    for (int i = -radius; i <= radius; ++i) {
        const int at = std::clamp(i, 0, width - 1);
        for (int j = 0; j < N; ++j) {
            sum[j] += in[j][at];
        }
    }
    for (int x = 0; x < width; ++x) {
        const int add = std::min(x + radius + 1, width - 1);
        const int remove = std::max(x - radius, 0);
        for (int j = 0; j < N; ++j) {
            out[j][x] = sum[j] * norm;
            sum[j] += in[j][add] - in[j][remove];
        }
    }
}

// Box blur of one float plane, horizontal then vertical, with edges clamped, from `in` into
// `plane` (which may be `in`); temp is scratch of the plane's size.
void boxBlur(const float* in, float* plane, int width, int height, int radius, float* temp) {
    if (radius < 1) {
        if (plane != in) {
            std::copy_n(in, static_cast<std::size_t>(width) * height, plane);
        }
        return;
    }
    const float norm = 1.0f / static_cast<float>(2 * radius + 1);
    constexpr int lanes = 8;
    tbb::parallel_for(tbb::blocked_range<int>(0, (height + lanes - 1) / lanes), [&](const tbb::blocked_range<int>& groups) {
        for (int g = groups.begin(); g < groups.end(); ++g) {
            const int first = g * lanes;
            const int count = std::min(lanes, height - first);
            const float* rows[lanes];
            float* out[lanes];
            for (int j = 0; j < count; ++j) {
                rows[j] = in + static_cast<std::size_t>(first + j) * width;
                out[j] = temp + static_cast<std::size_t>(first + j) * width;
            }
            if (count == lanes) {
                boxRows<lanes>(rows, out, width, radius, norm);
            } else {
                for (int j = 0; j < count; ++j) {
                    boxRows<1>(rows + j, out + j, width, radius, norm);
                }
            }
        }
    });
    constexpr int strip = 64;
    const int strips = (width + strip - 1) / strip;
    tbb::parallel_for(0, strips, [&](int s) {
        const int x0 = s * strip;
        const int x1 = std::min(width, x0 + strip);
        const int n = x1 - x0;
        std::array<float, strip> sum{};
        auto row = [&](int y) { return temp + static_cast<std::size_t>(std::clamp(y, 0, height - 1)) * width; };
        for (int i = -radius; i <= radius; ++i) {
            const float* r = row(i);
            for (int k = 0; k < n; ++k) {
                sum[k] += r[x0 + k];
            }
        }
        for (int y = 0; y < height; ++y) {
            float* out = plane + static_cast<std::size_t>(y) * width;
            const float* add = row(y + radius + 1);
            const float* remove = row(y - radius);
            for (int k = 0; k < n; ++k) {
                out[x0 + k] = sum[k] * norm;
                sum[k] += add[x0 + k] - remove[x0 + k];
            }
        }
    });
}

void luminance(const CameraImage& image, float* y) {
    forRows(image.height, [&](int row) {
        const std::size_t base = static_cast<std::size_t>(row) * image.width;
        const float* p = image.rgb.data() + base * 3;
        for (int x = 0; x < image.width; ++x) {
            y[base + x] = 0.25f * (p[3 * x] + 2 * p[3 * x + 1] + p[3 * x + 2]);
        }
    });
}

// Adds (target - current) luminance to each pixel's three channels.
void applyLuminance(CameraImage& image, const float* current, const float* target) {
    forRows(image.height, [&](int row) {
        const std::size_t base = static_cast<std::size_t>(row) * image.width;
        float* p = image.rgb.data() + base * 3;
        for (int x = 0; x < image.width; ++x) {
            const float d = target[base + x] - current[base + x];
            p[3 * x] += d;
            p[3 * x + 1] += d;
            p[3 * x + 2] += d;
        }
    });
}

using Span = ResamplingSpan;

// For each output index, the source samples and weights of an area average (shrinking) or a
// linear interpolation (growing), both over pixel-centre coordinates.
std::vector<Span> resamplingSpans(int source, int target) {
    std::vector<Span> spans(target);
    const double ratio = static_cast<double>(source) / target;
    for (int i = 0; i < target; ++i) {
        Span& span = spans[i];
        if (ratio >= 1) {
            const double a = i * ratio;
            const double b = (i + 1) * ratio;
            span.first = static_cast<int>(std::floor(a));
            const int last = std::min(source - 1, static_cast<int>(std::ceil(b)) - 1);
            for (int s = span.first; s <= last; ++s) {
                span.weights.push_back(static_cast<float>((std::min<double>(b, s + 1) - std::max<double>(a, s)) / ratio));
            }
        } else {
            const double centre = std::clamp((i + 0.5) * ratio - 0.5, 0.0, source - 1.0);
            span.first = std::min(static_cast<int>(centre), std::max(0, source - 2));
            const float t = static_cast<float>(centre - span.first);
            span.weights = source > 1 ? std::vector<float>{1 - t, t} : std::vector<float>{1};
        }
    }
    return spans;
}

} // namespace

Vector3 saturation(const Mosaic& m) {
    // Per colour: a histogram of the readings in the top part of the range, where a clip level
    // counts, and whether any reading passes the white level.
    std::array<float, 3> black{0, 0, 0};
    std::array<std::int64_t, 3> count{0, 0, 0};
    for (int r = 0; r < 2; ++r) {
        for (int k = 0; k < 2; ++k) {
            const int c = m.color[r][k];
            black[c] = std::max(black[c], m.black[r][k]);
            count[c] += static_cast<std::int64_t>((m.height + 1 - r) / 2) * ((m.width + 1 - k) / 2);
        }
    }
    const int white = static_cast<int>(std::min(m.white, 65535.0f)); // readings end there
    std::array<int, 3> lowest{};
    std::array<std::size_t, 3> offset{};
    std::size_t bins = 0;
    for (int c = 0; c < 3; ++c) {
        lowest[c] = std::clamp(static_cast<int>(std::floor(black[c] + 0.7f * (m.white - black[c]))), 0, white);
        offset[c] = bins;
        bins += static_cast<std::size_t>(white - lowest[c] + 2); // the last bin: above the white level
    }
    tbb::enumerable_thread_specific<std::vector<std::uint32_t>> histograms([&] { return std::vector<std::uint32_t>(bins); });
    tbb::parallel_for(tbb::blocked_range<int>(0, m.height, 64), [&](const tbb::blocked_range<int>& rows) {
        std::vector<std::uint32_t>& h = histograms.local();
        for (int y = rows.begin(); y < rows.end(); ++y) {
            const std::uint16_t* row = m.data + static_cast<std::size_t>(y) * m.pitch;
            for (int x = 0; x < m.width; ++x) {
                const int c = m.color[y & 1][x & 1];
                const int v = row[x];
                if (v >= lowest[c]) {
                    ++h[offset[c] + static_cast<std::size_t>(std::min(v, white + 1) - lowest[c])];
                }
            }
        }
    });
    std::vector<std::uint32_t> histogram(bins);
    for (const auto& h : histograms) {
        for (std::size_t i = 0; i < bins; ++i) {
            histogram[i] += h[i];
        }
    }
    Vector3 result{1, 1, 1};
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t* h = histogram.data() + offset[c];
        const int size = white - lowest[c] + 1;
        if (h[size] > 0) {
            continue; // readings past the white level: it clips there or above
        }
        int highest = size - 1;
        while (highest >= 0 && h[highest] == 0) {
            --highest;
        }
        if (highest < 0) {
            continue;
        }
        // Clipped readings pile up: at one level, or scattered by the noise that sensors add
        // after clipping, around it, with nothing but that scatter above. Unclipped readings
        // thin out towards their maximum, or spread far wider (shot noise at that level).
        const double range = m.white - black[c];
        const int widest = std::max(2 * saturationSpread + 1, static_cast<int>(range / 500));
        // The densest level near the top in windows of 2 spread + 1 readings, the highest of equals.
        auto window = [&](int at) {
            std::int64_t sum = 0;
            for (int i = std::max(0, at - saturationSpread); i <= std::min(size - 1, at + saturationSpread); ++i) {
                sum += h[i];
            }
            return sum;
        };
        int peak = highest;
        std::int64_t density = window(highest);
        for (int at = highest - 1; at >= std::max(0, highest - 4 * widest); --at) {
            const std::int64_t d = window(at);
            if (d > density) {
                peak = at;
                density = d;
            }
        }
        int half = peak;
        while (half >= 0 && window(half) * 2 > density) {
            --half;
        }
        const int scatter = std::max(0, peak - half - (saturationSpread + 1));
        if (half < 0 || peak - half > widest || highest - peak > 5 * (peak - half) + saturationSpread) {
            continue;
        }
        // The pile's lowest readings: four times the scatter below its densest level.
        const int first = std::max(0, std::min(peak, highest - saturationSpread) - 4 * scatter);
        std::int64_t pile = 0;
        for (int i = first; i <= highest; ++i) {
            pile += h[i];
        }
        const double level = (lowest[c] + (scatter > 0 ? first : highest) - black[c]) / range;
        if (pile >= std::max<std::int64_t>(16, count[c] / 100000) && level >= 0.75 && level < 1) {
            result[c] = level;
        }
    }
    return result;
}

namespace {

void halfRow(const Mosaic& m, const Vector3& multipliers, int y, int width, float* p) {
    for (int x = 0; x < width; ++x) {
        float sum[3] = {0, 0, 0};
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 2; ++c) {
                sum[m.color[r][c]] += normalized(m, 2 * y + r, 2 * x + c, multipliers);
            }
        }
        p[3 * x] = sum[0];
        p[3 * x + 1] = 0.5f * sum[1];
        p[3 * x + 2] = sum[2];
    }
}

constexpr int demosaicPad = 2;

int reflect(int i, int n) { return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i); }

// Row py of the normalised mosaic with a reflected border of demosaicPad; reflection keeps each
// site's colour.
void paddedRow(const Mosaic& m, const Vector3& multipliers, int py, float* row) {
    const int y = reflect(py - demosaicPad, m.height);
    const int pw = m.width + 2 * demosaicPad;
    for (int px = 0; px < pw; ++px) {
        row[px] = normalized(m, y, reflect(px - demosaicPad, m.width), multipliers);
    }
}

// Gradient-corrected linear interpolation of row y, one pixel at a time.
void demosaicRowBySite(const Mosaic& m, const float* c, int pw, int y, const float clip[3], float* o) {
    // Where every neighbour a colour is read from has clipped, that colour has clipped too: the
    // gradient correction must not carry the other colours' noise into it.
    auto clipped = [&](int colour, float estimate, float a, float b, float c2 = INFINITY, float d = INFINITY) {
        const float lowest = std::min({a, b, c2, d});
        return lowest >= clip[colour] ? std::max(estimate, lowest) : estimate;
    };
    const int n1 = -pw;
    const int n2 = -2 * pw;
    const int s1 = pw;
    const int s2 = 2 * pw;
    for (int x = 0; x < m.width; ++x, ++c, o += 3) {
        const int colour = m.color[y & 1][x & 1];
        const float v = c[0];
        if (colour == 1) {
            // Green site: the other two colours lie either left/right or above/below.
            const float cross = c[-1 + n1] + c[1 + n1] + c[-1 + s1] + c[1 + s1];
            const float horizontal = (5 * v + 4 * (c[-1] + c[1]) - (c[-2] + c[2]) - cross + 0.5f * (c[n2] + c[s2])) * 0.125f;
            const float vertical = (5 * v + 4 * (c[n1] + c[s1]) - (c[n2] + c[s2]) - cross + 0.5f * (c[-2] + c[2])) * 0.125f;
            const int horizontalColour = m.color[y & 1][(x + 1) & 1];
            o[1] = v;
            o[horizontalColour] = clipped(horizontalColour, horizontal, c[-1], c[1]);
            o[2 - horizontalColour] = clipped(2 - horizontalColour, vertical, c[n1], c[s1]);
        } else {
            const float green = (4 * v + 2 * (c[-1] + c[1] + c[n1] + c[s1]) - (c[-2] + c[2] + c[n2] + c[s2])) * 0.125f;
            const float opposite = (6 * v + 2 * (c[-1 + n1] + c[1 + n1] + c[-1 + s1] + c[1 + s1]) -
                                    1.5f * (c[-2] + c[2] + c[n2] + c[s2])) * 0.125f;
            o[colour] = v;
            o[1] = clipped(1, green, c[-1], c[1], c[n1], c[s1]);
            o[2 - colour] = clipped(2 - colour, opposite, c[-1 + n1], c[1 + n1], c[-1 + s1], c[1 + s1]);
        }
    }
}

// Where every neighbour a colour is read from has clipped, the estimate is at least their lowest.
inline float clippedEstimate(float estimate, float lowest, float clip) {
    return lowest >= clip ? std::max(estimate, lowest) : estimate;
}

// Both sites' values for every pixel of the row, then each pixel takes its own site's: the same
// operations as demosaicRowBySite, in the same order, but without a branch per pixel, so that
// the loops run in vector registers. `k` is the row's other colour (0 or 2), `greenParity` the
// columns of its green sites; `planes` holds 3 * width floats of scratch.
VZ_BASELINE_AND_X86_64_V3 void demosaicSites(const float* __restrict c, int pw, int width,
                                                                                int k, int greenParity, const float* clip,
                                                                                float* __restrict planes, float* __restrict o) {
    const int n1 = -pw;
    const int n2 = -2 * pw;
    const int s1 = pw;
    const int s2 = 2 * pw;
    const int q = 2 - k;
    float* __restrict own = planes;             // colour k
    float* __restrict green = planes + width;   // colour 1
    float* __restrict opposite = planes + 2 * width; // colour 2 - k
    const float clipOwn = clip[k];
    const float clipGreen = clip[1];
    const float clipOpposite = clip[q];
    for (int x = 0; x < width; ++x) {
        const float* p = c + x;
        const float v = p[0];
        const float left = p[-1], right = p[1], up = p[n1], down = p[s1];
        const float left2 = p[-2], right2 = p[2], up2 = p[n2], down2 = p[s2];
        const float nw = p[-1 + n1], ne = p[1 + n1], sw = p[-1 + s1], se = p[1 + s1];
        // Green site: the other two colours lie either left/right (k) or above/below (2 - k).
        const float cross = nw + ne + sw + se;
        const float horizontal = (5 * v + 4 * (left + right) - (left2 + right2) - cross + 0.5f * (up2 + down2)) * 0.125f;
        const float vertical = (5 * v + 4 * (up + down) - (up2 + down2) - cross + 0.5f * (left2 + right2)) * 0.125f;
        const float atGreenOwn = clippedEstimate(horizontal, std::min(left, right), clipOwn);
        const float atGreenOpposite = clippedEstimate(vertical, std::min(up, down), clipOpposite);
        // Site of colour k.
        const float g = (4 * v + 2 * (left + right + up + down) - (left2 + right2 + up2 + down2)) * 0.125f;
        const float opp = (6 * v + 2 * (nw + ne + sw + se) - 1.5f * (left2 + right2 + up2 + down2)) * 0.125f;
        const float atOwnGreen = clippedEstimate(g, std::min(std::min(left, right), std::min(up, down)), clipGreen);
        const float atOwnOpposite = clippedEstimate(opp, std::min(std::min(nw, ne), std::min(sw, se)), clipOpposite);
        const bool greenSite = (x & 1) == greenParity;
        own[x] = greenSite ? atGreenOwn : v;
        green[x] = greenSite ? v : atOwnGreen;
        opposite[x] = greenSite ? atGreenOpposite : atOwnOpposite;
    }
    const float* __restrict red = k == 0 ? own : opposite;
    const float* __restrict blue = k == 0 ? opposite : own;
    for (int x = 0; x < width; ++x) {
        o[3 * x] = red[x];
        o[3 * x + 1] = green[x];
        o[3 * x + 2] = blue[x];
    }
}

// Gradient-corrected linear interpolation of row y; c is the padded plane at (y, 0), pw its
// pitch; planes holds 3 * m.width floats of scratch.
void demosaicRow(const Mosaic& m, const float* c, int pw, int y, const float clip[3], float* planes, float* o) {
    const int* colours = m.color[y & 1];
    const int greenParity = colours[0] == 1 ? 0 : 1;
    demosaicSites(c, pw, m.width, colours[1 - greenParity], greenParity, clip, planes, o);
}

// The clip levels as the demosaic and highlight treatment compare with them.
void clipThresholds(const Vector3& clipLevels, float clip[3]) {
    for (int k = 0; k < 3; ++k) {
        clip[k] = static_cast<float>(clipLevels[k]) * 0.999f;
    }
}

void treatRow(float* p, int width, const float clip[3], float white, bool recovery) {
    for (int x = 0; x < width; ++x, p += 3) {
        if (!(p[0] >= clip[0] || p[1] >= clip[1] || p[2] >= clip[2])) {
            continue;
        }
        if (recovery) {
            // A clipped channel is at least as bright as the brightest reading of the pixel.
            const float brightest = std::max({p[0], p[1], p[2]});
            for (int k = 0; k < 3; ++k) {
                if (p[k] >= clip[k]) {
                    p[k] = brightest;
                }
            }
        } else {
            for (int k = 0; k < 3; ++k) {
                p[k] = std::min(p[k], white);
            }
        }
    }
}

template <typename SpanList>
void resampleRow(const float* in, float* out, const SpanList& columns, int width) {
    for (int x = 0; x < width; ++x) {
        const auto& s = columns[x];
        float r = 0, g = 0, b = 0;
        for (std::size_t k = 0; k < s.weights.size(); ++k) {
            const float* p = in + (s.first + k) * 3;
            r += s.weights[k] * p[0];
            g += s.weights[k] * p[1];
            b += s.weights[k] * p[2];
        }
        out[3 * x] = r;
        out[3 * x + 1] = g;
        out[3 * x + 2] = b;
    }
}

// Output row of a vertical span; row(k) gives source row first + k.
template <typename Span, typename Row>
void combineRows(const Span& s, Row row, int values, float* out) {
    std::fill_n(out, static_cast<std::size_t>(values), 0.0f);
    for (std::size_t k = 0; k < s.weights.size(); ++k) {
        const float* in = row(k);
        const float weight = s.weights[k];
        for (int i = 0; i < values; ++i) {
            out[i] += weight * in[i];
        }
    }
}

// Rows per band: enough to amortise the rows a band makes again at its edges, few enough that
// a band's buffers stay in cache.
constexpr int bandRows = 32;

template <typename Body>
void forBands(int height, int rows, Body body) {
    const int bands = (height + rows - 1) / rows;
    tbb::parallel_for(0, bands, [&](int b) { body(b * rows, std::min(height, (b + 1) * rows)); });
}

// The same, each band with scratch that earlier bands used.
template <typename Body>
void forBandsWithScratch(int height, int rows, Body body) {
    ScratchPool pool;
    forBands(height, rows, [&](int first, int last) {
        std::unique_ptr<Scratch> scratch = pool.take();
        body(first, last, *scratch);
        pool.give(std::move(scratch));
    });
}

} // namespace

CameraImage halfSize(const Mosaic& m, const Vector3& multipliers) {
    CameraImage out;
    out.width = m.width / 2;
    out.height = m.height / 2;
    out.rgb = Buffer<float>(static_cast<std::size_t>(out.width) * out.height * 3);
    forRows(out.height, [&](int y) {
        halfRow(m, multipliers, y, out.width, out.rgb.data() + static_cast<std::size_t>(y) * out.width * 3);
    });
    return out;
}

CameraImage demosaic(const Mosaic& m, const Vector3& multipliers, const Vector3& clipLevels) {
    const int w = m.width;
    const int h = m.height;
    const int pw = w + 2 * demosaicPad;
    Buffer<float> plane(static_cast<std::size_t>(pw) * (h + 2 * demosaicPad));
    forRows(h + 2 * demosaicPad, [&](int py) { paddedRow(m, multipliers, py, plane.data() + static_cast<std::size_t>(py) * pw); });
    CameraImage out;
    out.width = w;
    out.height = h;
    out.rgb = Buffer<float>(static_cast<std::size_t>(w) * h * 3);
    float clip[3];
    clipThresholds(clipLevels, clip);
    // One pixel at a time: the form the row bands' vector form is held to.
    forRows(h, [&](int y) {
        demosaicRowBySite(m, plane.data() + static_cast<std::size_t>(y + demosaicPad) * pw + demosaicPad, pw, y, clip,
                          out.rgb.data() + static_cast<std::size_t>(y) * w * 3);
    });
    return out;
}

void treatHighlights(CameraImage& image, const Vector3& clipLevels, bool recovery) {
    float clip[3];
    clipThresholds(clipLevels, clip);
    // Clipping to white: the level every channel still reaches.
    const float white = static_cast<float>(std::min({clipLevels[0], clipLevels[1], clipLevels[2]}));
    forRows(image.height, [&](int y) {
        treatRow(image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3, image.width, clip, white, recovery);
    });
}

CameraImage resampled(CameraImage image, int width, int height) {
    if (width == image.width && height == image.height) {
        return image;
    }
    const std::vector<Span> columns = resamplingSpans(image.width, width);
    const std::vector<Span> rows = resamplingSpans(image.height, height);
    // Horizontal pass on all source rows, then vertical.
    Buffer<float> temp(static_cast<std::size_t>(width) * image.height * 3);
    forRows(image.height, [&](int y) {
        resampleRow(image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3,
                    temp.data() + static_cast<std::size_t>(y) * width * 3, columns, width);
    });
    CameraImage result;
    result.width = width;
    result.height = height;
    result.rgb = Buffer<float>(static_cast<std::size_t>(width) * height * 3);
    forRows(height, [&](int y) {
        const Span& s = rows[y];
        combineRows(s, [&](std::size_t k) { return temp.data() + (s.first + k) * static_cast<std::size_t>(width) * 3; },
                    width * 3, result.rgb.data() + static_cast<std::size_t>(y) * width * 3);
    });
    return result;
}

Developer::Developer(const Mosaic& mosaic, const Development& development)
    : mosaic_(mosaic), development_(development) {
    sourceWidth_ = development.half ? mosaic.width / 2 : mosaic.width;
    sourceHeight_ = development.half ? mosaic.height / 2 : mosaic.height;
    clipThresholds(development.clipLevels, clip_);
    white_ = static_cast<float>(std::min({development.clipLevels[0], development.clipLevels[1], development.clipLevels[2]}));
    if (development.width != sourceWidth_ || development.height != sourceHeight_) {
        columns_ = resamplingSpans(sourceWidth_, development.width);
        rows_ = resamplingSpans(sourceHeight_, development.height);
    }
}

void Developer::sourceRow(int row, const float* plane, int planeFirst, float* sites, float* out) const {
    if (development_.half) {
        halfRow(mosaic_, development_.multipliers, row, sourceWidth_, out);
    } else {
        const int pw = mosaic_.width + 2 * demosaicPad;
        demosaicRow(mosaic_, plane + static_cast<std::size_t>(row - planeFirst + demosaicPad) * pw + demosaicPad, pw, row,
                    clip_, sites, out);
    }
    treatRow(out, sourceWidth_, clip_, white_, development_.highlightRecovery);
}

void Developer::sourceRows(int first, int last, float* out, Scratch& scratch) const {
    float* plane = nullptr;
    float* sites = nullptr;
    if (!development_.half) {
        const int pw = mosaic_.width + 2 * demosaicPad;
        sites = scratch.plane(Scratch::sites, static_cast<std::size_t>(mosaic_.width) * 3);
        plane = scratch.plane(Scratch::padded, static_cast<std::size_t>(last - first + 2 * demosaicPad) * pw);
        for (int py = first; py < last + 2 * demosaicPad; ++py) {
            paddedRow(mosaic_, development_.multipliers, py, plane + static_cast<std::size_t>(py - first) * pw);
        }
    }
    for (int y = first; y < last; ++y) {
        sourceRow(y, plane, first, sites, out + static_cast<std::size_t>(y - first) * sourceWidth_ * 3);
    }
}

void Developer::rows(int first, int last, float* out) const {
    Scratch scratch;
    rows(first, last, out, scratch);
}

void Developer::rows(int first, int last, float* out, Scratch& scratch) const {
    const int width = development_.width;
    if (rows_.empty()) {
        sourceRows(first, last, out, scratch);
        return;
    }
    // Source rows the band's output rows read, each made, treated and resampled across.
    const int sourceFirst = rows_[first].first;
    const int sourceLast = rows_[last - 1].first + static_cast<int>(rows_[last - 1].weights.size());
    float* across = scratch.plane(Scratch::across, static_cast<std::size_t>(sourceLast - sourceFirst) * width * 3);
    constexpr int chunk = 16; // source rows made at a time
    float* source = scratch.plane(Scratch::source, static_cast<std::size_t>(chunk) * sourceWidth_ * 3);
    for (int y = sourceFirst; y < sourceLast; y += chunk) {
        const int end = std::min(sourceLast, y + chunk);
        sourceRows(y, end, source, scratch);
        for (int k = y; k < end; ++k) {
            resampleRow(source + static_cast<std::size_t>(k - y) * sourceWidth_ * 3,
                        across + static_cast<std::size_t>(k - sourceFirst) * width * 3, columns_, width);
        }
    }
    for (int y = first; y < last; ++y) {
        const Span& s = rows_[y];
        combineRows(s, [&](std::size_t k) { return across + (s.first + k - sourceFirst) * static_cast<std::size_t>(width) * 3; },
                    width * 3, out + static_cast<std::size_t>(y - first) * width * 3);
    }
}

CameraImage developed(const Mosaic& mosaic, const Development& development) {
    const Developer developer(mosaic, development);
    CameraImage out;
    out.width = developer.width();
    out.height = developer.height();
    out.rgb = Buffer<float>(static_cast<std::size_t>(out.width) * out.height * 3);
    forBandsWithScratch(out.height, bandRows, [&](int first, int last, Scratch& scratch) {
        developer.rows(first, last, out.rgb.data() + static_cast<std::size_t>(first) * out.width * 3, scratch);
    });
    return out;
}

namespace {
// Blurs the colour differences (r - g, b - g) and moves each pixel's towards the blurred ones by
// strength; y = (r + 2g + b) / 4 = g + (cr + cb) / 4 stays as it was.
void smoothChroma(CameraImage& image, int radius, int passes, float strength, Scratch& scratch) {
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    float* red = scratch.plane(Scratch::first, count);
    float* blue = scratch.plane(Scratch::second, count);
    forRows(image.height, [&](int y) {
        const std::size_t base = static_cast<std::size_t>(y) * image.width;
        const float* p = image.rgb.data() + base * 3;
        for (int x = 0; x < image.width; ++x) {
            red[base + x] = p[3 * x] - p[3 * x + 1];
            blue[base + x] = p[3 * x + 2] - p[3 * x + 1];
        }
    });
    float* temp = scratch.plane(Scratch::third, count);
    for (int pass = 0; pass < passes; ++pass) {
        boxBlur(red, red, image.width, image.height, radius, temp);
        boxBlur(blue, blue, image.width, image.height, radius, temp);
    }
    forRows(image.height, [&](int y) {
        const std::size_t base = static_cast<std::size_t>(y) * image.width;
        float* p = image.rgb.data() + base * 3;
        for (int x = 0; x < image.width; ++x) {
            const float lum = 0.25f * (p[3 * x] + 2 * p[3 * x + 1] + p[3 * x + 2]);
            const float cr0 = p[3 * x] - p[3 * x + 1];
            const float cb0 = p[3 * x + 2] - p[3 * x + 1];
            const float cr = cr0 + strength * (red[base + x] - cr0);
            const float cb = cb0 + strength * (blue[base + x] - cb0);
            const float g = lum - 0.25f * (cr + cb);
            p[3 * x] = g + cr;
            p[3 * x + 1] = g;
            p[3 * x + 2] = g + cb;
        }
    });
}
} // namespace

namespace {
int colorNoiseRadius(double amount, double scale, double smoothness) {
    // Smoothness 0.5 and detail 0.5 are the neutral settings: radius 8 and full strength at amount 1.
    const double reach = std::clamp(smoothness, 0.0, 1.0) * 2 + 0.5;
    return std::max(1, static_cast<int>(std::lround(std::min(amount, 1.0) * 8 * scale * reach / 1.5)));
}

int moireRadius(double scale) {
    // Moire repeats every few sensor pixels; at smaller scales averaging has removed most of it.
    return std::max(1, static_cast<int>(std::lround(2 * scale)));
}
} // namespace

namespace {

void reduceColorNoise(CameraImage& image, double amount, double scale, double smoothness, double detail, Scratch& scratch) {
    if (amount <= 0) {
        return;
    }
    const int radius = colorNoiseRadius(amount, scale, smoothness);
    const float strength = static_cast<float>((1 - std::clamp(detail, 0.0, 1.0) / 2) / 0.75);
    smoothChroma(image, radius, 2, std::min(strength, 1.0f), scratch);
}

void reduceLuminanceNoise(CameraImage& image, double amount, double detail, double contrast, Scratch& scratch) {
    if (amount <= 0) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    float* y = scratch.plane(Scratch::first, count);
    float* mean = scratch.plane(Scratch::second, count);
    float* temp = scratch.plane(Scratch::third, count);
    float* target = scratch.plane(Scratch::fourth, count);
    luminance(image, y);
    boxBlur(y, mean, image.width, image.height, 1, temp);
    boxBlur(mean, mean, image.width, image.height, 1, temp);
    const float strength = static_cast<float>(std::min(amount, 1.0));
    // Each step of detail halves the difference still taken for noise.
    const float threshold = static_cast<float>(std::exp2(1 - std::clamp(detail, 0.0, 3.0)));
    const float restore = static_cast<float>(std::clamp(contrast, 0.0, 1.0));
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            // Expected noise grows with the square root of the signal (shot noise) over a floor.
            const float sigma = threshold * (0.02f * std::sqrt(std::max(mean[i], 0.0f)) + 0.004f);
            const float d = y[i] - mean[i];
            const float keep = d * d / (d * d + 4 * sigma * sigma);
            target[i] = y[i] - strength * (1 - keep) * d;
        }
    });
    if (restore > 0) {
        // What was removed, smoothed past the pixel scale, goes back in proportion to contrast.
        float* removed = mean;
        forRows(image.height, [&](int row) {
            for (std::size_t i = static_cast<std::size_t>(row) * image.width, end = i + image.width; i < end; ++i) {
                removed[i] = y[i] - target[i];
            }
        });
        boxBlur(removed, removed, image.width, image.height, 1, temp);
        boxBlur(removed, removed, image.width, image.height, 1, temp);
        forRows(image.height, [&](int row) {
            for (std::size_t i = static_cast<std::size_t>(row) * image.width, end = i + image.width; i < end; ++i) {
                target[i] += restore * removed[i];
            }
        });
    }
    applyLuminance(image, y, target);
}

void sharpen(CameraImage& image, double amount, Scratch& scratch) {
    if (amount <= 0) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    float* y = scratch.plane(Scratch::first, count);
    float* target = scratch.plane(Scratch::second, count);
    luminance(image, y);
    boxBlur(y, target, image.width, image.height, 1, scratch.plane(Scratch::third, count));
    const float strength = static_cast<float>(std::min(amount, 1.0));
    forRows(image.height, [&](int row) {
        for (std::size_t i = static_cast<std::size_t>(row) * image.width, end = i + image.width; i < end; ++i) {
            target[i] = y[i] + strength * (y[i] - target[i]);
        }
    });
    applyLuminance(image, y, target);
}

void reduceMoire(CameraImage& image, double amount, double scale, Scratch& scratch) {
    if (amount <= 0) {
        return;
    }
    smoothChroma(image, moireRadius(scale), 1, static_cast<float>(std::min(amount, 1.0)), scratch);
}

void smooth(CameraImage& image, const Smoothing& s, Scratch& scratch) {
    reduceColorNoise(image, s.colorNoise, s.scale, s.colorSmoothness, s.colorDetail, scratch);
    reduceLuminanceNoise(image, s.luminanceNoise, s.detail, s.contrast, scratch);
    reduceMoire(image, s.moire, s.scale, scratch);
    sharpen(image, s.sharpness, scratch);
}

} // namespace

void reduceColorNoise(CameraImage& image, double amount, double scale, double smoothness, double detail) {
    Scratch scratch;
    reduceColorNoise(image, amount, scale, smoothness, detail, scratch);
}

void reduceLuminanceNoise(CameraImage& image, double amount, double detail, double contrast) {
    Scratch scratch;
    reduceLuminanceNoise(image, amount, detail, contrast, scratch);
}

void sharpen(CameraImage& image, double amount) {
    Scratch scratch;
    sharpen(image, amount, scratch);
}

void reduceMoire(CameraImage& image, double amount, double scale) {
    Scratch scratch;
    reduceMoire(image, amount, scale, scratch);
}

void measureLocalLuminance(CameraImage& image) {
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    Buffer<float> y(count);
    luminance(image, y.data());
    forRows(image.height, [&](int row) {
        for (std::size_t i = static_cast<std::size_t>(row) * image.width, end = i + image.width; i < end; ++i) {
            y[i] = std::log2(std::max(y[i], 1e-4f));
        }
    });
    const int radius = std::max(2, static_cast<int>(std::min(image.width, image.height) * 0.03));
    Buffer<float> temp(count);
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(y.data(), y.data(), image.width, image.height, radius, temp.data());
    }
    image.localLogLuminance = std::move(y);
}

void smooth(CameraImage& image, const Smoothing& s) {
    Scratch scratch;
    smooth(image, s, scratch);
}

int reach(const Smoothing& s) {
    // Each box blur pass reaches its radius further.
    int rows = 0;
    if (s.colorNoise > 0) {
        rows += 2 * colorNoiseRadius(s.colorNoise, s.scale, s.colorSmoothness);
    }
    if (s.luminanceNoise > 0) {
        rows += s.contrast > 0 ? 4 : 2;
    }
    if (s.moire > 0) {
        rows += moireRadius(s.scale);
    }
    if (s.sharpness > 0) {
        rows += 1;
    }
    return rows;
}

namespace {

// What the output step does to every pixel, for the vector form.
struct ToneSteps {
    const float* matrix;  // 3 x 3, rows, the gain included
    const float* local;   // the local tone map's factor per pixel, or null
    const float* lut;     // the tone curve on a square-root grid, as pairs of neighbours (Toner::toneCurve), or null
    int lutSize;
    bool gamutMapping;
    bool clipToWhite;
};

#if defined(__x86_64__)
// The tone curve of eight values: identity outside 0...1 (NaN included).
__attribute__((target("avx2"))) inline __m256 toneCurveEight(__m256 v, const float* lut, int lutSize) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GT_OQ), _mm256_cmp_ps(v, _mm256_set1_ps(1.0f), _CMP_LT_OQ));
    const __m256 f = _mm256_mul_ps(_mm256_sqrt_ps(_mm256_and_ps(v, inside)), _mm256_set1_ps(static_cast<float>(lutSize)));
    const __m256i i = _mm256_min_epi32(_mm256_cvttps_epi32(f), _mm256_set1_epi32(lutSize - 1));
    const __m256 t = _mm256_sub_ps(f, _mm256_cvtepi32_ps(i));
    // Element loads (gathers are slower here on processors that mitigate gather data sampling),
    // one of 64 bits per value for the pair of ends.
    alignas(32) int at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), i);
    auto pairs = [lut, &at](int a, int b) {
        const __m128 none = _mm_setzero_ps();
        return _mm_loadh_pi(_mm_loadl_pi(none, reinterpret_cast<const __m64*>(lut + 2 * at[a])),
                            reinterpret_cast<const __m64*>(lut + 2 * at[b]));
    };
    // (l0 h0 l1 h1 | l4 h4 l5 h5) and (l2 h2 l3 h3 | l6 h6 l7 h7)
    const __m256 first = _mm256_set_m128(pairs(4, 5), pairs(0, 1));
    const __m256 second = _mm256_set_m128(pairs(6, 7), pairs(2, 3));
    const __m256 low = _mm256_shuffle_ps(first, second, 0x88);
    const __m256 high = _mm256_shuffle_ps(first, second, 0xdd);
    const __m256 curved = _mm256_add_ps(low, _mm256_mul_ps(t, _mm256_sub_ps(high, low)));
    return _mm256_blendv_ps(v, curved, inside);
}

// std::clamp(v, 0, 1) of eight values: v < 0 ? 0 : (1 < v ? 1 : v), NaN kept.
__attribute__((target("avx2"))) inline __m256 clipEight(__m256 v) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 upper = _mm256_blendv_ps(v, one, _mm256_cmp_ps(one, v, _CMP_LT_OQ));
    return _mm256_blendv_ps(upper, _mm256_setzero_ps(), _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LT_OQ));
}

// The output step of the first count / 8 * 8 pixels of a row, eight at a time: rgb (3 values a
// pixel) into out (RGBA halves, rounded to nearest as floatsToHalves rounds). Each value is the
// same single operation as in Toner::row's per-pixel form, in the same order (no fused
// multiply-adds), with selects where it branches, so the output is the same. Returns how many
// pixels it did.
__attribute__((target("avx2,f16c"))) int toneEight(const float* rgb, std::uint16_t* out, int count, const ToneSteps& s) {
    const __m256i redOrder = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i greenOrder = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i blueOrder = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    __m256 m[9];
    for (int i = 0; i < 9; ++i) {
        m[i] = _mm256_set1_ps(s.matrix[i]);
    }
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    int c = 0;
    for (; c + 8 <= count; c += 8) {
        const float* p = rgb + 3 * static_cast<std::ptrdiff_t>(c);
        // Three vectors of interleaved rgb to planes: each plane's values sit in distinct lanes
        // of the three, so two blends gather them and one permutation orders them.
        const __m256 x = _mm256_loadu_ps(p), y = _mm256_loadu_ps(p + 8), z = _mm256_loadu_ps(p + 16);
        const __m256 r = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(x, y, 0x92), z, 0x24), redOrder);
        const __m256 g = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(x, y, 0x24), z, 0x49), greenOrder);
        const __m256 b = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(x, y, 0x49), z, 0x92), blueOrder);
        __m256 v[3];
        for (int k = 0; k < 3; ++k) {
            v[k] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m[3 * k], r), _mm256_mul_ps(m[3 * k + 1], g)),
                                 _mm256_mul_ps(m[3 * k + 2], b));
        }
        if (s.local) {
            const __m256 l = _mm256_loadu_ps(s.local + c);
            for (auto& k : v) {
                k = _mm256_mul_ps(k, l);
            }
        }
        if (s.gamutMapping) {
            // The lowest as std::min({...}) picks it: the first of equals, a leading NaN kept.
            __m256 lowest = _mm256_blendv_ps(v[0], v[1], _mm256_cmp_ps(v[1], v[0], _CMP_LT_OQ));
            lowest = _mm256_blendv_ps(lowest, v[2], _mm256_cmp_ps(v[2], lowest, _CMP_LT_OQ));
            const __m256 negative = _mm256_cmp_ps(lowest, zero, _CMP_LT_OQ);
            if (_mm256_movemask_ps(negative) != 0) {
                const __m256 y = _mm256_add_ps(
                    _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.2126729f), v[0]), _mm256_mul_ps(_mm256_set1_ps(0.7151522f), v[1])),
                    _mm256_mul_ps(_mm256_set1_ps(0.0721750f), v[2]));
                const __m256 t = _mm256_and_ps(_mm256_div_ps(y, _mm256_sub_ps(y, lowest)), _mm256_cmp_ps(y, zero, _CMP_GT_OQ));
                for (auto& k : v) {
                    const __m256 shifted = _mm256_add_ps(y, _mm256_mul_ps(_mm256_sub_ps(k, y), t));
                    // std::max(0, shifted): shifted where 0 < shifted, else 0.
                    const __m256 floored = _mm256_and_ps(shifted, _mm256_cmp_ps(zero, shifted, _CMP_LT_OQ));
                    k = _mm256_blendv_ps(k, floored, negative);
                }
            }
        }
        for (auto& k : v) {
            if (s.lut) {
                k = toneCurveEight(k, s.lut, s.lutSize);
            }
            if (s.clipToWhite) {
                k = clipEight(k);
            }
        }
        // Within the range of the halves they are held in (as floatsToHalves), NaN kept.
        for (auto& k : v) {
            k = _mm256_min_ps(_mm256_set1_ps(platform::image::largestHalf),
                              _mm256_max_ps(_mm256_set1_ps(-platform::image::largestHalf), k));
        }
        // Planes to RGBA pixels, alpha 1.
        const __m256 rgLow = _mm256_unpacklo_ps(v[0], v[1]), rgHigh = _mm256_unpackhi_ps(v[0], v[1]);
        const __m256 baLow = _mm256_unpacklo_ps(v[2], one), baHigh = _mm256_unpackhi_ps(v[2], one);
        const __m256 p0 = _mm256_shuffle_ps(rgLow, baLow, 0x44), p1 = _mm256_shuffle_ps(rgLow, baLow, 0xee);
        const __m256 p2 = _mm256_shuffle_ps(rgHigh, baHigh, 0x44), p3 = _mm256_shuffle_ps(rgHigh, baHigh, 0xee);
        auto* o = reinterpret_cast<__m128i*>(out + 4 * static_cast<std::ptrdiff_t>(c));
        constexpr int nearest = _MM_FROUND_TO_NEAREST_INT;
        _mm_storeu_si128(o, _mm256_cvtps_ph(_mm256_permute2f128_ps(p0, p1, 0x20), nearest));
        _mm_storeu_si128(o + 1, _mm256_cvtps_ph(_mm256_permute2f128_ps(p2, p3, 0x20), nearest));
        _mm_storeu_si128(o + 2, _mm256_cvtps_ph(_mm256_permute2f128_ps(p0, p1, 0x31), nearest));
        _mm_storeu_si128(o + 3, _mm256_cvtps_ph(_mm256_permute2f128_ps(p2, p3, 0x31), nearest));
    }
    return c;
}

bool hasAVX2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c");
    return has;
}

VZ_WIDE_BEGIN

// Sixteen pixels a step keep their lanes in the order 0 4 8 12 1 5 9 13 2 ...: then each of the
// four registers of RGBA pixels the planes interleave into holds four neighbours.
constexpr int wideLane(int j) { return 4 * (j % 4) + j / 4; }

// Lane j of a plane (0 red, 1 green, 2 blue) from 48 interleaved values: first from the first 32
// (index into both), then from the last 16 (index 16 and on) or kept (index j).
struct PlaneIndices {
    std::array<int, 16> first, second;
};
constexpr PlaneIndices planeIndices(int plane) {
    PlaneIndices p{};
    for (int j = 0; j < 16; ++j) {
        const int e = 3 * wideLane(j) + plane;
        p.first[j] = e < 32 ? e : 0;
        p.second[j] = e < 32 ? j : 16 + (e - 32);
    }
    return p;
}
constexpr PlaneIndices redIndices = planeIndices(0), greenIndices = planeIndices(1), blueIndices = planeIndices(2);
constexpr std::array<int, 16> wideLanes = [] {
    std::array<int, 16> l{};
    for (int j = 0; j < 16; ++j) l[j] = wideLane(j);
    return l;
}();

VZ_WIDE_INLINE __m512i loadIndices(const std::array<int, 16>& i) {
    return _mm512_loadu_si512(i.data());
}

VZ_WIDE_INLINE __m512 planeOf(__m512 x, __m512 y, __m512 z, const PlaneIndices& p) {
    return _mm512_permutex2var_ps(_mm512_permutex2var_ps(x, loadIndices(p.first), y), loadIndices(p.second), z);
}

VZ_WIDE_INLINE __m512 four(__m128 a, __m128 b, __m128 c, __m128 d) {
    return _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_set_m128(b, a)), _mm256_set_m128(d, c), 1);
}

// toneCurveEight for sixteen values.
VZ_WIDE_INLINE __m512 toneCurveSixteen(__m512 v, const float* lut, int lutSize) {
    const __mmask16 inside = _mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_GT_OQ) &
                             _mm512_cmp_ps_mask(v, _mm512_set1_ps(1.0f), _CMP_LT_OQ);
    const __m512 f = _mm512_mul_ps(_mm512_sqrt_ps(_mm512_maskz_mov_ps(inside, v)), _mm512_set1_ps(static_cast<float>(lutSize)));
    const __m512i i = _mm512_min_epi32(_mm512_cvttps_epi32(f), _mm512_set1_epi32(lutSize - 1));
    const __m512 t = _mm512_sub_ps(f, _mm512_cvtepi32_ps(i));
    // Element loads as toneCurveEight's (gathers measured slower), the indices read back from
    // memory two a load (the compiler would otherwise take each lane out of the register, slower;
    // the empty asm says they may have changed there).
    alignas(64) std::uint64_t at[8];
    _mm512_store_si512(at, _mm512_slli_epi32(i, 1));
    asm("" : "+m"(at));
    __m128 pair[8];
    for (int k = 0; k < 8; ++k) {
        const std::uint64_t two = at[k];
        pair[k] = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(lut + std::uint32_t(two))),
                               reinterpret_cast<const __m64*>(lut + (two >> 32)));
    }
    const __m512 first = four(pair[0], pair[2], pair[4], pair[6]);
    const __m512 second = four(pair[1], pair[3], pair[5], pair[7]);
    const __m512 low = _mm512_shuffle_ps(first, second, 0x88);
    const __m512 high = _mm512_shuffle_ps(first, second, 0xdd);
    const __m512 curved = _mm512_add_ps(low, _mm512_mul_ps(t, _mm512_sub_ps(high, low)));
    return _mm512_mask_blend_ps(inside, v, curved);
}

// toneEight with 512-bit registers, sixteen pixels a step (the same operations on each value in
// the same order), the rest by toneEight. Returns how many pixels it did.
VZ_WIDE int toneSixteen(const float* rgb, std::uint16_t* out,
                                                                                    int count, const ToneSteps& s) {
    __m512 m[9];
    for (int i = 0; i < 9; ++i) {
        m[i] = _mm512_set1_ps(s.matrix[i]);
    }
    const __m512 zero = _mm512_setzero_ps();
    const __m512 one = _mm512_set1_ps(1.0f);
    int c = 0;
    for (; c + 16 <= count; c += 16) {
        const float* p = rgb + 3 * static_cast<std::ptrdiff_t>(c);
        const __m512 x = _mm512_loadu_ps(p), y = _mm512_loadu_ps(p + 16), z = _mm512_loadu_ps(p + 32);
        const __m512 r = planeOf(x, y, z, redIndices), g = planeOf(x, y, z, greenIndices), b = planeOf(x, y, z, blueIndices);
        __m512 v[3];
        for (int k = 0; k < 3; ++k) {
            v[k] = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(m[3 * k], r), _mm512_mul_ps(m[3 * k + 1], g)),
                                 _mm512_mul_ps(m[3 * k + 2], b));
        }
        if (s.local) {
            const __m512 l = _mm512_permutexvar_ps(loadIndices(wideLanes), _mm512_loadu_ps(s.local + c));
            for (auto& k : v) {
                k = _mm512_mul_ps(k, l);
            }
        }
        if (s.gamutMapping) {
            __m512 lowest = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v[1], v[0], _CMP_LT_OQ), v[0], v[1]);
            lowest = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v[2], lowest, _CMP_LT_OQ), lowest, v[2]);
            const __mmask16 negative = _mm512_cmp_ps_mask(lowest, zero, _CMP_LT_OQ);
            if (negative != 0) {
                const __m512 y = _mm512_add_ps(
                    _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(0.2126729f), v[0]), _mm512_mul_ps(_mm512_set1_ps(0.7151522f), v[1])),
                    _mm512_mul_ps(_mm512_set1_ps(0.0721750f), v[2]));
                const __m512 t = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(y, zero, _CMP_GT_OQ),
                                                     _mm512_div_ps(y, _mm512_sub_ps(y, lowest)));
                for (auto& k : v) {
                    const __m512 shifted = _mm512_add_ps(y, _mm512_mul_ps(_mm512_sub_ps(k, y), t));
                    const __m512 floored = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(zero, shifted, _CMP_LT_OQ), shifted);
                    k = _mm512_mask_blend_ps(negative, k, floored);
                }
            }
        }
#pragma GCC unroll 3
        for (auto& k : v) {
            if (s.lut) {
                k = toneCurveSixteen(k, s.lut, s.lutSize);
            }
            if (s.clipToWhite) {
                const __m512 upper = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(one, k, _CMP_LT_OQ), k, one);
                k = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(k, zero, _CMP_LT_OQ), upper, zero);
            }
        }
        for (auto& k : v) {
            k = _mm512_maskz_min_ps(0xffff, _mm512_set1_ps(platform::image::largestHalf),
                                    _mm512_maskz_max_ps(0xffff, _mm512_set1_ps(-platform::image::largestHalf), k));
        }
        // Planes to RGBA pixels, alpha 1: register q holds pixels 4q ... 4q + 3.
        const __m512 rgLow = _mm512_unpacklo_ps(v[0], v[1]), rgHigh = _mm512_unpackhi_ps(v[0], v[1]);
        const __m512 baLow = _mm512_unpacklo_ps(v[2], one), baHigh = _mm512_unpackhi_ps(v[2], one);
        const __m512 q[4] = {_mm512_shuffle_ps(rgLow, baLow, 0x44), _mm512_shuffle_ps(rgLow, baLow, 0xee),
                             _mm512_shuffle_ps(rgHigh, baHigh, 0x44), _mm512_shuffle_ps(rgHigh, baHigh, 0xee)};
        auto* o = reinterpret_cast<__m256i*>(out + 4 * static_cast<std::ptrdiff_t>(c));
        for (int k = 0; k < 4; ++k) {
            _mm256_storeu_si256(o + k, _mm512_mask_cvtps_ph(_mm256_setzero_si256(), 0xffff, q[k], _MM_FROUND_TO_NEAREST_INT));
        }
    }
    ToneSteps rest = s;
    if (rest.local) {
        rest.local += c;
    }
    return c + toneEight(rgb + 3 * static_cast<std::ptrdiff_t>(c), out + 4 * static_cast<std::ptrdiff_t>(c), count - c, rest);
}

VZ_WIDE_END
#endif

// The output step of one source row at a time: the tone curve's table and the matrix are made once.
class Toner {
public:
    Toner(const ToneSettings& s, int sourceWidth, int sourceHeight) : s_(s), sourceWidth_(sourceWidth), sourceHeight_(sourceHeight) {
        const bool transpose = (s.flip & 4) != 0;
        width = transpose ? sourceHeight : sourceWidth;
        height = transpose ? sourceWidth : sourceHeight;
        toned_ = s.boost > 0 || s.shadowBoost > 0;
        if (toned_) {
            curve_ = toneCurve(std::clamp(s.boost, 0.0, 1.0), std::clamp(s.shadowBoost, 0.0, 2.0));
        }
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                m_[i][j] = static_cast<float>(s.cameraToOutput[i][j]) * s.gain;
            }
        }
        localStrength_ = static_cast<float>(std::min(s.localToneMap, 1.0) * 0.5);
        localOffset_ = std::log2(s.gain) - std::log2(0.18f);
    }

    int width = 0;
    int height = 0;

    // Source row `row` (rgb, and its local log luminance or null) into `out`, an output image of
    // width x height RGBA halves.
    void row(int row, const float* rgb, const float* localLog, std::uint16_t* out, Scratch& scratch) const {
        const bool localToned = s_.localToneMap > 0 && localLog;
        float* values = scratch.plane(Scratch::first, static_cast<std::size_t>(sourceWidth_) * 4);
        // Where source pixel (row, c) lands: mirrored first, then transposed. Unmoved rows are
        // made in place.
        const int r = (s_.flip & 2) ? sourceHeight_ - 1 - row : row;
        const bool mirrored = (s_.flip & 1) != 0;
        const std::size_t n = static_cast<std::size_t>(sourceWidth_) * 4;
        const bool moved = (s_.flip & 4) || mirrored;
        std::uint16_t* halves = moved ? scratch.halves(n) : out + static_cast<std::size_t>(r) * width * 4;
        int done = 0;
#if defined(__x86_64__)
        if (hasAVX2()) {
            float* local = nullptr;
            if (localToned) {
                local = scratch.plane(Scratch::second, static_cast<std::size_t>(sourceWidth_));
                for (int c = 0; c < sourceWidth_; ++c) {
                    local[c] = std::exp2(-localStrength_ * (localLog[c] + localOffset_));
                }
            }
            const ToneSteps steps{&m_[0][0], local, toned_ ? curve_->data() : nullptr, lutSize, s_.gamutMapping,
                                  s_.clipToWhite};
            done = platform::image::hasWideRegisters() ? toneSixteen(rgb, halves, sourceWidth_, steps) : toneEight(rgb, halves, sourceWidth_, steps);
        }
#endif
        float* v4 = values + 4 * static_cast<std::size_t>(done);
        rgb += 3 * static_cast<std::size_t>(done);
        for (int c = done; c < sourceWidth_; ++c, rgb += 3, v4 += 4) {
            float value[3];
            for (int k = 0; k < 3; ++k) {
                value[k] = m_[k][0] * rgb[0] + m_[k][1] * rgb[1] + m_[k][2] * rgb[2];
            }
            if (localToned) {
                // Local tone map: gain 2^(-k (m - log2 0.18)) with m the local mean log luminance after exposure.
                const float local = std::exp2(-localStrength_ * (localLog[c] + localOffset_));
                for (float& k : value) {
                    k *= local;
                }
            }
            if (s_.gamutMapping) {
                const float lowest = std::min({value[0], value[1], value[2]});
                if (lowest < 0) {
                    const float y = 0.2126729f * value[0] + 0.7151522f * value[1] + 0.0721750f * value[2];
                    const float t = y > 0 ? y / (y - lowest) : 0.0f;
                    for (float& k : value) {
                        k = std::max(0.0f, y + (k - y) * t);
                    }
                }
            }
            for (int k = 0; k < 3; ++k) {
                float toned = tone(value[k]);
                if (s_.clipToWhite) {
                    toned = std::clamp(toned, 0.0f, 1.0f);
                }
                v4[k] = toned;
            }
            v4[3] = 1.0f;
        }
        // The rest in groups of eight values from a multiple of eight on, as for the whole row.
        const std::size_t first = 4 * static_cast<std::size_t>(done);
        platform::image::floatsToHalves(values + first, halves + first, n - first);
        if (!moved) {
            return;
        }
        for (int c = 0; c < sourceWidth_; ++c) {
            const int column = mirrored ? sourceWidth_ - 1 - c : c;
            const std::size_t at = (s_.flip & 4) ? static_cast<std::size_t>(column) * width + r
                                                 : static_cast<std::size_t>(r) * width + column;
            std::copy_n(halves + static_cast<std::size_t>(c) * 4, 4, out + at * 4);
        }
    }

private:
    static constexpr int lutSize = 4096;

    float tone(float v) const {
        if (!toned_ || !(v > 0 && v < 1)) { // NaN passes through too
            return v;
        }
        const float f = std::sqrt(v) * lutSize;
        const int i = std::min(static_cast<int>(f), lutSize - 1);
        const float t = f - static_cast<float>(i);
        const float* pair = curve_->data() + 2 * i;
        return pair[0] + t * (pair[1] - pair[0]);
    }

    // The tone curve on a square-root grid, v = curve(x) for x = (i / n)^2 (identity outside
    // 0...1), as pairs (v[i], v[i + 1]) for i < n: one load finds both ends of a step. Kept for
    // the last few settings: an exposure change makes the output again with the same curve, and
    // its some 16 000 calls of pow are a serial millisecond.
    static std::shared_ptr<const std::vector<float>> toneCurve(double boost, double lift) {
        static platform::memory::RecentValues<std::pair<double, double>, std::vector<float>, 4> kept;
        return kept.get({boost, lift}, [&] {
            std::vector<float> v(lutSize + 1);
            constexpr double pi = 3.14159265358979323846;
            for (int i = 0; i <= lutSize; ++i) {
                const double x = std::pow(static_cast<double>(i) / lutSize, 2.0);
                double p = std::pow(x, 1 / 2.2);
                p -= boost * 0.06 * std::sin(2 * pi * p);          // contrast S-curve, fixed ends
                p += lift * 0.3 * p * std::pow(1 - p, 3);          // shadow lift, fixed ends
                v[i] = static_cast<float>(std::pow(std::clamp(p, 0.0, 1.0), 2.2));
            }
            auto pairs = std::make_shared<std::vector<float>>(2 * lutSize);
            for (int i = 0; i < lutSize; ++i) {
                (*pairs)[2 * i] = v[i];
                (*pairs)[2 * i + 1] = v[i + 1];
            }
            return std::shared_ptr<const std::vector<float>>(std::move(pairs));
        });
    }

    const ToneSettings& s_;
    int sourceWidth_;
    int sourceHeight_;
    bool toned_ = false;
    std::shared_ptr<const std::vector<float>> curve_;
    float m_[3][3] = {};
    float localStrength_ = 0;
    float localOffset_ = 0;
};

} // namespace

namespace {

// Source rows first...last - 1 of image through the output step.
void toneRows(const Toner& toner, const CameraImage& image, int first, int last, std::uint16_t* out, Scratch& scratch) {
    const bool localToned = !image.localLogLuminance.empty();
    for (int y = first; y < last; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * image.width;
        toner.row(y, image.rgb.data() + at * 3, localToned ? image.localLogLuminance.data() + at : nullptr, out, scratch);
    }
}

} // namespace

Buffer<std::uint16_t> toOutput(const CameraImage& image, const ToneSettings& s, int& width, int& height,
                               Buffer<std::uint16_t> reuse) {
    const Toner toner(s, image.width, image.height);
    width = toner.width;
    height = toner.height;
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    auto out = reuse.size() == size ? std::move(reuse) : Buffer<std::uint16_t>::hugePaged(size);
    forBandsWithScratch(image.height, bandRows, [&](int first, int last, Scratch& scratch) {
        toneRows(toner, image, first, last, out.data(), scratch);
    });
    return out;
}

struct OutputRows::State {
    State(std::shared_ptr<const CameraImage> image, const ToneSettings& settings)
        : image(std::move(image)), settings(settings), toner(this->settings, this->image->width, this->image->height) {}
    std::shared_ptr<const CameraImage> image;
    const ToneSettings settings; // the toner keeps a reference
    const Toner toner;
    mutable ScratchPool pool;
};

OutputRows::OutputRows(std::shared_ptr<const CameraImage> image, const ToneSettings& settings) {
    if (!image) throw std::invalid_argument("no camera image");
    if (!possible(settings)) throw std::invalid_argument("output rows of a transposed image");
    state_ = std::make_unique<State>(std::move(image), settings);
}

OutputRows::~OutputRows() = default;

int OutputRows::width() const { return state_->toner.width; }
int OutputRows::height() const { return state_->toner.height; }

void OutputRows::make(int first, int last, std::uint16_t* out) const {
    first = std::max(first, 0);
    last = std::min(last, height());
    if (first >= last) return;
    // Output row r is source row r, or height - 1 - r mirrored top to bottom.
    const bool flipped = (state_->settings.flip & 2) != 0;
    const int from = flipped ? height() - last : first, to = flipped ? height() - first : last;
    std::unique_ptr<Scratch> scratch = state_->pool.take();
    toneRows(state_->toner, *state_->image, from, to, out, *scratch);
    state_->pool.give(std::move(scratch));
}

namespace {

// Develops and smooths band by band, each band with the rows its smoothing reaches above and
// below; body(first, last, band, top, scratch) takes rows first...last - 1, which are band's rows
// from top, and may use the scratch's planes but for the band's own (Scratch::band).
template <typename Body>
void forSmoothedBands(const Developer& developer, const Smoothing& smoothing, Body body) {
    const int w = developer.width();
    const int h = developer.height();
    const int halo = reach(smoothing);
    // Taller bands where the halo is wide, so that the rows made twice stay a small part.
    const int rows = std::max(bandRows, 4 * halo);
    forBandsWithScratch(h, rows, [&](int first, int last, Scratch& scratch) {
        const int top = std::max(0, first - halo);
        const int bottom = std::min(h, last + halo);
        CameraImage band;
        band.width = w;
        band.height = bottom - top;
        Buffer<float>& kept = scratch.buffer(Scratch::band, static_cast<std::size_t>(w) * band.height * 3);
        band.rgb = std::move(kept);
        developer.rows(top, bottom, band.rgb.data(), scratch);
        smooth(band, smoothing, scratch);
        body(first, last, band, top, scratch);
        kept = std::move(band.rgb);
    });
}

} // namespace

CameraImage developedAndSmoothed(const Mosaic& mosaic, const Development& development, const Smoothing& smoothing) {
    const Developer developer(mosaic, development);
    CameraImage out;
    out.width = developer.width();
    out.height = developer.height();
    out.rgb = Buffer<float>(static_cast<std::size_t>(out.width) * out.height * 3);
    const std::size_t rowValues = static_cast<std::size_t>(out.width) * 3;
    forSmoothedBands(developer, smoothing, [&](int first, int last, const CameraImage& band, int top, Scratch&) {
        std::copy_n(band.rgb.data() + (first - top) * rowValues, (last - first) * rowValues,
                    out.rgb.data() + first * rowValues);
    });
    return out;
}

Buffer<std::uint16_t> developedOutput(const Mosaic& mosaic, const Development& development, const Smoothing& smoothing,
                                      const ToneSettings& settings, int& width, int& height) {
    const Developer developer(mosaic, development);
    ToneSettings tone = settings;
    tone.localToneMap = 0;
    const Toner toner(tone, developer.width(), developer.height());
    width = toner.width;
    height = toner.height;
    auto out = Buffer<std::uint16_t>::hugePaged(static_cast<std::size_t>(width) * height * 4);
    forSmoothedBands(developer, smoothing, [&](int first, int last, const CameraImage& band, int top, Scratch& scratch) {
        for (int y = first; y < last; ++y) {
            toner.row(y, band.rgb.data() + static_cast<std::size_t>(y - top) * band.width * 3, nullptr, out.data(), scratch);
        }
    });
    return out;
}

} // namespace platform::raw::stages
