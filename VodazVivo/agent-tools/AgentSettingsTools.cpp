// The settings clipboard and presets: copy_settings, paste_settings and manage_preset.

#include <algorithm>
#include <filesystem>
#include <set>

#include <QString>

#include "VodazVivo/agent-tools/AgentArguments.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "recipe/EditCategory.h"
#include "recipe/EditRecipe.h"

namespace vodaz {

namespace {

using veldra::EditCategory;
using veldra::EditCategorySet;

// The categories in declaration order, as the replies list them.
std::string listed(const EditCategorySet& categories) {
    std::vector<std::string> names;
    for (const auto category : categories) names.push_back(veldra::rawValue(category));
    return joined(names);
}

// The "categories" argument, or the default selection when it is not given; none fails.
EditCategorySet chosenCategories(const AgentToolbox::Arguments& arguments) {
    // A missing argument gives the default, but a list in which no name is known gives an empty
    // set and so the error below.
    auto chosen = AgentToolbox::categories(arguments).value_or(veldra::defaultCopySelection());
    if (chosen.empty()) throw AgentToolError("Choose at least one category.");
    return chosen;
}

// A name argument without the blanks and tabs around it (line breaks stay); none when it is
// missing or no string.
std::optional<std::string> trimmedName(const AgentToolbox::Arguments& arguments, std::string_view key) {
    // A name made only of blanks comes back as an empty string, not as none, so callers have to
    // test for both.
    const auto* text = stringArgument(arguments, key);
    if (!text) return std::nullopt;
    const auto name = QString::fromStdString(*text);
    // The tab is tested by itself because Unicode files it under control characters, not under
    // space separators.
    const auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0, end = name.size();
    while (begin < end && isBlank(name[begin])) ++begin;
    while (end > begin && isBlank(name[end - 1])) --end;
    // For two spaces, "Warm look" and a tab, begin stops at 2 and end at 11, which leaves the nine
    // characters of the name.
    return name.mid(begin, end - begin).toStdString();
}

// The preset's file name in a folder: a slash or NUL of the name would lead elsewhere.
std::string presetFileName(const veldra::Preset& preset) {
    // Works on a copy, so the preset keeps its real name: "B/W" only becomes "B-W" in the file
    // name.
    std::string name = preset.name;
    std::replace(name.begin(), name.end(), '/', '-');
    std::replace(name.begin(), name.end(), '\0', '-');
    return name + "." + std::string(veldra::Preset::fileExtension);
}

// The groups the photo's recipe changes from the photo's own defaults: a bitmap's default
// noise reduction, say, is no edit. Against the neutral recipe while the defaults are unknown.
EditCategorySet editedCategories(const EditorSession& photo) {
    const auto& capabilities = photo.capabilities();
    if (!capabilities) return veldra::editedCategories(photo.recipe());
    const auto defaults = EditorSession::defaultRecipe(*capabilities);
    EditCategorySet edited;
    // Lays one category of the photo's recipe over the defaults at a time; if the result differs
    // from the defaults, that category holds an edit.
    for (const auto category : veldra::allCases<EditCategory>())
        if (veldra::applying(defaults, photo.recipe(), {category}) != defaults) edited.insert(category);
    return edited;
}

} // namespace

// None means the argument is missing or no array. Unknown names are skipped, so a list of nothing
// but unknown names gives an empty set, and callers must treat that apart from none.
std::optional<EditCategorySet> AgentToolbox::categories(const Arguments& arguments) {
    const auto names = stringArray("categories", arguments);
    if (!names) return std::nullopt;
    EditCategorySet chosen;
    for (const auto& name : *names)
        if (const auto category = veldra::fromRawValue<EditCategory>(name)) chosen.insert(*category);
    return chosen;
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::copySettings(ToolCall call) {
    // The categories are checked before the photo is opened, so a bad choice leaves the clipboard
    // as it was.
    const auto chosen = chosenCategories(call.arguments);
    return editPhoto(call.arguments, [this, chosen](EditorSession& session) -> QCoro::Task<std::string> {
        model().setClipboard(SettingsClipboard{session.recipe(), chosen});
        co_return "Copied " + listed(chosen) + " to the app's settings clipboard.";
    });
}

// Checks the categories, the targets and the source before the first paste, so a bad path among
// them changes nothing. Targets that name the same photo twice are already merged by
// requiredPhotoURLs.
QCoro::Task<AgentToolbox::Reply> AgentToolbox::pasteSettings(ToolCall call) {
    const auto chosen = chosenCategories(call.arguments);
    const auto targets = requiredPhotoURLs("paths", call.arguments);
    const auto sourceURL = requiredPhotoURL("source", call.arguments);
    auto opening = session(sourceURL);
    const auto source = co_await opening;
    // Copied once: a target that is the source itself gets what the source held before.
    const veldra::EditRecipe copied = source->recipe();
    std::vector<std::string> pasted;
    for (const auto& target : targets) {
        // Targets are opened one after another. If one fails to load, the error ends the call, but
        // the photos before it keep what was pasted.
        auto openingTarget = session(target);
        const auto targetSession = co_await openingTarget;
        targetSession->pasteSettings(copied, chosen);
        pasted.push_back(targetSession->url().string());
    }
    co_return textReply("Pasted " + listed(chosen) + " from " + source->url().string() + " to " + joined(pasted) + ".");
}

// Handles one action per call; each branch ends in a reply or an error. The model reports its
// failures through the app's error message and not by a return value, so throwIfAppError has to
// run after the model call and before a success is reported.
QCoro::Task<AgentToolbox::Reply> AgentToolbox::managePreset(ToolCall call) {
    const auto& arguments = call.arguments;
    const auto name = trimmedName(arguments, "name");
    const auto* action = stringArgument(arguments, "action");
    if (!action) throw AgentToolError("Unknown action.");

    if (*action == "create") {
        if (!name || name->empty()) throw AgentToolError("Missing name");
        // Tested separately to give the agent a more helpful text than the plain "Missing path" of
        // requiredPhotoURL.
        if (!arguments.contains("path")) throw AgentToolError("Pass path: the photo whose settings the preset stores.");
        auto opening = session(requiredPhotoURL("path", arguments));
        const auto photo = co_await opening;
        // Does not use chosenCategories, because the default here depends on what was edited in
        // this photo.
        auto chosen = categories(arguments);
        if (chosen && chosen->empty()) throw AgentToolError("Choose at least one category.");
        if (!chosen) {
            chosen = editedCategories(*photo);
            // These three are left out only of the automatic choice; a caller who names them gets
            // them. A photo with nothing but a crop ends up with an empty set here and so falls
            // back to light.
            for (const auto left : {EditCategory::geometry, EditCategory::masks, EditCategory::raw}) chosen->erase(left);
            if (chosen->empty()) chosen = EditCategorySet{EditCategory::light};
        }
        model().savePreset(*name, *chosen, photo->recipe());
        throwIfAppError(call);
        co_return textReply("Created preset " + quoted(*name) + " from " + photo->url().string() + " with " +
                            listed(*chosen) + ".");
    }
    if (*action == "rename") {
        // A copy: the list is reloaded by the rename.
        const veldra::Preset preset = presetNamed(name);
        if (preset.isBuiltIn) throw AgentToolError("Built-in presets can't be renamed.");
        const auto newName = trimmedName(arguments, "new_name");
        if (!newName || newName->empty()) throw AgentToolError("Missing new_name");
        model().renamePreset(preset, *newName);
        throwIfAppError(call);
        co_return textReply("Renamed " + quoted(preset.name) + " to " + quoted(*newName) + ".");
    }
    if (*action == "delete") {
        // A copy again: the reply needs the name after the preset has been deleted.
        const veldra::Preset preset = presetNamed(name);
        if (preset.isBuiltIn) throw AgentToolError("Built-in presets can't be deleted.");
        model().deletePreset(preset);
        throwIfAppError(call);
        co_return textReply("Deleted preset " + quoted(preset.name) + ".");
    }
    if (*action == "import") {
        const auto file = requiredFileURL("path", arguments);
        // The import returns no preset, so the ids from before are compared with the list
        // afterwards. Ids are used because two presets may share a name. If no new id turns up,
        // the reply names the file instead.
        std::set<veldra::UUID> known;
        for (const auto& preset : model().presets()) known.insert(preset.id);
        model().importPreset(file);
        throwIfAppError(call);
        std::vector<std::string> names;
        for (const auto& preset : model().presets())
            if (!known.contains(preset.id)) names.push_back(preset.name);
        co_return textReply("Imported " + (names.empty() ? file.filename().string() : joined(names)) + ".");
    }
    if (*action == "export") {
        const veldra::Preset preset = presetNamed(name);
        auto file = requiredFileURL("path", arguments);
        std::error_code error;
        // The error code overload does not throw, and a path that does not exist counts as the
        // file to write. For an existing folder "Looks" and a preset "B/W", the target is "B-W"
        // plus the extension inside "Looks".
        if (std::filesystem::is_directory(file, error)) file /= presetFileName(preset);
        model().exportPreset(preset, file);
        throwIfAppError(call);
        co_return textReply("Exported " + quoted(preset.name) + " to " + file.string() + ".");
    }
    throw AgentToolError("Unknown action.");
}

} // namespace vodaz
