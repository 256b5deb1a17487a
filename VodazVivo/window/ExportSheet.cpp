#include "VodazVivo/window/ExportSheet.h"

namespace vodaz {

ExportSheet::ExportSheet(AppModel&, std::vector<std::filesystem::path>, bool, QWidget* parent)
    : SheetFrame(parent, 380) {
    addButtonRow({});
}

} // namespace vodaz
