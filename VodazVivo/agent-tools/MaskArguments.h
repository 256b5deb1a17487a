#pragma once

// The readers that turn edit_mask's "shape", stroke, point and "adjustments" arguments into
// mask values. Free functions of the arguments alone: no session, no photo. Every failure is an
// AgentToolError whose message the agent receives; a reader that throws has written nothing.
//
// Numbers are read as JSON numbers; one of another kind (or a number that is not finite, which
// only a hand-built value can hold) counts as absent. Ranged numbers are clamped, never refused;
// points are refused when outside 0...1.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Olvani/JSONValue.h"
#include "VodazVivo/session/EditorTypes.h"
#include "recipe/Geometry.h"
#include "recipe/LocalMask.h"
#include "recipe/MaskShape.h"

namespace vodaz::mask_arguments {

// The most dabs one shape may make. A request line may be megabytes long, and every segment can
// make up to 1,415 dabs: past this, the strokes' spacing widens until their dabs fit.
inline constexpr std::size_t dabBound = 250'000;

// "<name> must be {"x": …, "y": …} with values 0...1." unless the value is an object with the
// numbers "x" and "y", or an array of exactly two numbers, each within 0...1.
veldra::NormalizedPoint maskPoint(const olvani::JSONValue& value, std::string_view name);

// The points with dabs between them at most `spacing` apart (at least 0.001): the first point,
// then each segment cut in equal steps that end exactly at its point (a segment of no length
// adds one dab). An infinite spacing gives one dab per point.
std::vector<veldra::BrushDab> brushDabs(const std::vector<veldra::NormalizedPoint>& points, double spacing);
// How many dabs brushDabs makes, without making them.
std::size_t brushDabCount(const std::vector<veldra::NormalizedPoint>& points, double spacing);

// One element of a brush's "strokes": "points" (required, at least one), "size" 0.002...0.5,
// "feather" 0...100, "flow" and "density" 1...100, "erase"; the rest from the defaults. Dabs
// are spaced a quarter of the size apart, widened when they would pass `bound`. A new id.
veldra::BrushStroke maskStroke(const olvani::JSONValue& value, const BrushSettings& defaults,
                               std::size_t bound = dabBound);

// The shape of a "shape" object: its "kind" (else the previous shape's), its keys over the
// previous shape's values when that is of the same kind, else over the kind's defaults. A brush
// with "strokes" takes them all, spaced with one common widening so that all together make at
// most `bound` dabs (or one per point, when the points alone are more); a brush without keeps the
// previous brush's strokes.
veldra::MaskShape maskShape(const olvani::JSONValue* value, const veldra::MaskShape* previous,
                            const BrushSettings& defaults, std::size_t bound = dabBound);

// Merges an "adjustments" object into the sliders: each known key with a number is clamped and
// written, in the table's order, and gives its history entry ("Exposure +0.30"). Any unknown key
// throws before anything is written. A value that is not an object (or none) changes nothing.
std::vector<std::string> maskAdjustments(const olvani::JSONValue* value, veldra::LocalAdjustments& adjustments);

// "add", "subtract" or "intersect"; nothing for any other text.
std::optional<veldra::MaskOperation> maskOperation(std::string_view text);

} // namespace vodaz::mask_arguments
