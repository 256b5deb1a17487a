/*
 * Drives an editor session through live writes, commits, undo, redo, history jumps and resets, and
 * checks what the recipe, the history, the observed values and the undo manager show afterwards.
 * Time stands still until a test advances the fixture's clock, so the test decides when settle
 * renders and delayed saves run. Undo actions are grouped by event loop pass, so events are
 * processed between steps that must be undone separately. Tests that render finish by settling the
 * session, while those on the narrow canvas run the waiting saves instead.
 */
#include "SessionTestSupport.h"

#include <chrono>

#include <QObject>

#include "VodazVivo/pointcolor-masks/MaskSummary.h"
#include "platform/undo/UndoManager.h"

namespace session_tests {
namespace {

using namespace std::chrono_literals;
using brenlo::EditSaveStatus;
using platform::undo::UndoManager;
using veldra::EditRecipe;
using vodaz::EditorSession;
using vodaz::RecipeKeyPath;

// A key path serves two ends: setValue and value use it as an address in the recipe, and
// observedValue takes it both as the registry key and as the function that reads the value.
const auto exposure = VZ_KEY_PATH(veldra::EditRecipe, light.exposure);
const auto contrast = VZ_KEY_PATH(veldra::EditRecipe, light.contrast);

// Offers two kinds of loaded session. One from loaded() renders, so its test has to settle it
// before ending. One from loadedWithoutRenders() makes no renders, which suits tests with many
// commits, and needs only its saves run.
class EditStepsTest : public SessionTest {
protected:
    // A loaded session with its reads, renders and settle render done.
    std::shared_ptr<EditorSession> loaded(tessaly::SourceCapabilities capabilities = bitmapCapabilities()) {
        // The settle at the end matters to callers that count: tests compare pendingCount() and
        // lastID() with exact numbers, which a render left over from the load would upset.
        auto session = makeSession(std::move(capabilities));
        load(*session);
        finishReads();
        settle(*session);
        return session;
    }
    // The clock has to move first, because a settle render starts only when its delay runs out.
    // Finishing the renders before that would leave the settle render still to come.
    void settle(EditorSession& session) {
        clock->advance(1s);
        finishRenders(session);
    }
    // Commits one changed exposure per call, each in its own pass of the event loop, so each
    // is one undo group.
    static void commitExposure(EditorSession& session, double value, const std::string& label) {
        // Works on a copy of the whole recipe, so the other settings stay as they are. setRecipe
        // alone makes no history step; commit adds it under the label. The value must differ from
        // the last committed one, since an unchanged commit adds nothing.
        auto recipe = session.recipe();
        recipe.light.exposure = value;
        session.setRecipe(recipe);
        session.commit(label);
        // Without this pass two calls in a row would share one undo group, and a single undo would
        // step back over both.
        QCoreApplication::processEvents();
    }
    // A loaded session on a canvas too narrow to render.
    std::shared_ptr<EditorSession> loadedWithoutRenders() {
        auto session = makeSession(bitmapCapabilities());
        load(*session, 1);
        finishReads();
        return session;
    }
    // Runs the saves still waiting on the clock: each holds its session until it has run.
    // Only for sessions that render nothing.
    void runPendingSaves() { clock->advance(1s); }
    // Gives the labels in history order, oldest first, so a loaded session's list begins with
    // "Open".
    static std::vector<std::string> labels(const veldra::EditHistory& history) {
        std::vector<std::string> result;
        for (const auto& entry : history.entries()) result.push_back(entry.label);
        return result;
    }
};

// The bitmap's default exposure is 0, so the first write changes nothing. NaN needs a rule of its
// own: it is unequal to itself, so a mere comparison with the stored value would take it for a
// change.
TEST_F(EditStepsTest, ASliderWriteOfTheCurrentValueDoesNothing) {
    auto session = loaded();
    Counter recipeChanges(*session, &EditorSession::recipeChanged);
    auto& observed = session->observedValue(exposure, exposure);
    Counter valueChanges(observed, &vodaz::RecipeValueObserving::valueChanged);
    // The last ID grows by one with a requested render, so an unchanged ID shows that none was
    // asked for, not even one that was dropped later.
    const int renders = session->renderQueue().lastID();
    const auto before = session->recipe();

    session->setValue(0, exposure);
    session->setValue(std::nan(""), exposure);
    session->setValue(INFINITY, exposure);
    EXPECT_EQ(recipeChanges.count, 0);
    EXPECT_EQ(valueChanges.count, 0);
    EXPECT_EQ(session->renderQueue().lastID(), renders);
    EXPECT_EQ(session->recipe(), before) << "a number that is not finite is never stored";
    EXPECT_EQ(session->history().entries().size(), 1u);
}

TEST_F(EditStepsTest, LiveWritesAskForInteractivePreviewsOnlyDuringAGesture) {
    auto session = loaded();
    const auto start = session->recipe();
    Counter recipeChanges(*session, &EditorSession::recipeChanged);

    // Outside a gesture: a final preview, so no settle render waits.
    int renders = session->renderQueue().lastID();
    session->setValue(0.5, exposure);
    EXPECT_EQ(session->renderQueue().lastID(), renders + 1);
    // Zero also means that no save is waiting: a live write without a commit does not start the
    // save delay.
    EXPECT_EQ(clock->pendingCount(), 0u);
    EXPECT_EQ(session->value(exposure), 0.5);
    EXPECT_EQ(recipeChanges.count, 1);
    settle(*session);

    // During one: interactive, followed by a settle render; a second begin keeps the first start.
    session->beginInteraction();
    // Holds exposure 0.5. The second beginInteraction comes when the value is already 0.7, and it
    // must not move the start there, or the gesture would forget where it began.
    const auto gestureStart = session->recipe();
    session->setValue(0.7, exposure);
    session->beginInteraction();
    EXPECT_EQ(session->interactionStart(), gestureStart);
    renders = session->renderQueue().lastID();
    session->setValue(0.9, exposure);
    EXPECT_EQ(session->renderQueue().lastID(), renders + 1);
    // Two writes, 0.7 and 0.9, have been made in this gesture, yet only one settle render waits: a
    // later write takes the place of the earlier wait instead of adding to it.
    EXPECT_EQ(clock->pendingCount(), 1u) << "the settle render after an interactive one";
    EXPECT_EQ(session->history().entries().size(), 1u) << "live writes make no step";

    // The whole gesture becomes one step. Neither 0.5, written before it and never committed, nor
    // 0.7, passed on the way, gets an entry, so the history goes straight from "Open" to 0.9.
    session->endInteraction("Exposure +0.90");
    EXPECT_EQ(session->interactionStart(), std::nullopt);
    EXPECT_EQ(labels(session->history()), (std::vector<std::string>{"Open", "Exposure +0.90"}));
    EXPECT_EQ(session->history().current().light.exposure, 0.9);
    EXPECT_NE(start, session->recipe());
    settle(*session);
    EXPECT_EQ(engine->decodes().back().quality, tessaly::RenderQuality::preview) << "the gesture ends final";
}

TEST_F(EditStepsTest, CanResetAllWaitsForTheCapabilitiesAndForTheEndOfAGesture) {
    // This session is never loaded. It still accepts the write, but without the capabilities it
    // has no default recipe to compare with, so the answer stays false although exposure is 1.
    auto unloaded = makeSession(bitmapCapabilities());
    unloaded->setValue(1, exposure);
    EXPECT_FALSE(unloaded->canResetAll()) << "the default recipe is not known yet";
    finishReads();

    auto session = loaded();
    EXPECT_FALSE(session->canResetAll());
    session->beginInteraction();
    session->setValue(1, exposure);
    EXPECT_FALSE(session->canResetAll()) << "not during the drag";
    // The value is the same 1 as during the drag. Only the end of the gesture brings the answer up
    // to date.
    session->endInteraction("Exposure +1.00");
    EXPECT_TRUE(session->canResetAll());
    // Nothing is committed here, so the history still ends with exposure 1. The answer turns false
    // because the live recipe is compared with the defaults, not the last step.
    session->setValue(0, exposure);
    EXPECT_FALSE(session->canResetAll()) << "outside a gesture every write updates it";
    settle(*session);
}

// setRecipe hands over a whole recipe, so the session has to compare value by value to find which
// views to tell. Views of untouched values must stay silent, or a slider drag would refresh the
// entire editor.
TEST_F(EditStepsTest, OnlyTheViewsWhoseValueChangedAreTold) {
    auto session = loaded();
    auto& exposureValue = session->observedValue(exposure, exposure);
    auto& contrastValue = session->observedValue(contrast, contrast);
    auto& mode = session->observedValue(VZ_KEY_PATH(veldra::EditRecipe, whiteBalance.mode),
                                        VZ_KEY_PATH(veldra::EditRecipe, whiteBalance.mode));
    // Here the key is a constant and the value is computed by a separate function, so the value
    // type has to be named. Key paths above serve as both.
    auto& summaries = session->observedValue<std::vector<vodaz::MaskSummary>>(vodaz::MasksSection::observedKey,
                                                                             vodaz::MasksSection::maskSummaries);
    Counter exposureChanges(exposureValue, &vodaz::RecipeValueObserving::valueChanged);
    Counter contrastChanges(contrastValue, &vodaz::RecipeValueObserving::valueChanged);
    Counter modeChanges(mode, &vodaz::RecipeValueObserving::valueChanged);
    Counter summaryChanges(summaries, &vodaz::RecipeValueObserving::valueChanged);
    EXPECT_EQ(&session->observedValue(exposure, exposure), &exposureValue) << "one entry per key";

    // This is the one change of exposure. The recipe copied afterwards already holds 0.3, so the
    // later setRecipe calls leave that count at 1.
    session->setValue(0.3, exposure);
    auto recipe = session->recipe();
    recipe.masks.push_back(veldra::LocalMask(veldra::UUID(), "Sky", {}, {}));
    session->setRecipe(recipe);
    // The same recipe again: the summaries are equal to those already held, so their count stays
    // at 1 too.
    session->setRecipe(recipe);
    EXPECT_EQ(exposureChanges.count, 1);
    EXPECT_EQ(contrastChanges.count, 0);
    EXPECT_EQ(modeChanges.count, 0);
    EXPECT_EQ(summaryChanges.count, 1);
    EXPECT_EQ(exposureValue.value(), 0.3);
    ASSERT_EQ(summaries.value().size(), 1u);
    EXPECT_EQ(summaries.value()[0].name, "Sky");
    settle(*session);
}

// References from observedValue are kept by views for a long time, so an entry has to stay valid
// when its mask goes away and when its key is asked for with another type.
TEST_F(EditStepsTest, TheRegistryKeepsEntriesOfGoneMasksAndReplacesEntriesOfAnotherType) {
    auto session = loaded();
    veldra::LocalMask mask(veldra::UUID(), "Sky", {}, {});
    mask.adjustments.exposure = 0.4;
    auto recipe = session->recipe();
    recipe.masks.push_back(mask);
    session->setRecipe(recipe);

    // A mask value reads nothing once its mask is gone.
    const vodaz::MaskValueKey key(mask.id, VZ_KEY_PATH(veldra::LocalMask, adjustments.exposure));
    // The reader is kept and run again on later recipes, so it captures the id by value. It looks
    // the mask up by id rather than by position, which would point at another mask once the list
    // changed.
    auto& maskExposure = session->observedValue<std::optional<double>>(key, [id = mask.id](const EditRecipe& r) {
        for (const auto& m : r.masks)
            if (m.id == id) return std::optional(m.adjustments.exposure);
        // Spelled out as an optional double because both returns must have the same type for the
        // lambda's return type to be deduced; a bare nullopt would not compile.
        return std::optional<double>();
    });
    EXPECT_EQ(maskExposure.value(), 0.4);
    recipe.masks.clear();
    session->setRecipe(recipe);
    EXPECT_EQ(maskExposure.value(), std::nullopt);

    // Keys of different kinds never meet, even with equal texts.
    auto& byText = session->observedValue<double>("light.exposure", [](const EditRecipe&) { return 7.0; });
    // Both entries hold a double, so the type cannot tell them apart. Only the kind of key, plain
    // text against key path, keeps them separate.
    EXPECT_NE(static_cast<void*>(&byText), static_cast<void*>(&session->observedValue(exposure, exposure)));
    EXPECT_NE(vodaz::ObservedValueKey(vodaz::PointColorValueKey{mask.id, "x"}),
              vodaz::ObservedValueKey(vodaz::MaskValueKey(mask.id, "x")));

    // Asked for with another value type, the key gets a new entry; the old one stays readable.
    auto& asDouble = session->observedValue<double>("shared", [](const EditRecipe& r) { return r.light.exposure; });
    auto& asBool = session->observedValue<bool>("shared", [](const EditRecipe& r) { return r.light.exposure > 0; });
    // The two references have different types, which cannot be compared directly, so the addresses
    // are compared as void pointers.
    EXPECT_NE(static_cast<void*>(&asDouble), static_cast<void*>(&asBool));
    // The same key and type give the existing entry, although the reader passed this time is a
    // different function.
    EXPECT_EQ(&session->observedValue<bool>("shared", [](const EditRecipe&) { return true; }), &asBool);
    EXPECT_EQ(asDouble.value(), 0);

    // A view told of its change may register further values on the way.
    int added = 0;
    // The slot adds fifty entries while the session is in the middle of telling its views. That is
    // enough to make a vector or hash table reallocate, which would break a loop holding iterators
    // into it.
    QObject::connect(&session->observedValue(contrast, contrast), &vodaz::RecipeValueObserving::valueChanged, [&] {
        for (int i = 0; i < 50; ++i)
            session->observedValue<int>("added " + std::to_string(added++), [](const EditRecipe&) { return 1; });
    });
    session->setValue(10, contrast);
    // Exactly 50 also shows that the view was told once; a second signal would have made it 100.
    EXPECT_EQ(added, 50);
    settle(*session);
}

// A commit compares the recipe with the current step first. Without that, closing an untouched
// slider would leave an empty step and an undo that seems to do nothing.
TEST_F(EditStepsTest, AnUnchangedCommitMakesNoStepNoUndoActionAndNoSave) {
    auto session = makeSession(bitmapCapabilities());
    UndoManager manager;
    session->setUndoManager(&manager);
    session->commit("Nothing");
    // Lets the undo group of this pass close, so that an action registered by mistake would show
    // in canUndo().
    QCoreApplication::processEvents();
    EXPECT_EQ(session->history().entries().size(), 1u);
    EXPECT_FALSE(manager.canUndo());
    EXPECT_EQ(session->saveStatus(), EditSaveStatus::unedited());
    finishReads();
}

TEST_F(EditStepsTest, AFullHistoryDropsItsOldestStepAndTheSessionsOldestUndoAction) {
    auto session = loadedWithoutRenders();
    UndoManager manager;
    session->setUndoManager(&manager);
    // Makes 499 commits, with exposures from 0.001 to 0.499. Together with "Open" that is 500
    // entries, the most the history keeps.
    for (int i = 1; i < 500; ++i) commitExposure(*session, i * 0.001, "Step " + std::to_string(i));
    ASSERT_EQ(session->history().entries().size(), 500u);
    EXPECT_EQ(session->history().entries()[0].label, "Open");

    // The 501st entry pushes out "Open" and the rest move down by one, so "Step 1" is now at index
    // 0 and the current index stays 499.
    commitExposure(*session, 1, "Step 500");
    const auto& history = session->history();
    ASSERT_EQ(history.entries().size(), 500u);
    EXPECT_EQ(history.entries()[0].label, "Step 1");
    EXPECT_EQ(history.currentIndex(), 499);
    EXPECT_EQ(manager.undoActionName(), "Step 500");
    // The clock has not moved since loading, so the save asked for by the commits is still
    // waiting.
    EXPECT_EQ(session->saveStatus().state, EditSaveStatus::State::pending);

    // Every undo the manager offers steps back; none is left over that would do nothing.
    int undos = 0;
    // The undo of "Step 1" led back to "Open", which is gone, so the manager must have dropped it.
    // What remains leads from index 499 to 0, which is 499 undos ending at exposure 0.001.
    while (manager.canUndo()) {
        const auto before = session->history().currentIndex();
        manager.undo();
        // An assertion rather than an expectation, so the loop ends at the first undo that does
        // not move the history.
        ASSERT_EQ(session->history().currentIndex(), before - 1) << "undo " << undos;
        ++undos;
    }
    EXPECT_EQ(undos, 499);
    EXPECT_EQ(session->recipe().light.exposure, 0.001);
    finishReads();
    runPendingSaves();
}

TEST_F(EditStepsTest, UndoAndRedoAlternateThroughTheUndoManager) {
    auto session = loadedWithoutRenders();
    const auto opened = session->recipe();
    UndoManager manager;
    session->setUndoManager(&manager);
    commitExposure(*session, 0.5, "Exposure +0.50");
    commitExposure(*session, 1, "Exposure +1.00");
    // The titles come from the step's label: undo names the step it takes back, redo the one it
    // brings again.
    EXPECT_EQ(manager.undoMenuItemTitle(), "Undo Exposure +1.00");

    manager.undo();
    EXPECT_EQ(session->recipe().light.exposure, 0.5);
    EXPECT_EQ(manager.redoMenuItemTitle(), "Redo Exposure +1.00");
    EXPECT_EQ(manager.undoMenuItemTitle(), "Undo Exposure +0.50");
    manager.undo();
    EXPECT_EQ(session->recipe(), opened);
    EXPECT_FALSE(manager.canUndo());
    manager.redo();
    manager.redo();
    EXPECT_EQ(session->recipe().light.exposure, 1);
    EXPECT_EQ(manager.undoMenuItemTitle(), "Undo Exposure +1.00");
    EXPECT_FALSE(manager.canRedo());

    // After an undo, a commit drops the undone step: no redo anywhere.
    manager.undo();
    // The undo left the history at "Exposure +0.50", so the new step goes right behind it and
    // "Exposure +1.00" is dropped. The session and the manager keep separate redo lists, and both
    // have to be emptied.
    commitExposure(*session, 2, "Exposure +2.00");
    EXPECT_FALSE(session->history().canRedo());
    EXPECT_FALSE(manager.canRedo());
    EXPECT_EQ(labels(session->history()), (std::vector<std::string>{"Open", "Exposure +0.50", "Exposure +2.00"}));
    finishReads();
    runPendingSaves();
}

TEST_F(EditStepsTest, AnAgentsUndoCanBeUndoneAndTheEndsDoNothing) {
    auto session = loadedWithoutRenders();
    const auto opened = session->recipe();
    UndoManager manager;
    session->setUndoManager(&manager);

    // With only "Open" in the history there is no step in either direction. An action registered
    // here would put an undo in the menu that has no effect.
    session->undo();
    session->redo();
    QCoreApplication::processEvents();
    EXPECT_FALSE(manager.canUndo()) << "nothing to step over, nothing registered";

    commitExposure(*session, 0.5, "Exposure +0.50");
    session->redo();
    QCoreApplication::processEvents();
    EXPECT_EQ(manager.undoActionName(), "Exposure +0.50") << "a redo at the last step registers nothing";

    session->undo(); // the agent's undo, called directly
    QCoreApplication::processEvents();
    EXPECT_EQ(session->recipe(), opened);
    EXPECT_EQ(session->history().currentIndex(), 0);
    // The title is the same as before the agent's undo, but the action now runs the other way: the
    // manager's undo goes forward from index 0 to 1, and its redo goes back to 0.
    EXPECT_EQ(manager.undoMenuItemTitle(), "Undo Exposure +0.50");
    manager.undo(); // undoes the agent's undo
    EXPECT_EQ(session->recipe().light.exposure, 0.5);
    EXPECT_EQ(session->history().currentIndex(), 1);
    manager.redo();
    EXPECT_EQ(session->history().currentIndex(), 0);
    finishReads();
    runPendingSaves();
}

TEST_F(EditStepsTest, AJumpIsOneUndoableStepAndLeavesTheHistoryWhole) {
    auto session = loadedWithoutRenders();
    UndoManager manager;
    session->setUndoManager(&manager);
    commitExposure(*session, 0.5, "A");
    commitExposure(*session, 1, "B");
    commitExposure(*session, 1.5, "C");
    // Copied out, so the entries handed to the jumps do not refer into the history while it moves.
    // The list is "Open", A, B, C, with C current at index 3.
    const auto entries = std::vector<veldra::HistoryEntry>(session->history().entries().begin(),
                                                           session->history().entries().end());
    Counter historyChanges(*session, &EditorSession::historyChanged);

    session->jumpToHistoryEntry(entries[3]);
    // The new id matches no entry of this history, as with an entry that has been dropped in the
    // meantime.
    session->jumpToHistoryEntry(veldra::HistoryEntry(veldra::UUID(), "Gone", EditRecipe::neutral()));
    EXPECT_EQ(historyChanges.count, 0) << "the current entry and an unknown one do nothing";

    // Goes from index 3 to 1 by moving the index only. B and C stay in the list, which is why four
    // entries remain.
    session->jumpToHistoryEntry(entries[1]);
    QCoreApplication::processEvents();
    EXPECT_EQ(session->history().currentIndex(), 1);
    EXPECT_EQ(session->recipe().light.exposure, 0.5);
    EXPECT_EQ(session->history().entries().size(), 4u);
    EXPECT_EQ(manager.undoActionName(), "History: A");

    // One undo returns from 1 to 3 directly, without stopping at B.
    manager.undo();
    EXPECT_EQ(session->history().currentIndex(), 3);
    EXPECT_EQ(session->recipe().light.exposure, 1.5);
    EXPECT_EQ(manager.redoActionName(), "History: C") << "the jump back is named after where it went";
    manager.redo();
    EXPECT_EQ(session->history().currentIndex(), 1);
    finishReads();
    runPendingSaves();
}

TEST_F(EditStepsTest, ASessionWithoutAnUndoManagerStillStepsAndSaves) {
    auto session = loaded();
    std::vector<veldra::RecipeDocument> saved;
    session->setOnSaved([&saved](const auto&, const auto& document) { saved.push_back(document); });
    commitExposure(*session, 0.5, "A");
    session->undo();
    session->redo();
    EXPECT_EQ(session->history().currentIndex(), 1);
    // The commit, the undo and the redo all happened without the clock moving, so they end in a
    // single save, with the state after the redo.
    clock->advance(EditorSession::saveDelay);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].recipe.light.exposure, 0.5);

    // A manager that went away is as none.
    {
        // The manager is destroyed at the end of this block while the session is still set to use
        // it. The session has to notice, since the next commit would otherwise register with a
        // dead object.
        UndoManager manager;
        session->setUndoManager(&manager);
    }
    EXPECT_EQ(session->undoManager(), nullptr);
    commitExposure(*session, 1, "B");
    EXPECT_EQ(session->history().entries().size(), 3u);
    settle(*session);
}

TEST_F(EditStepsTest, UndoActionsOfAGoneSessionDoNothing) {
    UndoManager manager;
    {
        // The session ends with this block, but its undo action stays in the manager, which
        // outlives it.
        auto session = loadedWithoutRenders();
        session->setUndoManager(&manager);
        commitExposure(*session, 0.5, "A");
        finishReads();
        clock->advance(1s); // the pending save holds the session until it has run
    }
    ASSERT_TRUE(manager.canUndo());
    // The action must not own the session. If it kept the session alive, this undo would step back
    // and register a redo.
    manager.undo();
    EXPECT_FALSE(manager.canRedo()) << "nothing registered the way back";
}

TEST_F(EditStepsTest, ResetReturnsCategoriesToThePhotosDefaults) {
    auto unloaded = makeSession(bitmapCapabilities());
    unloaded->setValue(1, exposure);
    // The default recipe depends on the capabilities, so before they are known there is nothing to
    // return to, even though exposure has been changed.
    unloaded->reset({veldra::EditCategory::light}, "Reset All Edits");
    EXPECT_EQ(unloaded->history().entries().size(), 1u) << "no capabilities, no reset";
    finishReads();

    // A bitmap's default recipe has no colour noise reduction.
    auto session = loaded();
    const auto defaults = session->recipe();
    EXPECT_EQ(defaults.detail.noiseReduction.color, 0);
    session->reset({veldra::EditCategory::detail}, "Reset Detail");
    EXPECT_EQ(session->history().entries().size(), 1u) << "nothing to change, no step";

    auto recipe = session->recipe();
    recipe.light.exposure = 1;
    recipe.detail.noiseReduction.color = 40;
    // The flip belongs to neither category reset below, so it shows that a reset leaves the other
    // categories alone.
    recipe.geometry.flipHorizontal = true;
    session->applyEdit(recipe, "Edits");
    session->reset({veldra::EditCategory::light, veldra::EditCategory::detail}, "Reset Two");
    EXPECT_EQ(session->recipe().light.exposure, 0);
    EXPECT_EQ(session->recipe().detail.noiseReduction.color, 0);
    EXPECT_TRUE(session->recipe().geometry.flipHorizontal);
    EXPECT_EQ(session->history().undoLabel(), "Reset Two");
    // Still true, because the flip is the one difference from the defaults that is left.
    EXPECT_TRUE(session->canResetAll());
    const auto& all = veldra::allCases<veldra::EditCategory>();
    session->reset(veldra::EditCategorySet(all.begin(), all.end()), "Reset All Edits");
    EXPECT_EQ(session->recipe(), defaults);
    EXPECT_FALSE(session->canResetAll());
    settle(*session);
}

} // namespace
} // namespace session_tests
