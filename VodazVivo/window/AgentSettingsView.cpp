/*
 * Fixes the pane at 560 by 640 pixels and keeps no reference to the model.
 */
#include "VodazVivo/window/AgentSettingsView.h"

namespace vodaz {

AgentSettingsView::AgentSettingsView(AppModel&, QWidget* parent) : QWidget(parent) { setFixedSize(560, 640); }

} // namespace vodaz
