#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "platform/image/Filters.h"
#include "platform/image/Node.h"
#include "platform/image/TargetClones.h"
#include "platform/image/math/Prefetch.h"

namespace platform::image {

namespace {

// sums[4 x + c] += channel c of pixels f x ... f x + f - 1 of row p, in that order, for x below
// width; false when an alpha among them is not 1. The x86-64-v3 form (chosen at load time) keeps
// a pixel's four sums in one register: the same sums in the same order.
#if VZ_TARGET_VERSIONS
__attribute__((target("default")))
#endif
bool addRow(const float* p, std::int64_t width, std::int64_t f, double* sums) {
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 alphaIsOne = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (std::int64_t x = 0; x < width; ++x) {
        double* s = sums + x * 4;
        __m128d low = _mm_loadu_pd(s), high = _mm_loadu_pd(s + 2);
        for (std::int64_t k = 0; k < f; ++k, p += 4) {
            const __m128 v = _mm_loadu_ps(p);
            alphaIsOne = _mm_and_ps(alphaIsOne, _mm_cmpeq_ps(v, one));
            low = _mm_add_pd(low, _mm_cvtps_pd(v));
            high = _mm_add_pd(high, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
        }
        _mm_storeu_pd(s, low);
        _mm_storeu_pd(s + 2, high);
    }
    return (_mm_movemask_ps(alphaIsOne) & 8) != 0;
#else
    bool opaque = true;
    for (std::int64_t x = 0; x < width; ++x) {
        double* s = sums + x * 4;
        for (std::int64_t k = 0; k < f; ++k, p += 4) {
            opaque &= p[3] == 1.0f;
            for (int c = 0; c < 4; ++c) s[c] += p[c];
        }
    }
    return opaque;
#endif
}

#if VZ_TARGET_VERSIONS
__attribute__((target("arch=x86-64-v3"))) bool addRow(const float* p, std::int64_t width, std::int64_t f,
                                                       double* sums) {
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 alphaIsOne = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (std::int64_t x = 0; x < width; ++x) {
        __m256d s = _mm256_loadu_pd(sums + 4 * x);
        for (std::int64_t k = 0; k < f; ++k, p += 4) {
            const __m128 v = _mm_loadu_ps(p);
            alphaIsOne = _mm_and_ps(alphaIsOne, _mm_cmpeq_ps(v, one));
            s = _mm256_add_pd(s, _mm256_cvtps_pd(v));
        }
        _mm256_storeu_pd(sums + 4 * x, s);
    }
    // Lane 3 holds whether every alpha was 1.
    return (_mm_movemask_ps(alphaIsOne) & 8) != 0;
}
#endif

// d pixel x = float(sums[4 x + c] / area) in each channel c, x below width: a pixel's four
// quotients in one register (one AVX division in the x86-64-v3 build, chosen at load time); the
// same correctly rounded quotients either way.
VZ_BASELINE_AND_X86_64_V3 void writeMeans(const double* sums, std::int64_t width, double area, float* d) {
    using Four = double __attribute__((vector_size(32)));
    using FourFloats = float __attribute__((vector_size(16)));
    for (std::int64_t x = 0; x < width; ++x) {
        Four s;
        std::memcpy(&s, sums + 4 * x, sizeof s);
        const FourFloats means = __builtin_convertvector(s / area, FourFloats);
        std::memcpy(d + 4 * x, &means, sizeof means);
    }
}

// Each output pixel the alpha-weighted mean of the factor x factor input pixels it covers.
class BoxReduceNode final : public Node {
public:
    BoxReduceNode(const Image& input, const IntRect& extent, int factor)
        : Node(Rect::fromInt(extent), {input}), factor_(factor) {}

    Rect regionOfInterest(std::size_t, const Rect& r) const override {
        const IntRect o = r.integralClamped();
        return Rect::fromInt({o.x * factor_, o.y * factor_, o.width * factor_, o.height * factor_});
    }

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        const PixelBuffer& in = inputs[0];
        const std::int64_t f = factor_;
        std::vector<double> sums(std::size_t(output.rect.width) * 4);
        for (std::int64_t y = output.rect.y; y < output.rect.maxY(); ++y) {
            // Opaque blocks (the usual case) sum the channels as they are: the same sums in the
            // same order, a weight of 1 changing nothing. Otherwise the row is summed again weighted.
            const bool opaque = sumOpaque(in, y, output.rect.x, output.rect.width, sums.data());
            if (!opaque) sumWeighted(in, y, output.rect.x, output.rect.width, sums.data());
            float* d = output.row(y);
            const double area = double(f * f);
            if (opaque) {
                writeMeans(sums.data(), output.rect.width, area, d);
                continue;
            }
            for (std::int64_t x = 0; x < output.rect.width; ++x, d += 4) {
                const double* s = sums.data() + x * 4;
                float rgba[4] = {float(s[0] / area), float(s[1] / area), float(s[2] / area), float(s[3] / area)};
                unpremultiply(rgba);
                std::copy(rgba, rgba + 4, d);
            }
        }
    }

    std::string operation() const override { return "boxReduce"; }
    bool describesResult() const override { return true; }
    nlohmann::json arguments() const override { return {{"factor", factor_}}; }

private:
    // The plain sums of the blocks of output row y, columns x0...x0 + width - 1; false when an
    // alpha in them is not 1 (the sums are then of no use).
    bool sumOpaque(const PixelBuffer& in, std::int64_t y, std::int64_t x0, std::int64_t width, double* sums) const {
        const std::int64_t f = factor_;
        std::fill(sums, sums + width * 4, 0.0);
        bool opaque = true;
        for (std::int64_t sy = y * f; sy < (y + 1) * f; ++sy) {
            if (sy + 1 < in.rect.maxY()) math::prefetchPixels(in.pixel(x0 * f, sy + 1), width * f);
            opaque &= addRow(in.pixel(x0 * f, sy), width, f, sums);
        }
        return opaque;
    }

    // The alpha-weighted sums (colour times alpha, and alpha).
    void sumWeighted(const PixelBuffer& in, std::int64_t y, std::int64_t x0, std::int64_t width, double* sums) const {
        const std::int64_t f = factor_;
        std::fill(sums, sums + width * 4, 0.0);
        for (std::int64_t sy = y * f; sy < (y + 1) * f; ++sy) {
            const float* p = in.pixel(x0 * f, sy);
            for (std::int64_t x = 0; x < width; ++x) {
                double* s = sums + x * 4;
                for (std::int64_t k = 0; k < f; ++k, p += 4) {
                    const double a = p[3];
                    s[0] += p[0] * a;
                    s[1] += p[1] * a;
                    s[2] += p[2] * a;
                    s[3] += a;
                }
            }
        }
    }

    int factor_;
};

}  // namespace

Image boxReduced(const Image& input, int factor) {
    const Rect e = input.extent();
    if (factor < 2 || input.isEmpty() || e.isInfinite()) return input;
    const double left = std::ceil(e.x / factor), bottom = std::ceil(e.y / factor);
    const double right = std::floor(e.maxX() / factor), top = std::floor(e.maxY() / factor);
    if (!(right - left >= 1 && top - bottom >= 1) || right - left > 1e9 || top - bottom > 1e9) return Image();
    const IntRect inner{std::int64_t(left), std::int64_t(bottom), std::int64_t(right - left), std::int64_t(top - bottom)};
    return Image(std::make_shared<BoxReduceNode>(input, inner, factor));
}

}  // namespace platform::image
