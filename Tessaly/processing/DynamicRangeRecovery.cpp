#include "Tessaly/processing/DynamicRangeRecovery.h"

#include <algorithm>
#include <cmath>

#include "Tessaly/processing/AutoRounding.h"

// Limits are written with the constant first in every min and max and as "x <= 0 gives 0"
// comparisons, so a value that is not a number lands on a bound and never reaches the recipe.

namespace tessaly::DynamicRangeRecovery {

using autoRounding::rounded;

veldra::EditRecipe recipe(const ImageAnalysisResult& analysis, const veldra::EditRecipe& base, double strength) {
    const auto p = [&](double level) { return analysis.percentile(level); };
    const double gain = std::exp2(base.light.exposure);
    const double k = strength > 0 ? std::min(1.0, strength / 100) : 0;

    const double d = gain * p(99.9) - 0.9;
    const double whitesPull = d <= 0 ? 0 : std::min(30.0, 25 * d);
    const double x = 20 + 35 * std::log2(2 * std::max(0.2, gain * p(99.5)));
    const double highlightPull = x <= 0 ? 0 : std::min(100.0, x);
    const double q = std::max(0.00001, gain * p(10));
    const double y = 22 * std::log2(0.08 / q);
    const double shadowLift = y <= 0 ? 0 : std::min(90.0, y);
    const double z = 120 * (0.12 - analysis.localContrast);
    const double clarity = z > 0 ? std::min(20.0, z) : 0;
    const double t = 8 * (analysis.dynamicRangeEV - 6);
    const double toneMapping = t > 0 ? std::min(60.0, t) : 0;
    const double h = 2000 * analysis.highlightClipFraction + 3000 * analysis.recoverableHighlightFraction;
    const double compression = h > 0 ? std::min(80.0, h) : 0;

    veldra::EditRecipe result = base;
    auto& light = result.light;
    light.whites = -rounded(whitesPull * k) + 0.0;
    light.highlights = -rounded(highlightPull * k) + 0.0;
    light.shadows = rounded(analysis.shadowNoisePenalty() * shadowLift * k);
    // Recovery never lowers clarity; a base value that is not finite counts as the lowest.
    const double recoveredClarity = rounded(clarity * k);
    result.presence.clarity =
        !std::isfinite(base.presence.clarity) ? recoveredClarity : std::max(base.presence.clarity, recoveredClarity);

    const double b = std::log2(std::max(0.00001, gain * p(0.5)) / 0.002);
    const double b4 = b <= 0 ? 0 : 4 * std::min(4.0, b);
    const double u = (b4 + 0.12 * light.shadows) * k;
    light.blacks = u <= 0 ? 0 : -rounded(std::min(40.0, u)) + 0.0;

    result.toneMapping.localToneMapping = rounded(toneMapping * k);
    result.toneMapping.highlightCompression = rounded(compression * k);

    const double c = base.light.contrast + 18 * (0.5 * light.shadows + result.toneMapping.localToneMapping) / 100;
    light.contrast = c <= -100 ? -100 : rounded(std::min(100.0, c));
    result.raw.highlightRecovery = true;
    return result;
}

} // namespace tessaly::DynamicRangeRecovery
