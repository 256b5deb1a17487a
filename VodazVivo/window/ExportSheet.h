#pragma once

// The export and conversion sheet. For now an empty sheet that only cancels; it already holds
// the sheet model it is built with.

#include "VodazVivo/window/SheetFrame.h"

namespace vodaz {

class AppModel;
class ExportSheetModel;

class ExportSheet final : public SheetFrame {
    Q_OBJECT

public:
    // Takes `sheetModel` as its child.
    ExportSheet(AppModel& model, bool onCard, ExportSheetModel* sheetModel, QWidget* parent);

    ExportSheetModel& sheetModel() const { return *sheetModel_; }
    bool onCard() const { return onCard_; }

private:
    ExportSheetModel* sheetModel_;
    bool onCard_;
};

} // namespace vodaz
