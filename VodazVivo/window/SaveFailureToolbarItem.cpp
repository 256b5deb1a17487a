#include "VodazVivo/window/SaveFailureToolbarItem.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

namespace {

bool isFailed(const std::shared_ptr<EditorSession>& session) {
    return session && session->saveStatus().state == brenlo::EditSaveStatus::State::failed;
}

} // namespace

SaveFailureDetails::SaveFailureDetails(QWidget* parent) : QWidget(parent) {
    setObjectName("saveFailureDetails");
    setFixedWidth(320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    //: Heading of the popover of a failed save
    auto* heading = new QLabel(tr("Edits Not Saved"), this);
    auto headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    reason_ = new QLabel(this);
    reason_->setTextFormat(Qt::PlainText);
    reason_->setWordWrap(true);
    layout->addWidget(reason_);

    auto* advice = new QLabel(
        //: Advice in the popover of a failed save
        tr("Vodaz keeps your edits while it’s open. Fix the problem and try again, or export the photo to keep the "
           "result. The original is unchanged."),
        this);
    advice->setWordWrap(true);
    advice->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(advice);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    //: Button of the popover of a failed save
    export_ = new QPushButton(tr("Export…"), this);
    export_->setAutoDefault(false);
    //: Button of the popover of a failed save
    tryAgain_ = new QPushButton(tr("Try Again"), this);
    tryAgain_->setDefault(true);
    buttons->addWidget(export_);
    buttons->addWidget(tryAgain_);
    layout->addLayout(buttons);

    connect(export_, &QPushButton::clicked, this, &SaveFailureDetails::exportRequested);
    connect(tryAgain_, &QPushButton::clicked, this, &SaveFailureDetails::tryAgainRequested);
}

void SaveFailureDetails::setReason(const QString& reason) { reason_->setText(reason); }

SaveFailureToolbarItem::SaveFailureToolbarItem(AppModel& model, QWidget* parent)
    : QToolButton(parent), model_(&model) {
    setObjectName("saveFailureItem");
    //: Toolbar item shown while the open photo's edits could not be saved
    setText(tr("Not Saved"));
    setIcon(platform::symbols::icon("exclamationmark.triangle.fill"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    //: Help text of the "Not Saved" toolbar item
    setToolTip(tr("Show why the edits couldn’t be saved"));
    auto palette = this->palette();
    palette.setColor(QPalette::ButtonText, QColor(255, 149, 0));
    setPalette(palette);

    // A popup window: it closes on a click elsewhere, which the item then reads as closed.
    popover_ = new QWidget(this, Qt::Popup);
    popover_->setObjectName("saveFailurePopover");
    auto* popoverLayout = new QVBoxLayout(popover_);
    popoverLayout->setContentsMargins(0, 0, 0, 0);
    details_ = new SaveFailureDetails(popover_);
    popoverLayout->addWidget(details_);
    popover_->installEventFilter(this);

    connect(this, &QToolButton::clicked, this, [this] { setShowingDetails(!isShowingDetails_); });
    connect(details_, &SaveFailureDetails::tryAgainRequested, this, &SaveFailureToolbarItem::tryAgain);
    connect(details_, &SaveFailureDetails::exportRequested, this, &SaveFailureToolbarItem::exportPhoto);
    connect(&model, &AppModel::editorChanged, this, &SaveFailureToolbarItem::followEditor);
    followEditor();
}

void SaveFailureToolbarItem::followEditor() {
    disconnect(followed_);
    session_ = model_->editor();
    if (session_)
        followed_ = connect(session_.get(), &EditorSession::saveStatusChanged, this, &SaveFailureToolbarItem::refresh);
    wasFailed_ = false;
    refresh();
}

void SaveFailureToolbarItem::refresh() {
    const bool failed = isFailed(session_);
    setVisible(failed);
    if (failed) details_->setReason(QString::fromStdString(session_->saveStatus().reason));
    // The details open by themselves whenever the item appears.
    if (failed && !wasFailed_) setShowingDetails(true);
    if (!failed) setShowingDetails(false);
    wasFailed_ = failed;
}

void SaveFailureToolbarItem::setShowingDetails(bool showing) {
    isShowingDetails_ = showing;
    if (!showing) {
        popover_->hide();
        return;
    }
    if (!isVisible() || !window()->isVisible()) return;
    popover_->adjustSize();
    // Below the item, its bottom edge the arrow edge.
    const QPoint below = mapToGlobal(QPoint(width() / 2 - popover_->width() / 2, height()));
    popover_->move(below);
    popover_->show();
    details_->tryAgainButton()->setFocus();
}

bool SaveFailureToolbarItem::eventFilter(QObject* watched, QEvent* event) {
    // A click outside closes the popup by itself.
    if (watched == popover_ && event->type() == QEvent::Hide) isShowingDetails_ = false;
    return QToolButton::eventFilter(watched, event);
}

void SaveFailureToolbarItem::showEvent(QShowEvent* event) {
    QToolButton::showEvent(event);
    // Asked to open before the window was on screen.
    if (isShowingDetails_ && !popover_->isVisible()) setShowingDetails(true);
}

void SaveFailureToolbarItem::tryAgain() {
    if (!session_) return;
    if (session_->saveStatus().hasUnsavedChanges) session_->save();
    setShowingDetails(isFailed(session_));
}

void SaveFailureToolbarItem::exportPhoto() {
    setShowingDetails(false);
    if (session_ && model_) model_->presentExport(std::vector<AppModel::Path>{session_->url()});
}

} // namespace vodaz
