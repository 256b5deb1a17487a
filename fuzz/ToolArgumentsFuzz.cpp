// Tool-call arguments from hostile bytes, checked against a tool's input schema as the
// application checks every call before a tool runs (the first byte picks the tool).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Olvani/AgentToolCatalog.h"
#include "Olvani/JSONValue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& tools = olvani::AgentToolCatalog::tools();
    const auto& tool = tools[data[0] % tools.size()];
    olvani::JSONValue arguments;
    try {
        arguments = olvani::JSONValue::parse(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    } catch (const olvani::DecodingError&) {
        return 0;
    }
    (void)olvani::AgentToolCatalog::validate(arguments, tool);
    if (const auto* members = arguments.objectValue()) {
        for (const auto& [name, value] : *members) (void)olvani::AgentToolCatalog::integerArgument(value);
    }
    return 0;
}
