/*
 * Selects pixels whose colour lies near a picked one and shifts their hue, chroma and brightness.
 * apply() weighs a reference colour in OKLCh, scales each shift by that weight, works on the pixel
 * in OKLab and returns linear sRGB. The weight is a product of lightness, chroma and hue falloffs
 * whose widths come from the point's range settings. The maths keeps no state between calls. A
 * separate function spreads a colour over the colour-mixer bands, and the rest stores, reads and
 * hashes the point's fields.
 */
#include "recipe/PointColor.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "recipe/Hashing.h"
#include "recipe/JSONCoding.h"

namespace veldra {

namespace {

constexpr double degrees = 180 / std::numbers::pi;

// Smoothstep on 0...1: 0 at or below 0, 1 above 1.
double smoothStep(double t) {
    // The clamps are needed because the cubic turns back outside 0...1: at t = 2 it would give 4 *
    // (3 - 4) = -4.
    if (t <= 0) return 0;
    if (t > 1) return 1;
    return t * t * (3 - 2 * t);
}

} // namespace

// isEnabled and the three per-axis ranges are not parameters; they keep true and 50 until set
// afterwards.
PointColor::PointColor(UUID id, double lightness, double chroma, double hue, double hueShift, double saturation,
                       double luminance, double range)
    : id(id), lightness(lightness), chroma(chroma), hue(hue), hueShift(hueShift), saturation(saturation),
      luminance(luminance), range(range) {}

PointColor::PointColor(UUID id, const ColorVector& linearRGB) : id(id) {
    const auto lch = PointColorMath::oklch(linearRGB);
    lightness = lch[0];
    chroma = lch[1];
    hue = lch[2];
}

// The ranges play no part here, since a selection without a shift changes nothing.
bool PointColor::isNeutral() const { return !isEnabled || (hueShift == 0 && saturation == 0 && luminance == 0); }

ColorVector PointColor::targetLinearRGB() const { return PointColorMath::linearSRGBFromOKLCh({lightness, chroma, hue}); }

bool isNeutral(const std::vector<PointColor>& pointColors) {
    return std::all_of(pointColors.begin(), pointColors.end(), [](const PointColor& p) { return p.isNeutral(); });
}

ColorVector PointColorMath::oklab(const ColorVector& rgb) {
    const auto [r, g, b] = rgb;
    // cbrt has a real result for negative input, which out-of-gamut colours can produce; pow with
    // exponent 1/3 would give NaN.
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

ColorVector PointColorMath::linearSRGBFromOKLab(const ColorVector& lab) {
    const auto [L, a, b] = lab;
    const double l = L + 0.3963377774 * a + 0.2158037573 * b;
    const double m = L - 0.1055613458 * a - 0.0638541728 * b;
    const double s = L - 0.0894841775 * a - 1.2914855480 * b;
    const double l3 = l * l * l, m3 = m * m * m, s3 = s * s * s;
    return {4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3,
            -1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3,
            -0.0041960863 * l3 - 0.7034186147 * m3 + 1.7076147010 * s3};
}

ColorVector PointColorMath::oklch(const ColorVector& linearSRGB) {
    const auto [L, a, b] = oklab(linearSRGB);
    const double c = std::sqrt(a * a + b * b);
    double h = 0;
    // With almost no chroma the angle would be rounding noise, so it stays 0. Otherwise atan2
    // yields -180...180 and negative angles move up one turn: -90 becomes 270.
    if (c >= 1e-9) {
        h = std::atan2(b, a) * degrees;
        if (h < 0) h += 360;
    }
    return {L, c, h};
}

ColorVector PointColorMath::linearSRGBFromOKLCh(const ColorVector& lch) {
    const auto [L, c, h] = lch;
    return linearSRGBFromOKLab({L, c * std::cos(h / degrees), c * std::sin(h / degrees)});
}

double PointColorMath::hueDistance(double hue1, double hue2) {
    // fmod drops whole turns, so hues outside 0...360 work too. For 350 and 10 the difference is
    // 340, and the shorter way round is 360 - 340 = 20.
    const double d = std::fabs(std::fmod(hue1 - hue2, 360.0));
    return std::min(d, 360 - d);
}

double PointColorMath::rangeScale(double value) {
    if (value <= 0) return 0.25;
    // Every 25 steps double the width: 50 gives 1, 75 gives 2 and 100 gives 4. The lower clamp
    // joins without a jump, because the formula gives 0.25 at 0.
    return std::exp2((std::min(value, 100.0) - 50) / 25);
}

PointColorMath::Widths PointColorMath::widths(const PointColor& point) {
    const double overall = rangeScale(point.range);
    Widths w;
    // At ranges of 50 the outer width is 28 degrees. With both ranges at 100 it would be 28 * 4 *
    // 4 = 448; the cap at 168 stays below the largest hue distance of 180, so the opposite hue of
    // a coloured pixel remains unselected.
    w.hueOuter = std::min(28 * rangeScale(point.hueRange) * overall, 168.0);
    w.hueInner = 0.22 * w.hueOuter;
    // Vivid picked colours select a wider band of chroma than dull ones.
    w.chromaOuter = rangeScale(point.saturationRange) * overall * (0.5 * std::max(point.chroma, 0.0) + 0.025);
    // A picked chroma of 0.1 at ranges of 50 gives an outer width of 0.075 and an inner one of
    // 0.0225. The constant 0.025 leaves a band open even for a picked grey.
    w.chromaInner = 0.3 * w.chromaOuter;
    w.lightnessOuter = 0.18 * rangeScale(point.luminanceRange) * overall;
    w.lightnessInner = 0.3 * w.lightnessOuter;
    return w;
}

double PointColorMath::weight(const ColorVector& pixel, const PointColor& point) {
    const Widths w = widths(point);
    const double dL = std::fabs(pixel[0] - point.lightness);
    const double dC = std::fabs(pixel[1] - point.chroma);
    const double dH = hueDistance(pixel[2], point.hue);
    const auto span = [](double inner, double outer) { return std::max(outer, inner + 1e-6) - inner; };
    // Each t is 0 at the inner width and 1 at the outer. With lightness widths 0.054 and 0.18, a
    // difference of 0.117 gives 0.5 and a factor of 0.5.
    const double tL = (dL - w.lightnessInner) / span(w.lightnessInner, w.lightnessOuter);
    const double tC = (dC - w.chromaInner) / span(w.chromaInner, w.chromaOuter);
    const double tH = (dH - w.hueInner) / span(w.hueInner, w.hueOuter);
    // The hue only counts when both colours carry colour: none up to chroma 0.004, fully from 0.03.
    const double tG = (std::min(pixel[1], point.chroma) - 0.004) / 0.026;
    // Because the factors multiply, a miss in lightness or chroma alone gives 0. The gate scales
    // the hue falloff rather than the weight, so for greys the hue factor is 1 and the other two
    // decide.
    return (1 - smoothStep(tL)) * (1 - smoothStep(tC)) * (1 - smoothStep(tG) * smoothStep(tH));
}

ColorVector PointColorMath::apply(const PointColor& point, const ColorVector& pixel, const ColorVector& reference) {
    if (point.isNeutral()) return pixel;
    const double w = weight(oklch(reference), point);
    // Returning the pixel itself avoids the rounding of a trip through OKLab.
    if (w <= 1e-5) return pixel;

    const auto [L, a, b] = oklab(pixel);
    // A hueShift of 50 at weight 0.5 turns the colour by 0.5 * 30 * 0.5 = 7.5 degrees, here
    // converted to radians.
    const double angle = point.hueShift / 100 * maximumHueShift * w / degrees;
    // Saturation -100 at full weight gives 0, a grey. As the fields are not clamped, a lower value
    // could make the factor negative and flip the hue to its opposite; max prevents that.
    const double scale = std::max(0.0, 1 + point.saturation / 100 * w);
    const double a1 = (a * std::cos(angle) - b * std::sin(angle)) * scale;
    const double b1 = (a * std::sin(angle) + b * std::cos(angle)) * scale;

    // Gamut fit: no channel may fall below 0, or below its own value when it was already negative.
    const auto fits = [&](const ColorVector& rgb) {
        // The negated comparison makes a NaN channel count as not fitting. Values above 1 pass,
        // and the 1e-7 slack absorbs conversion rounding.
        for (int i = 0; i < 3; ++i)
            if (!(rgb[i] >= std::min(0.0, pixel[i]) - 1e-7)) return false;
        return true;
    };
    ColorVector result = linearSRGBFromOKLab({L, a1, b1});
    if (!fits(result)) {
        // The largest chroma factor that fits, keeping lightness and hue.
        double lo = 0, hi = 1;
        // Ten halvings narrow the factor to 1/1024. lo is either 0, the grey of this lightness, or
        // a factor that passed the test, which is why the result uses lo and not hi.
        for (int i = 0; i < 10; ++i) {
            const double mid = (lo + hi) / 2;
            if (fits(linearSRGBFromOKLab({L, a1 * mid, b1 * mid})))
                lo = mid;
            else
                hi = mid;
        }
        result = linearSRGBFromOKLab({L, a1 * lo, b1 * lo});
    }

    // The gain comes after the gamut fit because it is positive: it keeps each channel's sign and
    // the ratios between them. Luminance 100 at full weight doubles the light.
    const double gain = std::exp2(point.luminance / 100 * maximumLuminanceEV * w);
    for (auto& channel : result) channel *= gain;
    return result;
}

std::map<HSLBand, double> PointColorMath::hslBandWeights(const ColorVector& linearRGB) {
    ColorVector encoded;
    // Negative channels are cut to 0 first, as pow with a fractional exponent gives NaN for them.
    for (int i = 0; i < 3; ++i) encoded[i] = std::pow(std::max(linearRGB[i], 0.0), 1 / 2.2);
    const auto [r, g, b] = encoded;
    const double maximum = std::max({r, g, b});
    const double delta = maximum - std::min({r, g, b});
    // Leaving here for black and grey also keeps the divisions by delta and maximum below away
    // from zero.
    if (maximum <= 1e-6 || delta <= 1e-6) return {};

    double h;
    if (maximum == r)
        h = std::fmod((g - b) / delta, 6.0);
    else if (maximum == g)
        h = (b - r) / delta + 2;
    else
        h = (r - g) / delta + 4;
    double hue = 60 * h;
    // Only the red case can go negative: encoded channels 1, 0, 0.5 give h = -0.5, so -30 becomes
    // 330.
    if (hue < 0) hue += 360;
    // Pale colours fade out of the bands: the gate is full once delta reaches a quarter of maximum
    // and 0.5 at an eighth.
    const double gate = smoothStep(4 * delta / maximum);

    constexpr auto bands = allCases<HSLBand>();
    std::size_t i = 0;
    // The scan needs the bands in ascending order of centre with the first at 0, because the last
    // band blends towards 360 and hands over to the first.
    for (std::size_t k = 0; k < bands.size(); ++k)
        if (centerHue(bands[k]) <= hue) i = k;
    const double lo = centerHue(bands[i]);
    const double hi = i + 1 < bands.size() ? centerHue(bands[i + 1]) : 360;
    const double t = (hue - lo) / (hi - lo);
    const double blend = t * t * (3 - 2 * t);

    std::map<HSLBand, double> weights;
    // The two shares add up to gate, not to 1. A hue exactly on a centre has blend 0, and its
    // empty neighbour is erased below.
    weights[bands[i]] += (1 - blend) * gate;
    weights[bands[(i + 1) % bands.size()]] += blend * gate;
    std::erase_if(weights, [](const auto& entry) { return entry.second <= 1e-4; });
    return weights;
}

void to_json(JSON& json, const PointColor& point) {
    using coding::encode;
    json = JSON::object();
    json["id"] = encode(point.id);
    json["isEnabled"] = point.isEnabled;
    json["lightness"] = encode(point.lightness);
    json["chroma"] = encode(point.chroma);
    json["hue"] = encode(point.hue);
    json["hueShift"] = encode(point.hueShift);
    json["saturation"] = encode(point.saturation);
    json["luminance"] = encode(point.luminance);
    json["range"] = encode(point.range);
    json["hueRange"] = encode(point.hueRange);
    json["saturationRange"] = encode(point.saturationRange);
    json["luminanceRange"] = encode(point.luminanceRange);
}

void from_json(const JSON& json, PointColor& point) {
    using coding::optional;
    auto id = optional<UUID>(json, "id");
    point.id = id ? *id : UUID();
    // The fallbacks repeat the member initialisers in the header and must change together with
    // them. Each field is assigned, so nothing of the old value of point remains.
    point.isEnabled = optional(json, "isEnabled", true);
    point.lightness = optional(json, "lightness", 0.5);
    point.chroma = optional(json, "chroma", 0.0);
    point.hue = optional(json, "hue", 0.0);
    point.hueShift = optional(json, "hueShift", 0.0);
    point.saturation = optional(json, "saturation", 0.0);
    point.luminance = optional(json, "luminance", 0.0);
    point.range = optional(json, "range", 50.0);
    point.hueRange = optional(json, "hueRange", 50.0);
    point.saturationRange = optional(json, "saturationRange", 50.0);
    point.luminanceRange = optional(json, "luminanceRange", 50.0);
}

std::vector<PointColor> readPointColors(const JSON& array) { return coding::decode<std::vector<PointColor>>(array); }

} // namespace veldra

std::size_t std::hash<veldra::PointColor>::operator()(const veldra::PointColor& p) const noexcept {
    // These are the same fields the defaulted == compares; hashing anything it ignores would let
    // equal points get different hashes.
    return veldra::hashValues(p.id, p.isEnabled, p.lightness, p.chroma, p.hue, p.hueShift, p.saturation, p.luminance,
                              p.range, p.hueRange, p.saturationRange, p.luminanceRange);
}
