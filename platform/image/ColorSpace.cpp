#include "platform/image/ColorSpace.h"
#include "platform/image/WideRegisters.h"
#include "platform/image/TargetClones.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::image {

namespace {
using Matrix = std::array<double, 9>;

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
    return m;
}

Matrix invert(const Matrix& m) {
    double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    double det = a * A + b * B + c * C;
    return {A / det, -(b * i - c * h) / det, (b * f - c * e) / det,
            B / det, (a * i - c * g) / det,  -(a * f - c * d) / det,
            C / det, -(a * h - b * g) / det, (a * e - b * d) / det};
}

// Linear RGB to XYZ from the chromaticities of the primaries and of the white point.
Matrix toXYZ(double rx, double ry, double gx, double gy, double bx, double by) {
    const double wx = 0.3127, wy = 0.3290; // D65
    Matrix p{rx / ry, gx / gy, bx / by, 1, 1, 1, (1 - rx - ry) / ry, (1 - gx - gy) / gy, (1 - bx - by) / by};
    Matrix inv = invert(p);
    double W[3] = {wx / wy, 1, (1 - wx - wy) / wy};
    double s[3];
    for (int r = 0; r < 3; ++r) s[r] = inv[r * 3] * W[0] + inv[r * 3 + 1] * W[1] + inv[r * 3 + 2] * W[2];
    Matrix m = p;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r * 3 + c] *= s[c];
    return m;
}

std::array<float, 9> toFloat(const Matrix& m) {
    std::array<float, 9> f;
    for (int i = 0; i < 9; ++i) f[i] = float(m[i]);
    return f;
}
} // namespace

ColorSpace::ColorSpace(std::string name, Transfer transfer, bool extended, bool p3Gamut)
    : name_(std::move(name)), transfer_(transfer), extended_(extended), p3Gamut_(p3Gamut) {
    Matrix m{1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (p3Gamut) {
        Matrix srgb = toXYZ(0.64, 0.33, 0.30, 0.60, 0.15, 0.06);
        Matrix p3 = toXYZ(0.680, 0.320, 0.265, 0.690, 0.150, 0.060);
        m = multiply(invert(p3), srgb);
    }
    fromWorking_ = toFloat(m);
    toWorking_ = toFloat(invert(m));
}

const ColorSpace& ColorSpace::extendedLinearSRGB() {
    static const ColorSpace space("extendedLinearSRGB", Transfer::linear, true, false);
    return space;
}
const ColorSpace& ColorSpace::sRGB() {
    static const ColorSpace space("sRGB", Transfer::sRGB, false, false);
    return space;
}
const ColorSpace& ColorSpace::extendedSRGB() {
    static const ColorSpace space("extendedSRGB", Transfer::sRGB, true, false);
    return space;
}
const ColorSpace& ColorSpace::displayP3() {
    static const ColorSpace space("displayP3", Transfer::sRGB, false, true);
    return space;
}
const ColorSpace& ColorSpace::extendedDisplayP3() {
    static const ColorSpace space("extendedDisplayP3", Transfer::sRGB, true, true);
    return space;
}
const ColorSpace& ColorSpace::extendedLinearDisplayP3() {
    static const ColorSpace space("extendedLinearDisplayP3", Transfer::linear, true, true);
    return space;
}

namespace {

// The sRGB curves over the colour channels of a span of RGBA pixels, in place: the same floats
// as sRGBEncode and sRGBDecode value by value. The loop takes the tables' answer everywhere
// (vectorised; an AVX2 build chosen at load, multiplies and adds kept apart); values the tables
// do not cover (beyond 1e38, infinite, NaN) are then mended one by one.
using detail::decodeFromTables;
using detail::encodeFromTables;

VZ_BASELINE_AND_X86_64_V3 void encodeSpan(float* p, std::size_t count) {
#pragma GCC ivdep
    for (std::size_t i = 0; i < count; ++i) {
        const float r = p[4 * i], g = p[4 * i + 1], b = p[4 * i + 2], alpha = p[4 * i + 3];
        const float er = encodeFromTables(r), eg = encodeFromTables(g), eb = encodeFromTables(b);
        p[4 * i] = er;
        p[4 * i + 1] = eg;
        p[4 * i + 2] = eb;
        p[4 * i + 3] = alpha;
    }
}

VZ_BASELINE_AND_X86_64_V3 void decodeSpan(float* p, std::size_t count) {
#pragma GCC ivdep
    for (std::size_t i = 0; i < count; ++i) {
        const float r = p[4 * i], g = p[4 * i + 1], b = p[4 * i + 2], alpha = p[4 * i + 3];
        const float lr = decodeFromTables(r), lg = decodeFromTables(g), lb = decodeFromTables(b);
        p[4 * i] = lr;
        p[4 * i + 1] = lg;
        p[4 * i + 2] = lb;
        p[4 * i + 3] = alpha;
    }
}

// Applies curve to the channels of the pixels whose original value (kept in original) the
// tables do not cover.
template <float (*Curve)(float)>
void mendSpan(float* p, const float* original, std::size_t count) {
    for (std::size_t k = 0; k < 3 * count; ++k) {
        const float v = original[k];
        if (!(std::fabs(v) < 1e38f)) [[unlikely]]
            p[4 * (k / 3) + k % 3] = Curve(v);
    }
}

// Counts the colour channels of a block the tables do not cover.
int unusualChannels(const float* p, std::size_t count) {
    int unusual = 0;
    for (std::size_t i = 0; i < count; ++i)
        unusual += (std::fabs(p[4 * i]) < 1e38f ? 0 : 1) + (std::fabs(p[4 * i + 1]) < 1e38f ? 0 : 1) +
                   (std::fabs(p[4 * i + 2]) < 1e38f ? 0 : 1);
    return unusual;
}

// Runs span over count pixels in blocks; a block with channels the tables do not cover keeps
// them to mend afterwards.
template <void (*Span)(float*, std::size_t), float (*Curve)(float)>
void curveSpan(float* p, std::size_t count) {
    constexpr std::size_t kBlock = 256;
    float original[3 * kBlock];
    for (std::size_t start = 0; start < count; start += kBlock) {
        const std::size_t n = std::min(kBlock, count - start);
        float* block = p + 4 * start;
        if (unusualChannels(block, n) == 0) {
            Span(block, n);
            continue;
        }
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t c = 0; c < 3; ++c) original[3 * i + c] = block[4 * i + c];
        Span(block, n);
        mendSpan<Curve>(block, original, n);
    }
}

} // namespace

void ColorSpace::convertFromWorking(float* p, std::size_t count) const {
    const auto& m = fromWorking_;
    if (p3Gamut_ || !extended_) {
        float* q = p;
        for (std::size_t i = 0; i < count; ++i, q += 4) {
            float r = q[0], g = q[1], b = q[2];
            if (p3Gamut_) {
                r = m[0] * q[0] + m[1] * q[1] + m[2] * q[2];
                g = m[3] * q[0] + m[4] * q[1] + m[5] * q[2];
                b = m[6] * q[0] + m[7] * q[1] + m[8] * q[2];
            }
            if (!extended_) {
                r = std::clamp(r, 0.0f, 1.0f);
                g = std::clamp(g, 0.0f, 1.0f);
                b = std::clamp(b, 0.0f, 1.0f);
            }
            q[0] = r;
            q[1] = g;
            q[2] = b;
        }
    }
    if (transfer_ == Transfer::sRGB) curveSpan<encodeSpan, sRGBEncode>(p, count);
}

namespace {
// Encoded byte of each linear value k / 65535: fine enough that the steep start of the curve
// still lands on the right byte.
const std::uint8_t* encodedBytes(ColorSpace::Transfer transfer) {
    auto make = [](bool curve) {
        auto table = std::make_unique<std::uint8_t[]>(65536);
        for (int k = 0; k < 65536; ++k) {
            float v = float(k) / 65535.0f;
            table[k] = std::uint8_t(std::lround((curve ? sRGBEncode(v) : v) * 255.0f));
        }
        return table;
    };
    static const auto linear = make(false);
    static const auto curve = make(true);
    return transfer == ColorSpace::Transfer::sRGB ? curve.get() : linear.get();
}

inline std::uint32_t unitIndex(float v) { return std::uint32_t((v > 0 ? (v < 1 ? v : 1) : 0) * 65535.0f + 0.5f); }

#if defined(__x86_64__)
// A pixel's bytes from its four indices (colour: the table's index, alpha: the byte), as one word.
__attribute__((target("arch=x86-64-v4"), always_inline)) inline std::uint32_t eightBitWord(__m128i index,
                                                                                        const std::uint8_t* table) {
    const auto low = std::uint64_t(_mm_cvtsi128_si64(index)), high = std::uint64_t(_mm_extract_epi64(index, 1));
    return std::uint32_t(table[std::uint32_t(low)]) | std::uint32_t(table[low >> 32]) << 8 |
           std::uint32_t(table[std::uint32_t(high)]) << 16 | std::uint32_t(high >> 32) << 24;
}

// The SSE2 loop's clamps, products and truncations four pixels to a 512-bit register, the
// indices taken out of the register a pixel at a time and each pixel stored as one word. Returns
// how many pixels it did (a multiple of four).
__attribute__((target("arch=x86-64-v4"))) std::size_t eightBitQuads(const float* p, std::uint8_t* out,
                                                                   std::size_t count, const std::uint8_t* table) {
    const __m512 scale = _mm512_setr4_ps(65535.0f, 65535.0f, 65535.0f, 255.0f), half = _mm512_set1_ps(0.5f);
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4, p += 16, out += 16) {
        // (The all-lanes masked forms spare GCC 12 a false warning about the unmasked ones.)
        const __m512 unit = _mm512_maskz_min_ps(0xffff, _mm512_maskz_max_ps(0xffff, _mm512_loadu_ps(p), zero), one);
        const __m512i index = _mm512_maskz_cvttps_epi32(0xffff, _mm512_add_ps(_mm512_mul_ps(unit, scale), half));
        const std::uint32_t words[4] = {eightBitWord(_mm512_maskz_extracti32x4_epi32(0xf, index, 0), table),
                                        eightBitWord(_mm512_maskz_extracti32x4_epi32(0xf, index, 1), table),
                                        eightBitWord(_mm512_maskz_extracti32x4_epi32(0xf, index, 2), table),
                                        eightBitWord(_mm512_maskz_extracti32x4_epi32(0xf, index, 3), table)};
        std::memcpy(out, words, 16);
    }
    return i;
}
#endif
} // namespace

void ColorSpace::convertFromWorkingTo8Bit(const float* p, std::uint8_t* out, std::size_t count) const {
    const std::uint8_t* table = encodedBytes(transfer_);
    const auto& m = fromWorking_;
#if defined(__SSE2__)
    if (!p3Gamut_) {
        std::size_t i = 0;
#if defined(__x86_64__)
        if (hasWideRegisters()) i = eightBitQuads(p, out, count, table);
        p += 4 * i;
        out += 4 * i;
#endif
        // The same clamps, products and truncations four channels at a time: unitIndex for
        // colour, the byte itself for alpha (maxps gives 0 for NaN as the comparisons do).
        const __m128 scale = _mm_setr_ps(65535.0f, 65535.0f, 65535.0f, 255.0f), half = _mm_set1_ps(0.5f);
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        for (; i < count; ++i, p += 4, out += 4) {
            const __m128 unit = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(p), zero), one);
            alignas(16) std::int32_t index[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(index),
                            _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(unit, scale), half)));
            out[0] = table[index[0]];
            out[1] = table[index[1]];
            out[2] = table[index[2]];
            out[3] = std::uint8_t(index[3]);
        }
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i, p += 4, out += 4) {
        float r = p[0], g = p[1], b = p[2];
        if (p3Gamut_) {
            r = m[0] * p[0] + m[1] * p[1] + m[2] * p[2];
            g = m[3] * p[0] + m[4] * p[1] + m[5] * p[2];
            b = m[6] * p[0] + m[7] * p[1] + m[8] * p[2];
        }
        out[0] = table[unitIndex(r)];
        out[1] = table[unitIndex(g)];
        out[2] = table[unitIndex(b)];
        float a = p[3] > 0 ? (p[3] < 1 ? p[3] : 1) : 0;
        out[3] = std::uint8_t(a * 255.0f + 0.5f);
    }
}

void ColorSpace::convertToWorking(float* p, std::size_t count) const {
    if (transfer_ == Transfer::sRGB) curveSpan<decodeSpan, sRGBDecode>(p, count);
    if (!p3Gamut_) return;
    const auto& m = toWorking_;
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        const float r = p[0], g = p[1], b = p[2];
        p[0] = m[0] * r + m[1] * g + m[2] * b;
        p[1] = m[3] * r + m[4] * g + m[5] * b;
        p[2] = m[6] * r + m[7] * g + m[8] * b;
    }
}

} // namespace platform::image
