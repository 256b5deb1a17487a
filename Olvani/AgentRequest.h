#pragma once

// What the bridge program sends for one tool call: one line of compact JSON.

#include <cstdint>
#include <optional>
#include <string>

#include "Olvani/JSONValue.h"

namespace olvani {

struct AgentRequest {
    // The greeting the bridge sends once a client has introduced itself.
    static constexpr const char* helloTool = "vodaz.hello";

    std::int64_t id = 0;
    std::string token;
    std::string tool;
    JSONValue arguments = JSONValue::Object{};
    // The client's own label; left out of the JSON when absent.
    std::optional<std::string> client;

    friend bool operator==(const AgentRequest&, const AgentRequest&) = default;
};

// Reading needs "id" (integer), "token", "tool" (strings) and "arguments" (any value, null
// included); "client" may be missing or null; other keys are ignored.
template <>
struct JSONCoding<AgentRequest> {
    static JSONValue encode(const AgentRequest& request);
    static AgentRequest decode(const JSONValue& value);
};

}  // namespace olvani
