#pragma once

// The AI Agents settings pane. For now an empty pane of its fixed size.

#include <QWidget>

namespace vodaz {

class AppModel;

class AgentSettingsView final : public QWidget {
    Q_OBJECT

public:
    AgentSettingsView(AppModel& model, QWidget* parent = nullptr);
};

} // namespace vodaz
