/*
 * Runs modal Qt file dialogs and returns the chosen paths, or nothing when the user cancels.
 * chooseFolder uses the standard dialog; chooseItems uses ItemsDialog, which collects the selected
 * rows in chosen when it is accepted, and reads them from there after exec returns. Paths cross
 * between QString and the file system through Qt's file name encoding.
 */
#include "platform/workspace/FilePanels.h"

#include <QAbstractItemView>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>

namespace platform::workspace {

namespace {

std::filesystem::path pathOf(const QString& text) { return std::filesystem::path(QFile::encodeName(text).toStdString()); }

// Open takes the selected rows as they are, folders included, instead of stepping into a
// selected folder as the toolkit's dialog does.
class ItemsDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    std::vector<std::filesystem::path> chosen;

protected:
    void accept() override {
        QStringList paths;
        // These are object names of views inside Qt's own widget dialog, so the lookup depends on
        // the non-native option set in chooseItems. A hidden view is skipped.
        for (const char* name : {"listView", "treeView"}) {
            const auto* view = findChild<QAbstractItemView*>(QString::fromLatin1(name));
            if (!view || !view->isVisible() || !view->selectionModel()) continue;
            for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
                const QString path = index.data(QFileSystemModel::FilePathRole).toString();
                if (!path.isEmpty() && !paths.contains(path)) paths << path;
            }
        }
        // With no row selected, a name typed into the field still counts.
        if (paths.isEmpty()) paths = selectedFiles();
        chosen.clear();
        for (const QString& path : paths)
            if (!path.isEmpty()) chosen.push_back(pathOf(path));
        // There is nothing to return, so the dialog stays open.
        if (chosen.empty()) return;
        // Calls QDialog directly, because QFileDialog::accept would enter a selected folder.
        QDialog::accept();
    }
};

} // namespace

// A panel that does not override this answers as if the user had cancelled.
std::optional<std::vector<std::filesystem::path>> FilePanels::chooseItems(const ItemsRequest&) { return std::nullopt; }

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
    return pathOf(chosen.constFirst());
}

std::optional<std::vector<std::filesystem::path>> DialogFilePanels::chooseItems(const ItemsRequest& request) {
    ItemsDialog dialog(parent_, request.message);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, request.prompt);
    // Patterns joined by spaces form one filter: "*.jpg" and "*.png" give "*.jpg *.png", which
    // shows both kinds together.
    if (!request.nameFilters.isEmpty()) dialog.setNameFilter(request.nameFilters.join(QLatin1Char(' ')));
    if (request.startFolder)
        dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(request.startFolder->native())));
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted || dialog.chosen.empty()) return std::nullopt;
    return dialog.chosen;
}

} // namespace platform::workspace
