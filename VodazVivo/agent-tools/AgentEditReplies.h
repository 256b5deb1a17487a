#pragma once

// A recipe group as the JSON text of an edit tool's reply. Include from .cpp files only: it
// brings in the recipe's JSON coding.

#include <string>

#include "Olvani/JSONValue.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "recipe/JSONCoding.h"

namespace vodaz {

template <typename Group>
std::string groupReply(const Group& group) {
    return AgentToolbox::jsonReply(olvani::JSONValue::parse(veldra::coding::encode(group).dump()));
}

} // namespace vodaz
