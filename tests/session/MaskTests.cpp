/*
 * Checks how an EditorSession adds, edits, deletes and selects local masks, and how it obtains the
 * sky and subject mattes some of them need. MaskTest puts a FakeSegmentation in front of the
 * session; tests set its results and count its calls. Most tests start from a loaded session that
 * has gone quiet, then compare the recipe, the history length and the last render ID before and
 * after an edit. Live edits change the recipe without a history step, while committed ones add a
 * step if something changed. Fake results must be in place before the call that asks for a matte.
 */
#include "SessionTestSupport.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include <QObject>


namespace session_tests {
namespace {

using namespace std::chrono_literals;
using olvani::JSONValue;
using veldra::LocalAdjustments;
using veldra::LocalMask;
using veldra::MaskComponent;
using veldra::MaskShape;
using vodaz::EditorSession;
using vodaz::EditorTool;
using vodaz::SegmentationState;

// Each call makes a new ID, so two components with the same shape still compare as different. The
// component is added to the mask and not inverted.
MaskComponent component(MaskShape shape) {
    return MaskComponent(veldra::UUID(), std::move(shape), veldra::MaskOperation::add, false);
}

// The default shape is a luminance range because it needs no matte, so loading such a mask leaves
// the segmentation counters at 0. Tests about mattes pass a sky or subject shape.
LocalMask mask(std::string name, MaskShape shape = MaskShape::luminanceRange(0.2, 0.8, 10)) {
    return LocalMask(veldra::UUID(), std::move(name), {component(std::move(shape))}, LocalAdjustments());
}

// Keeps the fake and the session as members, so that a test can steer the one and TearDown can
// drain the other.
class MaskTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        fake = std::make_shared<FakeSegmentation>();
        // Sessions take the segmentation from this base member when they are made. A test that
        // swaps the fake has to assign both pointers first, and only then build its session.
        segmentation = fake;
    }
    void TearDown() override {
        // Renders still under way are finished while the fixture's objects exist. A test that
        // never set the session leaves it null.
        if (session) finishRenders(*session);
        SessionTest::TearDown();
    }

    // Returns a session with nothing pending: reads are finished, and the settle render has been
    // triggered and completed. Tests that count renders or timers depend on this, as a leftover
    // one would shift their numbers.
    std::shared_ptr<EditorSession> loaded(platform::image::Size size = {600, 400}) {
        auto loadedSession = makeSession(bitmapCapabilities(size));
        load(*loadedSession);
        finishReads();
        // The load's settle render.
        clock->advance(1s);
        finishRenders(*loadedSession);
        return loadedSession;
    }
    // A loaded session whose recipe holds the masks, as the photo's stored edit.
    std::shared_ptr<EditorSession> withMasks(std::vector<LocalMask> masks) {
        auto recipe = EditorSession::defaultRecipe(bitmapCapabilities());
        recipe.masks = std::move(masks);
        // The masks go through the sidecar, so they arrive by the normal load path and belong to
        // the first history entry. This must come before loaded, which reads the document.
        store().save(document(recipe), photo, true);
        return loaded();
    }
    // Needs at least one entry, which a loaded session has from its "Open" step.
    static std::string lastLabel(const EditorSession& session) { return session.history().entries().back().label; }
    // Turns the event loop until no matte is being computed.
    static void finishMattes(EditorSession& session) {
        const auto running = [&] {
            return session.skyState().kind() == SegmentationState::Kind::running ||
                   session.subjectState().kind() == SegmentationState::Kind::running;
        };
        while (running()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // A finished matte can lead to a new render, so renders are drained last.
        finishRenders(session);
    }
    void breakThePhoto() {
        // Appending changes the file without losing its original bytes, so it no longer matches
        // what was loaded. The engine is then told to refuse it as well.
        std::ofstream(photo, std::ios::app) << "changed";
        engine->undecodable = true;
    }

    // The same object as the base class's segmentation, kept under its own type so that tests can
    // reach its results and counters.
    std::shared_ptr<FakeSegmentation> fake;
    std::shared_ptr<EditorSession> session;
};

// Starts from the order A, Sky, B and deletes an unselected mask, the selected one, an unknown one
// and finally the only one left.
TEST_F(MaskTest, DeletingAMaskIsOneStepAndMovesADeletedSelectionToTheLastMask) {
    const auto sky = mask("Sky", MaskShape::sky());
    const auto a = mask("A");
    const auto b = mask("B");
    session = withMasks({a, sky, b});
    fake->sky.found = false; // the stored sky mask asked for a matte while loading

    session->setSelectedMaskID(a.id);
    session->deleteMask(sky.id);
    EXPECT_EQ(lastLabel(*session), "Delete Mask: Sky");
    // The remaining masks keep their order.
    EXPECT_EQ(session->recipe().masks, (std::vector<LocalMask>{a, b}));
    EXPECT_EQ(session->selectedMaskID(), a.id) << "another selection stays";

    session->deleteMask(a.id);
    EXPECT_EQ(lastLabel(*session), "Delete Mask: A");
    EXPECT_EQ(session->selectedMaskID(), b.id) << "the last mask left";

    const auto steps = session->history().entries().size();
    // A new UUID matches no mask, which makes it the usual way in these tests to name a missing
    // one.
    session->deleteMask(veldra::UUID());
    EXPECT_EQ(session->history().entries().size(), steps) << "no such mask: no step";

    // The id given is the recipe's own, which the deletion replaces (AddressSanitizer sees a late read).
    session->deleteMask(session->recipe().masks.front().id);
    EXPECT_EQ(session->recipe().masks, std::vector<LocalMask>{});
    EXPECT_EQ(session->selectedMaskID(), std::nullopt) << "the only, selected mask";
}

// Toggling opens the tool when it is closed and closes it when it is open. Only opening may choose
// a mask, and only when no selection is present.
TEST_F(MaskTest, OpeningTheMaskToolSelectsTheLastMaskWhenNoneIsSelected) {
    const auto first = mask("1"), second = mask("2"), third = mask("3");
    session = withMasks({first, second, third});

    session->toggleTool(EditorTool::mask);
    EXPECT_EQ(session->tool(), EditorTool::mask);
    EXPECT_EQ(session->selectedMaskID(), third.id);
    session->toggleTool(EditorTool::mask);
    EXPECT_EQ(session->tool(), EditorTool::none);
    EXPECT_EQ(session->selectedMaskID(), third.id) << "closing keeps the selection";

    // A default-constructed UUID is a new ID, so it stands for a mask that no longer exists.
    const veldra::UUID gone;
    session->setSelectedMaskID(gone);
    session->toggleTool(EditorTool::mask);
    EXPECT_EQ(session->selectedMaskID(), gone) << "a present selection stays, even of a deleted mask";
    // The selected ID and the selected mask are separate answers: the ID can remain set while the
    // lookup finds nothing, so callers have to handle null.
    EXPECT_EQ(session->selectedMask(), nullptr);
    // The mask tool is open at this point, and one call replaces it with the crop tool without
    // closing it first.
    session->toggleTool(EditorTool::crop);
    EXPECT_EQ(session->tool(), EditorTool::crop);
}

TEST_F(MaskTest, AddingAMaskSelectsItAndOpensTheMaskTool) {
    session = loaded();
    session->addMask(component(MaskShape::luminanceRange(0, 0.5, 20)), "Luminance Range", false);
    EXPECT_EQ(lastLabel(*session), "Add Mask: Luminance Range");
    ASSERT_EQ(session->recipe().masks.size(), 1u);
    // This refers into the session's recipe, so it is read only before the next edit, which may
    // replace the list of masks.
    const auto& added = session->recipe().masks[0];
    EXPECT_EQ(added.name, "Luminance Range");
    EXPECT_TRUE(added.isEnabled);
    EXPECT_EQ(added.amount, 100);
    EXPECT_TRUE(added.adjustments.isNeutral());
    EXPECT_EQ(added.components.size(), 1u);
    EXPECT_EQ(session->selectedMaskID(), added.id);
    EXPECT_EQ(session->tool(), EditorTool::mask);
    ASSERT_NE(session->selectedMask(), nullptr);
    EXPECT_EQ(*session->selectedMask(), added);

    // Live: no step.
    const auto steps = session->history().entries().size();
    // The last argument makes the addition live: the mask enters the recipe and is selected, but
    // the history stays as it was.
    session->addMask(component(MaskShape::radialGradient({0.5, 0.5}, 0.2, 0.2, 50)), "Radial Gradient", true);
    EXPECT_EQ(session->recipe().masks.size(), 2u);
    EXPECT_EQ(session->history().entries().size(), steps);
    EXPECT_EQ(session->selectedMaskID(), session->recipe().masks[1].id);
}

TEST_F(MaskTest, ACommittedMaskChangeIsOneStepOnlyWhenItChangesSomething) {
    const auto m = mask("Range");
    session = withMasks({m});
    // The baseline for the whole test. Disabling and renaming add one step each, hence steps + 2
    // at the end. Enabling an enabled mask, naming an unknown one and the live change add none.
    const auto steps = session->history().entries().size();

    session->setMaskEnabled(m.id, true, "Enable Mask", false);
    EXPECT_EQ(session->history().entries().size(), steps) << "already enabled";
    session->setMaskEnabled(m.id, false, "Disable Mask", false);
    EXPECT_EQ(lastLabel(*session), "Disable Mask");
    EXPECT_FALSE(session->recipe().masks[0].isEnabled);
    session->renameMask(m.id, "Bright parts", "Rename Mask", false);
    EXPECT_EQ(lastLabel(*session), "Rename Mask");
    EXPECT_EQ(session->recipe().masks[0].name, "Bright parts");

    const auto before = session->recipe();
    // An unknown ID is ignored both committed and live.
    session->renameMask(veldra::UUID(), "Other", "Rename Mask", false);
    session->renameMask(veldra::UUID(), "Other", "Rename Mask", true);
    EXPECT_EQ(session->recipe(), before) << "no such mask";

    // Live, the same value: an interactive preview, no step.
    const int renders = session->renderQueue().lastID();
    // The amount is already 100, so the recipe does not change, yet a live update still asks for a
    // preview. The label is not needed because no step is made.
    session->updateMask(m.id, "unused", true, [](LocalMask& changed) { changed.amount = 100; });
    EXPECT_EQ(session->renderQueue().lastID(), renders + 1);
    EXPECT_EQ(session->history().entries().size(), steps + 2);
}

// The reader works on any recipe, not just the session's current one, so no session is needed
// here.
TEST_F(MaskTest, MaskValuesReadTheFirstMaskWithTheIdAndNothingOnceItIsGone) {
    auto m = mask("Sky");
    m.adjustments.exposure = 0.7;
    m.amount = 40;
    auto recipe = veldra::EditRecipe::neutral();
    recipe.masks = {m, mask("Other")};

    using veldra::LocalMask;
    // A key path can name a nested member as well as a direct one.
    const auto exposure = VZ_KEY_PATH(LocalMask, adjustments.exposure);
    EXPECT_EQ(EditorSession::maskValue(recipe, m.id, exposure), 0.7);
    EXPECT_EQ(EditorSession::maskValue(recipe, m.id, VZ_KEY_PATH(LocalMask, amount)), 40);
    EXPECT_EQ(EditorSession::maskValue(recipe, m.id, VZ_KEY_PATH(LocalMask, name)), "Sky");
    EXPECT_EQ(EditorSession::maskValue(recipe, m.id, VZ_KEY_PATH(LocalMask, isEnabled)), true);
    EXPECT_EQ(EditorSession::maskValue(recipe, m.id, VZ_KEY_PATH(LocalMask, components)), m.components);
    EXPECT_EQ(EditorSession::maskValue(recipe, m.id, VZ_KEY_PATH(LocalMask, id)), m.id);
    // A missing mask gives no value, which callers can tell apart from a real 0.
    EXPECT_EQ(EditorSession::maskValue(recipe, veldra::UUID(), exposure), std::nullopt);
}

// A binding stores the mask's ID and looks the mask up at each use. That is why it follows edits,
// keeps apart from other masks and outlives a deletion.
TEST_F(MaskTest, AMaskSliderBindingReadsItsValueAloneAndWritesWithoutAStep) {
    auto m = mask("Range");
    m.adjustments.exposure = 0.7;
    session = withMasks({m, mask("Other")});
    auto exposure = session->maskValueBinding(m.id, VZ_KEY_PATH(LocalAdjustments, exposure));
    // A binding to the same field of another mask, used to show that one slider does not notify
    // the other.
    auto other = session->maskValueBinding(session->recipe().masks[1].id, VZ_KEY_PATH(LocalAdjustments, exposure));
    EXPECT_EQ(exposure.get(), 0.7);
    EXPECT_EQ(other.get(), 0);
    // The reader passed here gives no value for any recipe, so an observer built from it could
    // never report a change. The count reaching 1 shows that this is the observer the binding
    // already registered under the same key.
    auto& observed = session->observedValue<std::optional<double>>(
        vodaz::MaskValueKey(m.id, "adjustments.exposure"), [](const veldra::EditRecipe&) { return std::nullopt; });
    int changes = 0;
    QObject::connect(&observed, &vodaz::RecipeValueObserving::valueChanged, [&] { ++changes; });
    const auto steps = session->history().entries().size();

    // Outside a gesture: a final preview; during one: interactive, with its settle render.
    int renders = session->renderQueue().lastID();
    // Written outside a gesture, this gives one final preview and leaves nothing waiting on the
    // clock.
    exposure.set(1.2);
    EXPECT_EQ(session->recipe().masks[0].adjustments.exposure, 1.2);
    EXPECT_EQ(exposure.get(), 1.2);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(session->renderQueue().lastID(), renders + 1);
    EXPECT_EQ(clock->pendingCount(), 0u) << "no settle render";
    other.set(0.3);
    EXPECT_EQ(changes, 1) << "another mask's value tells this one nothing";
    // From here until endInteraction, writes count as one gesture.
    session->beginInteraction();
    exposure.set(1.2);
    // Three writes have each asked for a render since the baseline: 1.2, then 0.3 on the other
    // mask, then 1.2 again.
    EXPECT_EQ(session->renderQueue().lastID(), renders + 3) << "also an unchanged value is written";
    // The interactive preview is followed by a delayed settle render, which is the one entry
    // waiting on the clock.
    EXPECT_EQ(clock->pendingCount(), 1u);
    session->endInteraction("Exposure");
    // None of the binding's writes made a step, so the single new one comes from endInteraction.
    EXPECT_EQ(session->history().entries().size(), steps + 1) << "the gesture's own step";
    clock->advance(1s);
    finishRenders(*session);

    // A deleted mask reads 0 and takes no writes.
    session->deleteMask(m.id);
    // The binding gives a plain number, so a missing mask reads as 0, where maskValue would report
    // no value.
    EXPECT_EQ(exposure.get(), 0);
    const auto before = session->recipe();
    // The baseline is taken again because the deletion and the settle render may have raised the
    // ID.
    renders = session->renderQueue().lastID();
    exposure.set(2);
    EXPECT_EQ(session->recipe(), before);
    EXPECT_EQ(session->renderQueue().lastID(), renders);
}

// Guards against a second recovery starting from a recipe remembered by the first, which would
// silently undo the slider's change.
TEST_F(MaskTest, AMaskSliderWriteBetweenTwoRecoveriesIsKept) {
    const auto m = mask("Range");
    session = withMasks({m});
    auto exposure = session->maskValueBinding(m.id, VZ_KEY_PATH(LocalAdjustments, exposure));
    // waitFor runs the event loop until the coroutine ends and hands back its result.
    ASSERT_TRUE(QCoro::waitFor(session->recoverDynamicRange()));
    session->beginInteraction();
    // The edit that has to survive: made as a complete gesture after the first recovery and before
    // the second.
    exposure.set(0.8);
    session->endInteraction("Exposure +0.80");
    session->setDynamicRangeStrength(20);
    ASSERT_TRUE(QCoro::waitFor(session->recoverDynamicRange()));
    EXPECT_EQ(session->recipe().masks[0].adjustments.exposure, 0.8);
    // Lets delayed work come due now, so TearDown has only renders to finish.
    clock->advance(1s);
}

// A number that is not finite could never be saved: the slider binding and every mask change,
// live or committed, refuse it, and the next edit still reaches the document.
TEST_F(MaskTest, NumbersThatAreNotFiniteNeverReachAMaskSoSavesGoOn) {
    const auto m = mask("Range");
    session = withMasks({m});
    auto exposure = session->maskValueBinding(m.id, VZ_KEY_PATH(LocalAdjustments, exposure));
    const auto before = session->recipe();
    const auto steps = session->history().entries().size();
    const int renders = session->renderQueue().lastID();
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();

    // Outside a gesture, where a valid write would give a final preview.
    for (const double value : {nan, inf, -inf}) exposure.set(value);
    session->beginInteraction();
    // Inside a gesture. As nothing was changed, endInteraction must not add a step either.
    exposure.set(nan);
    session->endInteraction("Exposure");
    // One bad number in each place a mask can hold one: the mask's amount, an adjustment, the
    // shape of an existing component, a new component's range, and a single point of a brush
    // stroke. The whole mask has to be checked, not just its top-level numbers.
    const std::function<void(LocalMask&)> changes[] = {
        [&](LocalMask& changed) { changed.amount = nan; },
        [&](LocalMask& changed) { changed.adjustments.dehaze = -inf; },
        [&](LocalMask& changed) {
            changed.components[0].shape = MaskShape::radialGradient({0.5, nan}, 0.2, 0.2, 50);
        },
        [&](LocalMask& changed) { changed.components.push_back(component(MaskShape::colorRange(30, 20, inf, 10))); },
        [&](LocalMask& changed) {
            changed.components.push_back(
                component(MaskShape::brush({veldra::BrushStroke({{0.1, 0.2}, {nan, 0.3}}, 0.1, 50, 50, 100, false)})));
        },
    };
    for (const auto& change : changes)
        for (const bool live : {true, false}) session->updateMask(m.id, "Change", live, change);
    // The check works even for a stored NaN, since a NaN is not equal to itself.
    EXPECT_EQ(session->recipe(), before) << "a NaN stored anywhere would make the recipes differ";
    EXPECT_EQ(session->history().entries().size(), steps);
    EXPECT_EQ(session->renderQueue().lastID(), renders) << "no render: the recipe on screen is unchanged";

    // A valid write must still work after the refusals. It makes no step by itself; the committed
    // amount below does.
    exposure.set(0.4);
    session->updateMask(m.id, "Amount", false, [](LocalMask& changed) { changed.amount = 60; });
    // Moves the clock past the delay, so that the save and the settle render take place.
    clock->advance(1s);
    finishRenders(*session);
    // Read back from the store, so the check covers what reached the file and not just the
    // session's memory.
    const auto stored = store().load(photo);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->recipe.masks.at(0).adjustments.exposure, 0.4);
    EXPECT_EQ(stored->recipe.masks.at(0).amount, 60);
    EXPECT_EQ(session->saveStatus(), brenlo::EditSaveStatus::saved(brenlo::SidecarLocation::besidePhoto));
}

// Sky and subject are tried independently: failing or finding nothing for one must not stop the
// other or change its state.
TEST_F(MaskTest, EnsureMattesComputesOnlyWhatIsMissingAndEachKindFollowsItsOwnOutcome) {
    struct Case {
        const char* name;
        // These two are what the fake returns; the two states after them are what the session
        // should report.
        FakeSegmentation::Result sky;
        FakeSegmentation::Result subject;
        SegmentationState skyState;
        SegmentationState subjectState;
    };
    using Found = FakeSegmentation::Result;
    const auto ready = SegmentationState::ready();
    const Case cases[] = {
        {"both found", Found::matte(), Found::matte(), ready, ready},
        {"no sky", Found::nothing(), Found::matte(), SegmentationState::unavailable("No sky was found in this photo."),
         ready},
        {"no subject", Found::matte(), Found::nothing(), ready,
         SegmentationState::unavailable("No subject was found in this photo.")},
        {"subject fails after the sky was found", Found::matte(), Found::fails("model missing"), ready,
         SegmentationState::unavailable("model missing")},
        {"sky fails, subject still tried", Found::fails("out of memory"), Found::matte(),
         SegmentationState::unavailable("out of memory"), ready},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each row starts both call counters at 0. It is assigned before loaded,
        // which creates the session that uses it.
        fake = std::make_shared<FakeSegmentation>();
        fake->sky = c.sky;
        fake->subject = c.subject;
        segmentation = fake;
        // Larger than the matte source, so that the reduction shows: the long side goes from 1600
        // to 1024, a factor of 0.64, which takes 1200 to 768.
        session = loaded({1600, 1200});
        QCoro::waitFor(session->ensureMattes(true, true));
        EXPECT_EQ(session->skyState(), c.skyState);
        EXPECT_EQ(session->subjectState(), c.subjectState);
        // A matte is present exactly when its state is ready, so code may test either one.
        EXPECT_EQ(session->mattes().sky.has_value(), c.skyState == ready);
        EXPECT_EQ(session->mattes().subject.has_value(), c.subjectState == ready);
        // Both counters are 1 in each row, including those where the first kind failed.
        EXPECT_EQ(fake->skyCalls, 1);
        EXPECT_EQ(fake->subjectCalls, 1);
        // The source is the photo at 1024 pixels: the fake's matte has its size.
        if (session->mattes().sky) {
            EXPECT_EQ(session->mattes().sky->extent().width, 1024);
        }

        // Present mattes are never computed again and their states are left alone.
        Counter skyStates(*session, &EditorSession::skyStateChanged);
        // When the sky is ready, asking again must neither call the segmentation nor signal a
        // state change.
        if (c.skyState == ready) {
            QCoro::waitFor(session->ensureMattes(true, false));
            EXPECT_EQ(skyStates.count, 0);
            EXPECT_EQ(fake->skyCalls, 1);
        } else {
            // An explicit request tries an unavailable kind again, and only that kind.
            fake->sky = Found::matte();
            // In the rows that get here the subject was found the first time, so it must not
            // signal again although it is asked for.
            Counter subjectStates(*session, &EditorSession::subjectStateChanged);
            QCoro::waitFor(session->ensureMattes(true, true));
            EXPECT_EQ(session->skyState(), ready);
            // One call from the first attempt and one from the retry.
            EXPECT_EQ(fake->skyCalls, 2);
            EXPECT_EQ(subjectStates.count, 0) << "the present subject is not touched";
        }
        // The next row replaces this session, and TearDown drains only the last one.
        finishRenders(*session);
    }
}

// The photo is broken after loading, so the load succeeds and the failure comes from rendering the
// source for the mattes.
TEST_F(MaskTest, AFailedSourceRenderMakesEveryWantedKindUnavailable) {
    session = loaded();
    breakThePhoto();
    // Only the subject is asked for, so the sky has to stay idle and not take on the error.
    QCoro::waitFor(session->ensureMattes(false, true));
    EXPECT_EQ(session->skyState(), SegmentationState::idle()) << "not wanted";
    ASSERT_EQ(session->subjectState().kind(), SegmentationState::Kind::unavailable);
    EXPECT_NE(session->subjectState().reason().find("photo.dng"), std::string::npos) << session->subjectState().reason();
    // Without a source picture the segmentation is never reached.
    EXPECT_EQ(fake->subjectCalls, 0);
    EXPECT_EQ(session->notice(), std::nullopt) << "ensureMattes shows no notice";
}

// One stored mask of either kind is enough to prepare both mattes, so here the sky is computed
// although only a subject mask exists.
TEST_F(MaskTest, LoadingPreparesBothMattesWhenTheStoredMasksUseEither) {
    session = withMasks({mask("Subject", MaskShape::subject())});
    EXPECT_EQ(fake->skyCalls, 1);
    EXPECT_EQ(fake->subjectCalls, 1);
    // Both states are ready as soon as withMasks returns, without a further wait in the test.
    EXPECT_EQ(session->skyState(), SegmentationState::ready());
    EXPECT_EQ(session->subjectState(), SegmentationState::ready());
    ASSERT_TRUE(session->analysis()) << "and analyses first";

    fake = std::make_shared<FakeSegmentation>();
    segmentation = fake;
    // withMasks saves over the previous document, so this session sees only the luminance mask and
    // must make no calls.
    auto plain = withMasks({mask("Range")});
    EXPECT_EQ(fake->skyCalls + fake->subjectCalls, 0);
    // This session is a local variable that TearDown does not know about, so its renders are
    // finished here.
    finishRenders(*plain);
}

// An edit starts a matte only from the idle state. An unavailable kind is left alone, or each
// later edit would repeat a search that already failed.
TEST_F(MaskTest, EditsThatBringASkyMaskStartItsMatteOnlyWhenNeverTried) {
    session = loaded();
    session->addMask(component(MaskShape::sky()), "Sky", false);
    EXPECT_EQ(session->skyState(), SegmentationState::running()) << "started, not awaited";
    EXPECT_EQ(session->subjectState(), SegmentationState::idle());
    // The matte arrives through the event loop, so the state cannot become ready until events are
    // processed.
    finishMattes(*session);
    EXPECT_EQ(session->skyState(), SegmentationState::ready());
    EXPECT_EQ(fake->skyCalls, 1);

    // A subject that was found missing is not tried again by edits.
    fake->subject.found = false;
    // The explicit request brings the subject to unavailable and accounts for the one call counted
    // below.
    QCoro::waitFor(session->ensureMattes(false, true));
    session->addMask(component(MaskShape::subject()), "Subject", false);
    EXPECT_EQ(session->subjectState().kind(), SegmentationState::Kind::unavailable);
    finishMattes(*session);
    EXPECT_EQ(fake->subjectCalls, 1);

    // Nothing before the session is loaded.
    auto unloaded = makeSession(bitmapCapabilities());
    unloaded->ensureMattesIfNeeded();
    EXPECT_EQ(unloaded->skyState(), SegmentationState::idle());
    // Creating the session may already have started reads, even though it was never loaded, so
    // they are finished before the test ends.
    finishReads();
}

// Selecting the sky is an explicit request, so it tries again after a failure, unlike an edit that
// brings in a sky mask.
TEST_F(MaskTest, SelectSkyOnAPhotoWithoutSkyShowsWhyAndAsksAgainOnlyWhenToldTo) {
    fake->sky.found = false;
    session = loaded();
    const auto before = session->recipe();

    // No matte means no mask: the recipe, the tool and the selection all stay as they were, and
    // only the notice tells the user.
    EXPECT_EQ(QCoro::waitFor(session->selectSky()), std::nullopt);
    EXPECT_EQ(session->notice(), "No sky was found in this photo.");
    EXPECT_EQ(session->recipe(), before);
    EXPECT_EQ(session->tool(), EditorTool::none);
    EXPECT_EQ(session->selectedMaskID(), std::nullopt);
    // The notice goes away by the test's clock, so no real waiting is needed.
    clock->advance(3s);
    EXPECT_EQ(session->notice(), std::nullopt);

    // The mask is added although its matte is unavailable, and this does not count as a new
    // request.
    session->addMask(component(MaskShape::sky()), "Sky", false);
    finishMattes(*session);
    EXPECT_EQ(fake->skyCalls, 1) << "no automatic retry";

    fake->sky.found = true;
    const auto sky = QCoro::waitFor(session->selectSky());
    ASSERT_TRUE(sky);
    EXPECT_EQ(fake->skyCalls, 2);
    EXPECT_EQ(sky->name, "Sky");
    EXPECT_EQ(sky->components.size(), 1u);
    EXPECT_EQ(sky->components[0].shape, MaskShape::sky());
    // The new mask goes to the end of the list, after the sky mask added above, and the returned
    // copy equals the one in the recipe.
    EXPECT_EQ(session->recipe().masks.back(), *sky);
    EXPECT_EQ(lastLabel(*session), "Select Sky");
    EXPECT_EQ(session->selectedMaskID(), sky->id);
    EXPECT_EQ(session->tool(), EditorTool::mask);
}

TEST_F(MaskTest, BrightenSubjectAddsABrightenedSubjectMaskAsItsOwnStep) {
    session = loaded();
    const auto subject =
        QCoro::waitFor(session->selectSubject("Brighten Subject", EditorSession::brightenSubjectAdjustments()));
    ASSERT_TRUE(subject);
    EXPECT_EQ(subject->name, "Subject");
    EXPECT_EQ(subject->adjustments.exposure, 0.5);
    EXPECT_EQ(subject->adjustments.shadows, 25);
    // With the two expected values set back to 0, the rest must be neutral, which shows that no
    // other adjustment was touched.
    auto others = subject->adjustments;
    others.exposure = others.shadows = 0;
    EXPECT_TRUE(others.isNeutral());
    EXPECT_EQ(subject->components[0].shape, MaskShape::subject());
    EXPECT_EQ(lastLabel(*session), "Brighten Subject");
    EXPECT_EQ(fake->skyCalls, 0) << "only the subject is wanted";

    // The second selection adds another mask but reuses the matte, so the call count stays at 1.
    const auto plain = QCoro::waitFor(session->selectSubject());
    ASSERT_TRUE(plain);
    EXPECT_EQ(lastLabel(*session), "Select Subject");
    EXPECT_TRUE(plain->adjustments.isNeutral());
    EXPECT_EQ(fake->subjectCalls, 1) << "the matte is kept";
}

// First checks how arguments are applied to a mask by themselves, then that selectSky and
// selectSubject pass them through.
TEST_F(MaskTest, TheAgentsMaskSettings) {
    // The clarity of 30 marks these adjustments, so a mask that kept its own neutral ones would be
    // noticed.
    LocalAdjustments parsed;
    parsed.clarity = 30;
    struct Case {
        const char* name;
        JSONValue::Object arguments;
        std::string maskName;
        double amount;
        bool enabled;
        bool inverted;
    };
    // Amounts are limited to the range 0 to 100, so 250 becomes 100 and -3 becomes 0. An empty
    // name or a value of another type leaves the default: the number 0 does not disable a mask,
    // and the text "50" is not read as an amount.
    const Case cases[] = {
        {"none", {}, "Sky", 100, true, false},
        {"all", {{"name", "Clouds"}, {"amount", 35}, {"enabled", false}, {"inverted", true}}, "Clouds", 35, false, true},
        {"amount above", {{"amount", 250}}, "Sky", 100, true, false},
        {"amount below", {{"amount", -3}}, "Sky", 0, true, false},
        {"empty name", {{"name", ""}}, "Sky", 100, true, false},
        {"other types ignored", {{"name", 3}, {"amount", "50"}, {"enabled", 0}, {"inverted", "yes"}}, "Sky", 100, true,
         false},
        {"null ignored", {{"name", nullptr}, {"amount", nullptr}}, "Sky", 100, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // configureNewMask changes the mask it is given, so each row needs a new one.
        auto m = mask("Sky", MaskShape::sky());
        vodaz::EditorSession::configureNewMask(m, c.arguments, parsed);
        EXPECT_EQ(m.name, c.maskName);
        EXPECT_EQ(m.amount, c.amount);
        EXPECT_EQ(m.isEnabled, c.enabled);
        // Inversion belongs to the component and not to the mask as a whole.
        EXPECT_EQ(m.components[0].inverted, c.inverted);
        EXPECT_EQ(m.adjustments, parsed) << "always the parsed adjustments";
    }
    // Inverting a mask without components must neither reach for a first one nor create it.
    LocalMask empty(veldra::UUID(), "Empty", {}, {});
    vodaz::EditorSession::configureNewMask(empty, {{"inverted", true}}, parsed);
    EXPECT_TRUE(empty.components.empty());

    session = loaded();
    const auto sky = QCoro::waitFor(session->selectSky({{"name", "Clouds"}, {"amount", 150}, {"inverted", true}}, parsed));
    ASSERT_TRUE(sky);
    EXPECT_EQ(sky->name, "Clouds");
    // The requested 150 is limited to 100 on this path too.
    EXPECT_EQ(sky->amount, 100);
    EXPECT_TRUE(sky->components[0].inverted);
    // The name given in the arguments changes the mask but not the history label.
    EXPECT_EQ(lastLabel(*session), "Select Sky");
    // The type is written out to choose the overload that takes arguments, since selectSubject can
    // also take a label first.
    const auto subject = QCoro::waitFor(session->selectSubject(JSONValue::Object{{"enabled", false}}, parsed));
    ASSERT_TRUE(subject);
    EXPECT_EQ(subject->name, "Subject");
    EXPECT_FALSE(subject->isEnabled);
    EXPECT_EQ(lastLabel(*session), "Select Subject");
}

} // namespace
} // namespace session_tests
