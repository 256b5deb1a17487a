/*
 * Finds the UUID of a mounted file system and takes a volume offline, asking UDisks2 over D-Bus
 * first and falling back to device links or an unmount program. Both public calls send the same
 * GetManagedObjects request, turn the reply into one UDisksObjects snapshot and look up the block
 * device by its mount point. The UUID query blocks its caller and reports failure as an empty
 * result. Unmounting is a coroutine that suspends on each bus call, unmounts the file systems one
 * by one before it touches the drive, and reports failure by throwing VolumeError.
 */
#include "platform/workspace/VolumeService.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <vector>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QFile>
#include <QProcess>
#include <qcoro/qcorodbus.h>
#include <qcoro/qcoroprocess.h>

#include "platform/volumes/Volumes.h"
#include "platform/workspace/UDisksNames.h"

namespace platform::workspace {

namespace {

const QString& udisksService = udisks::service;
const QString& udisksRoot = udisks::root;
using udisks::blockInterface;
using udisks::driveInterface;
using udisks::filesystemInterface;

// How mount points are compared: lexically normal, no trailing separator.
Path normal(const Path& path) {
    // lexically_normal keeps a trailing separator, so "/media/card/" has an empty file name and is
    // cut to "/media/card". The root "/" has no relative path and stays as it is. Symbolic links
    // are not resolved.
    Path result = path.lexically_normal();
    if (result.has_relative_path() && !result.has_filename()) result = result.parent_path();
    return result;
}

QString argumentText(const Path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

// What UDisks2 tells about the block devices and drives it manages.
struct UDisksObjects {
    struct Block {
        QString path;
        QString drive;  // "/" when the device belongs to no drive (a loop device)
        // Empty when UDisks2 gives no IdUUID.
        QString uuid;
        // Empty for a device that is not mounted or has no Filesystem interface.
        std::vector<Path> mountPoints;
    };
    struct Drive {
        bool ejectable = false;
        bool canPowerOff = false;
    };
    std::vector<Block> blocks;
    std::map<QString, Drive> drives;

    // The result points into blocks, so it holds only while this snapshot lives unchanged. If two
    // devices list the same mount point, the first in path order is returned.
    const Block* holding(const Path& root) const {
        const Path wanted = normal(root);
        for (const auto& block : blocks)
            for (const auto& point : block.mountPoints)
                if (normal(point) == wanted) return &block;
        return nullptr;
    }
};

// MountPoints: a list of byte strings, each ending in a NUL.
std::vector<Path> mountPoints(const QVariant& value) {
    std::vector<Path> points;
    if (!value.canConvert<QDBusArgument>()) return points;
    const auto argument = value.value<QDBusArgument>();
    // Extraction below assumes this exact type, so any other signature yields no mount points.
    if (argument.currentSignature() != QLatin1String("aay")) return points;
    argument.beginArray();
    while (!argument.atEnd()) {
        QByteArray bytes;
        argument >> bytes;
        // Without the cut the NUL would become part of the path, and "/media/card" would never
        // equal the 12 bytes sent for it.
        if (const auto end = bytes.indexOf('\0'); end >= 0) bytes.truncate(end);
        if (!bytes.isEmpty()) points.emplace_back(bytes.toStdString());
    }
    argument.endArray();
    return points;
}

QString objectPath(const QVariant& value) {
    return value.canConvert<QDBusObjectPath>() ? value.value<QDBusObjectPath>().path() : QString();
}

// The reply of ObjectManager.GetManagedObjects; anything of another shape counts as nothing.
UDisksObjects parseManagedObjects(const QDBusMessage& reply) {
    UDisksObjects objects;
    // The signature reads as object path, then interface name, then property name and value.
    // Checking it first lets the loops below extract without testing each element.
    if (reply.signature() != QLatin1String("a{oa{sa{sv}}}") || reply.arguments().isEmpty()) return objects;
    const auto all = reply.arguments().constFirst().value<QDBusArgument>();
    all.beginMap();
    while (!all.atEnd()) {
        // The argument is a cursor: every begin call needs its matching end call before the next
        // element can be read.
        all.beginMapEntry();
        QDBusObjectPath path;
        all >> path;
        std::map<QString, QVariantMap> interfaces;
        all.beginMap();
        while (!all.atEnd()) {
            all.beginMapEntry();
            QString name;
            QVariantMap properties;
            all >> name >> properties;
            all.endMapEntry();
            interfaces[name] = properties;
        }
        all.endMap();
        all.endMapEntry();

        // A block without a Filesystem interface is kept too, but with no mount points, so
        // holding() cannot match it.
        if (const auto block = interfaces.find(blockInterface); block != interfaces.end()) {
            UDisksObjects::Block entry{path.path(), objectPath(block->second.value(QStringLiteral("Drive"))),
                                       block->second.value(QStringLiteral("IdUUID")).toString(), {}};
            if (const auto fs = interfaces.find(filesystemInterface); fs != interfaces.end())
                entry.mountPoints = mountPoints(fs->second.value(QStringLiteral("MountPoints")));
            objects.blocks.push_back(std::move(entry));
        }
        // A missing property gives an invalid variant, which toBool() turns into false.
        if (const auto drive = interfaces.find(driveInterface); drive != interfaces.end())
            objects.drives[path.path()] = {drive->second.value(QStringLiteral("Ejectable")).toBool(),
                                           drive->second.value(QStringLiteral("CanPowerOff")).toBool()};
    }
    all.endMap();
    // The order fixes both which block holding() finds first and the order in which
    // unmountAndEject works through a drive.
    std::sort(objects.blocks.begin(), objects.blocks.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    return objects;
}

QDBusMessage managedObjectsCall() {
    return QDBusMessage::createMethodCall(udisksService, udisksRoot, QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                          QStringLiteral("GetManagedObjects"));
}

// The bus has no UDisks2 to ask (not installed, not running, no bus).
bool isServiceMissing(const QDBusMessage& reply) {
    // These errors send unmountAndEject to the unmount program. Any other error, a timeout for
    // instance, is thrown to the caller instead.
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           name == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
           name == QLatin1String("org.freedesktop.DBus.Error.NoServer") ||
           name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."));
}

VolumeError errorOf(const QDBusMessage& reply) {
    // The error name stands in for an empty message, so the exception still says something.
    const QString text = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return VolumeError(text.toStdString());
}

} // namespace

SystemVolumeService::SystemVolumeService() : SystemVolumeService(QDBusConnection::systemBus(), Options()) {}

SystemVolumeService::SystemVolumeService(QDBusConnection bus, Options options)
    : bus_(std::move(bus)), options_(std::move(options)) {}

std::optional<std::string> SystemVolumeService::uuid(const Path& root) {
    if (bus_.isConnected()) {
        // Blocks the calling thread for up to queryTimeout, 1000 ms by default. An error reply, an
        // unknown mount or an empty UUID falls through to the device links.
        const auto reply = bus_.call(managedObjectsCall(), QDBus::Block, int(options_.queryTimeout.count()));
        if (reply.type() == QDBusMessage::ReplyMessage) {
            const auto objects = parseManagedObjects(reply);
            if (const auto* block = objects.holding(root); block && !block->uuid.isEmpty())
                return block->uuid.toStdString();
        }
    }
    return linkedUUID(root);
}

std::optional<std::string> SystemVolumeService::linkedUUID(const Path& root) const {
    const auto table = volumes::mountTable();
    if (!table) return std::nullopt;
    const volumes::Mount* mount = nullptr;
    for (const auto& entry : *table)
        if (normal(entry.mountPoint) == normal(root)) mount = &entry;  // the last mount of the point is on top
    // Sources such as "tmpfs" or "proc" name no device node, so no link could lead to them.
    if (!mount || !mount->source.starts_with("/dev/")) return std::nullopt;

    const Path systemRoot = volumes::systemRoot();
    // relative_path() drops the leading slash, because appending an absolute path would replace
    // systemRoot altogether.
    const Path device = (systemRoot / Path(mount->source).relative_path()).lexically_normal();
    std::error_code error;
    // The error_code forms keep a missing or unreadable directory from throwing; the loop ends and
    // no UUID is reported.
    for (std::filesystem::directory_iterator links(systemRoot / options_.uuidLinks, error), end; !error && links != end;
         links.increment(error)) {
        const Path link = links->path();
        std::error_code linkError;
        const Path target = std::filesystem::read_symlink(link, linkError);
        if (linkError) continue;
        // A link in /dev/disk/by-uuid with target "../../sdb1" resolves to /dev/sdb1. Absolute
        // targets are rebased below systemRoot, as the device was.
        const Path resolved =
            (target.is_absolute() ? systemRoot / target.relative_path() : link.parent_path() / target).lexically_normal();
        std::error_code sameError;
        // equivalent() also matches a device mounted under another name, such as a /dev/mapper
        // link to the same node. The link's own file name is the UUID.
        if (resolved == device || std::filesystem::equivalent(link, device, sameError))
            return link.filename().string();
    }
    return std::nullopt;
}

// root is taken by value so that the coroutine keeps its own copy across suspensions. The service
// itself must outlive the task, which uses bus_ and options_ after resuming.
QCoro::Task<> SystemVolumeService::unmountAndEject(Path root) {
    if (!bus_.isConnected()) {
        auto fallback = unmountWithProgram(root);
        co_await fallback;
        co_return;
    }
    // Nothing is blocked here, so the listing may take five times queryTimeout, 5000 ms by
    // default.
    const QDBusPendingCall listing = bus_.asyncCall(managedObjectsCall(), int(options_.queryTimeout.count()) * 5);
    const QDBusMessage reply = co_await listing;
    if (reply.type() != QDBusMessage::ReplyMessage && !isServiceMissing(reply)) throw errorOf(reply);
    // A missing service becomes an empty snapshot, which finds no holder and so leads to the
    // fallback.
    const auto objects = reply.type() == QDBusMessage::ReplyMessage ? parseManagedObjects(reply) : UDisksObjects();
    const auto* holder = objects.holding(root);
    if (!holder) {
        // Not a device UDisks2 manages: unmount the point itself.
        auto fallback = unmountWithProgram(root);
        co_await fallback;
        co_return;
    }

    const QString drive = holder->drive;
    // False for the path "/", since no drive object is listed there. Without this test all loop
    // devices, which share that path, would be unmounted together.
    const bool hasDrive = objects.drives.contains(drive);
    std::vector<QString> mounted;
    for (const auto& block : objects.blocks)
        if (!block.mountPoints.empty() && (&block == holder || (hasDrive && block.drive == drive)))
            mounted.push_back(block.path);

    const auto callOn = [&](const QString& path, const QString& interface, const QString& method) {
        auto call = QDBusMessage::createMethodCall(udisksService, path, interface, method);
        // UDisks2 methods take a dictionary of options as their last argument; an empty one asks
        // for the defaults.
        call << QVariantMap();
        return bus_.asyncCall(call, int(options_.unmountTimeout.count()));
    };
    for (const auto& path : mounted) {
        const QDBusPendingCall unmount = callOn(path, filesystemInterface, QStringLiteral("Unmount"));
        const QDBusMessage answer = co_await unmount;
        // The first refusal stops everything: file systems already unmounted stay so, and the
        // drive is not ejected.
        if (answer.type() != QDBusMessage::ReplyMessage) throw errorOf(answer);
    }
    if (!hasDrive) co_return;
    const auto& facts = objects.drives.at(drive);
    // A drive that can do neither is done once its file systems are unmounted.
    if (!facts.ejectable && !facts.canPowerOff) co_return;
    const QDBusPendingCall eject =
        callOn(drive, driveInterface, facts.ejectable ? QStringLiteral("Eject") : QStringLiteral("PowerOff"));
    const QDBusMessage answer = co_await eject;
    if (answer.type() != QDBusMessage::ReplyMessage) throw errorOf(answer);
}

QCoro::Task<> SystemVolumeService::unmountWithProgram(Path root) {
    QProcess process;
    process.setProgram(options_.umountProgram);
    process.setArguments({argumentText(root)});
    // A program that tries to read input gets end of file at once instead of waiting for an
    // answer.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // Only the exec is waited for here, which answers at once; a missing program would keep
    // an awaited start waiting for its whole timeout.
    if (!process.waitForStarted()) throw VolumeError(process.errorString().toStdString());
    auto finished = qCoro(process).waitForFinished(options_.unmountTimeout);
    // On a timeout the program is killed and given up to a second to end before the QProcess is
    // destroyed.
    if (!co_await finished) {
        process.kill();
        process.waitForFinished(1000);
        throw VolumeError(process.errorString().toStdString());
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        QString text = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        // Used when the program failed silently: exit code 32 gives "umount failed with status
        // 32."
        if (text.isEmpty()) text = QStringLiteral("umount failed with status %1.").arg(process.exitCode());
        throw VolumeError(text.toStdString());
    }
}

} // namespace platform::workspace
