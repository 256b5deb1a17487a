/*
 * Chooses where a file panel opens, passing over protected media in favour of the pictures folder.
 */
#include "VodazVivo/window/PanelStartFolder.h"

#include <QFile>
#include <QFileDialog>

#include "Tessaly/export/ExportFolders.h"
#include "Tessaly/media/MediaVolume.h"

namespace vodaz {

std::filesystem::path startFolder(const std::optional<std::filesystem::path>& folder) {
    if (folder && !tessaly::MediaVolume::isOnProtectedMedia(*folder)) return *folder;
    return tessaly::picturesDirectory();
}

void setStartFolder(QFileDialog& panel, const std::optional<std::filesystem::path>& folder) {
    // The path's bytes are decoded as a file name, the form Qt expects for directories.
    panel.setDirectory(QFile::decodeName(QByteArray::fromStdString(startFolder(folder).string())));
}

} // namespace vodaz
