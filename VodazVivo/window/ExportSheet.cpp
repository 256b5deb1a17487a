/*
 * Adopts the sheet model, which must not be null, so that it is deleted together with the sheet.
 */
#include "VodazVivo/window/ExportSheet.h"

#include "VodazVivo/export-sheet/ExportSheetModel.h"

namespace vodaz {

ExportSheet::ExportSheet(AppModel&, bool onCard, ExportSheetModel* sheetModel, QWidget* parent)
    : SheetFrame(parent, 380), sheetModel_(sheetModel), onCard_(onCard) {
    sheetModel_->setParent(this);
    addButtonRow({});
}

} // namespace vodaz
