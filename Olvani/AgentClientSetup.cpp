/*
 * Builds the commands and configuration texts that register the bridge program with agent clients,
 * and names the files where two of those clients keep their configuration. The path is escaped
 * differently for each format: shellQuoted for the commands, a loop in codexConfig for TOML, and
 * appendJSONString for JSON. The texts are only returned; nothing is run or written here.
 */
#include "Olvani/AgentClientSetup.h"

#include "Olvani/JSONEncoder.h"
#include "platform/folders/UserFolders.h"

#ifndef VODAZ_DEFAULT_BRIDGE_PATH
// The guard lets the build define its own path; this one applies otherwise.
#define VODAZ_DEFAULT_BRIDGE_PATH "/usr/local/bin/vodaz-mcp"
#endif

namespace olvani::AgentClientSetup {

std::string defaultBridgePath() { return VODAZ_DEFAULT_BRIDGE_PATH; }

std::filesystem::path claudeDesktopConfigPath() {
    return platform::folders::configFolder() / "Claude" / "claude_desktop_config.json";
}

std::filesystem::path codexConfigPath() { return platform::folders::homeFolder() / ".codex" / "config.toml"; }

std::string shellQuoted(std::string_view text) {
    std::string quoted;
    if (text.find_first_of("!\n\r") != std::string_view::npos) {
        // Nothing is special between single quotes; a single quote ends, escapes and reopens.
        quoted = "'";
        // For example, it's! becomes 'it'\''s!'.
        for (const char character : text) {
            if (character == '\'')
                quoted += "'\\''";
            else
                quoted += character;
        }
        return quoted + "'";
    }
    quoted = "\"";
    for (const char character : text) {
        // These four characters keep a meaning between double quotes, so each gets a backslash:
        // a$b becomes "a\$b".
        if (character == '"' || character == '\\' || character == '$' || character == '`') quoted += '\\';
        quoted += character;
    }
    return quoted + "\"";
}

std::string claudeCodeCommand(std::string_view bridgePath) {
    return "claude mcp add --scope user vodaz -- " + shellQuoted(bridgePath);
}

std::string codexCommand(std::string_view bridgePath) { return "codex mcp add vodaz -- " + shellQuoted(bridgePath); }

std::string codexConfig(std::string_view bridgePath) {
    std::string value;
    for (const char character : bridgePath) {
        // A TOML string in double quotes treats the backslash as an escape and ends at a quote, so
        // both are escaped: a\b is written as a\\b.
        if (character == '\\')
            value += "\\\\";
        else if (character == '"')
            value += "\\\"";
        else
            value += character;
    }
    return "[mcp_servers.vodaz]\ncommand = \"" + value + "\"";
}

std::string mcpServersJSON(std::string_view bridgePath) {
    // The layout written directly: only the path goes through the JSON string writer, so no
    // later replacement can touch it.
    std::string text = "{\n  \"mcpServers\": {\n    \"vodaz\": {\n      \"command\": ";
    // The text so far ends without an opening quote, so the quotes around the path have to come
    // from this call.
    appendJSONString(bridgePath, text);
    text += "\n    }\n  }\n}";
    return text;
}

} // namespace olvani::AgentClientSetup
