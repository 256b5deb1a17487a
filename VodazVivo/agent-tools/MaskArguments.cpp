/*
 * Turns JSON arguments into mask points, brush strokes, shapes and slider values, limiting ranged
 * numbers and throwing AgentToolError where the structure is unusable. maskShape settles the kind,
 * takes starting values from the previous shape or from literals, then lays the given keys over
 * them. Strokes take two passes: readStroke makes drafts without dabs, widening finds one spacing
 * factor by counting over all drafts, and makeStroke creates the dabs. This holds only while
 * brushDabCount and brushDabs step in the same way.
 */
#include "VodazVivo/agent-tools/MaskArguments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "VodazVivo/agent-tools/AgentArguments.h"
#include "VodazVivo/agent-tools/AgentToolError.h"
#include "recipe/HistoryLabel.h"

namespace vodaz::mask_arguments {

using olvani::JSONValue;
using veldra::BrushDab;
using veldra::BrushStroke;
using veldra::LocalAdjustments;
using veldra::MaskShape;
using veldra::NormalizedPoint;

namespace {

using Kind = MaskShape::Kind;

// A JSON number that is finite; none for anything else.
std::optional<double> finiteNumber(const JSONValue* value) {
    if (!value) return std::nullopt;
    const auto* number = value->numberValue();
    // NaN has to stop here: both comparisons in bounded are false for it, so it would pass the
    // limits unchanged and end up in a mask.
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return *number;
}

// Limited to lower...upper; a value at or below the lower bound becomes it. A -0 reads as 0, so
// that no label shows "-0".
double bounded(double value, double lower, double upper) {
    // Adding 0.0 turns -0 into 0 and leaves other numbers alone: within -100...100 neither limit
    // holds a -0, and it leaves as -0 + 0.0 = 0.
    if (value <= lower) return lower + 0.0;
    return (value >= upper ? upper : value) + 0.0;
}

// The member's number, limited; the current value when the member is not a finite number.
double boundedMember(const JSONValue& object, std::string_view key, double current, double lower, double upper) {
    const auto number = finiteNumber(object[key]);
    return number ? bounded(*number, lower, upper) : current;
}

// Pairs each kind with its JSON name. The error text in maskShape spells the same names out by
// hand, so a change here needs one there too.
constexpr std::array kindKeys{
    std::pair{Kind::linearGradient, std::string_view{"linear_gradient"}},
    std::pair{Kind::radialGradient, std::string_view{"radial_gradient"}},
    std::pair{Kind::brush, std::string_view{"brush"}},
    std::pair{Kind::luminanceRange, std::string_view{"luminance_range"}},
    std::pair{Kind::colorRange, std::string_view{"color_range"}},
    std::pair{Kind::sky, std::string_view{"sky"}},
    std::pair{Kind::subject, std::string_view{"subject"}},
};

std::optional<Kind> kindNamed(std::string_view text) {
    for (const auto& [kind, key] : kindKeys)
        if (key == text) return kind;
    return std::nullopt;
}

// A stroke as read, before its dabs are made: they are counted first, over the whole shape.
struct StrokeDraft {
    std::vector<NormalizedPoint> points;
    double size = 0;
    double feather = 0;
    double flow = 0;
    double density = 0;
    bool erases = false;

    // A quarter of the size, but not under 0.001, the floor the dab functions also apply: size 0.1
    // gives 0.025, while the smallest size, 0.002, would give 0.0005 and is raised to 0.001.
    double spacing() const { return std::max(0.001, size / 4); }
};

StrokeDraft readStroke(const JSONValue& value, const BrushSettings& defaults) {
    const auto* points = value["points"];
    if (!points || !points->arrayValue() || points->arrayValue()->empty())
        throw AgentToolError("Each stroke needs points.");
    StrokeDraft draft;
    draft.size = bounded(finiteNumber(value["size"]).value_or(defaults.size), 0.002, 0.5);
    draft.points.reserve(points->arrayValue()->size());
    for (const auto& point : *points->arrayValue()) draft.points.push_back(maskPoint(point, "point"));
    draft.feather = boundedMember(value, "feather", defaults.feather, 0, 100);
    draft.flow = boundedMember(value, "flow", defaults.flow, 1, 100);
    draft.density = boundedMember(value, "density", defaults.density, 1, 100);
    const auto* erase = value["erase"];
    // Only a JSON boolean counts: 1 or "true" leaves erases false, and the defaults are not
    // consulted.
    draft.erases = erase && erase->boolValue() ? *erase->boolValue() : false;
    return draft;
}

std::size_t dabCount(const std::vector<StrokeDraft>& strokes, double widening) {
    std::size_t count = 0;
    // The factor multiplies each stroke's own spacing, so thick and thin strokes thin out in
    // proportion. An infinite factor makes every segment a single step.
    for (const auto& stroke : strokes) count += brushDabCount(stroke.points, stroke.spacing() * widening);
    return count;
}

// The least factor (to a part in a million) by which the strokes' spacing widens so that their
// dabs fit the bound: 1 when they already do, infinite when even one dab per point is too many.
double widening(const std::vector<StrokeDraft>& strokes, std::size_t bound) {
    if (dabCount(strokes, 1) <= bound) return 1;
    // Every point keeps its dab: that is the fewest there can be.
    std::size_t pointCount = 0;
    double stretch = 0; // the dabs' count without rounding up: the strokes' lengths over their spacing
    for (const auto& stroke : strokes) {
        pointCount += stroke.points.size();
        for (std::size_t i = 1; i < stroke.points.size(); ++i) {
            const auto& a = stroke.points[i - 1];
            const auto& b = stroke.points[i];
            stretch += std::hypot(b.x - a.x, b.y - a.y) / stroke.spacing();
        }
    }
    // At equality one dab per point fits exactly; beyond it nothing fits, and one per point is
    // still the fewest. Returning here also keeps bound - pointCount above zero: the subtraction
    // is unsigned and would wrap round.
    if (pointCount >= bound) return std::numeric_limits<double>::infinity();
    // Each segment rounds up by less than one dab, so this factor is always enough; the least
    // one lies between it and the unrounded estimate.
    double enough = std::max(1.0, stretch / double(bound - pointCount));
    // Lower end of the search. For one stroke of size 0.04 from (0, 0) to (1, 0) and a bound of
    // 10, stretch is 1 / 0.01 = 100 and pointCount is 2, so enough starts at 100 / 8 = 12.5 (8
    // steps, 9 dabs) and tooLittle at 100 / 10 = 10 (10 steps, 11 dabs). The search closes in on
    // about 11.11, where 9 steps make 10 dabs.
    double tooLittle = std::max(1.0, stretch / double(bound));
    while (dabCount(strokes, enough) > bound) enough *= 2; // guards against rounding in the estimate
    // Halving works because the count never rises as the factor grows. enough moves only to a
    // factor whose count was found to fit, so returning it, not the middle, keeps the dabs within
    // the bound.
    while (enough - tooLittle > enough * 1e-6) {
        const double middle = (enough + tooLittle) / 2;
        (dabCount(strokes, middle) <= bound ? enough : tooLittle) = middle;
    }
    return enough;
}

BrushStroke makeStroke(const StrokeDraft& draft, double widening) {
    return BrushStroke(brushDabs(draft.points, draft.spacing() * widening), draft.size, draft.feather, draft.flow,
                       draft.density, draft.erases);
}

// One row per slider. The pointer to member lets a single loop in maskAdjustments write any of
// them; a new slider needs a row here and its name in that method's error text.
struct AdjustmentKey {
    std::string_view key;
    const char* title;
    double LocalAdjustments::*field;
    double bound;
    int decimals;
};

// The keys "adjustments" knows, in the order their history entries are written.
const std::array<AdjustmentKey, 12> adjustmentKeys{{
    {"exposure", QT_TRANSLATE_NOOP("History", "Exposure"), &LocalAdjustments::exposure, 4, 2},
    {"contrast", QT_TRANSLATE_NOOP("History", "Contrast"), &LocalAdjustments::contrast, 100, 0},
    {"highlights", QT_TRANSLATE_NOOP("History", "Highlights"), &LocalAdjustments::highlights, 100, 0},
    {"shadows", QT_TRANSLATE_NOOP("History", "Shadows"), &LocalAdjustments::shadows, 100, 0},
    {"whites", QT_TRANSLATE_NOOP("History", "Whites"), &LocalAdjustments::whites, 100, 0},
    {"blacks", QT_TRANSLATE_NOOP("History", "Blacks"), &LocalAdjustments::blacks, 100, 0},
    {"temperature", QT_TRANSLATE_NOOP("History", "Temperature"), &LocalAdjustments::temperature, 100, 0},
    {"tint", QT_TRANSLATE_NOOP("History", "Tint"), &LocalAdjustments::tint, 100, 0},
    {"saturation", QT_TRANSLATE_NOOP("History", "Saturation"), &LocalAdjustments::saturation, 100, 0},
    {"sharpness", QT_TRANSLATE_NOOP("History", "Sharpness"), &LocalAdjustments::sharpness, 100, 0},
    {"clarity", QT_TRANSLATE_NOOP("History", "Clarity"), &LocalAdjustments::clarity, 100, 0},
    {"dehaze", QT_TRANSLATE_NOOP("History", "Dehaze"), &LocalAdjustments::dehaze, 100, 0},
}};

} // namespace

NormalizedPoint maskPoint(const JSONValue& value, std::string_view name) {
    std::optional<double> x;
    std::optional<double> y;
    if (value.objectValue()) {
        x = finiteNumber(value["x"]);
        y = finiteNumber(value["y"]);
    } else if (const auto* pair = value.arrayValue(); pair && pair->size() == 2) {
        x = finiteNumber(&(*pair)[0]);
        y = finiteNumber(&(*pair)[1]);
    }
    const auto inside = [](const std::optional<double>& v) { return v && *v >= 0 && *v <= 1; };
    if (!inside(x) || !inside(y))
        throw AgentToolError(std::string(name) + " must be {\"x\": …, \"y\": …} with values 0...1.");
    return {*x, *y};
}

std::size_t brushDabCount(const std::vector<NormalizedPoint>& points, double spacing) {
    if (points.empty()) return 0;
    const double step = std::max(0.001, spacing);
    std::size_t count = 1;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const double steps = std::ceil(std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y) / step);
        // Points 0.1 apart at spacing 0.03 give 0.1 / 0.03 = 3.33, rounded up to 4 steps, so two
        // such points count 1 + 4 = 5 dabs. Equal points give 0 steps but still count one, because
        // brushDabs adds the end of every segment.
        count += steps > 1 ? std::size_t(steps) : 1;
    }
    return count;
}

std::vector<BrushDab> brushDabs(const std::vector<NormalizedPoint>& points, double spacing) {
    std::vector<BrushDab> dabs;
    if (points.empty()) return dabs;
    dabs.reserve(brushDabCount(points, spacing));
    const double step = std::max(0.001, spacing);
    dabs.push_back({points.front().x, points.front().y});
    for (std::size_t i = 1; i < points.size(); ++i) {
        const auto& from = points[i - 1];
        const auto& to = points[i];
        const double dx = to.x - from.x;
        const double dy = to.y - from.y;
        // Must stay the same formula as in brushDabCount: the reservation above and the bound kept
        // by widening both rely on that count being exact.
        const double steps = std::ceil(std::hypot(dx, dy) / step);
        const std::size_t count = steps > 1 ? std::size_t(steps) : 1;
        // Starts at 1 because the segment's first point is already in the list, and stops before
        // count because the last is added below. With 4 steps, t takes 0.25, 0.5 and 0.75.
        for (std::size_t k = 1; k < count; ++k) {
            const double t = double(k) / double(count);
            dabs.push_back({from.x + t * dx, from.y + t * dy});
        }
        // Exactly at the point, whatever the rounding of the steps before.
        dabs.push_back({to.x, to.y});
    }
    return dabs;
}

BrushStroke maskStroke(const JSONValue& value, const BrushSettings& defaults, std::size_t bound) {
    const std::vector<StrokeDraft> drafts{readStroke(value, defaults)};
    return makeStroke(drafts.front(), widening(drafts, bound));
}

MaskShape maskShape(const JSONValue* value, const MaskShape* previous, const BrushSettings& defaults,
                    std::size_t bound) {
    if (!value || !value->objectValue()) throw AgentToolError("shape must be an object with a kind.");
    const JSONValue& shape = *value;
    std::optional<Kind> kind;
    // A kind that is text decides alone: an unknown name throws even when there is a previous
    // shape. A missing kind, or one that is not text, falls back to the previous shape's.
    if (const auto* text = shape["kind"]; text && text->stringValue()) {
        kind = kindNamed(*text->stringValue());
    } else if (previous) {
        kind = previous->kind();
    }
    if (!kind)
        throw AgentToolError("shape.kind must be linear_gradient, radial_gradient, brush, luminance_range, "
                             "color_range, sky or subject.");
    // True only with a previous shape of the chosen kind, so the cases below may dereference
    // previous. After a change of kind the old values are dropped and the literals apply.
    const bool sameKind = previous && previous->kind() == *kind;
    // A present point key must be a point, null included.
    const auto point = [&](std::string_view key, NormalizedPoint current) {
        // Stricter than the number members: "start": null throws, while "feather": null keeps the
        // current value.
        const auto* member = shape[key];
        return member ? maskPoint(*member, key) : current;
    };
    switch (*kind) {
    case Kind::linearGradient: {
        auto values = sameKind ? *previous->as<MaskShape::LinearGradient>()
                               : MaskShape::LinearGradient{{0.5, 0}, {0.5, 0.5}};
        values.start = point("start", values.start);
        values.end = point("end", values.end);
        return values;
    }
    case Kind::radialGradient: {
        auto values = sameKind ? *previous->as<MaskShape::RadialGradient>()
                               : MaskShape::RadialGradient{{0.5, 0.5}, 0.25, 0.25, 50};
        values.center = point("center", values.center);
        const double unbounded = std::numeric_limits<double>::infinity();
        // The radii have only a lower limit: no finite number reaches infinity, so large ones pass
        // unchanged, while 0 becomes 0.005.
        values.radiusX = boundedMember(shape, "radius_x", values.radiusX, 0.005, unbounded);
        values.radiusY = boundedMember(shape, "radius_y", values.radiusY, 0.005, unbounded);
        values.feather = boundedMember(shape, "feather", values.feather, 0, 100);
        return values;
    }
    case Kind::brush: {
        const auto* strokes = shape["strokes"];
        if (!strokes || !strokes->arrayValue()) {
            // Taken also when strokes is present but no array. An empty array goes on instead and
            // replaces the previous strokes with none.
            if (sameKind) return *previous;
            throw AgentToolError("brush needs strokes: [{\"points\": [[x, y], …]}].");
        }
        std::vector<StrokeDraft> drafts;
        drafts.reserve(strokes->arrayValue()->size());
        for (const auto& stroke : *strokes->arrayValue()) drafts.push_back(readStroke(stroke, defaults));
        // Needs all drafts at once, since the bound covers their dabs together. An empty list
        // counts 0 dabs and gets factor 1.
        const double factor = widening(drafts, bound);
        MaskShape::Brush brush;
        brush.strokes.reserve(drafts.size());
        for (const auto& draft : drafts) brush.strokes.push_back(makeStroke(draft, factor));
        return brush;
    }
    case Kind::luminanceRange: {
        auto values = sameKind ? *previous->as<MaskShape::LuminanceRange>() : MaskShape::LuminanceRange{0.6, 1.0, 30};
        values.lower = boundedMember(shape, "lower", values.lower, 0, 1);
        values.upper = boundedMember(shape, "upper", values.upper, 0, 1);
        values.feather = boundedMember(shape, "feather", values.feather, 0, 100);
        return values;
    }
    case Kind::colorRange: {
        auto values = sameKind ? *previous->as<MaskShape::ColorRange>() : MaskShape::ColorRange{30, 40, 0.15, 30};
        values.hue = finiteNumber(shape["hue"]).value_or(values.hue);
        values.hueRange = boundedMember(shape, "hue_range", values.hueRange, 5, 180);
        values.minimumSaturation = boundedMember(shape, "min_saturation", values.minimumSaturation, 0, 1);
        values.feather = boundedMember(shape, "feather", values.feather, 0, 100);
        return values;
    }
    case Kind::sky:
        return MaskShape::sky();
    case Kind::subject:
        return MaskShape::subject();
    }
    return MaskShape::sky(); // not reached: every kind returns above
}

std::vector<std::string> maskAdjustments(const JSONValue* value, LocalAdjustments& adjustments) {
    const auto* object = value ? value->objectValue() : nullptr;
    if (!object) return {};
    for (const auto& [key, member] : *object) {
        const bool known = std::any_of(adjustmentKeys.begin(), adjustmentKeys.end(),
                                       [&](const AdjustmentKey& row) { return row.key == key; });
        if (!known)
            throw AgentToolError("Unknown adjustment “" + key +
                                 "”. Known: exposure, contrast, highlights, shadows, whites, blacks, temperature, "
                                 "tint, saturation, sharpness, clarity, dehaze.");
    }
    std::vector<std::string> entries;
    for (const auto& row : adjustmentKeys) {
        const auto number = finiteNumber((*value)[row.key]);
        if (!number) continue;
        adjustments.*row.field = bounded(*number, -row.bound, row.bound);
        // The label is built from the stored value, not the given one: an exposure of 9 is stored
        // as 4 and reported as 4.
        entries.push_back(veldra::HistoryLabel::value(historyText(row.title), adjustments.*row.field, row.decimals));
    }
    return entries;
}

std::optional<veldra::MaskOperation> maskOperation(std::string_view text) {
    return veldra::fromRawValue<veldra::MaskOperation>(text);
}

} // namespace vodaz::mask_arguments
