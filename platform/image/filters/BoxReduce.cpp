#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "platform/image/BuiltinNodes.h"
#include "platform/image/Filters.h"
#include "platform/image/Node.h"
#include "platform/image/TargetClones.h"
#include "platform/image/WideRegisters.h"

namespace platform::image {

namespace {

// A row of output pixels whose blocks are opaque: d pixel x = float(s / area) in each channel,
// s the sum in double of the block's pixels row after row (rows[0] ... rows[f - 1], the block's
// first pixel f x along each), left to right; the f rows read side by side, so no row of sums
// goes to memory between them. False, leaving d unfinished, when an alpha of the blocks is not
// 1. The x86-64-v3 form (chosen at load time) keeps a pixel's four sums in one register and
// divides them at once: the same sums and correctly rounded quotients.
#if VZ_TARGET_VERSIONS
__attribute__((target("default")))
#endif
bool opaqueMeans(const float* const* rows, std::int64_t width, std::int64_t f, double area, float* d) {
    bool opaque = true;
    for (std::int64_t x = 0; x < width; ++x, d += 4) {
        double s[4] = {0, 0, 0, 0};
        for (std::int64_t j = 0; j < f; ++j) {
            const float* p = rows[j] + 4 * f * x;
            for (std::int64_t k = 0; k < f; ++k, p += 4) {
                opaque &= p[3] == 1.0f;
                for (int c = 0; c < 4; ++c) s[c] += p[c];
            }
        }
        for (int c = 0; c < 4; ++c) d[c] = float(s[c] / area);
    }
    return opaque;
}

#if VZ_TARGET_VERSIONS
__attribute__((target("arch=x86-64-v3"))) bool opaqueMeans(const float* const* rows, std::int64_t width,
                                                            std::int64_t f, double area, float* d) {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m256d divisor = _mm256_set1_pd(area);
    __m128 alphaIsOne = _mm_castsi128_ps(_mm_set1_epi32(-1));
    // The source a little ahead of the blocks summed, row by row (each row its own stream).
    constexpr std::int64_t ahead = 256;
    for (std::int64_t x = 0; x < width; ++x, d += 4) {
        __m256d s = _mm256_setzero_pd();
        for (std::int64_t j = 0; j < f; ++j) {
            const float* p = rows[j] + 4 * f * x;
            _mm_prefetch(reinterpret_cast<const char*>(p) + ahead * 4, _MM_HINT_T0);
            for (std::int64_t k = 0; k < f; ++k, p += 4) {
                const __m128 v = _mm_loadu_ps(p);
                alphaIsOne = _mm_and_ps(alphaIsOne, _mm_cmpeq_ps(v, one));
                s = _mm256_add_pd(s, _mm256_cvtps_pd(v));
            }
        }
        _mm_storeu_ps(d, _mm256_cvtpd_ps(_mm256_div_pd(s, divisor)));
    }
    // Lane 3 holds whether every alpha was 1.
    return (_mm_movemask_ps(alphaIsOne) & 8) != 0;
}

// The x86-64-v3 form's sums and quotients, two output pixels a register (lanes 0-3 and 4-7) and
// two registers side by side: each pixel's chain of adds is as long as before, but four run at
// once in half the instructions; every line of the source asked for 2 KB ahead. The last pixels
// one at a time, as the x86-64-v3 form.
VZ_WIDE bool opaqueMeansWide(const float* const* rows, std::int64_t width, std::int64_t f, double area, float* d) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m512d divisor = _mm512_set1_pd(area);
    __mmask8 alphaIsOne = 0xff;
    constexpr std::int64_t ahead = 512;
    std::int64_t x = 0;
    for (; x + 4 <= width; x += 4, d += 16) {
        __m512d s0 = _mm512_setzero_pd(), s1 = _mm512_setzero_pd();
        for (std::int64_t j = 0; j < f; ++j) {
            const float* p = rows[j] + 4 * f * x;
            for (std::int64_t line = 0; line < 16 * f; line += 16)
                _mm_prefetch(reinterpret_cast<const char*>(p + line + ahead), _MM_HINT_T0);
            for (std::int64_t k = 0; k < f; ++k, p += 4) {
                const __m256 v0 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 4 * f), 1);
                const __m256 v1 =
                    _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 8 * f)), _mm_loadu_ps(p + 12 * f), 1);
                alphaIsOne &= _mm256_cmp_ps_mask(v0, one, _CMP_EQ_OQ) & _mm256_cmp_ps_mask(v1, one, _CMP_EQ_OQ);
                // The zero-masked forms with every lane kept: plain conversions (the unmasked
                // intrinsics trip GCC 12's uninitialised-value warning).
                s0 = _mm512_add_pd(s0, _mm512_maskz_cvtps_pd(0xff, v0));
                s1 = _mm512_add_pd(s1, _mm512_maskz_cvtps_pd(0xff, v1));
            }
        }
        _mm256_storeu_ps(d, _mm512_maskz_cvtpd_ps(0xff, _mm512_div_pd(s0, divisor)));
        _mm256_storeu_ps(d + 8, _mm512_maskz_cvtpd_ps(0xff, _mm512_div_pd(s1, divisor)));
    }
    for (; x < width; ++x, d += 4) {
        __m256d s = _mm256_setzero_pd();
        for (std::int64_t j = 0; j < f; ++j) {
            const float* p = rows[j] + 4 * f * x;
            for (std::int64_t k = 0; k < f; ++k, p += 4) {
                const __m128 v = _mm_loadu_ps(p);
                alphaIsOne &= _mm_cmp_ps_mask(v, _mm256_castps256_ps128(one), _CMP_EQ_OQ) | 0xf0;
                s = _mm256_add_pd(s, _mm256_cvtps_pd(v));
            }
        }
        _mm_storeu_ps(d, _mm256_cvtpd_ps(_mm256_div_pd(s, _mm256_set1_pd(area))));
    }
    // Lanes 3 and 7 hold whether every alpha was 1.
    return (alphaIsOne & 0x88) == 0x88;
}
#endif

bool widestOpaqueMeans(const float* const* rows, std::int64_t width, std::int64_t f, double area, float* d) {
#if VZ_TARGET_VERSIONS
    if (hasWideRegisters()) return opaqueMeansWide(rows, width, f, area, d);
#endif
    return opaqueMeans(rows, width, f, area, d);
}

// The blocks' means (widestOpaqueMeans, with its layout) of count blocks; where an alpha is not
// 1, the alpha-weighted means: colour times alpha and alpha summed, then divided by alpha. A
// block's sums in the same order either way: its rows, each from the left.
void blockMeans(const float* const* rows, std::int64_t count, std::int64_t f, double area, float* d) {
    if (widestOpaqueMeans(rows, count, f, area, d)) return;
    for (std::int64_t x = 0; x < count; ++x, d += 4) {
        double s[4] = {0, 0, 0, 0};
        for (std::int64_t j = 0; j < f; ++j) {
            const float* p = rows[j] + 4 * f * x;
            for (std::int64_t k = 0; k < f; ++k, p += 4) {
                const double a = p[3];
                s[0] += p[0] * a;
                s[1] += p[1] * a;
                s[2] += p[2] * a;
                s[3] += a;
            }
        }
        float rgba[4] = {float(s[0] / area), float(s[1] / area), float(s[2] / area), float(s[3] / area)};
        unpremultiply(rgba);
        std::copy(rgba, rgba + 4, d);
    }
}

std::int64_t floorDivided(std::int64_t v, std::int64_t f) { return v >= 0 ? v / f : -((-v + f - 1) / f); }

// Each output pixel the alpha-weighted mean of the factor x factor input pixels it covers, the
// input read only within source (whole pixels): places of a block past it read its edge.
class BoxReduceNode final : public Node {
public:
    // With through, a colour kernel of the input alone: the blocks of its output are averaged,
    // each row of them made from the input as the reduction reaches it.
    BoxReduceNode(const Image& input, const IntRect& extent, const IntRect& source, int factor,
                  std::shared_ptr<const detail::ColorKernelNode> through = nullptr)
        : Node(Rect::fromInt(extent), {input}), source_(source), factor_(factor), through_(std::move(through)) {}

    Rect regionOfInterest(std::size_t, const Rect& r) const override {
        return Rect::fromInt(clampedBlockSources(r.integralClamped(), factor_, source_));
    }

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        const std::int64_t f = factor_;
        const IntRect& o = output.rect;
        if (o.isEmpty()) return;
        const IntRect read = clampedBlockSources(o, factor_, source_);
        auto column = [&](std::int64_t x) { return std::clamp(x, source_.x, source_.maxX() - 1); };
        auto line = [&](std::int64_t y) { return std::clamp(y, source_.y, source_.maxY() - 1); };
        // The blocks wholly inside the source along x: their rows read in place.
        const std::int64_t inFrom = std::clamp(-floorDivided(-source_.x, f), o.x, o.maxX());
        const std::int64_t inTo = std::clamp(floorDivided(source_.maxX(), f), inFrom, o.maxX());
        std::vector<const float*> rows(static_cast<std::size_t>(f)), at(rows.size());
        const double area = double(f * f);
        thread_local std::vector<float> made, edge;
        edge.resize(std::size_t(f * f) * 4);
        for (std::int64_t y = o.y; y < o.maxY(); ++y) {
            PixelBuffer in = inputs[0];
            if (through_) {
                // The kernel's rows of this row's blocks, in cache as they are summed.
                const IntRect rect{read.x, line(y * f), read.width, line(y * f + f - 1) - line(y * f) + 1};
                made.resize(std::size_t(rect.area()) * 4);
                in = PixelBuffer{rect, made.data(), rect.width * 4};
                through_->evaluate(in, inputs.first(1));
            }
            for (std::int64_t j = 0; j < f; ++j) rows[std::size_t(j)] = in.row(line(y * f + j));
            float* d = output.row(y);
            if (inTo > inFrom) {
                for (std::size_t j = 0; j < rows.size(); ++j) at[j] = rows[j] + 4 * (inFrom * f - in.rect.x);
                blockMeans(at.data(), inTo - inFrom, f, area, d + 4 * (inFrom - o.x));
            }
            // Blocks reaching past the source's edges, their places gathered.
            for (std::int64_t x = o.x; x < o.maxX(); ++x) {
                if (x == inFrom) x = inTo;
                if (x == o.maxX()) break;
                for (std::int64_t j = 0; j < f; ++j) {
                    float* e = edge.data() + 4 * f * j;
                    for (std::int64_t k = 0; k < f; ++k)
                        std::copy_n(rows[std::size_t(j)] + 4 * (column(x * f + k) - in.rect.x), 4, e + 4 * k);
                    at[std::size_t(j)] = e;
                }
                blockMeans(at.data(), 1, f, area, d + 4 * (x - o.x));
            }
        }
    }

    std::string operation() const override { return "boxReduce"; }
    bool describesResult() const override { return true; }
    // Each output pixel sums its own block in a fixed order.
    bool independentOfTiles() const override { return true; }
    nlohmann::json arguments() const override {
        if (!through_) return {{"factor", factor_}};
        return {{"factor", factor_}, {"through", through_->arguments()}};
    }
    std::string resultDetails() const override { return through_ ? through_->resultDetails() : std::string(); }

private:
    IntRect source_;
    int factor_;
    std::shared_ptr<const detail::ColorKernelNode> through_;
};

}  // namespace

IntRect edgeClampedBlocks(const IntRect& extent, int factor) {
    const std::int64_t f = factor;
    const std::int64_t x = floorDivided(extent.x, f) - 1, y = floorDivided(extent.y, f) - 1;
    return {x, y, -floorDivided(-extent.maxX(), f) + 1 - x, -floorDivided(-extent.maxY(), f) + 1 - y};
}

IntRect clampedBlockSources(const IntRect& r, int factor, const IntRect& extent) {
    if (r.isEmpty() || extent.isEmpty()) return {};
    const std::int64_t f = factor;
    auto along = [f](std::int64_t from, std::int64_t to, std::int64_t low, std::int64_t high) {
        return std::pair{std::clamp(from * f, low, high - 1), std::clamp(to * f - 1, low, high - 1)};
    };
    const auto [x0, x1] = along(r.x, r.maxX(), extent.x, extent.maxX());
    const auto [y0, y1] = along(r.y, r.maxY(), extent.y, extent.maxY());
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

Image boxReduced(const Image& input, int factor) {
    const Rect e = input.extent();
    if (factor < 2 || input.isEmpty() || e.isInfinite()) return input;
    const double left = std::ceil(e.x / factor), bottom = std::ceil(e.y / factor);
    const double right = std::floor(e.maxX() / factor), top = std::floor(e.maxY() / factor);
    if (!(right - left >= 1 && top - bottom >= 1) || right - left > 1e9 || top - bottom > 1e9) return Image();
    const IntRect inner{std::int64_t(left), std::int64_t(bottom), std::int64_t(right - left), std::int64_t(top - bottom)};
    // Whole blocks inside the extent: none of their places is clamped.
    return Image(std::make_shared<BoxReduceNode>(input, inner, e.integralClamped(), factor));
}

Image edgeClampedBoxReduced(const Image& input, int factor) {
    const Rect e = input.extent();
    if (factor < 2 || input.isEmpty() || e.isInfinite()) return input;
    const auto whole = e.integral();
    if (!whole || Rect::fromInt(*whole) != e || whole->width > 1e9 || whole->height > 1e9)
        return boxReduced(input, factor);
    return Image(std::make_shared<BoxReduceNode>(input, edgeClampedBlocks(*whole, factor), *whole, factor));
}

Image edgeClampedBoxReducedThrough(const Image& kernelOutput, int factor) {
    const Image reduced = edgeClampedBoxReduced(kernelOutput, factor);
    auto kernel = std::dynamic_pointer_cast<const detail::ColorKernelNode>(kernelOutput.node());
    if (!kernel || kernel->inputs().size() != 1 || kernel->inputs()[0].extent() != kernelOutput.extent())
        return reduced;
    const auto blocks = reduced.extent().integral();
    if (!blocks || reduced.isEmpty() || reduced.node() == kernelOutput.node()) return reduced;
    return Image(std::make_shared<BoxReduceNode>(kernel->inputs()[0], *blocks, kernelOutput.extent().integralClamped(),
                                                 factor, std::move(kernel)));
}

}  // namespace platform::image
