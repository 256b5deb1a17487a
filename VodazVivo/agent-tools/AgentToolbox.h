#pragma once

// What the agent's editing tools share.

#include "Olvani/JSONValue.h"
#include "recipe/LocalMask.h"

namespace vodaz {

struct AgentToolbox {
    AgentToolbox() = delete;

    // Applies the tool's settings to a mask it adds: a non-empty "name", the parsed
    // adjustments (always), "amount" limited to 0...100, "enabled", and "inverted" of the
    // mask's first component. An argument of another JSON type is ignored.
    static void configureNewMask(veldra::LocalMask& mask, const olvani::JSONValue::Object& arguments,
                                 const veldra::LocalAdjustments& adjustments);
};

} // namespace vodaz
