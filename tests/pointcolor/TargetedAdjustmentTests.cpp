/*
 * Checks the drag that adjusts the colour under the pointer, either as a point colour or through
 * the bands of the colour mixer. Beginning a drag asks the sampler for a colour, the answer
 * settles the drag's target, travel changes the recipe live, and the release turns the result into
 * at most one history step. The fake sampler answers at once or holds its answers, so tests can
 * put a release, a second drag or another caller's adjustment ahead of the sample. open() must
 * come first, as it creates the session and installs the sampler.
 */
#include <QCoreApplication>

#include "tests/pointcolor/PointColorTestSupport.h"
#include "tests/support/EventLoop.h"

namespace pointcolor_tests {
namespace {

using vodaz::ColorProperty;
using vodaz::ColorTarget;
using vodaz::ColorTargetDrag;
using vodaz::EditorTool;

// The fake sampler ignores the point it is given, so the place has no influence on the colour
// returned.
constexpr platform::image::Point centre{0.5, 0.5};

class TargetedAdjustmentTest : public PointColorTest {
protected:
    // The overlay's move: the drag's travel, then apply.
    void moveTo(double distance) {
        // Needs a running drag, as an empty optional must not be dereferenced. The drag is edited
        // as a copy and stored again before the apply call. The distance is the whole travel since
        // the start, not an increment, so moveTo(0) returns to the start value.
        auto drag = *session->colorTargetDrag();
        drag.distance = distance;
        session->setColorTargetDrag(drag);
        session->applyColorTargetDrag();
    }
    void click() {
        session->beginColorTargetDrag(centre);
        session->endColorTargetDrag();
    }
    // Delivers a deferred answer.
    static void deliver() {
        // Used where a late answer must change nothing, so there is no condition to wait for.
        // Several passes are made because handling one event can post another.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

TEST_F(TargetedAdjustmentTest, AClickOnAnUncoveredColorAddsOnePointColorAsOneStep) {
    open();
    sampler.color = orange;
    const auto before = steps();
    click();
    ASSERT_EQ(session->recipe().pointColors.size(), 1u);
    const auto& added = session->recipe().pointColors[0];
    // Single values are compared because the added colour has an id of its own and can't equal a
    // newly picked one.
    EXPECT_EQ(added.lightness, pickedOn(orange).lightness);
    EXPECT_EQ(added.hue, pickedOn(orange).hue);
    EXPECT_EQ(added.luminance, 0);
    EXPECT_EQ(session->selectedPointColorID(), added.id);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(lastLabel(), "Add Point Color");
    EXPECT_FALSE(session->colorTargetDrag());
    EXPECT_FALSE(session->interactionStart());
    EXPECT_EQ(sampler.stages, std::vector{tessaly::ColorSampleStage::pointColor});
}

TEST_F(TargetedAdjustmentTest, AClickOnACoveredColorSelectsItWithoutAStep) {
    const auto covering = pickedOn(orange);
    // The blue one stands first, so selecting simply the first colour would fail.
    open({pickedOn(blue), covering});
    sampler.color = orange;
    const auto before = steps();
    const auto recipe = session->recipe();
    click();
    EXPECT_EQ(session->selectedPointColorID(), covering.id);
    EXPECT_EQ(session->recipe(), recipe);
    EXPECT_EQ(steps(), before);
}

TEST_F(TargetedAdjustmentTest, ADiscardedDragShowsWhyAndLeavesNoStep) {
    struct Case {
        const char* name;
        ColorTarget target;
        std::optional<ColorVector> sample;
        std::size_t pointColors;
        const char* notice;
    };
    const Case cases[] = {
        {"grey on the mixer", ColorTarget::colorMixer, grey, 0,
         "That color is neutral; the Color Mixer doesn\u2019t change grays."},
        {"no sample", ColorTarget::pointColor, std::nullopt, 0, "No color could be read at that point."},
        {"sixteen, none covering", ColorTarget::pointColor, orange, 16,
         "This photo already has the maximum number of point colors."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (session) finishRenders(*session);
        std::vector<PointColor> points(c.pointColors, pickedOn(blue));
        // The vector is filled with copies of one colour that share its id, so each is given a new
        // one.
        for (auto& point : points) point.id = veldra::UUID();
        open(points);
        session->toggleColorTarget(c.target);
        sampler.color = c.sample;
        const auto before = steps();
        const auto recipe = session->recipe();
        // An undeferred sample is handled before this call returns, so the drag is already gone in
        // the next check. The release that follows must then do nothing.
        session->beginColorTargetDrag(centre);
        EXPECT_FALSE(session->colorTargetDrag());
        EXPECT_FALSE(session->interactionStart());
        session->endColorTargetDrag();
        EXPECT_EQ(session->notice(), c.notice);
        EXPECT_EQ(session->recipe(), recipe);
        EXPECT_EQ(steps(), before);
    }
}

TEST_F(TargetedAdjustmentTest, TravelMovesThePointColorOneUnitPerTwoPointsFromItsStartValue) {
    auto covering = pickedOn(orange);
    // Starting at 90 puts the upper limit of 100 within reach of a short drag.
    covering.luminance = 90;
    open({covering});
    sampler.color = orange;
    session->beginColorTargetDrag(centre);
    const auto luminance = [&] { return session->recipe().pointColors[0].luminance; };
    struct Step {
        double distance;
        double luminance;
    };
    // Halves round away from zero; the value stops at 100; back at the start it is exact.
    for (const auto [distance, expected] : {Step{1, 91}, Step{-41, 69}, Step{41, 100}, Step{0, 90}, Step{-3, 88}}) {
        // The travel is rounded before it is added: -41 points make -20.5 units, rounded to -21,
        // so 90 becomes 69, while rounding the sum 69.5 would give 70. Likewise 41 points make 21
        // units and 111 stops at 100. The limit leaves no trace, as each move counts from 90
        // again.
        moveTo(distance);
        EXPECT_EQ(luminance(), expected) << distance;
    }
    // The one entry is that of the opened session.
    EXPECT_EQ(steps(), 1u) << "live until the release";
    session->endColorTargetDrag();
    // The label gives the final value, 88, not the change of -2.
    EXPECT_EQ(lastLabel(), "Point Color Luminance +88");
}

TEST_F(TargetedAdjustmentTest, AMixerDragMovesEachBandByItsWeightAndIsNamedByTheStrongestChangedBand) {
    open();
    session->toggleColorTarget(ColorTarget::colorMixer);
    session->setActiveColorProperty(ColorProperty::saturation);
    // The mixer and the point colours each keep their own property, so setting one leaves the
    // other alone.
    EXPECT_EQ(session->colorProperty(), ColorProperty::saturation);
    EXPECT_EQ(session->pointColorDragProperty(), ColorProperty::luminance);
    // Holding the sample back leaves the target unset, so the test can put in its own bands.
    sampler.deferred = true;
    session->beginColorTargetDrag(centre);
    // The sample resolves to red 1 and orange 0.3.
    auto drag = *session->colorTargetDrag();
    drag.target = ColorTargetDrag::Bands{{{veldra::HSLBand::red, 1.0}, {veldra::HSLBand::orange, 0.3}}};
    session->setColorTargetDrag(drag);

    // 20 points are 10 units, so red moves by 10 and orange by 10 times 0.3, which is 3.
    moveTo(20);
    EXPECT_EQ(session->recipe().hsl.red.saturation, 10);
    EXPECT_EQ(session->recipe().hsl.orange.saturation, 3);
    // 2 points are 1 unit from the start values, so the earlier 10 and 3 are replaced, not added
    // to.
    moveTo(2);
    EXPECT_EQ(session->recipe().hsl.red.saturation, 1);
    EXPECT_EQ(session->recipe().hsl.orange.saturation, 0) << "0.3 rounds to 0";
    EXPECT_EQ(session->commitColorTargetDrag(), "Red, Saturation +1");
    EXPECT_EQ(lastLabel(), "Red, Saturation +1");

    // The stale sample of that drag is dropped.
    sampler.answer(0, orange);
    deliver();
    EXPECT_EQ(session->recipe().hsl.red.saturation, 1);
}

TEST_F(TargetedAdjustmentTest, AMixerClickRecordsNothing) {
    open();
    session->toggleColorTarget(ColorTarget::colorMixer);
    sampler.color = orange;
    const auto before = steps();
    const auto recipe = session->recipe();
    // Unlike a click for point colours, which adds one, a mixer click has no travel and so no band
    // to change.
    click();
    EXPECT_EQ(session->recipe(), recipe);
    EXPECT_EQ(steps(), before);
    EXPECT_FALSE(session->interactionStart());
}

TEST_F(TargetedAdjustmentTest, AReleaseBeforeTheSampleArrivesCommitsTheTravelReached) {
    open();
    sampler.deferred = true;
    session->beginColorTargetDrag(centre);
    moveTo(20);
    EXPECT_TRUE(session->recipe().pointColors.empty()) << "nothing to change before the sample";
    // With no target yet the release can't commit; it only marks the drag as ended and leaves the
    // commit to the sample's arrival.
    session->endColorTargetDrag();
    ASSERT_TRUE(session->colorTargetDrag());
    EXPECT_TRUE(session->colorTargetDrag()->hasEnded);

    sampler.answer(0, orange);
    // The drag disappears once the late sample has been applied and committed. The new colour
    // starts at 0 and the 20 points already travelled give it 10.
    ASSERT_TRUE(test_support::waitUntil([&] { return !session->colorTargetDrag(); }));
    ASSERT_EQ(session->recipe().pointColors.size(), 1u);
    EXPECT_EQ(session->recipe().pointColors[0].luminance, 10);
    EXPECT_EQ(lastLabel(), "Add Point Color") << "the addition and its change are one step";
    EXPECT_EQ(steps(), 2u);
}

TEST_F(TargetedAdjustmentTest, ASecondDragBeforeTheFirstSampleDropsTheFirstResult) {
    const auto covering = pickedOn(orange);
    open({covering});
    sampler.deferred = true;
    session->beginColorTargetDrag(centre);
    // Replaces the first drag, while the sampler still holds both requests, the first at index 0
    // and this one at index 1.
    session->beginColorTargetDrag(centre);
    moveTo(40);

    sampler.answer(0, blue);
    deliver();
    EXPECT_EQ(session->recipe().pointColors.size(), 1u) << "the replaced drag's blue adds nothing";
    // The running drag still has no target, so the dropped answer wasn't taken for its own.
    EXPECT_FALSE(session->colorTargetDrag()->target);

    sampler.answer(1, orange);
    ASSERT_TRUE(test_support::waitUntil([&] { return session->colorTargetDrag()->target.has_value(); }));
    // The 40 points travelled before the answer count as soon as the target is known, without
    // another move.
    EXPECT_EQ(session->recipe().pointColors[0].luminance, 20);
    session->endColorTargetDrag();
    EXPECT_EQ(lastLabel(), "Point Color Luminance +20");
    EXPECT_EQ(steps(), 2u);
}

TEST_F(TargetedAdjustmentTest, TheAgentsAdjustmentLeavesTheUsersDragAndToolAlone) {
    const auto covering = pickedOn(orange);
    open({covering});
    session->toggleColorTarget(ColorTarget::pointColor);
    sampler.deferred = true;
    session->beginColorTargetDrag(centre);
    const auto userDrag = session->colorTargetDrag();

    // The fake decides at each request whether to wait, so the user's sample stays pending while
    // the new ones are answered at once.
    sampler.deferred = false;
    sampler.color = orange;
    // The amount is given in units, not in points of travel, so 12.5 is rounded to 13 without
    // being halved.
    const auto result =
        QCoro::waitFor(session->applyTargetedAdjustment(ColorTarget::pointColor, ColorProperty::hue, centre, 12.5));
    EXPECT_EQ(result.label, "Point Color Hue +13") << "whole units, halves away from zero";
    EXPECT_EQ(session->recipe().pointColors[0].hueShift, 13);
    EXPECT_EQ(session->colorTargetDrag()->token, userDrag->token);
    EXPECT_EQ(session->tool(), EditorTool::colorTarget);
    EXPECT_EQ(sampler.stages.back(), tessaly::ColorSampleStage::pointColor);

    const auto mixer =
        QCoro::waitFor(session->applyTargetedAdjustment(ColorTarget::colorMixer, ColorProperty::hue, centre, 0));
    // Tells an empty label, meaning nothing changed, from an absent one, which would read "none".
    EXPECT_EQ(mixer.label.value_or("none"), "") << "amount 0 changes no band";
    EXPECT_FALSE(mixer.failure);
    EXPECT_EQ(sampler.stages.back(), tessaly::ColorSampleStage::colorMixer);
    EXPECT_EQ(lastLabel(), "Point Color Hue +13");

    // Only held samples are numbered, so index 0 is still the user's. Failing it discards that
    // drag, and none is left pending at the end.
    sampler.answer(0, std::nullopt);
    ASSERT_TRUE(test_support::waitUntil([&] { return !session->colorTargetDrag(); }));
}

TEST_F(TargetedAdjustmentTest, TheToolSwitchesPerTarget) {
    open();
    session->toggleColorTarget(ColorTarget::colorMixer);
    EXPECT_EQ(session->tool(), EditorTool::colorTarget);
    EXPECT_EQ(session->colorTarget(), ColorTarget::colorMixer);
    // Toggling the other target keeps the tool on and only switches what it adjusts; toggling the
    // current target again turns the tool off.
    session->toggleColorTarget(ColorTarget::pointColor);
    EXPECT_EQ(session->tool(), EditorTool::colorTarget);
    EXPECT_EQ(session->colorTarget(), ColorTarget::pointColor);
    EXPECT_EQ(session->activeColorProperty(), ColorProperty::luminance);
    session->toggleColorTarget(ColorTarget::pointColor);
    EXPECT_EQ(session->tool(), EditorTool::none);
}

} // namespace
} // namespace pointcolor_tests
