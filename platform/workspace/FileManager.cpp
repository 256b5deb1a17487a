/*
 * Asks the file manager over D-Bus to select files and, when that brings no normal reply, starts
 * the opener once for each distinct parent folder. showItem wraps its file in a list for
 * showItems, a coroutine that keeps its own copies of the bus, the opener and the files.
 */
#include "platform/workspace/FileManager.h"

#include <algorithm>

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
    return showItems({std::move(file)});
}

QCoro::Task<bool> FileManager::showItems(std::vector<std::filesystem::path> files) const {
    // Copied before the first wait: the call may outlive this object.
    const QDBusConnection bus = bus_;
    const QString folderOpener = folderOpener_;
    if (files.empty()) co_return true;
    if (bus.isConnected()) {
        auto call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        QStringList uris;
        // The encoded URI is plain ASCII, so Latin-1 loses nothing: "a b" becomes "a%20b".
        for (const auto& file : files) uris << QString::fromLatin1(QUrl::fromLocalFile(localText(file)).toEncoded());
        call << uris << QString();
        // After 5000 ms without an answer the call ends in an error message, which is not a
        // ReplyMessage, and the folders are opened instead.
        const QDBusPendingCall pending = bus.asyncCall(call, 5000);
        const QDBusMessage reply = co_await pending;
        if (reply.type() == QDBusMessage::ReplyMessage) co_return true;
    }
    std::vector<std::filesystem::path> folders;
    for (const auto& file : files)
        if (std::find(folders.begin(), folders.end(), file.parent_path()) == folders.end())
            folders.push_back(file.parent_path());
    // The path is an argument of its own, so spaces in it need no quoting.
    for (const auto& folder : folders) QProcess::startDetached(folderOpener, {localText(folder)});
    co_return false;
}

} // namespace platform::workspace
