#pragma once

// Per-channel counts of a block of pixels, as the histogram view shows them and as every
// image analysis carries them.

#include <array>
#include <cstdint>

namespace tessaly {

struct Histogram {
    static constexpr int binCount = 256;
    using Bins = std::array<std::uint32_t, binCount>;

    Bins red{};
    Bins green{};
    Bins blue{};
    Bins luminance{}; // Rec. 709 luminance
    // Fractions (0-1) of the pixels whose brightest channel reaches the highlight threshold, or
    // stays at or below the shadow threshold.
    double highlightClipping = 0;
    double shadowClipping = 0;
    std::int64_t pixelCount = 0;

    // All counts 0, both fractions 0, no pixels.
    static const Histogram& empty();

    friend bool operator==(const Histogram&, const Histogram&) = default;
};

} // namespace tessaly
