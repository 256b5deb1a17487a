/*
 * Sends calls through the toolbox by tool name and checks the replies, along with what each call
 * leaves behind. One thread running through it is saving: edits on background sessions must be
 * stored by the time a call ends, even when it fails, while the photo in the editor keeps its own
 * pending save. The manual clock is never advanced here, so a stored edit is the work of the call
 * and not of a timer. The listing tools are checked for layout, order and escaping.
 */
#include <set>

#include "Olvani/AgentToolCatalog.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/devices/DeviceMonitor.h"
#include "tests/agenttoolbox/AgentToolboxSupport.h"

namespace toolbox_tests {
namespace {

using Dispatcher = ToolboxTest;

// The keys of a JSON object's text in the order they appear at its top level.
std::vector<std::string> topKeys(const std::string& text) {
    // Works on pretty-printed text with two spaces per level. Only a top-level key follows a line
    // break and exactly two spaces, since nested ones are indented further.
    std::vector<std::string> keys;
    std::size_t at = 0;
    while ((at = text.find("\n  \"", at)) != std::string::npos) {
        // The match is four characters long: line break, two spaces, quote. In a text that starts
        // with a brace and then the key "color", the match is at 1, the name begins at 5 and its
        // closing quote is at 10.
        const auto begin = at + 4;
        const auto end = text.find('"', begin);
        keys.push_back(text.substr(begin, end - begin));
        at = end;
    }
    return keys;
}

TEST(DispatchTable, RowsAreUniqueAndNameCatalogueTools) {
    std::set<std::string> names;
    for (const auto& row : AgentToolbox::standardRows()) {
        // insert() reports false for a name already in the set, which is how a repeated row is
        // caught.
        EXPECT_TRUE(names.insert(row.name).second) << "twice: " << row.name;
        EXPECT_TRUE(olvani::AgentToolCatalog::tool(row.name)) << "not catalogued: " << row.name;
        EXPECT_TRUE(row.handler) << row.name;
    }
    // The loop above would pass on an empty table, so a few known names are asked for as well.
    for (const char* name : {"get_recipe", "list_presets", "list_devices", "edit_point_color", "targeted_adjust"})
        EXPECT_TRUE(names.contains(name)) << name;
}

TEST_F(Dispatcher, AnUnknownToolFailsAndTheBackgroundEditsAreStillSaved) {
    const auto photo = jpeg("a.jpg");
    // The session is made outside any call, so the edit is still unsaved when the failing call
    // begins.
    editPending(*backgroundSession(photo), 1.5);
    ASSERT_FALSE(storedExposure(photo));

    // The name is looked up and refused, yet the call must still save on its way out. The file is
    // read right after the failure arrives, so the save has to be finished before the error is
    // reported.
    EXPECT_EQ(failure("nope"), "Unknown tool nope");
    EXPECT_EQ(storedExposure(photo), 1.5);
    // Fatal, because the next line indexes the first session.
    ASSERT_EQ(toolbox->headless().size(), 1u) << "saved, still cached";
    EXPECT_FALSE(toolbox->headless()[0]->saveStatus().hasUnsavedChanges);
}

TEST_F(Dispatcher, AHandlerThatThrowsAfterABackgroundEditHasTheEditSaved) {
    const auto photo = png("a.png");
    // The scripted tool resolves its photo as a background session, edits it and then throws, so
    // the only thing left to store the -0.5 is the toolbox's own handling of the end of a call.
    useRows(standardRowsAnd({{"edit_then_fail", [](AgentToolbox& toolbox, AgentToolbox::ToolCall call) -> QCoro::Task<Reply> {
                                  auto resolving = toolbox.session(toolbox.requiredPhotoURL("path", call.arguments));
                                  const auto session = co_await resolving;
                                  editPending(*session, -0.5);
                                  throw vodaz::AgentToolError("failed late");
                              }}}));
    EXPECT_EQ(failure("edit_then_fail", {{"path", photo.string()}}), "failed late");
    EXPECT_EQ(storedExposure(photo), -0.5);
}

TEST_F(Dispatcher, GetRecipeWritesAllFifteenGroupsPrettyAndSorted) {
    // A raw file and a JPEG must give the same fifteen groups, so "raw" is written for the JPEG
    // too.
    for (const auto& photo : {dng("raw.dng"), jpeg("plain.jpg")}) {
        const auto text = call("get_recipe", {{"path", photo.string()}});
        const std::vector<std::string> groups{"color",   "colorGrading", "detail",      "effects",   "geometry",
                                              "hsl",     "light",        "masks",       "optics",    "pointColors",
                                              "presence", "raw",         "toneCurve",   "toneMapping", "whiteBalance"};
        EXPECT_EQ(text.substr(0, 4), "{\n  ") << "pretty printed";
        EXPECT_EQ(topKeys(text), groups) << text.substr(0, 400);
        // Parsing proves the text is valid JSON, and the count confirms that the text scan missed
        // no key.
        EXPECT_EQ(JSONValue::parse(text).objectValue()->size(), 15u);
    }
    EXPECT_EQ(toolbox->headless().size(), 2u) << "background sessions stay cached";
}

TEST_F(Dispatcher, GetRecipeOfTheEditorsPhotoHoldsItsUnsavedValue) {
    // The photo is open in the editor, so the call has to use that session and make no background
    // one. The value 0.75 exists only in memory, which shows the recipe was not read from disk.
    const auto photo = jpeg("open.jpg");
    const auto editor = openInEditor(photo);
    editPending(*editor, 0.75);
    const auto json = JSONValue::parse(call("get_recipe", {{"path", photo.string()}}));
    EXPECT_EQ(*(*json["light"])["exposure"], JSONValue(0.75));
    EXPECT_TRUE(toolbox->headless().empty());
    EXPECT_TRUE(editor->saveStatus().hasUnsavedChanges) << "the editor saves on its own clock";
}

TEST_F(Dispatcher, ListPresetsWritesEachPresetsCategoriesInTheirOrder) {
    // An empty list is written as two brackets on one line.
    model->setPresets({});
    EXPECT_EQ(call("list_presets"), "[]");

    using veldra::EditCategory;
    const auto& recipe = veldra::EditRecipe::neutral();
    // The categories are given as masks, light, raw and expected as raw, light, masks. The presets
    // keep the order they were given in, with "Mixed" before "Empty". The quotes in the first name
    // test escaping.
    model->setPresets({veldra::Preset({}, "Mixed \"one\"", {EditCategory::masks, EditCategory::light, EditCategory::raw},
                                      recipe, false),
                       veldra::Preset({}, "Empty", {}, recipe, true)});
    const auto text = call("list_presets");
    EXPECT_EQ(text, "[\n"
                    "  {\n"
                    "    \"builtIn\": false,\n"
                    "    \"categories\": [\n"
                    "      \"raw\",\n"
                    "      \"light\",\n"
                    "      \"masks\"\n"
                    "    ],\n"
                    "    \"name\": \"Mixed \\\"one\\\"\"\n"
                    "  },\n"
                    "  {\n"
                    "    \"builtIn\": true,\n"
                    "    \"categories\": [],\n"
                    "    \"name\": \"Empty\"\n"
                    "  }\n"
                    "]");
}

TEST_F(Dispatcher, ListDevicesWritesOneRowPerVolume) {
    EXPECT_EQ(call("list_devices"), "[]");

    const auto card = folder.path() / "card";
    std::filesystem::create_directories(card / "DCIM");
    // The card and the stick have different flags but are both listed as a memory card, while the
    // volume with no flag set is a drive.
    const tessaly::MediaVolume cardVolume(card, "CARD", false, true, false, true);
    const tessaly::MediaVolume stick(folder.path() / "stick", "Stick", true, true, false, false);
    const tessaly::MediaVolume drive(folder.path() / "drive", "Backup", false, false, false, false);
    model->devices().setVolumes({cardVolume, stick, drive});
    // Only the volume whose gallery is set on the model is marked as shown.
    model->setDevice(std::make_shared<vodaz::DeviceGalleryModel>(cardVolume, std::nullopt));

    const auto rows = JSONValue::parse(call("list_devices"));
    // Arrays compare in order, so the rows must follow the order given to setVolumes.
    const JSONValue expected = JSONValue::Array{
        Object{{"kind", "memory card"}, {"name", "CARD"}, {"path", card.string()}, {"shown", true}},
        Object{{"kind", "memory card"}, {"name", "Stick"}, {"path", (folder.path() / "stick").string()}, {"shown", false}},
        Object{{"kind", "drive"}, {"name", "Backup"}, {"path", (folder.path() / "drive").string()}, {"shown", false}},
    };
    EXPECT_EQ(rows, expected);
    model->setDevice(nullptr);
}

TEST_F(Dispatcher, PointColorRepliesNameTheExpandedPath) {
    app_tests::writePhoto(home() / "p.jpg");
    const auto reply =
        call("edit_point_color", {{"path", "~/p.jpg"}, {"action", "add"}, {"color", Object{{"hex", "#FF8000"}}}});
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the reply begins with this text. The tilde must already be replaced by the home folder.
    EXPECT_EQ(reply.rfind((home() / "p.jpg").string() + ": Added point color", 0), 0u) << reply;
    // Reading through the sidecar store shows what was written, not what a cached session holds.
    const auto stored = model->sidecars().load(home() / "p.jpg");
    ASSERT_TRUE(stored) << "the background edit is saved by the call's end";
    EXPECT_EQ(stored->recipe.pointColors.size(), 1u);
}

} // namespace
} // namespace toolbox_tests
