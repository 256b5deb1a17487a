// The tools that change how things are shown, never a photo: set_view works the view as the
// menus, the toolbar and the canvas do; set_preferences sets the defaults of photos opened later.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "Olvani/AgentToolCatalog.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/library/ThumbnailSize.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/settings/SettingsStore.h"
#include "recipe/UUID.h"

namespace vodaz {

namespace {

using Arguments = AgentToolbox::Arguments;

// Null means the key is absent. The pointer leads into the argument map itself, so it must not
// outlive the call's arguments.
const olvani::JSONValue* value(const Arguments& arguments, std::string_view key) {
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &found->second;
}

// An absent key gives null, which callers take as "option not given". An empty string still counts
// as given, because the test is on the pointer and not on the length.
const std::string* text(const Arguments& arguments, std::string_view key) {
    const auto* found = value(arguments, key);
    return found ? found->stringValue() : nullptr;
}

// Three outcomes: no value when the key is absent or its value is not a boolean, else true or
// false. An explicit false is therefore a change to apply, while a missing flag leaves the setting
// alone.
std::optional<bool> flag(const Arguments& arguments, std::string_view key) {
    const auto* found = value(arguments, key);
    if (!found || !found->boolValue()) return std::nullopt;
    return *found->boolValue();
}

// The catalogue's own conversion decides which JSON values pass as an integer, so the handlers
// here need no rule of their own.
std::optional<std::int64_t> integer(const Arguments& arguments, std::string_view key) {
    const auto* found = value(arguments, key);
    return found ? olvani::AgentToolCatalog::integerArgument(*found) : std::nullopt;
}

const char* words(bool on) { return on ? "true" : "false"; }

platform::settings::SettingsStore& settings() { return platform::settings::SettingsStore::shared(); }

// A percentage as the agent writes it, "98" or "98%": every "%" dropped, the rest one finite
// decimal number in the C locale.
std::optional<double> percentage(std::string_view written) {
    std::string digits;
    std::copy_if(written.begin(), written.end(), std::back_inserter(digits), [](char c) { return c != '%'; });
    double number = 0;
    const auto* end = digits.data() + digits.size();
    const auto [rest, error] = std::from_chars(digits.data(), end, number);
    // The whole remaining text must be consumed: "97.5%" gives 97.5, while "97,5" stops at the
    // comma and gives nothing. A lone "%" leaves no digits, and "inf", which from_chars accepts,
    // falls to the finiteness test.
    if (digits.empty() || error != std::errc() || rest != end || !std::isfinite(number)) return std::nullopt;
    return number;
}

// Rounded half away from zero, written without the locale; + 0.0 turns -0 into 0.
std::string wholeNumber(double number) {
    // Room for the longest result: the largest double has 309 digits before the point, plus a
    // sign, and precision 0 adds no fraction.
    char buffer[400];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, std::round(number) + 0.0, std::chars_format::fixed, 0);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

// Joins the change texts in the order they were applied: "mode edit" and "zoom fit" with the
// ending "." give "Updated: mode edit, zoom fit." Callers handle an empty list themselves, since
// it would leave a bare "Updated: ".
std::string updated(const std::vector<std::string>& changes, std::string_view ending) {
    std::string reply = "Updated: ";
    for (std::size_t index = 0; index < changes.size(); ++index) reply += (index ? ", " : "") + changes[index];
    return reply + std::string(ending);
}

// The options that act on the open editor session, in the catalogue's order.
constexpr std::array editorOptions{"tool",          "zoom",       "compare",   "show_original",
                                   "clipping",      "highlight_clipping",      "shadow_clipping",
                                   "zebra",         "heatmap",    "threshold", "extended_dynamic_range",
                                   "sharpening_mask", "mask_overlay",          "selected_mask"};

// Names without a case here give none, which applyEditorOptions treats as a request to leave the
// current tool.
EditorTool editorTool(std::string_view name) {
    if (name == "crop") return EditorTool::crop;
    if (name == "mask") return EditorTool::mask;
    if (name == "white_balance") return EditorTool::whiteBalancePicker;
    if (name == "color_target") return EditorTool::colorTarget;
    return EditorTool::none;
}

// Names other than the two comparisons turn comparing off.
CompareMode compareMode(std::string_view name) {
    if (name == "split") return CompareMode::split;
    if (name == "side_by_side") return CompareMode::sideBySide;
    return CompareMode::off;
}

// Capture time is the fallback for names without a case.
LibrarySort librarySort(std::string_view name) {
    if (name == "file_name") return LibrarySort::fileName;
    if (name == "rating") return LibrarySort::rating;
    return LibrarySort::captureTime;
}

// No value and PhotoFlag::none differ: "unflagged" asks for photos that carry no flag, while a
// name without a case removes the flag criterion from the filter.
std::optional<veldra::PhotoFlag> flagFilter(std::string_view name) {
    if (name == "pick") return veldra::PhotoFlag::pick;
    if (name == "reject") return veldra::PhotoFlag::reject;
    if (name == "unflagged") return veldra::PhotoFlag::none;
    return std::nullopt;
}

// Compares the name with each type's own id, so the accepted words follow tessaly::id. A name that
// matches none lifts the file type criterion. A new file type must be added to this list before it
// can be filtered by.
std::optional<tessaly::PhotoFileType> fileTypeFilter(std::string_view name) {
    for (const auto type : {tessaly::PhotoFileType::raw, tessaly::PhotoFileType::jpeg, tessaly::PhotoFileType::heif,
                            tessaly::PhotoFileType::png, tessaly::PhotoFileType::tiff})
        if (tessaly::id(type) == name) return type;
    return std::nullopt;
}

// The canvas's new zoom for the argument; throws for text that names none.
ZoomLevel zoomLevel(const std::string& argument, const EditorSession& session) {
    if (argument == "fit") return ZoomLevel::fit();
    if (argument == "fill") return ZoomLevel::fill();
    if (argument == "in" || argument == "out") {
        // Steps start from the percentage the canvas really shows for this image, so "in" and
        // "out" also work while the zoom is fit or fill and has no percentage of its own.
        const double current = session.canvas().zoomPercent(session.displayedImageSize());
        return ZoomLevel::percent(ZoomLevel::steppedPercent(current, argument == "in"));
    }
    const auto number = percentage(argument);
    // Both bounds are allowed: "5" and "800%" pass, "4.9" throws.
    if (!number || *number < 5 || *number > 800)
        throw AgentToolError("zoom must be fit, fill, in, out or a percentage 5...800.");
    return ZoomLevel::percent(*number);
}

// Applies the editor options present, in order, to the session; each adds its change text.
void applyEditorOptions(EditorSession& session, const Arguments& arguments, std::vector<std::string>& changes) {
    // Options take effect one by one, so when a later one throws, the ones before it stay applied
    // and the agent gets the error instead of the change list.
    if (const auto* name = text(arguments, "tool")) {
        const auto tool = editorTool(*name);
        // The session offers a toggle, so the comparison comes first: asking for "crop" while crop
        // is active must not switch it off. The state none is reached by toggling the tool that is
        // active now. The change text is added even when the tool was already right.
        if (tool != session.tool()) session.toggleTool(tool == EditorTool::none ? session.tool() : tool);
        changes.push_back("tool " + *name);
    }
    if (const auto* zoom = text(arguments, "zoom")) {
        // Resolved before the canvas is copied and set, so a bad zoom text throws with the canvas
        // untouched.
        const auto level = zoomLevel(*zoom, session);
        auto canvas = session.canvas();
        canvas.setZoom(level, session.displayedImageSize());
        session.setCanvas(canvas);
        session.requestPreview(false);
        // The label is read back from the session, so after "in" or "out" the reply names the
        // resulting zoom and not the word the agent sent.
        changes.push_back("zoom " + session.canvas().zoom.label());
    }
    if (const auto* mode = text(arguments, "compare")) {
        session.setCompareMode(compareMode(*mode));
        changes.push_back("compare " + *mode);
    }
    if (const auto on = flag(arguments, "show_original")) {
        session.setShowingOriginal(*on);
        changes.push_back(std::string("show original ") + words(*on));
    }
    // Reads the session's current settings, changes the fields of one option and writes them back,
    // so options build on each other. With "clipping" true and "shadow_clipping" false in one
    // call, the first turns both warnings on and the later one turns shadows off again, leaving
    // highlights.
    const auto clipping = [&](const char* key, const char* change, auto set) {
        const auto on = flag(arguments, key);
        if (!on) return;
        auto settings = session.clipping();
        set(settings, *on);
        session.setClipping(settings);
        changes.push_back(std::string(change) + " " + words(*on));
    };
    clipping("clipping", "clipping", [](ClippingSettings& c, bool on) { c.showHighlights = c.showShadows = on; });
    clipping("highlight_clipping", "highlight clipping", [](ClippingSettings& c, bool on) { c.showHighlights = on; });
    clipping("shadow_clipping", "shadow clipping", [](ClippingSettings& c, bool on) { c.showShadows = on; });
    clipping("zebra", "zebra", [](ClippingSettings& c, bool on) { c.zebra = on; });
    clipping("heatmap", "heatmap", [](ClippingSettings& c, bool on) { c.heatmap = on; });
    // Stored as a fraction: "98%" becomes 0.98, and the reply says "threshold 98%". The reply is
    // rounded but the stored value is not: "97.5" is kept as 0.975 and reported as 98%. Text that
    // is no number leaves the threshold as it was and adds no change text.
    if (const auto* threshold = text(arguments, "threshold")) {
        if (const auto number = percentage(*threshold)) {
            auto settings = session.clipping();
            settings.highlightThreshold = *number / 100;
            session.setClipping(settings);
            changes.push_back("threshold " + wholeNumber(*number) + "%");
        }
    }
    // For switches with a setter of their own on the session. A missing flag returns early, so the
    // setter is not called with a default.
    const auto toggle = [&](const char* key, const char* change, void (EditorSession::*set)(bool)) {
        const auto on = flag(arguments, key);
        if (!on) return;
        (session.*set)(*on);
        changes.push_back(std::string(change) + " " + words(*on));
    };
    toggle("extended_dynamic_range", "EDR", &EditorSession::setExtendedDynamicRange);
    toggle("sharpening_mask", "sharpening mask", &EditorSession::setShowSharpeningMask);
    toggle("mask_overlay", "mask overlay", &EditorSession::setShowMaskOverlay);
    // Tests for the key and not for a string, so a null or a number is refused with the same error
    // as an unknown id instead of being passed over.
    if (arguments.contains("selected_mask")) {
        const auto* written = text(arguments, "selected_mask");
        const auto id = written ? veldra::UUID::fromString(*written) : std::nullopt;
        const auto& masks = session.recipe().masks;
        if (!id || std::none_of(masks.begin(), masks.end(), [&](const auto& mask) { return mask.id == *id; }))
            throw AgentToolError("selected_mask must be a mask id of the open photo.");
        session.setSelectedMaskID(*id);
        changes.push_back("selected mask");
    }
}

// Applies the window's and the library's options present; each adds its change text.
void applyWindowOptions(LibraryModel& library, const Arguments& arguments, std::vector<std::string>& changes) {
    // The argument's key doubles as the change text, while the setting is stored under its own
    // name.
    const auto store = [&](const char* key, const char* setting) {
        const auto on = flag(arguments, key);
        if (!on) return;
        settings().setValue(setting, *on);
        changes.push_back(std::string(key) + " " + words(*on));
    };
    store("inspector", "ShowInspector");
    store("filmstrip", "ShowFilmstrip");
    if (const auto* tab = text(arguments, "inspector_tab")) {
        settings().setValue("InspectorTab", QString::fromStdString(*tab));
        changes.push_back("inspector tab " + *tab);
    }
    if (const auto size = integer(arguments, "thumbnail_size")) {
        // An out-of-range size is moved to the nearest bound instead of refused, and the reply
        // gives the clamped figure. It is stored as a double because the thumbnail zoom in setView
        // reads this key as a number.
        const auto points = std::clamp<std::int64_t>(*size, std::int64_t(thumbnail_size::smallest),
                                                     std::int64_t(thumbnail_size::largest));
        settings().setValue(thumbnail_size::key, double(points));
        changes.push_back("thumbnail size " + std::to_string(points));
    }
    if (const auto* sort = text(arguments, "sort")) {
        library.setSort(librarySort(*sort));
        changes.push_back("sort " + *sort);
    }
    // Clearing comes first, so a rating given in the same call still applies.
    if (flag(arguments, "clear_filter").value_or(false)) {
        // Replaces the whole filter with a default one: "clear_filter" with "filter_rating" 3
        // leaves the rating as the one criterion set by the call.
        library.setFilter(LibraryFilter{});
        changes.push_back("filter cleared");
    }
    if (const auto rating = integer(arguments, "filter_rating")) {
        // Each filter option edits a copy of the current filter and sets it back, so the criteria
        // it does not name survive. A rating of 7 becomes 5, and -1 becomes 0.
        auto filter = library.filter();
        filter.minimumRating = std::clamp<std::int64_t>(*rating, 0, 5);
        library.setFilter(filter);
        changes.push_back("filter rating \u2265 " + std::to_string(filter.minimumRating));
    }
    if (const auto* name = text(arguments, "filter_flag")) {
        auto filter = library.filter();
        filter.flag = flagFilter(*name);
        library.setFilter(filter);
        changes.push_back("filter flag " + *name);
    }
    if (const auto* name = text(arguments, "filter_file_type")) {
        auto filter = library.filter();
        filter.fileType = fileTypeFilter(*name);
        library.setFilter(filter);
        changes.push_back("filter type " + *name);
    }
}

} // namespace

// The mode switch comes first, so options in the same call act on the view just entered: mode
// "edit" with zoom "fit" zooms the photo that was opened. Then come the editor options, or their
// substitute in the library, and last the window options, which apply in either mode.
QCoro::Task<AgentToolbox::Reply> AgentToolbox::setView(ToolCall call) {
    // The reference stays valid across the suspension below because the call was taken by value
    // and lives in the coroutine's frame.
    const auto& arguments = call.arguments;
    std::vector<std::string> changes;

    if (const auto* mode = text(arguments, "mode")) {
        auto& app = model();
        if (*mode == "library") {
            // The current place is recorded before the editor closes; afterwards it would no
            // longer be the place being left.
            if (const auto place = app.currentLocation()) app.recordLocation(*place, HistoryRecording::visit);
            app.closeEditor();
        } else {
            // In the editor already, the photo shown stays.
            if (app.mode() == AppMode::library) app.openFocusedItem();
            // The options below need a loaded photo, for instance its displayed size for the zoom.
            // A load error or a timeout ends the call here, before they run. The URL is passed by
            // value, so the wait does not depend on this editor staying in place.
            if (const auto& editor = app.editor()) {
                auto waiting = waitForEditorPhoto(editor->url());
                co_await waiting;
            }
        }
        changes.push_back("mode " + *mode);
    }

    // Fetched again because the call may have been suspended above: if the model went away
    // meanwhile, this throws CancellationError instead of using a dangling reference.
    auto& app = model();
    // Held for the options: the editor may be replaced while they apply.
    const auto editor = app.mode() == AppMode::develop ? app.editor() : nullptr;
    if (editor) {
        applyEditorOptions(*editor, arguments, changes);
    } else if (const auto* zoom = text(arguments, "zoom"); zoom && (*zoom == "in" || *zoom == "out")) {
        // Without a photo the zoom commands size the library's thumbnails instead.
        const double size = settings().number(thumbnail_size::key).value_or(thumbnail_size::standard);
        settings().setValue(thumbnail_size::key, thumbnail_size::stepped(size, *zoom == "in"));
        changes.push_back("thumbnail size");
    } else if (std::any_of(editorOptions.begin(), editorOptions.end(),
                           [&](const char* key) { return arguments.contains(key); })) {
        // Also reached by "fit", "fill" or a percentage, which have no meaning for thumbnails.
        // Thrown before the window options, so none of those are applied. An option added to
        // applyEditorOptions needs its name in editorOptions too, or a call without a photo would
        // pass over it without an error.
        throw AgentToolError("Editor view options need an open photo (mode edit).");
    }

    applyWindowOptions(app.library(), arguments, changes);
    co_return textReply(changes.empty() ? "Nothing changed." : updated(changes, "."));
}

// Writes defaults to the settings store and does not touch the open session; setView changes that
// one. The threshold is kept as a fraction, as in the session: "95%" is stored as 0.95. Text that
// is no number is left out, and if nothing else was given the reply is "Nothing changed."
QCoro::Task<AgentToolbox::Reply> AgentToolbox::setPreferences(ToolCall call) {
    const auto& arguments = call.arguments;
    std::vector<std::string> changes;
    if (const auto* written = text(arguments, "highlight_warning_threshold")) {
        if (const auto number = percentage(*written)) {
            settings().setValue("DefaultHighlightThreshold", *number / 100);
            changes.push_back("highlight warning threshold " + wholeNumber(*number) + "%");
        }
    }
    if (const auto on = flag(arguments, "extended_dynamic_range")) {
        settings().setValue("DefaultExtendedRange", *on);
        changes.push_back(std::string("EDR preview ") + words(*on));
    }
    co_return textReply(changes.empty() ? "Nothing changed."
                                        : updated(changes, " (applies to photos opened from now on)."));
}

} // namespace vodaz
