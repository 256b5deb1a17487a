/*
 * Evaluates tone curves and converts them to and from JSON. A lookup table sends each input
 * through the parametric curve, then the master spline, then the channel's own spline. The splines
 * are built from the stored point lists at each call and do their own filtering, sorting and
 * clamping, so lists may be stored in any state. The JSON readers demand every member and supply
 * no defaults themselves.
 */
#include "recipe/ToneCurve.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "recipe/ClosedRange.h"
#include "recipe/JSONCoding.h"
#include "recipe/Localization.h"

namespace veldra {

namespace {

double unitClamped(double value) { return clamped(value, ClosedRange<double>{0, 1}); }

// Sorts by x, stable among equal x. NaN sorts last so that the order stays a strict weak one.
void sortByX(std::vector<CurvePoint>& points) {
    std::stable_sort(points.begin(), points.end(), [](const CurvePoint& a, const CurvePoint& b) {
        return a.x < b.x || (!std::isnan(a.x) && std::isnan(b.x));
    });
}

} // namespace

bool ParametricCurve::isNeutral() const { return highlights == 0 && lights == 0 && darks == 0 && shadows == 0; }

double ParametricCurve::evaluate(double x) const {
    if (isNeutral()) return x;
    const double s = shadowSplit, m = midSplit, h = highlightSplit;
    struct Region {
        double amount, centre, width;
    };
    // With the default boundaries the centres are 0.125, 0.375, 0.625 and 0.875 and each width is
    // 0.25. The floor of 0.05 keeps the division by the width valid when boundaries coincide or
    // are out of order.
    const Region regions[] = {
        {shadows, s / 2, std::max(0.05, s)},
        {darks, (s + m) / 2, std::max(0.05, m - s)},
        {lights, (m + h) / 2, std::max(0.05, h - m)},
        {highlights, (h + 1) / 2, std::max(0.05, 1 - h)},
    };
    // The bumps overlap, so neighbouring regions add up at one x.
    double offset = 0;
    // A Gaussian with standard deviation 0.55 w and peak amount/100 * w / 2.
    for (const auto& region : regions) {
        const double u = (x - region.centre) / (1.1 * region.width);
        offset += (region.amount / 100 * 0.25 * region.width) * 2 * std::exp(-2 * u * u);
    }
    // The sine pins both ends of the curve in place.
    const double pin = x <= 0 ? 0 : std::sin(std::numbers::pi * std::min(x, 1.0));
    // With default boundaries and only lights set to 100, x = 0.625 gets an offset of 0.125 and a
    // pin of about 0.924, giving about 0.74.
    return unitClamped(x + pin * offset);
}

const std::vector<CurvePoint>& ToneCurve::operator[](CurveChannel channel) const {
    switch (channel) {
    case CurveChannel::rgb: return rgb;
    case CurveChannel::red: return red;
    case CurveChannel::green: return green;
    case CurveChannel::blue: return blue;
    }
    // Reached only by a value outside the enumerators, which reads as the master curve; setPoints
    // stores nothing for such a value.
    return rgb;
}

void ToneCurve::setPoints(CurveChannel channel, std::vector<CurvePoint> points) {
    sortByX(points);
    switch (channel) {
    case CurveChannel::rgb: rgb = std::move(points); break;
    case CurveChannel::red: red = std::move(points); break;
    case CurveChannel::green: green = std::move(points); break;
    case CurveChannel::blue: blue = std::move(points); break;
    }
}

bool ToneCurve::isNeutral() const {
    if (!parametric.isNeutral()) return false;
    // The negated comparison makes a NaN coordinate count as off the diagonal, where a plain >=
    // would let it pass. An empty list counts as neutral, in line with the identity the spline
    // makes of it.
    for (const auto* list : {&rgb, &red, &green, &blue})
        for (const auto& point : *list)
            if (!(std::fabs(point.x - point.y) < 1e-9)) return false;
    return true;
}

std::vector<double> ToneCurve::lookupTable(CurveChannel channel, int count) const {
    std::vector<double> table;
    if (count < 1) return table;
    const MonotoneCubicSpline master(rgb);
    std::optional<MonotoneCubicSpline> own;
    // The master curve is already applied to every channel, so asking for rgb must not add it a
    // second time.
    if (channel != CurveChannel::rgb) own.emplace((*this)[channel]);
    table.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // A count of 5 samples 0, 0.25, 0.5, 0.75 and 1. A count of 1 is set apart because it
        // would divide by zero.
        const double x = count == 1 ? 0.0 : static_cast<double>(i) / (count - 1);
        double v = master.evaluate(parametric.evaluate(x));
        if (own) v = own->evaluate(v);
        table.push_back(unitClamped(v));
    }
    return table;
}

const std::vector<CurvePoint>& points(ToneCurve::Preset preset) {
    // Static, so the returned references stay valid after the call. The contrast presets hold 0.5
    // in place and move the quarter points apart: medium takes 0.25 down to 0.21 and 0.75 up to
    // 0.79.
    static const std::vector<CurvePoint> linear{{0, 0}, {1, 1}};
    static const std::vector<CurvePoint> medium{{0, 0}, {0.25, 0.21}, {0.5, 0.5}, {0.75, 0.79}, {1, 1}};
    static const std::vector<CurvePoint> strong{{0, 0}, {0.25, 0.17}, {0.5, 0.5}, {0.75, 0.84}, {1, 1}};
    switch (preset) {
    case ToneCurve::Preset::linear: return linear;
    case ToneCurve::Preset::mediumContrast: return medium;
    case ToneCurve::Preset::strongContrast: return strong;
    }
    return linear;
}

std::string title(ToneCurve::Preset preset) {
    const char* text = "";
    switch (preset) {
    case ToneCurve::Preset::linear: text = "Linear"; break;
    case ToneCurve::Preset::mediumContrast: text = "Medium Contrast"; break;
    case ToneCurve::Preset::strongContrast: text = "Strong Contrast"; break;
    }
    return localized(text, "Tone curve preset");
}

MonotoneCubicSpline::MonotoneCubicSpline(std::vector<CurvePoint> points) {
    // A point with a NaN coordinate has no place on the curve.
    std::erase_if(points, [](const CurvePoint& p) { return std::isnan(p.x) || std::isnan(p.y); });
    // NaN points have to be gone by now, since clamping and the gap test below expect real
    // numbers. Clamping after the sort cannot disturb the order.
    sortByX(points);
    for (const auto& point : points) {
        const double x = unitClamped(point.x);
        // The gap is measured from the last point kept, after clamping: points at x = 1 and x =
        // 1.3 both land on 1, and the first stays. The minimum gap also keeps the secant divisors
        // above zero.
        if (!xs_.empty() && !(x - xs_.back() > 1e-6)) continue;
        xs_.push_back(x);
        ys_.push_back(unitClamped(point.y));
    }
    if (xs_.size() < 2) {
        xs_ = {0, 1};
        ys_ = {0, 1};
    }

    // At least 2 from here on, so there is always a first and a last secant.
    const std::size_t n = xs_.size();
    std::vector<double> secants(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) secants[i] = (ys_[i + 1] - ys_[i]) / (xs_[i + 1] - xs_[i]);

    tangents_.assign(n, 0);
    tangents_[0] = secants[0];
    tangents_[n - 1] = secants[n - 2];
    // An inner tangent is the mean of its two secants, or 0 where the slope changes sign or one
    // side is flat. For (0, 0), (0.25, 0.17), (0.5, 0.5) the secants are 0.68 and 1.32, so the
    // middle tangent is 1.
    for (std::size_t i = 1; i + 1 < n; ++i)
        tangents_[i] = secants[i - 1] * secants[i] <= 0 ? 0 : (secants[i - 1] + secants[i]) / 2;

    // Fritsch-Carlson: keep (alpha, beta) inside the circle of radius 3 so no segment overshoots.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // A level segment needs level ends to stay level, and skipping it avoids dividing by zero
        // below.
        if (secants[i] == 0) {
            tangents_[i] = 0;
            tangents_[i + 1] = 0;
            continue;
        }
        const double alpha = tangents_[i] / secants[i];
        const double beta = tangents_[i + 1] / secants[i];
        const double radius2 = alpha * alpha + beta * beta;
        // With alpha 4 and beta 3 the radius is 5 and tau 0.6, giving 2.4 and 1.8, which lie on
        // the circle. Each tangent is shared with the next segment, but this loop only ever
        // shrinks tangents, so segments already handled stay within the limit.
        if (radius2 > 9) {
            const double tau = 3 / std::sqrt(radius2);
            tangents_[i] = tau * alpha * secants[i];
            tangents_[i + 1] = tau * beta * secants[i];
        }
    }
}

double MonotoneCubicSpline::evaluate(double x) const {
    const std::size_t n = xs_.size();
    // Past these two tests x lies strictly between the end points, so the search always has a
    // segment to find.
    if (x <= xs_.front()) return ys_.front();
    if (x >= xs_.back()) return ys_.back();
    std::size_t lo = 0, hi = n - 1;
    // Keeps xs_[lo] <= x < xs_[hi] until the two are neighbours.
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (x < xs_[mid])
            hi = mid;
        else
            lo = mid;
    }
    // Tangents are slopes per unit of x, while t runs from 0 to 1 across the segment, hence the
    // factor step on both tangent terms. For the identity at x = 0.5 the four terms are 0, 0.125,
    // 0.5 and -0.125, which sum to 0.5.
    const double step = xs_[hi] - xs_[lo];
    const double t = (x - xs_[lo]) / step;
    const double t2 = t * t, t3 = t2 * t;
    return ys_[lo] * (2 * t3 - 3 * t2 + 1) + step * tangents_[lo] * (t3 - 2 * t2 + t) + ys_[hi] * (3 * t2 - 2 * t3) +
           step * tangents_[hi] * (t3 - t2);
}

void to_json(JSON& json, const CurvePoint& point) {
    json = JSON::object();
    json["x"] = coding::encodeDouble(point.x);
    json["y"] = coding::encodeDouble(point.y);
}

void from_json(const JSON& json, CurvePoint& point) {
    point = CurvePoint{coding::required<double>(json, "x"), coding::required<double>(json, "y")};
}

void to_json(JSON& json, const ParametricCurve& curve) {
    json = JSON::object();
    json["highlights"] = coding::encodeDouble(curve.highlights);
    json["lights"] = coding::encodeDouble(curve.lights);
    json["darks"] = coding::encodeDouble(curve.darks);
    json["shadows"] = coding::encodeDouble(curve.shadows);
    json["shadowSplit"] = coding::encodeDouble(curve.shadowSplit);
    json["midSplit"] = coding::encodeDouble(curve.midSplit);
    json["highlightSplit"] = coding::encodeDouble(curve.highlightSplit);
}

void from_json(const JSON& json, ParametricCurve& curve) {
    // Read into a local value first, so that a member that fails to decode leaves the target as it
    // was. The read order decides which failure is reported.
    ParametricCurve value;
    value.highlights = coding::required<double>(json, "highlights");
    value.lights = coding::required<double>(json, "lights");
    value.darks = coding::required<double>(json, "darks");
    value.shadows = coding::required<double>(json, "shadows");
    value.shadowSplit = coding::required<double>(json, "shadowSplit");
    value.midSplit = coding::required<double>(json, "midSplit");
    value.highlightSplit = coding::required<double>(json, "highlightSplit");
    curve = value;
}

void to_json(JSON& json, const ToneCurve& curve) {
    json = JSON::object();
    json["parametric"] = coding::encode(curve.parametric);
    json["rgb"] = coding::encode(curve.rgb);
    json["red"] = coding::encode(curve.red);
    json["green"] = coding::encode(curve.green);
    json["blue"] = coding::encode(curve.blue);
}

void from_json(const JSON& json, ToneCurve& curve) {
    // As above, the target changes only once all five members have been read.
    ToneCurve value;
    value.parametric = coding::required<ParametricCurve>(json, "parametric");
    value.rgb = coding::required<std::vector<CurvePoint>>(json, "rgb");
    value.red = coding::required<std::vector<CurvePoint>>(json, "red");
    value.green = coding::required<std::vector<CurvePoint>>(json, "green");
    value.blue = coding::required<std::vector<CurvePoint>>(json, "blue");
    curve = std::move(value);
}

} // namespace veldra
