#pragma once

// What the window shows, for get_state: the mode, the open folder, the editor's photo and view,
// the open card, undo, presets, the settings clipboard, recent folders, a running batch, the
// view settings and three preferences. Reads only; built afresh for each call on the main
// thread, so one call sees one consistent state.

#include "Olvani/JSONValue.h"

namespace vodaz {

class AppModel;
class DeviceGalleryModel;
class EditorSession;

olvani::JSONValue stateSnapshot(const AppModel& model);
olvani::JSONValue editorState(const EditorSession& session);
olvani::JSONValue deviceState(const DeviceGalleryModel& gallery);

} // namespace vodaz
