#pragma once

// The agent socket's framing: a local Unix-domain stream socket carrying newline-terminated
// lines. Blocking primitives shared by the application's server and the bridge program;
// nothing here knows about JSON, tokens or threads.
//
// Descriptors are plain ints owned by the caller, who closes them; every descriptor made
// here is close-on-exec. Writing to a vanished peer is an error, never SIGPIPE (each send
// carries MSG_NOSIGNAL). A signal arriving mid-call (SIGCHLD in the bridge) never ends a
// line early: interrupted calls are repeated.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace olvani {

namespace LineSocket {

class SocketError : public std::runtime_error {
public:
    enum class Kind { system, pathTooLong };

    // "<call> failed: <the system's message for the error number>".
    SocketError(std::string call, int errorNumber);
    // "Socket path is too long".
    static SocketError pathTooLong();

    Kind kind() const noexcept { return kind_; }
    const std::string& call() const noexcept { return call_; }
    int errorNumber() const noexcept { return errorNumber_; }

private:
    SocketError(Kind kind, std::string call, int errorNumber, const std::string& description);

    Kind kind_;
    std::string call_;
    int errorNumber_;
};

// Bytes a socket path may hold (portable across Unix-domain address sizes).
inline constexpr std::size_t maximumPathLength = 103;

// A listening socket at `path` (owner-only permissions, backlog 8). A socket file left by an
// earlier run is removed first; when a server still answers there, or the path holds a file
// that is not a socket, this fails as bind does (EADDRINUSE) and nothing is removed.
int listen(const std::string& path);

// A socket connected to `path`. A missing file and a socket nobody listens on both fail
// with "connect failed: …".
int connect(const std::string& path);

// Kept for callers that mark accepted connections: Linux has no per-socket option for it,
// and writeLine sends with MSG_NOSIGNAL instead, so there is nothing to set.
void setNoSigPipe(int fd) noexcept;

// Writes `bytes` and one newline, all of them, or throws SocketError("write", errno). The
// bytes must hold no newline (compact JSON never does).
void writeLine(int fd, std::string_view bytes);

}  // namespace LineSocket

// Splits what arrives on one descriptor into lines. Not locked: one thread at a time. Does
// not own the descriptor.
class LineReader {
public:
    // Room for the largest record exchanged, a preview reply with a base64 JPEG.
    static constexpr std::size_t defaultMaximumLineLength = 16 * 1024 * 1024;

    // Receives a line longer than the maximum in pieces as it is passed over, without its
    // newline; `last` is true with the final piece, when the newline or the end of the stream
    // arrives.
    using OverlongLineHandler = std::function<void(std::string_view piece, bool last)>;

    explicit LineReader(int fd, std::size_t maximumLineLength = defaultMaximumLineLength,
                        OverlongLineHandler overlongLine = {});

    int fd() const noexcept { return fd_; }

    // The next line without its newline (a carriage return before it stays), or nullopt when
    // the stream has ended. Bytes after the last newline come back as a last line. A read
    // error is the end of the stream. A line longer than the maximum goes to the overlong-line
    // handler and reading goes on with the next line; without a handler it ends the stream,
    // and every later call returns nullopt without reading.
    std::optional<std::string> readLine();

private:
    int fd_;
    std::size_t maximumLineLength_;
    OverlongLineHandler overlongLine_;
    bool skipping_ = false;  // inside an overlong line that goes to the handler
    // Received bytes live in [start_, end_) of storage_, which is never zero-filled.
    std::unique_ptr<char[]> storage_;
    std::size_t capacity_ = 0;
    std::size_t start_ = 0;    // first byte not yet returned
    std::size_t end_ = 0;
    std::size_t scanned_ = 0;  // bytes from start_ known to hold no newline
    bool overlong_ = false;
};

}  // namespace olvani
