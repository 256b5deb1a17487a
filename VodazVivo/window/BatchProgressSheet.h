#pragma once

// The progress of the running job, then its report: heading, bar and Cancel while it runs; the
// report lines, "Show in File Manager" (when something was written) and "OK" once it has ended.
// Every text follows the controller's signals. Escape cancels a running job and the sheet stays
// up; on the report it closes the sheet like the window's close button.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <QDialog>

#include "VodazVivo/app/BatchController.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace vodaz {

class BatchProgressSheet final : public QDialog {
    Q_OBJECT

public:
    using ShowItems = std::function<void(const std::vector<std::filesystem::path>& files)>;

    // `showItems` reveals the outputs in the file manager.
    BatchProgressSheet(std::shared_ptr<BatchController> batch, ShowItems showItems, QWidget* parent);

    void reject() override;

private:
    void refresh();

    std::shared_ptr<BatchController> batch_;
    ShowItems showItems_;
    QLabel* heading_;
    QProgressBar* progress_;
    QLabel* progressLabel_;
    QPushButton* cancel_;
    QLabel* cancelled_;
    QLabel* savedIn_;
    QLabel* skipped_;
    QLabel* failuresLine_;
    QListWidget* failures_;
    QPushButton* showInFileManager_;
    QPushButton* ok_;
};

} // namespace vodaz
