/*
 * Maps a histogram position to a tone zone, and a horizontal drag to a new value for the slider
 * that zone drives. zone() tests a position against the intervals of range(), keyPath() gives the
 * slider as a pointer to member, and value() computes the dragged value and clamps it with
 * valueRange(). Nothing is remembered between calls, so the slider's value at the start of the
 * drag must be passed in each time.
 */
#include "recipe/HistogramToneZone.h"

#include <cmath>

#include "recipe/Localization.h"

namespace veldra {

std::string title(HistogramToneZone zone) {
    const char* text = "";
    switch (zone) {
    case HistogramToneZone::blacks: text = "Blacks"; break;
    case HistogramToneZone::shadows: text = "Shadows"; break;
    case HistogramToneZone::exposure: text = "Exposure"; break;
    case HistogramToneZone::highlights: text = "Highlights"; break;
    case HistogramToneZone::whites: text = "Whites"; break;
    }
    return localized(text, "Tone control");
}

// Each zone starts exactly where the previous one ends, so a position on a border belongs to the
// brighter zone: 0.35 is exposure, not shadows. Move a shared bound in both zones, since zone()
// answers whites for a position in a gap.
HalfOpenRange<double> range(HistogramToneZone zone) {
    switch (zone) {
    case HistogramToneZone::blacks: return {0, 0.1};
    case HistogramToneZone::shadows: return {0.1, 0.35};
    case HistogramToneZone::exposure: return {0.35, 0.65};
    case HistogramToneZone::highlights: return {0.65, 0.9};
    case HistogramToneZone::whites: return {0.9, 1.0001};
    }
    return {0, 0};
}

double LightAdjustments::*keyPath(HistogramToneZone zone) {
    switch (zone) {
    case HistogramToneZone::blacks: return &LightAdjustments::blacks;
    case HistogramToneZone::shadows: return &LightAdjustments::shadows;
    case HistogramToneZone::exposure: return &LightAdjustments::exposure;
    case HistogramToneZone::highlights: return &LightAdjustments::highlights;
    case HistogramToneZone::whites: return &LightAdjustments::whites;
    }
    return &LightAdjustments::exposure;
}

ClosedRange<double> valueRange(HistogramToneZone zone) {
    return zone == HistogramToneZone::exposure ? LightAdjustments::exposureRange : LightAdjustments::sliderRange;
}

HistogramToneZone zone(double at) {
    if (at <= 0) return HistogramToneZone::blacks;
    if (at > 1) return HistogramToneZone::whites;
    for (auto candidate : allCases<HistogramToneZone>())
        if (range(candidate).contains(at)) return candidate;
    // NaN ends up here: it fails both comparisons above and no range contains it.
    return HistogramToneZone::whites;
}

// A drag of 0.1 widths takes exposure from 0.5 to 0.5 + 0.4 = 0.9, and shadows from 10 to 10 + 20
// = 30.
double value(HistogramToneZone zone, double start, double dragFraction) {
    // std::round takes halves away from zero without any integer conversion.
    const double rounded = zone == HistogramToneZone::exposure ? std::round((start + dragFraction * 4) * 100) / 100
                                                                : std::round(start + dragFraction * 200);
    return clamped(rounded, valueRange(zone));
}

} // namespace veldra
