#pragma once

// One Vodaz+ per user. The first process holds an exclusive lock on "instance.lock" and listens on
// "instance.sock", both in the agent endpoint's private folder; a later start hands its working
// folder and arguments to it and exits once they were acknowledged. The first process then applies
// them as its own command line and raises its window.
//
// The message is the working folder and then each argument, every one ended by a NUL byte, at most
// 1 MiB; the sender half-closes its end and the receiver answers one byte. Only connections from
// the same user are read.

#include <QObject>
#include <QSocketNotifier>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "VodazVivo/window/LaunchArguments.h"

namespace vodaz {

struct InstanceMessage {
    std::filesystem::path workingFolder;
    LaunchArguments arguments;

    friend bool operator==(const InstanceMessage&, const InstanceMessage&) = default;
};

inline constexpr std::size_t maxInstanceMessageSize = 1 << 20;

std::string encodeInstanceMessage(const InstanceMessage& message);
// None for bytes that are not a message: empty, too long, or not ended by a NUL.
std::optional<InstanceMessage> decodeInstanceMessage(std::string_view bytes);

// Makes the folder for the lock and the socket (0700) when missing; refuses one that is not a
// folder, not the user's own, or writable by others. Throws std::runtime_error.
void prepareInstanceFolder(const std::filesystem::path& folder);

// The lock of the first process; released when destroyed (or when the process ends).
class InstanceLock {
public:
    // None when another process holds it. Throws std::runtime_error when the lock file cannot be
    // opened.
    static std::optional<InstanceLock> tryAcquire(const std::filesystem::path& folder);

    InstanceLock(InstanceLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();

private:
    explicit InstanceLock(int descriptor) : descriptor_(descriptor) {}
    int descriptor_;
};

// Sends the message to the first process, trying to connect until `patience` has passed (the
// first process may still be starting), and waits for its answer. True once acknowledged.
bool sendToFirstInstance(const std::filesystem::path& folder, const InstanceMessage& message,
                         std::chrono::milliseconds patience);

// The first process's listener. Main thread only.
class InstanceServer final : public QObject {
    Q_OBJECT

public:
    explicit InstanceServer(QObject* parent = nullptr);
    ~InstanceServer() override;

    // Listens on "instance.sock" in the folder, replacing a socket file left by an earlier run
    // (the caller holds the lock). Throws std::runtime_error.
    void listen(const std::filesystem::path& folder);

Q_SIGNALS:
    void received(const vodaz::InstanceMessage& message);

private:
    struct Connection;
    void accept();
    void read(int descriptor);
    void drop(int descriptor);

    int listenDescriptor_ = -1;
    std::filesystem::path socketPath_;
    std::unique_ptr<QSocketNotifier> acceptNotifier_;
    std::map<int, std::unique_ptr<Connection>> connections_;
};

} // namespace vodaz
