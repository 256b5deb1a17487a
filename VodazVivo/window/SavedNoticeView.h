#pragma once

// The short notice that a file was saved, over the library grid or the editor canvas: the
// notice's message and a button that shows the file in the file manager and removes the notice.

#include <QFrame>
#include <QPointer>

#include "VodazVivo/app/AppModel.h"

class QLabel;
class QPushButton;

namespace vodaz {


class SavedNoticeView final : public QFrame {
    Q_OBJECT

public:
    explicit SavedNoticeView(AppModel& model, QWidget* parent = nullptr);

    // Shows the model's current notice; hidden without one.
    void refresh();

    QPushButton* showButton() const { return showButton_; }
    QLabel* messageLabel() const { return message_; }

private:
    void showInFileManager();

    QPointer<AppModel> model_;
    QLabel* message_;
    QPushButton* showButton_;
};

} // namespace vodaz
