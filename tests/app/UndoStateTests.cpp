/*
 * Checks how UndoState mirrors an undo manager that is attached, replaced, detached or destroyed.
 * What the manager does merely queues a refresh, and the mirror's values and signals change when
 * endPass lets it run, so the tests call endPass between an action and its check. Attaching a
 * different manager, or none, takes effect at once.
 */
#include "VodazVivo/app/UndoState.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using platform::undo::UndoManager;
using vodaz::UndoState;

// Its address merely identifies the owner of the registered steps; the value is not used.
int target = 0;

// Counts signals because a repeated refresh can leave the same final values and would otherwise go
// unseen.
struct Mirror {
    UndoState state;
    int undoSignals = 0, redoSignals = 0, titleSignals = 0;

    Mirror() {
        application();
        QObject::connect(&state, &UndoState::canUndoChanged, [this] { ++undoSignals; });
        QObject::connect(&state, &UndoState::canRedoChanged, [this] { ++redoSignals; });
        QObject::connect(&state, &UndoState::undoTitleChanged, [this] { ++titleSignals; });
    }
};

// One named step that registers its own inverse when undone or redone.
void reversible(UndoManager& manager, const QString& name) {
    // The call inside runs when the step is undone or redone, not now. Registered during an undo
    // it becomes the redo step, and during a redo the undo step again.
    manager.registerUndo(&target, [&manager, name] { reversible(manager, name); });
    manager.setActionName(name);
}

TEST(UndoState, FollowsTheManagerThroughAStepItsUndoAndItsRedo) {
    Mirror m;
    UndoManager manager;
    m.state.attach(&manager);
    EXPECT_FALSE(m.state.canUndo());

    reversible(manager, "Crop");
    EXPECT_FALSE(m.state.canUndo()) << "refreshes only after the pass";
    endPass();
    EXPECT_TRUE(m.state.canUndo());
    EXPECT_EQ(m.state.undoTitle(), UndoManager::undoMenuTitle("Crop"));
    EXPECT_EQ(m.state.redoTitle(), "");

    manager.undo();
    endPass();
    EXPECT_FALSE(m.state.canUndo());
    EXPECT_EQ(m.state.undoTitle(), "");
    EXPECT_TRUE(m.state.canRedo());
    EXPECT_EQ(m.state.redoTitle(), UndoManager::redoMenuTitle("Crop"));
    EXPECT_TRUE(m.state.redoTitle().contains("Crop"));

    manager.redo();
    endPass();
    EXPECT_TRUE(m.state.canUndo());
    EXPECT_FALSE(m.state.canRedo());
    EXPECT_EQ(m.state.redoTitle(), "");
}

TEST(UndoState, ThreeNoticesInOnePassGiveOneRefresh) {
    Mirror m;
    UndoManager manager;
    m.state.attach(&manager);
    // A second refresh would see the actions gone and signal again.
    QObject::connect(&m.state, &UndoState::canUndoChanged, [&] { manager.removeAllActions(); });

    manager.beginUndoGrouping();
    reversible(manager, "Exposure");
    manager.endUndoGrouping(); // closed
    manager.undo();            // undone
    manager.redo();            // redone
    EXPECT_EQ(m.undoSignals, 0);
    endPass();
    EXPECT_EQ(m.undoSignals, 1);
    EXPECT_TRUE(m.state.canUndo());
    // The undo and redo cancelled out before the refresh, so the mirror did not see a redo step at
    // all.
    EXPECT_EQ(m.redoSignals, 0);
}

TEST(UndoState, AttachingTheSameManagerAgainDoesNothing) {
    Mirror m;
    UndoManager manager;
    reversible(manager, "Rotate");
    endPass();
    m.state.attach(&manager);
    EXPECT_TRUE(m.state.canUndo());

    // The manager is now empty while the mirror still says it can undo. A refresh on attaching
    // again would show up as false.
    manager.removeAllActions(); // posts no notice
    m.state.attach(&manager);
    EXPECT_TRUE(m.state.canUndo()) << "no refresh on the same manager";

    reversible(manager, "Flip");
    endPass();
    EXPECT_TRUE(m.state.canUndo());
    EXPECT_EQ(m.state.undoTitle(), UndoManager::undoMenuTitle("Flip"));
    // One change to Rotate and one to Flip. A refresh in between would have passed through the
    // empty title and made three.
    EXPECT_EQ(m.titleSignals, 2);
}

TEST(UndoState, AnotherManagerOrNoneReplacesTheRegistrations) {
    Mirror m;
    UndoManager first, second;
    m.state.attach(&first);
    m.state.attach(&second);
    reversible(first, "Crop");
    endPass();
    EXPECT_FALSE(m.state.canUndo()) << "the first manager is no longer mirrored";

    reversible(second, "Straighten");
    endPass();
    EXPECT_TRUE(m.state.canUndo());

    m.state.attach(nullptr);
    EXPECT_FALSE(m.state.canUndo());
    EXPECT_EQ(m.state.undoTitle(), "");
    // Leaves a redo step in the detached manager; the mirror must not pick it up.
    second.undo();
    endPass();
    EXPECT_FALSE(m.state.canRedo());
}

TEST(UndoState, AReleasedManagerGivesFalseAndEmptyTitles) {
    Mirror m;
    auto manager = std::make_unique<UndoManager>();
    m.state.attach(manager.get());
    reversible(*manager, "Crop");
    endPass();
    manager->undo();
    // A new step after an undo discards the redo step, hence the false canRedo asserted below.
    reversible(*manager, "Tone");
    endPass();
    ASSERT_TRUE(m.state.canUndo());
    ASSERT_FALSE(m.state.canRedo());

    manager->undo();
    // Makes sure a refresh is queued when the manager goes, whatever the undo has queued by
    // itself.
    m.state.scheduleRefresh();
    manager.reset(); // gone before the queued refresh runs
    endPass();
    EXPECT_FALSE(m.state.canUndo());
    EXPECT_FALSE(m.state.canRedo());
    EXPECT_EQ(m.state.undoTitle(), "");
    EXPECT_EQ(m.state.redoTitle(), "");
}

TEST(UndoState, AManagerDestroyedWithNoRefreshQueuedLeavesNothingBehind) {
    // Left alone the mirror clears after the pass; attaching none clears it at once.
    for (const bool attachNone : {false, true}) {
        SCOPED_TRACE(attachNone ? "attach none" : "after the pass");
        Mirror m;
        auto manager = std::make_unique<UndoManager>();
        m.state.attach(manager.get());
        reversible(*manager, "Crop");
        endPass();
        ASSERT_EQ(m.state.undoTitle(), UndoManager::undoMenuTitle("Crop"));

        manager.reset();
        if (attachNone)
            m.state.attach(nullptr);
        else
            endPass();
        EXPECT_FALSE(m.state.canUndo());
        EXPECT_EQ(m.state.undoTitle(), "");
        // One signal when Crop appeared and one when it went; neither way of clearing may signal
        // twice.
        EXPECT_EQ(m.undoSignals, 2);
    }
}

TEST(UndoState, AMirrorGoneBeforeItsRefreshIsNotTouched) {
    application();
    UndoManager manager;
    auto state = std::make_unique<UndoState>();
    state->attach(&manager);
    reversible(manager, "Crop");
    manager.beginUndoGrouping();
    reversible(manager, "Tone");
    manager.endUndoGrouping();
    // A refresh is still queued for the mirror here. It must lapse with the mirror, and the later
    // undo must find no registration left that leads to it.
    state.reset();
    endPass();
    manager.undo();
    endPass();
    // The manager still works by itself after its mirror is gone.
    EXPECT_TRUE(manager.canRedo());
}

} // namespace
