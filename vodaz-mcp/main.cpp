// vodaz-mcp: the MCP tool server an AI client starts. Lists the agent tools and forwards each
// call to Vodaz+ over the agent socket, starting the application when it does not answer.
// Takes no options; standard output carries MCP messages only.

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>

#include "vodaz-mcp/AppConnection.h"
#include "vodaz-mcp/MCPServer.h"
#include "vodaz-mcp/VodazMCP.h"

int main() {
    // A write to a vanished peer fails instead of ending the process; started applications
    // are reaped by the kernel.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGCHLD, SIG_IGN);
    try {
        // Both live until the process ends: call threads may still hold them at exit.
        auto* connection = new vodaz::AppConnection();
        auto* server = new vodaz::MCPServer(
            vodaz::VodazMCP::version(),
            [connection](const std::string& tool, const olvani::JSONValue& arguments) {
                return connection->call(tool, arguments);
            },
            // The label is stored and the greeting made due at once, before the next message is
            // read: the first call sends the greeting ahead of itself when this thread has not
            // sent it yet, so it never waits for the greeting's thread.
            [connection](const std::string& label) {
                if (connection->setClient(label)) std::thread([connection] { connection->greet(); }).detach();
            });
        server->run(0, 1);
        server->holdOutput();
    } catch (const std::exception& error) {
        std::cerr << "vodaz-mcp: " << error.what() << '\n';
        std::_Exit(1);
    }
    std::_Exit(0);
}
