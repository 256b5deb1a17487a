// The on-photo tools over a real session and a real canvas, offscreen: crop, handles, mask
// drawing with gradient handles, the white-balance picker and the colour target, each gesture
// through real mouse events and ending as one named undo step.

#include "CanvasTestSupport.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>

#include "VodazVivo/canvas/views/ToolOverlay.h"
#include "platform/undo/UndoManager.h"
#include "tests/pointcolor/FakeSampler.h"

namespace canvas_tests {
namespace {

using vodaz::CropHandle;
using vodaz::HandleMove;
using veldra::AspectRatio;
using veldra::MaskShape;
using veldra::NormalizedRect;

// The crops come out of floating-point arithmetic, so the sides are compared with a tiny tolerance
// and not for equality.
void expectRect(const NormalizedRect& actual, const NormalizedRect& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
    EXPECT_NEAR(actual.width, expected.width, 1e-9);
    EXPECT_NEAR(actual.height, expected.height, 1e-9);
}

// Works as assistive technology would, by the action's name. The name is looked up first, so a
// missing action fails here and does not pass as an action without effect. A failed assertion
// leaves only this helper, and the calling test goes on.
void accessibilityAction(QWidget& widget, HandleMove move) {
    auto* accessible = QAccessible::queryAccessibleInterface(&widget);
    ASSERT_TRUE(accessible);
    ASSERT_TRUE(accessible->actionInterface());
    ASSERT_TRUE(accessible->actionInterface()->actionNames().contains(vodaz::handleMoveName(move)));
    accessible->actionInterface()->doAction(vodaz::handleMoveName(move));
}

// A press on the widget, moves in steps and a release, at points of `space` (the widget's own
// by default): a handle moves under the pointer, so each event is placed where it is now.
void drag(QWidget& widget, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {}, int steps = 4,
          QWidget* space = nullptr) {
    // The mapping is done anew for each event, because the widget may have moved since the last
    // one. Without a space the points are used unchanged, which suits widgets that stay in place.
    const auto local = [&](QPoint p) { return space ? widget.mapFromGlobal(space->mapToGlobal(p)) : p; };
    QTest::mousePress(&widget, Qt::LeftButton, modifiers, local(from));
    // The last step lands exactly on the end point, so the release adds no movement of its own.
    // The modifiers go with the press and the release but not with the moves.
    for (int i = 1; i <= steps; ++i) QTest::mouseMove(&widget, local(from + (to - from) * i / steps));
    QTest::mouseRelease(&widget, Qt::LeftButton, modifiers, local(to));
}

class ToolOverlayTest : public CanvasTest {
protected:
    // A 6000 x 4000 photo on a 400 x 300 canvas: the frame is 400 x 266.67 points at y 16.67.
    void open(platform::image::Size size = {6000, 4000}) {
        // The session comes first, as the canvas and the overlay are built on it. The undo manager
        // is attached after loading and before any edit, so that the gestures of a test are the
        // ones it records.
        session = loadedSession(size);
        canvas = showCanvas(session);
        session->setUndoManager(&undo);
        overlay = new vodaz::ToolOverlay(session);
        // The canvas takes over the overlay here. The fixture keeps a plain pointer and does not
        // delete it, so it must not be used once the canvas is gone.
        canvas->setOverlay(overlay);
        QCoreApplication::processEvents();
    }
    // The overlay exchanges its content for the new tool's, so events are processed before a test
    // asks for that content.
    void useTool(EditorTool tool) {
        session->setTool(tool);
        QCoreApplication::processEvents();
    }
    // The canvas point of a normalised image point.
    QPoint at(double x, double y) const {
        // Rounded to whole points, as mouse events are. Half a point is about 0.00125 of a frame
        // 400 points wide, which is why positions aimed at with this are compared with a tolerance
        // of 0.01.
        return vodaz::CanvasMapping::of(*session).canvasPoint({x, y}).toPoint();
    }
    // The current history position: a step after an undo replaces the one undone.
    int steps() const { return session->history().currentIndex(); }
    // This is the last entry in the list and not the current position. After an undo it may still
    // be the undone step, so read it before undoing.
    std::string lastStep() const { return session->history().entries().back().label; }
    // The gesture was one undo group named as its step, and undoing it restores the recipe.
    void expectOneUndoStep(const std::string& name, const veldra::EditRecipe& before) {
        // The name is compared before the undo, which would bring up the previous group. On return
        // the gesture is undone, so a test that needs its result has to redo it, and a later
        // gesture starts from the old recipe again.
        EXPECT_EQ(undo.undoActionName().toStdString(), name);
        EXPECT_FALSE(session->interactionStart());
        undo.undo();
        EXPECT_EQ(session->recipe(), before) << "undoing " << name;
    }
    template <typename T>
    T* content() const {
        // Gives null when another tool's content or none is shown, so the tests check the result
        // before using it.
        return dynamic_cast<T*>(overlay->content());
    }
    // The canvas goes before the session it shows, and both go before the base class takes down
    // what it provided.
    void TearDown() override {
        canvas.reset();
        session.reset();
        CanvasTest::TearDown();
    }

    // Declared before the session, which holds a pointer to it, so that it is destroyed after the
    // session.
    platform::undo::UndoManager undo;
    std::shared_ptr<EditorSession> session;
    std::unique_ptr<vodaz::ImageCanvasView> canvas;
    vodaz::ToolOverlay* overlay = nullptr;
};

// --- Crop ---

TEST(CropMathsTest, CornerDragsFlipClampAndFitTheRatio) {
    const NormalizedRect start{0.2, 0.2, 0.5, 0.5};
    // The width of the frame divided by its height. Crops are stored as fractions of the frame, so
    // a pixel ratio has to be converted: height = width * aspect / ratio.
    const double landscape = 1.5;
    const double sixteenNine = 16.0 / 9;
    struct Case {
        const char* name;
        NormalizedRect start;
        CropHandle handle;
        double dx, dy;
        std::optional<double> ratio;
        double aspect;
        NormalizedRect expected;
    };
    // With a ratio the width leads and the height follows. In the first row 0.5 * 1.5 / (16 / 9)
    // is 0.421875 and the vertical movement of 0.2 is dropped. The second row keeps the bottom at
    // 0.9, so the top becomes 0.9 - 0.421875 = 0.478125. In the fifth row the width would be 0,
    // and the smallest side of 0.02 applies. In the last row 1 * 0.5 / 10 gives a height of 0.05.
    const Case cases[] = {
        {"16:9 bottom-right keeps the top-left", start, CropHandle::bottomRight, 0, 0.2, sixteenNine, landscape,
         {0.2, 0.2, 0.5, 0.421875}},
        {"16:9 top-left keeps the bottom-right", {0.2, 0.2, 0.5, 0.7}, CropHandle::topLeft, 0, 0, sixteenNine,
         landscape, {0.2, 0.478125, 0.5, 0.421875}},
        {"original on a portrait frame", {0.1, 0.1, 0.5, 0.5}, CropHandle::bottomRight, 0.1, 0.3, 2.0 / 3, 2.0 / 3,
         {0.1, 0.1, 0.6, 0.6}},
        {"free, top-left past the bottom-right flips", start, CropHandle::topLeft, 0.6, 0.6, std::nullopt, landscape,
         {0.7, 0.7, 0.1, 0.1}},
        {"bottom-right onto the left edge", start, CropHandle::bottomRight, -0.5, 0, std::nullopt, landscape,
         {0.2, 0.2, 0.02, 0.5}},
        {"corners stop at the photo", start, CropHandle::topRight, 0.9, -0.9, std::nullopt, landscape,
         {0.2, 0, 0.8, 0.7}},
        {"a very wide ratio holds the width at 1", {0, 0, 1, 1}, CropHandle::bottomRight, 0, 0, 10, 0.5,
         {0, 0, 1, 0.05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(vodaz::resizedCrop(c.start, c.handle, c.dx, c.dy, c.ratio, c.aspect), c.expected);
    }
    // Without this a height of 0 would end up as a divisor.
    EXPECT_FALSE(AspectRatio::ratio(4, 0).value(landscape)) << "a ratio of height 0 is free";
    // A move keeps the size and stops at the photo's edges: x can be at most 1 - 0.5 = 0.5, and y
    // at least 0.
    expectRect(vodaz::movedCrop(start, 5, -5), {0.5, 0, 0.5, 0.5});
    // A nudge is 0.01. The top is already at 0 and cannot go up, so the crop grows at the bottom
    // from 0.6 to 0.61. The next line is the plain case, where the right side moves in from 0.5 to
    // 0.49 wide.
    expectRect(vodaz::nudgedCrop({0.1, 0, 0.5, 0.6}, CropHandle::topLeft, {0, -1}), {0.1, 0, 0.5, 0.61});
    expectRect(vodaz::nudgedCrop({0.1, 0, 0.5, 0.6}, CropHandle::topRight, {-1, 0}), {0.1, 0, 0.49, 0.6});
}

TEST_F(ToolOverlayTest, CropHandlesNudgeAndDragsMoveTheCropAsOneCropStepEach) {
    open();
    useTool(EditorTool::crop);
    auto* crop = content<vodaz::CropOverlay>();
    ASSERT_TRUE(crop);
    auto recipe = session->recipe();
    // The top touches the photo's edge on purpose, because that is where a nudge upwards has to
    // behave differently.
    recipe.geometry.crop = {0.1, 0, 0.5, 0.6};
    // A locked ratio would change the second side with each nudge and spoil the expected numbers.
    recipe.geometry.aspectRatio = AspectRatio::free();
    session->applyEdit(recipe, "Setup");
    QCoreApplication::processEvents();

    // "Move Up" on the top-left corner: the top stays at the photo's top, the bottom moves down.
    auto before = session->recipe();
    auto count = steps();
    auto* topLeft = crop->handleView(CropHandle::topLeft);
    EXPECT_EQ(topLeft->accessibleName(), "Top-left crop handle");
    EXPECT_EQ(topLeft->size(), QSize(28, 28));
    accessibilityAction(*topLeft, HandleMove::up);
    expectRect(session->recipe().geometry.crop, {0.1, 0, 0.5, 0.61});
    EXPECT_EQ(steps(), count + 1);
    EXPECT_EQ(lastStep(), "Crop");
    expectOneUndoStep("Crop", before);
    // Lets the handles and the frame move back to the undone crop before the next gesture is aimed
    // at them.
    QCoreApplication::processEvents();

    // The body dragged far right stops at the right edge with its width.
    before = session->recipe();
    count = steps();
    auto* frame = crop->frameView();
    EXPECT_EQ(frame->accessibleName(), "Crop area");
    const QPoint middle = frame->rect().center();
    // 600 points are one and a half frame widths, far more than the room on the right, so only the
    // limit decides: 1 - 0.5 gives an x of 0.5.
    drag(*frame, middle, middle + QPoint(600, 0));
    expectRect(session->recipe().geometry.crop, {0.5, 0, 0.5, 0.6});
    EXPECT_EQ(steps(), count + 1);
    expectOneUndoStep("Crop", before);
    QCoreApplication::processEvents();

    // A drag back to its start, one under 10 points and a press on the shade leave no step.
    before = session->recipe();
    count = steps();
    // Given in the overlay's coordinates, which stay put. The frame moves under the pointer during
    // the drag, so inCrop converts each point at the moment it is used.
    const QPoint centre = frame->geometry().center();
    const auto inCrop = [&](QPoint p) { return frame->mapFrom(crop, p); };
    QTest::mousePress(frame, Qt::LeftButton, {}, inCrop(centre));
    // 40 of 400 points are 0.1, just the room there is to the left of the crop.
    QTest::mouseMove(frame, inCrop(centre + QPoint(-40, 0)));
    EXPECT_NE(session->recipe(), before) << "the crop moves live";
    EXPECT_TRUE(session->interactionStart());
    QTest::mouseMove(frame, inCrop(centre));
    // The crop is back where it began, so the interaction closes without a step although the
    // recipe changed on the way.
    QTest::mouseRelease(frame, Qt::LeftButton, {}, inCrop(centre));
    // The diagonal of 6 and 6 is about 8.5 points, just under the 10 that a crop drag needs.
    drag(*frame, centre, centre + QPoint(6, 6), {}, 4, crop);
    const auto view = session->canvas();
    // The crop ends at 0.6 both ways, so a press at 0.9 hits the shade around it. The drag then
    // runs into the crop, which must not pick it up halfway.
    drag(*crop, at(0.9, 0.9), at(0.5, 0.5));
    EXPECT_EQ(session->canvas().center, view.center) << "the shade neither edits nor pans";
    EXPECT_EQ(session->recipe(), before);
    EXPECT_EQ(steps(), count);
    EXPECT_FALSE(session->interactionStart());

    // A corner drag with the ratio locked.
    session->setAspectRatio(AspectRatio::ratio(16, 9));
    QCoreApplication::processEvents();
    // Choosing a ratio already refits the crop, so this fitted crop is the start of the drag and
    // not the one set up above.
    const auto fitted = session->recipe().geometry.crop;
    auto* bottomRight = crop->handleView(CropHandle::bottomRight);
    const QPoint corner = bottomRight->geometry().center();
    // The difference of two canvas points turns 0.2 of the frame into points, here about 80 to the
    // left and 53 up.
    drag(*bottomRight, corner, corner + at(0.0, 0.0) - at(0.2, 0.2), {}, 4, crop);
    const auto resized = session->recipe().geometry.crop;
    // The width is loose because the pointer moves in whole points. The ratio below is exact, as
    // the height is computed from the width, and the factor 1.5 turns fractions of the frame back
    // into pixels.
    EXPECT_NEAR(resized.width, fitted.width - 0.2, 0.01);
    EXPECT_NEAR(resized.width / resized.height * 1.5, 16.0 / 9, 1e-9);
    EXPECT_EQ(lastStep(), "Crop");
    saveScreenshot(*canvas, "crop");
    settle(*session);
}

TEST_F(ToolOverlayTest, ALostDragEndsOnceAsAReleaseWould) {
    open();
    useTool(EditorTool::crop);
    auto recipe = session->recipe();
    // Leaves room on all sides, so the short drag below changes the crop and does not run into an
    // edge.
    recipe.geometry.crop = {0.2, 0.2, 0.5, 0.5};
    session->applyEdit(recipe, "Setup");
    QCoreApplication::processEvents();
    auto* frame = content<vodaz::CropOverlay>()->frameView();
    const auto count = steps();
    const QPoint centre = frame->rect().center();
    QTest::mousePress(frame, Qt::LeftButton, {}, centre);
    QTest::mouseMove(frame, centre + QPoint(-30, 20));
    ASSERT_TRUE(session->interactionStart());
    // Compare on hides the overlay mid-drag; the tool switch then replaces it.
    session->setCompareMode(CompareMode::split);
    // The drag is finished as soon as the overlay is hidden, without waiting for a release, and
    // what was moved so far is kept as a step.
    EXPECT_FALSE(session->interactionStart());
    EXPECT_EQ(steps(), count + 1);
    EXPECT_EQ(lastStep(), "Crop");
    session->setCompareMode(CompareMode::off);
    useTool(EditorTool::none);
    QTest::mouseRelease(frame, Qt::LeftButton, {}, centre);
    EXPECT_EQ(steps(), count + 1) << "the release after the loss ends nothing more";

    // Without a tool the canvas beneath takes the clicks.
    EXPECT_NE(canvas->childAt(at(0.5, 0.5)), overlay);
    EXPECT_FALSE(overlay->content());
    settle(*session);
}

// --- Handle dot ---

TEST(HandleDotTest, ADragKeepsTheGrabOffsetAndAnActionMovesEightPoints) {
    std::vector<QPointF> moves;
    int ends = 0;
    // The dot holds the drag logic without a widget, so this test needs no application and no
    // events.
    vodaz::HandleDot dot;
    dot.position = {100, 100};
    dot.onMove = [&](QPointF p) { moves.push_back(p); };
    dot.onEnd = [&] { ++ends; };
    // The first point is where the drag began and the second is where the pointer is now. The grab
    // is 5 right of the position, and that offset is taken off each point: 100 gives 95, then 95
    // gives 90.
    dot.dragChanged({105, 100}, {100, 100});
    dot.dragChanged({105, 100}, {95, 100});
    EXPECT_EQ(moves, (std::vector<QPointF>{{95, 100}, {90, 100}}));
    dot.dragEnded();
    EXPECT_EQ(ends, 1);
    // The offset is dropped at the end, so that the next drag takes its own.
    EXPECT_FALSE(dot.grabOffset());

    // The callback only records and leaves the position at 100, 100, so each action starts from
    // there and shows its plain step of 8 points.
    const std::pair<HandleMove, QPointF> actions[] = {
        {HandleMove::left, {92, 100}}, {HandleMove::right, {108, 100}}, {HandleMove::up, {100, 92}},
        {HandleMove::down, {100, 108}}};
    for (const auto& [move, expected] : actions) {
        moves.clear();
        ends = 0;
        dot.accessibilityMove(move);
        EXPECT_EQ(moves, std::vector<QPointF>{expected});
        // An action is a whole gesture: one move and one end, so it can become an undo step of its
        // own.
        EXPECT_EQ(ends, 1);
    }
}

TEST_F(ToolOverlayTest, AHandleDotNeedsTwoPointsAndItsActionsMoveAndEndOnce) {
    ensureApplication();
    QWidget overlayWidget;
    overlayWidget.resize(200, 200);
    // The parent owns the view and deletes it, so there is no delete here.
    auto* view = new vodaz::HandleDotView(&overlayWidget);
    std::vector<QPointF> moves;
    int ends = 0;
    vodaz::HandleDot dot;
    dot.position = {100, 100};
    dot.label = "Gradient end";
    dot.onMove = [&](QPointF p) { moves.push_back(p); };
    dot.onEnd = [&] { ++ends; };
    view->setDot(dot);
    overlayWidget.show();
    QCoreApplication::processEvents();
    // The view is 26 points square and centred on the dot: 100 - 13 is 87.
    EXPECT_EQ(view->geometry(), QRect(87, 87, 26, 26));

    // The way is about 1.4 points long. Without the minimum distance an unsteady click would
    // already move the handle.
    drag(*view, {13, 13}, {14, 14});
    EXPECT_TRUE(moves.empty());
    EXPECT_EQ(ends, 0) << "under 2 points is no drag";

    // The view's centre is at 13, so the press at 18 grabs it 5 to the right. One step is enough
    // here and gives a single recorded move.
    drag(*view, {18, 13}, {8, 13}, {}, 1);
    EXPECT_EQ(moves, std::vector<QPointF>{QPointF(90, 100)}) << "grabbed 5 right of the centre, moved 10 left";
    EXPECT_EQ(ends, 1);

    moves.clear();
    ends = 0;
    accessibilityAction(*view, HandleMove::up);
    EXPECT_EQ(moves, std::vector<QPointF>{QPointF(100, 92)});
    EXPECT_EQ(ends, 1);
}

// --- Mask drawing ---

TEST_F(ToolOverlayTest, ARadialDragWithNoMaskMakesOneCircularMaskUndoneAtOnce) {
    open();
    useTool(EditorTool::mask);
    // The kind is set before any mask exists, so the drag has to create the mask as well as its
    // first component.
    session->setMaskDrawingKind(vodaz::MaskDrawingKind::radialGradient);
    QCoreApplication::processEvents();
    auto* masks = content<vodaz::MaskOverlay>();
    ASSERT_TRUE(masks);
    EXPECT_TRUE(masks->hint()->isVisible());
    saveScreenshot(*canvas, "mask-hint");

    const auto before = session->recipe();
    const auto count = steps();
    // Under 4 points a gradient leaves no trace.
    drag(*masks, at(0.3, 0.4), at(0.3, 0.4) + QPoint(2, 2));
    EXPECT_EQ(session->recipe(), before);
    EXPECT_EQ(steps(), count);

    const QPoint start = at(0.3, 0.4);
    drag(*masks, start, start + QPoint(100, 20));
    ASSERT_EQ(session->recipe().masks.size(), 1u);
    const auto& mask = session->recipe().masks[0];
    EXPECT_EQ(mask.name, "Radial Gradient");
    ASSERT_EQ(mask.components.size(), 1u);
    // The first component of a new mask adds, as there is nothing yet to subtract from or
    // intersect with.
    EXPECT_EQ(mask.components[0].operation, veldra::MaskOperation::add);
    const auto* radial = mask.components[0].shape.as<MaskShape::RadialGradient>();
    ASSERT_TRUE(radial);
    const auto frame = vodaz::CanvasMapping::of(*session).frame;
    // On the 400 x 266.67 frame these are 0.25 and 0.075.
    const double ax = 100 / frame.width, ay = 20 / frame.height;
    // The longer movement, measured in pixels, sets both radii. Here radiusX is the larger of 0.25
    // and 0.05, and radiusY the larger of 0.075 and 0.375. That makes 0.25 * 6000 = 1500 and 0.375
    // * 4000 = 1500 pixels.
    EXPECT_NEAR(radial->radiusX, std::max(ax, ay * 4000 / 6000), 1e-9);
    EXPECT_NEAR(radial->radiusY, std::max(ay, ax * 6000 / 4000), 1e-9);
    EXPECT_NEAR(radial->radiusX * 6000, radial->radiusY * 4000, 1e-6) << "a circle in pixels";
    EXPECT_EQ(radial->feather, 50);
    EXPECT_EQ(steps(), count + 1);
    EXPECT_EQ(lastStep(), "Add Mask: Radial Gradient");
    QCoreApplication::processEvents();
    // The hint was visible while there was nothing to see; with a mask drawn it makes way for the
    // three handles of the gradient.
    EXPECT_FALSE(masks->hint()->isVisible());
    EXPECT_EQ(masks->handles().size(), 3u);
    expectOneUndoStep("Add Mask: Radial Gradient", before);
    settle(*session);
}

TEST_F(ToolOverlayTest, DrawingIntoASelectedMaskAddsWithItsOperationAndBrushStrokesJoinItsBrush) {
    open();
    // The setup puts one mask with one component in place, and the mask is the selected one, so
    // later drawing goes into it and does not start a second mask.
    session->addMask(veldra::MaskComponent(veldra::UUID(), MaskShape::linearGradient({0.1, 0.1}, {0.2, 0.2}),
                                           veldra::MaskOperation::add, false),
                     "Mask", false);
    session->commit("Setup");
    QCoreApplication::processEvents();
    auto* masks = content<vodaz::MaskOverlay>();
    ASSERT_TRUE(masks);

    // Differs from the first component's operation, so the test can tell that the new component
    // took the chosen one.
    session->setNewComponentOperation(veldra::MaskOperation::subtract);
    auto before = session->recipe();
    drag(*masks, at(0.2, 0.5), at(0.6, 0.5));
    // A copy, read again after each gesture, as the recipe changes underneath.
    auto components = session->recipe().masks[0].components;
    ASSERT_EQ(components.size(), 2u);
    EXPECT_EQ(components[1].operation, veldra::MaskOperation::subtract);
    const auto* linear = components[1].shape.as<MaskShape::LinearGradient>();
    ASSERT_TRUE(linear);
    EXPECT_NEAR(linear->start.x, 0.2, 0.01);
    EXPECT_NEAR(linear->end.x, 0.6, 0.01);
    // The name has no "Mask" in it, since only a component was added to an existing mask.
    expectOneUndoStep("Add Linear Gradient", before);
    // Brings the gradient back after the check undid it, so that the brush becomes the third
    // component.
    undo.redo();
    QCoreApplication::processEvents();

    // A brush press without movement: one stroke of two equal dabs. Ctrl at the start erases.
    session->setMaskDrawingKind(vodaz::MaskDrawingKind::brush);
    QTest::mouseMove(masks, at(0.5, 0.5));
    QTest::mousePress(masks, Qt::LeftButton, Qt::ControlModifier, at(0.5, 0.5));
    QTest::mouseRelease(masks, Qt::LeftButton, {}, at(0.5, 0.5));
    components = session->recipe().masks[0].components;
    ASSERT_EQ(components.size(), 3u);
    auto strokes = components[2].shape.as<MaskShape::Brush>()->strokes;
    ASSERT_EQ(strokes.size(), 1u);
    // A single point would have no length to draw along, so the press is stored as a start and an
    // equal end.
    ASSERT_EQ(strokes[0].dabs.size(), 2u);
    EXPECT_EQ(strokes[0].dabs[0], strokes[0].dabs[1]);
    EXPECT_TRUE(strokes[0].erases);
    EXPECT_EQ(lastStep(), "Add Brush");
    // Each gesture comes in events of its own, which close its undo group.
    QCoreApplication::processEvents();

    // The next stroke lands in that brush; Ctrl pressed later changes nothing.
    before = session->recipe();
    QTest::mousePress(masks, Qt::LeftButton, {}, at(0.4, 0.4));
    QTest::mouseMove(masks, at(0.45, 0.4));
    saveScreenshot(*canvas, "brush-cursor");
    // 1.2 lies 80 points right of the 400-point canvas. The press began on the overlay, so the
    // moves still go to it.
    QTest::mouseMove(masks, at(1.2, 0.4));
    QTest::mouseRelease(masks, Qt::LeftButton, Qt::ControlModifier, at(1.2, 0.4));
    components = session->recipe().masks[0].components;
    // Still three components: the stroke joined the brush that was there and did not add another.
    // The step is therefore named for a change of the mask and not for an addition.
    ASSERT_EQ(components.size(), 3u);
    strokes = components[2].shape.as<MaskShape::Brush>()->strokes;
    ASSERT_EQ(strokes.size(), 2u);
    // Whether a stroke erases is settled at the press, so Ctrl at the release comes too late.
    EXPECT_FALSE(strokes[1].erases);
    EXPECT_GT(strokes[1].dabs.back().x, 1) << "beyond the photo's edge, unclamped";
    expectOneUndoStep("Mask: Brush", before);
    settle(*session);
}

// --- Gradient handles ---

TEST_F(ToolOverlayTest, GradientHandlesMoveAndResizeTheirComponentAsNamedSteps) {
    open();
    // Inverted and with a feather of 40, values that a drag of the handles has to leave alone, as
    // is checked after the first one.
    session->addMask(veldra::MaskComponent(veldra::UUID(), MaskShape::radialGradient({0.5, 0.5}, 0.2, 0.3, 40),
                                           veldra::MaskOperation::add, true),
                     "Mask", false);
    session->updateMask(*session->selectedMaskID(), {}, true, [](veldra::LocalMask& mask) {
        mask.components.push_back(veldra::MaskComponent(
            veldra::UUID(), MaskShape::linearGradient({0.2, 0.2}, {0.4, 0.4}), veldra::MaskOperation::subtract, false));
    });
    session->commit("Setup");
    QCoreApplication::processEvents();
    auto* masks = content<vodaz::MaskOverlay>();
    ASSERT_TRUE(masks);
    auto handles = masks->handles();
    // Three for the radial gradient and two for the linear one, in the order of the components.
    // The indices used below rely on this order: 0 is the centre, 1 the width, 2 the height and 4
    // the end.
    ASSERT_EQ(handles.size(), 5u);
    QStringList labels;
    for (auto* handle : handles) labels << handle->accessibleName();
    EXPECT_EQ(labels, (QStringList{"Radial gradient center", "Radial gradient width", "Radial gradient height",
                                   "Gradient start", "Gradient end"}));
    saveScreenshot(*canvas, "gradient-handles");
    // Reads the recipe anew and returns a copy, so each check sees the state after the latest edit
    // or undo.
    const auto radial = [&] { return *session->recipe().masks[0].components[0].shape.as<MaskShape::RadialGradient>(); };

    // The centre, grabbed 5 points right of it and moved 10 left, moves 10 points left.
    auto before = session->recipe();
    auto count = steps();
    const double pointsPerUnit = vodaz::CanvasMapping::of(*session).frame.width;
    const QPoint grab = handles[0]->geometry().center() + QPoint(5, 0);
    // The points are given in the overlay's space because the handle follows the pointer. The
    // result is 0.5 - 10 / 400 = 0.475, so the grab offset of 5 does not show up in it.
    drag(*handles[0], grab, grab - QPoint(10, 0), {}, 2, masks);
    EXPECT_NEAR(radial().center.x, 0.5 - 10 / pointsPerUnit, 1e-9);
    EXPECT_EQ(radial().radiusX, 0.2);
    EXPECT_EQ(radial().feather, 40);
    EXPECT_TRUE(session->recipe().masks[0].components[0].inverted);
    EXPECT_EQ(steps(), count + 1);
    expectOneUndoStep("Move Radial Gradient", before);
    QCoreApplication::processEvents();

    // The width handle dragged onto the centre keeps a radius of 0.005.
    handles = masks->handles();
    before = session->recipe();
    const QPoint width = handles[1]->geometry().center(), centre = handles[0]->geometry().center();
    drag(*handles[1], width, centre, {}, 4, masks);
    // A radius of 0 would leave the gradient without an extent, and its width handle would lie on
    // top of the centre.
    EXPECT_EQ(radial().radiusX, 0.005);
    EXPECT_EQ(radial().radiusY, 0.3);
    expectOneUndoStep("Resize Radial Gradient", before);
    QCoreApplication::processEvents();

    handles = masks->handles();
    before = session->recipe();
    accessibilityAction(*handles[2], HandleMove::down);
    // An action moves 8 points, and the height is measured against the frame's height: 8 / 266.67
    // is 0.03, so the radius becomes 0.33.
    EXPECT_NEAR(radial().radiusY, 0.3 + 8 / vodaz::CanvasMapping::of(*session).frame.height, 1e-9);
    expectOneUndoStep("Resize Radial Gradient", before);
    QCoreApplication::processEvents();

    handles = masks->handles();
    before = session->recipe();
    accessibilityAction(*handles[4], HandleMove::right);
    const auto* linear = session->recipe().masks[0].components[1].shape.as<MaskShape::LinearGradient>();
    // Measured against the width this time: 8 / 400 is 0.02, so the end moves to 0.42 while the
    // start stays.
    EXPECT_NEAR(linear->end.x, 0.4 + 8 / pointsPerUnit, 1e-9);
    EXPECT_EQ(linear->start, (veldra::NormalizedPoint{0.2, 0.2}));
    expectOneUndoStep("Move Gradient", before);

    // A mask that is not selected shows no handles.
    session->setSelectedMaskID(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_TRUE(masks->handles().empty());
    settle(*session);
}

TEST_F(ToolOverlayTest, SetComponentShapeReplacesOnlyTheShapeOfAnExistingMask) {
    open();
    // The operation and the inversion are set to values that a fresh component would be unlikely
    // to have, so losing them would be noticed.
    const veldra::MaskComponent component(veldra::UUID(), MaskShape::linearGradient({0, 0}, {1, 1}),
                                          veldra::MaskOperation::intersect, true);
    session->addMask(component, "Mask", false);
    const auto maskID = *session->selectedMaskID();
    const auto shape = MaskShape::radialGradient({0.5, 0.5}, 0.1, 0.1, 50);
    session->setComponentShape(shape, component.id, maskID);
    const auto& stored = session->recipe().masks[0].components[0];
    EXPECT_EQ(stored.shape, shape);
    EXPECT_EQ(stored.operation, veldra::MaskOperation::intersect);
    EXPECT_TRUE(stored.inverted);
    // Setting a shape opens an interaction and leaves it open, so that a drag can send many
    // shapes. The caller has to close it, as the test does at its end.
    EXPECT_TRUE(session->interactionStart());
    const auto recipe = session->recipe();
    // First an unknown component in a known mask, then a known component in an unknown mask. Both
    // calls must change nothing.
    session->setComponentShape(MaskShape::sky(), veldra::UUID(), maskID);
    session->setComponentShape(MaskShape::sky(), component.id, veldra::UUID());
    EXPECT_EQ(session->recipe(), recipe);
    session->endInteraction("Move Gradient");
    settle(*session);
}

// --- White-balance picker ---

TEST_F(ToolOverlayTest, ThePickerPicksOnThePhotoToItsEdgesAndThenSwitchesOff) {
    open();
    // The engine's answer for a pick is fixed in advance, so the test does not depend on the
    // photo's colours.
    engine->neutral = tessaly::NeutralWhiteBalance{4321, 7};
    useTool(EditorTool::whiteBalancePicker);
    auto* picker = content<vodaz::WhiteBalancePickerOverlay>();
    ASSERT_TRUE(picker);
    saveScreenshot(*canvas, "picker-hint");
    const auto frame = vodaz::CanvasMapping::of(*session).frame;
    // The frame's left edge sits on a whole point; its top does not, so aim at the corners.
    const QPoint left(int(frame.x), int(frame.y + frame.height / 2));
    QTest::mouseClick(picker, Qt::LeftButton, {}, left - QPoint(1, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(session->tool(), EditorTool::whiteBalancePicker) << "1 point outside picks nothing";
    // The same overlay is still there, so a miss neither ends the tool nor rebuilds its content.
    EXPECT_EQ(overlay->content(), picker);

    const auto count = steps();
    QTest::mouseClick(picker, Qt::LeftButton, {}, left);
    // The pick is answered asynchronously. The loop lets reads and events run until the tool
    // switches itself off, and gives up after 20 rounds, so a pick that never arrives fails the
    // check below and does not hang the test.
    for (int i = 0; i < 20 && session->tool() != EditorTool::none; ++i) {
        finishReads();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(session->tool(), EditorTool::none);
    EXPECT_EQ(steps(), count + 1);
    EXPECT_EQ(lastStep(), "White Balance: Picker");
    EXPECT_FALSE(overlay->content());

    // The far edge is inside too.
    useTool(EditorTool::whiteBalancePicker);
    picker = content<vodaz::WhiteBalancePickerOverlay>();
    // The x is 400, one past the last column of a canvas 400 points wide. Edges count as inside on
    // both ends, unlike in a widget's own rectangle.
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(int(frame.x + frame.width), left.y()));
    for (int i = 0; i < 20 && session->tool() != EditorTool::none; ++i) {
        finishReads();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(session->tool(), EditorTool::none);
    const auto mapping = vodaz::CanvasMapping::of(*session);
    // The rule is asked directly here, as the frame's bottom corner lies between whole points and
    // a mouse event could not hit it.
    EXPECT_TRUE(vodaz::whiteBalancePickPoint(mapping, QPointF(frame.x + frame.width, frame.y + frame.height)));
    EXPECT_FALSE(vodaz::whiteBalancePickPoint(mapping, QPointF(frame.x, frame.y - 1)));
    // A coordinate that is not a number compares as false with both edges, so the rule must ask
    // whether a point is inside and not whether it is outside.
    EXPECT_FALSE(vodaz::whiteBalancePickPoint(mapping, QPointF(qQNaN(), 5)));

    // The hint lets clicks through to the picker.
    useTool(EditorTool::whiteBalancePicker);
    picker = content<vodaz::WhiteBalancePickerOverlay>();
    // The hint lies above the picker on the screen, yet the lookup for a click has to pass through
    // it.
    EXPECT_EQ(canvas->childAt(picker->hint()->geometry().center()), picker);
    settle(*session);
}

// --- Colour target ---

TEST_F(ToolOverlayTest, TheColorTargetFollowsTheVerticalDragFromAStartOnThePhoto) {
    open();
    // Supplies the colour under the pointer, so the result does not depend on decoded pixels. It
    // also records its calls in stages, which shows whether a sample was asked for at all.
    pointcolor_tests::FakeSampler sampler;
    sampler.color = veldra::ColorVector{0.8, 0.35, 0.1};
    sampler.install(*session);
    session->toggleColorTarget(vodaz::ColorTarget::pointColor);
    QCoreApplication::processEvents();
    auto* target = content<vodaz::ColorTargetOverlay>();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->hint()->text(), vodaz::colorTargetHint(vodaz::ColorTarget::pointColor));
    saveScreenshot(*canvas, "color-target-bar");

    // The surface is one element, read with the hint, that takes no clicks; the bar stays
    // reachable above it.
    QAccessibleInterface* surface = QAccessible::queryAccessibleInterface(target->surface());
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->role(), QAccessible::Canvas);
    EXPECT_EQ(surface->text(QAccessible::Name), "Targeted Adjustment");
    EXPECT_EQ(surface->text(QAccessible::Description), vodaz::colorTargetHint(vodaz::ColorTarget::pointColor));
    EXPECT_EQ(surface->childCount(), 0);
    EXPECT_EQ(surface->rect(), QRect(target->mapToGlobal(QPoint()), target->size()));
    QAccessibleInterface* whole = QAccessible::queryAccessibleInterface(target);
    ASSERT_TRUE(whole);
    // The surface comes first among the accessible children. An index above 0 for the bar says
    // that it is a child too, as a stranger would give -1.
    EXPECT_EQ(whole->indexOfChild(surface), 0);
    EXPECT_GT(whole->indexOfChild(QAccessible::queryAccessibleInterface(target->bar())), 0);
    // No child widget lies under this point, so clicks on the photo arrive at the overlay itself.
    EXPECT_EQ(target->childAt(at(0.5, 0.6)), nullptr);

    // A start in the letterbox is ignored to its end.
    const auto before = session->recipe();
    const auto count = steps();
    const auto frame = vodaz::CanvasMapping::of(*session).frame;
    // The frame starts at 16.67, so this is y = 14, in the margin above the photo. The drag then
    // goes 60 points down onto the photo, where it must not come to life.
    const QPoint outside(200, int(frame.y) - 2);
    drag(*target, outside, outside + QPoint(0, 60));
    EXPECT_TRUE(sampler.stages.empty());
    EXPECT_EQ(session->recipe(), before);

    // A click adds a point colour as its own step.
    QTest::mouseClick(target, Qt::LeftButton, {}, at(0.5, 0.6));
    QCoreApplication::processEvents();
    ASSERT_EQ(session->recipe().pointColors.size(), 1u);
    EXPECT_EQ(steps(), count + 1);
    EXPECT_EQ(lastStep(), "Add Point Color");
    // The state after the click, which undoing the next drag has to restore.
    const auto added = session->recipe();

    // 40 points up gives +20; back at the start gives 0.
    session->setActiveColorProperty(vodaz::ColorProperty::saturation);
    const QPoint start = at(0.5, 0.6);
    QTest::mousePress(target, Qt::LeftButton, {}, start);
    // Lets the sample taken at the press arrive before the first move needs it.
    QCoreApplication::processEvents();
    QTest::mouseMove(target, start - QPoint(0, 40));
    // Half a unit for each point. The value follows from the distance to the start and is not
    // summed up over the moves, so returning to the start gives 0 again.
    EXPECT_EQ(session->recipe().pointColors[0].saturation, 20);
    QTest::mouseMove(target, start);
    EXPECT_EQ(session->recipe().pointColors[0].saturation, 0);
    QTest::mouseMove(target, start - QPoint(0, 40));
    QTest::mouseRelease(target, Qt::LeftButton, {}, start - QPoint(0, 40));
    EXPECT_FALSE(session->colorTargetDrag());
    // One step for the click and one for the drag, however often the value changed in between.
    EXPECT_EQ(steps(), count + 2);
    expectOneUndoStep(lastStep(), added);

    // A drag lost to the window's deactivation ends as its release would, once.
    const auto moved = session->recipe();
    // Taken after the undo, so it is the position that the next step is counted from.
    const int undone = steps();
    QTest::mousePress(target, Qt::LeftButton, {}, start);
    QTest::mouseMove(target, start + QPoint(0, 20));
    ASSERT_TRUE(session->colorTargetDrag());
    // Hiding the window takes the drag away without a release. It has to end right there, or the
    // interaction would stay open.
    canvas->window()->hide();
    EXPECT_FALSE(session->colorTargetDrag());
    EXPECT_FALSE(session->interactionStart());
    EXPECT_EQ(steps(), undone + 1);
    EXPECT_FALSE(target->dragging().isDragging());
    canvas->window()->show();
    QTest::mouseRelease(target, Qt::LeftButton, {}, start);
    // The release arrives after the drag was already closed and must not add a second step.
    EXPECT_EQ(steps(), undone + 1);
    expectOneUndoStep(lastStep(), moved);
    // So does one whose window loses activation to another window.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(canvas->window());
    // Losing activation can only be tested if the window had it, so this is checked before the
    // drag.
    ASSERT_TRUE(target->isActiveWindow());
    QTest::mousePress(target, Qt::LeftButton, {}, start);
    QTest::mouseMove(target, start + QPoint(0, 20));
    ASSERT_TRUE(session->colorTargetDrag());
    QApplication::setActiveWindow(&other);
    EXPECT_FALSE(session->colorTargetDrag());
    EXPECT_FALSE(target->dragging().isDragging());
    QTest::mouseRelease(target, Qt::LeftButton, {}, start);

    // The target changes while the overlay is in use, so both the visible hint and the text read
    // aloud have to follow.
    session->setColorTarget(vodaz::ColorTarget::colorMixer);
    EXPECT_EQ(target->hint()->text(),
              "Drag up or down on a color to change it in the Color Mixer. Press Esc when done.");
    EXPECT_EQ(surface->text(QAccessible::Description), target->hint()->text());
    settle(*session);
}

} // namespace
} // namespace canvas_tests
