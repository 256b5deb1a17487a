#include "VodazVivo/window/SaveFailureToolbarItem.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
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

    // Return answers Try Again wherever the focus is in the popover.
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    auto* enterKey = new QShortcut(QKeySequence(Qt::Key_Enter), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    for (auto* shortcut : {returnKey, enterKey})
        connect(shortcut, &QShortcut::activated, this, &SaveFailureDetails::tryAgainRequested);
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

    // A frameless window of its own over the main window; a press anywhere else closes it.
    popover_ = new QWidget(this, Qt::Tool | Qt::FramelessWindowHint);
    popover_->setObjectName("saveFailurePopover");
    auto* popoverLayout = new QVBoxLayout(popover_);
    popoverLayout->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(popover_);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    details_ = new SaveFailureDetails(frame);
    frameLayout->addWidget(details_);
    popoverLayout->addWidget(frame);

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
        if (popover_->isVisible()) qApp->removeEventFilter(this);
        popover_->hide();
        return;
    }
    if (!isVisible() || !window()->isVisible() || popover_->isVisible()) return;
    popover_->adjustSize();
    // Below the item, centred on it, kept within the main window's left edge.
    QPoint below = mapToGlobal(QPoint(width() / 2 - popover_->width() / 2, height()));
    below.setX(std::max(below.x(), window()->mapToGlobal(QPoint(0, 0)).x()));
    popover_->move(below);
    popover_->show();
    popover_->activateWindow();
    details_->tryAgainButton()->setFocus();
    qApp->installEventFilter(this);
}

bool SaveFailureToolbarItem::eventFilter(QObject* watched, QEvent* event) {
    // A press outside the popover and outside this item (which toggles it itself) closes it.
    if (event->type() == QEvent::MouseButtonPress && popover_->isVisible()) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() != popover_ && widget != this && !isAncestorOf(widget)) setShowingDetails(false);
    }
    if (watched == popover_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        setShowingDetails(false);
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
