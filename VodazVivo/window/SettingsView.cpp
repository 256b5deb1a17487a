/*
 * Shows one of two settings panes under a tab bar, with the settings store as the single source of
 * the selection. A tab click only writes the pane's raw value to the store. The store's
 * valueChanged then leads to showPane, so a click and a write from elsewhere take the same path.
 * Both panes are built up front and stay alive while hidden.
 */
#include "VodazVivo/window/SettingsView.h"

#include <QSignalBlocker>
#include <QTabBar>
#include <QVBoxLayout>

#include "VodazVivo/agent-service/widgets/AgentSettingsView.h"
#include "VodazVivo/window/GeneralSettingsView.h"
#include "platform/settings/SettingsStore.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

namespace {

platform::settings::SettingsStore& store() { return platform::settings::SettingsStore::shared(); }

} // namespace

SettingsPane SettingsView::storedPane() {
    return veldra::fromRawValue<SettingsPane>(store().text(QString::fromLatin1(paneKey)).toStdString())
        .value_or(SettingsPane::general);
}

SettingsView::SettingsView(AppModel& model, std::shared_ptr<tessaly::CoreMLDenoiser> denoiser, QWidget* parent)
    : QWidget(parent, Qt::Window), tabs_(new QTabBar(this)), layout_(new QVBoxLayout(this)) {
    // Only the selected pane is laid out, so the window takes its size.
    layout_->setSizeConstraint(QLayout::SetFixedSize);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(tabs_);
    general_ = new GeneralSettingsView(std::move(denoiser), this);
    agents_ = new AgentSettingsView(model, this);
    agents_->setFixedSize(560, 640);
    general_->hide();
    agents_->hide();
    tabs_->setExpanding(false);
    tabs_->addTab(platform::symbols::icon("gearshape"), tr("General"));
    tabs_->addTab(platform::symbols::icon("sparkles"), tr("AI Agents"));

    // Connected only after the tabs are added: the first addTab already changes the current index,
    // which would overwrite a stored "agents" with "general".
    connect(tabs_, &QTabBar::currentChanged, this, [](int index) {
        const auto pane = index == 1 ? SettingsPane::agents : SettingsPane::general;
        store().setValue(QString::fromLatin1(paneKey), QString::fromStdString(veldra::rawValue(pane)));
    });
    connect(&store(), &platform::settings::SettingsStore::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String(paneKey)) showPane(storedPane());
    });
    showPane(storedPane());
}

void SettingsView::showPane(SettingsPane pane) {
    const int index = pane == SettingsPane::agents ? 1 : 0;
    QWidget* shown = pane == SettingsPane::agents ? agents_ : general_;
    {
        // Without the blocker, following the store would write back to it through currentChanged.
        const QSignalBlocker blocker(tabs_);
        tabs_->setCurrentIndex(index);
    }
    // The pane already in the layout is left alone, so a repeated value causes no relayout.
    if (current_ != shown) {
        if (current_) {
            layout_->removeWidget(current_);
            current_->hide();
        }
        layout_->addWidget(shown);
        shown->show();
        current_ = shown;
    }
    setWindowTitle(tabs_->tabText(index));
}

} // namespace vodaz
