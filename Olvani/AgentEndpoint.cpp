/*
 * Finds the folder shared by the application and the bridge, and writes and reads the session
 * token there. prepare goes in a fixed order: make the folder, check it, draw random bytes, then
 * replace the token file, so nothing secret is written to a folder that failed the check.
 * readToken is the other end and only reads. Both reach the file through tokenURL, which builds on
 * directoryURL, so the two sides agree on the place.
 */
#include "Olvani/AgentEndpoint.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Olvani/UTF8.h"
#include "platform/files/AtomicFile.h"
#include "platform/folders/UserFolders.h"

namespace olvani::AgentEndpoint {

namespace {

std::string quoted(const std::filesystem::path& path) {
    return "\xE2\x80\x9C" + path.string() + "\xE2\x80\x9D";
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int errorNumber) {
    throw AgentEndpointError(what + " " + quoted(path) + ": " + std::strerror(errorNumber));
}

// Creates the folder and its missing parents, each with `mode`; existing folders stay as
// they are.
void makeFolders(const std::filesystem::path& folder, mode_t mode) {
    // stat follows links, and whatever exists ends the work here, even if it is not a folder;
    // checkFolder decides about that afterwards.
    struct stat status;
    if (::stat(folder.c_str(), &status) == 0) return;
    // Parents are made first, since mkdir creates one level at a time. The comparison ends the
    // recursion at the root, which is its own parent.
    if (folder.has_parent_path() && folder.parent_path() != folder) makeFolders(folder.parent_path(), mode);
    // EEXIST is no failure: another process may have made the folder between the stat and this
    // call.
    if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) fail("Couldn\xE2\x80\x99t create the folder", folder, errno);
}

// Uses lstat, so a link standing in for the folder is refused even if it leads to a folder. Only
// the folder itself is checked, not its parents.
void checkFolder(const std::filesystem::path& folder) {
    struct stat status;
    if (::lstat(folder.c_str(), &status) != 0) fail("Couldn\xE2\x80\x99t read the folder", folder, errno);
    if (!S_ISDIR(status.st_mode)) throw AgentEndpointError("The path " + quoted(folder) + " is not a folder.");
    if (status.st_uid != ::geteuid()) {
        throw AgentEndpointError("The folder " + quoted(folder) + " belongs to another user.");
    }
    if (status.st_mode & (S_IWGRP | S_IWOTH)) {
        throw AgentEndpointError("The folder " + quoted(folder) + " is writable by other users.");
    }
}

}  // namespace

std::filesystem::path directoryURL() {
    if (auto runtime = platform::folders::runtimeFolder()) return *runtime / "Revoz Ovu";
    return platform::folders::dataFolder() / "Revoz Ovu";
}

std::filesystem::path socketURL() {
    return directoryURL() / "agent.sock";
}

std::filesystem::path tokenURL() {
    return directoryURL() / "agent-token";
}

std::string prepare() {
    const auto folder = directoryURL();
    makeFolders(folder, 0700);
    checkFolder(folder);

    unsigned char random[32];
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
    // for the rest until all 32 are there.
    while (filled < sizeof random) {
        const ssize_t got = ::getrandom(random + filled, sizeof random - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw AgentEndpointError(std::string("Couldn\xE2\x80\x99t make a session token: ") + std::strerror(errno));
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    for (const unsigned char byte : random) {
        // High half first: the byte 0x3A becomes "3a", so 32 bytes give 64 characters.
        token.push_back(hex[byte >> 4]);
        token.push_back(hex[byte & 0xF]);
    }

    // Created 0600 (never wider: the umask only takes bits away) and set to exactly 0600 before
    // the first byte, so no other user ever sees the token.
    const auto target = tokenURL();
    try {
        platform::files::WriteOptions options;
        options.mode = 0600;
        platform::files::writeAtomically(target, [&](int fd) {
            if (::fchmod(fd, 0600) != 0) throw std::system_error(errno, std::generic_category());
            platform::files::writeAll(fd, token.data(), token.size());
        }, options);
    } catch (const platform::files::TemporaryFileError& error) {
        // Trouble with the temporary file is reported against the folder, since that file's name
        // would mean nothing to the user; other system errors name the token file.
        fail("Couldn\xE2\x80\x99t write the session token in", folder, error.code().value());
    } catch (const std::system_error& error) {
        fail("Couldn\xE2\x80\x99t write the session token to", target, error.code().value());
    }
    return token;
}

std::optional<std::string> readToken() {
    const int fd = ::open(tokenURL().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string text;
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(block, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (!isValidUTF8(text)) return std::nullopt;
    constexpr const char* whiteSpace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(whiteSpace);
    // A file that is empty or holds only white space gives an empty string, which callers can tell
    // apart from the nullopt of a failed read.
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(whiteSpace);
    // Both positions are inclusive, hence the + 1: in " ab\n" they are 1 and 2, which gives a
    // length of 2.
    return text.substr(first, last - first + 1);
}

}  // namespace olvani::AgentEndpoint
