/*
 * Joins the tool names an agent can call to the code that runs them. A toolbox is constructed with
 * a list of rows, and its call method searches that list from the top for an exact name, then
 * moves the call into the row's handler and awaits the reply. A handler takes the toolbox and the
 * call, so member functions fit as they are. A name with no row is answered with an error.
 */
#include "VodazVivo/agent-tools/AgentToolbox.h"

namespace vodaz {

// The tools the toolbox runs, one row each, tried in this order. A tool's handler lives with
// its family's other handlers in a file of its own.
const std::vector<AgentToolbox::Row>& AgentToolbox::standardRows() {
    // Built once, on first use, and returned by reference for the life of the program. Names
    // should be unique, since the search stops at the first match. Undo and redo share one method
    // and need lambdas to supply its extra flag, false for undo and true for redo.
    static const std::vector<Row> rows{
        {"get_state", &AgentToolbox::getState},
        {"get_recipe", &AgentToolbox::getRecipe},
        {"list_presets", &AgentToolbox::listPresets},
        {"edit_point_color", &AgentToolbox::editPointColor},
        {"targeted_adjust", &AgentToolbox::targetedAdjust},
        {"list_devices", &AgentToolbox::listDevices},
        {"update_recipe", &AgentToolbox::updateRecipe},
        {"apply_preset", &AgentToolbox::applyPreset},
        {"apply_tone_curve_preset", &AgentToolbox::applyToneCurvePreset},
        {"transform", &AgentToolbox::transform},
        {"auto_adjust", &AgentToolbox::autoAdjust},
        {"recover_dynamic_range", &AgentToolbox::recoverDynamicRange},
        {"set_white_balance", &AgentToolbox::setWhiteBalance},
        {"auto_straighten", &AgentToolbox::autoStraighten},
        {"list_photos", &AgentToolbox::listPhotos},
        {"get_photo_info", &AgentToolbox::getPhotoInfo},
        {"open_folder", &AgentToolbox::openFolder},
        {"recent_folders", &AgentToolbox::recentFolders},
        {"select_photos", &AgentToolbox::selectPhotos},
        {"open_photo", &AgentToolbox::openPhoto},
        {"show_in_finder", &AgentToolbox::showInFinder},
        {"get_analysis", &AgentToolbox::getAnalysis},
        {"render_preview", &AgentToolbox::renderPreview},
        {"assess_photos", &AgentToolbox::assessPhotos},
        {"jump_to_history", &AgentToolbox::jumpToHistory},
        {"reset_all_edits", &AgentToolbox::resetAllEdits},
        {"undo", [](AgentToolbox& toolbox, ToolCall call) { return toolbox.undoOrRedo(std::move(call), false); }},
        {"redo", [](AgentToolbox& toolbox, ToolCall call) { return toolbox.undoOrRedo(std::move(call), true); }},
        {"set_rating", &AgentToolbox::setRating},
        {"copy_settings", &AgentToolbox::copySettings},
        {"paste_settings", &AgentToolbox::pasteSettings},
        {"manage_preset", &AgentToolbox::managePreset},
    };
    return rows;
}

} // namespace vodaz
