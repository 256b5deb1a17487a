#pragma once

// Helpers of the workspace suite: the Qt application, a private D-Bus daemon started for the
// test, fake UDisks2 and FileManager1 services on it, and programs that record their arguments.

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QString>
#include <qcoro/qcorotask.h>
#include <QTemporaryDir>

namespace workspace_tests {

using Path = std::filesystem::path;

// The QApplication of the suite (offscreen).
void ensureApplication();

// Runs the event loop until done() or 20 s; returns done(). The bound only keeps a broken case
// from hanging the suite.
bool waitUntil(const std::function<bool()>& done);

template <typename T>
QCoro::Task<> catching(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error) {
    try {
        value = co_await task;
    } catch (...) {
        error = std::current_exception();
    }
}
inline QCoro::Task<> catching(QCoro::Task<> task, std::exception_ptr& error) {
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
}

// Runs a task to its end on a nested event loop; its error is thrown here.
template <typename T>
T finish(QCoro::Task<T> task) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(catching(std::move(task), error));
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        QCoro::waitFor(catching(std::move(task), value, error));
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
}

// Runs work on another thread while this one runs its event loop, so that a blocking call can
// reach a fake service of this thread.
template <typename Work>
auto offMainThread(Work work) {
    auto result = std::async(std::launch::async, std::move(work));
    waitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
}

// A dbus-daemon of our own, listening in a temporary folder, gone with the object.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    // A new connection to the bus under a name unique to this bus.
    QDBusConnection connect(const QString& name);

private:
    std::unique_ptr<QTemporaryDir> folder_;
    QProcess daemon_;
    QString address_;
    std::vector<QString> connections_;
};

// Answers D-Bus calls below one object path; handleMessage may run on Qt's bus thread.
class FakeService : public QDBusVirtualObject {
public:
    ~FakeService() override;
    QString introspect(const QString&) const override { return {}; }
    // The calls received: "<object path> <interface>.<member>".
    std::vector<std::string> calls() const;

protected:
    // Registers the object at path and claims the service name; both are given up again with
    // the object.
    void publish(QDBusConnection connection, const QString& path, const QString& service,
                 QDBusConnection::VirtualObjectRegisterOption option);
    void record(const QDBusMessage& message);
    mutable std::mutex mutex_;

private:
    std::vector<std::string> calls_;
    std::optional<QDBusConnection> connection_;
    QString path_;
    QString service_;
};

// A UDisks2 with the given block devices and drives. Unmounting a file system forgets its mount
// points; a file system named in refusals answers Unmount with that error message.
class FakeUDisks final : public FakeService {
public:
    struct Block {
        std::string name;  // "sdb1": object /org/freedesktop/UDisks2/block_devices/sdb1
        std::string drive; // "" for none, else a drive's name
        std::string uuid;
        std::vector<std::string> mountPoints;
    };
    struct Drive {
        std::string name;
        bool ejectable = true;
        bool canPowerOff = true;
    };
    FakeUDisks(std::vector<Block> blocks, std::vector<Drive> drives, std::map<std::string, std::string> refusals = {});
    // Claims the service name on the connection.
    void publish(QDBusConnection connection);
    // How GetManagedObjects answers: 0 as it should, 1 with a text, 2 with every value of the
    // wrong type, 3 with values wrapped in variants 20 deep.
    int damage = 0;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    std::vector<Block> blocks_;
    std::vector<Drive> drives_;
    std::map<std::string, std::string> refusals_;
};

// A FileManager1 that takes every ShowItems call.
class FakeFileManager final : public FakeService {
public:
    void publish(QDBusConnection connection);
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    // The URIs of every ShowItems call, in order.
    std::vector<QStringList> shownItems() const;

private:
    std::vector<QStringList> shown_;
};

// A shell script that writes how many arguments it got and each on its own line to `record`,
// prints `errorText` on standard error and exits with `status`. Its arguments are never
// evaluated.
Path recordingProgram(const Path& folder, const Path& record, int status = 0, const std::string& errorText = {});
// The lines a recording program wrote.
std::vector<std::string> recordedLines(const Path& record);

} // namespace workspace_tests
