// The bridge's JSON-RPC side fed damaged and hostile lines: whatever arrives, every line it
// writes is one JSON-RPC message, and it never crashes.

#include <atomic>
#include <csignal>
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
    // The server reads input[0] and writes output[1]; the feeder thread holds the other end of the
    // first pipe, the collector that of the second.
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
    // Reads while the server runs: a pipe holds a limited number of bytes, and a full one would
    // block the server's writes. `written` belongs to this thread until it is joined.
    std::thread collector([&] {
        olvani::LineReader reader(output[0]);
        while (auto line = reader.readLine()) written.push_back(*line);
    });
    // A server that stops reading early makes the feeder's writes fail, not wait for ever.
    std::signal(SIGPIPE, SIG_IGN);
    // A thread of its own for the same reason: a line of 16 MiB does not fit in the pipe, so it
    // can only be written while the server reads.
    std::thread feeder([&] {
        for (const auto& line : lines) {
            const auto bytes = line + "\n";
            for (std::size_t at = 0; at < bytes.size();) {
                // May accept only part of the bytes, so the loop goes on from `at` until the line
                // is through.
                const ssize_t step = ::write(input[1], bytes.data() + at, bytes.size() - at);
                if (step <= 0) break;
                at += static_cast<std::size_t>(step);
            }
        }
        ::close(input[1]);
    });
    // Runs on this thread and returns at the end of input, which the feeder brings about by
    // closing its end of the pipe.
    server.run(input[0], output[1]);
    ::close(input[0]);
    // The reading end is closed by now, so a feeder blocked in a write gets an error and this join
    // cannot hang.
    feeder.join();
    // Calls answer on threads of their own; give them a moment before closing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Must come before the close: a late call thread could otherwise write to a closed descriptor,
    // or to one whose number the next exchange has been given.
    server.holdOutput();
    ::close(output[1]);
    // Closing the writing end gave the collector its end of file; after the join `written` is
    // complete.
    collector.join();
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
            // Values 1 to 255, so never a NUL, but bytes that break UTF-8 and control characters
            // do occur.
            case 0: line[at] = static_cast<char>(1 + random() % 255); break;
            case 1: line.erase(at, 1 + random() % 6); break;
            // Repeats one of six structural characters up to 600 times, which yields deep nesting
            // as well as broken strings and separators.
            default: line.insert(at, std::string(1 + random() % 600, "[{\"\\:,"[random() % 6])); break;
            }
            // The next edit takes a remainder by the line's length, which must not be 0.
            if (line.empty()) line = "x";
        }
        // An edit can produce a newline, which would split the line into two messages, so such
        // lines are dropped.
        if (line.find('\n') == std::string::npos) lines.push_back(line);
    }
    const auto written = exchange(lines);
    // Guards the loop below, which would pass without checking anything if the server had stopped
    // answering early.
    EXPECT_GT(written.size(), 100u);
    for (const auto& line : written) {
        const auto message = JSONValue::parse(line);
        EXPECT_EQ(*message["jsonrpc"], JSONValue("2.0")) << line;
        EXPECT_TRUE(message["id"]) << line;
        // The two null tests must differ, so a message has either a result or an error, not both
        // and not neither.
        EXPECT_NE(message["result"] == nullptr, message["error"] == nullptr) << line;
    }
}

TEST(MCPServer, ToolResults) {
    const AgentResponse response{7, {olvani::AgentContent::image("AAAA", "image/jpeg"), olvani::AgentContent::text("t")}, false};
    EXPECT_EQ(vodaz::VodazMCP::toolResult(response).jsonString(),
              R"({"content":[{"data":"AAAA","mimeType":"image/jpeg","type":"image"},{"text":"t","type":"text"}],"isError":false})");
    EXPECT_EQ(vodaz::VodazMCP::toolResult(AgentResponse::error(0, "e")).jsonString(),
              R"({"content":[{"text":"e","type":"text"}],"isError":true})");
    // Pins the exact length, so an edit of the instructions text must update this number as well.
    EXPECT_EQ(vodaz::VodazMCP::instructions().size(), 1744u);
    EXPECT_FALSE(vodaz::VodazMCP::version().empty());
}

TEST(MCPServer, AMessageLongerThan16MiBIsAnsweredAndTheNextIsServed) {
    // The filler alone is one byte over the limit, so the four lines that contain it are too long
    // wherever it stands.
    const std::string filler(olvani::LineReader::defaultMaximumLineLength + 1, 'x');
    // Ends inside an open string; the first line below closes it after the filler.
    const std::string call = R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"get_state","arguments":{"note":")";
    // In turn: an id behind the filler with an escaped key, an id containing an escaped quote and
    // a brace, an object as id, which JSON-RPC does not allow, an array that never closes, and a
    // normal ping.
    const auto written = exchange({
        // The id after the long part, as the MCP client library writes it, and spelled oddly.
        call + filler + R"("}},"i\u0064" : 1.50E+3 })",
        R"({"jsonrpc":"2.0","id":"a\"b}","params":{"text":")" + filler + R"("},"method":"ping"})",
        R"({"jsonrpc":"2.0","id":{"x":1},"method":"ping","params":[")" + filler + R"("]})",
        "[" + filler,
        R"({"jsonrpc":"2.0","id":9,"method":"ping"})",
    });
    ASSERT_EQ(written.size(), 5u);
    const std::string tooLong = R"("error":{"code":-32600,"message":"Invalid Request: the message is longer than 16 MiB"}})";
    // The id is echoed as it was spelled, 1.50E+3 and not 1500; where no usable id is found, the
    // answers below carry null.
    EXPECT_EQ(written[0], R"({"jsonrpc":"2.0","id":1.50E+3,)" + tooLong);
    EXPECT_EQ(written[1], R"({"jsonrpc":"2.0","id":"a\"b}",)" + tooLong);
    EXPECT_EQ(written[2], R"({"jsonrpc":"2.0","id":null,)" + tooLong);
    EXPECT_EQ(written[3], R"({"jsonrpc":"2.0","id":null,)" + tooLong);
    // The ping is answered normally, so the rest of an oversized line is skipped up to its newline
    // and no further.
    EXPECT_EQ(written[4], R"({"jsonrpc":"2.0","id":9,"result":{}})");
}
