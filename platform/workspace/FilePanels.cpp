#include "platform/workspace/FilePanels.h"

#include <QFile>
#include <QFileDialog>

namespace platform::workspace {

DialogFilePanels::DialogFilePanels(QWidget* parent) : parent_(parent) {}

std::optional<std::filesystem::path> DialogFilePanels::chooseFolder(const FolderRequest& request) {
    QFileDialog dialog(parent_, request.message);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, request.prompt);
    if (request.startFolder)
        dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(request.startFolder->native())));
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.constFirst().isEmpty()) return std::nullopt;
    return std::filesystem::path(QFile::encodeName(chosen.constFirst()).toStdString());
}

} // namespace platform::workspace
