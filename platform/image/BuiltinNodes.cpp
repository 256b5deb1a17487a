#include "platform/image/BuiltinNodes.h"

#include "platform/image/WideRegisters.h"
#include "platform/image/math/BilinearRows.h"
#include "platform/image/math/PixelMath.h"
#include "platform/image/math/Prefetch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/image/PixelFormat.h"

namespace platform::image::detail {

nlohmann::json rectJSON(const Rect& r) {
    if (r.isInfinite()) return "infinite";
    if (r.isEmpty()) return "empty";
    return nlohmann::json::array({r.x, r.y, r.width, r.height});
}

namespace {
void copyRows(const PixelBuffer& out, const PixelBuffer& in, std::int64_t dx, std::int64_t dy) {
    for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y)
        std::memcpy(out.row(y), in.pixel(out.rect.x - dx, y - dy), std::size_t(out.rect.width) * 4 * sizeof(float));
}
} // namespace

void EmptyNode::evaluate(const PixelBuffer& out, std::span<const PixelBuffer>) const {
    for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y)
        std::fill_n(out.row(y), out.rect.width * 4, 0.0f);
}

void ConstantNode::evaluate(const PixelBuffer& out, std::span<const PixelBuffer>) const {
    const float c[4] = {color_.red, color_.green, color_.blue, color_.alpha};
    for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y) {
        float* p = out.row(y);
        for (std::int64_t i = 0; i < out.rect.width; ++i, p += 4) std::memcpy(p, c, sizeof c);
    }
}

nlohmann::json ConstantNode::arguments() const {
    return {{"color", {color_.red, color_.green, color_.blue, color_.alpha}}};
}

template <typename Storage>
PixelsNode<Storage>::PixelsNode(std::int64_t width, std::int64_t height, std::vector<Storage> pixels)
    : Node(Rect{0, 0, double(width), double(height)}, {}), width_(width), height_(height) {
    auto owned = std::make_shared<const std::vector<Storage>>(std::move(pixels));
    pixels_ = owned->data();
    owner_ = std::move(owned);
}

template <typename Storage>
PixelsNode<Storage>::PixelsNode(std::int64_t width, std::int64_t height, memory::Buffer<Storage> pixels)
    : Node(Rect{0, 0, double(width), double(height)}, {}), width_(width), height_(height) {
    auto owned = std::make_shared<const memory::Buffer<Storage>>(std::move(pixels));
    pixels_ = owned->data();
    owner_ = std::move(owned);
}

template <typename Storage>
PixelsNode<Storage>::PixelsNode(std::int64_t width, std::int64_t height, std::shared_ptr<const memory::Buffer<Storage>> pixels,
                                std::shared_ptr<RowsOnDemand> rows)
    : Node(Rect{0, 0, double(width), double(height)}, {}), width_(width), height_(height), rows_(std::move(rows)) {
    pixels_ = pixels->data();
    owner_ = std::move(pixels);
}

template <typename Storage>
void PixelsNode<Storage>::evaluate(const PixelBuffer& out, std::span<const PixelBuffer>) const {
    ready(out.rect.y, out.rect.maxY());
    for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y) {
        const Storage* src = pixels_ + std::size_t(((height_ - 1 - y) * width_ + out.rect.x) * 4);
        float* dst = out.row(y);
        if constexpr (std::is_same_v<Storage, float>) {
            std::memcpy(dst, src, std::size_t(out.rect.width) * 4 * sizeof(float));
        } else {
            const float* table = halfToFloatTable();
            for (std::int64_t i = 0; i < out.rect.width * 4; ++i) dst[i] = table[src[i]];
        }
    }
}

template <typename Storage>
std::string PixelsNode<Storage>::operation() const {
    return std::is_same_v<Storage, float> ? "pixels" : "halfPixels";
}

template <typename Storage>
nlohmann::json PixelsNode<Storage>::arguments() const {
    return {{"width", width_}, {"height", height_}};
}

template class PixelsNode<float>;
template class PixelsNode<std::uint16_t>;

void CropNode::evaluate(const PixelBuffer& out, std::span<const PixelBuffer> in) const { copyRows(out, in[0], 0, 0); }

nlohmann::json CropNode::arguments() const { return {{"rect", rectJSON(rect_)}}; }

ClampNode::ClampNode(const Image& input) : Node(Rect::infinite(), {input}) {
    edge_ = input.extent().integral().value_or(IntRect{});
}

Rect ClampNode::regionOfInterest(std::size_t, const Rect& r) const {
    IntRect o = r.integralClamped();
    if (o.isEmpty() || edge_.isEmpty()) return {};
    std::int64_t x0 = std::clamp(o.x, edge_.x, edge_.maxX() - 1), x1 = std::clamp(o.maxX(), edge_.x + 1, edge_.maxX());
    std::int64_t y0 = std::clamp(o.y, edge_.y, edge_.maxY() - 1), y1 = std::clamp(o.maxY(), edge_.y + 1, edge_.maxY());
    return Rect::fromInt({x0, y0, x1 - x0, y1 - y0});
}

void ClampNode::evaluate(const PixelBuffer& out, std::span<const PixelBuffer> in) const {
    const PixelBuffer& src = in[0];
    if (src.rect.isEmpty()) {
        EmptyNode().evaluate(out, {});
        return;
    }
    for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y) {
        const float* srow = src.row(std::clamp(y, src.rect.y, src.rect.maxY() - 1));
        float* d = out.row(y);
        std::int64_t x = out.rect.x;
        const float* first = srow;
        const float* last = srow + (src.rect.width - 1) * 4;
        for (; x < std::min(out.rect.maxX(), src.rect.x); ++x, d += 4) std::memcpy(d, first, 4 * sizeof(float));
        std::int64_t mid = std::min(out.rect.maxX(), src.rect.maxX());
        if (mid > x) {
            // The input may have been evaluated into the output's memory: its pixels are in place.
            if (d != srow + (x - src.rect.x) * 4)
                std::memcpy(d, srow + (x - src.rect.x) * 4, std::size_t(mid - x) * 4 * sizeof(float));
            d += (mid - x) * 4;
            x = mid;
        }
        for (; x < out.rect.maxX(); ++x, d += 4) std::memcpy(d, last, 4 * sizeof(float));
    }
}

void TranslateNode::evaluate(const PixelBuffer& out, std::span<const PixelBuffer> in) const {
    copyRows(out, in[0], dx_, dy_);
}

nlohmann::json TranslateNode::arguments() const { return {{"dx", dx_}, {"dy", dy_}}; }

TransformNode::TransformNode(const Image& input, const AffineTransform& t, const AffineTransform& inv, Sampling s)
    : Node(t.apply(input.extent()), {input}), transform_(t), inverse_(inv), sampling_(s) {
    if (s == Sampling::highQuality) {
        // Output pixel footprint in the source: the columns of the inverse.
        double fx = std::hypot(inv.a, inv.b), fy = std::hypot(inv.c, inv.d);
        samplesX_ = int(std::clamp(std::ceil(fx - 1e-9), 1.0, 8.0));
        samplesY_ = int(std::clamp(std::ceil(fy - 1e-9), 1.0, 8.0));
    }
}

Rect TransformNode::regionOfInterest(std::size_t, const Rect& r) const {
    Rect src = inverse_.apply(r);
    return src.isEmpty() ? src : src.insetBy(-1, -1);
}

namespace {

// Bilinear reads of an axis-aligned scale and move (the read-back of reduced guides): the same
// sample positions and weights as the general loop in TransformNode::evaluate, computed once per
// column and per row; only the order of the float sums differs. Samples outside the buffer's
// interior are left to the general loop: this fills the interior columns [begin, end).
struct AxisAlignedSampler {
    const PixelBuffer& src;
    std::int64_t begin = 0, end = 0;
    std::vector<std::int64_t> left;    // per interior column: left source pixel, from the buffer's left
    std::vector<float> weight;         // and the right one's weight
    std::vector<float> rows[2];        // two source rows blended along x, premultiplied
    std::int64_t rowIndex[2] = {0, 0};
    bool rowValid[2] = {false, false};

    AxisAlignedSampler(const PixelBuffer& s, double a, std::int64_t width, double startX) : src(s) {
        const IntRect& r = src.rect;
        auto position = [&](std::int64_t i) { return startX + a * double(i) - 0.5; };
        auto inside = [&](double fx) { return fx >= double(r.x) && fx < double(r.maxX() - 1); };
        // fx is monotonic in i, so the interior columns are one run.
        std::int64_t i = 0;
        while (i < width && !inside(position(i))) ++i;
        begin = i;
        while (i < width && inside(position(i))) ++i;
        end = i;
        for (std::int64_t k = begin; k < end; ++k) {
            const double fx = position(k);
            std::int64_t xi = std::int64_t(fx);
            xi -= double(xi) > fx;
            left.push_back(xi - r.x);
            weight.push_back(float(fx - double(xi)));
        }
        for (auto& row : rows) row.resize(4 * left.size());
    }

    int slotOf(std::int64_t yi) const {
        for (int k = 0; k < 2; ++k)
            if (rowValid[k] && rowIndex[k] == yi) return k;
        return -1;
    }

    void blend(int slot, std::int64_t yi) {
        math::blendAlongRow(src.row(yi), left.data(), weight.data(), left.size(), rows[slot].data());
        rowIndex[slot] = yi;
        rowValid[slot] = true;
    }

    // Output row d, sampled at source row position fy (inside the interior).
    void fillRow(float* d, double fy) {
        std::int64_t yi = std::int64_t(fy);
        yi -= double(yi) > fy;
        // Output rows walk the source rows in order: the two last blended rows are kept.
        int lower = slotOf(yi), upper = slotOf(yi + 1);
        if (lower < 0) blend(lower = upper == 0 ? 1 : 0, yi);
        if (upper < 0) blend(upper = 1 - lower, yi + 1);
        math::blendRowsAndUnpremultiply(rows[lower].data(), rows[upper].data(), float(fy - double(yi)), left.size(),
                                        d + 4 * begin);
    }
};

} // namespace

void TransformNode::evaluate(const PixelBuffer& out, std::span<const PixelBuffer> in) const {
    const PixelBuffer& src = in[0];
    const AffineTransform& m = inverse_;
    const int sx = samplesX_, sy = samplesY_;
    const IntRect& r = src.rect;
    if (sx == 1 && sy == 1 && m.b == 0 && m.c == 0 && !out.rect.isEmpty()) {
        // With no rotation or shear, a row's sample x positions do not depend on the row.
        const double startX = m.apply(Point{double(out.rect.x) + 0.5, double(out.rect.y) + 0.5}).x;
        AxisAlignedSampler sampler(src, m.a, out.rect.width, startX);
        for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y) {
            float* d = out.row(y);
            const double fy = m.apply(Point{double(out.rect.x) + 0.5, double(y) + 0.5}).y - 0.5;
            const bool interiorRow = fy >= double(r.y) && fy < double(r.maxY() - 1);
            if (interiorRow) sampler.fillRow(d, fy);
            for (std::int64_t i = 0; i < out.rect.width; ++i) {
                if (interiorRow && i == sampler.begin) i = sampler.end;
                if (i >= out.rect.width) break;
                const double fx = startX + m.a * double(i) - 0.5;
                sampleBilinear(src, fx + 0.5, fy + 0.5, d + 4 * i);
            }
        }
        return;
    }
    for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y) {
        float* d = out.row(y);
        if (sx > 1 || sy > 1) {
            // The mean of sx x sy bilinear samples spread over the output pixel.
            for (std::int64_t x = out.rect.x; x < out.rect.maxX(); ++x, d += 4) {
                float acc[4] = {0, 0, 0, 0}, s[4];
                for (int j = 0; j < sy; ++j)
                    for (int i = 0; i < sx; ++i) {
                        Point p = m.apply(Point{double(x) + (i + 0.5) / sx, double(y) + (j + 0.5) / sy});
                        sampleBilinearPremultiplied(src, p.x, p.y, s);
                        for (int c = 0; c < 4; ++c) acc[c] += s[c];
                    }
                // Colour is the alpha-weighted mean of the samples, alpha their plain mean.
                const float inverse = math::inverseAlpha(acc[3]);
                d[0] = acc[0] * inverse;
                d[1] = acc[1] * inverse;
                d[2] = acc[2] * inverse;
                d[3] = inverse == 0 ? 0.0f : acc[3] / float(sx * sy);
            }
            continue;
        }
        // Walk the row in source pixel-index space (centres at whole numbers).
        const Point start = m.apply(Point{double(out.rect.x) + 0.5, double(y) + 0.5});
        auto fxAt = [&](std::int64_t i) { return start.x + m.a * double(i) - 0.5; };
        auto fyAt = [&](std::int64_t i) { return start.y + m.b * double(i) - 0.5; };
        // Samples whose four pixels lie in the buffer. fx and fy are monotonic in i, so these
        // are one run [begin, end); the rest go through the bounds checks of sampleBilinear.
        auto interior = [&](std::int64_t i) {
            const double fx = fxAt(i), fy = fyAt(i);
            return fx >= double(r.x) && fx < double(r.maxX() - 1) && fy >= double(r.y) && fy < double(r.maxY() - 1);
        };
        std::int64_t begin = 0, end = out.rect.width;
        while (begin < end && !interior(begin)) ++begin;
        while (end > begin && !interior(end - 1)) --end;
        for (std::int64_t i = 0; i < out.rect.width; ++i) {
            if (i == begin && begin < end) {
                math::sampleInteriorLine(src.pixel(r.x, r.y), src.rowStride, r.x, r.y, start.x, start.y, m.a, m.b,
                                         begin, end, d + 4 * begin);
                i = end - 1;
                continue;
            }
            sampleBilinear(src, fxAt(i) + 0.5, fyAt(i) + 0.5, d + 4 * i);
        }
    }
}

nlohmann::json TransformNode::arguments() const {
    const auto& t = transform_;
    return {{"transform", {t.a, t.b, t.c, t.d, t.tx, t.ty}},
            {"sampling", sampling_ == Sampling::linear ? "linear" : "highQuality"}};
}

void CompositeNode::evaluate(const PixelBuffer& out, std::span<const PixelBuffer> in) const {
    for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y) {
        const float* f = in[0].pixel(out.rect.x, y);
        const float* b = in[1].pixel(out.rect.x, y);
        float* d = out.row(y);
        for (std::int64_t i = 0; i < out.rect.width; ++i, f += 4, b += 4, d += 4) {
            float fa = f[3], ba = b[3] * (1 - f[3]);
            float a = fa + ba;
            float inv = math::inverseAlpha(a);
            for (int c = 0; c < 3; ++c) d[c] = (f[c] * fa + b[c] * ba) * inv;
            d[3] = inv == 0 ? 0.0f : a;
        }
    }
}

ColorKernelNode::ColorKernelNode(std::string name, VzColorSpanFunction function, const Rect& extent,
                                 std::vector<Image> inputs, std::vector<float> flat, std::vector<ArgumentKind> kinds,
                                 std::vector<std::vector<float>> plain)
    : Node(extent, std::move(inputs)), name_(std::move(name)), function_(function), flat_(std::move(flat)),
      kinds_(std::move(kinds)), plain_(std::move(plain)) {}

void ColorKernelNode::evaluate(const PixelBuffer& out, std::span<const PixelBuffer> in) const {
    ChainLink link{this, {}};
    for (const auto& b : in) link.slots.push_back(&b);
    runColorChain(out, std::span<const ChainLink>(&link, 1));
}

nlohmann::json ColorKernelNode::arguments() const {
    auto list = nlohmann::json::array();
    std::size_t image = 0, plain = 0;
    for (auto kind : kinds_) {
        if (kind == ArgumentKind::image)
            list.push_back({{"image", image++}});
        else {
            const auto& v = plain_[plain++];
            list.push_back(v.size() == 1 ? nlohmann::json(v[0]) : nlohmann::json(v));
        }
    }
    return {{"kernel", name_}, {"arguments", list}};
}

std::string ColorKernelNode::resultDetails() const { return kernelAddressBytes(function_); }

std::string WarpKernelNode::resultDetails() const {
    return kernelAddressBytes(function_) + (then_ ? kernelAddressBytes(then_->function) : std::string());
}

void runColorChain(const PixelBuffer& out, std::span<const ChainLink> chain, bool roundHalf) {
    constexpr std::int64_t span = 256;
    // Rounded output goes to a held pass far larger than the caches, whose lines each span
    // overwrites whole: the chain works in this span in cache and the rounded values are
    // streamed out, so those lines are never read from memory first.
    alignas(64) static thread_local float work[span * 4];
    std::vector<const float*> pointers;
    // The chain's input buffers (each once), mostly held passes far larger than the caches, and
    // (unless streamed to) its output: the next row's lines are asked for while this row is
    // worked on.
    std::vector<const PixelBuffer*> held;
    for (const ChainLink& link : chain)
        for (const PixelBuffer* b : link.slots)
            if (b && std::find(held.begin(), held.end(), b) == held.end()) held.push_back(b);
    for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y) {
        if (y + 1 < out.rect.maxY()) {
            for (const PixelBuffer* b : held) math::prefetchPixels(b->pixel(out.rect.x, y + 1), out.rect.width);
            if (!roundHalf) {
                const char* next = reinterpret_cast<const char*>(out.pixel(out.rect.x, y + 1));
                for (std::int64_t offset = 0; offset < out.rect.width * 16; offset += 64)
                    __builtin_prefetch(next + offset, 1, 3);
            }
        }
        for (std::int64_t x = out.rect.x; x < out.rect.maxX(); x += span) {
            int count = int(std::min(span, out.rect.maxX() - x));
            float* dst = roundHalf ? work : out.pixel(x, y);
            for (const ChainLink& link : chain) {
                pointers.clear();
                for (const PixelBuffer* b : link.slots) pointers.push_back(b ? b->pixel(x, y) : dst);
                const auto& args = link.kernel->flatArguments();
                link.kernel->function()(dst, pointers.data(), int(pointers.size()), args.data(), int(args.size()), count,
                                        float(x), float(y));
            }
            // Spans are whole multiples of 8 floats but the row's last: rounded as a row at once would be.
            if (roundHalf) roundToHalvesStreamed(dst, out.pixel(x, y), std::size_t(count) * 4);
        }
    }
    if (roundHalf) finishStreamedStores();
}

namespace {

// Half floats held in memory behind a clamp to their extent (a decoder's output): the warp reads
// them where they lie instead of having them converted into a tile first.
const PixelsNode<std::uint16_t>* clampedHalves(const Image& input) {
    const auto* clamp = dynamic_cast<const ClampNode*>(input.node().get());
    if (!clamp) return nullptr;
    return dynamic_cast<const PixelsNode<std::uint16_t>*>(clamp->inputs()[0].node().get());
}

} // namespace

WarpKernelNode::WarpKernelNode(std::string name, VzWarpSpanFunction function, const Rect& extent,
                               WarpKernel::RegionOfInterest roi, const Image& input, std::vector<float> arguments,
                               std::optional<Following> then)
    : Node(extent, {input}), name_(std::move(name)), function_(function), roi_(std::move(roi)),
      flat_(std::move(arguments)), halves_(clampedHalves(input)), then_(std::move(then)) {}

Rect WarpKernelNode::regionOfInterest(std::size_t, const Rect& r) const {
    // Held halves are read in place: nothing of the input need be made.
    return halves_ ? Rect{} : sourceRegion(r);
}

Rect WarpKernelNode::sourceRegion(const Rect& r) const {
    Rect src = roi_ ? roi_(r) : r;
    if (src.isEmpty()) return src;
    // Bilinear sampling reads one pixel further: grow first, then keep to the input's pixels (its
    // extent made whole: a partly covered edge pixel holds its whole colour), so that samples
    // just past a fractional edge still read the edge pixels they blend.
    const Rect extent = inputs()[0].extent();
    const auto pixels = extent.integral();
    return src.insetBy(-1, -1).intersection(extent.isInfinite() || !pixels ? extent : Rect::fromInt(*pixels));
}

namespace {

// One bilinear sample whose four pixels lie in the buffer: sampleBilinear's arithmetic, each
// product and sum the same single operation in the same order, four channels at once. A corner
// of weight 0 adds +0, which leaves a sum that starts at +0 as it was (as skipping it does).
inline void sampleInside(const float* p, std::ptrdiff_t rowStride, float tx, float ty, float* d) {
#if defined(__SSE2__)
    const __m128 w = _mm_setr_ps((1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty);
    const __m128 skipped = _mm_cmpeq_ps(w, _mm_setzero_ps());
    // Colour lanes kept, alpha replaced by 1: w * alpha * (r, g, b, 1) gives (wa r, wa g, wa b, wa).
    const __m128 colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 one = _mm_setr_ps(0, 0, 0, 1);
    auto corner = [&](__m128 o, const float* c, __m128 weight, __m128 skip) {
        const __m128 v = _mm_loadu_ps(c);
        const __m128 wa = _mm_mul_ps(weight, _mm_shuffle_ps(v, v, 0xff));
        return _mm_add_ps(o, _mm_andnot_ps(skip, _mm_mul_ps(wa, _mm_or_ps(_mm_and_ps(v, colour), one))));
    };
    __m128 o = corner(_mm_setzero_ps(), p, _mm_shuffle_ps(w, w, 0x00), _mm_shuffle_ps(skipped, skipped, 0x00));
    o = corner(o, p + 4, _mm_shuffle_ps(w, w, 0x55), _mm_shuffle_ps(skipped, skipped, 0x55));
    o = corner(o, p + rowStride, _mm_shuffle_ps(w, w, 0xaa), _mm_shuffle_ps(skipped, skipped, 0xaa));
    o = corner(o, p + rowStride + 4, _mm_shuffle_ps(w, w, 0xff), _mm_shuffle_ps(skipped, skipped, 0xff));
    alignas(16) float sum[4];
    _mm_store_ps(sum, o);
    const float inverse = math::inverseAlpha(sum[3]);
    d[0] = sum[0] * inverse;
    d[1] = sum[1] * inverse;
    d[2] = sum[2] * inverse;
    d[3] = inverse == 0 ? 0.0f : sum[3];
#else
    const float w[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
    const float* corners[4] = {p, p + 4, p + rowStride, p + rowStride + 4};
    float o[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        if (w[k] == 0) continue;
        const float* c = corners[k];
        const float wa = w[k] * c[3];
        o[0] += wa * c[0];
        o[1] += wa * c[1];
        o[2] += wa * c[2];
        o[3] += wa;
    }
    const float inverse = math::inverseAlpha(o[3]);
    d[0] = o[0] * inverse;
    d[1] = o[1] * inverse;
    d[2] = o[2] * inverse;
    d[3] = inverse == 0 ? 0.0f : o[3];
#endif
}

// One sample at source position (x, y) (pixel-centre coordinates): inline where its four pixels
// all lie in the buffer (the arithmetic of sampleBilinear in the same order, without its bounds
// checks), through sampleBilinear elsewhere.
inline void sampleAt(const PixelBuffer& src, float x, float y, float* d) {
    const IntRect& r = src.rect;
    const double fx = double(x) - 0.5, fy = double(y) - 0.5;
    // floor(f) >= n exactly when f >= n for whole n (and never for NaN).
    if (!(fx >= double(r.x) && fx < double(r.maxX() - 1) && fy >= double(r.y) && fy < double(r.maxY() - 1))) {
        sampleBilinear(src, x, y, d);
        return;
    }
    // Truncation is floor after one step down for negatives (no library call).
    std::int64_t xi = std::int64_t(fx), yi = std::int64_t(fy);
    xi -= double(xi) > fx;
    yi -= double(yi) > fy;
    sampleInside(src.pixel(xi, yi), src.rowStride, float(fx - double(xi)), float(fy - double(yi)), d);
}

// Half floats held in memory (top row first, as PixelsNode keeps them) behind a clamp to their
// extent, seen as a buffer over `rect` of the clamp's pixels would show them: each pixel the one
// at the nearest place inside, nothing outside rect.
struct ClampedHalves {
    const std::uint16_t* data;
    std::int64_t width, height;
    IntRect rect;

    const std::uint16_t* pixel(std::int64_t x, std::int64_t y) const {
        return data + ((height - 1 - y) * width + x) * 4;
    }
};

// One sample at source position (x, y) of the clamped halves, as sampleAt gives it on the
// buffer: its corners inside rect, converted, in a buffer of their own.
void sampleClamped(const ClampedHalves& src, float x, float y, float* d) {
    const IntRect& r = src.rect;
    const double fx = double(x) - 0.5, fy = double(y) - 0.5;
    const double x0 = std::floor(fx), y0 = std::floor(fy);
    // No corner in rect (or a NaN place): sampleBilinear's transparent result.
    if (!(x0 >= double(r.x - 1)) || !(x0 < double(r.maxX())) || !(y0 >= double(r.y - 1)) || !(y0 < double(r.maxY()))) {
        std::fill_n(d, 4, 0.0f);
        return;
    }
    const IntRect corners = IntRect{std::int64_t(x0), std::int64_t(y0), 2, 2}.intersection(r);
    float pixels[16];
    for (std::int64_t py = corners.y; py < corners.maxY(); ++py)
        for (std::int64_t px = corners.x; px < corners.maxX(); ++px)
            halvesToFloats(src.pixel(std::clamp<std::int64_t>(px, 0, src.width - 1),
                                     std::clamp<std::int64_t>(py, 0, src.height - 1)),
                           pixels + 4 * ((py - corners.y) * corners.width + (px - corners.x)), 4);
    sampleAt({corners, pixels, corners.width * 4}, x, y, d);
}

#if defined(__x86_64__)
bool hasAVX2AndF16C() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c"));
    return has;
}

bool fitsInt32(std::ptrdiff_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Pixels a row of samples reads inline: from origin, the pixel (inside.x, inside.y), rows
// rowStride values apart (a stride that fits in 32 bits); samples whose four pixels lie in inside.
template <typename Value>
struct Inline {
    const Value* origin;
    std::ptrdiff_t rowStride;
    IntRect inside;
};

// The corners of the samples at a and b (their top-left pixels) as floats, sample a in the low
// half: top-left, top-right, bottom-left, bottom-right.
__attribute__((target("avx2,f16c"), always_inline)) inline void loadCorners(const float* a, const float* b,
                                                                           std::ptrdiff_t rowStride, __m256* c) {
    const std::ptrdiff_t offsets[4] = {0, 4, rowStride, rowStride + 4};
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) c[k] = _mm256_loadu2_m128(b + offsets[k], a + offsets[k]);
}

// The same from half floats: a row's two pixels of each sample in one load, converted exactly.
__attribute__((target("avx2,f16c"), always_inline)) inline void loadCorners(const std::uint16_t* a,
                                                                           const std::uint16_t* b,
                                                                           std::ptrdiff_t rowStride, __m256* c) {
#pragma GCC unroll 2
    for (int row = 0; row < 2; ++row) {
        const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + row * rowStride));
        const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + row * rowStride));
        c[2 * row] = _mm256_cvtph_ps(_mm_unpacklo_epi64(ra, rb));
        c[2 * row + 1] = _mm256_cvtph_ps(_mm_unpackhi_epi64(ra, rb));
    }
}

// The alpha-weighted sums of the samples at a and b, one per half: the corners in sampleInside's
// order, a corner of weight 0 left out.
template <typename Value>
__attribute__((target("avx2,f16c"), always_inline)) inline __m256 pairSums(const Value* a, const Value* b,
                                                                           std::ptrdiff_t rowStride,
                                                                           const __m256* weights, __m256i lanes) {
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 corners[4];
    loadCorners(a, b, rowStride, corners);
    __m256 o = _mm256_setzero_ps();
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        const __m256 w = _mm256_permutevar8x32_ps(weights[c], lanes);
        const __m256 v = corners[c];
        const __m256 wa = _mm256_mul_ps(w, _mm256_shuffle_ps(v, v, 0xff));
        // Colour lanes kept, alpha replaced by 1: wa (r, g, b, 1).
        const __m256 term = _mm256_mul_ps(wa, _mm256_blend_ps(v, one, 0x88));
        o = _mm256_add_ps(o, _mm256_andnot_ps(_mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_EQ_OQ), term));
    }
    return o;
}

// Two samples from their sums and their alphas' inverse (0 where too small): colour times the
// inverse, alpha kept unless the inverse is 0.
__attribute__((target("avx2,f16c"), always_inline)) inline void storePair(__m256 o, __m256 inverse, float* to) {
    const __m256 kept = _mm256_andnot_ps(_mm256_cmp_ps(inverse, _mm256_setzero_ps(), _CMP_EQ_OQ), o);
    _mm256_storeu_ps(to, _mm256_blend_ps(_mm256_mul_ps(o, inverse), kept, 0x88));
}

// Four samples from xy: whether all lie inside (their four pixels in src.inside), and then their
// top-left pixels and their four corner weights (in float lanes 0-3).
template <typename Value>
__attribute__((target("avx2,f16c"), always_inline)) inline bool prepareFour(const Inline<Value>& src, const float* xy,
                                                                           const Value** p, __m256* weights) {
    const IntRect& r = src.inside;
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d left = _mm256_set1_pd(double(r.x)), right = _mm256_set1_pd(double(r.maxX() - 1));
    const __m256d bottom = _mm256_set1_pd(double(r.y)), top = _mm256_set1_pd(double(r.maxY() - 1));
    const __m256 positions = _mm256_permutevar8x32_ps(_mm256_loadu_ps(xy), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    const __m256d fx = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(positions)), half);
    const __m256d fy = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(positions, 1)), half);
    const __m256d inside =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(fx, left, _CMP_GE_OQ), _mm256_cmp_pd(fx, right, _CMP_LT_OQ)),
                      _mm256_and_pd(_mm256_cmp_pd(fy, bottom, _CMP_GE_OQ), _mm256_cmp_pd(fy, top, _CMP_LT_OQ)));
    if (_mm256_movemask_pd(inside) != 0xf) return false;
    const __m256d floorX = _mm256_floor_pd(fx), floorY = _mm256_floor_pd(fy);
    const __m128 tx = _mm256_cvtpd_ps(_mm256_sub_pd(fx, floorX));
    const __m128 ty = _mm256_cvtpd_ps(_mm256_sub_pd(fy, floorY));
    // Inside, so the columns and rows from its corner fit in 32 bits; the top-left pixels'
    // addresses in 64-bit lanes (the row stride fits in 32 bits: Inline's maker checks).
    const __m256i columns = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(_mm256_sub_pd(floorX, left)));
    const __m256i rows = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(_mm256_sub_pd(floorY, bottom)));
    const __m256i elements = _mm256_add_epi64(_mm256_mul_epi32(rows, _mm256_set1_epi64x(src.rowStride)),
                                              _mm256_slli_epi64(columns, 2));
    constexpr int shift = sizeof(Value) == 2 ? 1 : 2;
    static_assert(sizeof(Value) == std::size_t(1) << shift);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                        _mm256_add_epi64(_mm256_set1_epi64x(reinterpret_cast<std::int64_t>(src.origin)),
                                         _mm256_slli_epi64(elements, shift)));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 ux = _mm_sub_ps(one, tx), uy = _mm_sub_ps(one, ty);
    weights[0] = _mm256_castps128_ps256(_mm_mul_ps(ux, uy));
    weights[1] = _mm256_castps128_ps256(_mm_mul_ps(tx, uy));
    weights[2] = _mm256_castps128_ps256(_mm_mul_ps(ux, ty));
    weights[3] = _mm256_castps128_ps256(_mm_mul_ps(tx, ty));
    return true;
}

// The inverse of alphas (0 where too small to divide by), lane by lane.
__attribute__((target("avx2,f16c"), always_inline)) inline __m256 inverseAlphas(__m256 alpha) {
    const __m256 usable = _mm256_cmp_ps(alpha, _mm256_set1_ps(math::kMinimumAlpha), _CMP_GT_OQ);
    return _mm256_and_ps(usable, _mm256_div_ps(_mm256_set1_ps(1.0f), alpha));
}

// Four samples from their top-left pixels and weights: two pairs of sums, their alphas
// (a0, a0, a2, a2 | a1, a1, a3, a3) divided once.
template <typename Value>
__attribute__((target("avx2,f16c"), always_inline)) inline void sampleFour(const Value* const* p,
                                                                          std::ptrdiff_t rowStride,
                                                                          const __m256* weights, float* to) {
    const __m256 first = pairSums(p[0], p[1], rowStride, weights, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
    const __m256 second = pairSums(p[2], p[3], rowStride, weights, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3));
    const __m256 inverse = inverseAlphas(_mm256_shuffle_ps(first, second, 0xff));
    storePair(first, _mm256_shuffle_ps(inverse, inverse, 0x00), to);
    storePair(second, _mm256_shuffle_ps(inverse, inverse, 0xaa), to + 8);
}

// Samples i onwards of a row with AVX2, eight or four at a time where they lie inside, else one
// by one (oneByOne(first, count, to)): sampleInside's operations on the same floats (no fused
// multiply-add), positions in double lanes, weights in float lanes, two pixels' channels in one
// register, one division for eight alphas.
template <typename Value, typename OneByOne>
__attribute__((target("avx2,f16c"), always_inline)) inline void sampleRowFrom(const Inline<Value>& src, const float* xy,
                                                                             std::int64_t i, std::int64_t count,
                                                                             float* d, OneByOne& oneByOne) {
    const __m256i firstPair = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i secondPair = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    const std::ptrdiff_t stride = src.rowStride;
    for (; i + 8 <= count; i += 8, d += 32) {
        alignas(32) const Value* p[8];
        __m256 low[4], high[4];
        const bool lowInside = prepareFour(src, xy + 2 * i, p, low);
        const bool highInside = prepareFour(src, xy + 2 * i + 8, p + 4, high);
        if (lowInside && highInside) {
            const __m256 s0 = pairSums(p[0], p[1], stride, low, firstPair);
            const __m256 s1 = pairSums(p[2], p[3], stride, low, secondPair);
            const __m256 s2 = pairSums(p[4], p[5], stride, high, firstPair);
            const __m256 s3 = pairSums(p[6], p[7], stride, high, secondPair);
            // (a0, a4, a2, a6 | a1, a5, a3, a7)
            const __m256 inverse = inverseAlphas(
                _mm256_blend_ps(_mm256_shuffle_ps(s0, s1, 0xff), _mm256_shuffle_ps(s2, s3, 0xff), 0xaa));
            storePair(s0, _mm256_shuffle_ps(inverse, inverse, 0x00), d);
            storePair(s1, _mm256_shuffle_ps(inverse, inverse, 0xaa), d + 8);
            storePair(s2, _mm256_shuffle_ps(inverse, inverse, 0x55), d + 16);
            storePair(s3, _mm256_shuffle_ps(inverse, inverse, 0xff), d + 24);
            continue;
        }
        if (lowInside) sampleFour(p, stride, low, d);
        else oneByOne(i, 4, d);
        if (highInside) sampleFour(p + 4, stride, high, d + 16);
        else oneByOne(i + 4, 4, d + 16);
    }
    for (; i + 4 <= count; i += 4, d += 16) {
        alignas(32) const Value* p[4];
        __m256 weights[4];
        if (prepareFour(src, xy + 2 * i, p, weights)) sampleFour(p, stride, weights, d);
        else oneByOne(i, 4, d);
    }
    oneByOne(i, count - i, d);
}

template <typename Value, typename OneByOne>
__attribute__((target("avx2,f16c"))) void sampleRowFourAtATime(const Inline<Value>& src, const float* xy,
                                                                std::int64_t count, float* d, OneByOne&& oneByOne) {
    sampleRowFrom(src, xy, 0, count, d, oneByOne);
}

VZ_WIDE_BEGIN

// prepareFour for eight samples in 512-bit registers: the same conversions, comparisons and
// floors per lane, the weights in float lanes 0-7.
template <typename Value>
VZ_WIDE_INLINE bool prepareEight(const Inline<Value>& src, const float* xy, const Value** p, __m256* weights) {
    const IntRect& r = src.inside;
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d left = _mm512_set1_pd(double(r.x)), right = _mm512_set1_pd(double(r.maxX() - 1));
    const __m512d bottom = _mm512_set1_pd(double(r.y)), top = _mm512_set1_pd(double(r.maxY() - 1));
    const __m512 positions = _mm512_permutexvar_ps(
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15), _mm512_loadu_ps(xy));
    const __m512d fx = _mm512_sub_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(positions)), half);
    const __m512d fy = _mm512_sub_pd(
        _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(positions), 1))), half);
    const __mmask8 inside = _mm512_cmp_pd_mask(fx, left, _CMP_GE_OQ) & _mm512_cmp_pd_mask(fx, right, _CMP_LT_OQ) &
                            _mm512_cmp_pd_mask(fy, bottom, _CMP_GE_OQ) & _mm512_cmp_pd_mask(fy, top, _CMP_LT_OQ);
    if (inside != 0xff) return false;
    const __m512d floorX = _mm512_roundscale_pd(fx, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m512d floorY = _mm512_roundscale_pd(fy, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256 tx = _mm512_cvtpd_ps(_mm512_sub_pd(fx, floorX));
    const __m256 ty = _mm512_cvtpd_ps(_mm512_sub_pd(fy, floorY));
    const __m512i columns = _mm512_cvtepi32_epi64(_mm512_cvttpd_epi32(_mm512_sub_pd(floorX, left)));
    const __m512i rows = _mm512_cvtepi32_epi64(_mm512_cvttpd_epi32(_mm512_sub_pd(floorY, bottom)));
    const __m512i elements = _mm512_add_epi64(_mm512_mul_epi32(rows, _mm512_set1_epi64(src.rowStride)),
                                              _mm512_slli_epi64(columns, 2));
    constexpr int shift = sizeof(Value) == 2 ? 1 : 2;
    _mm512_storeu_si512(p, _mm512_add_epi64(_mm512_set1_epi64(reinterpret_cast<std::int64_t>(src.origin)),
                                            _mm512_slli_epi64(elements, shift)));
    math::bilinearWeights(tx, ty, weights);
    return true;
}

// The corners of four samples (top-left pixels p[0..3]) as floats, sample k in lanes 4k..4k+3.
VZ_WIDE_INLINE void loadCorners(const float* const* p, std::ptrdiff_t rowStride, __m512* c) {
    const std::ptrdiff_t offsets[4] = {0, 4, rowStride, rowStride + 4};
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
        c[k] = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu2_m128(p[1] + offsets[k], p[0] + offsets[k])),
                                  _mm256_loadu2_m128(p[3] + offsets[k], p[2] + offsets[k]), 1);
}

// The same from half floats: a row's two pixels of each sample in one load, converted exactly.
VZ_WIDE_INLINE void loadCorners(const std::uint16_t* const* p, std::ptrdiff_t rowStride, __m512* c) {
#pragma GCC unroll 2
    for (int row = 0; row < 2; ++row) {
        const std::ptrdiff_t o = row * rowStride;
        // (p0 | p2) and (p1 | p3): their low and high quarters interleaved give p0 p1 p2 p3.
        const __m256i even = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p[2] + o),
                                                 reinterpret_cast<const __m128i*>(p[0] + o));
        const __m256i odd = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p[3] + o),
                                                reinterpret_cast<const __m128i*>(p[1] + o));
        c[2 * row] = _mm512_cvtph_ps(_mm256_unpacklo_epi64(even, odd));
        c[2 * row + 1] = _mm512_cvtph_ps(_mm256_unpackhi_epi64(even, odd));
    }
}

// pairSums for four samples, one per quarter: weights from lanes `lanes` of the eight.
template <typename Value>
VZ_WIDE_INLINE __m512 quadSums(const Value* const* p, std::ptrdiff_t rowStride, const __m256* weights,
                               __m512i lanes) {
    const __m512 one = _mm512_set1_ps(1.0f);
    __m512 corners[4];
    loadCorners(p, rowStride, corners);
    __m512 o = _mm512_setzero_ps();
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        const __m512 w = _mm512_permutexvar_ps(lanes, _mm512_castps256_ps512(weights[c]));
        const __m512 v = corners[c];
        const __m512 wa = _mm512_mul_ps(w, _mm512_shuffle_ps(v, v, 0xff));
        const __m512 term = _mm512_mul_ps(wa, _mm512_mask_blend_ps(0x8888, v, one));
        o = _mm512_add_ps(o, _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(w, _mm512_setzero_ps(), _CMP_NEQ_UQ), term));
    }
    return o;
}

// storePair for four samples.
VZ_WIDE_INLINE void storeQuad(__m512 o, __m512 inverse, float* to) {
    const __m512 kept = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(inverse, _mm512_setzero_ps(), _CMP_NEQ_UQ), o);
    _mm512_storeu_ps(to, _mm512_mask_blend_ps(0x8888, _mm512_mul_ps(o, inverse), kept));
}

// sampleRowFourAtATime with 512-bit registers, sixteen samples a step where all lie inside (four
// per register, one division for sixteen alphas), the rest as the AVX2 form takes them: the same
// operations on each lane in the same order.
template <typename Value, typename OneByOne>
VZ_WIDE void
sampleRowSixteenAtATime(const Inline<Value>& src, const float* xy, std::int64_t count, float* d,
                        OneByOne&& oneByOne, const float* nextXY = nullptr) {
    const __m512i lowFour = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m512i highFour = _mm512_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
    const std::ptrdiff_t stride = src.rowStride;
    std::int64_t i = 0;
    // (Rows of two pixels the places are kept to lie in the buffer.)
    if (src.inside.height < 2) nextXY = nullptr;
    for (; i + 16 <= count; i += 16, d += 64) {
        if (nextXY) {
            // The next row's pixels asked for a row ahead (their reads from memory otherwise
            // stall the first samples of each step): two samples' two rows a step (every fourth
            // or every second sample measured slower).
            const IntRect& r = src.inside;
            for (int k = 0; k < 16; k += 8) {
                const float* at = nextXY + 2 * (i + k);
                const std::int64_t px = std::clamp<std::int64_t>(_mm_cvtt_ss2si(_mm_set_ss(at[0])), r.x, r.maxX() - 1);
                const std::int64_t py = std::clamp<std::int64_t>(_mm_cvtt_ss2si(_mm_set_ss(at[1])), r.y, r.maxY() - 2);
                const Value* pixel = src.origin + (py - r.y) * stride + 4 * (px - r.x);
                _mm_prefetch(reinterpret_cast<const char*>(pixel), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(pixel + stride), _MM_HINT_T0);
            }
        }
        alignas(64) const Value* p[16];
        __m256 low[4], high[4];
        if (!prepareEight(src, xy + 2 * i, p, low) || !prepareEight(src, xy + 2 * i + 16, p + 8, high)) {
            sampleRowFrom(src, xy, i, i + 16, d, oneByOne);
            continue;
        }
        const __m512 s0 = quadSums(p, stride, low, lowFour);
        const __m512 s1 = quadSums(p + 4, stride, low, highFour);
        const __m512 s2 = quadSums(p + 8, stride, high, lowFour);
        const __m512 s3 = quadSums(p + 12, stride, high, highFour);
        // Quarter k: (alphas of s0, s2, s1, s3's sample k)
        const __m512 alpha =
            _mm512_mask_blend_ps(0xaaaa, _mm512_shuffle_ps(s0, s1, 0xff), _mm512_shuffle_ps(s2, s3, 0xff));
        const __mmask16 usable = _mm512_cmp_ps_mask(alpha, _mm512_set1_ps(math::kMinimumAlpha), _CMP_GT_OQ);
        const __m512 inverse = _mm512_maskz_div_ps(usable, _mm512_set1_ps(1.0f), alpha);
        storeQuad(s0, _mm512_shuffle_ps(inverse, inverse, 0x00), d);
        storeQuad(s1, _mm512_shuffle_ps(inverse, inverse, 0xaa), d + 16);
        storeQuad(s2, _mm512_shuffle_ps(inverse, inverse, 0x55), d + 32);
        storeQuad(s3, _mm512_shuffle_ps(inverse, inverse, 0xff), d + 48);
    }
    sampleRowFrom(src, xy, i, count, d, oneByOne);
}

VZ_WIDE_END
#endif

} // namespace

void WarpKernelNode::evaluate(const PixelBuffer& out, std::span<const PixelBuffer> in) const {
    std::vector<float> xy(std::size_t(out.rect.width) * 2), nextXY(xy.size());
    // The pixels the samples read: the input's buffer, or the held halves as a buffer of the
    // clamp's pixels over the region of interest would show them.
    std::optional<ClampedHalves> halves;
    if (halves_) {
        halves = ClampedHalves{halves_->data(), halves_->width(), halves_->height(),
                               sourceRegion(Rect::fromInt(out.rect)).integralClamped()};
        // Rows beyond the pixels read the nearest edge row.
        halves_->ready(std::clamp<std::int64_t>(halves->rect.y, 0, halves->height - 1),
                       std::clamp<std::int64_t>(halves->rect.maxY(), 1, halves->height));
    }
    auto oneByOne = [&](std::int64_t from, std::int64_t n, float* to) {
        for (std::int64_t k = 0; k < n; ++k, to += 4) {
            const float x = xy[std::size_t(2 * (from + k))], y = xy[std::size_t(2 * (from + k) + 1)];
            if (halves) sampleClamped(*halves, x, y, to);
            else sampleAt(in[0], x, y, to);
        }
    };
#if defined(__x86_64__)
    const bool wide = hasAVX2AndF16C();
    const bool wider = wide && hasWideRegisters();
    std::optional<Inline<float>> floats;
    std::optional<Inline<std::uint16_t>> held;
    if (halves) {
        // Samples whose corners need no clamp are read inline.
        const IntRect inside = halves->rect.intersection({0, 0, halves->width, halves->height});
        if (!inside.isEmpty() && fitsInt32(4 * halves->width))
            held = Inline<std::uint16_t>{halves->pixel(inside.x, inside.y), -4 * halves->width, inside};
    } else if (!in[0].rect.isEmpty() && fitsInt32(in[0].rowStride)) {
        floats = Inline<float>{in[0].data, in[0].rowStride, in[0].rect};
    }
#endif
    // Each row's places made a row ahead (the 512-bit form asks for their pixels early).
    auto places = [&](std::vector<float>& to, std::int64_t row) {
        function_(to.data(), flat_.data(), int(flat_.size()), int(out.rect.width), float(out.rect.x), float(row));
    };
    auto sample = [&](float* d, bool last) {
#if defined(__x86_64__)
        if (wide && held) {
            if (wider) sampleRowSixteenAtATime(*held, xy.data(), out.rect.width, d, oneByOne, last ? nullptr : nextXY.data());
            else sampleRowFourAtATime(*held, xy.data(), out.rect.width, d, oneByOne);
            return;
        }
        if (wide && floats) {
            if (wider) sampleRowSixteenAtATime(*floats, xy.data(), out.rect.width, d, oneByOne);
            else sampleRowFourAtATime(*floats, xy.data(), out.rect.width, d, oneByOne);
            return;
        }
#endif
        oneByOne(0, out.rect.width, d);
    };
    for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y) {
        if (y == out.rect.y) places(xy, y);
        else xy.swap(nextXY);
        const bool last = y + 1 == out.rect.maxY();
        if (!last) places(nextXY, y + 1);
        float* d = out.row(y);
        sample(d, last);
        if (!then_) continue;
        // In place, in the spans a colour chain over this rectangle would take.
        for (std::int64_t x = 0; x < out.rect.width; x += kChainSpan) {
            float* at = d + 4 * x;
            const float* input = at;
            then_->function(at, &input, 1, then_->flat.data(), int(then_->flat.size()),
                            int(std::min(kChainSpan, out.rect.width - x)), float(out.rect.x + x), float(y));
        }
    }
}

nlohmann::json WarpKernelNode::arguments() const {
    nlohmann::json a = {{"kernel", name_}, {"arguments", flat_}};
    if (then_) {
        // As the kernel's own node lists its arguments.
        auto list = nlohmann::json::array();
        list.push_back({{"image", 0}});
        for (const auto& v : then_->plain) list.push_back(v.size() == 1 ? nlohmann::json(v[0]) : nlohmann::json(v));
        a["then"] = nlohmann::json{{"kernel", then_->name}, {"arguments", list}};
    }
    return a;
}

} // namespace platform::image::detail
