/*
 * Turns the application's tool catalogue and responses into the JSON shapes MCP clients expect,
 * and supplies the version and instruction text for the handshake. Nothing here does any I/O or
 * keeps state that changes: the functions build values and leave sending them to the caller.
 */
#include "vodaz-mcp/VodazMCP.h"

#include "Olvani/AgentToolCatalog.h"

namespace vodaz::VodazMCP {

using olvani::JSONValue;

std::string version() {
#ifdef VODAZ_VERSION
    // The size of a string literal counts its terminator, so an empty macro gives 1 and falls
    // through to the default, while "2.3" gives 4 and is used.
    if (sizeof(VODAZ_VERSION) > 1) return VODAZ_VERSION;
#endif
    return "1.0.0";
}

const std::string& instructions() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid. The text names tools and their arguments literally, so a rename in the catalogue has
    // to be repeated here. The ~ delimiter lets it contain a parenthesis followed by a quote.
    static const std::string text =
        R"~(Vodaz is a RAW photo editor; every menu command, toolbar button and inspector control has a tool. The tools are stateless: every photo tool names its photo explicitly (path, or paths for several photos), and its effect never depends on an earlier call or on what the app shows. Always pass path(s); there is no "current photo" or selection to fall back to. Find photos with list_photos {folder}; inspect one with get_photo_info, get_analysis, render_preview and get_recipe {path}; edit it with update_recipe (any slider or toggle), auto_adjust, recover_dynamic_range, auto_straighten, set_white_balance, apply_tone_curve_preset, transform (rotate, flip, crop ratio), edit_mask (gradients, brush, luminance/color range, sky, subject; mask ids are per photo), edit_point_color (change one color picked in the photo) and targeted_adjust (change the color at a point in the Color Mixer or as a point color), apply_preset, paste_settings {source, paths}, jump_to_history, reset_all_edits, undo / redo {path}. A photo doesn't have to be opened first: each edit is one step in that photo's own history, saved non-destructively next to it, and undo/redo/jump_to_history act on that photo only. Cull with assess_photos {paths} (read-only: sharpness, exposure, faces and near-duplicate groups), then rate with set_rating {paths}; output with export (File › Export…; quick_convert is its alias that starts from the sheet's last settings), save_jpeg (full-size JPEG next to each original) and merge_hdr {paths}; manage presets with manage_preset; read memory cards with list_devices, show_device and copy_from_device (cards are never written to). open_folder, open_photo, select_photos and set_view only change what the user sees; get_state reports it.)~";
    return text;
}

JSONValue tools() {
    JSONValue::Array list;
    for (const auto& tool : olvani::AgentToolCatalog::tools()) {
        const bool readOnly = !tool.mutates;
        JSONValue::Object annotations;
        annotations["title"] = tool.title;
        annotations["readOnlyHint"] = readOnly;
        annotations["destructiveHint"] = tool.destructive;
        // Only read-only tools are declared repeatable. A tool that mutates gets false for both
        // readOnlyHint and idempotentHint, even if repeating it would change nothing more.
        annotations["idempotentHint"] = readOnly;
        annotations["openWorldHint"] = false;
        JSONValue::Object description;
        description["name"] = tool.name;
        description["title"] = tool.title;
        description["description"] = tool.description;
        description["inputSchema"] = tool.inputSchema;
        description["annotations"] = std::move(annotations);
        list.emplace_back(std::move(description));
    }
    return list;
}

JSONValue toolResult(const olvani::AgentResponse& response) {
    JSONValue::Array content;
    // Items keep the order of the response, so text and images stay interleaved as the application
    // sent them.
    for (const auto& item : response.content) {
        JSONValue::Object entry;
        if (const auto* text = item.textValue()) {
            entry["type"] = "text";
            entry["text"] = *text;
        } else if (const auto* image = item.imageValue()) {
            entry["type"] = "image";
            entry["data"] = image->base64;
            entry["mimeType"] = image->mimeType;
        }
        content.emplace_back(std::move(entry));
    }
    JSONValue::Object result;
    result["content"] = std::move(content);
    // A failed call is still a normal result with this flag set, so its content, such as the error
    // text, reaches the client like any other output.
    result["isError"] = response.isError;
    return result;
}

}  // namespace vodaz::VodazMCP
