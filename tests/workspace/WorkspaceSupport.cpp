/*
 * Gives tests a D-Bus session bus of their own with scripted services on it, so no real drive or
 * file manager is involved. PrivateBus starts the daemon and hands out connections, and a fake is
 * published on one of them. Incoming messages reach handleMessage, which logs them and replies
 * while holding the base class's mutex_, the lock that the log accessors also take. Apart from the
 * bus, a generated shell script plays an external program and leaves its arguments in a file.
 */
#include "tests/workspace/WorkspaceSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>

namespace workspace_tests {

namespace {

using Interfaces = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, Interfaces>;

const QString udisksPrefix = QStringLiteral("/org/freedesktop/UDisks2");

QString blockPath(const std::string& name) {
    return udisksPrefix + QStringLiteral("/block_devices/") + QString::fromStdString(name);
}
QString drivePath(const std::string& name) {
    return udisksPrefix + QStringLiteral("/drives/") + QString::fromStdString(name);
}

} // namespace

void ensureApplication() {
    if (!QCoreApplication::instance()) {
        // QApplication keeps references to argc and argv for its whole life, so they are static;
        // the object itself lives until the process ends.
        static int argc = 1;
        static char name[] = "workspace_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    // Also where another suite's helpers made the application: the fakes need the types.
    static const bool registered = [] {
        // The nested maps of a GetManagedObjects reply and the byte-string lists can only be
        // marshalled once their types are registered; the static initializer does this once per
        // process.
        qDBusRegisterMetaType<Interfaces>();
        qDBusRegisterMetaType<ManagedObjects>();
        qDBusRegisterMetaType<QList<QByteArray>>();
        return true;
    }();
    (void)registered;
}

// Calls done repeatedly between rounds of event handling. The sleep keeps an idle loop from
// spinning, and a last call after the loop decides the result.
bool waitUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(std::chrono::seconds(20));
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return done();
}

PrivateBus::PrivateBus() : folder_(std::make_unique<QTemporaryDir>()) {
    ensureApplication();
    const QString config = folder_->filePath(QStringLiteral("bus.conf"));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon reads it.
    std::ofstream(config.toStdString())
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << folder_->path().toStdString()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
           "<allow own=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
    // --nofork keeps the daemon a direct child that the destructor can end, and --print-address=1
    // sends the address it chose to standard output, where it is read below.
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(10000))
        throw std::runtime_error("dbus-daemon (Debian package dbus-daemon) could not start: " +
                                 daemon_.errorString().toStdString());
    QDeadlineTimer deadline(std::chrono::seconds(20));
    while (!daemon_.canReadLine() && !deadline.hasExpired()) daemon_.waitForReadyRead(100);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (address_.isEmpty())
        throw std::runtime_error("dbus-daemon printed no address: " + daemon_.readAllStandardError().toStdString());
}

// Closes the connections while the daemon still runs, then gives it 5 s to end before killing it.
// folder_ is declared before daemon_, so it is deleted after it.
PrivateBus::~PrivateBus() {
    for (const auto& name : connections_) QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    if (!daemon_.waitForFinished(5000)) daemon_.kill();
    daemon_.waitForFinished(5000);
}

QDBusConnection PrivateBus::connect(const QString& name) {
    // Qt keeps connections in a process-wide table, and connectToBus returns the existing one for
    // a known name. Adding the address keeps equal names on two buses apart.
    const QString unique = name + QStringLiteral("@") + address_;
    connections_.push_back(unique);
    auto connection = QDBusConnection::connectToBus(address_, unique);
    if (!connection.isConnected())
        throw std::runtime_error("no connection to the private bus: " + connection.lastError().message().toStdString());
    return connection;
}

std::vector<std::string> FakeService::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

FakeService::~FakeService() {
    if (!connection_) return;
    connection_->unregisterService(service_);
    connection_->unregisterObject(path_, QDBusConnection::UnregisterTree);
}

void FakeService::publish(QDBusConnection connection, const QString& path, const QString& service,
                          QDBusConnection::VirtualObjectRegisterOption option) {
    if (!connection.registerVirtualObject(path, this, option) || !connection.registerService(service))
        throw std::runtime_error("the fake " + service.toStdString() + " could not be published");
    connection_ = connection;
    path_ = path;
    service_ = service;
}

// The caller must hold mutex_; locking it here again would deadlock, as std::mutex is not
// recursive.
void FakeService::record(const QDBusMessage& message) {
    calls_.push_back((message.path() + QStringLiteral(" ") + message.interface() + QStringLiteral(".") +
                      message.member())
                         .toStdString());
}

FakeUDisks::FakeUDisks(std::vector<Block> blocks, std::vector<Drive> drives, std::map<std::string, std::string> refusals)
    : blocks_(std::move(blocks)), drives_(std::move(drives)), refusals_(std::move(refusals)) {}

void FakeUDisks::publish(QDBusConnection connection) {
    // SubPath also sends messages for paths below the prefix here, such as Unmount on a block
    // device's own path.
    FakeService::publish(std::move(connection), udisksPrefix, QStringLiteral("org.freedesktop.UDisks2"),
                         QDBusConnection::SubPath);
}

// Returns true for every message, so Qt adds no error reply of its own. The damage modes only
// affect GetManagedObjects; Unmount ignores them.
bool FakeUDisks::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    std::lock_guard lock(mutex_);
    record(message);
    if (message.member() == QLatin1String("GetManagedObjects") && damage == 1) {
        connection.send(message.createReply(QStringLiteral("nothing like a tree")));
        return true;
    }
    if (message.member() == QLatin1String("GetManagedObjects") && damage >= 2) {
        // With damage 3 the value ends up inside 20 nested variants; otherwise it passes
        // unchanged.
        const auto wrapped = [&](QVariant value) {
            if (damage == 3)
                for (int depth = 0; depth < 20; ++depth) value = QVariant::fromValue(QDBusVariant(value));
            return value;
        };
        ManagedObjects objects;
        for (const auto& block : blocks_) {
            QStringList points;
            for (const auto& point : block.mountPoints) points.push_back(QString::fromStdString(point));
            Interfaces interfaces;
            // The tree keeps its shape and only the values are off: Drive is a string instead of
            // an object path, and IdUUID is the number 42 for damage 2 but the real text, wrapped,
            // for damage 3.
            interfaces[QStringLiteral("org.freedesktop.UDisks2.Block")] = {
                {QStringLiteral("Drive"), wrapped(drivePath(block.drive))},
                {QStringLiteral("IdUUID"), wrapped(damage == 2 ? QVariant(42) : QVariant(QString::fromStdString(block.uuid)))}};
            interfaces[QStringLiteral("org.freedesktop.UDisks2.Filesystem")] = {
                {QStringLiteral("MountPoints"), wrapped(damage == 2 ? QVariant(points) : QVariant::fromValue(points))}};
            objects[QDBusObjectPath(blockPath(block.name))] = interfaces;
        }
        for (const auto& drive : drives_)
            objects[QDBusObjectPath(drivePath(drive.name))][QStringLiteral("org.freedesktop.UDisks2.Drive")] = {
                {QStringLiteral("Ejectable"), wrapped(QStringLiteral("yes"))}};
        connection.send(message.createReply(QVariant::fromValue(objects)));
        return true;
    }
    if (message.member() == QLatin1String("GetManagedObjects")) {
        ManagedObjects objects;
        for (const auto& block : blocks_) {
            // UDisks2 sends paths as byte arrays ending in a zero byte, so "/mnt/a" travels as 7
            // bytes.
            QList<QByteArray> points;
            for (const auto& point : block.mountPoints) points.push_back(QByteArray::fromStdString(point) + '\0');
            Interfaces interfaces;
            // D-Bus has no empty object path, so a block without a drive names "/" instead.
            interfaces[QStringLiteral("org.freedesktop.UDisks2.Block")] = {
                {QStringLiteral("Drive"),
                 QVariant::fromValue(QDBusObjectPath(block.drive.empty() ? QStringLiteral("/") : drivePath(block.drive)))},
                {QStringLiteral("IdUUID"), QString::fromStdString(block.uuid)},
                {QStringLiteral("Device"), QVariant::fromValue(QByteArray::fromStdString("/dev/" + block.name) + '\0')}};
            interfaces[QStringLiteral("org.freedesktop.UDisks2.Filesystem")] = {
                {QStringLiteral("MountPoints"), QVariant::fromValue(points)}};
            objects[QDBusObjectPath(blockPath(block.name))] = interfaces;
        }
        for (const auto& drive : drives_) {
            Interfaces interfaces;
            interfaces[QStringLiteral("org.freedesktop.UDisks2.Drive")] = {
                {QStringLiteral("Ejectable"), drive.ejectable}, {QStringLiteral("CanPowerOff"), drive.canPowerOff}};
            objects[QDBusObjectPath(drivePath(drive.name))] = interfaces;
        }
        connection.send(message.createReply(QVariant::fromValue(objects)));
        return true;
    }
    if (message.member() == QLatin1String("Unmount")) {
        for (auto& block : blocks_) {
            // A path that matches no block changes nothing and still gets the empty success reply
            // after the loop.
            if (blockPath(block.name) != message.path()) continue;
            // The refusal is looked up before anything changes, so a refused block keeps its mount
            // points in later GetManagedObjects replies.
            if (const auto refusal = refusals_.find(block.name); refusal != refusals_.end()) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"),
                                                         QString::fromStdString(refusal->second)));
                return true;
            }
            block.mountPoints.clear();
        }
        connection.send(message.createReply());
        return true;
    }
    connection.send(message.createReply());
    return true;
}

void FakeFileManager::publish(QDBusConnection connection) {
    FakeService::publish(std::move(connection), QStringLiteral("/org/freedesktop/FileManager1"),
                         QStringLiteral("org.freedesktop.FileManager1"), QDBusConnection::SingleNode);
}

bool FakeFileManager::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    std::lock_guard lock(mutex_);
    record(message);
    // The first argument holds the URIs; a call without arguments is logged and answered but adds
    // no entry to shown_.
    if (message.member() == QLatin1String("ShowItems") && !message.arguments().isEmpty())
        shown_.push_back(message.arguments().constFirst().toStringList());
    connection.send(message.createReply());
    return true;
}

std::vector<QStringList> FakeFileManager::shownItems() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

Path recordingProgram(const Path& folder, const Path& record, int status, const std::string& errorText) {
    const Path program = folder / "recording-program";
    {
        // The inner scope closes the script before it can be run; Linux refuses to execute a file
        // that is open for writing.
        std::ofstream script(program);
        script << "#!/bin/sh\n"
               << "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" << record.string()
               << "'\n";
        if (!errorText.empty()) script << "printf '%s\\n' '" << errorText << "' >&2\n";
        script << "exit " << status << "\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

// A program that never ran leaves no file, which gives an empty list here.
std::vector<std::string> recordedLines(const Path& record) {
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

} // namespace workspace_tests
