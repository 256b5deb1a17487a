#pragma once

// The panels that ask the user for a folder. The application model asks through this seam, so
// its tests answer without a window.

#include <filesystem>
#include <optional>

#include <QPointer>
#include <QString>

class QWidget;

namespace platform::workspace {

class FilePanels {
public:
    struct FolderRequest {
        QString message;                        // what the user is asked for
        QString prompt;                         // the confirming button
        std::optional<std::filesystem::path> startFolder;
    };

    virtual ~FilePanels() = default;

    // Asks for one folder and waits for the answer; nothing when the user cancels.
    virtual std::optional<std::filesystem::path> chooseFolder(const FolderRequest& request) = 0;
};

// A modal folder dialog: the message is its title, the prompt its accepting button.
class DialogFilePanels final : public FilePanels {
public:
    explicit DialogFilePanels(QWidget* parent = nullptr);

    std::optional<std::filesystem::path> chooseFolder(const FolderRequest& request) override;

private:
    QPointer<QWidget> parent_;
};

} // namespace platform::workspace
