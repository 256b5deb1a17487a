// copy_settings, paste_settings and manage_preset.

#include <sys/stat.h>

#include <filesystem>

#include "recipe/EditRecipe.h"
#include "tests/agenthistory/HistoryToolSupport.h"

namespace toolbox_tests {
namespace {

namespace fs = std::filesystem;
using veldra::EditCategory;

// Reply wording when copy_settings gets no categories: eleven names, with masks left out, so a
// caller has to ask for masks by name. The order is the one the tool prints, and a change to the
// default selection has to be mirrored here.
const std::string defaultList =
    "whiteBalance, light, toneMapping, toneCurve, color, hsl, colorGrading, presence, detail, optics, effects";

TEST_P(HistoryToolTest, CopySettingsFillsTheClipboardInDeclarationOrder) {
    call("update_recipe", {{"path", photo.string()}, {"changes", Object{{"light", Object{{"exposure", 0.6}}}}}});
    // Counted after the update, so the comparison further down isolates the copy: filling the
    // clipboard must not add a history step.
    const auto steps = session()->history().entries().size();
    EXPECT_EQ(call("copy_settings", {{"path", photo.string()}}),
              photo.string() + ": Copied " + defaultList + " to the app's settings clipboard.");
    ASSERT_TRUE(model->clipboard());
    EXPECT_EQ(model->clipboard()->categories, veldra::defaultCopySelection());
    EXPECT_EQ(model->clipboard()->recipe, session()->recipe());
    EXPECT_EQ(session()->history().entries().size(), steps);

    // Sent as masks, light, light and answered as light, masks: the choice becomes a set, so the
    // repeat disappears and declaration order replaces the order sent.
    EXPECT_EQ(call("copy_settings", {{"path", photo.string()}, {"categories", JSONValue::Array{"masks", "light", "light"}}}),
              photo.string() + ": Copied light, masks to the app's settings clipboard.");
    EXPECT_EQ(model->clipboard()->categories, (veldra::EditCategorySet{EditCategory::light, EditCategory::masks}));

    // An empty choice fails before the photo is looked at; so does one of unknown names only.
    for (const auto& categories : {JSONValue::Array{}, JSONValue::Array{"Light", 3.0}}) {
        // No photo exists at this path, so getting the category message rather than a "No photo"
        // one proves the order of the checks. "Light" fails on its capital and 3.0 on its type,
        // which leaves the choice as empty as the first array.
        EXPECT_EQ(failure("copy_settings", {{"path", "/nowhere.jpg"}, {"categories", categories}}),
                  "Choose at least one category.");
        EXPECT_EQ(failure("paste_settings", {{"source", "/nowhere.jpg"},
                                             {"paths", JSONValue::Array{"/nowhere.jpg"}},
                                             {"categories", categories}}),
                  "Choose at least one category.");
    }
}

TEST_F(BackgroundHistoryToolTest, PasteSettingsGivesEachChangedTargetOneStep) {
    const auto target = jpeg("target.jpg");
    const auto same = jpeg("same.jpg");
    call("update_recipe", {{"path", photo.string()}, {"changes", Object{{"light", Object{{"exposure", 0.5}}}}}});
    // Gives this photo the same exposure as the source beforehand, so pasting light onto it
    // changes nothing.
    call("update_recipe", {{"path", same.string()}, {"changes", Object{{"light", Object{{"exposure", 0.5}}}}}});
    const auto sessionOf = [&](const Path& url) { return backgroundSession(url); };
    // Both counts are taken after the updates and before the paste; taken any earlier they would
    // include the steps of the updates themselves.
    const auto sameSteps = sessionOf(same)->history().entries().size();
    const auto sourceSteps = sessionOf(photo)->history().entries().size();

    // Four paths go in and three come back: the second target.jpg is dropped and the order of
    // first mention is kept. The reply also lists the two photos that gain no step, so it tells
    // what was pasted to, not what changed.
    EXPECT_EQ(call("paste_settings", {{"source", photo.string()},
                                      {"paths", JSONValue::Array{target.string(), same.string(), target.string(),
                                                                 photo.string()}},
                                      {"categories", JSONValue::Array{"light"}}}),
              "Pasted light from " + photo.string() + " to " + target.string() + ", " + same.string() + ", " +
                  photo.string() + ".");
    EXPECT_EQ(sessionOf(target)->recipe().light.exposure, 0.5);
    // The target was not edited before, so its history holds one starting entry plus the paste.
    EXPECT_EQ(sessionOf(target)->history().entries().size(), 2u) << "the duplicate pastes once";
    EXPECT_EQ(sessionOf(target)->history().entries().back().label, "Paste Settings");
    EXPECT_EQ(sessionOf(same)->history().entries().size(), sameSteps) << "already equal: no step";
    EXPECT_EQ(sessionOf(photo)->history().entries().size(), sourceSteps) << "the source into itself: no step";
    EXPECT_EQ(storedExposure(target), 0.5);

    // A bad target fails before the source is opened; the first failing path is named.
    EXPECT_EQ(failure("paste_settings", {{"source", "/nowhere.jpg"}, {"paths", JSONValue::Array{"/gone.jpg"}}}),
              "No photo at /gone.jpg.");
}

class PresetToolTest : public BackgroundHistoryToolTest {
protected:
    // Compares names exactly, unlike the tool, which finds "Travel" when asked for "travel". Hands
    // back a copy, so a preset looked up before a later call keeps its values when the model's
    // list changes.
    std::optional<veldra::Preset> named(const std::string& name) const {
        for (const auto& preset : model->presets())
            if (preset.name == name) return preset;
        return std::nullopt;
    }
    // Runs an export to its end and returns the error text if there is one, else the reply, so a
    // single comparison covers both outcomes. The failed flag is written on every call and must
    // not be null; finish has to come before the result is read.
    std::string exportTo(const Path& file, const std::string& name, bool* failed) {
        const auto running = start("manage_preset", {{"action", "export"}, {"name", name}, {"path", file.string()}});
        finish(*running);
        *failed = !running->error.empty();
        return *failed ? running->error : running->text;
    }
};

TEST_F(PresetToolTest, CreateRenameAndDeleteAUserPreset) {
    // The name is wrapped in a space, a no-break space, a tab and an em space, and all four are
    // trimmed. No categories are passed and this test has edited nothing yet; the expected choice
    // is then light.
    EXPECT_EQ(call("manage_preset", {{"action", "create"}, {"name", " \u00A0Travel\t\u2003"}, {"path", photo.string()}}),
              "Created preset “Travel” from " + photo.string() + " with light.");
    ASSERT_TRUE(named("Travel"));
    EXPECT_EQ(named("Travel")->categories, veldra::EditCategorySet{EditCategory::light});

    // Changes one category from the default list, color, and one outside it, geometry. The next
    // preset is expected to hold color alone: the changed angle is not picked up, and light no
    // longer appears.
    call("update_recipe", {{"path", photo.string()},
                           {"changes", Object{{"color", Object{{"vibrance", 20.0}}},
                                              {"geometry", Object{{"angle", 2.0}}}}}});
    EXPECT_EQ(call("manage_preset", {{"action", "create"}, {"name", "Vivid"}, {"path", photo.string()}}),
              "Created preset “Vivid” from " + photo.string() + " with color.");

    // The preset is found without regard to case, while the reply quotes its stored spelling. The
    // new name is trimmed like the one given to create.
    EXPECT_EQ(call("manage_preset", {{"action", "rename"}, {"name", "travel"}, {"new_name", " Journey "}}),
              "Renamed “Travel” to “Journey”.");
    EXPECT_TRUE(named("Journey"));
    EXPECT_FALSE(named("Travel"));
    EXPECT_EQ(call("manage_preset", {{"action", "delete"}, {"name", "Journey"}}), "Deleted preset “Journey”.");
    EXPECT_FALSE(named("Journey"));

    // Line breaks are no blanks: the name keeps them.
    call("manage_preset", {{"action", "create"}, {"name", "Two\nLines"}, {"path", photo.string()}});
    EXPECT_TRUE(named("Two\nLines"));
}

TEST_F(PresetToolTest, RefusalsComeInTheirOrder) {
    struct Case {
        Object arguments;
        std::string message;
    };
    // Rows with two faults fix the order of the checks: a blank name together with a missing photo
    // reports the name. The row with the empty category array uses a real photo, so it gets past
    // the photo check. Built-in presets are recognized in any case, and an empty path counts as a
    // missing one.
    const Case cases[] = {
        {{}, "Unknown action."},
        {{{"action", "publish"}}, "Unknown action."},
        {{{"action", 3.0}}, "Unknown action."},
        {{{"action", "create"}, {"name", " \t "}, {"path", "/nowhere.jpg"}}, "Missing name"},
        {{{"action", "create"}, {"name", "X"}}, "Pass path: the photo whose settings the preset stores."},
        {{{"action", "create"}, {"name", "X"}, {"path", "/nowhere.jpg"}}, "No photo at /nowhere.jpg."},
        {{{"action", "create"}, {"name", "X"}, {"path", photo.string()}, {"categories", JSONValue::Array{}}},
         "Choose at least one category."},
        {{{"action", "rename"}, {"name", "natural"}, {"new_name", "Mine"}}, "Built-in presets can't be renamed."},
        {{{"action", "delete"}, {"name", "NATURAL"}}, "Built-in presets can't be deleted."},
        {{{"action", "import"}}, "Missing path"},
        {{{"action", "export"}, {"name", "Natural"}, {"path", ""}}, "Missing path"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure("manage_preset", c.arguments), c.message) << JSONValue(c.arguments).jsonString();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The rest of the list stays open, and adding a preset does not break it.
    const auto unknown = failure("manage_preset", {{"action", "delete"}, {"name", "Nope"}});
    EXPECT_EQ(unknown.rfind("Unknown preset. Available: Natural, ", 0), 0u) << unknown;

    // A user preset is needed here, since a built-in one would be refused for being built in. The
    // em space trims to nothing, so new_name counts as missing.
    call("manage_preset", {{"action", "create"}, {"name", "Mine"}, {"path", photo.string()}});
    EXPECT_EQ(failure("manage_preset", {{"action", "rename"}, {"name", "Mine"}, {"new_name", "\u2003"}}), "Missing new_name");
    // Three of the refused create calls used the name X; none may leave a preset behind.
    EXPECT_FALSE(named("X"));
}

TEST_F(PresetToolTest, ExportReplacesOnlyAnEarlierPresetFile) {
    call("manage_preset", {{"action", "create"}, {"name", "Travel"}, {"path", photo.string()}});
    // Copied before the first export; its encoded form is the expected content of the file.
    const auto travel = *named("Travel");
    const Path folderOut = folder.path() / "out";
    // The folder must exist beforehand for the export to treat the path as a folder and choose the
    // file name itself.
    fs::create_directories(folderOut);
    bool failed = false;

    // Into a folder: named after the preset.
    EXPECT_EQ(exportTo(folderOut, "travel", &failed), "Exported “Travel” to " + (folderOut / "Travel.vzpreset").string() + ".");
    EXPECT_EQ(contents(folderOut / "Travel.vzpreset"), travel.encoded());

    // Over an earlier export, even of another preset: replaced.
    const Path exact = folderOut / "chosen.vzpreset";
    // The copy puts a real Travel preset at the path, so finding Natural's bytes there afterwards
    // shows a replacement and not a first write.
    fs::copy_file(folderOut / "Travel.vzpreset", exact);
    EXPECT_EQ(exportTo(exact, "Natural", &failed), "Exported “Natural” to " + exact.string() + ".");
    // Relies on Natural being the first preset in the model's list.
    EXPECT_EQ(contents(exact), model->presets().front().encoded());

    // Over anything else: left byte for byte, and the call fails.
    std::ofstream(folderOut / "notes.txt") << "keep me";
    // A directory whose name ends like a preset file, used further down to show that the extension
    // does not decide how the path is taken.
    fs::create_directories(folderOut / "folder.vzpreset" / "inner");
    ::mkfifo((folderOut / "pipe.vzpreset").c_str(), 0600);
    // The link leads to a valid preset file, so a refusal must come from the link itself and not
    // from the content behind it.
    fs::create_symlink(folderOut / "Travel.vzpreset", folderOut / "link.vzpreset");
    for (const auto& file : {photo, folderOut / "notes.txt", folderOut / "pipe.vzpreset", folderOut / "link.vzpreset"}) {
        // symlink_status does not follow links, so both the link and the pipe yield an empty
        // string. Opening the pipe for reading would block, as nothing writes to it.
        const auto before = fs::is_regular_file(fs::symlink_status(file)) ? contents(file) : std::string();
        EXPECT_EQ(exportTo(file, "Travel", &failed), "Couldn’t Export Preset: File exists") << file;
        EXPECT_TRUE(failed);
        if (!before.empty()) {
            EXPECT_EQ(contents(file), before) << file;
        }
    }
    // The byte comparison skips the pipe and the link, so their file types are checked instead: a
    // replacement would have left a regular file.
    EXPECT_TRUE(fs::is_fifo(folderOut / "pipe.vzpreset"));
    EXPECT_TRUE(fs::is_symlink(folderOut / "link.vzpreset"));
    EXPECT_FALSE(model->errorMessage()) << "the alert is the agent's reply, not shown";
    // A folder named like the file gets the file inside it.
    EXPECT_EQ(exportTo(folderOut / "folder.vzpreset", "Travel", &failed),
              "Exported “Travel” to " + (folderOut / "folder.vzpreset" / "Travel.vzpreset").string() + ".");
    // A name with a slash stays a name in the folder.
    call("manage_preset", {{"action", "rename"}, {"name", "Travel"}, {"new_name", "../Up"}});
    // The slash becomes a dash, giving "..-Up.vzpreset". Left as it was, the name would lead from
    // out up to Up.vzpreset in the parent folder, which is the path checked next.
    EXPECT_EQ(exportTo(folderOut, "../Up", &failed), "Exported “../Up” to " + (folderOut / "..-Up.vzpreset").string() + ".");
    EXPECT_FALSE(fs::exists(folder.path() / "Up.vzpreset"));
}

TEST_F(PresetToolTest, ExportToAReadOnlyFolderWritesNothing) {
    const Path card = folder.path() / "card";
    fs::create_directories(card);
    ReadOnlyFolder readOnly;
    // mount hands back a reason when the folder cannot be made read-only here; the test is then
    // skipped rather than failed.
    if (const auto reason = readOnly.mount(card)) GTEST_SKIP() << *reason;
    bool failed = false;
    EXPECT_EQ(exportTo(card, "Natural", &failed), "Couldn’t Export Preset: Read-only file system");
    EXPECT_EQ(exportTo(card / "new.vzpreset", "Natural", &failed), "Couldn’t Export Preset: Read-only file system");
    // Covers leftovers too: neither the folder export nor the one to a named file may leave a
    // partial or temporary file.
    EXPECT_TRUE(fs::is_empty(card));
}

TEST_F(PresetToolTest, ImportNamesWhatItAdded) {
    call("manage_preset", {{"action", "create"}, {"name", "Travel"}, {"path", photo.string()}});
    const Path file = folder.path() / "travel.vzpreset";
    call("manage_preset", {{"action", "export"}, {"name", "Travel"}, {"path", file.string()}});
    // The preset's id is already in the list: nothing new, so the file is named.
    EXPECT_EQ(call("manage_preset", {{"action", "import"}, {"path", file.string()}}), "Imported travel.vzpreset.");
    // With the preset gone its id is free again, so the same file now adds something and the reply
    // switches from the file name to the preset name.
    call("manage_preset", {{"action", "delete"}, {"name", "Travel"}});
    EXPECT_EQ(call("manage_preset", {{"action", "import"}, {"path", file.string()}}), "Imported Travel.");
    ASSERT_TRUE(named("Travel"));

    // What is no preset file fails with its name, whatever it is; a FIFO does not block.
    const Path pipe = folder.path() / "pipe.vzpreset";
    ::mkfifo(pipe.c_str(), 0600);
    // Well-formed JSON with a foreign format value, so the refusal does not hinge on a parse
    // error. The temporary stream closes at the end of the statement, which puts the text on disk
    // before the import reads it.
    std::ofstream(folder.path() / "notes.vzpreset") << "{\"format\": \"something else\"}";
    // A pipe, a foreign file, a directory and a missing path share one message, so the reply does
    // not tell a missing file from a wrong one.
    for (const auto& bad : {pipe, folder.path() / "notes.vzpreset", folder.path(), folder.path() / "missing.vzpreset"})
        EXPECT_EQ(failure("manage_preset", {{"action", "import"}, {"path", bad.string()}}),
                  "Couldn’t Import Preset: “" + bad.filename().string() + "” is not a Vodaz preset.")
            << bad;
}

} // namespace
} // namespace toolbox_tests
