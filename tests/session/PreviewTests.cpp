/*
 * Checks when an editor session starts a new render, at what scale and quality, and which finished
 * pictures it lets onto the screen. The tests change the session through its setters, ask with
 * requestPreview, where true means interactive and false means final, and compare
 * renderQueue().lastID() with a value noted earlier, so a rise in the ID means a render was
 * queued. Time moves only when a test advances the manual clock, and finishRenders or finishReads
 * is called before results are examined. Where order matters, a gate in the test engine holds
 * decodes until a promise is fulfilled.
 */
#include "SessionTestSupport.h"

#include <chrono>
#include <future>
#include <thread>

#include <QObject>

namespace session_tests {
namespace {

using namespace std::chrono_literals;
using tessaly::AnalysisOverlay;
using vodaz::ClippingSettings;
using vodaz::CompareMode;
using vodaz::EditorSession;
using vodaz::EditorTool;

// Adds a session that is already loaded and a shortcut for the edit that most often forces a new
// picture. Exposure suits this because it makes the recipe differ from the one on screen while the
// layout stays the same.
class PreviewTest : public SessionTest {
protected:
    // A loaded session whose first render and reads are done; the settle render still waits
    // on the manual clock.
    std::shared_ptr<EditorSession> loaded(double canvasWidth = 100) {
        auto session = makeSession(bitmapCapabilities());
        load(*session, canvasWidth);
        finishReads();
        return session;
    }
    // Changes a copy of the recipe and writes it back whole. The write queues no render by itself,
    // so callers follow it with requestPreview: two edits with two requests raise the ID by two,
    // not four.
    void setExposure(EditorSession& session, double exposure) {
        auto recipe = session.recipe();
        recipe.light.exposure = exposure;
        session.setRecipe(recipe);
    }
};

// The limit is strict: a width of exactly 1 renders nothing, while 1.5 renders once. Each pass
// makes a new session whose IDs start from 0, so lastID can be compared with the expected count
// directly, without noting a value first.
TEST_F(PreviewTest, ACanvasMustBeWiderThanOnePoint) {
    struct Case {
        double width;
        int renders;
    };
    for (const auto& c : {Case{0, 0}, Case{1, 0}, Case{1.5, 1}}) {
        SCOPED_TRACE(c.width);
        auto session = loaded(c.width);
        EXPECT_EQ(session->renderQueue().lastID(), c.renders);
        EXPECT_EQ(clock->pendingCount(), std::size_t(c.renders)) << "a settle render only after a request";
        clock->advance(1s);
        finishRenders(*session);
    }
}

// The final render comes 220 ms after the last interactive request, and each new request restarts
// the wait. With requests at 0 and 0.1 s it is due at 0.1 + 0.22 = 0.32 s. If the first request
// kept its own timer, a render would come at 0.22 s and the check at 0.319 s would already see
// before + 3.
TEST_F(PreviewTest, TheFinalRenderFollowsTheLastInteractiveRequestAfterASettle) {
    auto session = loaded();
    clock->advance(1s); // the load's own settle render
    finishRenders(*session);
    const int before = session->renderQueue().lastID();
    const auto start = clock->now();

    // Each request shows a new exposure: an unchanged one would find the screen already right.
    setExposure(*session, 0.1);
    session->requestPreview(true); // t = 0
    clock->advance(100ms);
    setExposure(*session, 0.2);
    session->requestPreview(true); // t = 0.1
    clock->advance(219ms);
    EXPECT_EQ(session->renderQueue().lastID(), before + 2) << "no final render yet at 0.319";
    clock->advance(1ms);
    EXPECT_EQ(clock->now() - start, 320ms);
    EXPECT_EQ(session->renderQueue().lastID(), before + 3) << "one final render at 0.32";
    // The settle render is final and must not schedule another one, so a much longer wait adds
    // nothing.
    clock->advance(10s);
    EXPECT_EQ(session->renderQueue().lastID(), before + 3);
    finishRenders(*session);
    EXPECT_FALSE(session->isRendering());

    // Scales: 100 x 80 points at fit shows 600 x 400 at 0.1 points a pixel, b = 0.2.
    bool interactiveAtHalf = false, finalAtFull = false;
    // The fit takes 40 points off each side of the canvas, so (100 - 40) / 600 and (80 - 40) / 400
    // both give 0.1. A final decode uses b = 0.2 and an interactive one half of that. The scales
    // are compared with ==, so even a reordering of the arithmetic that moves the last bit would
    // show here.
    for (const auto& decode : engine->decodes()) {
        interactiveAtHalf |= decode.quality == tessaly::RenderQuality::interactive && decode.scale == 0.1;
        finalAtFull |= decode.quality == tessaly::RenderQuality::preview && decode.scale == 0.2;
    }
    EXPECT_TRUE(interactiveAtHalf);
    EXPECT_TRUE(finalAtFull);
}

// The overlay kinds exclude one another and are chosen in a fixed order: the heatmap wins over
// zebra, and zebra wins over the highlight and shadow marks. The first case switches everything on
// and still expects only the heatmap. The two thresholds are passed through in every case, even
// when the kind is none.
TEST_F(PreviewTest, ClippingSettingsChooseTheOverlay) {
    struct Case {
        const char* name;
        ClippingSettings clipping;
        AnalysisOverlay::Kind kind;
    };
    const Case cases[] = {
        {"heatmap with zebra", {true, true, true, true, 0.95, 0.02}, AnalysisOverlay::Kind::exposureHeatmap()},
        {"zebra with highlights", {true, false, true, false, 0.95, 0.02}, AnalysisOverlay::Kind::zebra()},
        {"shadows alone", {false, true, false, false, 0.95, 0.02}, AnalysisOverlay::Kind::clipping(false, true)},
        {"both", {true, true, false, false, 0.95, 0.02}, AnalysisOverlay::Kind::clipping(true, true)},
        {"nothing", {false, false, false, false, 0.95, 0.02}, AnalysisOverlay::Kind::none()},
    };
    auto session = loaded();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = session->renderQueue().lastID();
        session->setClipping(c.clipping);
        EXPECT_EQ(session->analysisOverlay(), AnalysisOverlay(c.kind, 0.95, 0.02));
        EXPECT_EQ(session->renderQueue().lastID(), before + 1) << "every write asks for a final preview";
    }
    // Signalling and rendering are separate rules here: writing an equal value emits no
    // clippingChanged, yet it still queues a preview. An early return for equal settings would
    // break the second rule.
    Counter changes(*session, &EditorSession::clippingChanged);
    const int before = session->renderQueue().lastID();
    session->setClipping(session->clipping());
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(session->renderQueue().lastID(), before + 1) << "also when unchanged";
    finishRenders(*session);
}

// The source is 600 x 400. One quarter turn makes it 400 x 600, and the crop keeps half of each
// side of the turned picture, which leaves 200 x 300. The crop rectangle is therefore a fraction
// of the oriented image, not of the source.
TEST_F(PreviewTest, TheDisplayedSizeFollowsToolAndGeometry) {
    auto unloaded = makeSession(bitmapCapabilities());
    EXPECT_EQ(unloaded->displayedImageSize(), (EditorSession::Size{3, 2})) << "no capabilities yet";

    auto session = loaded();
    auto recipe = session->recipe();
    recipe.geometry.quarterTurns = 1;
    recipe.geometry.crop = {0.25, 0, 0.5, 0.5};
    session->setRecipe(recipe);
    struct Case {
        EditorTool tool;
        EditorSession::Size size;
        bool applyGeometry;
        bool applyCrop;
    };
    const Case cases[] = {
        {EditorTool::none, {200, 300}, true, true},
        {EditorTool::crop, {400, 600}, true, false}, // oriented, uncropped
        {EditorTool::mask, {600, 400}, false, true}, // the source as it is
        {EditorTool::whiteBalancePicker, {600, 400}, false, true},
        {EditorTool::colorTarget, {600, 400}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.tool));
        session->setTool(c.tool);
        EXPECT_EQ(session->displayedImageSize(), c.size);
        EXPECT_EQ(session->pipelineOptions().applyGeometry, c.applyGeometry);
        EXPECT_EQ(session->pipelineOptions().applyCrop, c.applyCrop);
    }
    finishRenders(*session);
}

// The options are derived from several independent properties, so each one is switched alone. The
// mask overlay needs a selected mask, the mask tool and showMaskOverlay together; removing any one
// of them clears it.
TEST_F(PreviewTest, PipelineOptionsOfMasksPointColoursAndRange) {
    auto session = loaded();
    const veldra::UUID mask, point;
    session->setSelectedMaskID(mask);
    session->setSelectedPointColorID(point);
    EXPECT_EQ(session->pipelineOptions().overlayMask, std::nullopt) << "only with the mask tool";
    session->setTool(EditorTool::mask);
    EXPECT_EQ(session->pipelineOptions().overlayMask, mask);
    session->setShowMaskOverlay(false);
    EXPECT_EQ(session->pipelineOptions().overlayMask, std::nullopt);

    // A point colour was selected above, but selection alone shows nothing. Either flag is enough,
    // the one for adjusting the range or the one for visualizing it, so the first is cleared
    // before the second is tested.
    EXPECT_EQ(session->pipelineOptions().visualizedPointColor, std::nullopt);
    session->setIsAdjustingPointColorRange(true);
    EXPECT_EQ(session->pipelineOptions().visualizedPointColor, point);
    session->setIsAdjustingPointColorRange(false);
    session->setVisualizePointColorRange(true);
    EXPECT_EQ(session->pipelineOptions().visualizedPointColor, point);

    EXPECT_EQ(session->pipelineOptions().outputTransform, tessaly::OutputTransform::standard());
    session->setExtendedDynamicRange(true);
    EXPECT_EQ(session->pipelineOptions().outputTransform, tessaly::OutputTransform::extended(2.0));
    session->setShowSharpeningMask(true);
    EXPECT_TRUE(session->pipelineOptions().showSharpeningMask);
    finishRenders(*session);
}

// A later request does not discard a render that is already running. Its picture is still shown as
// a step towards the newest one if the layout is unchanged, but it is dropped if the layout has
// changed, because it would no longer fit what the canvas displays.
TEST_F(PreviewTest, ASupersededRenderShowsOnlyWhileItsLayoutIsTheNewest) {
    for (const bool layoutChanges : {false, true}) {
        SCOPED_TRACE(layoutChanges ? "the tool changed meanwhile" : "same layout");
        auto session = loaded();
        clock->advance(1s);
        finishRenders(*session);
        std::promise<void> release;
        // The gate goes in after the settle render has finished and before the next request, so it
        // holds the new decode and not one left over from loading. A promise can be fulfilled only
        // once, so each pass makes its own.
        engine->gate = release.get_future().share();
        Counter previews(*session, &EditorSession::previewChanged);

        setExposure(*session, 1); // a decode the gate holds
        session->requestPreview(false);
        setExposure(*session, 1.5);
        if (layoutChanges)
            session->setTool(EditorTool::crop); // asks itself
        else
            session->requestPreview(false);
        EXPECT_TRUE(session->isRendering());
        release.set_value();
        finishRenders(*session);
        // With the same layout both pictures appear, exposure 1 and then 1.5. After the change to
        // the crop tool only the second does.
        EXPECT_EQ(previews.count, layoutChanges ? 1 : 2);
        EXPECT_FALSE(session->isRendering());
        // The engine belongs to the fixture and serves both passes, so the gate is removed before
        // the next session loads.
        engine->gate.reset();
    }
}

TEST_F(PreviewTest, AFailedRenderKeepsThePreviousPreview) {
    auto session = loaded();
    clock->advance(1s);
    finishRenders(*session);
    ASSERT_TRUE(session->preview().has_value());
    const auto shown = session->preview()->image.bytes;
    Counter previews(*session, &EditorSession::previewChanged);
    // Set only after a good preview exists, so that there is something to keep. The exposure
    // change below is needed as well: an unchanged request would be answered by the screen and
    // never reach the failing decode.
    engine->undecodable = true;
    setExposure(*session, 2); // a new decode, which fails
    session->requestPreview(false);
    finishRenders(*session);
    EXPECT_EQ(previews.count, 0);
    EXPECT_EQ(session->preview()->image.bytes, shown);
    EXPECT_FALSE(session->isRendering());
}

TEST_F(PreviewTest, MaskAndRangeViewsLeaveTheHistogramAlone) {
    auto session = loaded();
    clock->advance(1s);
    finishRenders(*session);
    ASSERT_TRUE(session->histogram().has_value()) << "the photo's preview carries one";
    // Clearing the histogram by hand makes any later write to it visible. Comparing values would
    // not do, since a mask picture could rewrite the same one unnoticed.
    session->setHistogram(std::nullopt);
    Counter previews(*session, &EditorSession::previewChanged);

    session->setShowSharpeningMask(true);
    finishRenders(*session);
    // Proves that the mask picture did reach the screen, so the empty histogram is not just the
    // result of a render that never arrived.
    EXPECT_EQ(previews.count, 1);
    EXPECT_EQ(session->histogram(), std::nullopt);

    session->setShowSharpeningMask(false);
    session->setSelectedPointColorID(veldra::UUID());
    session->setVisualizePointColorRange(true);
    finishRenders(*session);
    // A lower bound, because the writes above may each ask for a picture and the test does not fix
    // how many of them get shown.
    EXPECT_GE(previews.count, 2);
    EXPECT_EQ(session->histogram(), std::nullopt);

    session->setVisualizePointColorRange(false);
    finishRenders(*session);
    EXPECT_TRUE(session->histogram().has_value());
}

// The before image has its own key and is made apart from the main render queue, which is why
// finishReads is called for it. The key depends on geometry and scale, not on edits such as
// exposure, so the image is reused until one of those changes.
TEST_F(PreviewTest, TheBeforeImageRendersOncePerKey) {
    auto session = loaded(300);
    clock->advance(1s);
    finishRenders(*session);
    Counter befores(*session, &EditorSession::beforePreviewChanged);
    Counter modes(*session, &EditorSession::compareModeChanged);
    const int renders = session->renderQueue().lastID();

    session->setCompareMode(CompareMode::split);
    session->setCompareMode(CompareMode::split);
    finishReads();
    EXPECT_EQ(modes.count, 1);
    EXPECT_EQ(befores.count, 1) << "the second write finds the same key";
    EXPECT_EQ(session->renderQueue().lastID(), renders) << "split keeps the main preview's layout";

    // Edits of the recipe other than geometry keep the key.
    setExposure(*session, 0.5);
    session->requestPreview(false);
    finishRenders(*session);
    // Gives a needless before image the chance to arrive; without this wait the unchanged count
    // would prove nothing.
    finishReads();
    EXPECT_EQ(befores.count, 1);

    // Side by side halves both renders; the main preview asks again, and the whole photo at
    // twice that scale already on screen answers it.
    session->setCompareMode(CompareMode::sideBySide);
    // The one extra ID is the exposure edit's render from above. The switch to side by side adds
    // none.
    EXPECT_EQ(session->renderQueue().lastID(), renders + 1);
    finishRenders(*session);
    finishReads();
    EXPECT_EQ(befores.count, 2);
    // 300 x 80 points at fit: min(260 / 600, 40 / 400) = 0.1 points a pixel, b = 0.2, halved 0.1.
    EXPECT_EQ(session->preview()->outputSize, (platform::image::Size{120, 80}));
    EXPECT_EQ(session->beforePreview()->outputSize, (platform::image::Size{60, 40}));
    EXPECT_EQ(session->beforePreview()->region, (platform::image::Rect{0, 0, 1, 1}));

    // Back to off, the half-scale before image stays, and so does the preview.
    session->setCompareMode(CompareMode::off);
    finishRenders(*session);
    EXPECT_EQ(session->renderQueue().lastID(), renders + 1);
    EXPECT_EQ(session->preview()->outputSize, (platform::image::Size{120, 80}));
    EXPECT_TRUE(session->beforePreview().has_value()) << "kept after comparing ends";
}

// Writing false to a session that is not showing the original changes nothing and asks for
// nothing. Only the change to true fetches the before image, even though compare mode is off.
TEST_F(PreviewTest, HoldingTheOriginalUpAsksForTheBeforeImage) {
    auto session = loaded();
    Counter befores(*session, &EditorSession::beforePreviewChanged);
    session->setShowingOriginal(false);
    finishReads();
    EXPECT_EQ(befores.count, 0);
    session->setShowingOriginal(true);
    finishReads();
    EXPECT_EQ(befores.count, 1);
    finishRenders(*session);
}

} // namespace
} // namespace session_tests

namespace session_tests {
namespace {

// Destroying the session must return while one render is held and another is queued. If the
// destructor waited for the render, this thread would block before it could open the gate, so a
// second thread opens it instead, either as soon as the release returns or after five seconds.
TEST_F(PreviewTest, ReleasingASessionNeverWaitsForItsRender) {
    auto session = loaded();
    clock->advance(1s);
    finishRenders(*session);
    std::promise<void> release;
    engine->gate = release.get_future().share();
    setExposure(*session, 1);
    session->requestPreview(true); // runs, held by the gate
    session->requestPreview(false); // waits
    std::weak_ptr<EditorSession> weak = session;

    const auto decodesBefore = engine->decodes().size();
    std::atomic<bool> released = false;
    std::promise<void> returned;
    std::thread watchdog([&, returnedFuture = returned.get_future()] {
        // A release that waits for its render would wait for ever; this ends it.
        if (returnedFuture.wait_for(5s) == std::future_status::timeout) released = true;
        release.set_value();
    });
    session.reset();
    returned.set_value();
    EXPECT_FALSE(released) << "the release waited for the render";
    // The render is started and queued but the session is already gone, so neither job may hold a
    // strong reference to it.
    EXPECT_TRUE(weak.expired());
    watchdog.join();
    // Both renders still run, without a session to report to, and the queue goes afterwards.
    // The queue starts its waiting job from the main thread's event loop.
    while (engine->decodes().size() < decodesBefore + 2)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Both decodes have happened, but their completion may still post events. A few short rounds
    // let those run before the fixture is torn down.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    engine->gate.reset();
}

} // namespace
} // namespace session_tests

namespace session_tests {
namespace {

// What is on screen answers a request that asks for no more: same recipe and layout, at least
// the scale, at least the region, and final when a final picture is asked for.
TEST_F(PreviewTest, ARequestThePreviewOnScreenCoversRendersNothing) {
    struct Case {
        const char* name;
        std::function<void(EditorSession&)> change;
        bool interactive;
        bool renders;
    };
    // These helpers return closures, so a case can carry its own amount. They edit a copy of the
    // canvas and write it back, which by itself asks for no render; the requestPreview in the loop
    // does that.
    const auto zoomTo = [](double percent) {
        return [percent](EditorSession& session) {
            auto canvas = session.canvas();
            canvas.setZoom(vodaz::ZoomLevel::percent(percent), session.displayedImageSize());
            session.setCanvas(canvas);
        };
    };
    const auto panBy = [](double dx) {
        return [dx](EditorSession& session) {
            auto canvas = session.canvas();
            canvas.pan({dx, 0}, session.displayedImageSize());
            session.setCanvas(canvas);
        };
    };
    const Case cases[] = {
        {"nothing changed, final", [](EditorSession&) {}, false, false},
        {"nothing changed, interactive", [](EditorSession&) {}, true, false},
        {"a fitted photo panned", panBy(30), false, false},
        {"zoomed out below fit", zoomTo(10), false, false},
        {"another recipe", [this](EditorSession& session) { setExposure(session, 0.3); }, false, true},
        {"another colour space",
         [](EditorSession& session) {
             auto canvas = session.canvas();
             canvas.displayColorSpace = &platform::image::ColorSpace::sRGB();
             session.setCanvas(canvas);
         },
         false, true},
        {"zoomed in: a larger scale", zoomTo(100), false, true},
        {"another tool layout", [](EditorSession& session) { session.setTool(EditorTool::crop); }, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = loaded();
        clock->advance(1s);
        finishRenders(*session);
        const int before = session->renderQueue().lastID();
        c.change(*session);
        finishRenders(*session);
        const int afterChange = session->renderQueue().lastID();
        session->requestPreview(c.interactive);
        // The render may come from the change itself or from the request after it. setTool asks on
        // its own, so in the crop case afterChange is already above before and the later request
        // is covered. A recipe or canvas change only raises the ID at the request.
        EXPECT_EQ(session->renderQueue().lastID() > afterChange || afterChange > before, c.renders);
        // No case is both interactive and rendering, so nothing may be pending in any of them. For
        // the unchanged interactive request this means that a covered request starts no settle
        // timer when the screen already holds a final picture.
        EXPECT_EQ(clock->pendingCount(), std::size_t(c.renders && c.interactive)) << "no settle render";
        clock->advance(1s);
        finishRenders(*session);
    }
}

// Coverage depends on quality as well as on scale and region. An interactive picture satisfies
// another interactive request, but the settle render must still follow, or the screen would stay
// at half scale.
TEST_F(PreviewTest, AFinalRequestIsNotCoveredByAnInteractivePreviewAndPanningAZoomedPhotoRenders) {
    auto session = loaded();
    clock->advance(1s);
    finishRenders(*session);
    setExposure(*session, 0.4);
    session->requestPreview(true);
    finishRenders(*session);
    const int interactive = session->renderQueue().lastID();
    session->requestPreview(true);
    EXPECT_EQ(session->renderQueue().lastID(), interactive) << "the interactive picture answers an interactive ask";
    clock->advance(1s); // the settle render
    finishRenders(*session);
    EXPECT_EQ(session->renderQueue().lastID(), interactive + 1) << "a final picture is wanted";

    // At 400 % the visible part moves with every pan.
    auto canvas = session->canvas();
    canvas.setZoom(vodaz::ZoomLevel::percent(400), session->displayedImageSize());
    session->setCanvas(canvas);
    session->requestPreview(false);
    finishRenders(*session);
    const int zoomed = session->renderQueue().lastID();
    canvas = session->canvas();
    // At fit the whole photo is rendered and a pan uncovers nothing new. At 400 % only the visible
    // region is, so a move of 20 points needs pixels that the screen does not hold.
    canvas.pan({-20, 0}, session->displayedImageSize());
    session->setCanvas(canvas);
    session->requestPreview(false);
    EXPECT_EQ(session->renderQueue().lastID(), zoomed + 1);
    finishRenders(*session);
}

// An interactive picture answers an interactive request, but the final render already running
// for the same state still replaces it: nothing else would bring the final picture.
TEST_F(PreviewTest, AFinalRenderRunningWhenAnInteractivePictureAnswersARequestStillShows) {
    auto session = loaded();
    clock->advance(1s);
    finishRenders(*session);
    setExposure(*session, 0.7);
    session->requestPreview(true);
    finishRenders(*session);
    // Fixes the starting point: 600 x 400 at the interactive scale of 0.1 is 60 x 40, while the
    // final scale of 0.2 gives 120 x 80. The output size alone therefore tells which picture is
    // shown.
    ASSERT_EQ(session->preview()->outputSize, (platform::image::Size{60, 40})) << "the interactive picture";

    std::promise<void> release;
    engine->gate = release.get_future().share();
    clock->advance(1s); // the settle render starts and waits at the gate
    const int renders = session->renderQueue().lastID();
    session->requestPreview(true); // answered by the interactive picture
    EXPECT_EQ(session->renderQueue().lastID(), renders);
    release.set_value();
    finishRenders(*session);
    engine->gate.reset();
    EXPECT_EQ(session->preview()->outputSize, (platform::image::Size{120, 80})) << "the final picture";
}

// A render still running when a covered request comes would only replace the right picture.
TEST_F(PreviewTest, RendersRunningWhenACoveredRequestComesAreNotShown) {
    auto session = loaded();
    clock->advance(1s);
    finishRenders(*session);
    const auto shown = session->preview()->image.bytes;

    std::promise<void> release;
    engine->gate = release.get_future().share();
    setExposure(*session, 2);
    session->requestPreview(false); // held by the gate
    setExposure(*session, 0);
    const int renders = session->renderQueue().lastID();
    session->requestPreview(false); // the screen still shows exposure 0
    EXPECT_EQ(session->renderQueue().lastID(), renders);
    // Counting starts before the gate opens, so a picture that slipped through would be seen even
    // if a later one replaced it.
    Counter previews(*session, &EditorSession::previewChanged);
    release.set_value();
    finishRenders(*session);
    engine->gate.reset();
    EXPECT_EQ(previews.count, 0);
    EXPECT_EQ(session->preview()->image.bytes, shown);
    EXPECT_FALSE(session->isRendering());
}

} // namespace
} // namespace session_tests
