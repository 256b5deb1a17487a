/*
 * Checks how an editor session changes its list of point colours and its selection, and how
 * brightening the subject adds a mask. The tests store a recipe and load it with open(), which
 * creates the session, then call the session and compare what it holds afterwards. An edit can
 * show in the recipe, in the history with its last label, in the selected id and in the notice.
 * Step counts are compared with a count taken earlier, because a freshly opened session already
 * has an entry. Colours are followed by id, as positions shift when the list changes.
 */
#include <cmath>
#include <limits>
#include <optional>

#include "tests/pointcolor/PointColorTestSupport.h"

namespace pointcolor_tests {
namespace {

// Red rises by 0.05 per point, from 0.1 for the first to 0.8 for the fifteenth, so the colours
// differ. Each also gets its own id, which the selection checks depend on.
std::vector<PointColor> pickedOnEach(std::size_t count) {
    std::vector<PointColor> points;
    for (std::size_t i = 0; i < count; ++i) points.push_back(pickedOn({0.1 + 0.05 * double(i), 0.3, 0.5}));
    return points;
}

TEST_F(PointColorTest, TheSixteenthPointColorIsAddedAndTheSeventeenthRefusedWithANotice) {
    // Fifteen stored colours leave room for one more, so a single test sees the last accepted
    // addition and the first refused one.
    open(pickedOnEach(15));
    const auto sixteenth = pickedOn(orange);
    session->addPointColor(sixteenth);
    ASSERT_EQ(session->recipe().pointColors.size(), 16u);
    EXPECT_EQ(session->recipe().pointColors.back(), sixteenth);
    EXPECT_EQ(lastLabel(), "Add Point Color");
    EXPECT_EQ(session->selectedPointColorID(), sixteenth.id);
    // No notice yet, so the text checked below must come from the refusal.
    EXPECT_FALSE(session->notice());

    const auto before = steps();
    session->addPointColor(pickedOn(blue));
    EXPECT_EQ(session->recipe().pointColors.size(), 16u);
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(session->notice(), "This photo already has the maximum number of point colors.");
    EXPECT_EQ(session->selectedPointColorID(), sixteenth.id) << "the refusal keeps the selection";
}

TEST_F(PointColorTest, DeletingMovesASelectionOfTheDeletedColorOnly) {
    struct Case {
        const char* name;
        std::size_t count;
        std::size_t selected;
        std::size_t deleted;
        std::optional<std::size_t> selectedAfter; // index before the deletion
    };
    // In the first row, deleting index 2 leaves nothing after it, so the selection falls back to
    // index 1. In the second, old index 1 takes over the selection and then stands at position 0.
    const Case cases[] = {
        {"the selected last of three: the new last", 3, 2, 2, 1},
        {"the selected first: the one that was second", 3, 0, 0, 1},
        {"the only one: none", 1, 0, 0, std::nullopt},
        {"an unselected one: the selection stays", 3, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // open() replaces the session and TearDown finishes renders only for the last one, so the
        // previous row's session is finished here.
        if (session) finishRenders(*session);
        open(pickedOnEach(c.count));
        // Read before the deletion, because the rows give the deleted colour and the expected
        // selection as positions in the old list.
        const auto before = ids();
        session->setSelectedPointColorID(before[c.selected]);
        session->deletePointColor(before[c.deleted]);
        EXPECT_EQ(lastLabel(), "Delete Point Color");
        EXPECT_EQ(session->recipe().pointColors.size(), c.count - 1);
        EXPECT_EQ(session->selectedPointColorID(),
                  c.selectedAfter ? std::optional(before[*c.selectedAfter]) : std::nullopt);
    }
}

TEST_F(PointColorTest, MovingExchangesNeighboursAndMovingOffTheListDoesNothing) {
    open(pickedOnEach(3));
    const auto start = ids();
    session->setSelectedPointColorID(start[0]);
    // With the colours called A, B and C, moving A by 1 gives B, A, C, and moving C by -1 then
    // gives B, C, A. The selection stays with A while its position goes from 0 to 2.
    session->movePointColor(start[0], 1);
    EXPECT_EQ(ids(), (std::vector{start[1], start[0], start[2]}));
    EXPECT_EQ(lastLabel(), "Move Later");
    session->movePointColor(start[2], -1);
    EXPECT_EQ(ids(), (std::vector{start[1], start[2], start[0]}));
    EXPECT_EQ(lastLabel(), "Move Earlier");
    EXPECT_EQ(session->selectedPointColorID(), start[0]);

    const auto before = steps();
    // The first colour can't go earlier nor the last one later; the order must not wrap round, and
    // no empty undo step may appear.
    session->movePointColor(start[1], -1);
    session->movePointColor(start[0], 1);
    EXPECT_EQ(ids(), (std::vector{start[1], start[2], start[0]}));
    EXPECT_EQ(steps(), before);
}

TEST_F(PointColorTest, SwitchingAndChangingMakeOneStepOnlyWhenSomethingChanges) {
    open(pickedOnEach(2));
    const auto id = ids()[1];
    const auto before = steps();
    // A freshly picked colour is enabled and has no hue shift, so both calls write what is already
    // there.
    session->setPointColorEnabled(id, true, "Enable Point Color", false);
    session->updatePointColor(id, "Point Color Hue +0", false, [](PointColor& point) { point.hueShift = 0; });
    EXPECT_EQ(steps(), before) << "already so: no step";

    session->setPointColorEnabled(id, false, "Disable Point Color", false);
    EXPECT_FALSE(session->recipe().pointColors[1].isEnabled);
    EXPECT_EQ(lastLabel(), "Disable Point Color");

    session->updatePointColor(id, "live", true, [](PointColor& point) { point.luminance = 40; });
    EXPECT_EQ(session->recipe().pointColors[1].luminance, 40);
    EXPECT_EQ(steps(), before + 1) << "a live change leaves the history to its gesture";

    // Copied after the live change, so the calls below must leave luminance 40 in place too.
    const auto recipe = session->recipe();
    session->updatePointColor(id, "NaN", false,
                              [](PointColor& point) { point.range = std::numeric_limits<double>::quiet_NaN(); });
    const veldra::UUID missing;
    session->setPointColorEnabled(missing, true, "x", false);
    session->updatePointColor(missing, "x", false, [](PointColor& point) { point.luminance = 10; });
    session->deletePointColor(missing);
    session->movePointColor(missing, 1);
    EXPECT_EQ(session->recipe(), recipe) << "a non-finite value and an unknown id change nothing";
    EXPECT_EQ(steps(), before + 1);
}

TEST_F(PointColorTest, TheCoveringColorIsTheSelectedOneElseTheHeaviestElseTheEarliest) {
    // `near` sits 10 degrees of hue off the orange, where orange weighs about 0.92 in it.
    auto near = pickedOn(orange);
    near.hue += 10;
    const auto exact = pickedOn(orange);
    const auto twin = pickedOn(orange);
    const auto pixel = veldra::PointColorMath::oklch(orange);
    // Below 0.8 this colour couldn't cover the pixel at all, and with the full weight of `exact`
    // it would no longer test the choice by weight.
    const double nearWeight = veldra::PointColorMath::weight(pixel, near);
    ASSERT_GE(nearWeight, 0.8);
    ASSERT_LT(nearWeight, veldra::PointColorMath::weight(pixel, exact));

    // `near` comes first so that a choice by position would show, and `exact` precedes `twin` to
    // settle the tie tested below.
    open({near, exact, twin});
    EXPECT_EQ(session->pointColorCovering(orange)->id, exact.id) << "the heavier, not the first";
    session->setSelectedPointColorID(near.id);
    EXPECT_EQ(session->pointColorCovering(orange)->id, near.id) << "the selected one reaches 0.8";
    // Without clearing the selection, `near` would keep winning over the heavier colours.
    session->setSelectedPointColorID(std::nullopt);

    session->setPointColorEnabled(exact.id, false, "Disable Point Color", false);
    EXPECT_EQ(session->pointColorCovering(orange)->id, exact.id) << "disabled ones take part; equal: the earlier";
    EXPECT_FALSE(session->pointColorCovering(blue)) << "nothing reaches 0.8";
}

TEST_F(PointColorTest, ABindingReadsAndWritesOneValueLiveAndIgnoresAGoneColor) {
    open(pickedOnEach(2));
    const auto id = ids()[0];
    auto binding = session->pointColorBinding(id, VZ_KEY_PATH(PointColor, luminance));
    auto other = session->pointColorBinding(ids()[1], VZ_KEY_PATH(PointColor, luminance));
    other.get();
    auto& observed = session->observedValue<double>(vodaz::PointColorValueKey{ids()[1], "luminance"},
                                                    [](const veldra::EditRecipe&) { return 0.0; });
    session_tests::Counter otherChanges(observed, &vodaz::RecipeValueObserving::valueChanged);

    const auto before = steps();
    // A binding writes live, so the value reaches the recipe while the step count stays the same.
    binding.set(140);
    EXPECT_EQ(binding.get(), 140) << "written unclamped";
    EXPECT_EQ(session->recipe().pointColors[0].luminance, 140);
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(otherChanges.count, 0) << "another colour's slider is not told";

    binding.set(std::numeric_limits<double>::quiet_NaN());
    binding.set(std::numeric_limits<double>::infinity());
    EXPECT_EQ(binding.get(), 140) << "a value no sidecar can hold is ignored";

    session->deletePointColor(id);
    EXPECT_EQ(binding.get(), 0);
    // Copied after the deletion, to show that a late write through the old binding neither brings
    // the colour back nor touches the remaining one.
    const auto recipe = session->recipe();
    binding.set(20);
    EXPECT_EQ(session->recipe(), recipe);
}

TEST_F(PointColorTest, BrightenSubjectAddsASubjectMaskAsOneStepThatUndoRemoves) {
    // The fake has to be in place before open() makes the session.
    auto fake = std::make_shared<session_tests::FakeSegmentation>();
    segmentation = fake;
    open();
    const auto mask = QCoro::waitFor(session->brightenSubject());
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->name, "Subject");
    // The literal numbers below pin the preset itself; comparing with the function alone would
    // still pass if its values changed.
    EXPECT_EQ(mask->adjustments, EditorSession::brightenSubjectAdjustments());
    EXPECT_EQ(mask->adjustments.exposure, 0.5);
    EXPECT_EQ(mask->adjustments.shadows, 25);
    EXPECT_EQ(lastLabel(), "Brighten Subject");
    EXPECT_EQ(session->recipe().masks.size(), 1u);

    // A single undo has to take away the mask together with its adjustments.
    session->undo();
    EXPECT_TRUE(session->recipe().masks.empty());
}

TEST_F(PointColorTest, BrightenSubjectWithoutASubjectShowsWhyAndAddsNothing) {
    auto fake = std::make_shared<session_tests::FakeSegmentation>();
    fake->subject = session_tests::FakeSegmentation::Result::nothing();
    segmentation = fake;
    open();
    const auto before = steps();
    EXPECT_FALSE(QCoro::waitFor(session->brightenSubject()));
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(session->notice(), "No subject was found in this photo.");
}

} // namespace
} // namespace pointcolor_tests
