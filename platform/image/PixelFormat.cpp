/*
 * Converts between floats and half floats, one value at a time by bit arithmetic and in bulk with
 * the processor's instructions. The bulk functions choose a form at run time, a 512-bit one first
 * where there is one, then F16C, then a plain loop over the scalar code or its table. A vector
 * form hands the values left over at its end to a narrower one, so a count need not be a multiple
 * of eight or sixteen. Streamed rounding also needs finishStreamedStores before another thread
 * reads the result.
 */
#include "platform/image/PixelFormat.h"

#include "platform/image/WideRegisters.h"

#include <array>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::image {

std::size_t bytesPerPixel(PixelFormat format) {
    switch (format) {
    case PixelFormat::RGBA8: return 4;
    case PixelFormat::RGBA16:
    case PixelFormat::RGBAh: return 8;
    case PixelFormat::RGBAf: return 16;
    }
    // Reached only by a value outside the four enumerators.
    return 16;
}

std::uint16_t floatToHalf(float value) {
    std::uint32_t x;
    std::memcpy(&x, &value, sizeof x);
    std::uint32_t sign = (x >> 16) & 0x8000u;
    std::uint32_t exponent = (x >> 23) & 0xffu, mantissa = x & 0x7fffffu;
    constexpr std::uint32_t largest = 0x7bffu;
    // Infinity saturates like any other overflow, while every NaN becomes the one pattern 0x7e00
    // under its sign.
    if (exponent == 0xff) return std::uint16_t(sign | (mantissa ? 0x7e00u : largest));
    // From the float's exponent bias of 127 to the half's 15: 1.0f has exponent 127, so e is 15
    // and the result is 0x3c00.
    int e = int(exponent) - 127 + 15;
    if (e >= 31) return std::uint16_t(sign | largest);
    if (e <= 0) {
        // Below 2^-25, half the smallest subnormal, everything rounds to a signed zero. An e of
        // -10 must go on: 1.5 * 2^-25 rounds up to 2^-24.
        if (e < -10) return std::uint16_t(sign);
        // Subnormal: value = m * 2^-24 with m = (1.mantissa) * 2^(e - 14 + 23) / 2^23.
        mantissa |= 0x800000u;
        int shift = 14 - e;
        std::uint32_t half = mantissa >> shift;
        std::uint32_t rest = mantissa & ((1u << shift) - 1), halfway = 1u << (shift - 1);
        // Ties go to the even half. A carry out of 0x3ff gives 0x400, which is the smallest normal
        // half, so it needs no case of its own.
        if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
        return std::uint16_t(sign | half);
    }
    std::uint32_t half = (std::uint32_t(e) << 10) | (mantissa >> 13);
    std::uint32_t rest = mantissa & 0x1fffu;
    // Rounding may carry into the exponent, which is still right (up to the largest half).
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    // 65520 lies halfway between 0x7bff and the next step; 0x7bff is odd, so it rounds up to
    // 0x7c00, the pattern of infinity, and the minimum brings it back to 65504.
    return std::uint16_t(sign | std::min(half, largest));
}

namespace {
float decodeHalf(std::uint16_t h) {
    std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1fu, mantissa = h & 0x3ffu;
    std::uint32_t bits;
    // Zeros and subnormals have no implied leading one, so the mantissa is simply scaled; negating
    // the float keeps -0.
    if (exponent == 0) {
        float f = float(mantissa) * 5.9604644775390625e-8f; // 2^-24
        return sign ? -f : f;
    }
    // floatToHalf makes no infinity, but the table covers every pattern, so exponent 31 still
    // decodes to infinity or NaN.
    if (exponent == 31)
        bits = sign | 0x7f800000u | (mantissa << 13);
    else
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

const float* halfToFloatTable() {
    // Filled on the first call, 256 KiB in all; the language makes other threads wait for a local
    // static being initialised, so first calls may come from several at once.
    static const std::unique_ptr<float[]> table = [] {
        auto t = std::make_unique<float[]>(65536);
        for (std::uint32_t i = 0; i < 65536; ++i) t[i] = decodeHalf(std::uint16_t(i));
        return t;
    }();
    return table.get();
}

float halfToFloat(std::uint16_t half) { return halfToFloatTable()[half]; }

namespace {

#if defined(__x86_64__)
// v within the halves' range, NaN kept (the second operand of a minimum or maximum is its result
// where either is NaN).
__attribute__((target("f16c,avx"))) inline __m256 halfRangeEight(__m256 v) {
    // Clamped before converting, because the instruction would round 65520 and above to infinity
    // where floatToHalf saturates.
    return _mm256_min_ps(_mm256_set1_ps(largestHalf), _mm256_max_ps(_mm256_set1_ps(-largestHalf), v));
}

// (The masked forms, as below.)
__attribute__((target("avx512f"))) inline __m512 halfRangeSixteen(__m512 v) {
    return _mm512_maskz_min_ps(0xffff, _mm512_set1_ps(largestHalf), _mm512_maskz_max_ps(0xffff, _mm512_set1_ps(-largestHalf), v));
}

__attribute__((target("f16c,avx"))) void floatsToHalvesF16C(const float* s, std::uint16_t* d, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm256_cvtps_ph(halfRangeEight(_mm256_loadu_ps(s + i)), _MM_FROUND_TO_NEAREST_INT));
    for (; i < n; ++i) d[i] = floatToHalf(s[i]);
}

__attribute__((target("f16c,avx"))) void halvesToFloatsF16C(const std::uint16_t* s, float* d, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(d + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))));
    const float* table = halfToFloatTable();
    for (; i < n; ++i) d[i] = table[s[i]];
}

__attribute__((target("f16c,avx"))) void roundToHalvesF16C(const float* s, float* d, std::size_t n) {
    std::size_t i = 0;
    // Eight values are loaded before the same eight are stored, so d may be s.
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(d + i, _mm256_cvtph_ps(_mm256_cvtps_ph(halfRangeEight(_mm256_loadu_ps(s + i)), _MM_FROUND_TO_NEAREST_INT)));
    const float* table = halfToFloatTable();
    for (; i < n; ++i) d[i] = table[floatToHalf(s[i])];
}

bool hasF16C() {
    static const bool has = __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx");
    return has;
}

// Sixteen at a time where the processor has 512-bit registers: the same conversions, and
// rounding held buffers is a few per cent of a preview's work. Streamed: the sixteen-value
// stores go past the caches (d on a cache line's start), the rest as the AVX form does it.
template <bool Streamed>
__attribute__((target("avx512f"))) void roundToHalvesAVX512(const float* s, float* d, std::size_t n) {
    // A streamed store needs a 64-byte boundary; sixteen floats are 64 bytes, so a d that starts
    // on one stays on one.
    std::size_t i = 0;
    // (The masked forms: GCC 12's unmasked ones pass an uninitialised vector along.)
    for (; i + 16 <= n; i += 16) {
        const __m256i h = _mm512_mask_cvtps_ph(_mm256_setzero_si256(), 0xffff, halfRangeSixteen(_mm512_loadu_ps(s + i)),
                                                   _MM_FROUND_TO_NEAREST_INT);
        const __m512 rounded = _mm512_mask_cvtph_ps(_mm512_setzero_ps(), 0xffff, h);
        if constexpr (Streamed)
            _mm512_stream_ps(d + i, rounded);
        else
            _mm512_storeu_ps(d + i, rounded);
    }
    // At most 15 values are left: of 30, sixteen are done above, eight by the AVX loop and six
    // through the table.
    roundToHalvesF16C(s + i, d + i, n - i);
}

bool hasAVX512() {
    // F16C is asked for as well because the tail runs roundToHalvesF16C.
    static const bool has = hasF16C() && __builtin_cpu_supports("avx512f");
    return has;
}

// Sixteen at a time (the same conversions; the other way measured no faster so).
VZ_WIDE void halvesToFloatsWide(const std::uint16_t* s, float* d, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(d + i, _mm512_mask_cvtph_ps(_mm512_setzero_ps(), 0xffff,
                                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i))));
    halvesToFloatsF16C(s + i, d + i, n - i);
}
#endif

} // namespace

void floatsToHalves(const float* source, std::uint16_t* destination, std::size_t count) {
#if defined(__x86_64__)
    if (hasF16C()) return floatsToHalvesF16C(source, destination, count);
#endif
    for (std::size_t i = 0; i < count; ++i) destination[i] = floatToHalf(source[i]);
}

void halvesToFloats(const std::uint16_t* source, float* destination, std::size_t count) {
#if defined(__x86_64__)
    // x86-64-v4 includes the F16C and AVX that the tail needs. This choice follows
    // NarrowRegistersForTesting; the rounding functions ask the processor alone.
    if (hasWideRegisters()) return halvesToFloatsWide(source, destination, count);
    if (hasF16C()) return halvesToFloatsF16C(source, destination, count);
#endif
    const float* table = halfToFloatTable();
    for (std::size_t i = 0; i < count; ++i) destination[i] = table[source[i]];
}

void roundToHalvesStreamed(const float* source, float* destination, std::size_t count) {
#if defined(__x86_64__)
    // _mm512_stream_ps faults off a 64-byte boundary, so any other destination takes ordinary
    // stores.
    if (hasAVX512() && reinterpret_cast<std::uintptr_t>(destination) % 64 == 0)
        return roundToHalvesAVX512<true>(source, destination, count);
#endif
    roundToHalves(source, destination, count);
}

void finishStreamedStores() {
#if defined(__x86_64__)
    // Streamed stores are weakly ordered: without the fence another thread could see a later flag
    // before the pixels it announces.
    _mm_sfence();
#endif
}

void roundToHalves(const float* source, float* destination, std::size_t count) {
#if defined(__x86_64__)
    if (hasAVX512()) return roundToHalvesAVX512<false>(source, destination, count);
    if (hasF16C()) return roundToHalvesF16C(source, destination, count);
#endif
    const float* table = halfToFloatTable();
    for (std::size_t i = 0; i < count; ++i) destination[i] = table[floatToHalf(source[i])];
}

} // namespace platform::image
