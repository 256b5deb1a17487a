/*
 * Shows the model's current saved notice and lets the user open the saved file's place. The model
 * owns the notice, and the view only reads it: each savedNoticeChanged runs refresh, which copies
 * the message into the label. A click goes the other way, handing the file to the model and then
 * clearing the notice there.
 */
#include "VodazVivo/window/SavedNoticeView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "VodazVivo/app/AppModel.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

SavedNoticeView::SavedNoticeView(AppModel& model, QWidget* parent) : QFrame(parent), model_(&model) {
    setObjectName("savedNotice");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(12);

    auto* symbol = new QLabel(this);
    symbol->setPixmap(platform::symbols::pixmap("checkmark.circle", {16, 16}, devicePixelRatioF()));
    layout->addWidget(symbol);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    // Plain text keeps a message that happens to contain markup from being rendered as rich text.
    message_->setTextFormat(Qt::PlainText);
    // At most two lines of the message.
    message_->setMaximumHeight(2 * message_->fontMetrics().lineSpacing());
    layout->addWidget(message_, 1);
    //: Button of the saved notice
    showButton_ = new QPushButton(tr("Show in File Manager"), this);
    showButton_->setAutoDefault(false);
    layout->addWidget(showButton_);

    connect(showButton_, &QPushButton::clicked, this, &SavedNoticeView::showInFileManager);
    connect(&model, &AppModel::savedNoticeChanged, this, &SavedNoticeView::refresh);
    // Picks up a notice that was set before this view was connected.
    refresh();
}

void SavedNoticeView::refresh() {
    const auto& notice = model_->savedNotice();
    if (notice) message_->setText(notice->message);
    setAccessibleName(notice ? notice->message : QString());
    adjustSize();
}

void SavedNoticeView::showInFileManager() {
    if (!model_ || !model_->savedNotice()) return;
    // The file is read from the notice itself, so the notice has to be cleared last.
    model_->showInFileManager(model_->savedNotice()->file);
    if (const auto& task = model_->savedNoticeTask()) task->cancel();
    model_->setSavedNoticeTask(std::nullopt);
    model_->setSavedNotice(std::nullopt);
}

} // namespace vodaz
