/*
 * Checks the set_view tool against a real model, from the library and from an open editor. A call
 * goes through its options in a fixed order of the tool's own, not in the order they are written,
 * and the reply lists the changes in that order. A failing option ends the call: what came before
 * it stays applied and what comes after it is not touched. Values of the wrong kind are mostly
 * skipped without an error, while a bad zoom or mask id fails. The library tests read the settings
 * store and the library model; the editor tests use a fixture that already has a photo open and
 * read its session.
 */
#include <algorithm>
#include <cctype>

#include <QSettings>
#include <QVariant>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/NavigationLocation.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/settings/SettingsStore.h"
#include "tests/agentviewtools/ViewToolSupport.h"

namespace toolbox_tests {
namespace {

using vodaz::AppMode;
using vodaz::ZoomLevel;

platform::settings::SettingsStore& settings() { return platform::settings::SettingsStore::shared(); }

// Builds a component with a fresh id at each call. The tests need a mask to exist and don't depend
// on its shape.
veldra::MaskComponent component() {
    return veldra::MaskComponent(veldra::UUID(), veldra::MaskShape::luminanceRange(0.2, 0.8, 10),
                                 veldra::MaskOperation::add, false);
}

// A stored setting as the window reads it: a number must be stored as one.
double storedNumber(const char* key) {
    const auto value = settings().value(key);
    EXPECT_EQ(value.metaType().id(), QMetaType::Double) << key << " is stored as " << value.typeName();
    return value.toDouble();
}

using ViewToolTest = ViewToolsTest;

TEST_F(ViewToolTest, NoArgumentsChangeNothing) {
    EXPECT_EQ(call("set_view"), "Nothing changed.");
    EXPECT_EQ(call("set_preferences"), "Nothing changed.");
    // A call without arguments must not write a default into the store either.
    EXPECT_FALSE(settings().contains("ThumbnailSize"));
}

TEST_F(ViewToolTest, InTheLibraryZoomStepsTheThumbnailsAndOtherEditorOptionsFail) {
    EXPECT_EQ(call("set_view", {{"zoom", "in"}}), "Updated: thumbnail size.");
    EXPECT_EQ(storedNumber("ThumbnailSize"), 210);
    // 110 is the smallest size, so the step out below has no room left. The size stays at 110 and
    // the reply still names it as updated.
    settings().setValue("ThumbnailSize", 110.0);
    // Later editor options of the call are ignored once the zoom stepped the thumbnails.
    EXPECT_EQ(call("set_view", {{"zoom", "out"}, {"compare", "split"}, {"filmstrip", false}}),
              "Updated: thumbnail size, filmstrip false.");
    EXPECT_EQ(storedNumber("ThumbnailSize"), 110);

    // Stored as text (as a settings file gives it back), the size still steps.
    settings().setValue("ThumbnailSize", QStringLiteral("300"));
    call("set_view", {{"zoom", "in"}});
    // 320 is the largest size. The text that was read is replaced by a real number, which
    // storedNumber() checks.
    EXPECT_EQ(storedNumber("ThumbnailSize"), 320);

    // Each of these needs an editor, and none is open. Zoom is the special case: "in" and "out"
    // have a meaning in the library, but a level such as "100" has none.
    for (const auto& [key, value] : std::vector<std::pair<std::string, JSONValue>>{
             {"zoom", "100"}, {"tool", "crop"}, {"threshold", 5}, {"selected_mask", "x"}, {"compare", "off"}}) {
        SCOPED_TRACE(key);
        // Options after the failing one are not applied.
        EXPECT_EQ(failure("set_view", {{key, value}, {"thumbnail_size", 200}}),
                  "Editor view options need an open photo (mode edit).");
        // 320 is left over from the step above. The 200 in the same call comes after the failing
        // option, so it must not arrive here.
        EXPECT_EQ(storedNumber("ThumbnailSize"), 320);
    }
}

TEST_F(ViewToolTest, WindowAndLibraryOptionsClampAndReportInOrder) {
    EXPECT_EQ(call("set_view", {{"thumbnail_size", 500}}), "Updated: thumbnail size 320.");
    EXPECT_EQ(storedNumber("ThumbnailSize"), 320);
    // Sizes are clamped to 110...320 and rounded to whole numbers: -7.6 ends at 110, and 199.5
    // below at 200.
    EXPECT_EQ(call("set_view", {{"thumbnail_size", -7.6}}), "Updated: thumbnail size 110.");
    EXPECT_EQ(call("set_view", {{"thumbnail_size", 199.5}}), "Updated: thumbnail size 200.");

    auto& library = model->library();
    // Ratings are clamped to 0...5, and the reply gives the clamped value, not the one asked for.
    EXPECT_EQ(call("set_view", {{"filter_rating", 9}}), "Updated: filter rating \u2265 5.");
    EXPECT_EQ(library.filter().minimumRating, 5);
    EXPECT_EQ(call("set_view", {{"filter_rating", -2}}), "Updated: filter rating \u2265 0.");
    EXPECT_EQ(library.filter().minimumRating, 0);

    // The rating is written last here but reported first, because the reply follows the tool's
    // order.
    EXPECT_EQ(call("set_view", {{"filter_flag", "unflagged"}, {"filter_file_type", "raw"}, {"filter_rating", 2}}),
              "Updated: filter rating \u2265 2, filter flag unflagged, filter type raw.");
    // "unflagged" looks for photos whose flag is none, which is still a filter. "any" below
    // removes the flag condition, leaving the optional empty.
    EXPECT_EQ(library.filter().flag, veldra::PhotoFlag::none);
    EXPECT_EQ(library.filter().fileType, tessaly::PhotoFileType::raw);
    // Each filter argument changes only its own field.
    call("set_view", {{"filter_flag", "any"}});
    EXPECT_EQ(library.filter().flag, std::nullopt);
    EXPECT_EQ(library.filter().fileType, tessaly::PhotoFileType::raw);
    EXPECT_EQ(library.filter().minimumRating, 2);
    // Clearing comes first, whatever the order the arguments are written in.
    EXPECT_EQ(call("set_view", {{"filter_rating", 3}, {"clear_filter", true}, {"filter_flag", "pick"}}),
              "Updated: filter cleared, filter rating \u2265 3, filter flag pick.");
    // The raw file type set earlier is gone, so the clearing did happen. The rating and flag of
    // the same call survive because they are applied after it.
    EXPECT_EQ(library.filter(), (vodaz::LibraryFilter{3, veldra::PhotoFlag::pick, std::nullopt}));
    EXPECT_EQ(call("set_view", {{"clear_filter", false}}), "Nothing changed.");

    EXPECT_EQ(call("set_view", {{"sort", "rating"}, {"inspector", false}, {"filmstrip", true},
                                {"inspector_tab", "history"}}),
              "Updated: inspector false, filmstrip true, inspector tab history, sort rating.");
    EXPECT_EQ(library.sort(), vodaz::LibrarySort::rating);
    EXPECT_EQ(settings().value("ShowInspector"), QVariant(false));
    EXPECT_EQ(settings().value("ShowFilmstrip"), QVariant(true));
    EXPECT_EQ(settings().text("InspectorTab"), QStringLiteral("history"));

    // Values of the wrong kind are skipped without a change text.
    EXPECT_EQ(call("set_view", {{"thumbnail_size", "250"}, {"inspector", "no"}, {"sort", 3}, {"mode", false}}),
              "Nothing changed.");
    // 200 is what the 199.5 above was rounded to. The text "250" did not replace it, since this
    // option takes a number.
    EXPECT_EQ(storedNumber("ThumbnailSize"), 200);
}

TEST_F(ViewToolTest, ModeLibraryRecordsThePlaceAndLeavesTheEditor) {
    const auto a = jpeg("a.jpg");
    openLibrary();
    openInEditor(a);
    // The model has to be in the editor first, or there would be nothing for the call to leave.
    model->setMode(AppMode::develop);

    // The mode changes before the editor option fails.
    EXPECT_EQ(failure("set_view", {{"mode", "library"}, {"zoom", "fit"}}),
              "Editor view options need an open photo (mode edit).");
    EXPECT_EQ(model->mode(), AppMode::library);
    ASSERT_TRUE(model->history().current().has_value());
    // Leaving the editor puts the library folder into the history as the current place, and the
    // photo that was edited has the focus there.
    EXPECT_EQ(*model->history().current(), vodaz::NavigationLocation::folder(photos()));
    EXPECT_EQ(model->library().focusedURL(), a);
}

TEST_F(ViewToolTest, ModeEditOpensTheFocusedPhotoAndWaitsForIt) {
    // Nothing to open: the mode is still reported, and editor options then fail.
    EXPECT_EQ(call("set_view", {{"mode", "edit"}}), "Updated: mode edit.");
    // The reply names the mode that was asked for, but without a photo to open the model stays in
    // the library.
    EXPECT_EQ(model->mode(), AppMode::library);
    EXPECT_EQ(failure("set_view", {{"mode", "edit"}, {"heatmap", true}}),
              "Editor view options need an open photo (mode edit).");

    jpeg("a.jpg");
    const auto b = jpeg("b.jpg");
    openLibrary();
    // The second photo gets the focus, so opening simply the first one of the folder would be
    // noticed.
    model->library().setFocusedURL(b);
    // Opening a photo waits on the model's clock, so the call is driven by advancing(). The
    // heatmap needs the session, so it can be applied only once the photo is there.
    EXPECT_EQ(advancing("set_view", {{"mode", "edit"}, {"heatmap", true}}), "Updated: mode edit, heatmap true.");
    ASSERT_TRUE(model->editor());
    EXPECT_EQ(model->editor()->url(), b);
    EXPECT_TRUE(model->editor()->isLoaded());
    EXPECT_TRUE(model->editor()->clipping().heatmap);

    // In the editor already, the photo shown stays, whatever the library focuses.
    const auto shown = model->editor();
    model->library().setFocusedURL(photos() / "a.jpg");
    EXPECT_EQ(advancing("set_view", {{"mode", "edit"}}), "Updated: mode edit.");
    // Compares the session pointers: opening the same photo again in a new session would fail here
    // as well.
    EXPECT_EQ(model->editor(), shown);
}

// Starts each test with one photo open and the model in develop mode, so editor options have a
// session to act on. The tests read `session` directly to see what a call changed.
class EditorViewTest : public ViewToolsTest {
protected:
    void SetUp() override {
        ViewToolsTest::SetUp();
        photo = jpeg("a.jpg");
        openLibrary();
        session = openInEditor(photo);
        model->setMode(AppMode::develop);
    }
    void TearDown() override {
        // Lets go of the session before the base class takes down the rest, so the fixture does
        // not keep it alive past that point.
        session.reset();
        ViewToolsTest::TearDown();
    }

    // Changes a copy of the canvas and sets it back, which keeps its other fields as they are.
    void zoomTo(double percent) {
        auto canvas = session->canvas();
        canvas.zoom = ZoomLevel::percent(percent);
        session->setCanvas(canvas);
    }

    Path photo;
    std::shared_ptr<vodaz::EditorSession> session;
};

TEST_F(EditorViewTest, ZoomStepsTheCanvasOrSetsALevel) {
    struct Case {
        double from;
        std::string zoom;
        std::string reply;
        std::optional<double> percent;  // none for fit and fill
    };
    // "in" and "out" move to the next level of a fixed series and stop at the ends of the range:
    // 600 goes to 800 and 6 to 5. A typed level is kept exactly while the reply rounds it, so 12.5
    // is reported as 13%. Percent signs are dropped wherever they stand, which turns "8%00" into
    // 800.
    const std::vector<Case> cases = {
        {600, "in", "Updated: zoom 800%.", 800},   {6, "out", "Updated: zoom 5%.", 5},
        {100, "in", "Updated: zoom 150%.", 150},   {100, "100%", "Updated: zoom 100%.", 100},
        {50, "100", "Updated: zoom 100%.", 100},   {50, "12.5", "Updated: zoom 13%.", 12.5},
        {50, "5", "Updated: zoom 5%.", 5},         {50, "8%00", "Updated: zoom 800%.", 800},
        {50, "fit", "Updated: zoom Fit.", std::nullopt},
        {50, "fill", "Updated: zoom Fill.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zoom);
        // Each case sets its own starting level, since the result of a step depends on where it
        // begins.
        zoomTo(c.from);
        EXPECT_EQ(call("set_view", {{"zoom", c.zoom}}), c.reply);
        if (c.percent) {
            EXPECT_EQ(session->canvas().zoom, ZoomLevel::percent(*c.percent));
        } else {
            EXPECT_EQ(session->canvas().zoom, c.zoom == "fit" ? ZoomLevel::fit() : ZoomLevel::fill());
        }
    }
    zoomTo(50);
    // The range 5...800 includes its ends, so 4.99 and 801 are just outside. "0x10" would be 16
    // and within the range, so it is refused for its notation, and "100 " for its trailing space.
    for (const auto* bad : {"4", "801", "4.99", "nan", "inf", "-inf", "", "%", "100 ", "1e3", "wide", "0x10"}) {
        SCOPED_TRACE(bad);
        // The option before it stays; the options after it are not applied.
        EXPECT_EQ(failure("set_view", {{"tool", "crop"}, {"zoom", bad}, {"heatmap", true}}),
                  "zoom must be fit, fill, in, out or a percentage 5...800.");
        EXPECT_EQ(session->tool(), vodaz::EditorTool::crop);
        EXPECT_FALSE(session->clipping().heatmap);
        // The failed call left the crop tool on. Without switching it off, the check in the next
        // round would pass even if that call had set nothing.
        session->setTool(vodaz::EditorTool::none);
    }
    // None of the refused values moved the zoom from the 50 set before the loop.
    EXPECT_EQ(session->canvas().zoom, ZoomLevel::percent(50));
}

TEST_F(EditorViewTest, ToolsSwitchAsTheToggleDoes) {
    EXPECT_EQ(call("set_view", {{"tool", "crop"}}), "Updated: tool crop.");
    EXPECT_EQ(session->tool(), vodaz::EditorTool::crop);
    // The tool already on stays on.
    EXPECT_EQ(call("set_view", {{"tool", "crop"}}), "Updated: tool crop.");
    EXPECT_EQ(session->tool(), vodaz::EditorTool::crop);
    EXPECT_EQ(call("set_view", {{"tool", "color_target"}}), "Updated: tool color_target.");
    EXPECT_EQ(session->tool(), vodaz::EditorTool::colorTarget);
    EXPECT_EQ(call("set_view", {{"tool", "none"}}), "Updated: tool none.");
    EXPECT_EQ(session->tool(), vodaz::EditorTool::none);
    EXPECT_EQ(call("set_view", {{"tool", "none"}}), "Updated: tool none.");
    EXPECT_EQ(session->tool(), vodaz::EditorTool::none);

    // The mask tool selects the last mask when none is selected.
    session->addMask(component(), "First", false);
    session->addMask(component(), "Last", false);
    // Adding masks may leave a tool or a selection behind. Both are cleared, so the selection
    // checked below can come only from the call.
    session->setTool(vodaz::EditorTool::none);
    session->setSelectedMaskID(std::nullopt);
    call("set_view", {{"tool", "mask"}});
    EXPECT_EQ(session->tool(), vodaz::EditorTool::mask);
    EXPECT_EQ(session->selectedMaskID(), session->recipe().masks.back().id);
}

TEST_F(EditorViewTest, OverlaysFollowTheLaterArgumentAndTheThresholdIsAFraction) {
    auto clipping = session->clipping();
    // Shadows start switched on so that `clipping` false has something to switch off. The shadow
    // threshold gets a value of its own to show that the threshold option leaves it alone.
    clipping.showShadows = true;
    clipping.shadowThreshold = 0.02;
    session->setClipping(clipping);

    EXPECT_EQ(call("set_view", {{"clipping", false}, {"highlight_clipping", true}, {"threshold", "98"}}),
              "Updated: clipping false, highlight clipping true, threshold 98%.");
    // `clipping` switches both overlays off and `highlight_clipping` then puts one back, so
    // highlights end on and shadows off.
    EXPECT_TRUE(session->clipping().showHighlights);
    EXPECT_FALSE(session->clipping().showShadows);
    EXPECT_DOUBLE_EQ(session->clipping().highlightThreshold, 0.98);
    EXPECT_EQ(session->clipping().shadowThreshold, 0.02);

    // The arguments are written in another order than the reply gives them: `show_original` is
    // last here and first there.
    EXPECT_EQ(call("set_view", {{"zebra", true},
                                {"heatmap", true},
                                {"shadow_clipping", true},
                                {"extended_dynamic_range", true},
                                {"sharpening_mask", true},
                                {"mask_overlay", true},
                                {"show_original", true}}),
              "Updated: show original true, shadow clipping true, zebra true, heatmap true, EDR true, sharpening mask "
              "true, mask overlay true.");
    EXPECT_TRUE(session->clipping().zebra);
    EXPECT_TRUE(session->clipping().heatmap);
    EXPECT_TRUE(session->clipping().showShadows);
    EXPECT_TRUE(session->extendedDynamicRange());
    EXPECT_TRUE(session->showSharpeningMask());
    EXPECT_TRUE(session->showMaskOverlay());
    EXPECT_TRUE(session->showingOriginal());

    // A threshold that is not a number is skipped; "inf" and "nan" are none.
    for (const auto* bad : {"inf", "nan", "high", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(call("set_view", {{"threshold", bad}}), "Nothing changed.");
        EXPECT_DOUBLE_EQ(session->clipping().highlightThreshold, 0.98);
    }
    EXPECT_EQ(call("set_view", {{"threshold", "100%"}}), "Updated: threshold 100%.");
    // "100%" is divided by 100 like "98" above, and the percent sign is allowed.
    EXPECT_EQ(session->clipping().highlightThreshold, 1.0);
}

TEST_F(EditorViewTest, SelectedMaskTakesAnIdOfThisPhotoInAnyCase) {
    session->addMask(component(), "Sky", false);
    session->addMask(component(), "Subject", false);
    // The mask tool picks the last mask by itself, so the first one is used: its selection must
    // come from the argument.
    const auto first = session->recipe().masks.front().id;
    session->setTool(vodaz::EditorTool::none);

    auto lower = first.uuidString();
    // The parameter is unsigned char because std::tolower() is undefined for negative values other
    // than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(call("set_view", {{"selected_mask", lower}}), "Updated: selected mask.");
    EXPECT_EQ(session->selectedMaskID(), first);
    // Selecting a mask does not switch the mask tool on.
    EXPECT_EQ(session->tool(), vodaz::EditorTool::none);

    // Another photo's mask, something else than an id, or no text at all.
    const auto otherMask = veldra::UUID().uuidString();
    for (const auto& bad : std::vector<JSONValue>{otherMask, "sky", 7, JSONValue::Array{}, JSONValue()}) {
        SCOPED_TRACE(bad.jsonString());
        EXPECT_EQ(failure("set_view", {{"selected_mask", bad}, {"inspector", false}}),
                  "selected_mask must be a mask id of the open photo.");
        EXPECT_EQ(session->selectedMaskID(), first);
        // The inspector option comes after the mask id in the tool's order, so the failed call
        // must not even create its setting.
        EXPECT_FALSE(settings().contains("ShowInspector"));
    }
}

TEST_F(EditorViewTest, CompareSplitRendersTheBeforeImage) {
    auto canvas = session->canvas();
    // The canvas gets a viewport size by hand before the comparison is switched on.
    canvas.viewportSize = {320, 240};
    session->setCanvas(canvas);
    // There is no before image yet, so the one found later comes from the split view.
    ASSERT_FALSE(session->beforePreview().has_value());

    EXPECT_EQ(call("set_view", {{"compare", "split"}}), "Updated: compare split.");
    EXPECT_EQ(session->compareMode(), vodaz::CompareMode::split);
    // The image is not there as soon as the call replies, so the test waits for it.
    ASSERT_TRUE(app_tests::waitUntil([&] { return session->beforePreview().has_value(); }));
    EXPECT_GT(session->beforePreview()->image.width, 0);

    EXPECT_EQ(call("set_view", {{"compare", "side_by_side"}}), "Updated: compare side_by_side.");
    EXPECT_EQ(session->compareMode(), vodaz::CompareMode::sideBySide);
    EXPECT_EQ(call("set_view", {{"compare", "off"}}), "Updated: compare off.");
    EXPECT_EQ(session->compareMode(), vodaz::CompareMode::off);
}

} // namespace
} // namespace toolbox_tests
