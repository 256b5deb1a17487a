#pragma once

// The views of the window's areas, placed in the window: the toolbar's items, the library grid
// with its toolbar items, the editor's canvas with its on-photo tools, the inspector and the
// filmstrip; and the real agent tools behind agent access. `main` and the window tests assemble
// the same window.

namespace vodaz {

class AppModel;
class ContentView;
class WindowDialogs;

void installViews(ContentView& window, AppModel& model, WindowDialogs& dialogs);
// Before the window first shows: its start-up task may turn agent access on.
void installAgentTools(AppModel& model);

} // namespace vodaz
