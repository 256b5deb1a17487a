#pragma once

// What the bridge tells MCP clients: its identity, its instructions, the 42 tools as MCP tool
// descriptions, and a tool call's result built from the application's response.

#include <string>

#include "Olvani/AgentResponse.h"
#include "Olvani/JSONValue.h"

namespace vodaz::VodazMCP {

inline constexpr const char* serverName = "vodaz";

// The project's version built in, else "1.0.0".
std::string version();

const std::string& instructions();

// Every catalogue tool in catalogue order, as tools/list lists it: name, title, description,
// inputSchema, and annotations (title and the four hints).
olvani::JSONValue tools();

// Text items as text content, image items as image content with their base64 data
// unchanged; isError always present.
olvani::JSONValue toolResult(const olvani::AgentResponse& response);

}  // namespace vodaz::VodazMCP
