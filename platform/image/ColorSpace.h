#pragma once

// RGB colour spaces the renderer converts the working space (linear, extended-range sRGB) into.
// Each is one immortal object; compare them by address or by name.

#include <array>
#include <cstddef>
#include <cstdint>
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

// sRGB's transfer curve, mirrored for negative values.
float sRGBEncode(float linear);
float sRGBDecode(float encoded);

} // namespace platform::image
