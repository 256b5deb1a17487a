// The Tone Curve panel on a real session: the modes and channels, the point editor's clicks,
// drags and double-clicks with real mouse events, the presets and the handles' accessible steps.

#include <QAccessible>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleHints>
#include <QTabBar>
#include <QToolButton>

#include "PanelTestSupport.h"
#include "VodazVivo/panels/CurveViews.h"
#include "VodazVivo/panels/ToneCurveSection.h"
#include "VodazVivo/session/EditorSession.h"

namespace panels_tests {
namespace {

using veldra::CurveChannel;
using veldra::CurvePoint;
using vodaz::ToneCurveSection;
using Points = std::vector<CurvePoint>;

// A fixture that sends mouse events to the point editor and reads the results back from the
// session. Positions are given in curve coordinates and turned into view coordinates with the
// editor's own mapping, and the fixture's clock decides when a click that is being held becomes a
// step.
class ToneCurveTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        session = loadedSession();
        panel = std::make_unique<ToneCurveSection>(session);
        show(*panel);
    }
    void TearDown() override {
        panel.reset();
        PanelTest::TearDown();
    }

    vodaz::CurveEditorView& editor() const { return *panel->curveEditor(); }
    QSizeF area() const { return QSizeF(editor().size()); }
    // Curve coordinates run from 0 to 1 with the output growing upwards, whereas view coordinates
    // grow downwards. The current size is read at each call, so the mapping stays right if the
    // editor is resized.
    QPointF at(double x, double y) const { return vodaz::CurveEditor::position({x, y}, area()); }
    // This refers to the session's live recipe and not to a snapshot, so the tests call it anew
    // after each gesture.
    const Points& list(CurveChannel channel = CurveChannel::rgb) const { return session->recipe().toneCurve[channel]; }
    // The list as a finished step, without going through the editor.
    void store(Points points, CurveChannel channel = CurveChannel::rgb) {
        // The label Setup marks this step as preparation, and stepsAfterSetup() drops it. Without
        // the commit the edit would not be a step of its own, and one undo could not separate it
        // from the gesture under test.
        auto recipe = session->recipe();
        recipe.toneCurve.setPoints(channel, std::move(points));
        session->setRecipe(recipe);
        session->commit("Setup");
    }
    // The double-click interval comes from the running platform, so the tests advance the clock by
    // the real setting and do not assume a length.
    static std::chrono::milliseconds interval() {
        return std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    }
    void click(QPointF position) {
        mouse(editor(), QEvent::MouseButtonPress, position, Qt::LeftButton);
        mouse(editor(), QEvent::MouseButtonRelease, position, Qt::NoButton);
    }
    void doubleClick(QPointF position) {
        click(position);
        // Qt delivers the second press of a double-click as this event in place of a plain press,
        // so the editor has already handled a full click by the time it arrives.
        mouse(editor(), QEvent::MouseButtonDblClick, position, Qt::LeftButton);
        mouse(editor(), QEvent::MouseButtonRelease, position, Qt::NoButton);
    }
    void clickTab(QTabBar& bar, int index) {
        QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.tabRect(index).center());
    }
    std::vector<std::string> stepsAfterSetup() const {
        auto labels = steps(*session);
        // This removes each Setup label, however many lists a test stored, so that what is left
        // comes from the gestures.
        std::erase(labels, "Setup");
        return labels;
    }

    std::shared_ptr<vodaz::EditorSession> session;
    std::unique_ptr<ToneCurveSection> panel;
};

TEST_F(ToneCurveTest, OpensInPointModeOnRgbAndSwitchingModesKeepsEveryCurve) {
    EXPECT_EQ(panel->mode(), ToneCurveSection::CurveMode::point);
    EXPECT_EQ(panel->channel(), CurveChannel::rgb);
    EXPECT_TRUE(panel->pointPage()->isVisible());
    EXPECT_FALSE(panel->parametricPage()->isVisible());
    EXPECT_EQ(panel->modePicker()->tabText(0), "Parametric");
    EXPECT_EQ(panel->channelPicker()->tabText(0), "RGB");

    store({{0, 0.1}, {0.4, 0.6}, {1, 1}});
    store({{0, 0}, {0.5, 0.3}, {1, 0.9}}, CurveChannel::blue);
    session->setValue(40, VZ_KEY_PATH(veldra::EditRecipe, toneCurve.parametric.lights));
    // The snapshot holds edits in three places, the RGB points, the blue points and a parametric
    // value, so a mode switch that lost one of them would fail the comparison below.
    const auto curve = session->recipe().toneCurve;

    clickTab(*panel->modePicker(), 0);
    EXPECT_EQ(panel->mode(), ToneCurveSection::CurveMode::parametric);
    EXPECT_TRUE(panel->parametricPage()->isVisible());
    EXPECT_FALSE(panel->pointPage()->isVisible());
    ASSERT_EQ(panel->sliderRows().size(), 7u);
    EXPECT_EQ(panel->sliderRows()[4]->slider().title, "Shadow Split");
    // The preview draws the whole curve: parametric, then the master points.
    panel->preview()->grab();
    EXPECT_EQ(panel->preview()->drawnTable(), curve.lookupTable(CurveChannel::rgb, 128));
    clickTab(*panel->modePicker(), 1);
    EXPECT_EQ(panel->mode(), ToneCurveSection::CurveMode::point);
    EXPECT_EQ(session->recipe().toneCurve, curve);

    // The editor draws its channel's points alone.
    clickTab(*panel->channelPicker(), 3);
    EXPECT_EQ(editor().editor().channel(), CurveChannel::blue);
    editor().grab();
    // The blue points are put into the RGB list of an otherwise default curve. Its table therefore
    // holds neither the parametric change nor the RGB points stored above, which is what the
    // editor must leave out.
    veldra::ToneCurve alone;
    alone.rgb = curve.blue;
    EXPECT_EQ(editor().drawnTable(), alone.lookupTable(CurveChannel::rgb, 128));
}

TEST_F(ToneCurveTest, AClickFarFromEveryPointAddsASortedPointAndOneStepAfterTheInterval) {
    click(at(0.5, 0.7));
    const Points three{{0, 0}, {0.5, 0.7}, {1, 1}};
    // The list changes at once, on the click; it is the history step that is held back.
    EXPECT_EQ(list(), three);
    // The click's step waits for a possible double-click.
    EXPECT_TRUE(stepsAfterSetup().empty());
    clock->advance(interval());
    EXPECT_EQ(stepsAfterSetup(), std::vector<std::string>{"Tone Curve"});
    EXPECT_FALSE(session->interactionStart().has_value());
}

TEST_F(ToneCurveTest, AClickPicksUpAPointWithinReachOrElseAddsOne) {
    // The offsets are in view coordinates, so a negative height is upwards. Eleven points up gives
    // 0.5 + 11/200 = 0.555 and the inner point moves there. Twelve gives 0.56 and is out of reach,
    // so a point is added; its x equals the neighbour's 0.5, which pushes it on to 0.51.
    struct Case {
        const char* what;
        QPointF offset;
        Points expected;
    };
    // Heights are in points of the 200-point editor: 11 points is 0.055 of the curve.
    const Case cases[] = {
        {"11 points above the inner point picks it up", {0, -11}, {{0, 0}, {0.5, 0.555}, {1, 1}}},
        {"exactly 12 points away adds a point, 0.01 past its equal-x neighbour", {0, -12},
         {{0, 0}, {0.5, 0.5}, {0.51, 0.56}, {1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same three points, and the clock is advanced after the click
        // so that no held step reaches into the next case.
        store({{0, 0}, {0.5, 0.5}, {1, 1}});
        click(at(0.5, 0.5) + c.offset);
        clock->advance(interval());
        // The size is asserted first, because the loop indexes the list by the expected length.
        ASSERT_EQ(list().size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_NEAR(list()[i].x, c.expected[i].x, 1e-9) << i;
            EXPECT_NEAR(list()[i].y, c.expected[i].y, 1e-9) << i;
        }
    }
    // A new point within 0.01 in x before an inner point lands 0.01 away from it.
    store({{0, 0}, {0.5, 0.5}, {1, 1}});
    // The height of 0.9 keeps the click out of the inner point's reach, so it adds a point. Its x
    // of 0.495 is just 0.005 before 0.5 and is moved back to 0.49.
    click(at(0.495, 0.9));
    EXPECT_NEAR(list()[1].x, 0.49, 1e-9);
    EXPECT_NEAR(list()[1].y, 0.9, 1e-9);
    EXPECT_EQ(list()[2], (CurvePoint{0.5, 0.5}));
    // Of two points at the same distance the earlier one is picked up.
    store({{0, 0}, {0.5, 0.5}, {0.52, 0.5}, {1, 1}});
    // The click is 0.01 from both points. The earlier one moves to 0.51, which still leaves the
    // smallest gap allowed before 0.52, so it is not pushed back.
    click(at(0.51, 0.5));
    EXPECT_NEAR(list()[1].x, 0.51, 1e-9);
    EXPECT_EQ(list()[2], (CurvePoint{0.52, 0.5}));
}

TEST_F(ToneCurveTest, ADragRecordsOneStepAndStopsAtNeighboursAndBorders) {
    store({{0, 0}, {0.5, 0.5}, {0.8, 0.8}, {1, 1}});
    mouse(editor(), QEvent::MouseButtonPress, at(0.5, 0.5), Qt::LeftButton);
    mouse(editor(), QEvent::MouseMove, at(0.6, 0.6), Qt::LeftButton);
    EXPECT_TRUE(session->interactionStart().has_value());
    // The pointer passes the neighbour at 0.8, but the point stops at 0.79 and keeps its index, so
    // the list remains sorted by x.
    mouse(editor(), QEvent::MouseMove, at(0.95, 0.7), Qt::LeftButton);
    EXPECT_NEAR(list()[1].x, 0.79, 1e-9) << "stops 0.01 before its right neighbour";
    // The pointer leaves the view beyond its upper left corner. The point stops 0.01 after the
    // first one, and its output ends at the top.
    mouse(editor(), QEvent::MouseMove, QPointF(-40, -30), Qt::LeftButton);
    mouse(editor(), QEvent::MouseButtonRelease, QPointF(-40, -30), Qt::NoButton);
    EXPECT_NEAR(list()[1].x, 0.01, 1e-9);
    EXPECT_EQ(list()[1].y, 1) << "clamped at the border";
    // Three moves make one step, and it is there without advancing the clock: unlike a click, a
    // drag does not wait for a possible double-click.
    EXPECT_EQ(stepsAfterSetup(), std::vector<std::string>{"Tone Curve"});

    // An end point moves only up and down.
    mouse(editor(), QEvent::MouseButtonPress, at(0, 0), Qt::LeftButton);
    mouse(editor(), QEvent::MouseMove, at(0.3, 0.25), Qt::LeftButton);
    mouse(editor(), QEvent::MouseButtonRelease, at(0.3, 0.25), Qt::NoButton);
    // The pointer went to 0.3 across as well, but the x of an end point stays at 0 while its
    // height follows.
    EXPECT_EQ(list()[0], (CurvePoint{0, 0.25}));
    EXPECT_EQ(stepsAfterSetup(), (std::vector<std::string>{"Tone Curve", "Tone Curve"}));
}

TEST_F(ToneCurveTest, ADoubleClickRemovesAnInnerPointAndLeavesNoTraceOfItsFirstClick) {
    store({{0, 0}, {0.5, 0.5}, {1, 1}});
    // Off the point's centre: the first click moves it under the pointer, the double-click
    // takes that back before removing it.
    doubleClick(at(0.5, 0.5) + QPointF(4, 3));
    EXPECT_EQ(list(), (Points{{0, 0}, {1, 1}}));
    // Twice the interval passes, so that a step still held from the first click would have shown
    // up by now.
    clock->advance(interval() * 2);
    EXPECT_EQ(stepsAfterSetup(), std::vector<std::string>{"Remove Curve Point"});
    session->undo();
    EXPECT_EQ(list(), (Points{{0, 0}, {0.5, 0.5}, {1, 1}})) << "one undo brings back the point unmoved";

    // On an end point or on empty space: nothing, not even the first click's point.
    const auto before = steps(*session);
    // Two end points, which may not be removed, and an empty spot, where the first click does add
    // a point that the double-click has to take away again.
    for (const QPointF position : {at(0, 0), at(1, 1), at(0.25, 0.9)}) {
        doubleClick(position);
        clock->advance(interval() * 2);
        EXPECT_EQ(list(), (Points{{0, 0}, {0.5, 0.5}, {1, 1}}));
    }
    EXPECT_EQ(steps(*session), before);
}

TEST_F(ToneCurveTest, AHeldClickCommitsWhenTheNextGestureBegins) {
    click(at(0.3, 0.6));
    // The clock has not moved, so it is this press that ends the waiting time of the first click
    // and commits it, before a second gesture starts.
    mouse(editor(), QEvent::MouseButtonPress, at(0.7, 0.2), Qt::LeftButton);
    EXPECT_EQ(stepsAfterSetup(), std::vector<std::string>{"Tone Curve"});
    mouse(editor(), QEvent::MouseMove, at(0.72, 0.2), Qt::LeftButton);
    mouse(editor(), QEvent::MouseButtonRelease, at(0.72, 0.2), Qt::NoButton);
    EXPECT_EQ(stepsAfterSetup(), (std::vector<std::string>{"Tone Curve", "Tone Curve"}));
    // The two ends, the point of the first click and the one that was added and then dragged.
    EXPECT_EQ(list().size(), 4u);
    // A click still held when the panel closes is committed, not left open.
    click(at(0.5, 0.95));
    // The third step has to come from the panel's destruction, since the clock is not advanced
    // here either. The reset in the teardown then finds an empty pointer and does nothing.
    panel.reset();
    EXPECT_EQ(stepsAfterSetup().size(), 3u);
    EXPECT_FALSE(session->interactionStart().has_value());
}

TEST_F(ToneCurveTest, APresetReplacesOnlyTheChosenChannel) {
    // The RGB curve is made unlike the default, so a preset that also wrote to it would be seen.
    store({{0, 0.2}, {1, 0.8}});
    clickTab(*panel->channelPicker(), 1);
    EXPECT_EQ(panel->channel(), CurveChannel::red);
    EXPECT_EQ(editor().editor().channel(), CurveChannel::red);
    auto actions = panel->presetButton()->menu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[2]->text(), "Strong Contrast");
    actions[2]->trigger();
    EXPECT_EQ(list(CurveChannel::red), veldra::points(veldra::ToneCurve::Preset::strongContrast));
    EXPECT_EQ(list(), (Points{{0, 0.2}, {1, 0.8}}));
    // The second trigger sets the points the channel already has, so the history still holds one
    // step.
    actions[2]->trigger();
    EXPECT_EQ(stepsAfterSetup(), std::vector<std::string>{"Tone Curve: Strong Contrast"});
}

TEST_F(ToneCurveTest, HandlesAreAccessibleAndEachStepIsOneHistoryStep) {
    // The x of 0.333 does not fall on a whole percent, which shows the rounding in the spoken
    // text: input 33, output 50.
    store({{0, 0}, {0.333, 0.5}, {1, 1}});
    QAccessible::setActive(true);
    auto* container = QAccessible::queryAccessibleInterface(&editor());
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->text(QAccessible::Name), "RGB point curve");
    ASSERT_EQ(container->childCount(), 3);
    // Children follow the order of the points and are counted from 0, while their names count from
    // 1: child 1 is called Curve point 2.
    auto* handle = container->child(1);
    EXPECT_EQ(handle->text(QAccessible::Name), "Curve point 2");
    EXPECT_EQ(handle->text(QAccessible::Value), "Input 33, output 50");
    EXPECT_EQ(container->indexOfChild(handle), 1);

    auto* actions = handle->actionInterface();
    ASSERT_NE(actions, nullptr);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    actions->doAction(QAccessibleActionInterface::increaseAction());
    // Each action raises the output by 0.01, from 0.5 to 0.52 after two, and is committed on its
    // own and without a wait.
    EXPECT_NEAR(list()[1].y, 0.52, 1e-9);
    EXPECT_EQ(stepsAfterSetup(), (std::vector<std::string>{"Tone Curve", "Tone Curve"}));
    // At the top already: the commit runs and records nothing.
    container->child(2)->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(list()[2].y, 1);
    EXPECT_EQ(stepsAfterSetup().size(), 2u);
    EXPECT_FALSE(session->interactionStart().has_value());

    clickTab(*panel->channelPicker(), 1);
    // The interface is queried again for the same editor; its name must follow the chosen channel.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&editor())->text(QAccessible::Name), "Red point curve");
}

TEST_F(ToneCurveTest, Screenshots) {
    clickTab(*panel->channelPicker(), 1);
    store({{0, 0}, {0.35, 0.25}, {1, 1}}, CurveChannel::red);
    saveScreenshot(*panel, "tone-curve-point-red");
    // A parametric value is set so that the second picture shows a curve that is bent by a slider.
    session->setValue(35, VZ_KEY_PATH(veldra::EditRecipe, toneCurve.parametric.shadows));
    clickTab(*panel->modePicker(), 0);
    saveScreenshot(*panel, "tone-curve-parametric");
}

} // namespace
} // namespace panels_tests
