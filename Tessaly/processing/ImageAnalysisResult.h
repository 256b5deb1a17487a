#pragma once

// The statistics of one analysed block of linear pixels that automatic adjustment, white
// balance, dynamic-range recovery and the editor read. Luminance is linear Rec. 709 luminance
// throughout; "clamped" means negative values taken as 0.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "Tessaly/processing/Histogram.h"

namespace tessaly {

struct ColorTriple {
    double red = 0;
    double green = 0;
    double blue = 0;

    friend bool operator==(const ColorTriple&, const ColorTriple&) = default;
};

struct ImageAnalysisResult {
    struct TopBottom {
        double top = 0;
        double bottom = 0;
    };

    static constexpr std::array<double, 13> percentileLevels{0.1, 0.5, 1, 5, 10, 25, 50, 75, 90, 95, 99, 99.5, 99.9};

    // Of the gamma-encoded pixels (1/2.2 power), thresholds 1.0 and 0.0.
    Histogram histogram;
    // Level in percent -> clamped luminance at that level; one entry per percentileLevels.
    std::map<double, double> luminancePercentiles;
    double highlightClipFraction = 0;   // largest channel >= 0.999
    ColorTriple channelClipFractions;   // that channel >= 0.999
    double shadowClipFraction = 0;      // unclamped luminance below 2^-10
    double recoverableHighlightFraction = 0; // clamped luminance above 1
    double maximumValue = 0;            // largest channel of any pixel, never below 0
    double meanLuminance = 0;           // of the clamped luminance
    double medianLuminance = 0;         // at the 50th percentile
    double dynamicRangeEV = 0;          // log2 of p99.5 over p0.5, each at least 0.0001
    std::vector<std::vector<double>> localLuminance; // gridSize rows of gridSize cell means
    int gridSize = 8;
    double localContrast = 0; // mean |log2(pixel) - log2(mean of it and its 4 neighbours)|
    double noiseEstimate = 0; // relative noise of the dark tones; up to 0.04 is clean
    ColorTriple midtoneAverageColor{1, 1, 1}; // mean linear colour of luminance in (0.03, 0.7)

    // The stored value at `level`, else at the stored level nearest to it (of two equally near,
    // the lower); 0 for an empty table.
    double percentile(double level) const;

    // Mean luminance of the top and bottom grid rows: 2 rows each of the 8-row grid.
    TopBottom topBottomLuminance() const;

    // 1 for a clean image, falling to 0.35 at a noise estimate of 0.12125 or more; scales
    // shadow lifts.
    double shadowNoisePenalty() const;
    bool hasShadowNoiseRisk() const { return noiseEstimate > 0.08; }

    // A copy whose noise estimate follows the photo's ISO speed: capped at 0.04 up to ISO 400,
    // raised to at least ISO / 3200 x 0.03 + 0.04 from ISO 3200, otherwise unchanged.
    ImageAnalysisResult adjustedForISO(std::optional<std::int64_t> iso) const;

    // Compares the histogram, the percentile table and the mean luminance only: what the editor
    // shows of an analysis.
    friend bool operator==(const ImageAnalysisResult& a, const ImageAnalysisResult& b) {
        return a.histogram == b.histogram && a.luminancePercentiles == b.luminancePercentiles &&
               a.meanLuminance == b.meanLuminance;
    }
};

} // namespace tessaly
