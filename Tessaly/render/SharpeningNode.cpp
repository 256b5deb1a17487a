// Sharpening in one node. The graph form renders four full-colour intermediate images per tile
// (two luminance blurs, the grey encoded image and its edges) of which the kernel reads one
// channel each; here they are planes of one float per pixel, made from the image's own tile.
// The sums and products are those of the blur and edge operations, term by term and in the same
// order, and the file is built without fused multiply-adds (CMakeLists), so the pixels are theirs.

#include "Tessaly/render/SharpeningNode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "Tessaly/render/EdgeClampedBlur.h"
#include "Tessaly/render/KernelLibrary.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/Node.h"
#include "platform/image/TargetClones.h"
#include "platform/image/math/ColorFunctions.h"
#include "platform/image/math/GaussianBlur.h"
#include "platform/image/math/PixelMath.h"
#include "platform/image/WideRegisters.h"

namespace tessaly {

namespace {

using platform::image::Image;
using platform::image::IntRect;
using platform::image::PixelBuffer;
using platform::image::Rect;
namespace math = platform::image::math;

// The edge operation's intensity in the graph form (DetailStage::sharpeningEdgeMask).
constexpr float kEdgeIntensity = 6;

// Floats over a rectangle, a row of rect.width after another, lowest y first.
struct Plane {
    IntRect rect;
    float* data = nullptr;
    float* row(std::int64_t y) const { return data + (y - rect.y) * rect.width; }
};

IntRect grown(const IntRect& r, std::int64_t by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

// Luminance as the luminance blur takes it from a pixel.
inline float luminance(const float* p) { return math::kLumaR * p[0] + math::kLumaG * p[1] + math::kLumaB * p[2]; }

// A blurred value as the blur writes it: too small for a normal float is 0 (NaN stays).
inline float settled(float v) {
    constexpr float smallest = 1.17549435e-38f;  // FLT_MIN
    return (v < smallest && v > -smallest) ? 0.0f : v;
}

// The luminance blur's values of a row of pixels of linearToSRGBToneCurve(colorControls(0, 0, 1)),
// from the pixels' luminances l. With finite channels and l, colorControls gives each channel
// (l + 0 (c - l) + 0 - 0.5) 1 + 0.5 = (l - 0.5) + 0.5 (a zero's sign is lost in the subtraction):
// one grey, which the curve encodes once, as sRGBEncode does (its table serves every such value
// above the linear part; the magnitude there is positive, so setting the sign bit is copysign).
// A channel that is not finite makes l so too: those pixels then go through the two operations
// themselves.
#if defined(__x86_64__)
// Each mantissa segment's two table values side by side, for one 64-bit load.
struct MantissaPairs {
    alignas(64) float values[2 * platform::image::detail::PowerTable::kSegments];
};

const MantissaPairs& encodingMantissaPairs() {
    static const MantissaPairs pairs = [] {
        using platform::image::detail::PowerTable;
        MantissaPairs p{};
        const float* m = platform::image::detail::sRGBEncodingPower.mantissas();
        for (int i = 0; i < PowerTable::kSegments; ++i) {
            p.values[2 * i] = m[i];
            p.values[2 * i + 1] = m[i + 1];
        }
        return p;
    }();
    return pairs;
}

// Values first ... end - 1 as the first loop of encodedGreyRow makes them.
inline void encodedGreysOneByOne(const float* __restrict lumas, float* __restrict d, std::int64_t first,
                                 std::int64_t end) {
    for (std::int64_t k = first; k < end; ++k) {
        const float e = platform::image::detail::encodeFromTables((lumas[k] - 0.5f) + 0.5f);
        d[k] = math::kLumaR * e + math::kLumaG * e + math::kLumaB * e;
    }
}

// The first loop of encodedGreyRow eight values a step where each value's exponent is within the
// 24 around 1 (2^-16 <= |v| < 256) or the value is on the curve's linear part: the exponent
// table's entries there from three registers, a value's two mantissa entries by one load. Other
// groups take the loop's own arithmetic here. The same operations on the same floats.
__attribute__((target("avx2"))) void encodedGreysWide(const float* __restrict lumas, float* __restrict d,
                                                      std::int64_t n) {
    using platform::image::detail::PowerTable;
    constexpr int kLowestExponent = 111;
    const float* exponents = platform::image::detail::sRGBEncodingPower.exponents() + kLowestExponent;
    const float* pairs = encodingMantissaPairs().values;
    const __m256 exponents0 = _mm256_loadu_ps(exponents), exponents1 = _mm256_loadu_ps(exponents + 8),
                 exponents2 = _mm256_loadu_ps(exponents + 16);
    const __m256 half = _mm256_set1_ps(0.5f), linearEnd = _mm256_set1_ps(0.0031308f);
    const __m256 slope = _mm256_set1_ps(12.92f), scale = _mm256_set1_ps(1.055f), offset = _mm256_set1_ps(0.055f);
    const __m256 step = _mm256_set1_ps(1.0f / float(1u << PowerTable::kFractionBits));
    const __m256 kr = _mm256_set1_ps(math::kLumaR), kg = _mm256_set1_ps(math::kLumaG), kb = _mm256_set1_ps(math::kLumaB);
    const __m256i magnitude = _mm256_set1_epi32(0x7fffffff), mantissa = _mm256_set1_epi32(0x7fffff);
    const __m256i fraction = _mm256_set1_epi32((1 << PowerTable::kFractionBits) - 1);
    const __m256i lowest = _mm256_set1_epi32(kLowestExponent), seven = _mm256_set1_epi32(7),
                  fifteen = _mm256_set1_epi32(15), beyond = _mm256_set1_epi32(24);
    for (std::int64_t i = 0; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_add_ps(_mm256_sub_ps(_mm256_loadu_ps(lumas + i), half), half);
        const __m256i bits = _mm256_and_si256(_mm256_castps_si256(v), magnitude);
        const __m256 a = _mm256_castsi256_ps(bits);
        const __m256 linear = _mm256_cmp_ps(a, linearEnd, _CMP_LE_OQ);
        const __m256i index = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), lowest);
        const __m256i inTable =
            _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), index), _mm256_cmpgt_epi32(beyond, index));
        if (_mm256_movemask_ps(_mm256_or_ps(_mm256_castsi256_ps(inTable), linear)) != 0xff) {
            encodedGreysOneByOne(lumas, d, i, i + 8);
            continue;
        }
        const __m256 exponent =
            _mm256_blendv_ps(_mm256_blendv_ps(_mm256_permutevar8x32_ps(exponents0, index),
                                              _mm256_permutevar8x32_ps(exponents1, index),
                                              _mm256_castsi256_ps(_mm256_cmpgt_epi32(index, seven))),
                             _mm256_permutevar8x32_ps(exponents2, index),
                             _mm256_castsi256_ps(_mm256_cmpgt_epi32(index, fifteen)));
        const __m256i m = _mm256_and_si256(bits, mantissa);
        alignas(32) std::int32_t segments[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(segments), _mm256_srli_epi32(m, PowerTable::kFractionBits));
        auto two = [&](int k) {
            const __m128 low = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(pairs + 2 * segments[k])));
            return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(pairs + 2 * segments[k + 1]));
        };
        const __m256 lower = _mm256_insertf128_ps(_mm256_castps128_ps256(two(0)), two(4), 1);
        const __m256 upper = _mm256_insertf128_ps(_mm256_castps128_ps256(two(2)), two(6), 1);
        const __m256 m0 = _mm256_shuffle_ps(lower, upper, 0x88), m1 = _mm256_shuffle_ps(lower, upper, 0xdd);
        const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(m, fraction)), step);
        const __m256 power = _mm256_mul_ps(_mm256_add_ps(m0, _mm256_mul_ps(f, _mm256_sub_ps(m1, m0))), exponent);
        const __m256 curve = _mm256_sub_ps(_mm256_mul_ps(scale, power), offset);
        const __m256 encoded = _mm256_or_ps(_mm256_blendv_ps(curve, _mm256_mul_ps(slope, a), linear),
                                            _mm256_andnot_ps(_mm256_castsi256_ps(magnitude), v));
        _mm256_storeu_ps(d + i, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(kr, encoded), _mm256_mul_ps(kg, encoded)),
                                              _mm256_mul_ps(kb, encoded)));
    }
}

// encodedGreysWide sixteen values a step in 512-bit registers (the exponent entries from two
// registers), the same operations on the same floats. Does the first n / 16 * 16 values.
__attribute__((target("arch=x86-64-v4"))) void encodedGreysWider(const float* __restrict lumas,
                                                                 float* __restrict d, std::int64_t n) {
    using platform::image::detail::PowerTable;
    constexpr int kLowestExponent = 111;
    const float* exponents = platform::image::detail::sRGBEncodingPower.exponents() + kLowestExponent;
    const float* pairs = encodingMantissaPairs().values;
    const __m512 exponents0 = _mm512_loadu_ps(exponents), exponents1 = _mm512_loadu_ps(exponents + 16);
    const __m512 half = _mm512_set1_ps(0.5f), linearEnd = _mm512_set1_ps(0.0031308f);
    const __m512 slope = _mm512_set1_ps(12.92f), scale = _mm512_set1_ps(1.055f), offset = _mm512_set1_ps(0.055f);
    const __m512 step = _mm512_set1_ps(1.0f / float(1u << PowerTable::kFractionBits));
    const __m512 kr = _mm512_set1_ps(math::kLumaR), kg = _mm512_set1_ps(math::kLumaG);
    const __m512 kb = _mm512_set1_ps(math::kLumaB);
    const __m512i magnitude = _mm512_set1_epi32(0x7fffffff), mantissa = _mm512_set1_epi32(0x7fffff);
    const __m512i fraction = _mm512_set1_epi32((1 << PowerTable::kFractionBits) - 1);
    const __m512i lowest = _mm512_set1_epi32(kLowestExponent), beyond = _mm512_set1_epi32(24);
    for (std::int64_t i = 0; i + 16 <= n; i += 16) {
        const __m512 v = _mm512_add_ps(_mm512_sub_ps(_mm512_loadu_ps(lumas + i), half), half);
        const __m512i bits = _mm512_and_si512(_mm512_castps_si512(v), magnitude);
        const __m512 a = _mm512_castsi512_ps(bits);
        const __mmask16 linear = _mm512_cmp_ps_mask(a, linearEnd, _CMP_LE_OQ);
        const __m512i index = _mm512_sub_epi32(_mm512_maskz_srli_epi32(0xffff, bits, 23), lowest);
        const __mmask16 inTable =
            _mm512_cmpge_epi32_mask(index, _mm512_setzero_si512()) & _mm512_cmplt_epi32_mask(index, beyond);
        if (__mmask16(inTable | linear) != 0xffff) {
            encodedGreysOneByOne(lumas, d, i, i + 16);
            continue;
        }
        // (The all-lanes masked forms spare GCC 12 a false warning about the unmasked ones.)
        const __m512 exponent = _mm512_maskz_permutex2var_ps(0xffff, exponents0, index, exponents1);
        const __m512i m = _mm512_and_si512(bits, mantissa);
        // The segments two to a 64-bit word, taken from the register (from memory the loads
        // would wait on the store).
        const __m512i segments = _mm512_maskz_srli_epi32(0xffff, m, PowerTable::kFractionBits);
        std::uint64_t twoSegments[8];
        for (int q = 0; q < 4; ++q) {
            const __m128i quarter = _mm512_maskz_extracti32x4_epi32(0xf, segments, q);
            twoSegments[2 * q] = std::uint64_t(_mm_cvtsi128_si64(quarter));
            twoSegments[2 * q + 1] = std::uint64_t(_mm_extract_epi64(quarter, 1));
        }
        auto two = [&](int k) {
            const std::uint64_t both = twoSegments[k / 2];
            const __m128 low =
                _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(pairs + 2 * std::uint32_t(both))));
            return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(pairs + 2 * (both >> 32)));
        };
        // Quarters 0 ... 3 of lower: segments 0-1, 4-5, 8-9, 12-13; of upper: the next two each.
        __m512 lower = _mm512_castps128_ps512(two(0)), upper = _mm512_castps128_ps512(two(2));
        lower = _mm512_insertf32x4(lower, two(4), 1);
        upper = _mm512_insertf32x4(upper, two(6), 1);
        lower = _mm512_insertf32x4(lower, two(8), 2);
        upper = _mm512_insertf32x4(upper, two(10), 2);
        lower = _mm512_insertf32x4(lower, two(12), 3);
        upper = _mm512_insertf32x4(upper, two(14), 3);
        const __m512 m0 = _mm512_shuffle_ps(lower, upper, 0x88), m1 = _mm512_shuffle_ps(lower, upper, 0xdd);
        const __m512 f = _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(0xffff, _mm512_and_si512(m, fraction)), step);
        const __m512 power = _mm512_mul_ps(_mm512_add_ps(m0, _mm512_mul_ps(f, _mm512_sub_ps(m1, m0))), exponent);
        const __m512 curve = _mm512_sub_ps(_mm512_mul_ps(scale, power), offset);
        const __m512 encoded = _mm512_or_ps(_mm512_mask_blend_ps(linear, curve, _mm512_mul_ps(slope, a)),
                                            _mm512_andnot_ps(_mm512_castsi512_ps(magnitude), v));
        _mm512_storeu_ps(d + i, _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(kr, encoded), _mm512_mul_ps(kg, encoded)),
                                              _mm512_mul_ps(kb, encoded)));
    }
}
#endif

VZ_BASELINE_AND_X86_64_V3 void encodedGreyRow(const float* __restrict lumas,
                                                                                 const float* __restrict s,
                                                                                 float* __restrict d, std::int64_t n) {
    std::int64_t first = 0;
#if defined(__x86_64__)
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    if (platform::image::hasWideRegisters()) {
        first = n / 16 * 16;
        encodedGreysWider(lumas, d, first);
    }
    if (avx2) {
        encodedGreysWide(lumas + first, d + first, n - first);
        first += (n - first) / 8 * 8;
    }
#endif
    // Branch-free over every pixel (the table read for every value), so the loop vectorises.
    for (std::int64_t i = first; i < n; ++i) {
        const float e = platform::image::detail::encodeFromTables((lumas[i] - 0.5f) + 0.5f);
        d[i] = math::kLumaR * e + math::kLumaG * e + math::kLumaB * e;
    }
    constexpr float largest = std::numeric_limits<float>::max();
    int unusual = 0;
    for (std::int64_t i = 0; i < n; ++i) unusual |= int(!(std::fabs(lumas[i]) <= largest));
    if (unusual == 0) return;
    for (std::int64_t i = 0; i < n; ++i) {
        if (std::isfinite(lumas[i])) continue;
        float q[4];
        math::colorControls({0, 0, 1}, q, s + 4 * i, 1);
        math::linearToSRGBToneCurve(q, q, 1);
        d[i] = luminance(q);
    }
}

// The luminance of each of n pixels. Built for AVX2 and AVX-512 as well (the file keeps products
// and sums apart, so the builds give the same floats).
[[gnu::always_inline]] inline void luminances(const float* __restrict s, float* __restrict d, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) d[i] = luminance(s + 4 * i);
}
VZ_BASELINE_AND_X86_64_V3 void luminanceRow(const float* __restrict s, float* __restrict d, std::int64_t n) {
    luminances(s, d, n);
}

// The edge operation's value of n pixels from the smoothed rows below, at and above them (each
// read from one pixel before to one after). Built for AVX2 and AVX-512 as well.
[[gnu::always_inline]] inline void edges(const float* __restrict below, const float* __restrict middle,
                                         const float* __restrict above, float* __restrict o, std::int64_t n,
                                         float scale) {
    for (std::int64_t i = 0; i < n; ++i) {
        const float bl = below[i - 1], b = below[i], br = below[i + 1], l = middle[i - 1], rr = middle[i + 1],
                    tl = above[i - 1], t = above[i], tr = above[i + 1];
        const float gx = (tr + 2 * rr + br) - (tl + 2 * l + bl);
        const float gy = (tl + 2 * t + tr) - (bl + 2 * b + br);
        o[i] = scale * std::sqrt(gx * gx + gy * gy);
    }
}
VZ_BASELINE_AND_X86_64_V3 void edgeRow(const float* __restrict below, const float* __restrict middle,
                                       const float* __restrict above, float* __restrict o, std::int64_t n,
                                       float scale) {
    edges(below, middle, above, o, n, scale);
}

#if defined(__x86_64__)
__attribute__((target("arch=x86-64-v4,prefer-vector-width=512"))) void luminanceRowWide(
    const float* __restrict s, float* __restrict d, std::int64_t n) {
    luminances(s, d, n);
}
__attribute__((target("arch=x86-64-v4,prefer-vector-width=512"))) void edgeRowWide(
    const float* __restrict below, const float* __restrict middle, const float* __restrict above,
    float* __restrict o, std::int64_t n, float scale) {
    edges(below, middle, above, o, n, scale);
}
#endif

// out = source convolved with taps along x, then along y (source covers out grown by the radius),
// settled: the luminance blur's convolution.
void blurPlane(const Plane& source, const std::vector<float>& taps, const Plane& out, std::vector<float>& band) {
    const int r = int(taps.size() / 2), count = int(taps.size());
    const int n = int(out.rect.width);
    const std::int64_t rows = out.rect.height + 2 * r;
    band.resize(std::size_t(rows * n));
    for (std::int64_t b = 0; b < rows; ++b)
        math::tapSums(source.row(out.rect.y - r + b) + (out.rect.x - r - source.rect.x), 1, taps.data(), count,
                      band.data() + b * n, n);
    for (std::int64_t j = 0; j < out.rect.height; ++j) {
        float* o = out.row(out.rect.y + j);
        math::tapSums(band.data() + j * n, n, taps.data(), count, o, n);
        for (int i = 0; i < n; ++i) o[i] = settled(o[i]);
    }
}

class SharpeningNode final : public platform::image::Node {
public:
    // kernel is vz_sharpen, planes its form that reads the blur and the edges as planes.
    SharpeningNode(const platform::image::ColorKernel& kernel, const platform::image::ColorKernel& planes,
                   const Image& image, const IntRect& extent, double blurSigma, double edgeSigma,
                   const std::array<double, 4>& parameters)
        : Node(image.extent(), {image.clampedToExtent()}), name_(kernel.name()), function_(planes.function()),
          extent_(extent), blurSigma_(blurSigma), edgeSigma_(edgeSigma),
          arguments_{float(parameters[0]), float(parameters[1]), float(parameters[2]), float(parameters[3])},
          // The kernel reads no edges at masking 0 (it clamps the masking to 0 ... 1).
          masked_(std::clamp(arguments_[2], 0.0f, 1.0f) > 0.0f), blurTaps_(math::gaussianKernel(blurSigma)),
          edgeTaps_(masked_ ? math::gaussianKernel(edgeSigma) : std::vector<float>{}),
          blurReach_(int(blurTaps_.size() / 2)), edgeReach_(masked_ ? int(edgeTaps_.size() / 2) + 1 : 0) {}

    Rect regionOfInterest(std::size_t, const Rect& r) const override {
        const double reach = std::max(blurReach_, edgeReach_);
        return r.insetBy(-reach, -reach);
    }

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override;

    std::string operation() const override { return "sharpening"; }
    bool describesResult() const override { return true; }
    std::string resultDetails() const override { return platform::image::kernelAddressBytes(function_); }
    nlohmann::json arguments() const override {
        return {{"kernel", name_},
                {"blurSigma", blurSigma_},
                {"edgeSigma", masked_ ? edgeSigma_ : 0.0},
                {"parameters", std::vector<float>(arguments_.begin(), arguments_.end())}};
    }

private:
    // The edges over r of the encoded grey image's blur cropped to the extent, from the source and
    // its luminances.
    void edgesOver(const PixelBuffer& source, const Plane& lumas, const IntRect& r, const Plane& edges) const;

    std::string name_;
    VzColorSpanFunction function_;
    IntRect extent_;
    double blurSigma_, edgeSigma_;
    std::array<float, 4> arguments_;
    bool masked_;
    std::vector<float> blurTaps_, edgeTaps_;
    int blurReach_, edgeReach_;  // what the blur and the edges read around a pixel
};

void SharpeningNode::edgesOver(const PixelBuffer& source, const Plane& lumas, const IntRect& r,
                               const Plane& edges) const {
    // The grey image colorControls(0, 0, 1) makes, sRGB-encoded, as luminance.
    const IntRect blurred = grown(r, 1);
    const IntRect read = grown(blurred, edgeReach_ - 1);
    thread_local std::vector<float> encodedStore, smoothedStore, band;
    encodedStore.resize(std::size_t(read.area()));
    smoothedStore.resize(std::size_t(blurred.area()));
    const Plane encoded{read, encodedStore.data()};
    const Plane smoothed{blurred, smoothedStore.data()};
    for (std::int64_t y = read.y; y < read.maxY(); ++y) {
        encodedGreyRow(lumas.row(y) + (read.x - lumas.rect.x), source.pixel(read.x, y), encoded.row(y), read.width);
    }
    blurPlane(encoded, edgeTaps_, smoothed, band);
    // Beyond the extent the cropped blur is transparent: its edges see 0 there.
    const IntRect inside = blurred.intersection(extent_);
    for (std::int64_t y = blurred.y; y < blurred.maxY(); ++y) {
        float* s = smoothed.row(y);
        if (inside.isEmpty() || y < inside.y || y >= inside.maxY()) {
            std::fill_n(s, blurred.width, 0.0f);
            continue;
        }
        std::fill(s, s + (inside.x - blurred.x), 0.0f);
        std::fill(s + (inside.maxX() - blurred.x), s + blurred.width, 0.0f);
    }
    const float scale = kEdgeIntensity * 0.125f;
    auto row = edgeRow;
#if defined(__x86_64__)
    if (platform::image::hasWideRegisters()) row = edgeRowWide;
#endif
    for (std::int64_t y = r.y; y < r.maxY(); ++y)
        row(smoothed.row(y - 1) + 1, smoothed.row(y) + 1, smoothed.row(y + 1) + 1, edges.row(y), r.width, scale);
}

void SharpeningNode::evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const {
    const PixelBuffer& source = inputs[0];
    const IntRect& r = output.rect;
    if (r.isEmpty()) return;
    thread_local std::vector<float> lumaStore, blurStore, edgeStore, band;
    // The luminance of the image with its edges repeated (the input) over all the blurs read,
    // blurred over r.
    const IntRect read = grown(r, std::max(blurReach_, edgeReach_));
    lumaStore.resize(std::size_t(read.area()));
    blurStore.resize(std::size_t(r.area()));
    const Plane lumas{read, lumaStore.data()};
    const Plane blurred{r, blurStore.data()};
    auto row = luminanceRow;
#if defined(__x86_64__)
    if (platform::image::hasWideRegisters()) row = luminanceRowWide;
#endif
    for (std::int64_t y = read.y; y < read.maxY(); ++y) {
        // The source is mostly a held image out of cache: its rows asked for ahead.
        if (y + 2 < read.maxY()) math::prefetchPixels(source.pixel(read.x, y + 2), read.width);
        row(source.pixel(read.x, y), lumas.row(y), read.width);
    }
    blurPlane(lumas, blurTaps_, blurred, band);

    // Every edge is written when the kernel reads them; otherwise it is given zeros.
    if (masked_)
        edgeStore.resize(std::size_t(r.area()));
    else
        edgeStore.assign(std::size_t(r.area()), 0.0f);
    const Plane edges{r, edgeStore.data()};
    if (masked_) edgesOver(source, lumas, r, edges);

    for (std::int64_t y = r.y; y < r.maxY(); ++y) {
        const float* images[] = {source.pixel(r.x, y), blurred.row(y), edges.row(y)};
        function_(output.pixel(r.x, y), images, 3, arguments_.data(), int(arguments_.size()), int(r.width),
                  float(r.x), float(y));
    }
}

}  // namespace

std::optional<Image> fusedSharpening(const platform::image::ColorKernel& kernel, const Image& image,
                                     double blurSigma, double edgeSigma, const std::array<double, 4>& parameters) {
    const Rect e = image.extent();
    if (e.isEmpty() || e.isInfinite() || ExactGuidesScope::active()) return std::nullopt;
    const auto whole = e.integral();
    if (!whole || Rect::fromInt(*whole) != e) return std::nullopt;
    // The kernel's own check of the arguments (the node it makes is not used).
    if (!kernel.apply(e, {image, image, image, parameters})) return std::nullopt;
    const platform::image::ColorKernel* planes = Kernels::tryColor("vz_sharpen_planes");
    if (!planes) return std::nullopt;
    // Only the direct convolution is matched here; the graph blurs nothing at or below kNoBlurSigma.
    auto direct = [](double sigma) { return sigma > math::kNoBlurSigma && sigma < math::kRecursiveBlurSigma; };
    const bool masked = std::clamp(float(parameters[2]), 0.0f, 1.0f) > 0.0f;
    if (!direct(blurSigma) || (masked && !direct(edgeSigma))) return std::nullopt;
    return Image(std::make_shared<SharpeningNode>(kernel, *planes, image, *whole, blurSigma, edgeSigma, parameters));
}

}  // namespace tessaly
