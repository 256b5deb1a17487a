#pragma once

// The 42 agent tools, described once for both programs: the bridge lists them to MCP
// clients, and the application checks every call against them before a tool runs.
//
// Each list here is built once, on first use, safely under concurrent first use, and is
// read-only afterwards. Texts are fixed English, byte for byte what agents read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Olvani/JSONValue.h"

namespace olvani {

struct AgentTool {
    std::string name;
    std::string title;
    std::string description;
    // An object schema as AgentToolCatalog::objectSchema builds it.
    JSONValue inputSchema;
    // Changes photo edits, annotations, files, presets or devices.
    bool mutates = false;
    // Can overwrite or delete.
    bool destructive = false;
    // The change can be undone.
    bool undoable = false;

    friend bool operator==(const AgentTool&, const AgentTool&) = default;
};

// A record's JSON form: its seven fields by name.
template <>
struct JSONCoding<AgentTool> {
    static JSONValue encode(const AgentTool& tool);
    static JSONValue encode(AgentTool&& tool);
};

namespace AgentToolCatalog {

// The 42 records in catalogue order: buildCoreTools, then pointColorTools, then
// assessmentTools.
const std::vector<AgentTool>& tools();
const std::vector<AgentTool>& buildCoreTools();
const std::vector<AgentTool>& pointColorTools();
const std::vector<AgentTool>& assessmentTools();

// The first tool whose name equals `name` exactly, or nullptr.
const AgentTool* tool(std::string_view name);

// The first problem with a call's arguments as the message the agent receives, or nullopt
// when they are acceptable. Only top-level arguments are checked: for an object value its
// type and enumeration, never its own members. Never throws.
std::optional<std::string> validate(const JSONValue& arguments, const AgentTool& tool);
// One value against one property schema; `name` is the argument's name, with [index]
// appended for array items.
std::optional<std::string> checkValue(const JSONValue& value, const JSONValue& schema, const std::string& name);

// An "integer" argument as a 64-bit integer: rounded, then clamped to the int64 range (a
// cast of a double such as 1e20 would be undefined). nullopt when the value is not a
// number, or is NaN. Each handler applies its own range after this.
std::optional<std::int64_t> integerArgument(const JSONValue& value);

// (tool name, argument that names its photos), in catalogue order: 30 rows.
const std::vector<std::pair<std::string, std::string>>& photoArguments();
// The photo argument of one tool, or nullptr.
const std::string* photoArgument(std::string_view toolName);

// The 14 setting-group names, in order.
const std::vector<std::string>& settingGroupNames();

// Schema helpers.
using Properties = std::vector<std::pair<std::string, JSONValue>>;
JSONValue objectSchema(const Properties& properties, const std::vector<std::string>& required);
JSONValue stringEnum(const std::vector<std::string>& values, std::string description);
JSONValue property(std::string type, std::string description, JSONValue::Object extra = {});
JSONValue arrayProperty(JSONValue items, std::string description);
JSONValue stringEnumArray(const std::vector<std::string>& values, std::string description);

// Shared argument schemas and sentences.
const JSONValue& photoPathProperty();
const JSONValue& photoPathsProperty();
const JSONValue& pointProperty();
const JSONValue& watermarkProperty();
const std::string& editStepNote();
const std::string& pointColorStepNote();

}  // namespace AgentToolCatalog

}  // namespace olvani
