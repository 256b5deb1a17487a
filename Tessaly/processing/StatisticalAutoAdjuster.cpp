/*
 * Turns measured image statistics into an edit recipe: percentiles and mean luminances become
 * light settings, the midtone colour becomes a white balance. Exposure is settled first, and the
 * other tone settings that depend on brightness are judged on percentiles multiplied by its gain.
 * The landscape variant starts from the standard light result and strengthens it. No state changes
 * between calls; the mode alone picks which branch fills a copy of the base recipe.
 */
#include "Tessaly/processing/StatisticalAutoAdjuster.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Tessaly/processing/AutoRounding.h"

// The limits below are written as the comparisons "x <= bound gives bound, otherwise
// min(upper, x)", with the constant first in every min and max: a value that is not a number
// then lands on a bound, so nothing non-finite reaches a recipe.

namespace tessaly {

using autoRounding::rounded;
using veldra::EditRecipe;
using veldra::LightAdjustments;
using veldra::WhiteBalance;

// Starts from a neutral recipe and takes 6500 with tint 0 as the as-shot balance, so a white
// balance estimate is a shift from those values.
EditRecipe AutomaticAdjusting::adjustments(const ImageAnalysisResult& analysis) const {
    return adjustments(analysis, EditRecipe::neutral(), AutoContext(6500, 0, true));
}

LightAdjustments StatisticalAutoAdjuster::automaticLight(const ImageAnalysisResult& analysis) {
    const auto p = [&](double level) { return analysis.percentile(level); };
    // A geometric mean weighted towards the median, so a small bright area moves the key less. The
    // floors keep log2 finite for a black image.
    const double key = std::exp2(0.35 * std::log2(std::max(0.0001, analysis.meanLuminance)) +
                                 0.65 * std::log2(std::max(0.0001, analysis.medianLuminance)));
    // Only three quarters of the distance to 0.18 is corrected: a key of 0.045 is 2 EV under and
    // gives 1.5 EV.
    double e = 0.75 * std::log2(0.18 / key);
    e = e <= -3 ? -3 : std::min(3.0, e);
    double gain = std::exp2(e);
    // Pull back brightening that would push the 99th percentile past 1.6.
    if (p(99) * gain > 1.6 && e > 0) {
        // With e = 1.5 and a 99th percentile of 1, the gain of 2.83 drops to 1.6 and e to 0.68.
        // The floor of 0 stops this from turning brightening into darkening. The gain must be
        // recomputed, as the settings below use it.
        e = std::max(0.0, e - std::log2(p(99) * gain / 1.6));
        gain = std::exp2(e);
    }

    LightAdjustments light;
    light.exposure = rounded(100 * e) / 100;
    // Starts at about -10 just past 0.85 and grows by 55 per stop: 1.7 gives -65.
    light.highlights = p(99.5) * gain > 0.85 ? rounded(-std::min(100.0, 10 + 55 * std::log2(p(99.5) * gain / 0.85))) : 0;
    if (p(5) * gain < 0.02) {
        const double lift =
            16 * std::log2(0.02 / std::max(0.00001, p(5) * gain)) * analysis.shadowNoisePenalty();
        light.shadows = lift <= 0 ? 0 : rounded(std::min(60.0, lift));
    }
    // Either deepens or lifts, not both: 0.012 after gain gives -10, while a clipped fraction of
    // 0.03 gives +12 if the first test fails.
    if (p(0.5) * gain > 0.006)
        light.blacks = rounded(-std::min(35.0, 10 * std::log2(p(0.5) * gain / 0.006)));
    else if (analysis.shadowClipFraction > 0.02)
        light.blacks = rounded(std::min(20.0, 400 * analysis.shadowClipFraction)); // lifts the black point
    const double whites = 22 * std::log2(0.97 / std::max(0.0001, gain * p(99.9)));
    light.whites = whites <= -35 ? -35 : rounded(std::min(35.0, whites));
    // Neutral at 8 EV: a flat 5 EV scene gets +18, a 12 EV scene stops at -20.
    const double contrast = 6 * (8 - analysis.dynamicRangeEV);
    light.contrast = contrast <= -20 ? -20 : rounded(std::min(30.0, contrast));
    return light;
}

LightAdjustments StatisticalAutoAdjuster::landscapeLight(const ImageAnalysisResult& analysis) {
    const LightAdjustments standard = automaticLight(analysis);
    LightAdjustments light = standard;
    const double gain = std::exp2(standard.exposure);
    const double bottom = analysis.topBottomLuminance().bottom;

    // The lower part of the picture is compared with 0.1: at 0.05 after gain the lift is 18,
    // before the noise penalty scales it.
    const double s = 18 * std::log2(0.1 / std::max(0.00001, bottom * gain));
    const double lift = s <= 0 ? 0 : std::min(60.0, s);

    const double x = 20 + 25 * std::log2(std::max(0.2, gain * analysis.percentile(99.5)) / 0.45);
    const double pull = x <= 20 ? -20 : x > 80 ? -80 : rounded(-x);
    // Highlights are negative, so min keeps the stronger pull; the landscape result is therefore
    // at least as strong as -20.
    light.highlights = std::min(pull, standard.highlights);
    light.shadows = std::max(standard.shadows, rounded(analysis.shadowNoisePenalty() * lift));
    // Lifted shadows are anchored by deeper blacks: shadows of 50 ask for -6. Adding 0.0 turns a
    // negative zero into plain zero.
    light.blacks = std::min(standard.blacks, -rounded(0.12 * light.shadows) + 0.0);
    return light;
}

double StatisticalAutoAdjuster::landscapeLocalToneMapping(const ImageAnalysisResult& analysis) {
    const auto [top, bottom] = analysis.topBottomLuminance();
    const double brighterTop = std::log2(std::max(0.00001, top) / std::max(0.00001, bottom));
    // 10 EV with a top two stops brighter than the bottom gives 9 + 16 = 25. A darker top
    // subtracts nothing.
    const double c = 3 * (analysis.dynamicRangeEV - 7) + 8 * std::max(0.0, brighterTop);
    return c <= 0 ? 0 : rounded(std::min(30.0, c));
}

std::optional<WhiteBalance> StatisticalAutoAdjuster::estimateWhiteBalance(const ImageAnalysisResult& analysis,
                                                                         const AutoContext& context,
                                                                         double strength) {
    const auto& [r, g, b] = analysis.midtoneAverageColor;
    // Written as negated comparisons so that NaN is refused along with zero and negative channels,
    // before the logarithms and divisions.
    if (!(r > 0) || !(g > 0) || !(b > 0)) return std::nullopt;
    const double warmth = std::log2(r / b);
    const double greenCast = std::log2(g / std::sqrt(r * b));
    // The shift is in mired: a too-warm image (more red than blue) gets a lower temperature. A
    // cold cast strong enough to push the mired value to 0 or below asks for more than any
    // temperature: the warmest balance, not the coldest that dividing would give.
    const double mired = 1e6 / context.asShotTemperature + 90 * strength * warmth;
    // From 6500, red at twice blue with strength 0.7 adds 63 to 153.8 mired, giving about 4612.
    // Infinity ends at the upper bound below.
    const double t = mired > 0 ? 1e6 / mired : std::numeric_limits<double>::infinity();
    const double k = context.asShotTint + 60 * strength * greenCast;
    const auto& temperatureRange = WhiteBalance::temperatureRange;
    const auto& tintRange = WhiteBalance::tintRange;
    const double temperature =
        t <= temperatureRange.lowerBound ? temperatureRange.lowerBound : rounded(std::min(temperatureRange.upperBound, t));
    const double tint = k <= tintRange.lowerBound ? tintRange.lowerBound : rounded(std::min(tintRange.upperBound, k));
    return WhiteBalance(WhiteBalance::Mode::auto_, temperature, tint);
}

EditRecipe StatisticalAutoAdjuster::adjustments(const ImageAnalysisResult& analysis, const EditRecipe& base,
                                                const AutoContext& context) const {
    EditRecipe result = base;
    const double recoverable = analysis.recoverableHighlightFraction;
    if (mode == Mode::standard) {
        result.light = automaticLight(analysis);
        result.toneMapping.localToneMapping = 0;
        const double compression = 2500 * recoverable;
        result.toneMapping.highlightCompression = compression <= 0 ? 0 : rounded(std::min(60.0, compression));
        // Without an estimate the base recipe's balance stays. The landscape branch leaves it
        // untouched in any case.
        if (const auto balance = estimateWhiteBalance(analysis, context, 0.7)) result.whiteBalance = *balance;
        return result;
    }

    const double toneMapping = landscapeLocalToneMapping(analysis);
    result.light = landscapeLight(analysis);
    result.light.contrast = rounded(result.light.contrast + 0.1 * toneMapping);
    result.toneMapping.localToneMapping = toneMapping;
    result.toneMapping.highlightCompression = recoverable <= 0 ? 0 : std::min(60.0, rounded(3000 * recoverable));
    result.raw.highlightRecovery = true;

    // Muted midtones get more vibrance: 20 for grey, nothing once the spread reaches 35 %.
    const auto& [r, g, b] = analysis.midtoneAverageColor;
    const double brightest = std::max(std::max(r, g), b);
    const double darkest = std::min(std::min(r, g), b);
    // A spread of 0.2 gives 9. Black midtones skip the division and take 21, which the next line
    // caps at 20.
    const double vibrance = brightest > 0 ? (0.35 - (brightest - darkest) / brightest) * 60 : 21;
    result.color.vibrance = vibrance > 0 ? rounded(std::min(20.0, vibrance)) : 0;
    return result;
}

} // namespace tessaly
