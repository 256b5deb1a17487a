#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

// First form: the analysis and the mattes come with the automatic-task and mask work.
QCoro::Task<> EditorSession::analyze() { co_return; }
QCoro::Task<> EditorSession::ensureMattes(bool, bool) { co_return; }
void EditorSession::ensureMattesIfNeeded() {}

} // namespace vodaz
