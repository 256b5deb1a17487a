#include "VodazVivo/agent-tools/AgentToolbox.h"

#include <algorithm>

namespace vodaz {

namespace {

const olvani::JSONValue* argument(const olvani::JSONValue::Object& arguments, std::string_view key) {
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &found->second;
}

} // namespace

void AgentToolbox::configureNewMask(veldra::LocalMask& mask, const olvani::JSONValue::Object& arguments,
                                    const veldra::LocalAdjustments& adjustments) {
    if (const auto* name = argument(arguments, "name"); name && name->stringValue() && !name->stringValue()->empty())
        mask.name = *name->stringValue();
    mask.adjustments = adjustments;
    // A NaN (only a hand-built value can hold one) has no place in the range: ignored.
    if (const auto* amount = argument(arguments, "amount"); amount && amount->numberValue() &&
                                                            *amount->numberValue() == *amount->numberValue())
        mask.amount = std::clamp(*amount->numberValue(), 0.0, 100.0);
    if (const auto* enabled = argument(arguments, "enabled"); enabled && enabled->boolValue())
        mask.isEnabled = *enabled->boolValue();
    if (const auto* inverted = argument(arguments, "inverted");
        inverted && inverted->boolValue() && !mask.components.empty())
        mask.components.front().inverted = *inverted->boolValue();
}

} // namespace vodaz
