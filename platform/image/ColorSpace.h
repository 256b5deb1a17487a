#pragma once

// RGB colour spaces the renderer converts the working space (linear, extended-range sRGB) into.
// Each is one immortal object; compare them by address or by name.

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace platform::image {

class ColorSpace {
public:
    enum class Transfer { linear, sRGB };

    static const ColorSpace& extendedLinearSRGB();
    static const ColorSpace& sRGB();
    // sRGB's primaries and transfer curve, values outside 0...1 kept.
    static const ColorSpace& extendedSRGB();
    static const ColorSpace& displayP3();
    static const ColorSpace& extendedDisplayP3();
    static const ColorSpace& extendedLinearDisplayP3();

    const std::string& name() const { return name_; }
    Transfer transfer() const { return transfer_; }
    // Extended spaces keep values below 0 and above 1; the others clip to 0...1.
    bool isExtended() const { return extended_; }
    bool isDisplayP3Gamut() const { return p3Gamut_; }
    // Row-major 3x3 matrix from linear sRGB (working) to this space's linear RGB.
    const std::array<float, 9>& fromWorking() const { return fromWorking_; }

    // Converts count RGBA pixels in place from the working space into this space.
    void convertFromWorking(float* rgba, std::size_t count) const;
    // Converts and quantises to 8 bits per component (alpha linear), through a table.
    void convertFromWorkingTo8Bit(const float* rgba, std::uint8_t* out, std::size_t count) const;
    // And back (for pixels read in this space).
    void convertToWorking(float* rgba, std::size_t count) const;

    ColorSpace(const ColorSpace&) = delete;
    ColorSpace& operator=(const ColorSpace&) = delete;

private:
    ColorSpace(std::string name, Transfer transfer, bool extended, bool p3Gamut);

    std::string name_;
    Transfer transfer_;
    bool extended_;
    bool p3Gamut_;
    std::array<float, 9> fromWorking_;
    std::array<float, 9> toWorking_;
};

namespace detail {

// x^power of a positive float without calling pow: with x = m 2^e (1 <= m < 2), m^power comes
// from a table over the mantissa's top 10 bits, interpolated linearly, and 2^(e power) from a
// table over the exponent. Off by under 1e-6 of the value for the sRGB exponents, three times
// faster than powf. The tables are made by the compiler; zero, denormals, infinities and NaN
// go to pow.
class PowerTable {
public:
    constexpr explicit PowerTable(double power) : power_(power) {
        for (int i = 0; i <= kSegments; ++i) mantissa_[i] = float(__builtin_pow(1.0 + double(i) / kSegments, power));
        for (int e = 0; e < 256; ++e) {
            const double v = __builtin_pow(2.0, double(e - 127) * power);
            exponent_[e] = v > double(std::numeric_limits<float>::max()) ? std::numeric_limits<float>::infinity() : float(v);
        }
    }

    float operator()(float x) const {
        const auto bits = std::bit_cast<std::uint32_t>(x);
        const std::uint32_t e = bits >> 23;
        if (e == 0 || e >= 255) [[unlikely]]
            return float(std::pow(double(x), power_));
        return fromTables(x);
    }

    // The tables' answer, without the branch: operator()'s for positive normal x, and some
    // value (from within the tables) for any other x, so span loops can vectorise and mend
    // the rare others afterwards.
    float fromTables(float x) const {
        const auto bits = std::bit_cast<std::uint32_t>(x);
        const std::uint32_t e = (bits >> 23) & 0xffu;
        const std::uint32_t m = bits & 0x7fffffu, i = m >> kFractionBits;
        // (Through a signed int: the same float, and a conversion vector units have.)
        const float f = float(std::int32_t(m & ((1u << kFractionBits) - 1))) * (1.0f / float(1u << kFractionBits));
        return (mantissa_[i] + f * (mantissa_[i + 1] - mantissa_[i])) * exponent_[e];
    }

    // The tables themselves (kSegments + 1 mantissa values, 256 exponent values), for vector
    // loops that read them their own way.
    static constexpr int kSegmentBits = 10, kSegments = 1 << kSegmentBits, kFractionBits = 23 - kSegmentBits;
    const float* mantissas() const { return mantissa_.data(); }
    const float* exponents() const { return exponent_.data(); }

private:
    double power_;
    std::array<float, kSegments + 1> mantissa_{};
    std::array<float, 256> exponent_{};
};

inline constexpr PowerTable sRGBEncodingPower(1.0 / 2.4);
inline constexpr PowerTable sRGBDecodingPower(2.4);

inline float withSignOf(float magnitude, float value) {
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) | (std::bit_cast<std::uint32_t>(value) & 0x80000000u));
}

// sRGBEncode and sRGBDecode for loops that vectorise: the tables are read for every value (the
// loads are then unconditional), the linear segment chosen after. The same floats wherever the
// tables cover the value (finite, up to 1e38).
inline float encodeFromTables(float linear) {
    const float a = std::fabs(linear);
    const float power = sRGBEncodingPower.fromTables(a);
    return withSignOf(a <= 0.0031308f ? 12.92f * a : 1.055f * power - 0.055f, linear);
}

inline float decodeFromTables(float encoded) {
    const float a = std::fabs(encoded);
    const float power = sRGBDecodingPower.fromTables((a + 0.055f) / 1.055f);
    return withSignOf(a <= 0.04045f ? a / 12.92f : power, encoded);
}

} // namespace detail

// sRGB's transfer curve, mirrored for negative values.
inline float sRGBEncode(float linear) {
    const float a = std::fabs(linear);
    const float e = a <= 0.0031308f ? 12.92f * a : 1.055f * detail::sRGBEncodingPower(a) - 0.055f;
    return std::copysign(e, linear);
}

inline float sRGBDecode(float encoded) {
    const float a = std::fabs(encoded);
    const float l = a <= 0.04045f ? a / 12.92f : detail::sRGBDecodingPower((a + 0.055f) / 1.055f);
    return std::copysign(l, encoded);
}

} // namespace platform::image
