/*
 * Checks the edits a session makes in one call, from rotation and cropping to masks, presets and
 * tone curves, by the recipe they leave and the history steps they add. The fixture hands out a
 * loaded session; a test calls an action on it and compares the recipe, the undo label and the
 * step count. An action that leaves the recipe as it was must add no step. Tests finish with
 * settle, so that saves waiting on the manual clock and queued renders are done before the session
 * goes away.
 */
#include "SessionTestSupport.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "recipe/Preset.h"

namespace session_tests {
namespace {

using namespace std::chrono_literals;
using veldra::AspectRatio;
using veldra::EditRecipe;
using veldra::NormalizedRect;
using vodaz::EditorSession;

class RecipeActionsTest : public SessionTest {
protected:
    // A loaded 3:2 photo (600 x 400) whose reads and renders are done.
    std::shared_ptr<EditorSession> loaded() {
        auto session = makeSession(bitmapCapabilities());
        load(*session);
        finishReads();
        return session;
    }
    // The clock moves only when told to. One second is more than the 0.6 s save delay, so a
    // waiting save comes due before the renders are drained.
    void settle(EditorSession& session) {
        clock->advance(1s);
        finishRenders(session);
    }
    // The loaded state is itself an entry, so a session without edits counts 1 and two edits give
    // 3.
    static std::size_t steps(const EditorSession& session) { return session.history().entries().size(); }
};

// Crops come out of divisions such as 2/3 and 27/32, whose last bits depend on the order of the
// arithmetic, so they are compared within 1e-12.
void expectRect(const NormalizedRect& actual, const NormalizedRect& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-12);
    EXPECT_NEAR(actual.y, expected.y, 1e-12);
    EXPECT_NEAR(actual.width, expected.width, 1e-12);
    EXPECT_NEAR(actual.height, expected.height, 1e-12);
}

TEST_F(RecipeActionsTest, RotationTakesTheSumModuloFourAndResetsTheCrop) {
    struct Case {
        const char* name;
        std::int64_t start;
        NormalizedRect crop;
        std::int64_t by;
        std::int64_t turns;
        std::optional<std::string> label; // none: no step
    };
    const NormalizedRect cropped{0.1, 0.1, 0.5, 0.5};
    const auto full = NormalizedRect::full();
    const auto most = std::numeric_limits<std::int64_t>::max();
    // The sum wraps into 0 to 3 for negatives too: 1 - 2 = -1 gives 3, and -5 + 1 = -4 gives 0.
    // The largest count is 3 modulo 4, so the result is 3 + 3 = 6, or 2, while adding before
    // reducing would overflow. The smallest is a multiple of 4 and leaves 1. Turning by 0 still
    // resets a crop, which makes it a step, labelled as a turn to the right.
    const Case cases[] = {
        {"left from 0", 0, full, -1, 3, "Rotate Left"},
        {"right from 3", 3, full, 1, 0, "Rotate Right"},
        {"twice left from 1", 1, full, -2, 3, "Rotate Left"},
        {"by 0 with the full crop", 2, full, 0, 2, std::nullopt},
        {"by 0 with a crop", 2, cropped, 0, 2, "Rotate Right"},
        {"a stored negative count", -5, full, 1, 0, "Rotate Right"},
        {"no overflow at the largest count", most, full, most, 2, "Rotate Right"},
        {"no overflow at the smallest", 1, full, std::numeric_limits<std::int64_t>::min(), 1, std::nullopt},
    };
    auto session = loaded();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recipe = session->recipe();
        recipe.geometry.quarterTurns = c.start;
        recipe.geometry.crop = c.crop;
        recipe.geometry.aspectRatio = AspectRatio::ratio(4, 5);
        session->applyEdit(recipe, "Start");
        // Counted once the start recipe is in place, so a step added by applyEdit stays out of the
        // comparison. Recipe and history carry over from case to case.
        const auto before = steps(*session);
        session->rotate(c.by);
        EXPECT_EQ(session->recipe().geometry.quarterTurns, c.turns);
        EXPECT_EQ(session->recipe().geometry.crop, full);
        EXPECT_EQ(session->recipe().geometry.aspectRatio, AspectRatio::ratio(4, 5)) << "the aspect ratio stays";
        EXPECT_EQ(steps(*session), before + (c.label ? 1 : 0));
        if (c.label) {
            EXPECT_EQ(session->history().undoLabel(), c.label);
        }
    }
    settle(*session);
}

TEST_F(RecipeActionsTest, AspectRatiosTakeTheLargestCentredCropOfTheOrientedPhoto) {
    struct Case {
        const char* name;
        std::int64_t quarterTurns;
        AspectRatio ratio;
        NormalizedRect crop;
        std::string label;
    };
    const NormalizedRect start{0.2, 0.1, 0.5, 0.6};
    // Crops are fractions of the photo after its quarter turns. On 3:2 a square takes 1 / 1.5 =
    // 2/3 of the width, with 1/6 left on each side; one turn makes the photo 2:3 and moves the
    // same numbers to the height. 16:9 is wider than the photo, so it takes the full width and 1.5
    // / (16/9) = 27/32 of the height. A ratio with a zero side has no such crop, yet it is still
    // stored and labelled.
    const Case cases[] = {
        {"3:2 on 3:2", 0, AspectRatio::ratio(3, 2), NormalizedRect::full(), "Aspect Ratio 3:2"},
        {"1:1 on 3:2", 0, AspectRatio::square(), {1.0 / 6, 0, 2.0 / 3, 1}, "Aspect Ratio 1:1"},
        {"1:1 on 2:3", 1, AspectRatio::square(), {0, 1.0 / 6, 1, 2.0 / 3}, "Aspect Ratio 1:1"},
        {"16:9 on 3:2", 0, AspectRatio::sixteenNine(), {0, (1 - 27.0 / 32) / 2, 1, 27.0 / 32}, "Aspect Ratio 16:9"},
        {"original", 3, AspectRatio::original(), NormalizedRect::full(), "Aspect Ratio Original"},
        {"free keeps the crop", 0, AspectRatio::free(), start, "Aspect Ratio Free"},
        {"a ratio of height 0 keeps the crop", 0, AspectRatio::ratio(3, 0), start, "Aspect Ratio 3:0"},
        {"a ratio of width 0 keeps the crop", 0, AspectRatio::ratio(0, 2), start, "Aspect Ratio 0:2"},
    };
    auto session = loaded();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recipe = session->recipe();
        recipe.geometry.quarterTurns = c.quarterTurns;
        recipe.geometry.crop = start;
        // Only the turns and the crop are put back. The third case therefore starts with the 1:1
        // ratio left by the second, and the crop must be worked out anew although the ratio is
        // already set.
        session->applyEdit(recipe, "Start");
        session->setAspectRatio(c.ratio);
        EXPECT_EQ(session->recipe().geometry.aspectRatio, c.ratio);
        expectRect(session->recipe().geometry.crop, c.crop);
        EXPECT_EQ(session->history().undoLabel(), c.label);

        const auto before = steps(*session);
        session->setAspectRatio(c.ratio);
        EXPECT_EQ(steps(*session), before) << "the same ratio again adds no step";
    }
    settle(*session);
}

TEST_F(RecipeActionsTest, WithoutCapabilitiesTheCropIsForAThreeTwoPhoto) {
    // This photo would give an aspect of 1 once loaded, so 1.5 can only be the fallback.
    auto session = makeSession(bitmapCapabilities({400, 400}));
    EXPECT_EQ(session->cropAspect(), 1.5);
    session->setAspectRatio(AspectRatio::square());
    EXPECT_EQ(session->recipe().geometry.crop, NormalizedRect::full()) << "no edit before the load";
    finishReads();

    // A photo without a size has no aspect either.
    auto sizeless = makeSession(bitmapCapabilities({0, 0}));
    load(*sizeless);
    EXPECT_EQ(sizeless->cropAspect(), 1.5);
    sizeless->setAspectRatio(AspectRatio::square());
    // The same crop as for a square on a real 3:2 photo: 2/3 of the width, starting at 1/6.
    expectRect(sizeless->recipe().geometry.crop, {1.0 / 6, 0, 2.0 / 3, 1});
    finishReads();
    settle(*sizeless);
}

TEST_F(RecipeActionsTest, FlipsAndTheGeometryReset) {
    auto session = loaded();
    const auto start = session->recipe().geometry;
    session->resetGeometry();
    EXPECT_EQ(steps(*session), 1u) << "an untouched geometry adds no step";

    session->flipHorizontal();
    EXPECT_TRUE(session->recipe().geometry.flipHorizontal);
    EXPECT_EQ(session->history().undoLabel(), "Flip Horizontal");
    session->flipHorizontal();
    // Flipping back restores the geometry but is a step of its own: the loaded state and two flips
    // make 3.
    EXPECT_EQ(steps(*session), 3u);
    EXPECT_EQ(session->recipe().geometry, start);

    session->flipVertical();
    session->rotate(1);
    session->setAspectRatio(AspectRatio::fourThree());
    session->resetGeometry();
    EXPECT_EQ(session->history().undoLabel(), "Reset Geometry");
    EXPECT_EQ(session->recipe().geometry, veldra::Geometry());
    // The neutral scale is 100, so filling the geometry with zeros would not be a reset.
    EXPECT_EQ(session->recipe().geometry.perspective.scale, 100);
    settle(*session);
}

TEST_F(RecipeActionsTest, AnAddedMaskIsSelectedWithTheMaskTool) {
    auto session = loaded();
    veldra::LocalMask mask(veldra::UUID(), "Sky", {}, {});
    session->addMask(mask);
    ASSERT_EQ(session->recipe().masks.size(), 1u);
    EXPECT_EQ(session->recipe().masks[0], mask);
    EXPECT_EQ(session->history().undoLabel(), "Add Mask: Sky");
    EXPECT_EQ(session->selectedMaskID(), mask.id);
    EXPECT_EQ(session->tool(), vodaz::EditorTool::mask);
    session->addMask(veldra::LocalMask(veldra::UUID(), "Sky", {}, {}));
    EXPECT_EQ(session->recipe().masks.size(), 2u) << "a mask of the same name is still a new mask";
    EXPECT_EQ(steps(*session), 3u);
    settle(*session);
}

TEST_F(RecipeActionsTest, PastedSettingsAndPresetsAreStepsOnlyWhenTheyChangeSomething) {
    auto session = loaded();
    EditRecipe source = session->recipe();
    // The source is still a copy of the session's own recipe, so there is nothing to change.
    session->pasteSettings(source, {veldra::EditCategory::light, veldra::EditCategory::geometry});
    EXPECT_EQ(steps(*session), 1u);

    source.light.exposure = 1.2;
    source.geometry.flipVertical = true;
    source.color.vibrance = 30;
    session->pasteSettings(source, {veldra::EditCategory::light, veldra::EditCategory::geometry});
    EXPECT_EQ(session->history().undoLabel(), "Paste Settings");
    EXPECT_EQ(session->recipe().light.exposure, 1.2);
    EXPECT_TRUE(session->recipe().geometry.flipVertical);
    EXPECT_EQ(session->recipe().color.vibrance, 0) << "only the chosen categories";

    // A preset whose categories already match the photo adds no step.
    veldra::Preset matching(veldra::UUID(), "Mine", {veldra::EditCategory::geometry}, session->recipe(), false);
    // The preset was built from the current recipe, so its geometry matches and the count stays at
    // the loaded state plus the paste.
    session->applyPreset(matching);
    EXPECT_EQ(steps(*session), 2u);
    const auto& builtIn = veldra::Preset::builtIn();
    const auto natural = std::find_if(builtIn.begin(), builtIn.end(), [](const auto& p) { return p.name == "Natural"; });
    ASSERT_NE(natural, builtIn.end());
    session->applyPreset(*natural);
    // Entry 0 is the loaded state and entry 1 the paste. The preset was applied on top of entry 1,
    // so applying it to that recipe again gives the expected result.
    EXPECT_EQ(session->recipe(), natural->apply(session->history().entries()[1].recipe));
    EXPECT_EQ(session->history().undoLabel(), "Preset: Natural");
    settle(*session);
}

TEST_F(RecipeActionsTest, ToneCurvePresetsReplaceOneChannel) {
    auto session = loaded();
    session->applyToneCurvePreset(veldra::ToneCurve::Preset::linear, veldra::CurveChannel::red);
    EXPECT_EQ(steps(*session), 1u) << "the channel is linear already";
    session->applyToneCurvePreset(veldra::ToneCurve::Preset::strongContrast, veldra::CurveChannel::red);
    EXPECT_EQ(session->history().undoLabel(), "Tone Curve: Strong Contrast");
    EXPECT_EQ(session->recipe().toneCurve.red, veldra::points(veldra::ToneCurve::Preset::strongContrast));
    // Only the red curve was asked for, so the shared rgb curve must still be the neutral one.
    EXPECT_EQ(session->recipe().toneCurve.rgb, EditRecipe::neutral().toneCurve.rgb);
    settle(*session);
}

} // namespace
} // namespace session_tests
