// The canvas as a real widget over a real session: zoom, pan, pinch and wheel gestures, keys,
// the pan pointer, the spinner, and what a gesture asks the render queue for.

#include "CanvasTestSupport.h"

#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>

namespace canvas_tests {
namespace {

using namespace std::chrono_literals;
using platform::image::Point;
using platform::image::Size;

// sendEvent delivers at once, so the accepted flag can be read straight after it. False means that
// neither the widget nor a parent the key was passed up to took it.
bool sendKey(QWidget& widget, QEvent::Type type, int key, const QString& text, Qt::KeyboardModifiers modifiers = {},
             bool autoRepeat = false) {
    QKeyEvent event(type, key, modifiers, text, autoRepeat);
    QApplication::sendEvent(&widget, &event);
    return event.isAccepted();
}

void sendWheel(QWidget& widget, QPoint angle, Qt::KeyboardModifiers modifiers,
               Qt::ScrollPhase phase = Qt::NoScrollPhase) {
    // The event sits at the widget's centre and carries no pixel delta, as from a mouse with a
    // notched wheel, so the canvas has only the angle to work from.
    const QPointF at(widget.width() / 2.0, widget.height() / 2.0);
    QWheelEvent event(at, widget.mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers, phase, false);
    QApplication::sendEvent(&widget, &event);
}

void sendPinch(QWidget& widget, Qt::NativeGestureType type, double value, QPointF at) {
    // For a zoom gesture the value is the change since the last event, not a total: 1.0 doubles
    // the size and -0.5 halves it. Begin and end events carry 0.
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at, widget.mapToGlobal(at), value,
                              QPointF());
    QApplication::sendEvent(&widget, &event);
}

// The image point under a canvas point.
Point imagePointAt(const EditorSession& session, Point at) {
    // The frame already holds the clamped centre, so this gives what is really on screen, as
    // fractions of the photo. The displayed image must have a size, since the frame's sides are
    // divisors.
    const auto frame = session.canvas().imageFrame(session.displayedImageSize());
    return {(at.x - frame.x) / frame.width, (at.y - frame.y) / frame.height};
}

TEST_F(CanvasTest, ADoubleClickTogglesBetweenFitAndOneHundredPercentAtTheClick) {
    // Large enough to exceed the canvas far beyond the click at 100 %. A smaller photo would be
    // centred or clamped, and the clicked spot would move.
    auto session = loadedSession({3000, 2000});
    auto view = showCanvas(session);
    const QPoint click(100, 90);
    // The fitted photo is 360 x 240 points at (20, 30), so the click falls on the fraction
    // (80/360, 60/240), about (0.222, 0.25).
    const auto before = imagePointAt(*session, {100, 90});
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, click);
    EXPECT_EQ(session->canvas().zoom, ZoomLevel::percent(100));
    const auto after = imagePointAt(*session, {100, 90});
    EXPECT_NEAR(after.x, before.x, 1e-9) << "the clicked spot stays under the pointer";
    EXPECT_NEAR(after.y, before.y, 1e-9);
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, click);
    EXPECT_EQ(session->canvas().zoom, ZoomLevel::fit());

    // Fit is the one level a double click leaves for 100 %. From fill or any of the percentages
    // tried here it goes back to fit.
    for (const auto& from : {ZoomLevel::fill(), ZoomLevel::percent(250)}) {
        SCOPED_TRACE(from.label());
        // The state is a copy, so a change to it reaches the session only through setCanvas.
        auto canvas = session->canvas();
        canvas.setZoom(from, session->displayedImageSize());
        session->setCanvas(canvas);
        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, click);
        EXPECT_EQ(session->canvas().zoom, ZoomLevel::fit());
    }
    // Finishes the renders the gestures asked for, so none is still pending when the view and the
    // session go away.
    settle(*session);
}

TEST_F(CanvasTest, TheWheelZoomsAboutTheCentreWithCtrlPansWithoutAndStaysOnTheCanvas) {
    auto session = loadedSession({3000, 2000});
    QWidget window;
    // The window is the parent and deletes both children, so neither raw pointer is deleted here.
    auto* view = new vodaz::ImageCanvasView(session, recorded.commands(), clock, &window);
    auto* beside = new QWidget(&window);
    view->setGeometry(0, 0, 400, 300);
    beside->setGeometry(400, 0, 100, 300);
    window.resize(500, 300);
    window.show();
    QCoreApplication::processEvents();

    const double fitPercent = session->canvas().zoomPercent(session->displayedImageSize());
    const auto centre = imagePointAt(*session, {200, 150});
    // One notch is 120 units, 10 points: a factor of 1.1.
    sendWheel(*view, {0, 120}, Qt::ControlModifier);
    // The photo fits at 0.12 points per pixel, so one notch makes it 0.132, or 396 x 264 points.
    // That is still inside the canvas, so the photo stays centred and the middle keeps showing
    // (0.5, 0.5).
    EXPECT_NEAR(session->canvas().zoom.value(), fitPercent * 1.1, 1e-9);
    const auto centreAfter = imagePointAt(*session, {200, 150});
    EXPECT_NEAR(centreAfter.x, centre.x, 1e-9);
    EXPECT_NEAR(centreAfter.y, centre.y, 1e-9);

    const auto zoomed = session->canvas();
    // The sibling shares the window but not the canvas. A wheel event it leaves alone goes up to
    // the window, never sideways to the canvas.
    sendWheel(*beside, {0, 120}, Qt::ControlModifier);
    EXPECT_EQ(session->canvas(), zoomed) << "a wheel beside the canvas leaves it alone";

    auto canvas = session->canvas();
    // The pan needs a photo larger than the canvas, because a fitted one would be clamped back to
    // the middle.
    canvas.setZoom(ZoomLevel::percent(100), session->displayedImageSize());
    session->setCanvas(canvas);
    sendWheel(*view, {-120, 0}, {});
    EXPECT_EQ(session->canvas().zoom, ZoomLevel::percent(100)) << "no Ctrl: a pan";
    // Taking the scale from the session keeps the expected shift right at any display scale. At
    // scale 1 it is 10/3000, so the centre ends near 0.5033.
    const double pointsPerPixel = session->canvas().scale(session->displayedImageSize());
    EXPECT_NEAR(session->canvas().center.x, 0.5 + 10 / (3000 * pointsPerPixel), 1e-9)
        << "a notch is 10 points, and the photo follows the scroll";

    // Each event is worth ten notches, so 80 of them run far past either end and the result must
    // equal the limit exactly.
    for (int i = 0; i < 80; ++i) sendWheel(*view, {0, 1200}, Qt::ControlModifier);
    EXPECT_EQ(session->canvas().zoom, ZoomLevel::percent(800));
    for (int i = 0; i < 80; ++i) sendWheel(*view, {0, -1200}, Qt::ControlModifier);
    EXPECT_EQ(session->canvas().zoom, ZoomLevel::percent(5));
    settle(*session);
}

TEST_F(CanvasTest, APinchStartsAtTheFitPercentageAndStaysWithinFiveToEightHundred) {
    auto session = loadedSession({3000, 2000});
    auto view = showCanvas(session);
    const double fitPercent = session->canvas().zoomPercent(session->displayedImageSize());
    // The next check tells a start at the fit percentage from a start at 100 only if the two
    // differ, so the test stops here if they do not.
    ASSERT_LT(fitPercent, 100);

    sendPinch(*view, Qt::BeginNativeGesture, 0, {50, 60});
    sendPinch(*view, Qt::ZoomNativeGesture, 1.0, {50, 60}); // twice as large
    EXPECT_NEAR(session->canvas().zoom.value(), 2 * fitPercent, 1e-9) << "from the fit percentage, not 100";
    // Each event doubles the zoom again. From 24 %, as at display scale 1, six doublings already
    // pass 800, and the rest must not move it.
    for (int i = 0; i < 20; ++i) sendPinch(*view, Qt::ZoomNativeGesture, 1.0, {50, 60});
    EXPECT_EQ(session->canvas().zoom, ZoomLevel::percent(800));
    sendPinch(*view, Qt::EndNativeGesture, 0, {50, 60});

    sendPinch(*view, Qt::BeginNativeGesture, 0, {50, 60});
    // The second gesture begins at the 800 % the first one left. Eight halvings would bring that
    // to about 3 %, so the lower limit is reached well before the twentieth.
    for (int i = 0; i < 20; ++i) sendPinch(*view, Qt::ZoomNativeGesture, -0.5, {50, 60});
    EXPECT_EQ(session->canvas().zoom, ZoomLevel::percent(5));
    sendPinch(*view, Qt::EndNativeGesture, 0, {50, 60});
    settle(*session);
}

TEST_F(CanvasTest, KeysActOnTheSessionAndTheModelAndPassTheRestOn) {
    auto session = loadedSession();
    QWidget window;
    // The canvas is a child here so that the window's layout direction can be changed around it
    // further down.
    auto* view = new vodaz::ImageCanvasView(session, recorded.commands(), clock, &window);
    window.resize(400, 300);
    view->resize(400, 300);
    window.show();
    QCoreApplication::processEvents();
    const auto press = [&](int key, const QString& text, Qt::KeyboardModifiers modifiers = {}) {
        return sendKey(*view, QEvent::KeyPress, key, text, modifiers);
    };

    // Tools toggle on and off.
    struct ToolCase {
        int key;
        const char* text;
        EditorTool tool;
    };
    for (const auto& c : {ToolCase{Qt::Key_C, "c", EditorTool::crop}, ToolCase{Qt::Key_M, "m", EditorTool::mask},
                          ToolCase{Qt::Key_W, "w", EditorTool::whiteBalancePicker}}) {
        SCOPED_TRACE(c.text);
        // The same key is pressed twice: the first press picks the tool and the second puts it
        // away, and both count as handled.
        EXPECT_TRUE(press(c.key, c.text));
        EXPECT_EQ(session->tool(), c.tool);
        EXPECT_TRUE(press(c.key, c.text));
        EXPECT_EQ(session->tool(), EditorTool::none);
    }
    EXPECT_FALSE(press(Qt::Key_Escape, "\x1b")) << "Escape with no tool passes on";
    press(Qt::Key_C, "c");
    EXPECT_TRUE(press(Qt::Key_Escape, "\x1b"));
    EXPECT_EQ(session->tool(), EditorTool::none);

    // Backslash, also typed with AltGr.
    EXPECT_TRUE(press(Qt::Key_Backslash, "\\", Qt::GroupSwitchModifier));
    EXPECT_EQ(session->compareMode(), CompareMode::split);
    // Backslash switches between off and split. The AltGr press above must work too, since some
    // keyboard layouts reach this character only that way.
    EXPECT_TRUE(press(Qt::Key_Backslash, "\\"));
    EXPECT_EQ(session->compareMode(), CompareMode::off);
    session->setCompareMode(CompareMode::sideBySide);
    EXPECT_TRUE(press(Qt::Key_Backslash, "\\"));
    EXPECT_EQ(session->compareMode(), CompareMode::off) << "side by side goes off, not to split";

    // Flags and ratings; Shift and the keypad do not count as modifiers.
    EXPECT_TRUE(press(Qt::Key_P, "p"));
    EXPECT_TRUE(press(Qt::Key_P, "P", Qt::ShiftModifier));
    EXPECT_TRUE(press(Qt::Key_U, "u"));
    EXPECT_TRUE(press(Qt::Key_X, "x"));
    EXPECT_EQ(recorded.flags, (std::vector{veldra::PhotoFlag::pick, veldra::PhotoFlag::pick, veldra::PhotoFlag::none,
                                           veldra::PhotoFlag::reject}));
    // Qt's digit key codes are consecutive, so adding the stars gives the key. Zero is sent on as
    // a rating like the others.
    for (int stars = 0; stars <= 5; ++stars) EXPECT_TRUE(press(Qt::Key_0 + stars, QString::number(stars)));
    EXPECT_TRUE(press(Qt::Key_3, "3", Qt::KeypadModifier));
    EXPECT_EQ(recorded.ratings, (std::vector{0, 1, 2, 3, 4, 5, 3}));

    // Passed on: other modifiers, other digits and letters.
    EXPECT_FALSE(press(Qt::Key_C, "\x03", Qt::ControlModifier));
    EXPECT_FALSE(press(Qt::Key_P, "p", Qt::AltModifier));
    EXPECT_FALSE(press(Qt::Key_1, "1", Qt::MetaModifier));
    for (int digit = 6; digit <= 9; ++digit) EXPECT_FALSE(press(Qt::Key_0 + digit, QString::number(digit)));
    EXPECT_FALSE(press(Qt::Key_Q, "q"));
    // The counts show that the refused keys sent no command as well. The four flags are P,
    // Shift+P, U and X; the seven ratings are the digits 0 to 5 and the 3 from the keypad.
    EXPECT_EQ(recorded.flags.size(), 4u);
    EXPECT_EQ(recorded.ratings.size(), 7u);

    // J turns both clipping displays on unless both are on.
    auto clipping = session->clipping();
    // Starts from a mixed state, with highlights alone on. Flipping each display by itself would
    // leave shadows alone on instead of both.
    clipping.showHighlights = true;
    session->setClipping(clipping);
    press(Qt::Key_J, "j");
    EXPECT_TRUE(session->clipping().showHighlights && session->clipping().showShadows);
    press(Qt::Key_J, "j");
    EXPECT_FALSE(session->clipping().showHighlights || session->clipping().showShadows);

    // Arrows follow the interface's direction; the photo itself is never mirrored.
    EXPECT_TRUE(press(Qt::Key_Left, {}));
    EXPECT_TRUE(press(Qt::Key_Right, {}));
    // With the window right to left, Left means the next photo, so the third move is +1 where the
    // first was -1.
    window.setLayoutDirection(Qt::RightToLeft);
    press(Qt::Key_Left, {});
    EXPECT_EQ(recorded.moves, (std::vector{-1, 1, 1}));
    // The canvas keeps its own direction left to right even now, so the arrow keys cannot take the
    // interface's direction from the canvas widget itself.
    EXPECT_EQ(view->layoutDirection(), Qt::LeftToRight);
    press(Qt::Key_C, "c");
    EXPECT_FALSE(press(Qt::Key_Left, {})) << "a tool keeps the arrows";
    // Puts the crop tool away again, so the test ends with no tool active.
    press(Qt::Key_C, "c");
    settle(*session);
}

TEST_F(CanvasTest, SpaceShowsTheOriginalOnlyWhileNoComparisonShows) {
    auto session = loadedSession();
    auto view = showCanvas(session);
    EXPECT_TRUE(sendKey(*view, QEvent::KeyPress, Qt::Key_Space, " "));
    EXPECT_TRUE(session->showingOriginal());
    // A held key can repeat as pairs of release and press. Acting on those would make the original
    // flicker while the key is down, so only the real release ends it.
    EXPECT_FALSE(sendKey(*view, QEvent::KeyRelease, Qt::Key_Space, " ", {}, true)) << "auto-repeat is not handled";
    EXPECT_FALSE(sendKey(*view, QEvent::KeyPress, Qt::Key_Space, " ", {}, true));
    EXPECT_TRUE(session->showingOriginal());
    EXPECT_TRUE(sendKey(*view, QEvent::KeyRelease, Qt::Key_Space, " "));
    EXPECT_FALSE(session->showingOriginal());

    session->setCompareMode(CompareMode::split);
    // With a comparison on screen the key is refused, not just ignored, so it can pass on to a
    // parent widget.
    EXPECT_FALSE(sendKey(*view, QEvent::KeyPress, Qt::Key_Space, " "));
    EXPECT_FALSE(session->showingOriginal());
    settle(*session);
}

TEST_F(CanvasTest, TheOpenHandShowsOnlyWhenThePhotoExceedsTheCanvasWithNoToolAndNotSideBySide) {
    // A 400 x 300 canvas at display scale 1: 100 % of a 401 x 300 photo exceeds it by 1 point,
    // of a 402 x 300 photo by 2.
    struct Case {
        const char* name;
        Size photo;
        EditorTool tool;
        CompareMode mode;
        bool canPan;
    };
    // The photo has to exceed the canvas by more than one point in at least one direction; 302
    // against 300 in height alone is enough. Of the comparisons tried, side by side stops panning
    // and split does not.
    const Case cases[] = {
        {"by one point", {401, 300}, EditorTool::none, CompareMode::off, false},
        {"by two points", {402, 300}, EditorTool::none, CompareMode::off, true},
        {"taller", {300, 302}, EditorTool::none, CompareMode::off, true},
        {"with a tool", {800, 600}, EditorTool::crop, CompareMode::off, false},
        {"side by side", {800, 600}, EditorTool::none, CompareMode::sideBySide, false},
        {"split", {800, 600}, EditorTool::none, CompareMode::split, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = loadedSession(c.photo);
        auto view = showCanvas(session);
        auto canvas = session->canvas();
        // Fixes one point per pixel at 100 %, so the sizes in the table are also sizes in points
        // whatever the screen.
        canvas.displayScale = 1;
        canvas.setZoom(ZoomLevel::percent(100), session->displayedImageSize());
        session->setCanvas(canvas);
        session->setTool(c.tool);
        session->setCompareMode(c.mode);
        EXPECT_EQ(view->controller().canPan(), c.canPan);
        // No pointer event was sent since the changes, so the cursor must follow the session's
        // state by itself.
        EXPECT_EQ(view->cursor().shape(), c.canPan ? Qt::OpenHandCursor : Qt::ArrowCursor);
        settle(*session);
    }
}

TEST_F(CanvasTest, WithTheCropToolADragDoesNotPanButAPinchZooms) {
    auto session = loadedSession({3000, 2000});
    auto view = showCanvas(session);
    auto canvas = session->canvas();
    // At 100 % the photo is larger than the canvas, so the drag below would move it if the crop
    // tool did not hold it.
    canvas.setZoom(ZoomLevel::percent(100), session->displayedImageSize());
    session->setCanvas(canvas);
    session->setTool(EditorTool::crop);
    const auto before = session->canvas();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, {200, 150});
    QTest::mouseMove(view.get(), {260, 190});
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, {260, 190});
    EXPECT_EQ(session->canvas(), before);

    sendPinch(*view, Qt::BeginNativeGesture, 0, {200, 150});
    sendPinch(*view, Qt::ZoomNativeGesture, 0.5, {200, 150});
    sendPinch(*view, Qt::EndNativeGesture, 0, {200, 150});
    // One event of 0.5 on top of 100 % makes 150 %.
    EXPECT_NEAR(session->canvas().zoom.value(), 150, 1e-9);

    session->setTool(EditorTool::none);
    QTest::mousePress(view.get(), Qt::LeftButton, {}, {200, 150});
    // A move of one point stays a click. The next move, 60 points across and 40 down from the
    // press, is far enough to start the pan and close the hand.
    QTest::mouseMove(view.get(), {201, 150});
    EXPECT_FALSE(view->controller().isPanning()) << "under 2 points is a click";
    QTest::mouseMove(view.get(), {260, 190});
    EXPECT_EQ(view->cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, {260, 190});
    // The pinch was about the canvas's middle and left the centre alone, so the difference from
    // the earlier centre comes from this drag.
    EXPECT_NE(session->canvas().center, before.center);
    settle(*session);
}

TEST_F(CanvasTest, PanningAPhotoThatFitsRendersNothingWhilePanningAZoomedOneDoes) {
    auto session = loadedSession();
    auto view = showCanvas(session);
    // The renders asked for by showing the canvas must be over before the count is taken.
    settle(*session);
    // The queue's last id serves as the counter: if it stays the same, nothing new was asked for.
    int renders = session->renderQueue().lastID();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, {200, 150});
    // The fitted photo is 360 x 240 points on a 400 x 300 canvas, so every step is clamped back to
    // the same centre.
    for (int x = 210; x <= 300; x += 10) QTest::mouseMove(view.get(), {x, 150});
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, {300, 150});
    settle(*session);
    EXPECT_EQ(session->renderQueue().lastID(), renders);

    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, {200, 150}); // 100 %
    settle(*session);
    // Counted anew because the zoom to 100 % asks for renders of its own, and only those of the
    // drag matter below.
    renders = session->renderQueue().lastID();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, {200, 150});
    QTest::mouseMove(view.get(), {260, 150});
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, {260, 150});
    settle(*session);
    EXPECT_GT(session->renderQueue().lastID(), renders);
}

// The on-photo tool's slot: over the whole canvas while no comparison shows; a pinch on it
// reaches the canvas.
TEST_F(CanvasTest, TheOverlayCoversTheCanvasWithoutAComparisonAndPassesPinchesOn) {
    auto session = loadedSession({3000, 2000});
    auto view = showCanvas(session);
    auto* overlay = new QWidget;
    // The view becomes the overlay's parent, sizes it and shows it, so the caller neither calls
    // show() nor deletes it.
    view->setOverlay(overlay);
    EXPECT_EQ(overlay->parentWidget(), view.get());
    EXPECT_EQ(overlay->geometry(), view->rect());
    EXPECT_TRUE(overlay->isVisible());
    session->setCompareMode(CompareMode::split);
    EXPECT_FALSE(overlay->isVisible());
    session->setCompareMode(CompareMode::off);
    EXPECT_TRUE(overlay->isVisible());

    const double fitPercent = session->canvas().zoomPercent(session->displayedImageSize());
    // The overlay has the canvas's own geometry, so (50, 60) is the same spot in both and the
    // pinch needs no shift on its way through.
    sendPinch(*overlay, Qt::BeginNativeGesture, 0, {50, 60});
    sendPinch(*overlay, Qt::ZoomNativeGesture, 0.5, {50, 60});
    sendPinch(*overlay, Qt::EndNativeGesture, 0, {50, 60});
    EXPECT_NEAR(session->canvas().zoom.value(), 1.5 * fitPercent, 1e-9);
    settle(*session);
}

TEST_F(CanvasTest, TheGeometryReachesTheSessionOnceWithSRGBAndAFinalPreview) {
    auto session = loadedSession();
    // Connected before the view exists, so that changes made by the first layout are counted as
    // well.
    session_tests::Counter canvasChanges(*session, &EditorSession::canvasChanged);
    auto view = showCanvas(session, 320, 200);
    EXPECT_EQ(session->canvas().viewportSize, (Size{320, 200}));
    EXPECT_EQ(session->canvas().displayScale, view->devicePixelRatioF());
    // A new canvas state starts with Display P3, so finding sRGB here shows that the view has set
    // it.
    EXPECT_EQ(session->canvas().displayColorSpace, &platform::image::ColorSpace::sRGB())
        << "Qt reports no screen colour space";
    const int changes = canvasChanges.count;
    const int renders = session->renderQueue().lastID();
    EXPECT_GT(renders, 1) << "the new size asked for a final preview";
    // Repeats the geometry the session already has, once directly and once through a resize to the
    // same size. Neither may announce a change or ask for a render.
    view->controller().syncCanvasGeometry({320, 200}, view->devicePixelRatioF());
    view->resize(320, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(canvasChanges.count, changes) << "an unchanged layout changes nothing";
    EXPECT_EQ(session->renderQueue().lastID(), renders);
    settle(*session);
}

TEST_F(CanvasTest, ThePlaceholderShowsFittedUntilTheFirstPreviewWithTheSpinner) {
    auto session = makeSession(session_tests::bitmapCapabilities(), std::nullopt, session_tests::picture(8, 6));
    auto view = showCanvas(session, 400, 300);
    // The session is never loaded before the grab, so what is drawn can only be the placeholder.
    ASSERT_NE(session->placeholder(), nullptr);
    const QImage shown = view->grab().toImage();
    // Fitted inside a 16-point margin: 357 x 268 points, centred.
    const QRgb background = shown.pixel(2, 2);
    // At 8:6 the height decides: 300 - 32 = 268 points high and 268 * 8 / 6, about 357, wide. It
    // covers y from 16 to 284 and x from about 21 to 379. So (200, 20) lies on the picture, while
    // (200, 10) and (15, 150) lie in the margins.
    EXPECT_NE(shown.pixel(200, 150), background);
    EXPECT_NE(shown.pixel(200, 20), background);
    EXPECT_EQ(shown.pixel(200, 10), background);
    EXPECT_EQ(shown.pixel(15, 150), background);
    EXPECT_TRUE(view->openingIndicator()->isVisible());
    settle(*session);
}

TEST_F(CanvasTest, TheSpinnerWaitsAThirdOfASecondAndFadesInOnTheClock) {
    auto session = makeSession(session_tests::bitmapCapabilities());
    auto view = showCanvas(session);
    auto* spinner = view->openingIndicator();
    // The indicator is a visible widget from the start, while isShowing() says whether the delay
    // is over.
    ASSERT_TRUE(spinner->isVisible());
    clock->advance(299ms);
    EXPECT_FALSE(spinner->isShowing()) << "an open under 0.3 s shows nothing";
    clock->advance(1ms);
    EXPECT_TRUE(spinner->isShowing());
    // The fade starts at the moment the delay ends, so at exactly 300 ms the opacity is still 0.
    EXPECT_EQ(spinner->opacity(), 0);
    clock->advance(75ms);
    EXPECT_GT(spinner->opacity(), 0);
    EXPECT_LT(spinner->opacity(), 0.5) << "eases in";
    // That makes 175 ms since the fade began, by which time it must have reached full opacity.
    clock->advance(100ms);
    EXPECT_EQ(spinner->opacity(), 1);

    // A load that ends first hides it for good.
    auto quick = makeSession(session_tests::bitmapCapabilities());
    // This load finishes without the test advancing the clock for it first, so the delay is still
    // running when the indicator goes.
    auto quickView = showCanvas(quick);
    QCoro::waitFor(quick->load());
    finishRenders(*quick);
    EXPECT_FALSE(quickView->openingIndicator()->isVisible());
    // Both sessions run on the fixture's one clock, so settling this one moves time on for the
    // other too.
    settle(*quick);
    settle(*session);
}

} // namespace
} // namespace canvas_tests
