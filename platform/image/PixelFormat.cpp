#include "platform/image/PixelFormat.h"

#include <array>
#include <cstring>
#include <memory>

namespace platform::image {

std::size_t bytesPerPixel(PixelFormat format) {
    switch (format) {
    case PixelFormat::RGBA8: return 4;
    case PixelFormat::RGBA16:
    case PixelFormat::RGBAh: return 8;
    case PixelFormat::RGBAf: return 16;
    }
    return 16;
}

std::uint16_t floatToHalf(float value) {
    std::uint32_t x;
    std::memcpy(&x, &value, sizeof x);
    std::uint32_t sign = (x >> 16) & 0x8000u;
    std::uint32_t exponent = (x >> 23) & 0xffu, mantissa = x & 0x7fffffu;
    if (exponent == 0xff) return std::uint16_t(sign | 0x7c00u | (mantissa ? 0x200u : 0u));
    int e = int(exponent) - 127 + 15;
    if (e >= 31) return std::uint16_t(sign | 0x7c00u);
    if (e <= 0) {
        if (e < -10) return std::uint16_t(sign);
        // Subnormal: value = m * 2^-24 with m = (1.mantissa) * 2^(e - 14 + 23) / 2^23.
        mantissa |= 0x800000u;
        int shift = 14 - e;
        std::uint32_t half = mantissa >> shift;
        std::uint32_t rest = mantissa & ((1u << shift) - 1), halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
        return std::uint16_t(sign | half);
    }
    std::uint32_t half = (std::uint32_t(e) << 10) | (mantissa >> 13);
    std::uint32_t rest = mantissa & 0x1fffu;
    // Rounding may carry into the exponent, which is still right (up to infinity).
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    return std::uint16_t(sign | half);
}

namespace {
float decodeHalf(std::uint16_t h) {
    std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1fu, mantissa = h & 0x3ffu;
    std::uint32_t bits;
    if (exponent == 0) {
        float f = float(mantissa) * 5.9604644775390625e-8f; // 2^-24
        return sign ? -f : f;
    }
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
    static const std::unique_ptr<float[]> table = [] {
        auto t = std::make_unique<float[]>(65536);
        for (std::uint32_t i = 0; i < 65536; ++i) t[i] = decodeHalf(std::uint16_t(i));
        return t;
    }();
    return table.get();
}

float halfToFloat(std::uint16_t half) { return halfToFloatTable()[half]; }

} // namespace platform::image
