#pragma once

// The toolbar items the window builds itself: the mode picker centred between two expanding
// spacers, the share button (click exports, its menu saves as JPEG) and, in develop mode, the
// inspector toggle. They follow the model and the stored settings.
//
// Main thread only.

#include <QObject>
#include <QPointer>

class QAbstractButton;
class QAction;
class QButtonGroup;
class QToolBar;
class QToolButton;

namespace vodaz {

class AppModel;

class MainToolbarItems final : public QObject {
    Q_OBJECT

public:
    MainToolbarItems(AppModel& model, QToolBar& toolbar);

    QAbstractButton* modeButton(int mode) const;
    QToolButton* shareButton() const { return share_; }
    QToolButton* inspectorButton() const { return inspector_; }
    void refresh();

private:
    QPointer<AppModel> model_;
    QButtonGroup* modes_;
    QToolButton* share_;
    QAction* saveAsJPEG_;
    QToolButton* inspector_;
    QAction* inspectorItem_;
};

} // namespace vodaz
