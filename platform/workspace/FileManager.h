#pragma once

// Showing a file in the user's file manager: the freedesktop FileManager1 service on the session
// bus selects it in a window of its folder; where no file manager answers there, the folder is
// opened with the desktop's opener. The path goes as a URI or a program argument, never through
// a shell.
//
// Main thread only.

#include <filesystem>
#include <vector>

#include <QDBusConnection>
#include <QString>
#include <qcoro/qcorotask.h>

namespace platform::workspace {

class FileManager {
public:
    // The session bus and xdg-open.
    FileManager();
    FileManager(QDBusConnection bus, QString folderOpener);

    // Shows the file selected. Returns true when the file manager took it, false when its folder
    // was handed to the opener instead (or the opener could not start). Never throws; the
    // manager may be destroyed before the call ends.
    QCoro::Task<bool> showItem(std::filesystem::path file) const;
    // Shows every file selected, in one call to the file manager. Without one, each distinct
    // folder of the files goes to the opener, in the files' order.
    QCoro::Task<bool> showItems(std::vector<std::filesystem::path> files) const;

private:
    QDBusConnection bus_;
    QString folderOpener_;
};

} // namespace platform::workspace
