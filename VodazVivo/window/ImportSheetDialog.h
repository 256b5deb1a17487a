#pragma once

// The sheet that copies items from a memory card. For now an empty sheet that only cancels.

#include <vector>

#include "Tessaly/media/MediaScanner.h"
#include "VodazVivo/window/SheetFrame.h"

namespace vodaz {

class AppModel;

class ImportSheetDialog final : public SheetFrame {
    Q_OBJECT

public:
    ImportSheetDialog(AppModel& model, std::vector<tessaly::MediaItem> items, tessaly::MediaFilter filter,
                      QWidget* parent);
};

} // namespace vodaz
