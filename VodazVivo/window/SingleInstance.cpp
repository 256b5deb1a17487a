/*
 * Decides by a file lock which process is the first, and carries a later process's message to it
 * over a Unix socket. The folder is prepared before the lock is tried; the holder then calls
 * listen(), and a process that got no lock calls sendToFirstInstance(), which blocks its thread.
 * The server side runs on the event loop: accept() registers a connection, read() gathers its
 * bytes over as many activations as it takes, and drop() ends it. Both sides agree on the framing
 * through the encode and decode functions.
 */
#include "VodazVivo/window/SingleInstance.h"

#include <QTimer>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vodaz {

using Path = std::filesystem::path;

namespace {

// Kept apart from the socket, whose file is replaced on every listen(). The lock file stays in
// place: flock() holds the opened file, not its name, so after a deletion two processes could lock
// two different files.
constexpr const char* lockName = "instance.lock";
constexpr const char* socketName = "instance.sock";
// A peer that neither finishes nor goes away is dropped after this.
constexpr auto peerTimeout = std::chrono::seconds(10);

// Reads errno, so a caller that must close something first saves the value and puts it back before
// calling.
std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_un socketAddress(const Path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& text = path.native();
    // The terminating NUL has to fit too: with Linux's 108-byte sun_path the longest path is 107
    // bytes.
    if (text.size() >= sizeof(address.sun_path)) throw std::runtime_error("The socket path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Closes the socket on every way out of a scope, including each failed round of the connect loop.
// Copying is deleted so that no descriptor is closed twice.
struct Descriptor {
    int value;
    explicit Descriptor(int value) : value(value) {}
    Descriptor(const Descriptor&) = delete;
    ~Descriptor() {
        if (value >= 0) ::close(value);
    }
};

// send() may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns a
// vanished peer into an error return instead of a SIGPIPE that would end the process. On a
// non-blocking socket a full buffer also returns false.
bool writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

} // namespace

// Folder /a with the arguments "x" and "" becomes /a NUL x NUL NUL, so empty arguments survive. A
// field must not contain a NUL itself, or the receiver would see two fields.
std::string encodeInstanceMessage(const InstanceMessage& message) {
    std::string bytes = message.workingFolder.native();
    bytes.push_back('\0');
    for (const auto& argument : message.arguments) {
        bytes += argument;
        bytes.push_back('\0');
    }
    return bytes;
}

std::optional<InstanceMessage> decodeInstanceMessage(std::string_view bytes) {
    // The check on the last byte is what lets the loop below run without testing for npos: while
    // bytes remain, a NUL is still to be found.
    if (bytes.empty() || bytes.size() > maxInstanceMessageSize || bytes.back() != '\0') return std::nullopt;
    InstanceMessage message;
    bool first = true;
    while (!bytes.empty()) {
        const auto end = bytes.find('\0');
        std::string field(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
        if (first)
            message.workingFolder = Path(std::move(field));
        else
            message.arguments.push_back(std::move(field));
        first = false;
    }
    return message;
}

void prepareInstanceFolder(const Path& folder) {
    // The error is left unread on purpose of the next step: if the folder could not be made,
    // lstat() fails and throws.
    std::error_code error;
    // Only a folder made here is narrowed; an existing one must already be private.
    if (std::filesystem::create_directories(folder, error)) ::chmod(folder.c_str(), 0700);
    struct stat status {};
    // lstat() does not follow a symbolic link, so a link is refused below even when it leads to a
    // folder.
    if (::lstat(folder.c_str(), &status) != 0) throw systemError("Cannot use the folder " + folder.native());
    if (!S_ISDIR(status.st_mode)) throw std::runtime_error("Not a folder: " + folder.native());
    if (status.st_uid != ::getuid()) throw std::runtime_error("The folder belongs to another user: " + folder.native());
    // Only the write bits count: mode 0755 passes, 0775 is refused.
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        throw std::runtime_error("The folder is writable by others: " + folder.native());
}

std::optional<InstanceLock> InstanceLock::tryAcquire(const Path& folder) {
    const Path path = folder / lockName;
    // O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited one would
    // hold the lock after this process ended. O_NOFOLLOW makes a symbolic link at this path an
    // error.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) throw systemError("Cannot open " + path.native());
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // close() may overwrite errno, which still has to tell a lock held elsewhere from a real
        // failure.
        const int cause = errno;
        ::close(descriptor);
        if (cause == EWOULDBLOCK) return std::nullopt;
        errno = cause;
        throw systemError("Cannot lock " + path.native());
    }
    return InstanceLock(descriptor);
}

// Closing the descriptor releases the lock. A moved-from object holds -1 and leaves the lock with
// its new owner.
InstanceLock::~InstanceLock() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

// False means only that no acknowledgement came; the message may still have arrived. Throws when
// the socket path is too long.
bool sendToFirstInstance(const Path& folder, const InstanceMessage& message, std::chrono::milliseconds patience) {
    const auto bytes = encodeInstanceMessage(message);
    if (bytes.size() > maxInstanceMessageSize) return false;
    const auto address = socketAddress(folder / socketName);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // A new socket for each try, because POSIX leaves the state of a socket unspecified after
        // a failed connect().
        Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (socket.value < 0) return false;
        if (::connect(socket.value, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            // The message carries no length, so the half-close marks its end. Without it the
            // server would go on waiting until its timeout.
            if (!writeAll(socket.value, bytes) || ::shutdown(socket.value, SHUT_WR) != 0) return false;
            pollfd wait{socket.value, POLLIN, 0};
            // The answer gets the rest of the patience but at least peerTimeout: connected 1 s
            // into 5 s, it waits 10 s, not 4; connected 5 s into 30 s, it waits 25 s.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(peerTimeout)));
            if (::poll(&wait, 1, int(left.count())) <= 0) return false;
            char answer = 0;
            // Zero bytes mean that the server closed the connection without accepting the message.
            return ::recv(socket.value, &answer, 1, 0) == 1;
        }
        // Not listening yet: the first process may be starting.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The notifier and the timer may be the sender of the signal that drops the connection, so they
// go later.
struct InstanceServer::Connection {
    QSocketNotifier* notifier = nullptr;
    QTimer* timeout = nullptr;
    std::string bytes;

    // Uses both pointers unchecked, so they must be set as soon as the object is made, as accept()
    // does. The descriptor is not closed here; that is left to the server.
    ~Connection() {
        notifier->setEnabled(false);
        notifier->deleteLater();
        timeout->stop();
        timeout->deleteLater();
    }
};

InstanceServer::InstanceServer(QObject* parent) : QObject(parent) {}

InstanceServer::~InstanceServer() {
    for (auto& [descriptor, connection] : connections_) ::close(descriptor);
    connections_.clear();
    // Set only after listen() succeeded, so a server that did not get that far leaves the socket
    // file alone.
    if (listenDescriptor_ >= 0) {
        ::close(listenDescriptor_);
        ::unlink(socketPath_.c_str());
    }
}

void InstanceServer::listen(const Path& folder) {
    socketPath_ = folder / socketName;
    // Built before the socket is made, so that a path too long throws with nothing to close.
    const auto address = socketAddress(socketPath_);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) throw systemError("Cannot make a socket");
    ::unlink(socketPath_.c_str());
    // The mode is set between bind() and listen(), so it is in place before a client can connect.
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(descriptor, 16) != 0) {
        const int cause = errno;
        ::close(descriptor);
        errno = cause;
        throw systemError("Cannot listen on " + socketPath_.native());
    }
    listenDescriptor_ = descriptor;
    acceptNotifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    connect(acceptNotifier_.get(), &QSocketNotifier::activated, this, &InstanceServer::accept);
}

// One activation may stand for several waiting clients, so it accepts until the non-blocking call
// fails, normally because the queue is empty.
void InstanceServer::accept() {
    for (;;) {
        const int descriptor = ::accept4(listenDescriptor_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) return;
        ucred peer{};
        socklen_t length = sizeof(peer);
        if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
            ::close(descriptor);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connection->timeout = new QTimer(this);
        // The handlers keep the descriptor number, not the connection, and look it up when they
        // run; a dropped connection is then simply not found.
        connect(connection->notifier, &QSocketNotifier::activated, this, [this, descriptor] { read(descriptor); });
        connection->timeout->setSingleShot(true);
        connect(connection->timeout, &QTimer::timeout, this, [this, descriptor] { drop(descriptor); });
        // Counts from the accept and is not restarted by arriving data, so it limits the whole
        // transfer.
        connection->timeout->start(peerTimeout);
        connections_[descriptor] = std::move(connection);
    }
}

void InstanceServer::read(int descriptor) {
    const auto found = connections_.find(descriptor);
    if (found == connections_.end()) return;
    auto& bytes = found->second->bytes;
    char buffer[65536];
    for (;;) {
        const auto count = ::recv(descriptor, buffer, sizeof(buffer), 0);
        if (count > 0) {
            bytes.append(buffer, std::size_t(count));
            // Checked after every chunk, so a connection holds at most one buffer (64 KiB) beyond
            // the limit. The reference to the bytes is dead after drop().
            if (bytes.size() > maxInstanceMessageSize) return drop(descriptor);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        // Nothing more for now: the bytes so far stay with the connection until the next
        // activation.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        break;  // the sender finished (or failed)
    }
    const auto message = decodeInstanceMessage(bytes);
    if (message) writeAll(descriptor, std::string_view("\1", 1));
    // The answer goes out before the close, and the signal comes last, so a slow receiver does not
    // keep the sender waiting. The message is a copy of its own and outlives the connection.
    drop(descriptor);
    if (message) Q_EMIT received(*message);
}

void InstanceServer::drop(int descriptor) {
    const auto found = connections_.find(descriptor);
    if (found == connections_.end()) return;
    // Erasing first disables the notifier while the descriptor is still open; once closed, its
    // number can be given to a new connection.
    connections_.erase(found);
    ::close(descriptor);
}

} // namespace vodaz
