/*
 * Builds the inspector column, with the histogram on top, then the tab bar, a divider and the
 * stacked tab contents, and keeps it in step with InspectorState. User input is written to the
 * state, whose signals then call showTab() and showExpandedPanels() to update the widgets. A tool
 * change in the session reveals the matching panel and scrolls the form to it. The scroll needs a
 * visible form with a finished layout, so it is put off while the form is hidden and made up for
 * in showTab() or showEvent().
 */
#include "VodazVivo/panels/InspectorView.h"

#include <algorithm>
#include <functional>

#include <QFrame>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "VodazVivo/panels/CollapsibleSection.h"
#include "VodazVivo/panels/ColorSections.h"
#include "VodazVivo/panels/DetailSection.h"
#include "VodazVivo/panels/EffectsSection.h"
#include "VodazVivo/panels/HistogramBlock.h"
#include "VodazVivo/panels/HistoryPanel.h"
#include "VodazVivo/panels/InfoSection.h"
#include "VodazVivo/panels/LightSection.h"
#include "VodazVivo/panels/OpticsSection.h"
#include "VodazVivo/panels/PresetsPanel.h"
#include "VodazVivo/panels/RAWSection.h"
#include "VodazVivo/panels/SmartSection.h"
#include "VodazVivo/panels/ToneCurveSection.h"
#include "VodazVivo/pointcolor-masks/GeometrySection.h"
#include "VodazVivo/pointcolor-masks/MasksPanel.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

// The view of each panel; the panels still to come start as empty bodies.
QWidget* makePanelView(InspectorPanel panel, const std::shared_ptr<EditorSession>& session,
                       const std::function<void()>& openSettings) {
    // The views are created without a parent and handed to the CollapsibleSection that wraps each
    // of them.
    switch (panel) {
    case InspectorPanel::smart: return new SmartSection(session);
    case InspectorPanel::light: return new LightSection(session);
    case InspectorPanel::toneCurve: return new ToneCurveSection(session);
    case InspectorPanel::color: return new ColorSection(session);
    case InspectorPanel::geometry: return new GeometrySection(session);
    case InspectorPanel::masks: return new MasksPanel(session);
    case InspectorPanel::effects: return new EffectsSection(session);
    case InspectorPanel::detail: return new DetailSection(session, openSettings);
    case InspectorPanel::optics: return new OpticsSection(session);
    case InspectorPanel::raw: return new RAWSection(session);
    case InspectorPanel::info: return new InfoSection(session);
    }
    return new QWidget;
}

QWidget* makeTabView(InspectorTab tab, const std::shared_ptr<EditorSession>& session, AppModel* model) {
    switch (tab) {
    // Without a model (an inspector shown on its own) the tab stays empty.
    case InspectorTab::presets: return model ? new PresetsPanel(model) : new QWidget;
    case InspectorTab::history: return new HistoryPanel(session);
    // The constructor uses the scroll area for this tab and does not ask for it here; an empty
    // widget covers the case.
    case InspectorTab::adjust: break;
    }
    return new QWidget;
}

// Both lists fix the order on screen: tabs from left to right, panels from top to bottom.
constexpr auto tabs = veldra::allCases<InspectorTab>();
constexpr auto panels = veldra::allCases<InspectorPanel>();

} // namespace

InspectorView::InspectorView(std::shared_ptr<EditorSession> session, AppModel* model, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), model_(model), histogramSlot_(new QWidget(this)),
      tabBar_(new QTabBar(this)), tabs_(new QStackedWidget(this)), scrollArea_(new QScrollArea),
      formContent_(new QWidget), scrollAnimation_(new QPropertyAnimation(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // 1. The histogram block, filled by the histogram's own view.
    auto* histogramLayout = new QVBoxLayout(histogramSlot_);
    histogramLayout->setContentsMargins(12, 12, 12, 12);
    histogramLayout->setSpacing(6);
    histogramBlock_ = new HistogramBlock(session_, histogramSlot_);
    histogramLayout->addWidget(histogramBlock_);
    layout->addWidget(histogramSlot_);

    // 2. The tab picker.
    for (const auto tab : tabs) tabBar_->addTab(title(tab));
    tabBar_->setExpanding(true);
    tabBar_->setDrawBase(false);
    tabBar_->setAccessibleName(tr("Inspector"));
    auto* tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(12, 0, 12, 8);
    tabRow->addWidget(tabBar_);
    layout->addLayout(tabRow);
    // Connected after the tabs are added, because QTabBar selects its first tab by itself and that
    // signal would overwrite the stored choice. The comparison with the state stops showTab()'s
    // own setCurrentIndex() from being written back, and the range check covers the -1 that Qt
    // sends for no tab.
    connect(tabBar_, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index < int(tabs.size()) && tabs[std::size_t(index)] != state_.tab())
            state_.setTab(tabs[std::size_t(index)]);
    });

    // 3. A divider.
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    // 4. The tabs' content; the Adjust tab is the form of sections.
    auto* formLayout = new QVBoxLayout(formContent_);
    formLayout->setContentsMargins(12, 8, 12, 12);
    formLayout->setSpacing(6);
    for (const auto panel : panels) {
        // The callback looks up openSettings_ when it is called, not now, so it may be set after
        // construction; until then the call does nothing.
        auto* section = new CollapsibleSection(title(panel), makePanelView(panel, session_, [this] {
            if (openSettings_) openSettings_();
        }), formContent_);
        section->setObjectName(QString::fromStdString(veldra::rawValue(panel)));
        sections_[panel] = section;
        formLayout->addWidget(section);
        // A click only asks. The state stores the wish, and the section opens or closes when
        // showExpandedPanels() runs in answer.
        connect(section, &CollapsibleSection::expansionRequested, this,
                [this, panel](bool expanded) { state_.setExpanded(panel, expanded); });
    }
    // The stretch takes up spare height, so collapsed sections stay together at the top.
    formLayout->addStretch(1);
    scrollArea_->setWidget(formContent_);
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollAnimation_->setTargetObject(scrollArea_->verticalScrollBar());
    scrollAnimation_->setPropertyName("value");
    // Text that wraps can settle the form's height only after the scroll began: the end goes as
    // far as the form then scrolls.
    connect(scrollAnimation_, &QPropertyAnimation::finished, this, [this] {
        // Clamps again against the range as it is now. If the section lies at 900 and the maximum
        // was 700 at the start but is 800 now, the bar moves on from 700 to 800. A bar that is no
        // longer at the animation's end was moved by something else and is left there.
        const auto panel = state_.revealedPanel();
        auto* bar = scrollArea_->verticalScrollBar();
        if (panel && bar->value() == scrollAnimation_->endValue().toInt())
            bar->setValue(std::clamp(sections_.at(*panel)->y(), bar->minimum(), bar->maximum()));
    });
    // Pages are added in the order of the tab bar, so one index serves both. Adding the scroll
    // area, which was created without a parent, also gives it its owner.
    for (const auto tab : tabs)
        tabs_->addWidget(tab == InspectorTab::adjust ? scrollArea_ : makeTabView(tab, session_, model_));
    layout->addWidget(tabs_, 1);

    // Disabling the form's content blocks the sections until the photo is loaded, while the tab
    // bar and the scroll bar keep working.
    formContent_->setEnabled(session_->isLoaded());
    connect(session_.get(), &EditorSession::isLoadedChanged, this,
            [this] { formContent_->setEnabled(session_->isLoaded()); });
    connect(session_.get(), &EditorSession::toolChanged, this, [this] { revealPanel(session_->tool()); });
    connect(&state_, &InspectorState::tabChanged, this, &InspectorView::showTab);
    connect(&state_, &InspectorState::expandedPanelsChanged, this, &InspectorView::showExpandedPanels);
    // The state has sent no signal yet, so the stored tab and panels are applied once by hand.
    showTab();
    showExpandedPanels();
}

InspectorView::~InspectorView() = default;

// The enum's number serves as page index, which holds while the EnumCases list names the tabs in
// the enum's order.
QWidget* InspectorView::tabContent(InspectorTab tab) const { return tabs_->widget(int(tab)); }

void InspectorView::revealPanel(EditorTool tool) {
    // Must be read before the state changes, since revealing may switch the tab. A form already in
    // view scrolls smoothly; one that just appears jumps to its place.
    const bool formWasShown = isVisible() && state_.tab() == InspectorTab::adjust;
    // The state switches the tab before it expands the panel. Without the flag showTab() would
    // scroll in between, to the panel revealed before and with the old layout; the one scroll
    // below replaces it.
    revealing_ = true;
    state_.revealPanel(tool);
    revealing_ = false;
    scrollToRevealed(formWasShown);
}

void InspectorView::showTab() {
    const auto tab = state_.tab();
    const int index = int(std::find(tabs.begin(), tabs.end(), tab) - tabs.begin());
    tabBar_->setCurrentIndex(index);
    // Has to be worked out before the stack changes page, as afterwards the two indexes are equal.
    const bool formComesIntoView = tab == InspectorTab::adjust && tabs_->currentIndex() != index;
    tabs_->setCurrentIndex(index);
    // Covers a return to the Adjust tab by hand: the form goes back to the last revealed panel
    // without animation.
    if (formComesIntoView && !revealing_) scrollToRevealed(false);
}

void InspectorView::showExpandedPanels() {
    const QString storage = state_.expandedStorage();
    // The text is read once and applied to all sections, so they agree on one state of the
    // setting.
    for (const auto& [panel, section] : sections_) section->setExpanded(InspectorState::isExpanded(storage, panel));
}

void InspectorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A reveal made while the inspector was hidden was skipped by scrollToRevealed() and is
    // carried out here.
    if (state_.tab() == InspectorTab::adjust) scrollToRevealed(false);
}

void InspectorView::scrollToRevealed(bool animated) {
    const auto panel = state_.revealedPanel();
    if (!panel || !isVisible() || state_.tab() != InspectorTab::adjust) return;
    // The expansion just made must be laid out before the section's place is known.
    formContent_->layout()->activate();
    // The flag is already set; the call is repeated because QScrollArea then resizes the form and
    // updates the bar's range at once, and the clamp below needs that range.
    scrollArea_->setWidgetResizable(true);
    auto* bar = scrollArea_->verticalScrollBar();
    // A section near the end may not reach the top: with its place at 1400 and a maximum of 900
    // the target is 900.
    const int target = std::clamp(sections_.at(*panel)->y(), bar->minimum(), bar->maximum());
    // A scroll still running would go on writing its own values over the new target, even after a
    // plain jump.
    scrollAnimation_->stop();
    if (!animated) {
        bar->setValue(target);
        return;
    }
    // Starts from where the bar is now, so a scroll that replaces a running one continues without
    // a jump.
    scrollAnimation_->setStartValue(bar->value());
    scrollAnimation_->setEndValue(target);
    scrollAnimation_->start();
}

} // namespace vodaz
