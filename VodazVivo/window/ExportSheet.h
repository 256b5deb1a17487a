#pragma once

// The export and conversion sheet. For now an empty sheet that only cancels.

#include <filesystem>
#include <vector>

#include "VodazVivo/window/SheetFrame.h"

namespace vodaz {

class AppModel;

class ExportSheet final : public SheetFrame {
    Q_OBJECT

public:
    ExportSheet(AppModel& model, std::vector<std::filesystem::path> urls, bool onCard, QWidget* parent);
};

} // namespace vodaz
