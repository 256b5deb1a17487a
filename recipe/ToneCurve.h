#pragma once

// The tone-curve group of a recipe: a parametric curve of four region amounts, then a master
// point curve and one point curve per colour channel, composed in that order.

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "recipe/Hashing.h"
#include "recipe/RawValue.h"

namespace veldra {

// One point of a point curve; values outside 0...1 are kept and clamped only by the spline.
struct CurvePoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

// "rgb" is the master curve acting on all three channels.
enum class CurveChannel { rgb, red, green, blue };

template <>
struct EnumCases<CurveChannel> {
    static constexpr std::array values{
        std::pair{CurveChannel::rgb, std::string_view{"rgb"}},
        std::pair{CurveChannel::red, std::string_view{"red"}},
        std::pair{CurveChannel::green, std::string_view{"green"}},
        std::pair{CurveChannel::blue, std::string_view{"blue"}},
    };
};

// The text value doubles as the identity.
inline std::string id(CurveChannel channel) { return rawValue(channel); }

// Four region amounts in percent, each a Gaussian bump centred in its region, between the
// boundaries shadowSplit < midSplit < highlightSplit (not enforced).
struct ParametricCurve {
    double highlights = 0;
    double lights = 0;
    double darks = 0;
    double shadows = 0;
    double shadowSplit = 0.25;
    double midSplit = 0.5;
    double highlightSplit = 0.75;

    // All four amounts are 0; the boundaries do not matter.
    bool isNeutral() const;

    // The curve at x; a neutral curve returns x unchanged, any other result is clamped to 0...1.
    double evaluate(double x) const;

    friend bool operator==(const ParametricCurve&, const ParametricCurve&) = default;
};

struct ToneCurve {
    enum class Preset { linear, mediumContrast, strongContrast };

    ParametricCurve parametric;
    // The plain fields store a list as given; the channel setter sorts it.
    std::vector<CurvePoint> rgb{{0, 0}, {1, 1}};
    std::vector<CurvePoint> red{{0, 0}, {1, 1}};
    std::vector<CurvePoint> green{{0, 0}, {1, 1}};
    std::vector<CurvePoint> blue{{0, 0}, {1, 1}};

    const std::vector<CurvePoint>& operator[](CurveChannel channel) const;
    // Stores the list sorted by x, keeping the given order among equal x.
    void setPoints(CurveChannel channel, std::vector<CurvePoint> points);

    // The parametric curve is neutral and every point lies on the diagonal (|x - y| < 1e-9).
    bool isNeutral() const;

    // The composed curve (parametric, then master, then the channel's own) sampled at `count`
    // evenly spaced inputs from 0 to 1, each entry clamped to 0...1. A count of 1 samples
    // input 0; a count below 1 gives an empty table.
    std::vector<double> lookupTable(CurveChannel channel, int count) const;

    friend bool operator==(const ToneCurve&, const ToneCurve&) = default;
};

template <>
struct EnumCases<ToneCurve::Preset> {
    static constexpr std::array values{
        std::pair{ToneCurve::Preset::linear, std::string_view{"linear"}},
        std::pair{ToneCurve::Preset::mediumContrast, std::string_view{"mediumContrast"}},
        std::pair{ToneCurve::Preset::strongContrast, std::string_view{"strongContrast"}},
    };
};

inline std::string id(ToneCurve::Preset preset) { return rawValue(preset); }

// The preset's point list, to be stored into one channel.
const std::vector<CurvePoint>& points(ToneCurve::Preset preset);

// The localized title ("Linear", "Medium Contrast", "Strong Contrast").
std::string title(ToneCurve::Preset preset);

// Monotone cubic Hermite interpolation (Fritsch-Carlson) through a point list, held flat
// beyond its first and last point. Points are sorted and clamped to 0...1; of points closer
// than 1e-6 in x the first stays; fewer than two points give the identity.
class MonotoneCubicSpline {
public:
    explicit MonotoneCubicSpline(std::vector<CurvePoint> points);

    double evaluate(double x) const;

    // Strictly increasing, at least two entries.
    const std::vector<double>& xs() const { return xs_; }
    const std::vector<double>& ys() const { return ys_; }
    const std::vector<double>& tangents() const { return tangents_; }

private:
    std::vector<double> xs_;
    std::vector<double> ys_;
    std::vector<double> tangents_;
};

void to_json(nlohmann::json& json, const CurvePoint& point);
void from_json(const nlohmann::json& json, CurvePoint& point);
void to_json(nlohmann::json& json, const ParametricCurve& curve);
void from_json(const nlohmann::json& json, ParametricCurve& curve);
// Point lists are written in their stored order and read as they stand.
void to_json(nlohmann::json& json, const ToneCurve& curve);
void from_json(const nlohmann::json& json, ToneCurve& curve);

} // namespace veldra

template <>
struct std::hash<veldra::CurvePoint> {
    std::size_t operator()(const veldra::CurvePoint& p) const noexcept { return veldra::hashValues(p.x, p.y); }
};

template <>
struct std::hash<veldra::ParametricCurve> {
    std::size_t operator()(const veldra::ParametricCurve& c) const noexcept {
        return veldra::hashValues(c.highlights, c.lights, c.darks, c.shadows, c.shadowSplit, c.midSplit,
                                  c.highlightSplit);
    }
};

template <>
struct std::hash<veldra::ToneCurve> {
    std::size_t operator()(const veldra::ToneCurve& c) const noexcept {
        return veldra::hashValues(c.parametric, c.rgb, c.red, c.green, c.blue);
    }
};
