/*
 * Keeps the selected tab and the expanded panels as text in the shared settings store and works
 * out which panel belongs to a canvas tool. Nothing is cached: getters parse the stored text on
 * each call, and setters write it without raising a signal of their own. The change signals come
 * back from the store's valueChanged, so a write made here and one made elsewhere reach listeners
 * by the same path. The revealed panel is the exception, held in a member and announced directly.
 */
#include "VodazVivo/panels/InspectorState.h"

#include <algorithm>

#include <QCoreApplication>
#include <QStringList>

#include "platform/settings/SettingsStore.h"

namespace vodaz {

namespace {

platform::settings::SettingsStore& store() { return platform::settings::SettingsStore::shared(); }

QString rawText(InspectorPanel panel) { return QString::fromStdString(veldra::rawValue(panel)); }

// Empty parts are dropped, so "light,,color," reads as two entries and an empty text as none.
QStringList entries(const QString& storage) { return storage.split(u',', Qt::SkipEmptyParts); }

} // namespace

QString title(InspectorTab tab) {
    switch (tab) {
    case InspectorTab::adjust: return QCoreApplication::translate("InspectorTab", "Adjust");
    case InspectorTab::presets: return QCoreApplication::translate("InspectorTab", "Presets");
    case InspectorTab::history: return QCoreApplication::translate("InspectorTab", "History");
    }
    // Reached only by a value outside the enumerators. With no default in the switch, a compiler
    // can warn when a new tab lacks a title.
    return {};
}

QString title(InspectorPanel panel) {
    switch (panel) {
    case InspectorPanel::smart: return QCoreApplication::translate("InspectorPanel", "Smart Adjustments");
    case InspectorPanel::light: return QCoreApplication::translate("InspectorPanel", "Light");
    case InspectorPanel::toneCurve: return QCoreApplication::translate("InspectorPanel", "Tone Curve");
    case InspectorPanel::color: return QCoreApplication::translate("InspectorPanel", "Color");
    case InspectorPanel::effects: return QCoreApplication::translate("InspectorPanel", "Effects");
    case InspectorPanel::detail: return QCoreApplication::translate("InspectorPanel", "Detail");
    case InspectorPanel::optics: return QCoreApplication::translate("InspectorPanel", "Optics");
    case InspectorPanel::geometry: return QCoreApplication::translate("InspectorPanel", "Geometry");
    case InspectorPanel::masks: return QCoreApplication::translate("InspectorPanel", "Masks");
    case InspectorPanel::raw: return QCoreApplication::translate("InspectorPanel", "RAW Engine");
    case InspectorPanel::info: return QCoreApplication::translate("InspectorPanel", "Info");
    }
    return {};
}

std::optional<InspectorPanel> panelFor(EditorTool tool) {
    switch (tool) {
    case EditorTool::crop: return InspectorPanel::geometry;
    case EditorTool::mask: return InspectorPanel::masks;
    case EditorTool::whiteBalancePicker: return InspectorPanel::light;
    case EditorTool::colorTarget: return InspectorPanel::color;
    // No panel makes revealPanel() forget the last one while the tab and the expansion stay as
    // they are.
    case EditorTool::none: return std::nullopt;
    }
    return std::nullopt;
}

InspectorState::InspectorState(QObject* parent) : QObject(parent) {
    // The store reports every key, so the two kept here are picked out by name.
    connect(&store(), &platform::settings::SettingsStore::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String(tabKey)) Q_EMIT tabChanged();
        if (key == QLatin1String(expandedKey)) Q_EMIT expandedPanelsChanged();
    });
}

InspectorTab InspectorState::tab() const {
    // Text that names no tab falls back to adjust for this reading; the stored value is left
    // alone.
    return veldra::fromRawValue<InspectorTab>(store().text(tabKey).toStdString()).value_or(InspectorTab::adjust);
}

void InspectorState::setTab(InspectorTab tab) {
    store().setValue(tabKey, QString::fromStdString(veldra::rawValue(tab)));
}

QString InspectorState::expandedStorage() const {
    // A missing key and an empty text differ: the first gives the default panels, the second means
    // that all are collapsed. Testing the text for emptiness instead would reopen the defaults
    // after the last panel is closed.
    if (!store().contains(expandedKey)) return QString::fromLatin1(defaultExpanded);
    return store().text(expandedKey);
}

bool InspectorState::isExpanded(InspectorPanel panel) const { return isExpanded(expandedStorage(), panel); }

void InspectorState::setExpanded(InspectorPanel panel, bool expanded) {
    // Starts from the default when nothing is stored, so the first change also writes the default
    // panels it keeps.
    store().setValue(expandedKey, withExpanded(expandedStorage(), panel, expanded));
}

bool InspectorState::isExpanded(const QString& storage, InspectorPanel panel) {
    // Compares whole entries, case included, so "tone" does not expand "toneCurve".
    return entries(storage).contains(rawText(panel));
}

QString InspectorState::withExpanded(const QString& storage, InspectorPanel panel, bool expanded) {
    QStringList list = entries(storage);
    // Removing first serves both directions and keeps a second expansion from adding a duplicate.
    // Expanding masks in "smart,light,color" gives "color,light,masks,smart".
    list.removeAll(rawText(panel));
    if (expanded) list.append(rawText(panel));
    // By code point: UTF-16 order differs from it beyond U+FFFF.
    std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    // std::unique drops only equal neighbours, so it has to follow the sort. It clears duplicates
    // of other entries that were already in the text.
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list.join(u',');
}

void InspectorState::revealPanel(EditorTool tool) {
    const auto panel = panelFor(tool);
    if (panel) {
        // Tab and expansion are written before the signal below, so its listeners read settings
        // that already include the panel.
        setTab(InspectorTab::adjust);
        setExpanded(*panel, true);
    }
    // Choosing a tool for the same panel again still reopens the tab and the panel above, but
    // raises no second signal.
    if (revealedPanel_ == panel) return;
    revealedPanel_ = panel;
    Q_EMIT revealedPanelChanged();
}

} // namespace vodaz
