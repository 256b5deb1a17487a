#pragma once

// The shapes a local mask is built from. Positions are fractions of the uncropped, unrotated
// photo (origin top-left, y down); nothing here clamps or validates what it stores.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "recipe/Geometry.h"
#include "recipe/RawValue.h"
#include "recipe/UUID.h"

namespace veldra {

// One position of the brush.
struct BrushDab {
    double x = 0;
    double y = 0;

    friend bool operator==(const BrushDab&, const BrushDab&) = default;
};

// One stroke of the brush: the positions it passed, in drawing order.
struct BrushStroke {
    UUID id;
    std::vector<BrushDab> dabs;
    double size = 0.08;   // diameter as a fraction of the photo's longer side
    double feather = 60;  // percent: 0 hard edge, 100 softest
    double flow = 50;     // percent of opacity one dab adds
    double density = 100; // percent: the most opacity the whole stroke reaches
    bool erases = false;

    // The defaults of a stroke read from JSON without keys, with a new id.
    BrushStroke() = default;
    // A new stroke with a new id.
    BrushStroke(std::vector<BrushDab> dabs, double size, double feather, double flow, double density, bool erases);

    friend bool operator==(const BrushStroke&, const BrushStroke&) = default;
};

// One component kind with its values; the case order is also the case number used in hashing.
class MaskShape {
public:
    enum class Kind { linearGradient, radialGradient, brush, luminanceRange, colorRange, sky, subject };

    // Full effect at start, fading to none at end.
    struct LinearGradient {
        NormalizedPoint start;
        NormalizedPoint end;
        friend bool operator==(const LinearGradient&, const LinearGradient&) = default;
    };
    // An ellipse: radiusX a fraction of the width, radiusY of the height; feather percent.
    struct RadialGradient {
        NormalizedPoint center;
        double radiusX = 0;
        double radiusY = 0;
        double feather = 0;
        friend bool operator==(const RadialGradient&, const RadialGradient&) = default;
    };
    // Painted strokes, applied in order.
    struct Brush {
        std::vector<BrushStroke> strokes;
        friend bool operator==(const Brush&, const Brush&) = default;
    };
    // Luminance between lower and upper (0...1), edges softened by feather percent.
    struct LuminanceRange {
        double lower = 0;
        double upper = 0;
        double feather = 0;
        friend bool operator==(const LuminanceRange&, const LuminanceRange&) = default;
    };
    // Hues within hueRange degrees of hue, saturation at least minimumSaturation (0...1).
    struct ColorRange {
        double hue = 0;
        double hueRange = 0;
        double minimumSaturation = 0;
        double feather = 0;
        friend bool operator==(const ColorRange&, const ColorRange&) = default;
    };
    struct Sky {
        friend bool operator==(const Sky&, const Sky&) = default;
    };
    struct Subject {
        friend bool operator==(const Subject&, const Subject&) = default;
    };

    // Alternatives in Kind order.
    using Value = std::variant<LinearGradient, RadialGradient, Brush, LuminanceRange, ColorRange, Sky, Subject>;

    template <typename Case>
        requires std::is_constructible_v<Value, Case&&>
    MaskShape(Case&& value) : value_(std::forward<Case>(value)) {}

    static MaskShape linearGradient(NormalizedPoint start, NormalizedPoint end);
    static MaskShape radialGradient(NormalizedPoint center, double radiusX, double radiusY, double feather);
    static MaskShape brush(std::vector<BrushStroke> strokes);
    static MaskShape luminanceRange(double lower, double upper, double feather);
    static MaskShape colorRange(double hue, double hueRange, double minimumSaturation, double feather);
    static MaskShape sky();
    static MaskShape subject();

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Value& value() const { return value_; }
    // The case's values, or null for another case.
    template <typename Case>
    const Case* as() const {
        return std::get_if<Case>(&value_);
    }

    // The localized display name of the kind.
    std::string kindName() const;

    friend bool operator==(const MaskShape&, const MaskShape&) = default;

private:
    Value value_;
};

// The case names, which are also the JSON keys of the shape form.
template <>
struct EnumCases<MaskShape::Kind> {
    static constexpr std::array values{
        std::pair{MaskShape::Kind::linearGradient, std::string_view{"linearGradient"}},
        std::pair{MaskShape::Kind::radialGradient, std::string_view{"radialGradient"}},
        std::pair{MaskShape::Kind::brush, std::string_view{"brush"}},
        std::pair{MaskShape::Kind::luminanceRange, std::string_view{"luminanceRange"}},
        std::pair{MaskShape::Kind::colorRange, std::string_view{"colorRange"}},
        std::pair{MaskShape::Kind::sky, std::string_view{"sky"}},
        std::pair{MaskShape::Kind::subject, std::string_view{"subject"}},
    };
};

// Every number of the stroke and of its dabs is finite.
bool hasFiniteNumbers(const BrushStroke& stroke);
// Every number of the shape is finite.
bool hasFiniteNumbers(const MaskShape& shape);

// Strict: "x" and "y" are required.
void to_json(nlohmann::json& json, const BrushDab& dab);
void from_json(const nlohmann::json& json, BrushDab& dab);

// Tolerant: a missing or null key takes its default; a value of the wrong type fails. Dabs
// with a number that is not finite are dropped.
void to_json(nlohmann::json& json, const BrushStroke& stroke);
void from_json(const nlohmann::json& json, BrushStroke& stroke);

// Reads an array of strokes; a stroke with a number that is not finite is dropped, since the
// rasterizer cannot place it, while any other failure fails the whole list.
std::vector<BrushStroke> readBrushStrokes(const nlohmann::json& array);

// {"caseName": {label: value, ...}}: exactly one key that names a case (other keys are
// ignored), and every label of that case is required.
void to_json(nlohmann::json& json, const MaskShape& shape);
MaskShape readMaskShape(const nlohmann::json& json);
void from_json(const nlohmann::json& json, MaskShape& shape);

} // namespace veldra

template <>
struct std::hash<veldra::BrushDab> {
    std::size_t operator()(const veldra::BrushDab& dab) const noexcept;
};

template <>
struct std::hash<veldra::BrushStroke> {
    std::size_t operator()(const veldra::BrushStroke& stroke) const noexcept;
};

template <>
struct std::hash<veldra::MaskShape> {
    std::size_t operator()(const veldra::MaskShape& shape) const noexcept;
};
