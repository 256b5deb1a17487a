#pragma once

// Reading a tool's own arguments by key, and the small pieces its reply texts are made of. A
// missing key, or a value of another kind than the one wanted, counts as absent and the tool's
// default applies. Include from .cpp files only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoreApplication>

#include "VodazVivo/agent-tools/AgentToolbox.h"

namespace vodaz {

inline const olvani::JSONValue* argumentValue(const AgentToolbox::Arguments& arguments, std::string_view key) {
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &found->second;
}

inline const std::string* stringArgument(const AgentToolbox::Arguments& arguments, std::string_view key) {
    const auto* value = argumentValue(arguments, key);
    return value ? value->stringValue() : nullptr;
}

inline std::optional<double> numberArgument(const AgentToolbox::Arguments& arguments, std::string_view key) {
    const auto* value = argumentValue(arguments, key);
    if (!value || !value->numberValue()) return std::nullopt;
    return *value->numberValue();
}

// A history step's label from the "History" string table.
inline std::string historyText(const char* text) {
    return QCoreApplication::translate("History", text).toStdString();
}

// “text”, as replies quote labels and names.
inline std::string quoted(const std::string& text) { return "\u201C" + text + "\u201D"; }

// The texts joined by ", ".
inline std::string joined(const std::vector<std::string>& texts) {
    std::string result;
    for (const auto& text : texts) result += (result.empty() ? "" : ", ") + text;
    return result;
}

} // namespace vodaz
