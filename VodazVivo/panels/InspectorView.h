#pragma once

// The inspector column beside the editor canvas: the histogram block (on every tab), the tab
// picker, a divider and the selected tab's content. The Adjust tab is a scrolling form of the
// eleven collapsible panels in InspectorPanel order, inert while the photo loads. The tab and
// the expanded panels follow InspectorState (and so the settings); a canvas tool that belongs
// to a panel reveals it: the Adjust tab, the panel expanded and scrolled to the top of the form,
// animated while the form is shown, at once when the form comes into view.
//
// Made by the main window for the open session and dropped with it.

#include <functional>
#include <map>
#include <memory>

#include <QWidget>

#include "VodazVivo/panels/InspectorState.h"

class QPropertyAnimation;
class QScrollArea;
class QStackedWidget;
class QTabBar;

namespace vodaz {

class AppModel;
class CollapsibleSection;
class HistogramBlock;
class EditorSession;

class InspectorView final : public QWidget {
    Q_OBJECT

public:
    // The model is handed on to the presets panel.
    InspectorView(std::shared_ptr<EditorSession> session, AppModel* model, QWidget* parent = nullptr);
    ~InspectorView() override;

    bool isExpanded(InspectorPanel panel) const { return state_.isExpanded(panel); }
    void setExpanded(InspectorPanel panel, bool expanded) { state_.setExpanded(panel, expanded); }
    // Runs for each new value of the session's tool.
    void revealPanel(EditorTool tool);

    InspectorState& state() { return state_; }
    CollapsibleSection* section(InspectorPanel panel) const { return sections_.at(panel); }
    QTabBar* tabBar() const { return tabBar_; }
    QScrollArea* form() const { return scrollArea_; }
    // Where the histogram block goes, above the tabs.
    QWidget* histogramSlot() const { return histogramSlot_; }
    // The histogram block in that slot: the histogram's view goes above its clipping options.
    HistogramBlock* histogramBlock() const { return histogramBlock_; }
    // What "Open Settings…" in the panels does: the window's settings, which this library cannot reach.
    void setOpenSettings(std::function<void()> openSettings) { openSettings_ = std::move(openSettings); }
    QWidget* tabContent(InspectorTab tab) const;
    QPropertyAnimation* scrollAnimation() const { return scrollAnimation_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showTab();
    void showExpandedPanels();
    // Puts the revealed panel's section at the top of the form, when the form is shown.
    void scrollToRevealed(bool animated);

    std::shared_ptr<EditorSession> session_;
    AppModel* model_;
    InspectorState state_;
    QWidget* histogramSlot_;
    HistogramBlock* histogramBlock_ = nullptr;
    std::function<void()> openSettings_;
    QTabBar* tabBar_;
    QStackedWidget* tabs_;
    QScrollArea* scrollArea_;
    QWidget* formContent_;
    std::map<InspectorPanel, CollapsibleSection*> sections_;
    QPropertyAnimation* scrollAnimation_;
    // A reveal in progress scrolls once, at its end.
    bool revealing_ = false;
};

} // namespace vodaz
