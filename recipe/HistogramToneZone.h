#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "recipe/Adjustments.h"
#include "recipe/ClosedRange.h"
#include "recipe/HalfOpenRange.h"
#include "recipe/RawValue.h"

namespace veldra {

// The five zones of the histogram, darkest on the left. Dragging inside a zone moves the light
// slider of the same name.
enum class HistogramToneZone { blacks, shadows, exposure, highlights, whites };

template <>
struct EnumCases<HistogramToneZone> {
    static constexpr std::array values{
        std::pair{HistogramToneZone::blacks, std::string_view{"blacks"}},
        std::pair{HistogramToneZone::shadows, std::string_view{"shadows"}},
        std::pair{HistogramToneZone::exposure, std::string_view{"exposure"}},
        std::pair{HistogramToneZone::highlights, std::string_view{"highlights"}},
        std::pair{HistogramToneZone::whites, std::string_view{"whites"}},
    };
};

inline std::string id(HistogramToneZone zone) { return rawValue(zone); }

// The localized title ("Blacks", ..., "Whites").
std::string title(HistogramToneZone zone);

// Histogram positions of the zone, 0 the left edge and 1 the right. The whites zone runs to
// 1.0001 so that the right edge itself lies in it.
HalfOpenRange<double> range(HistogramToneZone zone);

// The slider of LightAdjustments that the zone drives, for reading and writing it.
double LightAdjustments::*keyPath(HistogramToneZone zone);

// The slider's declared range.
ClosedRange<double> valueRange(HistogramToneZone zone);

// The zone at a histogram position; positions left of 0 are blacks, right of 1 (and NaN) whites.
HistogramToneZone zone(double at);

// The slider's value after a horizontal drag of dragFraction histogram widths from start: the
// full width is worth 4 EV for exposure and 200 units elsewhere; exposure rounds to hundredths,
// the others to whole numbers (halves away from zero), then the value is clamped to valueRange.
double value(HistogramToneZone zone, double start, double dragFraction);

} // namespace veldra
