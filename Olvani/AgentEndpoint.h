#pragma once

// Where the two programs meet without talking first: the agent socket and the session-token
// file, both in the folder "Revoz Ovu" under the user's runtime folder ($XDG_RUNTIME_DIR, else
// /run/user/<uid> when it is the user's own and private), else under the XDG data folder. The
// bridge is started by MCP clients without XDG_RUNTIME_DIR, the application from the desktop
// with it, and both arrive at the same folder. Every location is computed anew on each call;
// an empty or relative variable counts as unset.
//
// The token is 64 lower-case hexadecimal characters from 32 random bytes, written without a
// line break to a file only its owner can read, and replaced whole at every start of agent
// access, so a reader sees the old token or the new one.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace olvani {

class AgentEndpointError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace AgentEndpoint {

inline constexpr const char* appBundleIdentifier = "com.vediv.vodaz.pro";
// What the bridge starts when the socket does not answer.
inline constexpr const char* appExecutableName = "Vodaz+";

std::filesystem::path directoryURL();
std::filesystem::path socketURL();
std::filesystem::path tokenURL();

// Makes the folder (0700 for what it creates) and a fresh token file (0600), and returns the
// token. Refuses a folder that is not a directory, not the user's own, or writable by group
// or others. On any failure the previous token file stays as it was. Throws
// AgentEndpointError.
std::string prepare();

// The token file's text without white space at either end; nullopt when the file is
// missing, unreadable or not UTF-8.
std::optional<std::string> readToken();

}  // namespace AgentEndpoint

}  // namespace olvani
