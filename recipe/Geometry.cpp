/*
 * Holds the crop, aspect ratio, perspective and orientation values of an edit, with their neutral
 * checks and JSON forms. Rectangles are fractions of the photo, from 0 to 1 on each side, so a
 * crop's real shape also depends on the photo's own aspect ratio. Geometry's reader, writer and
 * neutral check delegate to those of the nested types. The readers check that values are there and
 * of the right type but not their range; bringing a rectangle into the photo is the separate job
 * of clampedToUnit.
 */
#include "recipe/Geometry.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "recipe/JSONCoding.h"
#include "recipe/Localization.h"

namespace veldra {

namespace {

// Clamps to lower...upper without std::clamp's precondition, and turns NaN into `ifNaN`.
double clampedValue(double value, double lower, double upper, double ifNaN) {
    // Must come first: both comparisons below are false for NaN and would let it through.
    if (std::isnan(value)) return ifNaN;
    if (value < lower) value = lower;
    // The upper bound is applied last, so it wins if the bounds ever cross.
    if (value > upper) value = upper;
    return value;
}

// A side of an aspect label: whole numbers as integers ("16"), anything else with two decimals
// ("1.50"), always with a full stop.
std::string sideText(double value) {
    // Infinities equal their rounded value and so take this branch, while NaN equals nothing and
    // goes to the two-decimal format.
    if (value == std::round(value)) {
        // 2^63: the first double beyond the signed 64-bit range.
        if (std::fabs(value) < 9223372036854775808.0) return fmt::format("{}", static_cast<std::int64_t>(value));
        // Converting a double this large to a 64-bit integer would be undefined, so it is printed
        // as a double without decimals.
        return fmt::format("{:.0f}", value);
    }
    return fmt::format("{:.2f}", value);
}

} // namespace

const NormalizedRect& NormalizedRect::full() {
    // A local static is built on the first call, so it can be used while other static objects are
    // still being initialised, whatever their order.
    static const NormalizedRect rect{0, 0, 1, 1};
    return rect;
}

// Exact comparison: a crop with a width of 0.9999 counts as a crop.
bool NormalizedRect::isFull() const { return x == 0 && y == 0 && width == 1 && height == 1; }

NormalizedRect NormalizedRect::clampedToUnit(double minimumSize) const {
    // A minimum above 1 could not fit in the photo, so it is cut to 1; NaN means no minimum.
    const double minimum = std::isnan(minimumSize) ? 0 : std::fmin(minimumSize, 1.0);
    NormalizedRect rect;
    rect.width = clampedValue(width, minimum, 1, minimum);
    rect.height = clampedValue(height, minimum, 1, minimum);
    // The size has to be settled first because it limits the position. With x 0.9 and width 0.3,
    // the largest x is 0.7, so the rectangle moves left and keeps its width.
    rect.x = clampedValue(x, 0, 1 - rect.width, 0);
    rect.y = clampedValue(y, 0, 1 - rect.height, 0);
    return rect;
}

const AspectRatio& AspectRatio::square() {
    static const AspectRatio value = ratio(1, 1);
    return value;
}

const AspectRatio& AspectRatio::fourThree() {
    static const AspectRatio value = ratio(4, 3);
    return value;
}

const AspectRatio& AspectRatio::threeTwo() {
    static const AspectRatio value = ratio(3, 2);
    return value;
}

const AspectRatio& AspectRatio::sixteenNine() {
    static const AspectRatio value = ratio(16, 9);
    return value;
}

const std::vector<AspectRatio>& AspectRatio::standardChoices() {
    // Holds copies in the order listed here, with the two choices that have no fixed numbers
    // first.
    static const std::vector<AspectRatio> choices{original(), free(), square(), fourThree(), threeTwo(), sixteenNine()};
    return choices;
}

// Gives width divided by height, so 3:2 yields 1.5. An empty result means that no proportion
// constrains the crop.
std::optional<double> AspectRatio::value(double sourceAspect) const {
    switch (kind_) {
    case Kind::original: return sourceAspect;
    case Kind::free: return std::nullopt;
    case Kind::ratio:
        // Zero, negative and NaN heights all fail this test, so there is no division by zero and
        // such a ratio acts as unconstrained.
        if (height_ > 0) return width_ / height_;
        return std::nullopt;
    }
    return std::nullopt;
}

std::string AspectRatio::label() const {
    switch (kind_) {
    case Kind::original: return localized("Original", "Crop aspect ratio of the original photo");
    case Kind::free: return localized("Free", "Unconstrained crop aspect ratio");
    // A ratio of 16 to 9 gives "16:9", and 1.5 to 1 gives "1.50:1", as each side picks its own
    // format.
    case Kind::ratio: return sideText(width_) + ":" + sideText(height_);
    }
    return {};
}

bool Perspective::isNeutral() const {
    // The scale is neutral at 100, not 0 like the other values.
    return vertical == 0 && horizontal == 0 && rotate == 0 && aspect == 0 && scale == 100 && xOffset == 0 &&
           yOffset == 0;
}

bool Geometry::isNeutral() const {
    // Choosing another aspect ratio kind is enough to make the geometry non-neutral, even with a
    // full crop. The quarter turns are compared as stored, so 4 is not treated as 0.
    return crop.isFull() && aspectRatio.kind() == AspectRatio::Kind::original && angle == 0 && quarterTurns == 0 &&
           !flipHorizontal && !flipVertical && perspective.isNeutral();
}

NormalizedRect Geometry::centeredCrop(double aspect, double sourceAspect) {
    // The wanted shape in normalised terms: a fraction of the width over a fraction of the height
    // must be multiplied by sourceAspect to give the real aspect. A square crop of a 3:2 photo has
    // r = 1 / 1.5, about 0.667, and so gets full height, width 0.667 and x 0.167. A 16:9 crop of
    // the same photo has r of about 1.185 and gets full width, height 0.844 and y 0.078.
    const double r = aspect / sourceAspect;
    // r >= 1: relatively wider than the photo, so full width; NaN falls to the full-height branch.
    if (r >= 1) return {0, (1 - 1 / r) * 0.5, 1, 1 / r};
    return {(1 - r) * 0.5, 0, r, 1};
}

void to_json(JSON& json, const NormalizedRect& rect) {
    json = JSON::object();
    json["x"] = coding::encodeDouble(rect.x);
    json["y"] = coding::encodeDouble(rect.y);
    json["width"] = coding::encodeDouble(rect.width);
    json["height"] = coding::encodeDouble(rect.height);
}

void from_json(const JSON& json, NormalizedRect& rect) {
    // The new rectangle is complete before it is assigned, so rect keeps its old value if reading
    // a member throws.
    rect = NormalizedRect{coding::required<double>(json, "x"), coding::required<double>(json, "y"),
                          coding::required<double>(json, "width"), coding::required<double>(json, "height")};
}

void to_json(JSON& json, const NormalizedPoint& point) {
    json = JSON::object();
    json["x"] = coding::encodeDouble(point.x);
    json["y"] = coding::encodeDouble(point.y);
}

void from_json(const JSON& json, NormalizedPoint& point) {
    point = NormalizedPoint{coding::required<double>(json, "x"), coding::required<double>(json, "y")};
}

void to_json(JSON& json, const AspectRatio& aspectRatio) {
    json = JSON::object();
    // Only a ratio writes its two sides, and the reader asks for them only in that case; the kind
    // strings here must match those it compares with.
    switch (aspectRatio.kind()) {
    case AspectRatio::Kind::original: json["kind"] = "original"; break;
    case AspectRatio::Kind::free: json["kind"] = "free"; break;
    case AspectRatio::Kind::ratio:
        json["kind"] = "ratio";
        json["width"] = coding::encodeDouble(aspectRatio.width());
        json["height"] = coding::encodeDouble(aspectRatio.height());
        break;
    }
}

void from_json(const JSON& json, AspectRatio& aspectRatio) {
    const auto kind = coding::required<std::string>(json, "kind");
    // Any kind other than "free" and "ratio" is read as original, so an unknown word does not make
    // the whole recipe unreadable.
    if (kind == "free")
        aspectRatio = AspectRatio::free();
    else if (kind == "ratio")
        aspectRatio = AspectRatio::ratio(coding::required<double>(json, "width"), coding::required<double>(json, "height"));
    else
        aspectRatio = AspectRatio::original();
}

void to_json(JSON& json, const Perspective& perspective) {
    json = JSON::object();
    json["vertical"] = coding::encodeDouble(perspective.vertical);
    json["horizontal"] = coding::encodeDouble(perspective.horizontal);
    json["rotate"] = coding::encodeDouble(perspective.rotate);
    json["aspect"] = coding::encodeDouble(perspective.aspect);
    json["scale"] = coding::encodeDouble(perspective.scale);
    json["xOffset"] = coding::encodeDouble(perspective.xOffset);
    json["yOffset"] = coding::encodeDouble(perspective.yOffset);
}

void from_json(const JSON& json, Perspective& perspective) {
    // Filled in a local first, so a throw halfway leaves the caller's perspective as it was.
    Perspective value;
    value.vertical = coding::required<double>(json, "vertical");
    value.horizontal = coding::required<double>(json, "horizontal");
    value.rotate = coding::required<double>(json, "rotate");
    value.aspect = coding::required<double>(json, "aspect");
    value.scale = coding::required<double>(json, "scale");
    value.xOffset = coding::required<double>(json, "xOffset");
    value.yOffset = coding::required<double>(json, "yOffset");
    perspective = value;
}

void to_json(JSON& json, const Geometry& geometry) {
    json = JSON::object();
    // The nested values go through their own to_json functions above, which makes each of them an
    // object inside this one.
    json["crop"] = coding::encode(geometry.crop);
    json["aspectRatio"] = coding::encode(geometry.aspectRatio);
    json["angle"] = coding::encodeDouble(geometry.angle);
    json["quarterTurns"] = coding::encode(geometry.quarterTurns);
    json["flipHorizontal"] = geometry.flipHorizontal;
    json["flipVertical"] = geometry.flipVertical;
    json["perspective"] = coding::encode(geometry.perspective);
}

void from_json(const JSON& json, Geometry& geometry) {
    Geometry value;
    value.crop = coding::required<NormalizedRect>(json, "crop");
    value.aspectRatio = coding::required<AspectRatio>(json, "aspectRatio");
    value.angle = coding::required<double>(json, "angle");
    // Read as an integer, unlike the angle, and not reduced to the range 0 to 3.
    value.quarterTurns = coding::required<std::int64_t>(json, "quarterTurns");
    value.flipHorizontal = coding::required<bool>(json, "flipHorizontal");
    value.flipVertical = coding::required<bool>(json, "flipVertical");
    value.perspective = coding::required<Perspective>(json, "perspective");
    geometry = value;
}

} // namespace veldra
