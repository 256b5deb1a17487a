/*
 * Checks the commands and configuration texts that register the bridge program with agent clients.
 * The same path goes into shell, TOML and JSON text, and each syntax has its own escaping, so the
 * expected strings differ.
 */
#include "Olvani/AgentClientSetup.h"

#include <gtest/gtest.h>

namespace olvani {
namespace {

namespace setup = AgentClientSetup;

TEST(AgentClientSetup, CommandsQuoteThePathForTheShell) {
    const std::string path = "/opt/Vodaz Apps/bin/vodaz-mcp";
    EXPECT_EQ(setup::claudeCodeCommand(path), "claude mcp add --scope user vodaz -- \"/opt/Vodaz Apps/bin/vodaz-mcp\"");
    EXPECT_EQ(setup::codexCommand(path), "codex mcp add vodaz -- \"/opt/Vodaz Apps/bin/vodaz-mcp\"");
    struct Case {
        const char* text;
        const char* quoted;
    } cases[] = {
        {R"(a$b"c\d`e)", R"("a\$b\"c\\d\`e")"},
        {"", "\"\""},
        {"it's", "\"it's\""},
        // An interactive shell expands "!" even between double quotes.
        {"/tmp/hi!/vodaz-mcp", "'/tmp/hi!/vodaz-mcp'"},
        {"/tmp/it's!/x", R"('/tmp/it'\''s!/x')"},
        {"/tmp/a\nb", "'/tmp/a\nb'"},
    };
    for (const auto& c : cases) EXPECT_EQ(setup::shellQuoted(c.text), c.quoted) << c.text;
}

TEST(AgentClientSetup, CodexConfigEscapesForTOML) {
    // Backslash and double quote are escaped, but $ is not, since it has no meaning in a TOML
    // string.
    EXPECT_EQ(setup::codexConfig(R"(/a\b"c$d)"), "[mcp_servers.vodaz]\ncommand = \"/a\\\\b\\\"c$d\"");
}

TEST(AgentClientSetup, McpServersJSONKeepsItsSevenLinesWhateverThePath) {
    EXPECT_EQ(setup::mcpServersJSON("/usr/bin/vodaz-mcp"),
              "{\n"
              "  \"mcpServers\": {\n"
              "    \"vodaz\": {\n"
              "      \"command\": \"/usr/bin/vodaz-mcp\"\n"
              "    }\n"
              "  }\n"
              "}");
    // A path that itself holds `" : ` comes out as written, with its quote escaped.
    EXPECT_EQ(setup::mcpServersJSON(R"(/x" : y/vodaz-mcp)"),
              "{\n  \"mcpServers\": {\n    \"vodaz\": {\n      \"command\": \"/x\\\" : y/vodaz-mcp\"\n    }\n  }\n}");
}

TEST(AgentClientSetup, DefaultBridgeIsTheInstalledOne) {
    // 14 is the length of "/bin/vodaz-mcp", so only the end is compared and the install prefix may
    // vary.
    EXPECT_EQ(setup::defaultBridgePath().substr(setup::defaultBridgePath().size() - 14), "/bin/vodaz-mcp");
    EXPECT_EQ(setup::claudeDesktopConfigPath().filename(), "claude_desktop_config.json");
    EXPECT_EQ(setup::claudeDesktopConfigPath().parent_path().filename(), "Claude");
}

} // namespace
} // namespace olvani
