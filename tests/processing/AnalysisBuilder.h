#pragma once

// Analyses made from a few values, for testing what is computed from them without pixels.

#include <cmath>
#include <map>
#include <vector>

#include "Tessaly/processing/ImageAnalysisResult.h"

namespace tessaly::testing {

// A flat photo of clamped luminance `level` everywhere: every percentile, the mean, the
// median and every grid cell; neutral grey midtones when the level is one.
inline ImageAnalysisResult flatAnalysis(double level) {
    ImageAnalysisResult analysis;
    for (const double percentileLevel : ImageAnalysisResult::percentileLevels)
        analysis.luminancePercentiles[percentileLevel] = level;
    analysis.meanLuminance = level;
    analysis.medianLuminance = level;
    analysis.localLuminance.assign(8, std::vector<double>(8, level));
    if (level > 0.03 && level < 0.7) analysis.midtoneAverageColor = {level, level, level};
    return analysis;
}

// Sets the percentiles given, as level -> value, and keeps the others.
inline ImageAnalysisResult withPercentiles(ImageAnalysisResult analysis, const std::map<double, double>& values) {
    for (const auto& [level, value] : values) analysis.luminancePercentiles[level] = value;
    return analysis;
}

// Grid rows from the top: the first `topRows` at `top`, the rest at `bottom`.
inline ImageAnalysisResult withSky(ImageAnalysisResult analysis, int topRows, double top, double bottom) {
    for (int row = 0; row < 8; ++row) analysis.localLuminance[row].assign(8, row < topRows ? top : bottom);
    return analysis;
}

} // namespace tessaly::testing
