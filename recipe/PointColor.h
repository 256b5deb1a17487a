#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "recipe/ClosedRange.h"
#include "recipe/HSLBand.h"
#include "recipe/UUID.h"

namespace veldra {

// Three colour components: linear sRGB (r, g, b; outside 0...1 allowed), OKLab (L, a, b) or
// OKLCh (L, C, hue in degrees).
using ColorVector = std::array<double, 3>;

// A colour picked in the photo with the hue, chroma and brightness shifts for the pixels near it.
// The value stores what it is given; nothing is clamped.
struct PointColor {
    UUID id;
    bool isEnabled = true;
    double lightness = 0.5; // OKLCh L of the picked colour
    double chroma = 0;      // OKLCh C
    double hue = 0;         // degrees
    double hueShift = 0;
    double saturation = 0;
    double luminance = 0;
    double range = 50;
    double hueRange = 50;
    double saturationRange = 50;
    double luminanceRange = 50;

    static constexpr ClosedRange<double> adjustmentRange{-100, 100};
    static constexpr ClosedRange<double> rangeRange{0, 100};
    static constexpr int maximumCount = 16;

    // What a JSON object without keys reads as: a new id, lightness 0.5, everything else default.
    PointColor() = default;
    PointColor(UUID id, double lightness, double chroma, double hue, double hueShift, double saturation,
               double luminance, double range);
    // The picked colour of a sample in linear sRGB, with no shifts.
    PointColor(UUID id, const ColorVector& linearRGB);

    // Disabled, or no shift at all.
    bool isNeutral() const;
    ColorVector targetLinearRGB() const;

    friend bool operator==(const PointColor&, const PointColor&) = default;
};

// True when every point colour is neutral; an empty list is neutral.
bool isNeutral(const std::vector<PointColor>& pointColors);

// Colour maths of point colours: OKLab/OKLCh conversions, selection widths and weights.
struct PointColorMath {
    PointColorMath() = delete;

    static constexpr double maximumHueShift = 30;   // degrees at hueShift 100 and full weight
    static constexpr double maximumLuminanceEV = 1; // EV at luminance 100 and full weight

    // Inside the inner width a pixel is fully selected, beyond the outer one not at all.
    struct Widths {
        double hueInner = 0;
        double hueOuter = 0; // degrees
        double chromaInner = 0;
        double chromaOuter = 0;
        double lightnessInner = 0;
        double lightnessOuter = 0;

        friend bool operator==(const Widths&, const Widths&) = default;
    };

    static ColorVector oklab(const ColorVector& linearSRGB);
    static ColorVector linearSRGBFromOKLab(const ColorVector& oklab);
    // Hue 0 for chroma below 1e-9.
    static ColorVector oklch(const ColorVector& linearSRGB);
    static ColorVector linearSRGBFromOKLCh(const ColorVector& oklch);

    // Degrees between two hues, 0...180.
    static double hueDistance(double hue1, double hue2);
    // 0.25 at or below 0, else 2^((min(value, 100) - 50) / 25).
    static double rangeScale(double value);
    static Widths widths(const PointColor& point);
    // How much a pixel (OKLCh) belongs to the point colour, 0...1.
    static double weight(const ColorVector& pixel, const PointColor& point);
    // The pixel (linear sRGB) adjusted by the point colour, selected by the reference colour.
    static ColorVector apply(const PointColor& point, const ColorVector& pixel, const ColorVector& reference);
    // The colour-mixer bands a colour belongs to, at most two, none for greys and black.
    static std::map<HSLBand, double> hslBandWeights(const ColorVector& linearRGB);
};

void to_json(nlohmann::json& json, const PointColor& point);
// Tolerant: a missing or null key takes its default; a value of the wrong type fails.
void from_json(const nlohmann::json& json, PointColor& point);

// Reads a JSON array of point-colour objects; any element that fails to read fails the list.
std::vector<PointColor> readPointColors(const nlohmann::json& array);

} // namespace veldra

template <>
struct std::hash<veldra::PointColor> {
    std::size_t operator()(const veldra::PointColor& point) const noexcept;
};
