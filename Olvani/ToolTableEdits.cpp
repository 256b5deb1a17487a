// The tools that change one photo's edit: recipe, presets, geometry, masks, history and
// point colours. Most descriptions end with one of the two shared sentences.

#include "Olvani/ToolTables.h"

namespace olvani::AgentToolCatalog {

// The closing sentence for tools whose whole effect is one edit step. Callers put it after their
// own text with `+`, which adds no separator, so that text has to end with a space: "Apply a
// preset by name. " followed by "Acts on the photo at path". Nine of the thirteen entries in
// recipeMaskAndHistoryTools use it. edit_mask, jump_to_history, undo and redo don't, because their
// texts explain their own relation to the history, so a change to this wording doesn't reach them.
const std::string& editStepNote() {
    // A local static is built on the first call, even when that call comes from another file's
    // static initialisation, where a namespace-scope string might not exist yet. Concurrent first
    // calls wait for the one that builds it. The text names the undo tool and its `path` argument,
    // so renaming either in the undo entry means changing this sentence and the one in
    // pointColorStepNote as well.
    static const std::string note =
        "Acts on the photo at path: one step in that photo's own edit history (undo with undo {path}), saved next to the photo like an edit in the app. If the photo is the one shown in the editor, the user sees the change live; otherwise it is edited without changing what the app shows.";
    // The reference stays valid until static objects are destroyed at exit. Joining it to a
    // description makes a new string, so no entry holds on to this one or can alter it for the
    // others.
    return note;
}

// The shorter closing sentence, shared by both entries of pointColorToolEntries. Unlike
// editStepNote it doesn't begin by saying which photo is acted on, and it leaves out what happens
// to a photo that isn't shown in the editor. The rule for joining is the same: the text before it
// ends with a space, as in "are in get_recipe.pointColors. ".
const std::string& pointColorStepNote() {
    // Kept as a string of its own and not cut out of editStepNote, so the two can be reworded
    // separately. A fact that both state, such as the edit being saved next to the photo, has to
    // be changed in both.
    static const std::string note =
        "One step in that photo's own edit history (undo with undo {path}), saved next to the photo like an edit in the app; if the photo is shown in the editor the user sees it live.";
    // Returned by reference like the other note, so repeated calls cost no copy.
    return note;
}

}  // namespace olvani::AgentToolCatalog

namespace olvani::AgentToolCatalog::tables {

// Builds entries 13 to 25, numbered in the comments. Each gives a name, a title, a description, a
// schema, three flags and the name of one argument. The schema takes the properties first and then
// the names of the required ones, which have to match property names letter for letter, since both
// are plain strings. Every entry here requires `path` and names it again as its last argument, so
// renaming that property means changing three places in the entry. The flags are the same
// throughout except in undo and redo, whose third one is false.
std::vector<ToolEntry> recipeMaskAndHistoryTools() {
    // Builds a new vector on each call. Numeric ranges such as 2000...12000 are passed as
    // description text, not as separate limits, and the same goes for rules that depend on another
    // argument: edit_mask requires `path` and `action`, while the need for `mask_id` in every
    // action but add is told in words. Raw strings end at `)~"`, so JSON examples need no escapes.
    // They don't turn \n into a line break either, which is why edit_mask writes its breaks as
    // ordinary literals between the neighbouring pieces that the compiler joins.
    return {
        // 13
        entry("update_recipe", "Update edit recipe",
              R"~(Deep-merge a partial EditRecipe into a photo, e.g. {"light": {"exposure": 0.3, "highlights": -40}}. Covers every inspector slider and toggle (light, tone curve points, HSL, color grading, effects, detail incl. noiseReduction.neural, optics, geometry angle/perspective/crop, RAW engine). Arrays (curve points, masks) replace the whole array; prefer edit_mask for masks and set_white_balance for white balance modes. )~" +
                  editStepNote(),
              objectSchema({
                     {"path", photoPathProperty()},
                     {"changes", property("object", "Partial EditRecipe to merge")},
                     {"label", property("string", "History label shown in the app (optional)")},
                 },
                 {"path", "changes"}),
              true, false, true, "path"),
        // 14
        entry("auto_adjust", "Auto adjust",
              "Run statistical Auto (Photo › Auto Adjust / Auto Landscape) on a photo, from that photo's own statistics. " +
                  editStepNote(),
              objectSchema({
                     {"path", photoPathProperty()},
                     {"mode", stringEnum({"standard", "landscape"}, "standard, or landscape (also for sunsets: protects the sky, lifts the foreground)")},
                 },
                 {"path"}),
              true, false, true, "path"),
        // 15
        entry("recover_dynamic_range", "Recover dynamic range",
              "Protect highlights and lift shadows from the photo's statistics. Repeating it on the same photo right after with another strength re-derives from the same base, like the inspector slider. " +
                  editStepNote(),
              objectSchema({
                     {"path", photoPathProperty()},
                     {"strength", property("number", "0...100 (default 60)")},
                 },
                 {"path"}),
              true, false, true, "path"),
        // 16
        entry("apply_preset", "Apply preset",
              "Apply a preset by name. " +
                  editStepNote(),
              objectSchema({
                     {"path", photoPathProperty()},
                     {"name", property("string", "Preset name (see list_presets)")},
                 },
                 {"path", "name"}),
              true, false, true, "path"),
        // 17
        entry("set_white_balance", "White balance",
              "White balance: As Shot, Auto (estimated from the photo), Custom temperature/tint, or the eyedropper at a point that should be neutral. " +
                  editStepNote(),
              objectSchema({
                     {"path", photoPathProperty()},
                     {"mode", stringEnum({"as_shot", "auto", "custom"}, "White balance mode")},
                     {"temperature", property("number", "Kelvin, 2000...12000 (custom)")},
                     {"tint", property("number", "-150...150 (custom)")},
                     {"pick", property("object", R"~(Eyedropper point {"x": 0...1, "y": 0...1}, normalized in the uncropped, unrotated photo, top-left origin)~",
                  {{"properties", JSONValue::Object{{"x", JSONValue::Object{{"type", "number"}}}, {"y", JSONValue::Object{{"type", "number"}}}}},
                   {"required", JSONValue::Array{"x", "y"}}})},
                 },
                 {"path"}),
              true, false, true, "path"),
        // 18
        entry("apply_tone_curve_preset", "Tone curve preset",
              "Set a point-curve channel to Linear, Medium Contrast or Strong Contrast. " +
                  editStepNote(),
              objectSchema({
                     {"path", photoPathProperty()},
                     {"preset", stringEnum({"linear", "medium_contrast", "strong_contrast"}, "Curve preset")},
                     {"channel", stringEnum({"rgb", "red", "green", "blue"}, "Channel (default rgb)")},
                 },
                 {"path", "preset"}),
              true, false, true, "path"),
        // 19
        entry("transform", "Rotate, flip, crop ratio",
              "Geometry, one action per call: rotate 90° (resets the crop), flip, set the crop aspect ratio (centered crop) or reset all geometry. Straighten angle, perspective and the crop rectangle itself are update_recipe geometry values. " +
                  editStepNote(),
              objectSchema({
                     {"path", photoPathProperty()},
                     {"rotate", stringEnum({"left", "right"}, "Rotate 90° counterclockwise (left) or clockwise (right)")},
                     {"flip", stringEnum({"horizontal", "vertical"}, "Flip")},
                     {"aspect_ratio", property("string", R"~("original", "free", or W:H such as "1:1", "4:3", "3:2", "16:9", "5:4")~")},
                     {"reset", property("boolean", "Reset Geometry")},
                 },
                 {"path"}),
              true, false, true, "path"),
        // 20
        entry("auto_straighten", "Auto straighten",
              "Level the horizon with horizon detection (Photo › Auto Straighten). " +
                  editStepNote(),
              objectSchema({
                     {"path", photoPathProperty()},
                 },
                 {"path"}),
              true, false, true, "path"),
        // 21
        entry("edit_mask", "Edit masks",
              "Local adjustment masks of the photo at path; one step in its history per call. Actions:" "\n"
              "add (new mask from one shape; optional name and adjustments), add_component (to mask_id, combined by operation), update_component (component_id: operation, inverted, or new shape parameters), remove_component, set (mask_id: name, enabled, amount 0...100, adjustments), delete, select (show it in the inspector; only for the photo shown in the editor)." "\n"
              R"~(Shapes: linear_gradient {start, end} (full effect at start, fading to end); radial_gradient {center, radius_x, radius_y, feather}; brush {strokes: [{points: [[x,y],…], size (fraction of long edge, default 0.08), feather (60), flow (50), density (100), erase}]}; luminance_range {lower, upper (0...1), feather}; color_range {hue (degrees), hue_range, min_saturation (0...1), feather}; sky; subject. Points are {"x","y"} normalized 0...1 in the uncropped, unrotated photo, top-left origin. adjustments: exposure (EV), contrast, highlights, shadows, whites, blacks, temperature, tint, saturation, sharpness, clarity, dehaze (-100...100). Mask and component ids belong to that photo; see get_recipe {path}.masks.)~",
              objectSchema({
                     {"path", photoPathProperty()},
                     {"action", stringEnum({"add", "add_component", "update_component", "remove_component", "set", "delete", "select"}, "What to do")},
                     {"mask_id", property("string", "Mask id of this photo (all actions except add)")},
                     {"component_id", property("string", "Component id (update_component, remove_component)")},
                     {"shape", property("object", R"~(Shape for add / add_component / update_component: {"kind": linear_gradient|radial_gradient|brush|luminance_range|color_range|sky|subject, …parameters})~")},
                     {"operation", stringEnum({"add", "subtract", "intersect"}, "How a component combines with the previous ones (default add)")},
                     {"inverted", property("boolean", "Invert the component")},
                     {"name", property("string", "Mask name")},
                     {"enabled", property("boolean", "Mask on/off")},
                     {"amount", property("number", "Mask amount 0...100")},
                     {"adjustments", property("object", R"~(Local adjustments to merge, e.g. {"exposure": -0.5, "highlights": -40})~")},
                 },
                 {"path", "action"}),
              true, false, true, "path"),
        // 22
        entry("jump_to_history", "Go to history step",
              "Return a photo to a step of its own edit history, as clicking it in the History panel. No step is discarded: jump back to the previous history_position to return; undo / redo {path} step from the jumped-to step. Index 0 is the photo as it was when first edited or shown in this app session; see get_photo_info {path}.history.",
              objectSchema({
                     {"path", photoPathProperty()},
                     {"index", property("integer", "History index")},
                 },
                 {"path", "index"}),
              true, false, true, "path"),
        // 23
        entry("reset_all_edits", "Reset all edits",
              "Return every setting, the crop and all masks of a photo to its defaults as one step (Photo › Reset All Edits). " +
                  editStepNote(),
              objectSchema({
                     {"path", photoPathProperty()},
                 },
                 {"path"}),
              true, false, true, "path"),
        // 24
        entry("undo", "Undo",
              "Undo the last edit step of the photo at path (made by you or the user), and only of that photo; other photos are never affected. Ratings, flags and labels are not part of a photo's edit history.",
              objectSchema({
                     {"path", photoPathProperty()},
                 },
                 {"path"}),
              true, false, false, "path"),
        // 25
        entry("redo", "Redo",
              "Redo the last undone edit step of the photo at path.",
              objectSchema({
                     {"path", photoPathProperty()},
                 },
                 {"path"}),
              true, false, false, "path"),
    };
}

// Builds entries 40 and 41, whose numbers follow on from 39, the last one in
// presetRatingOutputDeviceAndViewTools, and not from 25 in the function above. Both take a
// position in the photo through pointProperty, once as `sample` and once as `point`, so a change
// to that helper shows in both schemas. Both end their description with pointColorStepNote, and
// both pass the same flags and last argument as most of the recipe tools.
std::vector<ToolEntry> pointColorToolEntries() {
    // The two entries differ in what they require. edit_point_color serves four actions, so it
    // requires just `path` and `action`, and the text tells which values go with which action:
    // delete needs `point_id`, move needs `offset` too. targeted_adjust does one thing and
    // requires all five of its properties. Its `amount` is described as relative, so 15 on a
    // saturation of 20 asks for 35, whereas edit_point_color's values are given as settings.
    // Limits and defaults appear both in the long description and in the single properties, so a
    // changed range has to be edited in both.
    return {
        // 40
        entry("edit_point_color", "Point Color",
              R"~(Point Color (Color panel): change one color picked in the photo — its hue, saturation and luminance — without masks; every pixel close to that color changes, with a smooth falloff. Actions: add (sample the color at `sample`, or give `color`), update (point_id: any of the values below), delete (point_id), move (point_id, offset -1 earlier / 1 later; points apply in order). Values: hue_shift, saturation, luminance (-100...100; luminance 100 = +1 EV on that color), range (0...100, default 50: how far from the color the change reaches), hue_range, saturation_range, luminance_range (0...100, default 50: refine the range per dimension), enabled. `color` is {"lightness", "chroma", "hue"} in OKLCh of the linear working space, or {"hex": "#RRGGBB"} (sRGB). Point ids and targets are in get_recipe.pointColors. )~" +
                  pointColorStepNote(),
              objectSchema({
                     {"path", photoPathProperty()},
                     {"action", stringEnum({"add", "update", "delete", "move"}, "What to do")},
                     {"point_id", property("string", "Point color id (update, delete, move)")},
                     {"sample", pointProperty()},
                     {"color", property("object", R"~(Target color for add: {"lightness", "chroma", "hue"} (OKLCh) or {"hex": "#RRGGBB"})~")},
                     {"hue_shift", property("number", "-100...100 (±30° hue rotation)")},
                     {"saturation", property("number", "-100...100")},
                     {"luminance", property("number", "-100...100 (±1 EV)")},
                     {"range", property("number", "0...100 (default 50)")},
                     {"hue_range", property("number", "0...100 (default 50)")},
                     {"saturation_range", property("number", "0...100 (default 50)")},
                     {"luminance_range", property("number", "0...100 (default 50)")},
                     {"enabled", property("boolean", "Point color on/off")},
                     {"offset", property("integer", "move: -1 earlier, 1 later")},
                 },
                 {"path", "action"}),
              true, false, true, "path"),
        // 41
        entry("targeted_adjust", "Targeted adjustment",
              "Change the color at a point of the photo, like dragging up or down on it with the targeted adjustment tool: target color_mixer changes the Color Mixer (HSL) bands of that color, weighted as the mixer blends them; target point_color changes the point color that covers that color, adding one sampled there if there is none. `amount` is in slider units (-100...100), added to the current values. Gray colors can't be changed in the Color Mixer. " +
                  pointColorStepNote(),
              objectSchema({
                     {"path", photoPathProperty()},
                     {"point", pointProperty()},
                     {"target", stringEnum({"color_mixer", "point_color"}, "What changes")},
                     {"property", stringEnum({"hue", "saturation", "luminance"}, "Which property changes")},
                     {"amount", property("number", "-100...100 slider units (positive = like dragging up)")},
                 },
                 {"path", "point", "target", "property", "amount"}),
              true, false, true, "path"),
    };
}

}  // namespace olvani::AgentToolCatalog::tables
