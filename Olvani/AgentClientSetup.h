#pragma once

// The texts that tell an agent client how to start the bridge program: a shell command for
// Claude Code, a command and a configuration block for Codex, an "mcpServers" entry for Claude
// Desktop and other MCP clients. Each registers the bridge as "vodaz". Pure text functions of
// the bridge's absolute path.

#include <filesystem>
#include <string>
#include <string_view>

namespace olvani::AgentClientSetup {

inline constexpr const char* serverName = "vodaz";

// The installed bridge (the build's install prefix), for when the running application's own
// folder holds none.
std::string defaultBridgePath();
// Claude Desktop's configuration file: "Claude/claude_desktop_config.json" in the XDG
// configuration folder.
std::filesystem::path claudeDesktopConfigPath();
// Codex's configuration file, ".codex/config.toml" in the home folder.
std::filesystem::path codexConfigPath();

std::string claudeCodeCommand(std::string_view bridgePath);
std::string codexCommand(std::string_view bridgePath);
std::string codexConfig(std::string_view bridgePath);
std::string mcpServersJSON(std::string_view bridgePath);

// The text as one word of a POSIX shell: between double quotes with \ " $ ` escaped; a text
// holding "!" or a line break goes between single quotes instead, since an interactive shell
// expands "!" inside double quotes and a pasted line break would end the command.
std::string shellQuoted(std::string_view text);

} // namespace olvani::AgentClientSetup
