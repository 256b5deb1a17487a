#include "platform/image/BuiltinNodes.h"

#include "platform/image/math/BilinearRows.h"
#include "platform/image/math/PixelMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
PixelsNode<Storage>::PixelsNode(std::int64_t width, std::int64_t height, std::shared_ptr<const memory::Buffer<Storage>> pixels)
    : Node(Rect{0, 0, double(width), double(height)}, {}), width_(width), height_(height) {
    pixels_ = pixels->data();
    owner_ = std::move(pixels);
}

template <typename Storage>
void PixelsNode<Storage>::evaluate(const PixelBuffer& out, std::span<const PixelBuffer>) const {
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

std::string WarpKernelNode::resultDetails() const { return kernelAddressBytes(function_); }

void runColorChain(const PixelBuffer& out, std::span<const ChainLink> chain, bool roundHalf) {
    constexpr std::int64_t span = 256;
    std::vector<const float*> pointers;
    for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y) {
        for (std::int64_t x = out.rect.x; x < out.rect.maxX(); x += span) {
            int count = int(std::min(span, out.rect.maxX() - x));
            float* dst = out.pixel(x, y);
            for (const ChainLink& link : chain) {
                pointers.clear();
                for (const PixelBuffer* b : link.slots) pointers.push_back(b ? b->pixel(x, y) : dst);
                const auto& args = link.kernel->flatArguments();
                link.kernel->function()(dst, pointers.data(), int(pointers.size()), args.data(), int(args.size()), count,
                                        float(x), float(y));
            }
            // Spans are whole multiples of 8 floats but the row's last: rounded as a row at once would be.
            if (roundHalf) roundToHalves(dst, dst, std::size_t(count) * 4);
        }
    }
}

WarpKernelNode::WarpKernelNode(std::string name, VzWarpSpanFunction function, const Rect& extent,
                               WarpKernel::RegionOfInterest roi, const Image& input, std::vector<float> arguments)
    : Node(extent, {input}), name_(std::move(name)), function_(function), roi_(std::move(roi)),
      flat_(std::move(arguments)) {}

Rect WarpKernelNode::regionOfInterest(std::size_t, const Rect& r) const {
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

#if defined(__x86_64__)
// The alpha-weighted sums of the samples at a and b (their top-left pixels), one per half: the
// corners in sampleInside's order, a corner of weight 0 left out.
__attribute__((target("avx2"), always_inline)) inline __m256 pairSums(const float* a, const float* b,
                                                                      const std::ptrdiff_t* offsets,
                                                                      const __m256* weights, __m256i lanes) {
    const __m256 colour = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0));
    const __m256 alphaOne = _mm256_setr_ps(0, 0, 0, 1, 0, 0, 0, 1);
    __m256 o = _mm256_setzero_ps();
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        const __m256 w = _mm256_permutevar8x32_ps(weights[c], lanes);
        const __m256 v = _mm256_loadu2_m128(b + offsets[c], a + offsets[c]);
        const __m256 wa = _mm256_mul_ps(w, _mm256_shuffle_ps(v, v, 0xff));
        const __m256 term = _mm256_mul_ps(wa, _mm256_or_ps(_mm256_and_ps(v, colour), alphaOne));
        o = _mm256_add_ps(o, _mm256_andnot_ps(_mm256_cmp_ps(w, _mm256_setzero_ps(), _CMP_EQ_OQ), term));
    }
    return o;
}

// Two samples from their sums and their alphas' inverse (0 where too small): colour times the
// inverse, alpha kept unless the inverse is 0.
__attribute__((target("avx2"), always_inline)) inline void storePair(__m256 o, __m256 inverse, float* to) {
    const __m256 kept = _mm256_andnot_ps(_mm256_cmp_ps(inverse, _mm256_setzero_ps(), _CMP_EQ_OQ), o);
    _mm256_storeu_ps(to, _mm256_blend_ps(_mm256_mul_ps(o, inverse), kept, 0x88));
}

// Four samples from xy: whether all lie inside the buffer (their four pixels in it), and then
// their top-left pixels and their four corner weights (in float lanes 0-3).
__attribute__((target("avx2"), always_inline)) inline bool prepareFour(const PixelBuffer& src, const float* xy,
                                                                       const float** p, __m256* weights) {
    const IntRect& r = src.rect;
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
    // Inside the buffer, so the offsets from its corner fit in 32 bits.
    alignas(16) std::int32_t columns[4], rows[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(columns), _mm256_cvttpd_epi32(_mm256_sub_pd(floorX, left)));
    _mm_store_si128(reinterpret_cast<__m128i*>(rows), _mm256_cvttpd_epi32(_mm256_sub_pd(floorY, bottom)));
    for (int k = 0; k < 4; ++k) p[k] = src.data + std::ptrdiff_t(rows[k]) * src.rowStride + 4 * std::ptrdiff_t(columns[k]);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 ux = _mm_sub_ps(one, tx), uy = _mm_sub_ps(one, ty);
    weights[0] = _mm256_castps128_ps256(_mm_mul_ps(ux, uy));
    weights[1] = _mm256_castps128_ps256(_mm_mul_ps(tx, uy));
    weights[2] = _mm256_castps128_ps256(_mm_mul_ps(ux, ty));
    weights[3] = _mm256_castps128_ps256(_mm_mul_ps(tx, ty));
    return true;
}

// The inverse of alphas (0 where too small to divide by), lane by lane.
__attribute__((target("avx2"), always_inline)) inline __m256 inverseAlphas(__m256 alpha) {
    const __m256 usable = _mm256_cmp_ps(alpha, _mm256_set1_ps(math::kMinimumAlpha), _CMP_GT_OQ);
    return _mm256_and_ps(usable, _mm256_div_ps(_mm256_set1_ps(1.0f), alpha));
}

// Four samples from their top-left pixels and weights: two pairs of sums, their alphas
// (a0, a0, a2, a2 | a1, a1, a3, a3) divided once.
__attribute__((target("avx2"))) void sampleFour(const float* const* p, const std::ptrdiff_t* offsets,
                                                 const __m256* weights, float* to) {
    const __m256 first = pairSums(p[0], p[1], offsets, weights, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
    const __m256 second = pairSums(p[2], p[3], offsets, weights, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3));
    const __m256 inverse = inverseAlphas(_mm256_shuffle_ps(first, second, 0xff));
    storePair(first, _mm256_shuffle_ps(inverse, inverse, 0x00), to);
    storePair(second, _mm256_shuffle_ps(inverse, inverse, 0xaa), to + 8);
}

// A row of samples with AVX2, eight or four at a time where they lie inside the buffer, else one
// by one: sampleInside's operations on the same floats (no fused multiply-add), positions in
// double lanes, weights in float lanes, two pixels' channels in one register, one division for
// eight alphas.
__attribute__((target("avx2"))) void sampleRowFourAtATime(const PixelBuffer& src, const float* xy,
                                                           std::int64_t count, float* d) {
    const __m256i firstPair = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i secondPair = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    const std::ptrdiff_t offsets[4] = {0, 4, src.rowStride, src.rowStride + 4};
    auto oneByOne = [&](std::int64_t from, std::int64_t n, float* to) {
        for (std::int64_t k = 0; k < n; ++k) sampleAt(src, xy[2 * (from + k)], xy[2 * (from + k) + 1], to + 4 * k);
    };
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8, d += 32) {
        const float* p[8];
        __m256 low[4], high[4];
        const bool lowInside = prepareFour(src, xy + 2 * i, p, low);
        const bool highInside = prepareFour(src, xy + 2 * i + 8, p + 4, high);
        if (lowInside && highInside) {
            const __m256 s0 = pairSums(p[0], p[1], offsets, low, firstPair);
            const __m256 s1 = pairSums(p[2], p[3], offsets, low, secondPair);
            const __m256 s2 = pairSums(p[4], p[5], offsets, high, firstPair);
            const __m256 s3 = pairSums(p[6], p[7], offsets, high, secondPair);
            // (a0, a4, a2, a6 | a1, a5, a3, a7)
            const __m256 inverse = inverseAlphas(
                _mm256_blend_ps(_mm256_shuffle_ps(s0, s1, 0xff), _mm256_shuffle_ps(s2, s3, 0xff), 0xaa));
            storePair(s0, _mm256_shuffle_ps(inverse, inverse, 0x00), d);
            storePair(s1, _mm256_shuffle_ps(inverse, inverse, 0xaa), d + 8);
            storePair(s2, _mm256_shuffle_ps(inverse, inverse, 0x55), d + 16);
            storePair(s3, _mm256_shuffle_ps(inverse, inverse, 0xff), d + 24);
            continue;
        }
        if (lowInside) sampleFour(p, offsets, low, d);
        else oneByOne(i, 4, d);
        if (highInside) sampleFour(p + 4, offsets, high, d + 16);
        else oneByOne(i + 4, 4, d + 16);
    }
    for (; i + 4 <= count; i += 4, d += 16) {
        const float* p[4];
        __m256 weights[4];
        if (prepareFour(src, xy + 2 * i, p, weights)) sampleFour(p, offsets, weights, d);
        else oneByOne(i, 4, d);
    }
    oneByOne(i, count - i, d);
}
#endif

} // namespace

void WarpKernelNode::evaluate(const PixelBuffer& out, std::span<const PixelBuffer> in) const {
    const PixelBuffer& src = in[0];
    std::vector<float> xy(std::size_t(out.rect.width) * 2);
#if defined(__x86_64__)
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif
    for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y) {
        function_(xy.data(), flat_.data(), int(flat_.size()), int(out.rect.width), float(out.rect.x), float(y));
        float* d = out.row(y);
#if defined(__x86_64__)
        if (avx2) {
            sampleRowFourAtATime(src, xy.data(), out.rect.width, d);
            continue;
        }
#endif
        for (std::int64_t i = 0; i < out.rect.width; ++i, d += 4) sampleAt(src, xy[2 * i], xy[2 * i + 1], d);
    }
}

nlohmann::json WarpKernelNode::arguments() const { return {{"kernel", name_}, {"arguments", flat_}}; }

} // namespace platform::image::detail
