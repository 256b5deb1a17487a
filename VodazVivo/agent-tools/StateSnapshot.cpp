/*
 * Gathers the app's current state into one JSON object by calling getters and reading stored
 * settings. stateSnapshot builds the top level and hands the library, the editor and the device to
 * functions of their own, while small helpers turn paths, counts and enums into JSON values. Parts
 * that may be missing, such as the editor, the device or a running batch, are left out rather than
 * written as null, so a reader must test for the key. getState wraps the result as a text reply.
 */
#include "VodazVivo/agent-tools/StateSnapshot.h"

#include "VodazVivo/agent-tools/AgentToolbox.h"

#include "Tessaly/render/CoreMLDenoiser.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/app/UndoState.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/settings/SettingsStore.h"
#include "platform/undo/UndoManager.h"

#include <cmath>

namespace vodaz {

namespace {

using olvani::JSONValue;
using Object = JSONValue::Object;
using Array = JSONValue::Array;

JSONValue text(const std::string& value) { return JSONValue(value); }
JSONValue text(const QString& value) { return JSONValue(value.toStdString()); }
JSONValue integer(std::int64_t value) { return JSONValue(static_cast<double>(value)); }

JSONValue paths(const std::vector<std::filesystem::path>& urls) {
    Array list;
    for (const auto& url : urls) list.push_back(text(url.string()));
    return JSONValue(std::move(list));
}

// Half away from zero; a non-finite fraction reads as 100 %.
double percent(double fraction) { return std::isfinite(fraction) ? std::round(fraction * 100) : 100.0; }

// The strings are part of the reply's format, separate from the enumerators' own names. The
// switches have no default, so a compiler that warns about unhandled enumerators points out a new
// one; the empty string after them is for values outside the enum.
const char* name(LibrarySort sort) {
    switch (sort) {
    case LibrarySort::captureTime: return "capture_time";
    case LibrarySort::fileName: return "file_name";
    case LibrarySort::rating: return "rating";
    }
    return "";
}

// An unset filter is “any”; PhotoFlag::none is a filter value of its own and reads “unflagged”.
const char* flagName(const std::optional<veldra::PhotoFlag>& flag) {
    if (!flag) return "any";
    switch (*flag) {
    case veldra::PhotoFlag::none: return "unflagged";
    case veldra::PhotoFlag::pick: return "pick";
    case veldra::PhotoFlag::reject: return "reject";
    }
    return "";
}

const char* name(EditorTool tool) {
    switch (tool) {
    case EditorTool::none: return "none";
    case EditorTool::crop: return "crop";
    case EditorTool::mask: return "mask";
    case EditorTool::whiteBalancePicker: return "white_balance";
    case EditorTool::colorTarget: return "color_target";
    }
    return "";
}

const char* name(CompareMode mode) {
    switch (mode) {
    case CompareMode::off: return "off";
    case CompareMode::sideBySide: return "side_by_side";
    case CompareMode::split: return "split";
    }
    return "";
}

const char* name(tessaly::MediaFilter filter) {
    switch (filter) {
    case tessaly::MediaFilter::all: return "all";
    case tessaly::MediaFilter::raw: return "raw";
    case tessaly::MediaFilter::jpeg: return "jpeg";
    }
    return "";
}

JSONValue libraryState(const LibraryModel& library) {
    Object state;
    if (library.folder()) state["folder"] = text(library.folder()->string());
    state["photoCount"] = integer(static_cast<std::int64_t>(library.assets().size()));
    state["visibleCount"] = integer(static_cast<std::int64_t>(library.visibleAssets().size()));
    state["loading"] = JSONValue(library.isLoading() || library.isLoadingDetails());
    state["selection"] = paths(library.selectedURLs());
    if (library.focusedURL()) state["focused"] = text(library.focusedURL()->string());
    state["sort"] = text(std::string(name(library.sort())));
    state["filterRating"] = integer(library.filter().minimumRating);
    state["filterFlag"] = text(std::string(flagName(library.filter().flag)));
    state["filterFileType"] = text(library.filter().fileType ? tessaly::id(*library.filter().fileType) : "all");
    return JSONValue(std::move(state));
}

} // namespace

JSONValue editorState(const EditorSession& session) {
    Object state;
    state["photo"] = text(session.url().string());
    state["loaded"] = JSONValue(session.isLoaded());
    Array history;
    for (const auto& entry : session.history().entries()) history.push_back(text(entry.label));
    state["history"] = JSONValue(std::move(history));
    state["historyPosition"] = integer(session.history().currentIndex());
    state["canResetAll"] = JSONValue(session.canResetAll());
    state["tool"] = text(std::string(name(session.tool())));
    state["zoom"] = text(session.canvas().zoom.label());
    state["compare"] = text(std::string(name(session.compareMode())));
    state["showOriginal"] = JSONValue(session.showingOriginal());
    const ClippingSettings& clipping = session.clipping();
    state["highlightClipping"] = JSONValue(clipping.showHighlights);
    state["shadowClipping"] = JSONValue(clipping.showShadows);
    state["zebra"] = JSONValue(clipping.zebra);
    state["heatmap"] = JSONValue(clipping.heatmap);
    // percent rounds before the cast cuts off decimals: 0.29 * 100 comes out just under 29 in
    // binary and would otherwise become 28. It also turns a non-finite threshold into 100, which
    // the cast could not handle.
    state["threshold"] = integer(static_cast<std::int64_t>(percent(clipping.highlightThreshold)));
    state["extendedDynamicRange"] = JSONValue(session.extendedDynamicRange());
    state["maskOverlay"] = JSONValue(session.showMaskOverlay());
    if (session.selectedMaskID()) state["selectedMask"] = text(session.selectedMaskID()->uuidString());
    Array masks;
    // The id's text holds no space, so a reader can split at the first one even when the mask's
    // name contains more.
    for (const auto& mask : session.recipe().masks) masks.push_back(text(mask.id.uuidString() + " " + mask.name));
    state["masks"] = JSONValue(std::move(masks));
    if (session.notice()) state["notice"] = text(*session.notice());
    return JSONValue(std::move(state));
}

JSONValue deviceState(const DeviceGalleryModel& gallery) {
    Object state;
    state["name"] = text(gallery.volume().name);
    state["path"] = text(gallery.volume().url.string());
    state["scanning"] = JSONValue(gallery.isScanning());
    state["gone"] = JSONValue(gallery.isGone());
    state["needsAccess"] = JSONValue(gallery.needsAccess());
    // Whole shots the gallery shows; a pair counts once under every filter.
    state["photoCount"] = integer(static_cast<std::int64_t>(gallery.shownItems().size()));
    state["filter"] = text(std::string(name(gallery.filter())));
    Array selection;
    // An item may be a pair of files; only its primary file is listed, which gives one path per
    // selected shot.
    for (const auto& item : gallery.selectedItems()) selection.push_back(text(item.primary().url.string()));
    state["selection"] = JSONValue(std::move(selection));
    return JSONValue(std::move(state));
}

JSONValue stateSnapshot(const AppModel& model) {
    auto& settings = platform::settings::SettingsStore::shared();
    Object state;
    // The enum says develop where the reply says “edit”, the word title() also shows; any other
    // mode reads “library”.
    state["mode"] = text(std::string(model.mode() == AppMode::develop ? "edit" : "library"));
    state["library"] = libraryState(model.library());
    if (model.editor()) state["editor"] = editorState(*model.editor());
    if (model.device()) state["device"] = deviceState(*model.device());
    const platform::undo::UndoManager* undo = model.undoManager();
    // There may be no undo manager; both flags are then false.
    state["canUndo"] = JSONValue(undo && undo->canUndo());
    state["canRedo"] = JSONValue(undo && undo->canRedo());
    state["undoTitle"] = text(model.undoState().undoTitle());
    state["redoTitle"] = text(model.undoState().redoTitle());
    Array presets;
    for (const auto& preset : model.presets()) presets.push_back(text(preset.name));
    state["presets"] = JSONValue(std::move(presets));
    // Only the names of the copied categories go out, not the settings' values.
    if (model.clipboard()) {
        Array categories;
        // The set is ordered as the categories are declared.
        for (const auto category : model.clipboard()->categories) categories.push_back(text(veldra::rawValue(category)));
        state["clipboard"] = JSONValue(std::move(categories));
    }
    state["recentFolders"] = paths(LibraryModel::recentFolderList().load());
    // AppModel creates a controller at the start, so its presence alone does not mean that work is
    // going on; isRunning decides. “running” is therefore never false here: an idle batch has no
    // key at all.
    if (model.batch() && model.batch()->isRunning()) {
        Object batch;
        batch["title"] = text(model.batch()->title());
        batch["running"] = JSONValue(true);
        batch["completed"] = integer(model.batch()->completed());
        batch["total"] = integer(model.batch()->total());
        state["batch"] = JSONValue(std::move(batch));
    }
    // Reads a switch that is on unless it was stored as off. A real boolean is returned as it is;
    // otherwise only the exact text “false” gives false. A key never stored gives an empty string
    // and so true, and the text “0” is true as well.
    auto storedBool = [&](const char* key) {
        const QVariant value = settings.value(key);
        if (value.metaType().id() == QMetaType::Bool) return value.toBool();
        const QString written = value.toString();
        return written == u"false" ? false : true;
    };
    state["inspector"] = JSONValue(storedBool("ShowInspector"));
    const QVariant tab = settings.value("InspectorTab");
    // Anything but a stored string, a missing key included, reads as “adjust”.
    state["inspectorTab"] = text(tab.metaType().id() == QMetaType::QString ? tab.toString() : QStringLiteral("adjust"));
    state["filmstrip"] = JSONValue(storedBool("ShowFilmstrip"));
    state["thumbnailSize"] = JSONValue(settings.number("ThumbnailSize").value_or(180.0));
    Object preferences;
    const auto threshold = settings.number("DefaultHighlightThreshold");
    // Stored as a fraction, reported as a percentage: 0.95 becomes 95, and no stored value becomes
    // 100.
    preferences["highlight_warning_threshold"] = JSONValue(threshold ? percent(*threshold) : 100.0);
    // Off unless stored, the reverse of storedBool's default, so the two readers are not
    // interchangeable.
    preferences["extended_dynamic_range"] = JSONValue(settings.boolValue("DefaultExtendedRange", false));
    preferences["neural_denoise_model_installed"] = JSONValue(tessaly::CoreMLDenoiser::shared()->isAvailable());
    state["preferences"] = JSONValue(std::move(preferences));
    return JSONValue(std::move(state));
}

} // namespace vodaz

namespace vodaz {

// The call's arguments are ignored. Nothing is awaited while the snapshot is built, so no other
// work on this thread can change the model halfway.
QCoro::Task<AgentToolbox::Reply> AgentToolbox::getState(ToolCall) {
    co_return textReply(jsonReply(stateSnapshot(model())));
}

} // namespace vodaz
