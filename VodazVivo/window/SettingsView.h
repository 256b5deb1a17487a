#pragma once

// The settings window: the tabs "General" and "AI Agents", the selected one stored under
// "SettingsPane" (a value that names neither reads as General), so a writer of that key
// before opening picks the tab. The window is titled and sized after the selected tab.

#include <memory>

#include <QWidget>

#include "recipe/RawValue.h"

class QTabBar;
class QVBoxLayout;

namespace tessaly {
class CoreMLDenoiser;
}

namespace vodaz {

class AppModel;
class GeneralSettingsView;

enum class SettingsPane { general, agents };

class SettingsView final : public QWidget {
    Q_OBJECT

public:
    static constexpr auto paneKey = "SettingsPane";
    // The stored pane; General for anything else.
    static SettingsPane storedPane();

    SettingsView(AppModel& model, std::shared_ptr<tessaly::CoreMLDenoiser> denoiser, QWidget* parent = nullptr);

    QTabBar* tabs() const { return tabs_; }
    QWidget* currentPane() const { return current_; }
    GeneralSettingsView* general() const { return general_; }

private:
    void showPane(SettingsPane pane);

    QTabBar* tabs_;
    QVBoxLayout* layout_;
    GeneralSettingsView* general_;
    QWidget* agents_;
    QWidget* current_ = nullptr;
};

} // namespace vodaz

template <>
struct veldra::EnumCases<vodaz::SettingsPane> {
    static constexpr std::array values{
        std::pair{vodaz::SettingsPane::general, std::string_view{"general"}},
        std::pair{vodaz::SettingsPane::agents, std::string_view{"agents"}},
    };
};
