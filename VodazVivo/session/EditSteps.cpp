#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

// First form: history and save only; undo actions come with the live-edit work.
void EditorSession::commit(const std::string& label) {
    const auto before = history_;
    history_.commit(recipe_, label);
    if (history_ == before) return;
    Q_EMIT historyChanged();
    scheduleSave(false);
}

void EditorSession::applyEdit(veldra::EditRecipe recipe, const std::string& label) {
    if (recipe == recipe_) return;
    setRecipe(std::move(recipe));
    smartBase_.reset();
    commit(label);
    requestPreview(false);
    ensureMattesIfNeeded();
}

} // namespace vodaz
