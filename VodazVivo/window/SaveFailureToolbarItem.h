#pragma once

// The "Not Saved" toolbar item of the open photo: shown only while its last save failed, with a
// popover that gives the reason and offers to try again or to export the photo. The popover opens
// by itself whenever the item appears.
//
// Main thread only.

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <memory>

#include "VodazVivo/app/AppModel.h"

class QLabel;
class QPushButton;

namespace vodaz {

class EditorSession;

// The popover's content: the heading, the reason, the advice and the two buttons.
class SaveFailureDetails final : public QWidget {
    Q_OBJECT

public:
    explicit SaveFailureDetails(QWidget* parent = nullptr);

    void setReason(const QString& reason);
    QLabel* reasonLabel() const { return reason_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* tryAgainButton() const { return tryAgain_; }

Q_SIGNALS:
    void tryAgainRequested();
    void exportRequested();

private:
    QLabel* reason_;
    QPushButton* export_;
    QPushButton* tryAgain_;
};

class SaveFailureToolbarItem final : public QToolButton {
    Q_OBJECT

public:
    SaveFailureToolbarItem(AppModel& model, QWidget* parent = nullptr);

    bool isShowingDetails() const { return isShowingDetails_; }
    void setShowingDetails(bool showing);
    SaveFailureDetails* details() const { return details_; }

    // Saves at once when there is something unsaved; the popover stays open only while the save
    // still fails.
    void tryAgain();
    // Closes the popover and opens the export sheet for the open photo alone.
    void exportPhoto();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void followEditor();
    void refresh();

    QPointer<AppModel> model_;
    std::shared_ptr<EditorSession> session_;
    QMetaObject::Connection followed_;
    bool isShowingDetails_ = false;
    bool wasFailed_ = false;
    QWidget* popover_;
    SaveFailureDetails* details_;
};

} // namespace vodaz
