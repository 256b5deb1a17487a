#pragma once

// The "Copy to Folder" sheet over ImportSheet: what goes from the card, the destination with
// its free space, the two options and the footer; Copy hands the copy to the application and
// closes. A folder on a card is refused with an alert. Window-modal.

#include <memory>
#include <vector>

#include "Tessaly/media/MediaScanner.h"
#include "VodazVivo/window/SheetFrame.h"

class QCheckBox;
class QLabel;
class QMessageBox;

namespace vodaz {

class AppModel;
class ImportSheet;

class ImportSheetDialog final : public SheetFrame {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 460;

    ImportSheetDialog(AppModel& model, std::vector<tessaly::MediaItem> items, tessaly::MediaFilter filter,
                      QWidget* parent);
    ~ImportSheetDialog() override;

    ImportSheet& sheet() { return *sheet_; }
    QPushButton* chooseButton() const { return choose_; }
    QLabel* folderName() const { return folderName_; }
    QLabel* missingFolder() const { return missing_; }
    QLabel* available() const { return available_; }
    QLabel* lackOfSpace() const { return lackOfSpace_; }
    QCheckBox* byDate() const { return byDate_; }
    QCheckBox* skipExisting() const { return skipExisting_; }
    QMessageBox* cardAlert() const { return cardAlert_; }
    using SheetFrame::cancelButton;
    using SheetFrame::confirmButton;

private:
    void refresh();
    void showCardAlert();

    std::unique_ptr<ImportSheet> sheet_;
    QLabel* folderName_;
    QPushButton* choose_;
    QLabel* missing_;
    QLabel* availableLabel_;
    QLabel* available_;
    QLabel* lackOfSpace_;
    QCheckBox* byDate_;
    QCheckBox* skipExisting_;
    QMessageBox* cardAlert_ = nullptr;
};

} // namespace vodaz
