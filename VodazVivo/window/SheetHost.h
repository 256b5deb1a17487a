#pragma once

// Turns the model's presented sheet into the sheet's content: picks the view, gives it its
// starting values (worked out now, so every presentation starts afresh) and wires its confirm
// action to the model. Keeps no state of its own.

#include <QCoreApplication>
#include <QDialog>

#include "VodazVivo/app/AppModel.h"

namespace vodaz {

class SheetHost {
    Q_DECLARE_TR_FUNCTIONS(SheetHost)

public:
    // The sheet for the value, built but not shown.
    static QDialog* makeSheet(AppModel& model, const AppModel::PresentedSheet& sheet, QWidget* parent);

    // The paste sheet's starting groups: the clipboard's, else the default copy selection.
    static veldra::EditCategorySet pasteSelection(const AppModel& model);
    // Copy's confirm: the model's recipe to copy with the chosen groups; nothing without one.
    static void copySettings(AppModel& model, const veldra::EditCategorySet& categories);
};

} // namespace vodaz
