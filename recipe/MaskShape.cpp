/*
 * Builds, names, checks, hashes and converts to and from JSON the shapes of a mask, each held as a
 * variant with one case's values. Checking, writing and hashing visit the variant with one lambda
 * per alternative, so an alternative without a lambda does not compile; naming and reading switch
 * on the kind instead. In JSON a shape is an object keyed by its case name, and the reader settles
 * that key before it reads the values. Brush data nests, shape to strokes to dabs, and entries
 * with numbers that are not finite are dropped at both lower levels.
 */
#include "recipe/MaskShape.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "recipe/Hashing.h"
#include "recipe/JSONCoding.h"
#include "recipe/Localization.h"

namespace veldra {

namespace {

// Merges several lambdas into one callable for std::visit, which then picks the lambda by the type
// of the alternative. The using line brings all the call operators into one overload set; without
// it a call would be ambiguous between the bases.
template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// Deduces the base classes from the lambdas listed in braces, whose types cannot be written out.
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Has a name of its own, not another hasFiniteNumbers overload, so it can be passed to std::all_of
// directly.
bool isFinite(const BrushDab& dab) { return std::isfinite(dab.x) && std::isfinite(dab.y); }

// Dabs are read strictly; one with a number that is not finite cannot be placed and is dropped.
std::vector<BrushDab> readDabs(const JSON& array) {
    std::vector<BrushDab> dabs;
    for (const auto& element : coding::requireArray(array)) {
        // A dab lacking x or y throws here and ends the whole list, unlike one that is merely not
        // finite: of three dabs whose second has an infinite x, the first and third remain, in
        // order.
        auto dab = coding::decode<BrushDab>(element);
        if (isFinite(dab)) dabs.push_back(dab);
    }
    return dabs;
}

JSON encodePoint(const NormalizedPoint& point) { return coding::encode(point); }

} // namespace

// The id is left to its default constructor, so two strokes built from the same arguments still
// compare unequal.
BrushStroke::BrushStroke(std::vector<BrushDab> dabs, double size, double feather, double flow, double density,
                         bool erases)
    : dabs(std::move(dabs)), size(size), feather(feather), flow(flow), density(density), erases(erases) {}

// This and the factories below return a case struct, which turns into a MaskShape through its
// implicit constructor. Arguments are stored as given, so a luminance range with lower above upper
// stays that way.
MaskShape MaskShape::linearGradient(NormalizedPoint start, NormalizedPoint end) { return LinearGradient{start, end}; }

MaskShape MaskShape::radialGradient(NormalizedPoint center, double radiusX, double radiusY, double feather) {
    return RadialGradient{center, radiusX, radiusY, feather};
}

MaskShape MaskShape::brush(std::vector<BrushStroke> strokes) { return Brush{std::move(strokes)}; }

MaskShape MaskShape::luminanceRange(double lower, double upper, double feather) {
    return LuminanceRange{lower, upper, feather};
}

MaskShape MaskShape::colorRange(double hue, double hueRange, double minimumSaturation, double feather) {
    return ColorRange{hue, hueRange, minimumSaturation, feather};
}

MaskShape MaskShape::sky() { return Sky{}; }

MaskShape MaskShape::subject() { return Subject{}; }

// The name is translated on each call, so it follows the current localizer. The switch has no
// default, which lets a compiler warn when a new Kind has no text; the empty string stands only
// for a value outside the enum.
std::string MaskShape::kindName() const {
    const char* text = "";
    switch (kind()) {
    case Kind::linearGradient: text = "Linear Gradient"; break;
    case Kind::radialGradient: text = "Radial Gradient"; break;
    case Kind::brush: text = "Brush"; break;
    case Kind::luminanceRange: text = "Luminance Range"; break;
    case Kind::colorRange: text = "Color Range"; break;
    case Kind::sky: text = "Sky"; break;
    case Kind::subject: text = "Subject"; break;
    }
    return localized(text, "Kind of mask component");
}

// A stroke without dabs passes if its four settings are finite. Strokes read from JSON have
// already lost their bad dabs, so the dab test matters for strokes built in code.
bool hasFiniteNumbers(const BrushStroke& stroke) {
    return std::isfinite(stroke.size) && std::isfinite(stroke.feather) && std::isfinite(stroke.flow) &&
           std::isfinite(stroke.density) && std::all_of(stroke.dabs.begin(), stroke.dabs.end(), isFinite);
}

bool hasFiniteNumbers(const MaskShape& shape) {
    // Folds over its arguments with &&, so one NaN or infinity among them makes the result false.
    const auto finite = [](auto... values) { return (std::isfinite(values) && ...); };
    const auto point = [&](const NormalizedPoint& p) { return finite(p.x, p.y); };
    return std::visit(Overloaded{
                          [&](const MaskShape::LinearGradient& g) { return point(g.start) && point(g.end); },
                          [&](const MaskShape::RadialGradient& g) {
                              return point(g.center) && finite(g.radiusX, g.radiusY, g.feather);
                          },
                          [](const MaskShape::Brush& b) {
                              // The lambda is needed because hasFiniteNumbers is overloaded and
                              // its bare name would not tell std::all_of which one to take. A
                              // brush without strokes passes.
                              return std::all_of(b.strokes.begin(), b.strokes.end(),
                                                 [](const BrushStroke& s) { return hasFiniteNumbers(s); });
                          },
                          [&](const MaskShape::LuminanceRange& r) { return finite(r.lower, r.upper, r.feather); },
                          [&](const MaskShape::ColorRange& r) {
                              return finite(r.hue, r.hueRange, r.minimumSaturation, r.feather);
                          },
                          [](const MaskShape::Sky&) { return true; },
                          [](const MaskShape::Subject&) { return true; },
                      },
                      shape.value());
}

void to_json(JSON& json, const BrushDab& dab) {
    json = JSON::object();
    json["x"] = coding::encodeDouble(dab.x);
    json["y"] = coding::encodeDouble(dab.y);
}

void from_json(const JSON& json, BrushDab& dab) {
    dab.x = coding::required<double>(json, "x");
    dab.y = coding::required<double>(json, "y");
}

void to_json(JSON& json, const BrushStroke& stroke) {
    json = JSON::object();
    json["id"] = coding::encode(stroke.id);
    json["dabs"] = coding::encode(stroke.dabs);
    json["size"] = coding::encodeDouble(stroke.size);
    json["feather"] = coding::encodeDouble(stroke.feather);
    json["flow"] = coding::encodeDouble(stroke.flow);
    json["density"] = coding::encodeDouble(stroke.density);
    json["erases"] = stroke.erases;
}

// Each member is assigned, from the JSON or from its default, so a reused stroke keeps nothing of
// its old state. For example, {"size": 0.2} gives no dabs, size 0.2, feather 60, flow 50, density
// 100, not erasing, and a new id.
void from_json(const JSON& json, BrushStroke& stroke) {
    using coding::optional;
    if (const JSON* dabs = coding::optionalValue(json, "dabs"))
        stroke.dabs = coding::withKey("dabs", [&] { return readDabs(*dabs); });
    else
        stroke.dabs.clear();
    // These defaults repeat the member initializers of BrushStroke and have to change with them,
    // or a stroke read without keys would differ from a default one.
    stroke.size = optional(json, "size", 0.08);
    stroke.feather = optional(json, "feather", 60.0);
    stroke.flow = optional(json, "flow", 50.0);
    stroke.density = optional(json, "density", 100.0);
    stroke.erases = optional(json, "erases", false);
    const auto id = optional<UUID>(json, "id");
    stroke.id = id ? *id : UUID();
}

std::vector<BrushStroke> readBrushStrokes(const JSON& array) {
    std::vector<BrushStroke> strokes;
    for (const auto& element : coding::requireArray(array)) {
        auto stroke = coding::decode<BrushStroke>(element);
        // The dabs were filtered while decoding, so in effect this tests size, feather, flow and
        // density. A stroke that lost all its dabs is kept, with an empty list.
        if (hasFiniteNumbers(stroke)) strokes.push_back(std::move(stroke));
    }
    return strokes;
}

void to_json(JSON& json, const MaskShape& shape) {
    using coding::encodeDouble;
    // Starts as an empty object rather than null because Sky and Subject add nothing to it: Sky is
    // written as {"sky": {}}, and the reader requires an object under the case name.
    JSON values = JSON::object();
    std::visit(Overloaded{
                   [&](const MaskShape::LinearGradient& v) {
                       values["start"] = encodePoint(v.start);
                       values["end"] = encodePoint(v.end);
                   },
                   [&](const MaskShape::RadialGradient& v) {
                       values["center"] = encodePoint(v.center);
                       values["radiusX"] = encodeDouble(v.radiusX);
                       values["radiusY"] = encodeDouble(v.radiusY);
                       values["feather"] = encodeDouble(v.feather);
                   },
                   [&](const MaskShape::Brush& v) { values["strokes"] = coding::encode(v.strokes); },
                   [&](const MaskShape::LuminanceRange& v) {
                       values["lower"] = encodeDouble(v.lower);
                       values["upper"] = encodeDouble(v.upper);
                       values["feather"] = encodeDouble(v.feather);
                   },
                   [&](const MaskShape::ColorRange& v) {
                       values["hue"] = encodeDouble(v.hue);
                       values["hueRange"] = encodeDouble(v.hueRange);
                       values["minimumSaturation"] = encodeDouble(v.minimumSaturation);
                       values["feather"] = encodeDouble(v.feather);
                   },
                   [](const MaskShape::Sky&) {},
                   [](const MaskShape::Subject&) {},
               },
               shape.value());
    json = JSON::object();
    // The key comes from kind(), which is the variant's index cast to Kind, so the order of the
    // alternatives must match the enum or values would be written under another case's name.
    json[rawValue(shape.kind())] = std::move(values);
}

MaskShape readMaskShape(const JSON& json) {
    using coding::required;
    // Comes before the key search because contains returns false on anything but an object, and a
    // wrong type would then be reported as a wrong number of keys.
    coding::requireObject(json);
    std::optional<MaskShape::Kind> found;
    // Counts over all kinds instead of stopping at the first match, so that a second case name is
    // noticed. {"sky": {}, "note": 1} counts 1 and reads as sky; {"sky": {}, "subject": {}} counts
    // 2 and {} counts 0, and both throw.
    int known = 0;
    for (const auto kind : allCases<MaskShape::Kind>())
        if (json.contains(rawValue(kind))) {
            found = kind;
            ++known;
        }
    if (known != 1)
        throw DecodingError(DecodingError::Kind::typeMismatch, {}, "Invalid number of keys found, expected one.");

    // found is set from here on, since a count of exactly 1 means the loop assigned it once.
    const std::string name = rawValue(*found);
    return coding::withKey(name, [&]() -> MaskShape {
        const JSON& v = coding::requireObject(json.at(name));
        switch (*found) {
        case MaskShape::Kind::linearGradient:
            return MaskShape::linearGradient(required<NormalizedPoint>(v, "start"), required<NormalizedPoint>(v, "end"));
        case MaskShape::Kind::radialGradient: {
            // Reading into locals fixes the order, which the arguments of a single call would not
            // have. When several labels are missing, the first in this order is the one that
            // fails: without both radii, it is radiusX. The range cases below do the same.
            const auto center = required<NormalizedPoint>(v, "center");
            const auto radiusX = required<double>(v, "radiusX");
            const auto radiusY = required<double>(v, "radiusY");
            return MaskShape::radialGradient(center, radiusX, radiusY, required<double>(v, "feather"));
        }
        case MaskShape::Kind::brush: {
            // The key must be present, yet its list may be empty or lose strokes in
            // readBrushStrokes, so a brush without strokes is a valid result.
            const JSON& strokes = coding::requiredValue(v, "strokes");
            return MaskShape::brush(coding::withKey("strokes", [&] { return readBrushStrokes(strokes); }));
        }
        case MaskShape::Kind::luminanceRange: {
            const auto lower = required<double>(v, "lower");
            const auto upper = required<double>(v, "upper");
            return MaskShape::luminanceRange(lower, upper, required<double>(v, "feather"));
        }
        case MaskShape::Kind::colorRange: {
            const auto hue = required<double>(v, "hue");
            const auto hueRange = required<double>(v, "hueRange");
            const auto minimumSaturation = required<double>(v, "minimumSaturation");
            return MaskShape::colorRange(hue, hueRange, minimumSaturation, required<double>(v, "feather"));
        }
        // Sky and subject look at nothing inside their object, so extra labels there are ignored.
        case MaskShape::Kind::sky: return MaskShape::sky();
        case MaskShape::Kind::subject: return MaskShape::subject();
        }
        return MaskShape::sky(); // unreachable: every kind is handled above
    });
}

// The assignment comes after a complete read, so a failure leaves shape as it was.
void from_json(const JSON& json, MaskShape& shape) { shape = readMaskShape(json); }

} // namespace veldra

std::size_t std::hash<veldra::BrushDab>::operator()(const veldra::BrushDab& dab) const noexcept {
    return veldra::hashValues(dab.x, dab.y);
}

// Covers every member that operator== compares, the id included, so strokes with equal paint but
// different ids are distinct keys.
std::size_t std::hash<veldra::BrushStroke>::operator()(const veldra::BrushStroke& s) const noexcept {
    return veldra::hashValues(s.id, s.dabs, s.size, s.feather, s.flow, s.density, s.erases);
}

std::size_t std::hash<veldra::MaskShape>::operator()(const veldra::MaskShape& shape) const noexcept {
    using veldra::hashInto;
    using veldra::MaskShape;
    std::size_t seed = 0;
    // The case index goes in first to keep cases apart: Sky and Subject add no values, so without
    // their indices, 5 and 6, both would end with the same seed.
    hashInto(seed, shape.value().index());
    // Overloaded sits in an unnamed namespace inside veldra, so the qualified name still finds it
    // from out here. The values go in by member order, and a member added to a case should be
    // added to its lambda.
    std::visit(veldra::Overloaded{
                   [&](const MaskShape::LinearGradient& v) {
                       hashInto(seed, v.start);
                       hashInto(seed, v.end);
                   },
                   [&](const MaskShape::RadialGradient& v) {
                       hashInto(seed, v.center);
                       hashInto(seed, v.radiusX);
                       hashInto(seed, v.radiusY);
                       hashInto(seed, v.feather);
                   },
                   [&](const MaskShape::Brush& v) { hashInto(seed, v.strokes); },
                   [&](const MaskShape::LuminanceRange& v) {
                       hashInto(seed, v.lower);
                       hashInto(seed, v.upper);
                       hashInto(seed, v.feather);
                   },
                   [&](const MaskShape::ColorRange& v) {
                       hashInto(seed, v.hue);
                       hashInto(seed, v.hueRange);
                       hashInto(seed, v.minimumSaturation);
                       hashInto(seed, v.feather);
                   },
                   [](const MaskShape::Sky&) {},
                   [](const MaskShape::Subject&) {},
               },
               shape.value());
    return seed;
}
