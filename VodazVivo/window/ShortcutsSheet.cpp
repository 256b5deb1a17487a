/*
 * Lays out a table of shortcuts as two columns of labels, with a note and a closing button below.
 * The constructor takes its rows as an argument, so it shows whatever list it is given, in that
 * order; rows() supplies the standard one. Nothing here reacts to the listed keys.
 */
#include "VodazVivo/window/ShortcutsSheet.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vodaz {

// The texts are translated on each call, so a sheet built after a language change gets the new
// ones. The ids must stay unique, since the label names are made from them.
std::vector<ShortcutsSheet::Row> ShortcutsSheet::rows() {
    // Keys of symbols and single letters are shown as they stand; key words are translated.
    return {
        {0, QStringLiteral("← / →"), tr("Previous / next photo")},
        {1, QStringLiteral("↑ / ↓"), tr("Previous / next row (Library)")},
        //: Return key
        {2, tr("Return"), tr("Edit the selected photo (Library)")},
        {3, QStringLiteral("0 – 5"), tr("Set rating")},
        {4, QStringLiteral("P / X / U"), tr("Pick / Reject / Unflag")},
        {5, QStringLiteral("C"), tr("Crop tool")},
        {6, QStringLiteral("M"), tr("Mask tool")},
        {7, QStringLiteral("W"), tr("White balance picker")},
        {8, QStringLiteral("J"), tr("Show highlight and shadow clipping")},
        // Backslash shows the split comparison, as the Tools menu command of this title does.
        {9, QStringLiteral("\\"), tr("Compare Original and Edited")},
        //: Hold the Space bar
        {10, tr("Space (hold)"), tr("Show the original")},
        //: Escape key
        {11, tr("Esc"), tr("Leave the current tool / deselect")},
        {12, tr("Double-click"),
         //: Zoom levels
         tr("Switch between Fit and 100%")},
        {13, tr("Drag the histogram"), tr("Adjust Blacks, Shadows, Exposure, Highlights or Whites")},
    };
}

ShortcutsSheet::ShortcutsSheet(std::vector<Row> rows, QWidget* parent) : SheetFrame(parent, 420) {
    addHeading(tr("Keyboard Shortcuts"));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    QFont monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font comes with its own size; taking the sheet's keeps keys and actions
    // matched.
    monospaced.setPointSizeF(font().pointSizeF());
    for (int i = 0; i < int(rows.size()); ++i) {
        auto* key = new QLabel(rows[std::size_t(i)].key, this);
        // Names follow the row's id and not its position: id 3 gives "key3" and "action3" wherever
        // the row stands.
        key->setObjectName(QStringLiteral("key%1").arg(rows[std::size_t(i)].id));
        key->setFont(monospaced);
        key->setForegroundRole(QPalette::PlaceholderText);
        auto* action = new QLabel(rows[std::size_t(i)].action, this);
        action->setObjectName(QStringLiteral("action%1").arg(rows[std::size_t(i)].id));
        action->setWordWrap(true);
        grid->addWidget(key, i, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(action, i, 1);
    }
    // The action column takes the spare width, so the keys stay narrow and long actions have room
    // before they wrap.
    grid->setColumnStretch(1, 1);
    column()->addLayout(grid);

    auto* note = new QLabel(
        tr("Single-key shortcuts work while the photo or the library grid has focus, never while typing in a field."),
        this);
    note->setWordWrap(true);
    QFont caption = note->font();
    // Scaled from the current font: 10 points become 8.5.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    note->setFont(caption);
    note->setForegroundRole(QPalette::PlaceholderText);
    column()->addWidget(note);

    // Built by hand because addButtonRow would also add Cancel; cancelButton() and confirmButton()
    // therefore stay null in this sheet.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* done = new QPushButton(tr("Done"), this);
    done->setObjectName(QStringLiteral("done"));
    // As the default button, Done answers Return.
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(done);
    column()->addLayout(row);
}

} // namespace vodaz
