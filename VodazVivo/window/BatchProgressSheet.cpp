/*
 * Shows a batch job while it runs and its report afterwards, in one dialog whose widgets are built
 * once and then shown or hidden. The constructor ties the controller's signals to refresh, which
 * takes a fresh BatchSheetContent and writes it into the widgets, so no progress state is kept
 * here. Cancel goes the other way: it calls the controller, and the sheet changes when the signals
 * come back. The controller is shared, so it lives at least as long as the sheet.
 */
#include "VodazVivo/window/BatchProgressSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "VodazVivo/window/BatchSheetContent.h"
#include "VodazVivo/window/SheetFrame.h"

namespace vodaz {

namespace {

// The bar counts in whole numbers, so the fraction is scaled to thousandths: 0.25 becomes 250.
constexpr int progressSteps = 1000;

QLabel* addLine(QVBoxLayout* column, QWidget* parent, const char* name, bool secondary) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    // Plain text keeps a file or folder name that looks like markup from being rendered as such.
    label->setTextFormat(Qt::PlainText);
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(label);
    return label;
}

// An empty text hides the label, and the layout then gives it no space.
void showText(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// A failure as two lines: the file name, then the message in a smaller font.
QWidget* failureRow(const BatchController::Failure& failure) {
    // No parent yet: setItemWidget hands the row to the list, which then owns it.
    auto* row = new QWidget;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(4, 2, 4, 2);
    column->setSpacing(0);
    auto* name = new QLabel(failure.fileName, row);
    name->setTextFormat(Qt::PlainText);
    auto* message = new QLabel(failure.message, row);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    QFont caption = message->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    message->setFont(caption);
    message->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(name);
    column->addWidget(message);
    return row;
}

} // namespace

BatchProgressSheet::BatchProgressSheet(std::shared_ptr<BatchController> batch, ShowItems showItems, QWidget* parent)
    : QDialog(parent), batch_(std::move(batch)), showItems_(std::move(showItems)) {
    setFixedWidth(380);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(20, 20, 20, 20);

    heading_ = addLine(column, this, "heading", false);
    QFont bold = heading_->font();
    bold.setBold(true);
    heading_->setFont(bold);

    progress_ = new QProgressBar(this);
    progress_->setRange(0, progressSteps);
    progress_->setTextVisible(false);
    column->addWidget(progress_);
    progressLabel_ = addLine(column, this, "progress", true);

    cancel_ = new QPushButton(cancelTitle(), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    // Buttons in a dialog are auto-default otherwise, and Return could then cancel the job.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { batch_->cancel(); });
    auto* cancelRow = new QHBoxLayout;
    cancelRow->addStretch(1);
    cancelRow->addWidget(cancel_);
    column->addLayout(cancelRow);

    cancelled_ = addLine(column, this, "cancelled", false);
    savedIn_ = addLine(column, this, "savedIn", true);
    skipped_ = addLine(column, this, "skipped", true);
    failuresLine_ = addLine(column, this, "failuresLine", false);
    failures_ = new QListWidget(this);
    failures_->setObjectName(QStringLiteral("failures"));
    failures_->setFixedHeight(140);
    failures_->setSelectionMode(QAbstractItemView::NoSelection);
    column->addWidget(failures_);

    //: Reveals the written files in the file manager
    showInFileManager_ = new QPushButton(tr("Show in File Manager"), this);
    showInFileManager_->setObjectName(QStringLiteral("showInFileManager"));
    showInFileManager_->setAutoDefault(false);
    connect(showInFileManager_, &QPushButton::clicked, this, [this] {
        if (showItems_) showItems_(batch_->outputs());
    });
    ok_ = new QPushButton(tr("OK"), this);
    ok_->setObjectName(QStringLiteral("ok"));
    connect(ok_, &QPushButton::clicked, this, [this] {
        batch_->dismiss();
        accept();
    });
    auto* reportRow = new QHBoxLayout;
    reportRow->addWidget(showInFileManager_);
    reportRow->addStretch(1);
    reportRow->addWidget(ok_);
    column->addLayout(reportRow);

    // The list compiles only while these signals have the same signature, as the loop variable has
    // one type.
    for (auto signal : {&BatchController::titleChanged, &BatchController::totalChanged,
                        &BatchController::completedChanged, &BatchController::isRunningChanged,
                        &BatchController::failuresChanged, &BatchController::wasCancelledChanged,
                        &BatchController::outputsChanged, &BatchController::skippedCountChanged,
                        &BatchController::completionChanged})
        connect(batch_.get(), signal, this, &BatchProgressSheet::refresh);
    refresh();
}

// Cancelling does not close the sheet: it stays until the job has ended and reject is called
// again, or OK is pressed.
void BatchProgressSheet::reject() {
    if (batch_->isRunning()) {
        batch_->cancel();
        return;
    }
    QDialog::reject();
}

void BatchProgressSheet::refresh() {
    const auto content = BatchSheetContent::of(*batch_);
    heading_->setText(content.heading);
    const bool running = content.isRunning;
    progress_->setVisible(running);
    // Adding 0.5 rounds to the nearest step: 0.3337 gives 334.2 and so 334, not 333.
    progress_->setValue(int(content.fraction * progressSteps + 0.5));
    showText(progressLabel_, content.progressLabel);
    cancel_->setVisible(running);
    showText(cancelled_, content.cancelled);
    showText(savedIn_, content.savedIn);
    showText(skipped_, content.skipped);
    showText(failuresLine_, content.failuresLine);
    // Each refresh lists the failures anew; without clearing, earlier rows would appear again.
    failures_->clear();
    for (const auto& failure : content.failures) {
        auto* item = new QListWidgetItem(failures_);
        auto* row = failureRow(failure);
        // A list item does not take its height from its widget, so the hint is set by hand.
        item->setSizeHint(row->sizeHint());
        failures_->setItemWidget(item, row);
    }
    failures_->setVisible(!content.failures.empty());
    showInFileManager_->setVisible(!running && content.showsShowInFileManager);
    ok_->setVisible(!running);
    // Return answers OK only once the job has ended.
    ok_->setDefault(!running);
    // The width is fixed, so this changes the height to fit the lines now visible.
    adjustSize();
}

} // namespace vodaz
