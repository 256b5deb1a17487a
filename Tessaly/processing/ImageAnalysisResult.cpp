/*
 * Answers questions about an analysis already made: a luminance level, the brightness of the top
 * and bottom of the frame, and how far noise should hold back a shadow lift. adjustedForISO works
 * on a copy, and shadowNoisePenalty reads the noise estimate it may have changed, so the
 * adjustment has to come first to count.
 */
#include "Tessaly/processing/ImageAnalysisResult.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

const Histogram& Histogram::empty() {
    static const Histogram value;
    return value;
}

double ImageAnalysisResult::percentile(double level) const {
    if (const auto exact = luminancePercentiles.find(level); exact != luminancePercentiles.end()) return exact->second;
    // Ascending keys and a strict comparison: of two equally near levels the lower answers.
    std::optional<double> nearest;
    double nearestDistance = 0;
    for (const auto& [key, value] : luminancePercentiles) {
        const double distance = std::fabs(key - level);
        if (!nearest || distance < nearestDistance) {
            nearest = value;
            nearestDistance = distance;
        }
    }
    return nearest.value_or(0);
}

ImageAnalysisResult::TopBottom ImageAnalysisResult::topBottomLuminance() const {
    const auto rows = localLuminance.size();
    if (rows < 3) return {meanLuminance, meanLuminance};
    // Eight rows give bands of 2 (rows 0-1 and 6-7), five rows bands of 1; the rows between belong
    // to neither.
    const std::size_t band = rows < 6 ? 1 : rows / 3;
    const auto meanOfRows = [&](std::size_t first) {
        double sum = 0;
        std::size_t cells = 0;
        for (std::size_t row = first; row < first + band; ++row) {
            for (const double cell : localLuminance[row]) sum += cell;
            cells += localLuminance[row].size();
        }
        return cells == 0 ? 0.0 : sum / static_cast<double>(cells);
    };
    return {meanOfRows(0), meanOfRows(rows - band)};
}

double ImageAnalysisResult::shadowNoisePenalty() const {
    // An estimate of 0.08 gives 1 - 8 x 0.04 = 0.68.
    return std::min(1.0, std::max(0.35, 1 - 8 * std::max(0.0, noiseEstimate - 0.04)));
}

ImageAnalysisResult ImageAnalysisResult::adjustedForISO(std::optional<std::int64_t> iso) const {
    ImageAnalysisResult result = *this;
    if (!iso || *iso <= 0) return result;
    // ISO 6400 raises the estimate to at least 0.10, which makes the shadow penalty at most 0.52.
    if (*iso <= 400)
        result.noiseEstimate = std::min(0.04, noiseEstimate);
    else if (*iso >= 3200)
        result.noiseEstimate = std::max(noiseEstimate, static_cast<double>(*iso) / 3200 * 0.03 + 0.04);
    return result;
}

} // namespace tessaly
