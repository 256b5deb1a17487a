#include "VodazVivo/window/PresetDocument.h"

#include <fstream>
#include <iterator>

#include <QFile>
#include <QFileDialog>

#include "Tessaly/export/ExportFolders.h"
#include "Tessaly/media/MediaVolume.h"
#include "platform/files/AtomicFile.h"

namespace vodaz {

PresetDocument PresetDocument::read(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return {};
    std::ifstream stream(file, std::ios::binary);
    return {std::string(std::istreambuf_iterator<char>(stream), {})};
}

void PresetDocument::write(const std::filesystem::path& file) const { platform::files::writeAtomically(file, data); }

std::filesystem::path startFolder(const std::optional<std::filesystem::path>& folder) {
    if (folder && !tessaly::MediaVolume::isOnProtectedMedia(*folder)) return *folder;
    return tessaly::picturesDirectory();
}

void setStartFolder(QFileDialog& panel, const std::optional<std::filesystem::path>& folder) {
    panel.setDirectory(QFile::decodeName(QByteArray::fromStdString(startFolder(folder).string())));
}

} // namespace vodaz
