// The tools that rate photos, copy settings, manage presets, write files, work with devices
// and change the view or the editing preferences.

#include "Olvani/ToolTables.h"

namespace olvani::AgentToolCatalog::tables {

namespace {

// The tool's own arguments and those quick_convert shares with export, schema and text alike.
Properties withExportArguments(Properties own) {
    // Built once, on the first call, and copied from then on. It holds just the arguments that
    // mean the same to export and quick_convert. Those that differ stay with each tool: export's
    // `size` offers "percentage" with a number beside it, while quick_convert's offers "50%" and
    // "25%", and the two state different ranges for `quality`. A new value in either tool's `size`
    // may need a matching property here, as `long_edge` and `megapixels` have.
    static const Properties shared{
        {"long_edge", property("integer", "Pixels for long_edge")},
        {"short_edge", property("integer", "Pixels for short_edge")},
        {"width", property("integer", "fit_within width")},
        {"height", property("integer", "fit_within height")},
        {"megapixels", property("number", "Total pixel count in millions for megapixels, keeping the aspect ratio (never upscales)")},
        {"metadata", stringEnum({"all", "all_except_location", "all_except_camera_and_location", "copyright_only", "none"}, "Metadata kept from the original: everything, without GPS, also without camera and lens (make, model, serial numbers), only the copyright, or nothing. TIFF Software = Vodaz is always written")},
        {"include_metadata", property("boolean", "Older switch, same as metadata: false = none")},
        {"remove_location", property("boolean", "Older switch, same as metadata: true = all_except_location")},
        {"copyright", property("string", "Copyright notice written to the file (TIFF, IPTC) unless metadata is none; empty keeps the original's")},
        {"creator", property("string", "Creator written to the file (TIFF Artist, IPTC By-line) unless metadata is none or copyright_only; empty keeps the original's")},
        {"resolution_ppi", property("integer", "Pixels per inch written to the file (no resampling); 0 keeps the original's")},
        {"output_sharpening", stringEnum({"none", "screen", "matte", "glossy"}, "Sharpening after resizing, for a screen or for printing on matte or glossy paper")},
        {"sharpening_amount", stringEnum({"low", "standard", "high"}, "Output sharpening amount (default standard)")},
        {"subfolder", property("string", R"~(Capture-date subfolder in a date format, e.g. "yyyy-MM-dd" or "yyyy/MM" (/ nests folders); "" or "none" for none)~")},
        {"watermark", watermarkProperty()},
    };
    // Appends the shared properties after the tool's own, so those keep their place at the front.
    // Names aren't compared, so a property added to the shared list must not already stand in
    // either tool's list, or that schema would be given the name twice. As it stands, export and
    // quick_convert each bring 11 properties and leave with 26, the 15 shared ones included.
    own.insert(own.end(), shared.begin(), shared.end());
    // `own` is a by-value parameter, so it can be extended without touching the caller's list, and
    // returning it by name moves it instead of copying all the properties again.
    return own;
}

}  // namespace

// Builds entries 26 to 39. The flags vary here, so a new entry can't simply take over its
// neighbour's. The second one is true for manage_preset, export and save_jpeg, whose texts speak
// of deleting a preset for good or replacing a file, and false for quick_convert, which says it
// keeps an existing file. The last argument, where given, names a required property of the same
// entry: `paths`, `path` or `device`. Six entries leave it out, eject_device among them, although
// that one does require a `path`, which there means a volume and not a photo.
std::vector<ToolEntry> presetRatingOutputDeviceAndViewTools() {
    // One property can serve several actions: `path` in manage_preset is a photo, a file to import
    // or an export target, depending on `action`, so just `action` is required. The entries that
    // may be called without arguments pass an empty list of required names. The warning thresholds
    // are strings, "95" and not 95, because stringEnum lists text, and set_view and
    // set_preferences repeat the same three. copy_settings, paste_settings and manage_preset take
    // their groups from settingGroupNames, so a new group reaches all three, but the defaults
    // named in their texts have to be edited by hand.
    return {
        // 26
        entry("set_rating", "Rate photos",
              "Set rating (0-5), flag and/or color label of photos as one step the user can undo in the app (Edit › Undo).",
              objectSchema({
                     {"paths", photoPathsProperty()},
                     {"rating", property("integer", "0...5")},
                     {"flag", stringEnum({"none", "pick", "reject"}, "Flag")},
                     {"color_label", stringEnum({"none", "red", "yellow", "green", "blue", "purple"}, "Color label")},
                 },
                 {"paths"}),
              true, false, true, "paths"),
        // 27
        entry("copy_settings", "Copy settings",
              "Copy a photo's settings to Vodaz's settings clipboard for the user's Edit › Paste Settings. No tool reads this clipboard: paste_settings takes its source photo explicitly.",
              objectSchema({
                     {"path", photoPathProperty()},
                     {"categories", stringEnumArray(settingGroupNames(), "Setting groups to copy (default: all except geometry, masks and raw)")},
                 },
                 {"path"}),
              false, false, false, "path"),
        // 28
        entry("paste_settings", "Paste settings",
              "Copy settings from the photo at source to each photo in paths (Edit › Paste Settings / Paste Selected Settings): one step in each target photo's own history.",
              objectSchema({
                     {"source", property("string", "Absolute path of the photo whose settings are copied")},
                     {"paths", arrayProperty(JSONValue::Object{{"type", "string"}}, "Absolute paths of the photos to paste into")},
                     {"categories", stringEnumArray(settingGroupNames(), "Setting groups to paste (default: all except geometry, masks and raw)")},
                 },
                 {"source", "paths"}),
              true, false, true, "paths"),
        // 29
        entry("manage_preset", "Manage presets",
              "Create a preset from the settings of the photo at path, rename, delete (user presets only; cannot be undone), import a .vzpreset file, or export a preset to a file.",
              objectSchema({
                     {"action", stringEnum({"create", "rename", "delete", "import", "export"}, "What to do")},
                     {"name", property("string", "Preset name (new name for create; existing preset otherwise)")},
                     {"new_name", property("string", "New name (rename)")},
                     {"categories", stringEnumArray(settingGroupNames(), "Groups the new preset stores (create; default: the edited groups except geometry, masks and raw)")},
                     {"path", property("string", "Photo whose settings the new preset stores (create, required), file to import, or file/folder to export to")},
                 },
                 {"action"}),
              true, true, false),
        // 30
        entry("export", "Export",
              R"~(Export photos with their current edits, and wait until done (File › Export…). Starts from Vodaz defaults, not the Export sheet's last settings: Full-Size JPEG (JPEG 90%, original size, sRGB, all metadata, "{name}", next to the original); quick_convert is the same with the sheet's last settings. Photos on memory cards, or in folders that can't be written, are written to Pictures/Vodaz Converted; a directory on a memory card is rejected. Does not change the Export sheet's remembered settings. on_conflict decides what happens when a file with the output name already exists; a name that is one of the exported photos, or that two photos would share, is numbered instead. Returns the written paths and the number of skipped photos.)~",
              objectSchema(withExportArguments({
                     {"paths", photoPathsProperty()},
                     {"format", stringEnum({"jpeg", "heif", "png", "tiff"}, "File format (default jpeg)")},
                     {"quality", property("number", "0...1 for JPEG/HEIF (default 0.9)")},
                     {"preset", stringEnum({"full_jpeg", "web", "share", "small", "lossless"}, "Start from a preset: Full-Size JPEG (JPEG 90%), Web (JPEG 2048 px 80%), Share (HEIF 50%), Small (JPEG 1280 px), Lossless PNG; the other options override it")},
                     {"size", stringEnum({"original", "long_edge", "short_edge", "fit_within", "percentage", "megapixels"}, "Size mode (default original; long_edge if only long_edge is given)")},
                     {"percentage", property("number", "Percent of the size for percentage")},
                     {"look", stringEnum({"edits", "original"}, "With the photo's edits (default; photos without edits keep the camera look), or as shot")},
                     {"color_space", stringEnum({"sRGB", "displayP3"}, "Color space (default sRGB)")},
                     {"file_name", property("string", "File name template: {name} = original name, {index} = number in the export (3 digits), {seq:N} = number with N digits, {date} = capture date (yyyy-MM-dd) (default {name})")},
                     {"directory", property("string", "Destination folder (default: next to the original)")},
                     {"on_conflict", stringEnum({"replace", "keep_both", "skip"}, "When the file already exists: replace it, keep both (writes <name>-2.<ext> …), or skip the photo (default keep_both). Only files Vodaz wrote are replaced; any other file (an original such as a camera JPEG) is kept and the export gets <name>-2.<ext>")},
                 }),
                 {"paths"}),
              true, true, false, "paths"),
        // 31
        entry("save_jpeg", "Save as JPEG",
              "Save photos with their current edits as full-size JPEGs next to the originals (File › Save as JPEG) and wait until done: <name>.jpg, sRGB, quality 90, metadata kept (location removed only when the Export sheet's Remove Location or no-metadata choice says so). A JPEG original, or a photo whose <name>.jpg is a file Vodaz didn't write (such as the camera JPEG of a RAW + JPEG pair), gets <name> edited.jpg instead. Originals and their edit files are never changed. on_conflict decides what happens when that JPEG already exists. Photos on memory cards or in folders that can't be written fail (use export with a directory). Returns the written, skipped and failed paths.",
              objectSchema({
                     {"paths", photoPathsProperty()},
                     {"on_conflict", stringEnum({"replace", "keep_both", "skip"}, "When the JPEG already exists: replace it, keep both (writes <name> 2.jpg …), or skip the photo (default keep_both)")},
                 },
                 {"paths"}),
              true, true, false, "paths"),
        // 32
        entry("quick_convert", "Quick Convert",
              "Alias of export that starts from the Export sheet's last settings (File › Export…) instead of Vodaz defaults, also takes folders, and never asks: an existing file is kept and the new one numbered (<name>-2.<ext>). Without saved settings it starts at Full-Size JPEG (JPEG 90%, original size; earlier versions started at Web). A preset and the other options override them. Photos on memory cards, or in folders that can't be written, are written to Pictures/Vodaz Converted; a directory on a memory card is rejected (Vodaz never writes to a card). Returns the written paths.",
              objectSchema(withExportArguments({
                     {"paths", arrayProperty(JSONValue::Object{{"type", "string"}}, "Photos or folders to convert")},
                     {"preset", stringEnum({"full_jpeg", "web", "share", "small", "lossless"}, "Full-Size JPEG (JPEG 90%), Web (JPEG 2048 px 80%), Share (HEIF 50%), Small (JPEG 1280 px), Lossless PNG")},
                     {"format", stringEnum({"jpeg", "heif", "png", "tiff"}, "File format")},
                     {"quality", property("number", "0.3...1 for JPEG/HEIF")},
                     {"size", stringEnum({"original", "50%", "25%", "long_edge", "short_edge", "fit_within", "megapixels"}, "Size")},
                     {"crop", stringEnum({"none", "1:1", "4:3", "3:2", "16:9"}, "Centered crop (follows each photo's orientation)")},
                     {"look", stringEnum({"edits", "original"}, "With the photo's edits, or as shot")},
                     {"color_space", stringEnum({"sRGB", "displayP3"}, "Color space")},
                     {"suffix", property("string", R"~(Appended to the original name, e.g. "-web" (sets file_name to {name}-web))~")},
                     {"file_name", property("string", "File name template: {name} = original name, {index} = number in the export (3 digits), {seq:N} = number with N digits, {date} = capture date (yyyy-MM-dd) (overrides suffix)")},
                     {"directory", property("string", R"~(Destination folder ("" = next to the originals))~")},
                 }),
                 {"paths"}),
              true, false, false, "paths"),
        // 33
        entry("merge_hdr", "Merge to HDR",
              "Merge bracketed photos (at least two, in the given order) into a linear HDR TIFF next to the first one (in Pictures/Vodaz HDR when the first one is on a memory card or its folder can't be written) and show it in the editor (Photo › Merge to HDR). Waits until done and returns the merged file's path.",
              objectSchema({
                     {"paths", arrayProperty(JSONValue::Object{{"type", "string"}}, "Bracketed photos")},
                     {"align", property("boolean", "Align the frames (default true)")},
                     {"deghosting", property("number", "0...1 moving-object suppression (default 0.5)")},
                 },
                 {"paths"}),
              true, false, false, "paths"),
        // 34
        entry("list_devices", "List devices",
              "Connected memory cards and external drives.",
              objectSchema({}, {}),
              false, false, false),
        // 35
        entry("show_device", "Show device",
              "Show a memory card or drive in the library (sidebar › Devices) and wait for the photo scan, or close it. Returns the photos grouped as in the gallery (RAW + JPEG pairs are one item).",
              objectSchema({
                     {"path", property("string", "Volume path from list_devices (default: the device already shown)")},
                     {"filter", stringEnum({"all", "raw", "jpeg"}, "Show all photos, or only RAW / JPEG")},
                     {"close", property("boolean", "Close the device and return to the folder")},
                 },
                 {}),
              false, false, false),
        // 36
        entry("copy_from_device", "Copy to folder",
              "Copy photos from a memory card or drive to a folder on the computer (File › Copy to Folder) and wait until done. Shows the device in the library while it is scanned. Nothing on the card is changed.",
              objectSchema({
                     {"device", property("string", "Volume path from list_devices")},
                     {"destination", property("string", "Destination folder")},
                     {"paths", arrayProperty(JSONValue::Object{{"type", "string"}}, "Photos to copy (any file of a RAW + JPEG pair copies both; default: every photo on the device)")},
                     {"by_date", property("boolean", "Put photos in folders by capture date (default true)")},
                     {"skip_existing", property("boolean", "Skip photos that were already copied (default true)")},
                 },
                 {"device", "destination"}),
              true, false, false, "device"),
        // 37
        entry("eject_device", "Eject device",
              "Eject a memory card or drive (File › Eject).",
              objectSchema({
                     {"path", property("string", "Volume path from list_devices")},
                 },
                 {"path"}),
              true, false, false),
        // 38
        entry("set_view", "Control the view",
              "Operate the GUI without changing photos: mode, editor tool, zoom, before/after, clipping overlays (highlights, shadows, zebra, heatmap, threshold), EDR preview, sharpening mask, mask overlay and selected mask, inspector and filmstrip visibility, inspector tab, library sort and filter, thumbnail size.",
              objectSchema({
                     {"mode", stringEnum({"library", "edit"}, "App mode (edit opens the focused photo)")},
                     {"tool", stringEnum({"none", "crop", "mask", "white_balance", "color_target"}, "Editor tool (color_target: the Point Color eyedropper / targeted adjustment)")},
                     {"zoom", property("string", R"~("fit", "fill", a percentage 5...800 (e.g. "100"), "in" or "out")~")},
                     {"compare", stringEnum({"off", "split", "side_by_side"}, "Before/after")},
                     {"show_original", property("boolean", "Show the original instead of the edit (like holding Space)")},
                     {"clipping", property("boolean", "Show both highlight and shadow clipping")},
                     {"highlight_clipping", property("boolean", "Show highlight clipping")},
                     {"shadow_clipping", property("boolean", "Show shadow clipping")},
                     {"zebra", property("boolean", "Zebra stripes above the threshold")},
                     {"heatmap", property("boolean", "Exposure heatmap")},
                     {"threshold", stringEnum({"95", "98", "100"}, "Highlight warning threshold in percent")},
                     {"extended_dynamic_range", property("boolean", "EDR preview on HDR displays")},
                     {"sharpening_mask", property("boolean", "Show the sharpening mask")},
                     {"mask_overlay", property("boolean", "Show the selected mask as an overlay")},
                     {"selected_mask", property("string", "Mask id to select in the inspector")},
                     {"inspector", property("boolean", "Show the inspector")},
                     {"filmstrip", property("boolean", "Show the filmstrip")},
                     {"inspector_tab", stringEnum({"adjust", "presets", "history"}, "Inspector tab")},
                     {"sort", stringEnum({"capture_time", "file_name", "rating"}, "Library sort order")},
                     {"filter_rating", property("integer", "Show photos with at least this many stars (0 = any)")},
                     {"filter_flag", stringEnum({"any", "pick", "reject", "unflagged"}, "Library flag filter")},
                     {"filter_file_type", stringEnum({"all", "raw", "jpeg", "heif", "png", "tiff"}, "Library file type filter")},
                     {"clear_filter", property("boolean", "Clear the library filter")},
                     {"thumbnail_size", property("integer", "Library thumbnail size in points, 110...320")},
                 },
                 {}),
              false, false, false),
        // 39
        entry("set_preferences", "Preferences",
              "Vodaz Settings › Editing defaults for newly opened photos.",
              objectSchema({
                     {"highlight_warning_threshold", stringEnum({"95", "98", "100"}, "Default highlight warning threshold in percent")},
                     {"extended_dynamic_range", property("boolean", "Use the EDR preview on HDR displays by default")},
                 },
                 {}),
              false, false, false),
    };
}

}  // namespace olvani::AgentToolCatalog::tables
