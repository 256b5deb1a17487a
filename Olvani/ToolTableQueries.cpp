// The tools that read state, query photos and change only what the user sees.

#include "Olvani/ToolTables.h"

namespace olvani::AgentToolCatalog::tables {

// Describes to an agent the tools that look at photos or change what is on screen; each entry
// joins a name, a title, prose, a JSON input schema, three flags and, where given, the schema
// argument that holds the photos. The two functions build their lists afresh on every call and
// share no state, so a caller owns what it gets. Nothing here runs a tool: texts, defaults and
// limits are promises that the code behind each name has to keep. The three flags, mutates,
// destructive and undoable, are false in both tables, including for the tools that move the user's
// view or selection.
std::vector<ToolEntry> stateQueryAndNavigationTools() {
    // The order is the catalogue position, which the header states as ranges, so an entry added or
    // moved here shifts the numbers written beside its neighbours and those of the later tables.
    // Where the last argument is given it repeats a key of the schema beside it: render_preview
    // has path as a property, as a required name and as photoArgument, and the three have to be
    // renamed together. open_folder, select_photos and open_photo take paths too but leave
    // photoArgument empty, so the photo-argument table gets no name from them; their descriptions
    // call them view only.
    return {
        // 1
        entry("get_state", "Get app state",
              "What the app shows (for orientation only; no tool acts on it): mode (library/edit), open folder, selection, photo shown in the editor with its history, presets, settings clipboard, library sort/filter, editor view (tool, zoom, compare, overlays, selected mask), shown device, recent folders, running batch and preferences.",
              objectSchema({}, {}),
              false, false, false),
        // 2
        entry("list_photos", "List photos",
              "Supported photos in a folder (by file name, regardless of the library's filter and sort), with file name, path, file type, rating, flag, color label, capture date, camera and whether edited. Does not change what the app shows.",
              objectSchema({
                     {"folder", property("string", "Absolute folder path")},
                 },
                 {"folder"}),
              false, false, false, "folder"),
        // 3
        entry("get_photo_info", "Photo info",
              "Metadata of a photo (camera, lens, exposure, capture date, dimensions, color profile, location, IPTC keywords; read-only), its rating/flag/label, RAW engine capabilities (decoder versions, supported controls, as-shot white balance, baseline exposure, whether a neural denoise model is installed), its edit history (labels and position, for jump_to_history / undo / redo), save status and whether it is shown in the editor.",
              objectSchema({
                     {"path", photoPathProperty()},
                 },
                 {"path"}),
              false, false, false, "path"),
        // 4
        entry("get_recipe", "Get edit recipe",
              "A photo's complete current EditRecipe as JSON (light, toneMapping, toneCurve, color, hsl, pointColors, colorGrading, presence, detail, optics, geometry, effects, masks, raw, whiteBalance). Values use Vodaz units: exposure in EV, most sliders -100...100.",
              objectSchema({
                     {"path", photoPathProperty()},
                 },
                 {"path"}),
              false, false, false, "path"),
        // 5
        entry("get_analysis", "Analyse photo",
              "Image statistics of a photo: luminance percentiles, clipping, dynamic range (EV), top vs bottom brightness, noise risk.",
              objectSchema({
                     {"path", photoPathProperty()},
                 },
                 {"path"}),
              false, false, false, "path"),
        // 6
        entry("render_preview", "Render preview",
              "Render a photo with its current edits and return it as a JPEG image so you can see the result.",
              objectSchema({
                     {"path", photoPathProperty()},
                     {"max_size", property("integer", "Long edge in pixels (default 1024, max 2048)")},
                     {"original", property("boolean", "Render the unedited original instead (default false)")},
                 },
                 {"path"}),
              false, false, false, "path"),
        // 7
        entry("list_presets", "List presets",
              "Presets with name, whether built in, and the setting groups each one changes.",
              objectSchema({}, {}),
              false, false, false),
        // 8
        entry("open_folder", "Show folder",
              "Show a folder of photos in the library (File › Open Folder / Open Recent). View only: other tools take explicit paths and don't need it.",
              objectSchema({
                     {"path", property("string", "Absolute folder path")},
                 },
                 {"path"}),
              false, false, false),
        // 9
        entry("recent_folders", "Recent folders",
              "List File › Open Recent folders, or clear the list.",
              objectSchema({
                     {"clear", property("boolean", "Clear the Open Recent menu")},
                 },
                 {}),
              false, false, false),
        // 10
        entry("select_photos", "Select photos",
              "Change the library selection the user sees, like clicking in the grid: select paths, all or none, or step to the previous/next photo (Photo › Previous/Next Photo; in edit mode this shows it). View only: no tool acts on the selection.",
              objectSchema({
                     {"paths", arrayProperty(JSONValue::Object{{"type", "string"}}, "Photos to select (replaces the selection)")},
                     {"all", property("boolean", "Select every visible photo")},
                     {"none", property("boolean", "Clear the selection")},
                     {"step", property("integer", "Move by this many photos in library order (-1 previous, 1 next)")},
                 },
                 {}),
              false, false, false),
        // 11
        entry("open_photo", "Show photo",
              "Show a photo to the user in the editor (also photos on a memory card or drive). View only: editing tools take the photo's path and work the same whether or not it is shown.",
              objectSchema({
                     {"path", property("string", "Absolute path of the photo")},
                 },
                 {"path"}),
              false, false, false),
        // 12
        entry("show_in_finder", "Show in File Manager",
              "Reveal files or folders in File Manager (Photo › Show in File Manager). This brings File Manager to the front.",
              objectSchema({
                     {"paths", arrayProperty(JSONValue::Object{{"type", "string"}}, "Files or folders to reveal")},
                 },
                 {"paths"}),
              false, false, false, "paths"),
    };
}

// A table of one entry, kept as a vector so that it has the same shape as the other tables and can
// be joined to them in the same way. Its place is 42, straight after the two positions of
// pointColorToolEntries, and another assessment tool added behind it would take 43. The photo
// argument is paths, the same key that the schema requires, while include and duplicate_threshold
// may be left out because their descriptions state what then applies: all four measurements, and
// 0.6.
std::vector<ToolEntry> assessmentToolEntries() {
    // The description carries the cutoffs as literal text, so a change to the measuring code's
    // constants has to be repeated here by hand. The sharpness score is a log scale through two
    // points, local 5 at 0 and 500 at 100: 50 lies midway and scores 50, and the likely_blurry
    // cutoff of 15 comes to about 24. An ev_offset of 1 means twice 18 % gray, thus 36 %. Complete
    // linkage needs each pair within the threshold: with distances A-B 0.5, B-C 0.5 and A-C 0.7 at
    // 0.6, the three photos do not form one group.
    return {
        // 42
        entry("assess_photos", "Assess photos for culling",
              "Measure photos for culling; read-only (nothing is edited, rated or saved). Each photo is measured on a 1024 px sRGB image: RAW files on the camera's embedded preview (as shot, before edits; get_analysis measures the RAW data itself), other files downsampled. Per photo: sharpness — variance of the Laplacian (after a light 3×3 pre-blur) over the frame (global) and in its sharpest 5 % (local, so a sharp subject on a soft background counts as sharp), score 0–100 (log scale, local 5 → 0, 500 → 100), likely_blurry when local < 15 (conservative: mildly soft frames of detailed scenes pass; in a duplicate group compare relative_to_group_best, softer_than_group below 0.5); exposure as shot — highlight_clip_percent (any channel ≥ 250/255), shadow_clip_percent (all ≤ 5/255), ev_offset (mean EV of the frame vs. 18 % gray), likely_overexposed (ev_offset > 1 or > 5 % clipped), likely_underexposed (ev_offset < −2.5 or > 20 % crushed); low-key and high-key scenes can be flagged on purpose; faces (OpenCV) — count, box (0…1, top-left origin), capture_quality 0…1 (compare the same person across frames), eye openness (height/width of the landmark eye contour; open ≈ 0.25–0.45) and eyes_closed when both are below 0.18 — a heuristic: null for faces under 48 px wide or without landmarks, unreliable for profiles, sunglasses, squinting or looking down. Near-duplicates across the given photos: OpenCV feature print distance (on a 224 px copy) ≤ duplicate_threshold (default 0.6; re-encoded copies ≈ 0.1, different scenes ≈ 1.2), complete linkage (every pair in a group is within the threshold), with suggested_keep per group (no closed eyes, then sharpest, then best face quality, then least clipping) and each photo's nearest match. Thresholds are repeated in the reply. Unreadable files are listed under failures.",
              objectSchema({
                     {"paths", arrayProperty(JSONValue::Object{{"type", "string"}}, "Absolute paths of the photos to measure and compare (any folders; up to 500)")},
                     {"include", stringEnumArray({"sharpness", "exposure", "faces", "duplicates"}, "Measurements to make (default all). duplicates compares the photos with each other.")},
                     {"duplicate_threshold", property("number", "Feature print distance up to which photos are near-duplicates (default 0.6)")},
                 },
                 {"paths"}),
              false, false, false, "paths"),
    };
}

}  // namespace olvani::AgentToolCatalog::tables
