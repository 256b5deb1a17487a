#pragma once

// The inspector's rules without pixels: its tabs and collapsible panels, the selected tab and
// the expanded panels kept in the settings "InspectorTab" and "ExpandedPanels" (through the
// shared settings store, so a write from anywhere shows at once), and the panel revealed for a
// canvas tool. InspectorView draws it. Main thread only.
//
// "ExpandedPanels" lists raw values joined by ",": reading splits at every ",", drops empty
// entries and matches raw values exactly; entries that name no panel are ignored on reading and
// kept on writing; a written value is sorted by code point without duplicates or empty entries.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include <QObject>
#include <QString>

#include "VodazVivo/session/EditorTypes.h"
#include "recipe/RawValue.h"

namespace vodaz {

enum class InspectorTab { adjust, presets, history };
enum class InspectorPanel { smart, light, toneCurve, color, effects, detail, optics, geometry, masks, raw, info };

// The localized tab title: "Adjust", "Presets", "History".
QString title(InspectorTab tab);
// The localized section header: "Smart Adjustments", "Light", ... "Info".
QString title(InspectorPanel panel);
// The panel a canvas tool belongs to; none for no tool.
std::optional<InspectorPanel> panelFor(EditorTool tool);

class InspectorState final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* tabKey = "InspectorTab";
    static constexpr const char* expandedKey = "ExpandedPanels";
    static constexpr const char* defaultExpanded = "smart,light,color";

    explicit InspectorState(QObject* parent = nullptr);

    // A missing or unknown stored value reads as adjust.
    InspectorTab tab() const;
    void setTab(InspectorTab tab);

    bool isExpanded(InspectorPanel panel) const;
    void setExpanded(InspectorPanel panel, bool expanded);
    // The stored text, or the default when none is stored.
    QString expandedStorage() const;

    // The panel last revealed for a tool; never stored.
    std::optional<InspectorPanel> revealedPanel() const { return revealedPanel_; }
    // For a tool with a panel: the Adjust tab, the panel expanded, then revealed. For no tool:
    // nothing revealed, nothing else changed.
    void revealPanel(EditorTool tool);

    // The rules on the stored text, for any text.
    static bool isExpanded(const QString& storage, InspectorPanel panel);
    static QString withExpanded(const QString& storage, InspectorPanel panel, bool expanded);

Q_SIGNALS:
    void tabChanged();
    void expandedPanelsChanged();
    void revealedPanelChanged();

private:
    std::optional<InspectorPanel> revealedPanel_;
};

} // namespace vodaz

template <>
struct veldra::EnumCases<vodaz::InspectorTab> {
    static constexpr std::array values{
        std::pair{vodaz::InspectorTab::adjust, std::string_view{"adjust"}},
        std::pair{vodaz::InspectorTab::presets, std::string_view{"presets"}},
        std::pair{vodaz::InspectorTab::history, std::string_view{"history"}},
    };
};

template <>
struct veldra::EnumCases<vodaz::InspectorPanel> {
    static constexpr std::array values{
        std::pair{vodaz::InspectorPanel::smart, std::string_view{"smart"}},
        std::pair{vodaz::InspectorPanel::light, std::string_view{"light"}},
        std::pair{vodaz::InspectorPanel::toneCurve, std::string_view{"toneCurve"}},
        std::pair{vodaz::InspectorPanel::color, std::string_view{"color"}},
        std::pair{vodaz::InspectorPanel::effects, std::string_view{"effects"}},
        std::pair{vodaz::InspectorPanel::detail, std::string_view{"detail"}},
        std::pair{vodaz::InspectorPanel::optics, std::string_view{"optics"}},
        std::pair{vodaz::InspectorPanel::geometry, std::string_view{"geometry"}},
        std::pair{vodaz::InspectorPanel::masks, std::string_view{"masks"}},
        std::pair{vodaz::InspectorPanel::raw, std::string_view{"raw"}},
        std::pair{vodaz::InspectorPanel::info, std::string_view{"info"}},
    };
};
