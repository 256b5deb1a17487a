// The bodies of the agent tools edit_point_color and targeted_adjust. Their texts are what the
// agent reads, fixed English like the tool catalogue; the session does the work.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Olvani/JSONEncoder.h"
#include "VodazVivo/agent-tools/AgentToolError.h"
#include "VodazVivo/pointcolor-masks/ColorTitles.h"
#include "VodazVivo/session/EditorSession.h"
#include "recipe/HistoryLabel.h"

namespace vodaz {

using olvani::JSONValue;
using veldra::PointColor;

namespace {

using Arguments = JSONValue::Object;

// The returned pointer looks into the given map, so it is good only as long as that map lives and
// keeps the entry. The two coroutines below take their arguments by value for this: the map then
// sits in the coroutine's frame and outlives a suspension.
const JSONValue* argument(const Arguments& arguments, std::string_view key) {
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &found->second;
}

// A number that is not finite (only a hand-built value holds one) counts as none.
std::optional<double> finiteNumber(const JSONValue* value) {
    if (!value) return std::nullopt;
    const auto* number = value->numberValue();
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return *number;
}

// A value in its recipe JSON form, written by the protocol's shared writer.
template <typename Value>
std::string recipeJSON(const Value& value) {
    // Two JSON libraries meet here, and text is the bridge: the recipe type converts to nlohmann's
    // value, whose dump is parsed again so that the encoder can write it.
    const nlohmann::json json = value;
    return olvani::makeJSONEncoder().encode(JSONValue::parse(json.dump()));
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string result;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) result += separator;
        result += texts[i];
    }
    return result;
}

// One row ties an argument name to the member it sets, its limits and the title used in history. A
// new numeric argument needs a new row and no new code in applyValues.
struct ValueArgument {
    std::string_view name;
    double PointColor::*field;
    double lower;
    double upper;
    std::string_view title;
};

// The numeric arguments of a point colour, in the order their change texts are written.
constexpr ValueArgument pointColorValueArguments[] = {
    {"hue_shift", &PointColor::hueShift, -100, 100, "Hue"},
    {"saturation", &PointColor::saturation, -100, 100, "Saturation"},
    {"luminance", &PointColor::luminance, -100, 100, "Luminance"},
    {"range", &PointColor::range, 0, 100, "Range"},
    {"hue_range", &PointColor::hueRange, 0, 100, "Hue Range"},
    {"saturation_range", &PointColor::saturationRange, 0, 100, "Saturation Range"},
    {"luminance_range", &PointColor::luminanceRange, 0, 100, "Luminance Range"},
};

// Sets each given value, limited to its range, and `enabled`; the change texts of the values.
std::vector<std::string> applyValues(PointColor& point, const Arguments& arguments) {
    std::vector<std::string> changes;
    for (const auto& row : pointColorValueArguments) {
        const auto number = finiteNumber(argument(arguments, row.name));
        if (!number) continue;
        // Values out of range are limited, not refused: a saturation of 150 becomes 100 and a
        // range of -20 becomes 0. The change text is made from the stored member, so it names the
        // limited value.
        point.*row.field = std::clamp(*number, row.lower, row.upper);
        changes.push_back(veldra::HistoryLabel::value(row.title, point.*row.field, 0));
    }
    // The switch adds no change text, so a call that gives only `enabled` returns an empty list.
    // The update action relies on that to choose its own label.
    if (const auto* enabled = argument(arguments, "enabled"); enabled && enabled->boolValue())
        point.isEnabled = *enabled->boolValue();
    return changes;
}

// The limits themselves count as inside, so 0 and 1 are valid edges of the photo. A missing,
// non-numeric or outside coordinate ends the call with an error and is not limited.
platform::image::Point readPoint(const Arguments& arguments, const std::string& name) {
    const auto* value = argument(arguments, name);
    const auto x = finiteNumber(value ? (*value)["x"] : nullptr);
    const auto y = finiteNumber(value ? (*value)["y"] : nullptr);
    const auto inside = [](const std::optional<double>& v) { return v && *v >= 0 && *v <= 1; };
    if (!inside(x) || !inside(y)) throw AgentToolError(name + " needs x and y between 0 and 1.");
    return {*x, *y};
}

// The id must parse and also belong to a point colour in the given recipe. Callers depend on the
// second check: the update action dereferences its search result without testing it.
veldra::UUID readPointID(const Arguments& arguments, const veldra::EditRecipe& recipe) {
    const auto* value = argument(arguments, "point_id");
    std::optional<veldra::UUID> id;
    if (value && value->stringValue()) id = veldra::UUID::fromString(*value->stringValue());
    if (!id || std::none_of(recipe.pointColors.begin(), recipe.pointColors.end(),
                            [&](const PointColor& point) { return point.id == *id; }))
        throw AgentToolError("point_id must be the id of a point color of this photo (see get_recipe.pointColors).");
    return *id;
}

// The sRGB curve is a straight line near black and a power above it. An encoded 0.5 takes the
// second branch: (0.555 / 1.055) to the power 2.4 is about 0.214.
double linearFromSRGB(double encoded) {
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

PointColor pointColorFromHex(std::string_view hex) {
    while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    while (!hex.empty() && hex.back() == '#') hex.remove_suffix(1);
    // Exactly six hexadecimal digits: no sign, no spaces.
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(unsigned(c)); }))
        throw AgentToolError("hex must look like #RRGGBB.");
    // The digits are split into three bytes, each scaled to 0...1 and made linear. "#FF8000" gives
    // 255, 128 and 0, so red is 1, green about 0.216 and blue 0.
    const unsigned long value = std::stoul(std::string(hex), nullptr, 16);
    const veldra::ColorVector rgb{linearFromSRGB(double((value >> 16) & 0xFF) / 255),
                                  linearFromSRGB(double((value >> 8) & 0xFF) / 255),
                                  linearFromSRGB(double(value & 0xFF) / 255)};
    return PointColor(veldra::UUID(), rgb);
}

// A hex string wins over the three OKLCh numbers when both are given. Without one, all three
// numbers must be present and finite.
PointColor pointColorFromColor(const JSONValue& color) {
    if (const auto* hex = color["hex"]; hex && hex->stringValue()) return pointColorFromHex(*hex->stringValue());
    const auto lightness = finiteNumber(color["lightness"]);
    const auto chroma = finiteNumber(color["chroma"]);
    const auto hue = finiteNumber(color["hue"]);
    if (!lightness || !chroma || !hue) throw AgentToolError("color needs lightness, chroma and hue (OKLCh) or hex.");
    PointColor point;
    point.id = veldra::UUID();
    // Beyond the OKLab cube the colour maths gives NaN.
    point.lightness = std::clamp(*lightness, 0.0, 1.0);
    point.chroma = std::clamp(*chroma, 0.0, 0.5);
    // The inner remainder keeps the sign of its input, so a full turn is added before the second
    // one. A hue of -30 goes to 330, and 730 goes through 10 and 370 back to 10.
    point.hue = std::fmod(std::fmod(*hue, 360.0) + 360.0, 360.0);
    return point;
}

// Lists the ids in recipe order. The move action uses the text both to detect a change of order
// and as its reply.
std::string upperCaseIDs(const std::vector<PointColor>& points) {
    std::vector<std::string> ids;
    for (const auto& point : points) ids.push_back(point.id.uuidString());
    return joined(ids, ", ");
}

std::string maximumText() {
    return "This photo already has the maximum of " + std::to_string(PointColor::maximumCount) + " point colors.";
}

} // namespace

// Picks a branch by the action text; each branch either returns its reply or throws an
// AgentToolError, and a text that matches none falls through to the last line. Only `add` with a
// sample suspends, so the other branches check and change the recipe without a break between.
QCoro::Task<std::string> EditorSession::editPointColor(Arguments arguments) {
    // Holds the session while the sample is awaited.
    const auto self = shared_from_this();
    const auto* actionValue = argument(arguments, "action");
    // A missing or non-string action becomes empty text and so ends in the same error as an
    // unknown one.
    const std::string action = actionValue && actionValue->stringValue() ? *actionValue->stringValue() : "";

    if (action == "add") {
        // Reads the live recipe at each call, so the same test can be repeated after the wait.
        const auto full = [&] { return recipe_.pointColors.size() >= std::size_t(PointColor::maximumCount); };
        if (full()) throw AgentToolError(maximumText());
        PointColor point;
        // A given colour wins over a sample, and then nothing is awaited.
        if (const auto* color = argument(arguments, "color")) {
            point = pointColorFromColor(*color);
        } else if (argument(arguments, "sample")) {
            const auto at = readPoint(arguments, "sample");
            veldra::ColorVector sampled;
            try {
                auto sampling = sampleColor(at, tessaly::ColorSampleStage::pointColor);
                sampled = co_await sampling;
            } catch (const std::exception&) {
                // Whatever the sampling failed with, the agent gets this one fixed text.
                throw AgentToolError("No color could be read at that point.");
            }
            point = PointColor(veldra::UUID(), sampled);
            // The recipe may have grown while the sample was taken.
            if (full()) throw AgentToolError(maximumText());
        } else {
            throw AgentToolError("add needs sample or color.");
        }
        // The values come after the colour because both ways above replace the whole point; set
        // earlier, they would be lost.
        applyValues(point, arguments);
        addPointColor(point);
        co_return "Added point color id " + point.id.uuidString() + ": " + recipeJSON(point);
    }

    if (action == "update") {
        const auto id = readPointID(arguments, recipe_);
        // Works on a copy, so an error thrown below leaves the recipe as it was.
        PointColor point = *std::find_if(recipe_.pointColors.begin(), recipe_.pointColors.end(),
                                         [&](const PointColor& candidate) { return candidate.id == id; });
        const auto changes = applyValues(point, arguments);
        std::string label;
        // Value changes name the history step even when `enabled` is given too; the enable or
        // disable label is for a call that passes the switch alone.
        if (!changes.empty())
            label = "Point Color " + joined(changes, ", ");
        else if (const auto* enabled = argument(arguments, "enabled"); enabled && enabled->boolValue())
            label = point.isEnabled ? "Enable Point Color" : "Disable Point Color";
        else
            throw AgentToolError("Pass at least one value to change.");
        // The whole copy replaces the stored point. That loses no other edit, because nothing is
        // awaited between taking the copy and writing it.
        updatePointColor(id, label, false, [&point](PointColor& current) { current = point; });
        co_return "Updated point color: " + recipeJSON(point);
    }

    if (action == "delete") {
        deletePointColor(readPointID(arguments, recipe_));
        co_return "Deleted point color.";
    }

    if (action == "move") {
        const auto id = readPointID(arguments, recipe_);
        const auto offset = finiteNumber(argument(arguments, "offset"));
        // Exact comparison is fine here, since 1 and -1 have exact double values; 0.5 or 2 is
        // refused.
        if (!offset || (*offset != -1 && *offset != 1)) throw AgentToolError("offset must be -1 or 1.");
        const auto before = upperCaseIDs(recipe_.pointColors);
        movePointColor(id, std::int64_t(*offset));
        const auto after = upperCaseIDs(recipe_.pointColors);
        // An unchanged order means the point was already at the end it was sent towards, and the
        // sign of the offset tells which end.
        if (after == before)
            throw AgentToolError(*offset < 0 ? "The point color is already first." : "The point color is already last.");
        co_return "Order: " + after;
    }

    throw AgentToolError("Unknown action.");
}

// Checks the point and the property before any work starts, then waits for the session's
// adjustment and builds the reply from what the recipe holds afterwards.
QCoro::Task<std::string> EditorSession::targetedAdjust(Arguments arguments) {
    // Holds the session while the sample is awaited.
    const auto self = shared_from_this();
    const auto point = readPoint(arguments, "point");
    const auto* propertyValue = argument(arguments, "property");
    std::optional<ColorProperty> property;
    if (propertyValue && propertyValue->stringValue())
        property = veldra::fromRawValue<ColorProperty>(*propertyValue->stringValue());
    if (!property) throw AgentToolError("property must be hue, saturation or luminance.");
    const auto* targetValue = argument(arguments, "target");
    // Any target other than "color_mixer", a missing one included, means the point colour.
    const auto target = targetValue && targetValue->stringValue() && *targetValue->stringValue() == "color_mixer"
                            ? ColorTarget::colorMixer
                            : ColorTarget::pointColor;
    // A missing amount counts as 0, and a larger one is limited: 500 becomes 200.
    const double amount = std::clamp(finiteNumber(argument(arguments, "amount")).value_or(0), -200.0, 200.0);

    auto adjusting = applyTargetedAdjustment(target, *property, point, amount);
    const auto result = co_await adjusting;
    // No label, or an empty one, means that no step was made. The agent then reads the reason in
    // the result, if it has one.
    if (!result.label || result.label->empty()) throw AgentToolError(result.failure.value_or("Nothing changed."));
    const std::string applied = "Applied \u201C" + *result.label + "\u201D. ";
    if (target == ColorTarget::colorMixer) co_return applied + "Color Mixer: " + recipeJSON(recipe_.hsl);
    // The selection is read after the wait, and it can be empty; the reply then says null.
    const auto* selected = selectedPointColor();
    co_return applied + "Point color: " + (selected ? recipeJSON(*selected) : std::string("null"));
}

} // namespace vodaz
