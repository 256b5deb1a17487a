// The bridge's JSON-RPC side fed damaged and hostile lines: whatever arrives, every line it
// writes is one JSON-RPC message, and it never crashes.

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Olvani/LineSocket.h"
#include "vodaz-mcp/MCPServer.h"
#include "vodaz-mcp/VodazMCP.h"

using olvani::AgentResponse;
using olvani::JSONValue;

namespace {

std::atomic<int> calls{0};

// Runs a server on a pipe pair, feeding it `lines`, and returns what it wrote. The server
// lives on, as in the bridge: call threads may still wait for its output lock.
std::vector<std::string> exchange(const std::vector<std::string>& lines) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) std::abort();
    auto& server = *new vodaz::MCPServer(
        "9.9.9",
        [](const std::string& tool, const JSONValue& arguments) {
            ++calls;
            return AgentResponse{1, {olvani::AgentContent::text(tool + " " + arguments.jsonString())}, false};
        },
        {});
    std::vector<std::string> written;
    std::thread collector([&] {
        olvani::LineReader reader(output[0]);
        while (auto line = reader.readLine()) written.push_back(*line);
    });
    std::thread feeder([&] {
        for (const auto& line : lines) {
            const auto bytes = line + "\n";
            if (::write(input[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
        }
        ::close(input[1]);
    });
    server.run(input[0], output[1]);
    feeder.join();
    // Calls answer on threads of their own; give them a moment before closing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.holdOutput();
    ::close(output[1]);
    collector.join();
    ::close(input[0]);
    ::close(output[0]);
    return written;
}

}  // namespace

TEST(MCPServer, DamagedMessagesGetJSONRPCAnswersOnly) {
    const std::vector<std::string> originals = {
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"c"}}})",
        R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"get_recipe","arguments":{"path":"/a"}}})",
        R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":"c"}})",
        R"({"jsonrpc":"2.0","id":4,"method":"ping"})",
    };
    std::mt19937 random(25);
    std::vector<std::string> lines;
    for (int round = 0; round < 400; ++round) {
        std::string line = originals[random() % originals.size()];
        for (int edit = 0, edits = 1 + static_cast<int>(random() % 3); edit < edits; ++edit) {
            const auto at = random() % line.size();
            switch (random() % 3) {
            case 0: line[at] = static_cast<char>(1 + random() % 255); break;
            case 1: line.erase(at, 1 + random() % 6); break;
            default: line.insert(at, std::string(1 + random() % 600, "[{\"\\:,"[random() % 6])); break;
            }
            if (line.empty()) line = "x";
        }
        if (line.find('\n') == std::string::npos) lines.push_back(line);
    }
    const auto written = exchange(lines);
    EXPECT_GT(written.size(), 100u);
    for (const auto& line : written) {
        const auto message = JSONValue::parse(line);
        EXPECT_EQ(*message["jsonrpc"], JSONValue("2.0")) << line;
        EXPECT_TRUE(message["id"]) << line;
        EXPECT_NE(message["result"] == nullptr, message["error"] == nullptr) << line;
    }
}

TEST(MCPServer, ToolResults) {
    const AgentResponse response{7, {olvani::AgentContent::image("AAAA", "image/jpeg"), olvani::AgentContent::text("t")}, false};
    EXPECT_EQ(vodaz::VodazMCP::toolResult(response).jsonString(),
              R"({"content":[{"data":"AAAA","mimeType":"image/jpeg","type":"image"},{"text":"t","type":"text"}],"isError":false})");
    EXPECT_EQ(vodaz::VodazMCP::toolResult(AgentResponse::error(0, "e")).jsonString(),
              R"({"content":[{"text":"e","type":"text"}],"isError":true})");
    EXPECT_EQ(vodaz::VodazMCP::instructions().size(), 1744u);
    EXPECT_FALSE(vodaz::VodazMCP::version().empty());
}
