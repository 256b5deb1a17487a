#include "VodazVivo/window/ImportSheetDialog.h"

namespace vodaz {

ImportSheetDialog::ImportSheetDialog(AppModel&, std::vector<tessaly::MediaItem>, tessaly::MediaFilter,
                                     QWidget* parent)
    : SheetFrame(parent, 380) {
    addButtonRow({});
}

} // namespace vodaz
