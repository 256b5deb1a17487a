#pragma once

// The frame every sheet of the main window shares: one leading-aligned column, 12 points
// between items, 20 points inset on every side, a fixed width; a heading in the headline font;
// a button row that ends in flexible space, "Cancel" (Escape) and the confirm button (Return),
// which is disabled while the input is incomplete.
//
// On this desktop a sheet is a window-modal dialog: reject() is Escape and the window's close
// button; the confirm button is the dialog's default button, so Return clicks it only while it
// is enabled.

#include <QDialog>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vodaz {

// A name as the user meant it: tabs and space separators removed at both ends, the inside kept.
QString trimmedName(const QString& name);

class SheetFrame : public QDialog {
    Q_OBJECT

public:
    SheetFrame(QWidget* parent, int width);

protected:
    QVBoxLayout* column() const { return column_; }
    QLabel* addHeading(const QString& text);
    // A row of `leading` buttons, flexible space, "Cancel" and the confirm button titled
    // `confirmTitle` (none for an empty title). Cancel rejects the dialog.
    QHBoxLayout* addButtonRow(const QString& confirmTitle, const QList<QPushButton*>& leading = {});
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }

private:
    QVBoxLayout* column_;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
};

// The texts the sheets share.
QString cancelTitle();

} // namespace vodaz
