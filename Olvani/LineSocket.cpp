/*
 * Opens Unix-domain stream sockets for a server or a client, writes newline-terminated lines to
 * them and splits what arrives back into lines. Both ends build their address with the same helper
 * and make their descriptor with the same call, and a failed system call there leaves as an
 * exception carrying the call's name and its errno value. A server first probes an existing socket
 * file to tell a live one from a leftover, then binds, narrows the file's mode and listens. The
 * reader keeps its buffer between calls, so bytes received after one line's newline wait there for
 * the next call.
 */
#include "Olvani/LineSocket.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace olvani {

namespace LineSocket {

SocketError::SocketError(Kind kind, std::string call, int errorNumber, const std::string& description)
    : std::runtime_error(description), kind_(kind), call_(std::move(call)), errorNumber_(errorNumber) {}

// `call` is passed as a copy, not moved: the arguments may be evaluated in any order, so a move
// could empty it before the description is put together.
SocketError::SocketError(std::string call, int errorNumber)
    : SocketError(Kind::system, call, errorNumber, call + " failed: " + std::strerror(errorNumber)) {}

SocketError SocketError::pathTooLong() {
    return SocketError(Kind::pathTooLong, {}, 0, "Socket path is too long");
}

namespace {

// Throws for a path over the limit, before any file or descriptor is touched. Zeroing the whole
// structure also ends the path with a null byte, since the copy takes just the characters.
sockaddr_un addressFor(const std::string& path) {
    if (path.size() > maximumPathLength) throw SocketError::pathTooLong();
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// Close-on-exec is set in the same call that makes the descriptor, so another thread's fork and
// exec can't fall between the two and inherit it.
int makeSocket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw SocketError("socket", errno);
    return fd;
}

// The caller passes errno as an argument, so its value is fixed before close() can overwrite it.
[[noreturn]] void failClosing(int fd, const char* call, int errorNumber) {
    ::close(fd);
    throw SocketError(call, errorNumber);
}

// connect() that survives a signal: an interrupted connect goes on in the background, so
// wait for it and collect its outcome rather than starting again.
int connectAddress(int fd, const sockaddr_un& address) {
    // Failure is returned as an errno value, not thrown, because the two callers treat it
    // differently: serverAnswers compares it with a few values, while connect closes the
    // descriptor and throws.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    if (errno != EINTR) return errno;
    pollfd waiting{fd, POLLOUT, 0};
    while (::poll(&waiting, 1, -1) < 0) {
        if (errno != EINTR) return errno;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

// Whether a server answers on the socket file at `address`. The probe never waits: a blocking
// connect to a server whose backlog is full would wait until it accepts, maybe for ever.
bool serverAnswers(const sockaddr_un& address) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return false;
    // A file nobody listens on gives ECONNREFUSED, which is none of the values accepted below, so
    // listen takes it for a leftover.
    const int error = connectAddress(probe, address);
    ::close(probe);
    // A full backlog still means someone is listening.
    return error == 0 || error == EAGAIN || error == EINPROGRESS;
}

}  // namespace

int listen(const std::string& path) {
    const sockaddr_un address = addressFor(path);
    struct stat existing;
    // lstat looks at the path itself, so a symbolic link to a socket doesn't count as one. It
    // stays in place, and bind then reports EADDRINUSE.
    if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) {
        if (serverAnswers(address)) throw SocketError("bind", EADDRINUSE);
        ::unlink(path.c_str());
    }
    // Made after the checks above, so their exceptions leave no descriptor to close.
    const int fd = makeSocket();
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) failClosing(fd, "bind", errno);
    ::chmod(path.c_str(), 0600);
    // Comes after the mode change: until the socket listens, a connect to it is refused, so no
    // peer gets in while the file still has the mode bind gave it.
    if (::listen(fd, 8) != 0) failClosing(fd, "listen", errno);
    return fd;
}

int connect(const std::string& path) {
    const sockaddr_un address = addressFor(path);
    const int fd = makeSocket();
    if (const int error = connectAddress(fd, address); error != 0) failClosing(fd, "connect", error);
    setNoSigPipe(fd);
    return fd;
}

void setNoSigPipe(int) noexcept {}

void writeLine(int fd, std::string_view bytes) {
    // Two pieces in one call, so the line is not copied to append its newline.
    static const char newline = '\n';
    // iovec has no const form. sendmsg reads through these pointers and doesn't write, so casting
    // const away is harmless here.
    iovec pieces[2] = {{const_cast<char*>(bytes.data()), bytes.size()}, {const_cast<char*>(&newline), 1}};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = 2;
    // Counts the newline too, so empty `bytes` still sends one byte.
    std::size_t remaining = bytes.size() + 1;
    while (remaining > 0) {
        const ssize_t written = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno, so EIO stands in for it.
        if (written <= 0) throw SocketError("write", written == 0 ? EIO : errno);
        remaining -= static_cast<std::size_t>(written);
        auto advance = static_cast<std::size_t>(written);
        // Moves the pieces past what was sent. With "abcde" and 3 bytes written, the first piece
        // keeps 2; if the next call writes 3, two finish that piece and the third uses up the
        // newline. A piece of length 0 is stepped over with a step of 0.
        while (advance > 0 && message.msg_iovlen > 0) {
            iovec& first = message.msg_iov[0];
            const std::size_t step = std::min(advance, first.iov_len);
            first.iov_base = static_cast<char*>(first.iov_base) + step;
            first.iov_len -= step;
            advance -= step;
            if (first.iov_len == 0) {
                ++message.msg_iov;
                --message.msg_iovlen;
            }
        }
    }
}

}  // namespace LineSocket

LineReader::LineReader(int fd, std::size_t maximumLineLength, OverlongLineHandler overlongLine)
    : fd_(fd), maximumLineLength_(maximumLineLength), overlongLine_(std::move(overlongLine)) {}

std::optional<std::string> LineReader::readLine() {
    constexpr std::size_t chunk = 65536;
    if (overlong_) return std::nullopt;
    for (;;) {
        const char* pending = storage_.get() + start_;
        const std::size_t pendingSize = end_ - start_;
        // Searches just the bytes that arrived since the last pass. The size test also keeps
        // memchr away from the null buffer of the first call.
        const void* newline = pendingSize > scanned_ ? std::memchr(pending + scanned_, '\n', pendingSize - scanned_) : nullptr;
        const auto length = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - pending) : pendingSize;
        if (skipping_) {
            // Handed over as it comes and dropped, so an overlong line never grows the buffer.
            if (newline) skipping_ = false;
            // When the newline is the very next byte, the handler still gets an empty piece with
            // `last` true, so it learns that the line is over.
            if (length > 0 || newline) overlongLine_(std::string_view(pending, length), newline != nullptr);
            start_ = newline ? start_ + length + 1 : end_;
            scanned_ = 0;
            if (start_ == end_) start_ = end_ = 0;
            // More lines may already be buffered, so look at them before reading again.
            if (newline) continue;
        } else if (length > maximumLineLength_) {
            // `length` leaves out the newline, so a line of exactly the maximum is still returned.
            // An unfinished line is caught as soon as its pending bytes pass the maximum.
            if (!overlongLine_) break;
            skipping_ = true;
            // scanned_ is left alone, so the next pass finds the same newline again, if there was
            // one, and hands over the line from its first byte.
            continue;
        } else if (newline) {
            std::string line(pending, length);
            start_ += length + 1;
            scanned_ = 0;
            if (start_ == end_) start_ = end_ = 0;
            return line;
        } else {
            // Counted from start_, not from the buffer's beginning, so the value stays right when
            // the bytes are moved below.
            scanned_ = pendingSize;
        }

        // Room for at least one more chunk: move the unreturned bytes to the front, or grow
        // geometrically, so a long line costs one pass over its bytes.
        const std::size_t kept = end_ - start_;
        if (capacity_ - end_ < chunk) {
            // Moves at most half the capacity and leaves room for a full chunk; otherwise the
            // buffer grows. The first call takes it from 0 to 65536. If 10 bytes without a newline
            // arrive, 65526 are free, less than a chunk, and start_ is 0, so it grows to 131072.
            if (start_ > 0 && capacity_ - kept >= chunk && kept <= capacity_ / 2) {
                std::memmove(storage_.get(), storage_.get() + start_, kept);
            } else {
                const std::size_t grown = std::max(2 * capacity_, kept + chunk);
                auto larger = std::make_unique_for_overwrite<char[]>(grown);
                if (kept > 0) std::memcpy(larger.get(), storage_.get() + start_, kept);
                // The old buffer is let go after the copy, and an allocation that throws above
                // leaves the reader's fields as they were.
                storage_ = std::move(larger);
                capacity_ = grown;
            }
            start_ = 0;
            end_ = kept;
        }
        ssize_t received;
        do {
            // At least one chunk is free here, so a result of 0 means the end of the stream and
            // not a request for no bytes.
            received = ::read(fd_, storage_.get() + end_, capacity_ - end_);
        } while (received < 0 && errno == EINTR);
        if (received <= 0) {
            if (skipping_) {
                skipping_ = false;
                overlongLine_({}, true);
            }
            // After a skipped line the buffer is empty, so the end of the stream gives nullopt and
            // not an empty last line.
            if (end_ == start_) return std::nullopt;
            std::string last(storage_.get() + start_, end_ - start_);
            start_ = end_ = scanned_ = 0;
            return last;
        }
        end_ += static_cast<std::size_t>(received);
    }
    // Reached when a line is too long and there is no handler. The buffered bytes are dropped
    // along with the memory, and the flag makes later calls return at once.
    overlong_ = true;
    storage_.reset();
    capacity_ = start_ = end_ = scanned_ = 0;
    return std::nullopt;
}

}  // namespace olvani
