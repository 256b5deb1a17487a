/*
 * Checks the JSON value that stateSnapshot builds from an application model, either member by
 * member or as encoded text. The tests go from an empty model, through stored settings and a
 * clipboard, to a photo open in the editor. Whatever a test wants to see has to be in place before
 * it takes the snapshot, and after a change to the model a new one is taken.
 */
#include "VodazVivo/agent-tools/StateSnapshot.h"

#include "Olvani/JSONEncoder.h"
#include "VodazVivo/canvas/CanvasState.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/settings/SettingsStore.h"
#include "tests/app/AppModelSupport.h"

namespace vodaz {
namespace {

using app_tests::AppModelTest;
using olvani::JSONValue;

// Both sides of a comparison go through the same encoder, so a built value can be held against a
// parsed literal and a mismatch prints as readable JSON.
std::string pretty(const JSONValue& value) {
    auto encoder = olvani::makeJSONEncoder();
    encoder.prettyPrinted = true;
    return encoder.encode(value);
}

// The value must be an object, as the result of objectValue() is dereferenced without a test.
// Names come out in the object's own iteration order, which the expected lists below take to be
// alphabetical.
std::vector<std::string> keys(const JSONValue& value) {
    std::vector<std::string> names;
    for (const auto& [key, member] : *value.objectValue()) names.push_back(key);
    return names;
}

class StateSnapshotTest : public AppModelTest {};

TEST_F(StateSnapshotTest, WithNoFolderTheLibraryIsStillThereAndNothingElseIs) {
    auto model = makeModel();
    const JSONValue state = stateSnapshot(*model);
    // The whole key list is compared, so a "clipboard" or "editor" key that turned up without a
    // clipboard or an open photo would fail here as well.
    EXPECT_EQ(keys(state),
              (std::vector<std::string>{"canRedo", "canUndo", "filmstrip", "inspector", "inspectorTab", "library", "mode",
                                        "preferences", "presets", "recentFolders", "redoTitle", "thumbnailSize",
                                        "undoTitle"}));
    const JSONValue& library = state.objectValue()->at("library");
    EXPECT_EQ(keys(library), (std::vector<std::string>{"filterFileType", "filterFlag", "filterRating", "loading",
                                                        "photoCount", "selection", "sort", "visibleCount"}));
    EXPECT_EQ(library.objectValue()->at("photoCount"), JSONValue(0.0));
    EXPECT_EQ(library.objectValue()->at("selection"), JSONValue(JSONValue::Array{}));
    EXPECT_EQ(state.objectValue()->at("mode"), JSONValue(std::string("library")));
    EXPECT_EQ(state.objectValue()->at("inspector"), JSONValue(true));
    EXPECT_EQ(state.objectValue()->at("filmstrip"), JSONValue(true));
    EXPECT_EQ(state.objectValue()->at("inspectorTab"), JSONValue(std::string("adjust")));
    EXPECT_EQ(state.objectValue()->at("thumbnailSize"), JSONValue(180.0));
    // With nothing stored the threshold reads 100. It is a percentage, as the next test shows by
    // storing 0.9 and reading 90.
    EXPECT_EQ(pretty(state.objectValue()->at("preferences")),
              pretty(JSONValue::parse(R"({"extended_dynamic_range":false,"highlight_warning_threshold":100,)"
                                      R"("neural_denoise_model_installed":false})")));
}

TEST_F(StateSnapshotTest, StoredSettingsAndTheClipboardInCategoryOrder) {
    // The settings are written before makeModel, so they are in place whether they are read while
    // the model is built or when the snapshot is taken.
    auto& settings = platform::settings::SettingsStore::shared();
    settings.setValue("ShowInspector", QStringLiteral("maybe")); // not a boolean: true
    settings.setValue("ShowFilmstrip", false);
    // A number stored as text still has to come out as a JSON number, 250.0 and not "250".
    settings.setValue("ThumbnailSize", QStringLiteral("250"));
    settings.setValue("DefaultHighlightThreshold", 0.9);
    auto model = makeModel();
    // The categories are handed over as masks, light, raw and are expected back as raw, light,
    // masks, so the order of insertion must not leak into the snapshot.
    model->setClipboard(SettingsClipboard{veldra::EditRecipe::neutral(),
                                          {veldra::EditCategory::masks, veldra::EditCategory::light,
                                           veldra::EditCategory::raw}});
    JSONValue state = stateSnapshot(*model);
    EXPECT_EQ(state.objectValue()->at("inspector"), JSONValue(true));
    EXPECT_EQ(state.objectValue()->at("filmstrip"), JSONValue(false));
    EXPECT_EQ(state.objectValue()->at("thumbnailSize"), JSONValue(250.0));
    EXPECT_EQ(state.objectValue()->at("preferences").objectValue()->at("highlight_warning_threshold"), JSONValue(90.0));
    EXPECT_EQ(pretty(state.objectValue()->at("clipboard")), pretty(JSONValue::parse(R"(["raw","light","masks"])")));
    // An empty clipboard is not the same as none: the key stays, with an empty array, while the
    // first test expects no key at all.
    model->setClipboard(SettingsClipboard{veldra::EditRecipe::neutral(), {}});
    state = stateSnapshot(*model);
    EXPECT_EQ(state.objectValue()->at("clipboard"), JSONValue(JSONValue::Array{}));
}

TEST_F(StateSnapshotTest, TheEditorsPhotoAndViewWithPlainSlashes) {
    auto model = makeModel();
    const std::filesystem::path photo = photos() / "sub dir" / "a.jpg";
    std::filesystem::create_directories(photo.parent_path());
    app_tests::writePhoto(photo);
    auto session = app_tests::openEditor(*model, photo, true, clock);
    auto canvas = session->canvas();
    // The zoom is reported as text in whole percent, so 12.5 is rounded up to "13%". The canvas is
    // a copy and takes effect only through setCanvas.
    canvas.zoom = ZoomLevel::percent(12.5);
    session->setCanvas(canvas);
    const JSONValue state = stateSnapshot(*model);
    const JSONValue& editor = state.objectValue()->at("editor");
    EXPECT_EQ(editor.objectValue()->at("photo"), JSONValue(photo.string()));
    EXPECT_EQ(editor.objectValue()->at("zoom"), JSONValue(std::string("13%")));
    EXPECT_EQ(pretty(editor.objectValue()->at("history")), pretty(JSONValue::parse(R"(["Open"])")));
    // The history of a freshly opened photo has the single entry "Open", and position 0 points at
    // it.
    EXPECT_EQ(editor.objectValue()->at("historyPosition"), JSONValue(0.0));
    EXPECT_EQ(editor.objectValue()->at("threshold"), JSONValue(100.0));
    EXPECT_EQ(editor.objectValue()->at("masks"), JSONValue(JSONValue::Array{}));
    // Without a selected mask the key is left out rather than written as null.
    EXPECT_FALSE(editor.objectValue()->contains("selectedMask"));
    const std::string text = pretty(state);
    // JSON permits a slash to be written as backslash and slash. The path must appear unescaped,
    // or the plain search for it on the next lines would find nothing.
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    EXPECT_NE(text.find(photo.string()), std::string::npos);
}

} // namespace
} // namespace vodaz
