#include "VodazVivo/window/SettingsView.h"

#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "VodazVivo/window/AgentSettingsView.h"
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
    : QWidget(parent, Qt::Window), tabs_(new QTabWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
    general_ = new GeneralSettingsView(std::move(denoiser), tabs_);
    tabs_->addTab(general_, platform::symbols::icon("gearshape"), tr("General"));
    tabs_->addTab(new AgentSettingsView(model, tabs_), platform::symbols::icon("sparkles"),
                  tr("AI Agents"));

    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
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
    {
        const QSignalBlocker blocker(tabs_);
        tabs_->setCurrentIndex(index);
    }
    // Only the shown tab counts for the window's size.
    for (int i = 0; i < tabs_->count(); ++i)
        tabs_->widget(i)->setSizePolicy(i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                        i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    setWindowTitle(tabs_->tabText(index));
    adjustSize();
}

} // namespace vodaz
