/*
 * Holds the list of tools offered to agents, checks call arguments against a tool's schema, and
 * builds the schemas. The catalogue is assembled once from the tool tables, and the lookups hand
 * out references and pointers into it. validate is the entry point for checking: it handles the
 * argument names itself, passes each value to checkValue, and then applies a rule for photo
 * arguments that comes from the tables rather than the schema. The functions after integerArgument
 * produce schemas in the shape that these checks read.
 */
#include "Olvani/AgentToolCatalog.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Olvani/ToolTables.h"

namespace olvani {

JSONValue JSONCoding<AgentTool>::encode(const AgentTool& tool) {
    // The temporary copy binds to the overload taking an rvalue, so this does not call itself, and
    // the member list exists in one place.
    return encode(AgentTool(tool));
}

JSONValue JSONCoding<AgentTool>::encode(AgentTool&& tool) {
    return JSONValue::Object{
        {"name", std::move(tool.name)},
        {"title", std::move(tool.title)},
        {"description", std::move(tool.description)},
        {"inputSchema", std::move(tool.inputSchema)},
        {"mutates", tool.mutates},
        {"destructive", tool.destructive},
        {"undoable", tool.undoable},
    };
}

}  // namespace olvani

namespace olvani::AgentToolCatalog {

namespace tables {

// Pairs a tool with the name of its argument that holds photo paths; an empty name means that it
// has none and keeps it out of photoArguments.
ToolEntry entry(std::string name, std::string title, std::string description, JSONValue inputSchema, bool mutates,
                bool destructive, bool undoable, std::string photoArgument) {
    return {AgentTool{std::move(name), std::move(title), std::move(description), std::move(inputSchema), mutates, destructive,
                      undoable},
            std::move(photoArgument)};
}

}  // namespace tables

namespace {

const char* const leftQuote = "\xE2\x80\x9C";   // “
const char* const rightQuote = "\xE2\x80\x9D";  // ”

std::string quoted(const std::string& name) {
    return leftQuote + name + rightQuote;
}

JSONValue::Array strings(const std::vector<std::string>& values) {
    return JSONValue::Array(values.begin(), values.end());
}

// Each tool is stored twice, in the list of its group and in all, so that either can be handed out
// as a plain vector by reference.
struct Catalogue {
    std::vector<AgentTool> core, pointColor, assessment, all;
    std::vector<std::pair<std::string, std::string>> photoArguments;
};

const Catalogue& catalogue() {
    // A local static is built on the first call, by one thread while others wait, and is never
    // changed afterwards. That is why pointers from tool and photoArgument stay valid while the
    // program runs.
    static const Catalogue built = [] {
        using namespace tables;
        Catalogue catalogue;
        auto add = [&](std::vector<AgentTool>& list, std::vector<ToolEntry> entries) {
            for (auto& entry : entries) {
                // The name and the copy for the group list must be taken before the entry is moved
                // into all; the move may leave its strings empty.
                if (!entry.photoArgument.empty()) catalogue.photoArguments.emplace_back(entry.tool.name, entry.photoArgument);
                list.push_back(entry.tool);
                catalogue.all.push_back(std::move(entry.tool));
            }
        };
        // The order of these calls is the order of the tools in all, and so the order tools()
        // shows.
        add(catalogue.core, stateQueryAndNavigationTools());
        add(catalogue.core, recipeMaskAndHistoryTools());
        add(catalogue.core, presetRatingOutputDeviceAndViewTools());
        add(catalogue.pointColor, pointColorToolEntries());
        add(catalogue.assessment, assessmentToolEntries());
        return catalogue;
    }();
    return built;
}

// Tells whether a value has the type a schema names. A whole number fits both "number" and
// "integer" however it was written: 3.0 passes as an integer, 3.5 does not. A type name not listed
// here matches nothing, so it refuses every value.
bool matchesType(const JSONValue& value, const std::string& type) {
    switch (value.kind()) {
    case JSONValue::Kind::boolean: return type == "boolean";
    case JSONValue::Kind::number:
        return type == "number" || (type == "integer" && std::round(*value.numberValue()) == *value.numberValue());
    case JSONValue::Kind::string: return type == "string";
    case JSONValue::Kind::array: return type == "array";
    case JSONValue::Kind::object: return type == "object";
    // validate skips null arguments before it gets here, so this concerns nulls further in, such
    // as a null element in an array of strings, which is refused.
    case JSONValue::Kind::null: return false;
    }
    return false;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

const std::vector<AgentTool>& tools() {
    return catalogue().all;
}

const std::vector<AgentTool>& buildCoreTools() {
    return catalogue().core;
}

const std::vector<AgentTool>& pointColorTools() {
    return catalogue().pointColor;
}

const std::vector<AgentTool>& assessmentTools() {
    return catalogue().assessment;
}

// Compares names exactly and returns the first match, or null for an unknown name. The pointer
// leads into the shared catalogue and must not be deleted.
const AgentTool* tool(std::string_view name) {
    for (const auto& candidate : tools()) {
        if (candidate.name == name) return &candidate;
    }
    return nullptr;
}

const std::vector<std::pair<std::string, std::string>>& photoArguments() {
    return catalogue().photoArguments;
}

const std::string* photoArgument(std::string_view toolName) {
    for (const auto& [name, argument] : photoArguments()) {
        // The binding refers to the pair in the catalogue, not to a copy, so its address outlives
        // the loop.
        if (name == toolName) return &argument;
    }
    return nullptr;
}

const std::vector<std::string>& settingGroupNames() {
    static const std::vector<std::string> names{"raw",          "whiteBalance", "light",    "toneMapping", "toneCurve",
                                                "color",        "hsl",          "colorGrading", "presence", "detail",
                                                "optics",       "geometry",     "effects",  "masks"};
    return names;
}

// Returns the first problem as a message, or nullopt when the arguments fit. The steps depend on
// each other: unknown names are refused first, then missing ones, and only then are values looked
// at.
std::optional<std::string> validate(const JSONValue& arguments, const AgentTool& tool) {
    const auto* given = arguments.objectValue();
    if (!given) return "Arguments must be an object.";

    // Stands in when the schema has no usable "properties", so that such a tool accepts only an
    // empty object. Being static, it can be bound by reference below just like the schema's own
    // object.
    static const JSONValue::Object noProperties;
    const auto* propertiesValue = tool.inputSchema["properties"];
    const auto& properties =
        propertiesValue && propertiesValue->objectValue() ? *propertiesValue->objectValue() : noProperties;

    // Objects keep their keys in ascending order, which is the order of every check below.
    for (const auto& [name, value] : *given) {
        // Unknown names are refused whatever the schema says under "additionalProperties", which
        // is not read here.
        if (properties.find(name) == properties.end()) {
            std::vector<std::string> known;
            for (const auto& [key, schema] : properties) known.push_back(key);
            return "Unknown argument " + quoted(name) + " for " + tool.name + ". Known: " + joined(known) + ".";
        }
    }
    if (const auto* required = tool.inputSchema["required"]; required && required->arrayValue()) {
        for (const auto& element : *required->arrayValue()) {
            const auto* name = element.stringValue();
            // An element of "required" that is not a string names no argument and is passed over.
            if (!name) continue;
            const auto* value = arguments[*name];
            // A null counts as not given, so {"path": null} fails for a required "path" in the
            // same way as {}.
            if (!value || value->isNull()) {
                return "Missing required argument " + quoted(*name) + " for " + tool.name + ".";
            }
        }
    }
    for (const auto& [name, value] : *given) {
        // Required arguments were already refused if null, so a null that gets this far belongs to
        // an optional one and is treated as left out.
        if (value.isNull()) continue;
        // at() cannot throw here, because the first loop returned for any name that is not in
        // properties.
        if (auto problem = checkValue(value, properties.at(name), name)) return problem;
    }
    // The schemas built here have no keyword for a minimum length, so emptiness of photo arguments
    // is tested separately. The argument may be a list or a single text, and each form has its own
    // message; one that was left out is not complained about.
    if (const auto* argument = photoArgument(tool.name)) {
        if (const auto* value = arguments[*argument]) {
            if (const auto* list = value->arrayValue(); list && list->empty()) {
                return quoted(*argument) + " must name at least one photo.";
            }
            if (const auto* text = value->stringValue(); text && text->empty()) {
                return quoted(*argument) + " must be an absolute path.";
            }
        }
    }
    return std::nullopt;
}

// Checks one value against one schema, calling itself for array elements. Only "type", "enum" and
// "items" are read, so a nested object is checked for being an object but not member by member.
// The type comes first, so a value of the wrong type gets that message rather than the list of
// choices.
std::optional<std::string> checkValue(const JSONValue& value, const JSONValue& schema, const std::string& name) {
    // A schema that is not an object states no rule, so any value passes.
    if (!schema.objectValue()) return std::nullopt;
    if (const auto* typeValue = schema["type"]; typeValue && typeValue->stringValue()) {
        const auto& type = *typeValue->stringValue();
        if (!matchesType(value, type)) {
            return type == "integer" ? quoted(name) + " must be an integer."
                                     : quoted(name) + " must be a " + type + ".";
        }
    }
    if (const auto* enumeration = schema["enum"]; enumeration && enumeration->arrayValue()) {
        const auto& allowed = *enumeration->arrayValue();
        // Whole JSON values are compared, so an enumeration may hold more than strings, but the
        // message lists only its strings.
        if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
            std::vector<std::string> listed;
            for (const auto& element : allowed) {
                if (const auto* text = element.stringValue()) listed.push_back(*text);
            }
            return quoted(name) + " must be one of: " + joined(listed) + ".";
        }
    }
    if (const auto* items = schema["items"]; items && value.arrayValue()) {
        const auto& elements = *value.arrayValue();
        for (std::size_t index = 0; index < elements.size(); ++index) {
            // The index becomes part of the name, so the message points at the element: the second
            // entry of "paths" is reported as "paths[1]", and deeper levels add further brackets.
            if (auto problem = checkValue(elements[index], *items, name + "[" + std::to_string(index) + "]")) return problem;
        }
    }
    return std::nullopt;
}

// Turns a JSON number into an integer, rounding halves away from zero: 2.5 gives 3 and -2.5 gives
// -3. Anything but a number, and NaN, gives nullopt; the infinities end up at the limits like
// other values out of range.
std::optional<std::int64_t> integerArgument(const JSONValue& value) {
    const auto* number = value.numberValue();
    if (!number || std::isnan(*number)) return std::nullopt;
    const double rounded = std::round(*number);
    // 2^63 is exact as a double; everything from there up is clamped before converting.
    if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    // -2^63 is itself a valid result, so returning the minimum is exact for it and a clamp for
    // everything below. The cast after this line sees only values that fit; converting others
    // would be undefined behaviour.
    if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

// Builds the schema of an object that allows no further members. Each name in required must also
// be in properties: otherwise validate would refuse a call without it as missing and a call with
// it as unknown.
JSONValue objectSchema(const Properties& properties, const std::vector<std::string>& required) {
    return JSONValue::Object{
        {"type", "object"},
        {"properties", JSONValue::Object(properties.begin(), properties.end())},
        {"required", strings(required)},
        {"additionalProperties", false},
    };
}

JSONValue stringEnum(const std::vector<std::string>& values, std::string description) {
    return JSONValue::Object{{"type", "string"}, {"enum", strings(values)}, {"description", std::move(description)}};
}

JSONValue property(std::string type, std::string description, JSONValue::Object extra) {
    JSONValue::Object schema{{"type", std::move(type)}, {"description", std::move(description)}};
    // Extra members are assigned last, so one with the key "type" or "description" replaces the
    // value set above instead of being ignored.
    for (auto& [key, member] : extra) schema[key] = std::move(member);
    return schema;
}

JSONValue arrayProperty(JSONValue items, std::string description) {
    return JSONValue::Object{{"type", "array"}, {"items", std::move(items)}, {"description", std::move(description)}};
}

JSONValue stringEnumArray(const std::vector<std::string>& values, std::string description) {
    // The description goes to the array, while the element schema carries only the type and the
    // choices that checkValue applies to each element.
    return arrayProperty(JSONValue::Object{{"type", "string"}, {"enum", strings(values)}}, std::move(description));
}

const JSONValue& photoPathProperty() {
    // Built on the first call and returned by reference, so that the many tools taking a photo
    // share one wording.
    static const JSONValue schema = JSONValue::Object{
        {"type", "string"},
        {"description",
         "Absolute path of the photo to act on (any folder). Whether or not it is shown in the editor makes no difference."},
    };
    return schema;
}

const JSONValue& photoPathsProperty() {
    static const JSONValue schema =
        arrayProperty(JSONValue::Object{{"type", "string"}}, "Absolute paths of the photos to act on (any folder).");
    return schema;
}

const JSONValue& pointProperty() {
    // Written out by hand rather than through objectSchema, so it has a description and does not
    // contain "additionalProperties".
    static const JSONValue schema = JSONValue::Object{
        {"type", "object"},
        {"description",
         R"~(Point {"x": 0...1, "y": 0...1}, normalized in the uncropped, unrotated photo, top-left origin (as for masks and the white balance picker))~"},
        {"properties", JSONValue::Object{{"x", JSONValue::Object{{"type", "number"}}}, {"y", JSONValue::Object{{"type", "number"}}}}},
        {"required", JSONValue::Array{"x", "y"}},
    };
    return schema;
}

const JSONValue& watermarkProperty() {
    // objectSchema takes no description, so the lambda adds it to the finished object before the
    // value becomes const.
    static const JSONValue schema = [] {
        JSONValue value = objectSchema(
            {
                {"type", stringEnum({"none", "text", "image"}, "No watermark, a line of text, or an image file (PNG keeps its transparency)")},
                {"text", property("string", R"~(Text of a text watermark, e.g. "© 2026 Name")~")},
                {"image", property("string", "Absolute path of the image for an image watermark")},
                {"font", property("string", R"~(Font family of the text, e.g. "Helvetica Neue" (default: the system font; "" for the system font))~")},
                {"color", property("string", "Text color as #RRGGBB in sRGB (default #FFFFFF)")},
                {"position", stringEnum({"top_left", "top", "top_right", "left", "center", "right", "bottom_left", "bottom", "bottom_right"},
                                        "Where the mark goes (default bottom_right)")},
                {"size", property("number", "The mark's longer side in percent of each exported file's short edge, 1...100 (default 20); a mark too large to fit inside the margins is made smaller")},
                {"margin", property("number", "Distance from the edges in percent of each exported file's short edge, 0...25 (default 3)")},
                {"opacity", property("number", "0.01...1 (default 0.7)")},
            },
            {"type"});
        (*value.objectValue())["description"] =
            R"~(Watermark drawn into the exported files only (not into the photo, the editor or Save as JPEG), after resizing. type is required; the other options left out keep the current watermark's (quick_convert: the Export sheet's last one) or the defaults. {"type": "none"} removes it)~";
        return value;
    }();
    return schema;
}

}  // namespace olvani::AgentToolCatalog
