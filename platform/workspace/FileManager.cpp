#include "platform/workspace/FileManager.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QProcess>
#include <QUrl>
#include <qcoro/qcorodbus.h>

namespace platform::workspace {

namespace {

QString localText(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

} // namespace

FileManager::FileManager() : FileManager(QDBusConnection::sessionBus(), QStringLiteral("xdg-open")) {}

FileManager::FileManager(QDBusConnection bus, QString folderOpener)
    : bus_(std::move(bus)), folderOpener_(std::move(folderOpener)) {}

QCoro::Task<bool> FileManager::showItem(std::filesystem::path file) const {
    // Copied before the first wait: the call may outlive this object.
    const QDBusConnection bus = bus_;
    const QString folderOpener = folderOpener_;
    if (bus.isConnected()) {
        auto call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QString::fromLatin1(QUrl::fromLocalFile(localText(file)).toEncoded())} << QString();
        const QDBusPendingCall pending = bus.asyncCall(call, 5000);
        const QDBusMessage reply = co_await pending;
        if (reply.type() == QDBusMessage::ReplyMessage) co_return true;
    }
    QProcess::startDetached(folderOpener, {localText(file.parent_path())});
    co_return false;
}

} // namespace platform::workspace
