#pragma once

// A compact image description for finding near duplicates: from a small copy of the photo,
// stretched to a square, the low spatial frequencies of its luminance, gridded histograms of
// edge orientation and a coarse colour layout, each part normalised. The distance between two
// prints grows with their Euclidean distance, calibrated on real photographs so that a re-encoded
// or half-size copy lies near 0.1, unrelated scenes near 1.2, and 0.6 between.

#include "platform/vision/Matte.h"

#include <optional>
#include <vector>

namespace platform::vision {

struct FeaturePrint {
    std::vector<float> values;
};

class FeaturePrinting {
public:
    virtual ~FeaturePrinting() = default;
    virtual std::optional<FeaturePrint> makeFeaturePrint(const RGBA8View& image) const = 0;
    // Nothing when the prints cannot be compared (different kinds).
    virtual std::optional<float> distance(const FeaturePrint& a, const FeaturePrint& b) const = 0;
};

class CompactFeaturePrinter : public FeaturePrinting {
public:
    std::optional<FeaturePrint> makeFeaturePrint(const RGBA8View& image) const override;
    std::optional<float> distance(const FeaturePrint& a, const FeaturePrint& b) const override;
};

// width x height RGBX pixels (4 bytes each, rows from the top) of the image with area averaging
// when shrinking and bilinear interpolation when growing.
std::vector<std::uint8_t> resizedRGBX8(const RGBA8View& image, int width, int height);

} // namespace platform::vision
