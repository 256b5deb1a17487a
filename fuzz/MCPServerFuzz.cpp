// The bridge's JSON-RPC side from hostile bytes on its standard input, answered on /dev/null:
// crashes, hangs, leaks and undefined behaviour are what is looked for here (the bridge's tests
// check what it writes). Messages longer than 512 bytes are refused, so the scan for their ids
// runs too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "vodaz-mcp/MCPServer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Lives as in the bridge: tool calls answer on threads of their own, maybe after this input.
    static auto& server = *new vodaz::MCPServer(
        "1.0.0",
        [](const std::string& tool, const olvani::JSONValue& arguments) {
            return olvani::AgentResponse{1, {olvani::AgentContent::text(tool + arguments.jsonString())}, false};
        },
        [](const std::string&) {}, 512);
    static const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int input = ::memfd_create("mcp", MFD_CLOEXEC);
    if (input < 0 || output < 0 || ::write(input, data, size) != static_cast<ssize_t>(size) || ::lseek(input, 0, SEEK_SET) != 0) {
        std::abort();
    }
    server.run(input, output);
    ::close(input);
    return 0;
}
