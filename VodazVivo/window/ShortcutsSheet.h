#pragma once

// A read-only list of the single-key and mouse shortcuts of the photo canvas and the library
// grid. The keys are handled there; this sheet only describes them. "Done" (Return) and Escape
// close it.

#include <vector>

#include <QString>

#include "VodazVivo/window/SheetFrame.h"

namespace vodaz {

class ShortcutsSheet final : public SheetFrame {
    Q_OBJECT

public:
    struct Row {
        int id = 0;
        QString key;     // what to press
        QString action;  // what it does
    };

    // The fixed table, its texts looked up now.
    static std::vector<Row> rows();

    ShortcutsSheet(std::vector<Row> rows, QWidget* parent);
};

} // namespace vodaz
