#pragma once

// The panels that ask the user for a folder. The application model asks through this seam, so
// its tests answer without a window.

#include <filesystem>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;

namespace platform::workspace {

class FilePanels {
public:
    struct FolderRequest {
        QString message;                        // what the user is asked for
        QString prompt;                         // the confirming button
        std::optional<std::filesystem::path> startFolder;
    };

    struct ItemsRequest {
        QString message;
        QString prompt;
        QStringList nameFilters;  // files shown, e.g. "*.jpg"; folders are always shown
        std::optional<std::filesystem::path> startFolder;
    };

    virtual ~FilePanels() = default;

    // Asks for one folder and waits for the answer; nothing when the user cancels.
    virtual std::optional<std::filesystem::path> chooseFolder(const FolderRequest& request) = 0;
    // Asks for several files and folders at once; nothing when the user cancels. Panels that
    // cannot offer files answer as cancelled.
    virtual std::optional<std::vector<std::filesystem::path>> chooseItems(const ItemsRequest& request);
};

// A modal folder dialog: the message is its title, the prompt its accepting button.
class DialogFilePanels final : public FilePanels {
public:
    explicit DialogFilePanels(QWidget* parent = nullptr);

    std::optional<std::filesystem::path> chooseFolder(const FolderRequest& request) override;
    // A dialog of the toolkit's own, since the desktop's dialogs pick files or folders, never both.
    std::optional<std::vector<std::filesystem::path>> chooseItems(const ItemsRequest& request) override;

private:
    QPointer<QWidget> parent_;
};

} // namespace platform::workspace
