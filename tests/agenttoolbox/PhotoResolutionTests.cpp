/*
 * Exercises the way path texts in a tool call become photo URLs: refusal texts, tilde expansion,
 * matching against the open library, lists with repeats, and whether a call affects the photo in
 * the editor. Failures are read either from a get_recipe call or from the AgentToolError that the
 * toolbox methods throw when called directly. The library tests write their photos into photos()
 * before openLibrary(), while links and outside files go into home(), so that one photo can be
 * named in several ways.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Olvani/AgentToolCatalog.h"
#include "VodazVivo/library/LibraryModel.h"
#include "tests/agenttoolbox/AgentToolboxSupport.h"

namespace toolbox_tests {
namespace {

using Resolution = ToolboxTest;

TEST_F(Resolution, BadPathsFailWithTheAgentsTexts) {
    // This folder exists on disk, so its case below shows that existence is not enough: it gets
    // the same text as a missing file.
    std::filesystem::create_directories(photos() / "folder");
    { std::ofstream(photos() / "notes.txt") << "not a photo"; }
    // The path is a JSONValue so that wrong types fit in the table. A number and an array count as
    // missing, even when the array holds a path text. For an unknown user the tilde stays
    // unexpanded in the message.
    const struct {
        JSONValue path;
        std::string message;
    } cases[] = {
        {"", "Missing path"},
        {5, "Missing path"},
        {JSONValue::Array{"a.jpg"}, "Missing path"},
        {(photos() / "folder").string(), "No photo at " + (photos() / "folder").string() + "."},
        {(photos() / "gone.jpg").string(), "No photo at " + (photos() / "gone.jpg").string() + "."},
        {(photos() / "notes.txt").string(), "notes.txt is not a photo Vodaz can open."},
        {"~/nothing.jpg", "No photo at " + (home() / "nothing.jpg").string() + "."},
        {"~nosuchuser-vodaz/a.jpg", "No photo at ~nosuchuser-vodaz/a.jpg."},
    };
    for (const auto& c : cases) EXPECT_EQ(failure("get_recipe", {{"path", c.path}}), c.message) << c.path;
    // Without the argument the text is the same as for an empty one.
    EXPECT_EQ(failure("get_recipe"), "Missing path");
}

TEST_F(Resolution, TildeExpandsToTheHomeFoldersWithoutAShell) {
    EXPECT_EQ(AgentToolbox::expandingTilde("~"), home());
    EXPECT_EQ(AgentToolbox::expandingTilde("~/Pictures/a.jpg"), home() / "Pictures/a.jpg");
    // A name after the tilde selects that account's home, so this line needs a system where root
    // lives in /root.
    EXPECT_EQ(AgentToolbox::expandingTilde("~root/a.jpg"), Path("/root/a.jpg"));
    // A tilde is special at the start of the path; further in it is an ordinary folder name.
    EXPECT_EQ(AgentToolbox::expandingTilde("a/~/b.jpg"), Path("a/~/b.jpg"));
    EXPECT_EQ(AgentToolbox::expandingTilde("$HOME/a.jpg"), Path("$HOME/a.jpg"));

    app_tests::writePhoto(home() / "x.jpg");
    EXPECT_EQ(toolbox->photoURL("~/x.jpg"), home() / "x.jpg");

    // Text that a shell would run stays text.
    const auto marker = photos() / "x";
    // The marker has no extension because the suffix stands outside the command: a shell would
    // create exactly photos()/x.
    for (const std::string& path : std::vector<std::string>{"$(touch " + marker.string() + ").jpg", "`touch " + marker.string() + "`.jpg",
                                   "~/$(touch " + marker.string() + ")"}) {
        // rfind with position 0 matches at the start or not at all, so this is a prefix test.
        EXPECT_EQ(failure("get_recipe", {{"path", path}}).rfind("No photo at ", 0), 0u) << path;
        EXPECT_FALSE(std::filesystem::exists(marker)) << path;
    }
}

TEST_F(Resolution, AnotherSpellingOfALibraryPhotoGivesTheLibrarysURL) {
    const auto photo = jpeg("a.jpg");
    jpeg("b.png.jpg");
    openLibrary();
    ASSERT_EQ(model->library().assets().size(), 2u);
    const auto listed = model->library().assets()[0].url;
    ASSERT_EQ(listed.filename(), "a.jpg");

    // The folder must exist, since the file system resolves "sub/.." by passing through it.
    std::filesystem::create_directories(home() / "sub");
    std::filesystem::create_symlink(photo, home() / "link.jpg");
    std::filesystem::create_directory_symlink(photos(), home() / "linked-folder");
    for (const std::string& path : std::vector<std::string>{(home() / "link.jpg").string(), "~/link.jpg", (photos() / "../photos/a.jpg").string(),
                                   (home() / "sub/../linked-folder/a.jpg").string(), (photos() / "./a.jpg").string()}) {
        // native() compares the exact text. Path equality goes element by element and would accept
        // a doubled separator.
        EXPECT_EQ(toolbox->photoURL(path).native(), listed.native()) << path;
        EXPECT_EQ(toolbox->libraryPhotoURLs({path}), std::vector<Path>{listed}) << path;
    }
    // Outside the library: the expanded path as it was given.
    app_tests::writePhoto(home() / "outside.jpg");
    EXPECT_EQ(toolbox->photoURL("~/outside.jpg"), home() / "outside.jpg");
    try {
        // The file photoURL has just accepted is refused here, because this method takes library
        // photos alone. ADD_FAILURE is reached if nothing is thrown.
        toolbox->libraryPhotoURLs({"~/outside.jpg"});
        ADD_FAILURE();
    } catch (const vodaz::AgentToolError& error) {
        EXPECT_STREQ(error.what(), "outside.jpg is not in the folder shown in the library (or hidden by the filter).");
    }
}

TEST_F(Resolution, PathListsKeepEachPhotoOnceAtItsFirstPlace) {
    const auto a = jpeg("a.jpg");
    const auto b = png("b.png");
    std::filesystem::create_symlink(a, home() / "a-link.jpg");
    openLibrary();
    // Traced through: b is kept, 3 is no text and is dropped, the link resolves to a, the second b
    // and the other spelling of a are repeats. That leaves b, a.
    const Object arguments{{"paths", JSONValue::Array{b.string(), 3, (home() / "a-link.jpg").string(), b.string(),
                                                      (photos() / "../photos/a.jpg").string()}}};
    EXPECT_EQ(toolbox->requiredPhotoURLs("paths", arguments), (std::vector<Path>{b, a}));

    // Three ways to have no usable path: no member, a list without a text, and a bare text where a
    // list is expected.
    for (const auto& bad : {Object{}, Object{{"paths", JSONValue::Array{1, true}}}, Object{{"paths", b.string()}}}) {
        try {
            toolbox->requiredPhotoURLs("paths", bad);
            ADD_FAILURE();
        } catch (const vodaz::AgentToolError& error) {
            EXPECT_STREQ(error.what(), "Missing paths");
        }
    }
}

TEST_F(Resolution, TheEditorAffectingTestFollowsTheNamedPhotos) {
    const auto open = jpeg("open.jpg");
    const auto other = jpeg("other.jpg");
    std::filesystem::create_symlink(open, home() / "open-link.jpg");
    const auto touches = [&](const std::string& tool, const Object& arguments) {
        const auto* record = olvani::AgentToolCatalog::tool(tool);
        EXPECT_TRUE(record) << tool;
        // EXPECT_TRUE does not stop the lambda, so the record is tested again before it is
        // dereferenced.
        return record && toolbox->touchesEditorPhoto(*record, arguments);
    };
    // With no photo open the answer depends on the tool: set_rating on a list counts as touching,
    // update_recipe on a single path does not.
    EXPECT_TRUE(touches("set_rating", {{"paths", JSONValue::Array{other.string()}}})) << "no photo open";
    EXPECT_FALSE(touches("update_recipe", {{"path", open.string()}})) << "no photo open";

    openInEditor(open);
    // Naming the open photo is not sufficient: get_recipe, undo and redo give false, and edit_mask
    // depends on its action. A link counts as the photo it leads to, and one match in a list is
    // enough, whatever else the list holds.
    const struct {
        std::string tool;
        Object arguments;
        bool touches;
    } cases[] = {
        {"get_recipe", {{"path", open.string()}}, false},
        {"undo", {{"path", open.string()}}, false},
        {"redo", {{"path", open.string()}}, false},
        {"edit_mask", {{"path", open.string()}, {"action", "select"}}, false},
        {"edit_mask", {{"path", open.string()}, {"action", "add"}}, true},
        {"update_recipe", {{"path", "~/open-link.jpg"}}, true},
        {"update_recipe", {{"path", other.string()}}, false},
        {"paste_settings", {{"paths", JSONValue::Array{other.string(), 7, open.string()}}}, true},
        {"paste_settings", {{"paths", JSONValue::Array{other.string()}}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(touches(c.tool, c.arguments), c.touches) << c.tool;
}

} // namespace
} // namespace toolbox_tests
