#pragma once

// The main window's toolbar, leading to trailing: back and forward; in the editor a fixed gap and
// undo, redo and reset (before the save-failure item the window placed first); the mode picker
// centred between two expanding spacers; then the trailing area: the library grid's or card's
// items (inserted before `automaticStart`), the editor's compare, zoom and filmstrip controls,
// the agent indicator while an agent is connected (not over a card outside the editor), the
// share button (click exports, its menu saves as JPEG) and, in develop mode, the inspector
// toggle. Each item is present or absent as the model and the stored settings say.
//
// Main thread only.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAbstractButton;
class QAction;
class QButtonGroup;
class QToolBar;
class QToolButton;

namespace vodaz {

class AgentActivity;
class DeviceGalleryModel;
class AgentIndicator;
class AppModel;
class BackForwardToolbarItem;
class EditorHistoryToolbarItems;
class EditorToolbarItems;

class MainToolbarItems final : public QObject {
    Q_OBJECT

public:
    // The agent server's activity when `agent` is none.
    MainToolbarItems(AppModel& model, QToolBar& toolbar, AgentActivity* agent = nullptr,
                     std::function<void()> openSettings = {});

    QAbstractButton* modeButton(int mode) const;
    BackForwardToolbarItem* backForward() const { return backForward_; }
    EditorHistoryToolbarItems* history() const { return history_; }
    EditorToolbarItems* editorItems() const { return editorItems_; }
    AgentIndicator* agentIndicator() const { return agentIndicator_; }
    // Where the trailing area begins: items of the shown grid or card go before it.
    QAction* automaticStart() const { return editorItem_; }

    // Makes the card's own toolbar items; called afresh for each card shown. They are present in
    // library mode while the card is mounted.
    using DeviceItemsFactory = std::function<QWidget*(AppModel&, const std::shared_ptr<DeviceGalleryModel>&)>;
    void setDeviceItemsFactory(DeviceItemsFactory factory);
    QWidget* deviceItems() const { return deviceItems_; }
    QToolButton* shareButton() const { return share_; }
    QToolButton* inspectorButton() const { return inspector_; }
    void refresh();

private:
    void replaceDeviceItems();

    QPointer<AppModel> model_;
    QPointer<AgentActivity> agent_;
    QToolBar& toolbar_;
    DeviceItemsFactory deviceItemsFactory_;
    std::shared_ptr<DeviceGalleryModel> shownDevice_;
    QMetaObject::Connection deviceGone_;
    QWidget* deviceItems_ = nullptr;
    QAction* deviceItem_ = nullptr;
    BackForwardToolbarItem* backForward_;
    EditorHistoryToolbarItems* history_;
    QAction* editorGap_;
    QAction* historyItem_;
    EditorToolbarItems* editorItems_;
    QAction* editorItem_;
    AgentIndicator* agentIndicator_;
    QAction* agentItem_;
    QButtonGroup* modes_;
    QToolButton* share_;
    QAction* saveAsJPEG_;
    QToolButton* inspector_;
    QAction* inspectorItem_;
};

} // namespace vodaz
