/*
 * Declares the widget that owns the settings model and shows it, with pointers to the parts that
 * change after construction.
 */
#pragma once

// The AI Agents tab of the settings window: a thin view over AgentSettingsModel.

#include "VodazVivo/agent-service/AgentSettingsModel.h"

#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace vodaz {

class AppModel;

class AgentSettingsView final : public QWidget {
    Q_OBJECT

public:
    explicit AgentSettingsView(AppModel& model, QWidget* parent = nullptr);

    AgentSettingsModel& settings() { return *settings_; }

private:
    void refresh();
    void buildInstructions();

    AgentSettingsModel* settings_;
    QCheckBox* enabled_;
    QLabel* statusIcon_;
    QLabel* statusTitle_;
    QLabel* statusNote_;
    QLabel* lastUsedPrefix_;
    QLabel* lastUsedTool_;
    QLabel* lastUsedTime_;
    QWidget* lastUsed_;
    QButtonGroup* clients_;
    QVBoxLayout* instructions_;
    // The client the shown instructions belong to; empty until the first build.
    std::optional<AgentClient> builtClient_;
    // In the order of the code blocks, so an index here is the model's block number. Emptied and
    // refilled by `buildInstructions()`.
    std::vector<QAbstractButton*> copyButtons_;
};

} // namespace vodaz
