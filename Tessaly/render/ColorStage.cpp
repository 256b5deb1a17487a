// Vibrance and saturation, colour mixer, colour grading, dehaze, clarity and texture.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <atomic>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Tessaly/render/EdgeClampedBlur.h"
#include "Tessaly/render/ColorStage.h"
#include "Tessaly/render/KernelLibrary.h"
#include "platform/image/Filters.h"
#include "platform/image/Node.h"
#include "platform/image/PixelFormat.h"
#include "platform/image/WideRegisters.h"
#include "platform/image/math/Neighbourhood.h"
#include "recipe/HSLBand.h"

#include <nlohmann/json.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "platform/image/math/GaussianBlur.h"
#include "platform/memory/BlockPool.h"

namespace tessaly {

using platform::image::Image;
using Vector4 = std::array<double, 4>;

namespace {

double longSide(const Image& image) { return std::max(image.extent().width, image.extent().height); }

// The minimum over the disc of `radius` pixels of a colour kernel without plain arguments (the
// dark channel) over the image: the kernel runs on the rows the minimum reads, inside it, instead
// of into an image of its own (the same pixels: the minimum of that image).
class KernelMinimumNode final : public platform::image::Node {
public:
    KernelMinimumNode(const platform::image::ColorKernel& kernel, const Image& input, double radius)
        : Node(input.extent(), {input}), name_(kernel.name()), function_(kernel.function()), radius_(radius),
          reach_(int(std::floor(radius))) {}

    platform::image::Rect regionOfInterest(std::size_t, const platform::image::Rect& r) const override {
        return r.insetBy(-reach_, -reach_);
    }

    void evaluate(const platform::image::PixelBuffer& output,
                  std::span<const platform::image::PixelBuffer> inputs) const override {
        const platform::image::PixelBuffer& source = inputs[0];
        if (source.rect.isEmpty()) {
            for (std::int64_t y = output.rect.y; y < output.rect.maxY(); ++y)
                std::fill_n(output.row(y), output.rect.width * 4, 0.0f);
            return;
        }
        const platform::image::math::PixelValues values = [&](const float* pixels, int count, int column, int row,
                                                              float* out) {
            function_(out, &pixels, 1, nullptr, 0, count, float(source.rect.x + column), float(source.rect.y + row));
        };
        platform::image::math::morphologyMinimum(
            {source.data, int(source.rect.width), int(source.rect.height), source.rowStride},
            int(output.rect.x - source.rect.x), int(output.rect.y - source.rect.y),
            {output.data, int(output.rect.width), int(output.rect.height), output.rowStride}, radius_, values);
    }

    std::string operation() const override { return "morphologyMinimum"; }
    bool describesResult() const override { return true; }
    std::string resultDetails() const override { return platform::image::kernelAddressBytes(function_); }
    nlohmann::json arguments() const override { return {{"radius", radius_}, {"kernel", name_}}; }

private:
    std::string name_;
    VzColorSpanFunction function_;
    double radius_;
    int reach_;
};

// The dark channel of count pixels, as a grey minimum takes it: max(0, min(r, min(g, b))) with
// vz_dark_channel's comparisons (each the first operand where it holds, else the second: NaN
// passes as it does there), then NaN as +infinity and -0 as +0.
void darkChannelValues(const float* p, int count, float* out) {
    const float infinity = std::numeric_limits<float>::infinity();
    for (int i = 0; i < count; ++i, p += 4) {
        const float gb = p[1] < p[2] ? p[1] : p[2];
        const float lowest = p[0] < gb ? p[0] : gb;
        const float d = 0.0f > lowest ? 0.0f : lowest;
        out[i] = d == d ? d + 0.0f : infinity;
    }
}

#if defined(__x86_64__)
// The same eight pixels a step (minps and maxps make the same comparisons).
__attribute__((target("avx2"))) void darkChannelValuesAVX2(const float* p, int count, float* out) {
    const __m256 zero = _mm256_setzero_ps(), infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int i = 0;
    for (; i + 8 <= count; i += 8, p += 32) {
        const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8), v2 = _mm256_loadu_ps(p + 16),
                     v3 = _mm256_loadu_ps(p + 24);
        // Channels of pixels (0, 2, 4, 6 | 1, 3, 5, 7).
        const __m256 rg01 = _mm256_unpacklo_ps(v0, v1), ba01 = _mm256_unpackhi_ps(v0, v1);
        const __m256 rg23 = _mm256_unpacklo_ps(v2, v3), ba23 = _mm256_unpackhi_ps(v2, v3);
        const __m256 r = _mm256_shuffle_ps(rg01, rg23, 0x44), g = _mm256_shuffle_ps(rg01, rg23, 0xee);
        const __m256 b = _mm256_shuffle_ps(ba01, ba23, 0x44);
        const __m256 d = _mm256_max_ps(zero, _mm256_min_ps(r, _mm256_min_ps(g, b)));
        const __m256 ordered = _mm256_blendv_ps(infinity, _mm256_add_ps(d, zero), _mm256_cmp_ps(d, d, _CMP_ORD_Q));
        _mm256_storeu_ps(out + i, _mm256_permutevar8x32_ps(ordered, order));
    }
    darkChannelValues(p, count - i, out + i);
}
#endif

#if defined(__x86_64__)
// Grey pixels (m, m, m, 1) of the means of 3 x 3 blocks, count blocks side by side (the first at
// rows[k], k = 0, 1, 2, for its rows) eight a step, each block's nine values summed in doubles
// in the scalar order (row by row, from the left) from 0; returns how many it did (a multiple of 8).
__attribute__((target("avx2"))) std::int64_t blockMeansOfThree(const float* const* rows, std::int64_t count,
                                                               double area, float* d) {
    // Three vectors of 24 values to the places 0, 3, 6, ... of each block (as rgb to planes).
    const __m256i firstOrder = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i secondOrder = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i thirdOrder = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    const __m256d divisor = _mm256_set1_pd(area);
    const __m256 one = _mm256_set1_ps(1.0f);
    std::int64_t x = 0;
    for (; x + 8 <= count; x += 8, d += 32) {
        __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
        for (int k = 0; k < 3; ++k) {
            const float* p = rows[k] + 3 * x;
            const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8), c = _mm256_loadu_ps(p + 16);
            const __m256 places[3] = {
                _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24), firstOrder),
                _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49), secondOrder),
                _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92), thirdOrder)};
            for (const __m256 v : places) {
                low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(v)));
                high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)));
            }
        }
        const __m256 means = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_div_pd(high, divisor)),
                                             _mm256_cvtpd_ps(_mm256_div_pd(low, divisor)));
        for (int k = 0; k < 4; ++k) {
            const __m256i lanes = _mm256_setr_epi32(2 * k, 2 * k, 2 * k, 2 * k, 2 * k + 1, 2 * k + 1, 2 * k + 1, 2 * k + 1);
            _mm256_storeu_ps(d + 8 * k, _mm256_blend_ps(_mm256_permutevar8x32_ps(means, lanes), one, 0x88));
        }
    }
    return x;
}
#endif

#if defined(__x86_64__)
VZ_WIDE_BEGIN
// darkChannelValuesAVX2 sixteen pixels a step.
VZ_WIDE void darkChannelValuesWide(const float* p, int count, float* out) {
    const __m512 zero = _mm512_setzero_ps(), infinity = _mm512_set1_ps(std::numeric_limits<float>::infinity());
    // Pixel 4m + l comes to lane 4l + m: back in order.
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    int i = 0;
    for (; i + 16 <= count; i += 16, p += 64) {
        const __m512 v0 = _mm512_loadu_ps(p), v1 = _mm512_loadu_ps(p + 16), v2 = _mm512_loadu_ps(p + 32),
                     v3 = _mm512_loadu_ps(p + 48);
        const __m512 rg01 = _mm512_unpacklo_ps(v0, v1), ba01 = _mm512_unpackhi_ps(v0, v1);
        const __m512 rg23 = _mm512_unpacklo_ps(v2, v3), ba23 = _mm512_unpackhi_ps(v2, v3);
        const __m512 r = _mm512_shuffle_ps(rg01, rg23, 0x44), g = _mm512_shuffle_ps(rg01, rg23, 0xee);
        const __m512 b = _mm512_shuffle_ps(ba01, ba23, 0x44);
        const __m512 d = _mm512_max_ps(zero, _mm512_min_ps(r, _mm512_min_ps(g, b)));
        const __m512 ordered = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(d, d, _CMP_ORD_Q), infinity, _mm512_add_ps(d, zero));
        _mm512_storeu_ps(out + i, _mm512_permutexvar_ps(order, ordered));
    }
    darkChannelValuesAVX2(p, count - i, out + i);
}

// blockMeansOfThree sixteen blocks a step (the same sums in the same order); returns how many it
// did (a multiple of 8: eight more by blockMeansOfThree).
VZ_WIDE std::int64_t blockMeansOfThreeWide(const float* const* rows, std::int64_t count, double area, float* d) {
    // Place j of block i is value 3 i + j of the 48: from the first 32, then from the last 16.
    alignas(64) int indices[2][3][16];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 16; ++i) {
            const int e = 3 * i + j;
            indices[0][j][i] = e < 32 ? e : 0;
            indices[1][j][i] = e < 32 ? i : 16 + e - 32;
        }
    __m512i first[3], second[3];
    for (int j = 0; j < 3; ++j) {
        first[j] = _mm512_load_si512(indices[0][j]);
        second[j] = _mm512_load_si512(indices[1][j]);
    }
    const __m512d divisor = _mm512_set1_pd(area);
    const __m512 one = _mm512_set1_ps(1.0f);
    std::int64_t x = 0;
    for (; x + 16 <= count; x += 16, d += 64) {
        __m512d low = _mm512_setzero_pd(), high = _mm512_setzero_pd();
        for (int k = 0; k < 3; ++k) {
            const float* p = rows[k] + 3 * x;
            const __m512 a = _mm512_loadu_ps(p), b = _mm512_loadu_ps(p + 16), c = _mm512_loadu_ps(p + 32);
            for (int j = 0; j < 3; ++j) {
                const __m512 v = _mm512_permutex2var_ps(_mm512_permutex2var_ps(a, first[j], b), second[j], c);
                low = _mm512_add_pd(low, _mm512_cvtps_pd(_mm512_castps512_ps256(v)));
                high = _mm512_add_pd(high, _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1))));
            }
        }
        const __m512 means = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(_mm512_div_pd(low, divisor))),
                                                _mm512_cvtpd_ps(_mm512_div_pd(high, divisor)), 1);
        for (int k = 0; k < 4; ++k) {
            const __m512i lanes = _mm512_add_epi32(_mm512_set1_epi32(4 * k),
                                                   _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
            _mm512_storeu_ps(d + 16 * k, _mm512_mask_blend_ps(0x8888, _mm512_permutexvar_ps(lanes, means), one));
        }
    }
    const float* const rest[3] = {rows[0] + 3 * x, rows[1] + 3 * x, rows[2] + 3 * x};
    return x + blockMeansOfThree(rest, count - x, area, d);
}
VZ_WIDE_END
#endif

// The reduced copy of the dark channel's minimum (KernelMinimumNode's with vz_dark_channel) that
// dehaze's guide is blurred on: edgeClampedBoxReduced of the minimum, the minimum's edge pixels
// repeated into the blocks past extent. The dark channel goes straight into the minimum's rows of
// one value per pixel, and the minimum is made for the tile's blocks and summed there: no images
// of four channels and no copies of the image's edges. The same sums in the same order as the
// reduction's, so the same pixels.
class ReducedDarkChannelMinimumNode final : public platform::image::Node {
public:
    ReducedDarkChannelMinimumNode(const Image& image, const platform::image::IntRect& extent, double radius, int factor)
        : Node(platform::image::Rect::fromInt(platform::image::edgeClampedBlocks(extent, factor)), {image}),
          extent_(extent), radius_(radius), reach_(int(std::floor(radius))), factor_(factor) {}

    platform::image::Rect regionOfInterest(std::size_t, const platform::image::Rect& r) const override {
        const platform::image::IntRect o = r.integralClamped();
        if (o.isEmpty()) return {};
        const platform::image::IntRect m = minimumRect(o);
        return platform::image::Rect::fromInt(
            platform::image::IntRect{m.x - reach_, m.y - reach_, m.width + 2 * reach_, m.height + 2 * reach_}.intersection(
                extent_));
    }

    void evaluate(const platform::image::PixelBuffer& output,
                  std::span<const platform::image::PixelBuffer> inputs) const override {
        const platform::image::IntRect& o = output.rect;
        if (o.isEmpty()) return;
        const platform::image::PixelBuffer& source = inputs[0];
        const platform::image::IntRect m = minimumRect(o);
        // The minimum's values over m, one per pixel (not thread_local: the minimum's own
        // parallel loops may run another tile's evaluation on this thread meanwhile).
        const auto block = platform::memory::BlockPool::scratch().take(std::size_t(m.area()) * sizeof(float));
        float* plane = reinterpret_cast<float*>(block.get());
#if defined(__x86_64__)
        static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
        const bool wider = platform::image::hasWideRegisters();
        auto dark = wider ? darkChannelValuesWide : avx2 ? darkChannelValuesAVX2 : darkChannelValues;
#else
        auto dark = darkChannelValues;
#endif
        const platform::image::math::GreyValues values = [dark](const float* pixels, int count, int, int, float* out) {
            dark(pixels, count, out);
        };
        platform::image::math::greyMorphologyMinimum(
            {source.data, int(source.rect.width), int(source.rect.height), source.rowStride}, int(m.x - source.rect.x),
            int(m.y - source.rect.y), int(m.width), int(m.height), radius_, values, plane, m.width);
        // Each block's sum in the reduction's order: its rows, each from the left; places past the
        // extent read its edge. Blocks wholly inside along x (from column inside.first on, up to
        // inside.second) read their rows without the clamp, three-wide ones eight a step.
        const std::int64_t f = factor_;
        thread_local std::vector<std::int64_t> columns;
        thread_local std::vector<double> sums;
        columns.resize(std::size_t(o.width * f));
        for (std::int64_t i = 0; i < o.width * f; ++i)
            columns[std::size_t(i)] = std::clamp(o.x * f + i, extent_.x, extent_.maxX() - 1) - m.x;
        sums.resize(std::size_t(o.width));
        const std::int64_t insideFrom = std::clamp((extent_.x - o.x * f + f - 1) / f, std::int64_t(0), o.width);
        const std::int64_t insideTo = std::clamp((extent_.maxX() - o.x * f) / f, insideFrom, o.width);
#if defined(__x86_64__)
        const bool wide = avx2 && f == 3;
#else
        const bool wide = false;
#endif
        const double area = double(f * f);
        const float* rows[3];
        for (std::int64_t y = o.y; y < o.maxY(); ++y) {
            std::fill(sums.begin(), sums.end(), 0.0);
            std::int64_t done = insideFrom;
            if (wide) {
                for (std::int64_t k = 0; k < 3; ++k)
                    rows[k] = plane + (std::clamp(y * f + k, extent_.y, extent_.maxY() - 1) - m.y) * m.width +
                              (o.x + insideFrom) * f - m.x;
#if defined(__x86_64__)
                done += (wider ? blockMeansOfThreeWide : blockMeansOfThree)(rows, insideTo - insideFrom, area,
                                                                          output.pixel(o.x + insideFrom, y));
#endif
            }
            for (std::int64_t sy = y * f; sy < (y + 1) * f; ++sy) {
                const float* row = plane + (std::clamp(sy, extent_.y, extent_.maxY() - 1) - m.y) * m.width;
                for (std::int64_t x = 0; x < o.width; ++x) {
                    if (x == insideFrom) x = done;
                    if (x == o.width) break;
                    const std::int64_t* c = columns.data() + x * f;
                    double s = sums[std::size_t(x)];
                    for (std::int64_t k = 0; k < f; ++k) s += row[c[k]];
                    sums[std::size_t(x)] = s;
                }
            }
            float* d = output.row(y);
            for (std::int64_t x = 0; x < o.width; ++x) {
                if (x == insideFrom) x = done;
                if (x == o.width) break;
                const float mean = float(sums[std::size_t(x)] / area);
                d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = mean;
                d[4 * x + 3] = 1;
            }
        }
    }

    std::string operation() const override { return "boxReduce"; }
    bool describesResult() const override { return true; }
    // The minimum is exact and each block summed in a fixed order.
    bool independentOfTiles() const override { return true; }
    nlohmann::json arguments() const override {
        return {{"factor", factor_}, {"radius", radius_}, {"minimumOf", "vz_dark_channel"}};
    }

private:
    // The minimum's pixels that output rect o reads: its blocks, clamped to the extent.
    platform::image::IntRect minimumRect(const platform::image::IntRect& o) const {
        return platform::image::clampedBlockSources(o, factor_, extent_);
    }

    platform::image::IntRect extent_;
    double radius_;
    int reach_;
    int factor_;
};

// Below this sigma dehaze's guides are blurred at full resolution (edgeClampedBlur reduces them
// from twice its 8 reduced pixels on), and for images this small dehaze is made in one piece.
constexpr double kWholeDehazeSigma = 16;

// The dehaze kernel over rows of output, a span at a time, with the atmospheric light as a span
// of its own (filled once); its plane form (planes, where there is one) with the guide's greys
// and the light's one pixel as they are.
class DehazeSpans {
public:
    DehazeSpans(VzColorSpanFunction dehaze, VzColorSpanFunction planes, float amount, const std::array<float, 4>& light)
        : dehaze_(dehaze), planes_(planes), amount_(amount) {
        for (std::size_t i = 0; i < lights_.size(); ++i) lights_[i] = light[i % 4];
    }

    // Row y, with the row's grey guide values (one per pixel, from the row's first column).
    void row(const platform::image::PixelBuffer& output, const platform::image::PixelBuffer& image, std::int64_t y,
             const float* guideRow) {
        const platform::image::IntRect& o = output.rect;
        for (std::int64_t x = o.x; x < o.maxX(); x += span) {
            const int count = int(std::min(span, o.maxX() - x));
            if (planes_)
                platform::image::math::settledLuminanceRow(guideRow + (x - o.x), guide_.data(), count);
            else
                platform::image::math::spreadLuminanceRow(guideRow + (x - o.x), guide_.data(), count);
            const float* pointers[3] = {image.pixel(x, y), guide_.data(), lights_.data()};
            (planes_ ? planes_ : dehaze_)(output.pixel(x, y), pointers, 3, &amount_, 1, count, float(x), float(y));
        }
    }

private:
    static constexpr std::int64_t span = 256;
    VzColorSpanFunction dehaze_, planes_;
    float amount_;
    std::array<float, 4 * span> guide_, lights_;
};

// Dehaze over the whole of a small image at once: the dark channel's minimum over a disc, its
// blur, the brightest colour of the image blurred, then the kernel. The blurs' tiles would each
// recompute the minimum over margins of six sigma, several times the image's area, and a guide
// held between passes would be rounded to half floats, which the transmission's division
// magnifies where the haze is dense. The blurs are of the whole image with its edges repeated.
class WholeDehazeNode final : public platform::image::Node {
public:
    WholeDehazeNode(const platform::image::ColorKernel& darkChannel, const platform::image::ColorKernel& dehaze,
                    const platform::image::ColorKernel* planes, const Image& image,
                    const platform::image::IntRect& extent, double radius, double amount)
        : Node(platform::image::Rect::fromInt(extent), {image.clampedToExtent()}), darkChannel_(darkChannel.function()),
          dehaze_(dehaze.function()), planes_(planes ? planes->function() : nullptr), extent_(extent), radius_(radius),
          amount_(float(amount)), reach_(int(std::floor(radius))) {}

    Evaluation evaluation() const override { return Evaluation::whole; }
    platform::image::Rect regionOfInterest(std::size_t, const platform::image::Rect&) const override {
        return platform::image::Rect::fromInt(extent_).insetBy(-reach_, -reach_);
    }

    void evaluate(const platform::image::PixelBuffer& output,
                  std::span<const platform::image::PixelBuffer> inputs) const override {
        namespace math = platform::image::math;
        const platform::image::PixelBuffer& source = inputs[0];
        const platform::image::PixelBuffer image = source.window(extent_);
        const int width = int(extent_.width), height = int(extent_.height);
        const std::ptrdiff_t stride = 4 * std::ptrdiff_t(width);
        const double sigma = 2 * radius_;
        auto& pool = platform::memory::BlockPool::shared();
        // The minimum (grey RGBA), then its blurred plane.
        const auto block = pool.take(std::size_t(height) * std::size_t(stride) * sizeof(float));
        const auto planeBlock = pool.take(std::size_t(height) * std::size_t(width) * sizeof(float));
        float* scratch = reinterpret_cast<float*>(block.get());
        float* plane = reinterpret_cast<float*>(planeBlock.get());
        constexpr int band = 32;
        const int bands = (height + band - 1) / band;

        const math::PixelValues values = [&](const float* pixels, int count, int column, int row, float* out) {
            darkChannel_(out, &pixels, 1, nullptr, 0, count, float(source.rect.x + column), float(source.rect.y + row));
        };
        tbb::parallel_for(0, bands, [&](int b) {
            const int y0 = b * band, rows = std::min(band, height - y0);
            math::morphologyMinimum({source.data, int(source.rect.width), int(source.rect.height), source.rowStride},
                                    int(extent_.x - source.rect.x), int(extent_.y + y0 - source.rect.y),
                                    {scratch + y0 * stride, width, rows, stride}, radius_, values);
        });
        // The minimum is grey and opaque: its luminance is its value, and its plane is blurred.
        if (!math::luminanceGaussianBlurPlane({scratch, width, height, stride}, 0, 0, width, height, plane, sigma))
            throw std::logic_error("dehaze: the dark channel's minimum is not opaque");

        // The atmospheric light: each channel's maximum of the image blurred, from a copy averaged
        // down 2 x 2 (the blur's cost along rows is the recursion's latency, pixel after pixel)
        // and blurred by what remains of sigma. NaN is passed over as areaMaximum does; the bands'
        // maxima are combined in order, so -0 and +0 come out the same whatever thread ends first.
        const int halfWidth = (width + 1) / 2, halfHeight = (height + 1) / 2;
        const std::ptrdiff_t halfStride = 4 * std::ptrdiff_t(halfWidth);
        const auto halfBlock = pool.take(2 * std::size_t(halfHeight) * std::size_t(halfStride) * sizeof(float));
        float* half = reinterpret_cast<float*>(halfBlock.get());
        float* halfBlurred = half + halfHeight * halfStride;
        tbb::parallel_for(0, (halfHeight + band - 1) / band, [&](int b) {
            for (int j = b * band; j < std::min(halfHeight, (b + 1) * band); ++j) {
                const float* upper = image.pixel(extent_.x, extent_.y + 2 * j);
                const float* lower = 2 * j + 1 < height ? upper + image.rowStride : upper;
                float* d = half + j * halfStride;
                for (int i = 0; i < halfWidth; ++i, d += 4) {
                    const int right = 2 * i + 1 < width ? 2 * i + 1 : 2 * i;
                    for (int c = 0; c < 4; ++c)
                        d[c] = 0.25f * ((upper[8 * i + c] + upper[4 * right + c]) +
                                        (lower[8 * i + c] + lower[4 * right + c]));
                }
            }
        });
        const double halfSigma = std::sqrt(std::max(sigma * sigma - 4.0 / 12, 0.0)) / 2;
        math::gaussianBlur({half, halfWidth, halfHeight, halfStride}, 0, 0,
                           {halfBlurred, halfWidth, halfHeight, halfStride}, halfSigma);
        using Colour = std::array<float, 4>;
        const int halfBands = (halfHeight + band - 1) / band;
        std::vector<Colour> maxima(std::size_t(halfBands), Colour{-INFINITY, -INFINITY, -INFINITY, -INFINITY});
        tbb::parallel_for(0, halfBands, [&](int b) {
            Colour& m = maxima[std::size_t(b)];
            for (int j = b * band; j < std::min(halfHeight, (b + 1) * band); ++j) {
                const float* p = halfBlurred + j * halfStride;
                for (int i = 0; i < halfWidth; ++i, p += 4)
                    for (std::size_t c = 0; c < 4; ++c) m[c] = std::max(m[c], p[c]);
            }
        });
        Colour light = maxima.front();
        for (const Colour& m : maxima)
            for (std::size_t c = 0; c < 4; ++c) light[c] = std::max(light[c], m[c]);

        const platform::image::IntRect& o = output.rect;
        using Rows = tbb::blocked_range<std::int64_t>;
        tbb::parallel_for(Rows(o.y, o.maxY(), 8), [&](const Rows& rows) {
            DehazeSpans spans(dehaze_, planes_, amount_, light);
            for (std::int64_t y = rows.begin(); y < rows.end(); ++y)
                spans.row(output, image, y, plane + (y - extent_.y) * width + (o.x - extent_.x));
        });
    }

    std::string operation() const override { return "dehaze"; }
    bool describesResult() const override { return true; }
    std::string resultDetails() const override {
        return platform::image::kernelAddressBytes(darkChannel_) + platform::image::kernelAddressBytes(dehaze_) +
               (planes_ ? platform::image::kernelAddressBytes(planes_) : std::string());
    }
    nlohmann::json arguments() const override {
        return {{"radius", radius_},
                {"amount", amount_},
                {"extent", {extent_.x, extent_.y, extent_.width, extent_.height}}};
    }

private:
    VzColorSpanFunction darkChannel_, dehaze_, planes_;
    platform::image::IntRect extent_;
    double radius_;
    float amount_;
    int reach_;
};

// A grey guide as a pair of half floats: r its value rounded to a half float, g what the rounding
// left, alpha 1. A buffer held in half floats between passes keeps both, so their sum is the
// value within a few 1e-7 of it, where the rounding of a single half float (up to a 2048th) would
// show through dehaze's division by the transmission. Evaluated whole, so the renderer hands it
// the guide in floats.
class HalfPairNode final : public platform::image::Node {
public:
    explicit HalfPairNode(const Image& guide) : Node(guide.extent(), {guide}) {}

    Evaluation evaluation() const override { return Evaluation::whole; }

    void evaluate(const platform::image::PixelBuffer& output,
                  std::span<const platform::image::PixelBuffer> inputs) const override {
        run(output, inputs, false);
    }
    void evaluateRoundedToHalves(const platform::image::PixelBuffer& output,
                                 std::span<const platform::image::PixelBuffer> inputs) const override {
        run(output, inputs, true);
    }

    std::string operation() const override { return "halfPair"; }
    bool describesResult() const override { return true; }

    // The pairs of each band of the guide's rows made as it is written.
    std::unique_ptr<platform::image::WholeInRows> wholeInRows(const platform::image::IntRect& output) const override {
        return std::make_unique<InRows>(output);
    }

private:
    // Output rows from ... to - 1; the residue rounded as it is made when round is set (the pair's
    // value is a half float already, 0 and 1 too), not in a pass over the output after.
    static void pairs(const platform::image::PixelBuffer& output, const platform::image::PixelBuffer& input,
                      std::int64_t from, std::int64_t to, bool round) {
        const platform::image::IntRect& o = output.rect;
        const std::size_t n = std::size_t(o.width);
        thread_local std::vector<float> pair;
        pair.resize(2 * n);
        float *high = pair.data(), *low = high + n;
        for (std::int64_t y = from; y < to; ++y) {
            const float* in = input.pixel(o.x, y);
            float* out = output.row(y);
            for (std::size_t i = 0; i < n; ++i) high[i] = in[4 * i];
            platform::image::roundToHalves(high, high, n);
            // Past the half floats' range (or infinite, NaN) the pair is the rounded value alone.
            for (std::size_t i = 0; i < n; ++i) low[i] = std::isfinite(high[i]) ? in[4 * i] - high[i] : 0.0f;
            if (round) platform::image::roundToHalves(low, low, n);
            for (std::size_t i = 0; i < n; ++i) {
                out[4 * i] = high[i];
                out[4 * i + 1] = low[i];
                out[4 * i + 2] = 0;
                out[4 * i + 3] = 1;
            }
        }
    }

    // Rows in parallel.
    static void run(const platform::image::PixelBuffer& output, std::span<const platform::image::PixelBuffer> inputs,
                    bool round) {
        using Rows = tbb::blocked_range<std::int64_t>;
        tbb::parallel_for(Rows(output.rect.y, output.rect.maxY(), 8),
                          [&](const Rows& rows) { pairs(output, inputs[0], rows.begin(), rows.end(), round); });
    }

    // Each band's rows of the output made from it; the end makes them all again where a band was
    // not handed over whole.
    class InRows final : public platform::image::WholeInRows {
    public:
        explicit InRows(const platform::image::IntRect& output) : output_(output) {}
        std::int64_t bandRows() const override { return 32; }
        void rows(const platform::image::PixelBuffer& band, const platform::image::PixelBuffer& output,
                  bool round) override {
            const platform::image::IntRect r = band.rect.intersection(output_);
            if (output.rect != output_ || r.x != output_.x || r.width != output_.width) return;
            pairs(output, band, r.y, r.maxY(), round);
            made_.fetch_add(r.height, std::memory_order_acq_rel);
        }
        void finish(const platform::image::PixelBuffer& output, std::span<const platform::image::PixelBuffer> inputs,
                    bool round) override {
            if (output.rect != output_ || made_.load() != output_.height) run(output, inputs, round);
        }

    private:
        platform::image::IntRect output_;
        std::atomic<std::int64_t> made_{0};
    };
};

// Dehaze of a larger image from the dark channel's minimum blurred on a copy reduced by a whole
// factor (a HalfPairNode of it): the node reads the copy back itself, row by row, with
// Catmull-Rom interpolation (the transmission's division magnifies bilinear read-back's error
// beyond an 8-bit step in dark pixels near strong edges; with a factor of 1 the pixels as they
// are), and hands the kernel the atmospheric light, one pixel, as a span of its own.
class GuidedDehazeNode final : public platform::image::Node {
public:
    GuidedDehazeNode(const platform::image::ColorKernel& dehaze, const platform::image::ColorKernel* planes,
                     const Image& image, const Image& guide, double factor, const Image& light, double amount)
        : Node(image.extent(), {image, guide, light}), dehaze_(dehaze.function()),
          planes_(planes ? planes->function() : nullptr), factor_(factor), amount_(float(amount)) {}

    platform::image::Rect regionOfInterest(std::size_t index, const platform::image::Rect& r) const override {
        if (index == 0) return r;
        if (index == 1) return cubicReadBackRegion(r, factor_);
        return inputs()[2].extent();
    }

    void evaluate(const platform::image::PixelBuffer& output,
                  std::span<const platform::image::PixelBuffer> inputs) const override {
        run(output, inputs, false);
    }
    void evaluateRoundedToHalves(const platform::image::PixelBuffer& output,
                                 std::span<const platform::image::PixelBuffer> inputs) const override {
        run(output, inputs, true);
    }
    // Each row rounded to half floats as it is done when round is set.
    void run(const platform::image::PixelBuffer& output, std::span<const platform::image::PixelBuffer> inputs,
             bool round) const {
        const platform::image::IntRect& o = output.rect;
        const platform::image::PixelBuffer &guide = inputs[1], &lightBuffer = inputs[2];
        if (o.isEmpty()) return;
        if (guide.rect.isEmpty() || lightBuffer.rect.isEmpty())
            throw std::logic_error("dehaze: no guide or atmospheric light");
        const float* l = lightBuffer.data;
        const std::array<float, 4> light{l[0], l[1], l[2], l[3]};
        // The guide's values, its half float pairs added, then read back over the tile.
        thread_local std::vector<float> plane, values;
        const platform::image::IntRect& g = guide.rect;
        plane.resize(std::size_t(g.width * g.height));
        for (std::int64_t y = g.y; y < g.maxY(); ++y) {
            const float* p = guide.row(y);
            float* d = plane.data() + (y - g.y) * g.width;
            for (std::int64_t i = 0; i < g.width; ++i) d[i] = p[4 * i] + p[4 * i + 1];
        }
        // In bands of rows, so the scratch stays small whatever the tile.
        constexpr std::int64_t band = 64;
        values.resize(std::size_t(o.width * std::min(band, o.height)));
        DehazeSpans spans(dehaze_, planes_, amount_, light);
        for (std::int64_t y0 = o.y; y0 < o.maxY(); y0 += band) {
            const platform::image::IntRect rows{o.x, y0, o.width, std::min(band, o.maxY() - y0)};
            readBackCubic(plane.data(), g, g.width, factor_, rows, values.data(), o.width);
            for (std::int64_t y = rows.y; y < rows.maxY(); ++y) {
                spans.row(output, inputs[0], y, values.data() + (y - y0) * o.width);
                if (round) platform::image::roundToHalves(output.row(y), output.row(y), 4 * std::size_t(o.width));
            }
        }
    }

    std::string operation() const override { return "dehaze"; }
    bool describesResult() const override { return true; }
    std::string resultDetails() const override {
        return platform::image::kernelAddressBytes(dehaze_) +
               (planes_ ? platform::image::kernelAddressBytes(planes_) : std::string());
    }
    nlohmann::json arguments() const override { return {{"amount", amount_}, {"guideScale", factor_}}; }

private:
    VzColorSpanFunction dehaze_, planes_;
    double factor_;
    float amount_;
};

// The atmospheric light of an image too large for WholeDehazeNode: each channel's maximum of the
// image blurred, taken on the copy averaged down that edgeClampedBlur blurs (its factor, its
// remaining sigma) rather than on a full-size read-back of it, whose largest values are those of
// the copy. Tile by tile: a 24 MP export holds no full-size image for it.
std::optional<Image> brightestBlurred(const Image& image, double sigma) {
    const std::optional<double> reduction = reducedBlurFactor(sigma);
    if (reduction && *reduction < 1e6 && !ExactGuidesScope::active()) {
        const double factor = *reduction;
        const Image reduced = platform::image::edgeClampedBoxReduced(image, int(factor));
        if (!reduced.isEmpty()) {
            const double remaining = std::sqrt(std::max(sigma * sigma - factor * factor / 12, 0.0)) / factor;
            // Over the blocks covering the image, not those past its edges.
            const auto e = image.extent();
            const auto covering = platform::image::Rect{e.x / factor, e.y / factor, e.width / factor, e.height / factor};
            return platform::image::areaMaximum(platform::image::gaussianBlur(reduced.clampedToExtent(), remaining),
                                                covering.intersection(reduced.extent()));
        }
    }
    return platform::image::areaMaximum(edgeClampedBlur(image, sigma), image.extent());
}

}  // namespace

Image ColorStage::applyVibranceSaturation(const Image& image, double vibrance, double saturation) {
    if (vibrance == 0 && saturation == 0) return image;
    return applyKernel("vz_vibrance_saturation", image, {vibrance / 100, saturation / 100});
}

Image ColorStage::applyHSL(const Image& image, const veldra::HSLAdjustments& hsl) {
    if (hsl.isNeutral()) return image;
    Vector4 hues[2], saturations[2], luminances[2];
    int index = 0;
    for (veldra::HSLBand band : veldra::allCases<veldra::HSLBand>()) {
        const veldra::HSLValue& value = hsl[band];
        // A hue value of 100 turns the band by 30 degrees.
        hues[index / 4][std::size_t(index % 4)] = value.hue / 100 * 30;
        saturations[index / 4][std::size_t(index % 4)] = value.saturation / 100;
        luminances[index / 4][std::size_t(index % 4)] = value.luminance / 100;
        ++index;
    }
    return applyKernel("vz_hsl", image,
                       {hues[0], hues[1], saturations[0], saturations[1], luminances[0], luminances[1]});
}

std::array<double, 3> ColorStage::hueDirection(double hue) {
    if (!std::isfinite(hue)) return {0, 0, 0};
    double wrapped = std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0);
    double x = wrapped / 60;
    int sector = std::min(5, int(x));
    double f = 1 - std::abs((x - 2 * std::trunc(x / 2)) - 1);
    std::array<double, 3> rgb;
    switch (sector) {
    case 0: rgb = {1, f, 0}; break;
    case 1: rgb = {f, 1, 0}; break;
    case 2: rgb = {0, 1, f}; break;
    case 3: rgb = {0, f, 1}; break;
    case 4: rgb = {f, 0, 1}; break;
    default: rgb = {1, 0, f}; break;
    }
    double y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    return {rgb[0] - y, rgb[1] - y, rgb[2] - y};
}

Image ColorStage::applyColorGrading(const Image& image, const veldra::ColorGrading& grading) {
    if (grading.isNeutral()) return image;
    auto wheelVector = [](const veldra::GradingWheel& wheel) {
        auto direction = hueDirection(wheel.hue);
        double s = wheel.saturation / 100;
        return Vector4{direction[0] * s, direction[1] * s, direction[2] * s, wheel.luminance / 100};
    };
    return applyKernel("vz_color_grading", image,
                       {wheelVector(grading.shadows), wheelVector(grading.midtones), wheelVector(grading.highlights),
                        Vector4{grading.blending / 100, grading.balance / 100, 0, 0}});
}

Image ColorStage::applyDehaze(const Image& image, double amount) {
    const auto* darkChannel = Kernels::tryColor("vz_dark_channel");
    const auto* dehaze = Kernels::tryColor("vz_dehaze");
    if (darkChannel == nullptr || dehaze == nullptr) return image;
    const auto* planes = Kernels::tryColor("vz_dehaze_planes");

    const auto extent = image.extent();
    double radius = std::max(2.0, 0.006 * longSide(image));
    const double sigma = 2 * radius;
    const auto area = extent.integral();
    if (sigma < kWholeDehazeSigma && area && extent == platform::image::Rect::fromInt(*area) &&
        !ExactGuidesScope::active()) {
        // A small image (the interactive preview's): in one piece.
        return Image(std::make_shared<WholeDehazeNode>(*darkChannel, *dehaze, planes, image, *area, radius, amount));
    }
    // The minimum of the dark channel, the kernel run inside it.
    Image minimum =
        Image(std::make_shared<KernelMinimumNode>(*darkChannel, image.clampedToExtent(), std::min(radius, 1e4)))
            .cropped(extent);
    // The atmospheric light: the brightest colour of the softened photo, everywhere.
    std::optional<Image> brightest = brightestBlurred(image, sigma);
    if (!brightest) return image;
    if (area && extent == platform::image::Rect::fromInt(*area)) {
        // The minimum blurred on a reduced copy; for the exact path, at full size (read back
        // as it is).
        const double minimumRadius = std::min(radius, 1e4);
        std::optional<ReducedBlur> guide = reducedEdgeClampedBlur(minimum, sigma, BlurOf::luminance, [&](int factor) {
            return Image(std::make_shared<ReducedDarkChannelMinimumNode>(image, *area, minimumRadius, factor));
        });
        if (!guide && ExactGuidesScope::active()) guide = ReducedBlur{exactEdgeClampedBlur(minimum, sigma), 1};
        if (guide)
            return Image(std::make_shared<GuidedDehazeNode>(
                *dehaze, planes, image, Image(std::make_shared<HalfPairNode>(guide->blurred)), guide->factor,
                *brightest, amount));
    }
    Image smoothed = edgeClampedBlur(minimum, sigma, BlurOf::luminance);
    const Image light = brightest->clampedToExtent();
    std::optional<Image> cleared = dehaze->apply(extent, {image, smoothed, light, amount});
    return cleared ? *cleared : image;
}

Image ColorStage::applyClarity(const Image& image, double amount) {
    double sigma = 0.012 * longSide(image);
    // The kernel reads only the base's luminance.
    const auto* localContrast = Kernels::tryColor("vz_local_contrast");
    if (localContrast == nullptr) return image;
    std::optional<Image> clearer = applyWithLuminanceBase(*localContrast, image, image, sigma, {amount * 0.9, 1.0});
    return clearer ? *clearer : image;
}

Image ColorStage::applyTexture(const Image& image, double amount) {
    double sigma = std::max(1.2, 0.0012 * longSide(image));
    const auto* localContrast = Kernels::tryColor("vz_local_contrast");
    if (localContrast == nullptr) return image;
    std::optional<Image> finer = applyWithLuminanceBase(*localContrast, image, image, sigma, {amount * 1.4, 0.2});
    return finer ? *finer : image;
}

}  // namespace tessaly
