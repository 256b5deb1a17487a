/*
 * Gives dialogs a common column, heading and button row, plus the name trimming they share. A
 * subclass fills the column from top to bottom in the order of its calls, so the button row is
 * normally added last. The cancel and confirm pointers stay null until addButtonRow has run.
 */
#include "VodazVivo/window/SheetFrame.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vodaz {

namespace {

bool isTrimmed(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

} // namespace

// Narrows a range from both ends and copies it once: a tab, a space, "My set" and a space give
// start 2 and end 8, so six characters remain. A name of blanks alone becomes empty.
QString trimmedName(const QString& name) {
    qsizetype start = 0;
    qsizetype end = name.size();
    while (start < end && isTrimmed(name[start])) ++start;
    while (end > start && isTrimmed(name[end - 1])) --end;
    return name.mid(start, end - start);
}

QString cancelTitle() { return SheetFrame::tr("Cancel"); }

SheetFrame::SheetFrame(QWidget* parent, int width) : QDialog(parent), column_(new QVBoxLayout(this)) {
    column_->setSpacing(12);
    column_->setContentsMargins(20, 20, 20, 20);
    setFixedWidth(width);
}

QLabel* SheetFrame::addHeading(const QString& text) {
    auto* heading = new QLabel(text, this);
    heading->setObjectName(QStringLiteral("heading"));
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    heading->setWordWrap(true);
    heading->setTextFormat(Qt::PlainText);
    column_->addWidget(heading);
    return heading;
}

QHBoxLayout* SheetFrame::addButtonRow(const QString& confirmTitle, const QList<QPushButton*>& leading) {
    auto* row = new QHBoxLayout;
    for (auto* button : leading) {
        // An auto-default button would take Return from the confirm button when focused.
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    row->addStretch(1);
    cancel_ = new QPushButton(cancelTitle(), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancel_);
    // Confirm's click is not connected here.
    if (!confirmTitle.isEmpty()) {
        confirm_ = new QPushButton(confirmTitle, this);
        confirm_->setObjectName(QStringLiteral("confirm"));
        confirm_->setDefault(true);
        row->addWidget(confirm_);
    }
    column_->addLayout(row);
    return row;
}

} // namespace vodaz
