#pragma once

// The geometry group of a recipe and its small values. Positions and sizes are fractions of
// the photo's width and height, origin at the top-left corner, y growing downwards. Nothing
// here clamps or validates what it stores; the crop tools call the helpers explicitly.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "recipe/Hashing.h"

namespace veldra {

struct NormalizedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // (0, 0, 1, 1): the whole photo.
    static const NormalizedRect& full();

    // Exactly (0, 0, 1, 1).
    bool isFull() const;

    // A copy moved and shrunk into the unit square, each side at least `minimumSize`. The size
    // is settled before the position, so a rectangle hanging over an edge moves back inside.
    // A minimum above 1 counts as 1 and a NaN minimum as none; a NaN side becomes the minimum
    // and a NaN position 0, so the result is always inside the square.
    NormalizedRect clampedToUnit(double minimumSize) const;

    friend bool operator==(const NormalizedRect&, const NormalizedRect&) = default;
};

struct NormalizedPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const NormalizedPoint&, const NormalizedPoint&) = default;
};

// The aspect the crop tool keeps: a fixed width-to-height ratio (stored as given: 8:6 is not
// 4:3), the photo's own aspect, or none.
class AspectRatio {
public:
    enum class Kind { ratio, original, free };

    // The photo's own aspect.
    AspectRatio() = default;

    static AspectRatio ratio(double width, double height) { return AspectRatio(Kind::ratio, width, height); }
    static AspectRatio original() { return AspectRatio(); }
    static AspectRatio free() { return AspectRatio(Kind::free, 0, 0); }

    static const AspectRatio& square();
    static const AspectRatio& fourThree();
    static const AspectRatio& threeTwo();
    static const AspectRatio& sixteenNine();
    // The aspect menu's entries, in menu order.
    static const std::vector<AspectRatio>& standardChoices();

    Kind kind() const { return kind_; }
    // The ratio's sides; 0 for the other kinds.
    double width() const { return width_; }
    double height() const { return height_; }

    // The width-to-height ratio the crop must have for a photo of aspect `sourceAspect`
    // (width / height); nothing when the crop is free or the ratio's height is not positive.
    std::optional<double> value(double sourceAspect) const;

    // The name in the aspect menu and in step names: "Original", "Free", or "4:3", "1.50:1".
    std::string label() const;

    friend bool operator==(const AspectRatio& a, const AspectRatio& b) {
        if (a.kind_ != b.kind_) return false;
        return a.kind_ != Kind::ratio || (a.width_ == b.width_ && a.height_ == b.height_);
    }

private:
    AspectRatio(Kind kind, double width, double height) : kind_(kind), width_(width), height_(height) {}

    Kind kind_ = Kind::original;
    double width_ = 0;
    double height_ = 0;
};

// Perspective correction in slider units; the defaults leave the photo unchanged.
struct Perspective {
    double vertical = 0;
    double horizontal = 0;
    double rotate = 0;
    double aspect = 0;
    double scale = 100;
    double xOffset = 0;
    double yOffset = 0;

    bool isNeutral() const;

    friend bool operator==(const Perspective&, const Perspective&) = default;
};

struct Geometry {
    // The kept part, in units of the photo after turns, flips, straightening and perspective.
    NormalizedRect crop = NormalizedRect::full();
    AspectRatio aspectRatio = AspectRatio::original();
    // Straightening in degrees, clockwise positive.
    double angle = 0;
    // Clockwise quarter turns, taken modulo 4 when rendered (-1 turns like 3).
    std::int64_t quarterTurns = 0;
    bool flipHorizontal = false;
    bool flipVertical = false;
    Perspective perspective;

    // A neutral geometry leaves the image untouched.
    bool isNeutral() const;

    // The largest rectangle of aspect `aspect` centred in a photo of aspect `sourceAspect`.
    static NormalizedRect centeredCrop(double aspect, double sourceAspect);

    friend bool operator==(const Geometry&, const Geometry&) = default;
};

void to_json(nlohmann::json& json, const NormalizedRect& rect);
void from_json(const nlohmann::json& json, NormalizedRect& rect);
void to_json(nlohmann::json& json, const NormalizedPoint& point);
void from_json(const nlohmann::json& json, NormalizedPoint& point);
// {"kind": "ratio", "width": w, "height": h}, {"kind": "original"} or {"kind": "free"}; an
// unknown kind reads as original.
void to_json(nlohmann::json& json, const AspectRatio& aspectRatio);
void from_json(const nlohmann::json& json, AspectRatio& aspectRatio);
void to_json(nlohmann::json& json, const Perspective& perspective);
void from_json(const nlohmann::json& json, Perspective& perspective);
void to_json(nlohmann::json& json, const Geometry& geometry);
void from_json(const nlohmann::json& json, Geometry& geometry);

} // namespace veldra

template <>
struct std::hash<veldra::NormalizedRect> {
    std::size_t operator()(const veldra::NormalizedRect& r) const noexcept {
        return veldra::hashValues(r.x, r.y, r.width, r.height);
    }
};

template <>
struct std::hash<veldra::NormalizedPoint> {
    std::size_t operator()(const veldra::NormalizedPoint& p) const noexcept { return veldra::hashValues(p.x, p.y); }
};

template <>
struct std::hash<veldra::AspectRatio> {
    std::size_t operator()(const veldra::AspectRatio& a) const noexcept {
        // Only a ratio's sides take part in its equality.
        if (a.kind() != veldra::AspectRatio::Kind::ratio) return veldra::hashValues(a.kind());
        return veldra::hashValues(a.kind(), a.width(), a.height());
    }
};

template <>
struct std::hash<veldra::Perspective> {
    std::size_t operator()(const veldra::Perspective& p) const noexcept {
        return veldra::hashValues(p.vertical, p.horizontal, p.rotate, p.aspect, p.scale, p.xOffset, p.yOffset);
    }
};

template <>
struct std::hash<veldra::Geometry> {
    std::size_t operator()(const veldra::Geometry& g) const noexcept {
        return veldra::hashValues(g.crop, g.aspectRatio, g.angle, g.quarterTurns, g.flipHorizontal, g.flipVertical,
                                  g.perspective);
    }
};
