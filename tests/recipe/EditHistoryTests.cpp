/*
 * Checks how a recipe history moves between steps, what a commit removes and when two histories
 * count as equal. The helpers build recipes that differ only in exposure, so a step can be
 * recognised by its number and its one-letter label. Most tests open a history, commit to it, move
 * with undo, redo or jump, then compare the current recipe, the index and the labels. Moves that
 * lead nowhere give an empty result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recipe/EditHistory.h"

using namespace veldra;

namespace {

// Only exposure differs from the defaults, so two calls with the same number give equal recipes.
EditRecipe withExposure(double exposure) {
    EditRecipe recipe;
    recipe.light.exposure = exposure;
    return recipe;
}

// A history opened at exposure 0 with one commit per label; step i sets exposure i.
EditHistory historyOf(const std::vector<std::string>& labels, std::int64_t limit = 500) {
    // The first label becomes the opening step, so the list must not be empty.
    EditHistory history(withExposure(0), labels.front(), limit);
    // Starting at 1 makes every commit differ from the step before it; a commit equal to the
    // current recipe would add nothing.
    for (std::size_t i = 1; i < labels.size(); ++i) history.commit(withExposure(static_cast<double>(i)), labels[i]);
    return history;
}

std::string labels(const EditHistory& history) {
    std::string text;
    for (const auto& entry : history.entries()) text += entry.label;
    return text;
}

} // namespace

TEST(EditHistoryTest, LimitIsAtLeastTwo) {
    for (std::int64_t limit : {2, 1, 0, -4}) EXPECT_EQ(EditHistory(EditRecipe(), "Open", limit).limit(), 2) << limit;
    EXPECT_EQ(EditHistory(EditRecipe(), "Open", 3).limit(), 3);
}

TEST(EditHistoryTest, NewHistoryHasOneStepAndNothingToUndoOrRedo) {
    EditHistory history(withExposure(1), "Open", 500);
    EXPECT_EQ(history.entries().size(), 1u);
    EXPECT_EQ(history.entries()[0].label, "Open");
    EXPECT_EQ(history.current(), withExposure(1));
    EXPECT_FALSE(history.canUndo());
    EXPECT_FALSE(history.canRedo());
    EXPECT_FALSE(history.undoLabel());
    EXPECT_FALSE(history.redoLabel());
    // With a single step both moves return an empty result instead of a recipe.
    EXPECT_FALSE(history.undo());
    EXPECT_FALSE(history.redo());
}

TEST(EditHistoryTest, UndoAndRedoMoveBetweenStepsWithTheirLabels) {
    EditHistory history(EditRecipe(), "Open", 500);
    history.commit(withExposure(0.5), "Exposure +0.50");
    // The undo label names the step that would be taken back, which is the current one, not the
    // step it returns to.
    EXPECT_EQ(history.undoLabel(), "Exposure +0.50");
    EXPECT_FALSE(history.redoLabel());

    EXPECT_EQ(history.undo(), EditRecipe());
    EXPECT_FALSE(history.undoLabel());
    EXPECT_EQ(history.redoLabel(), "Exposure +0.50");

    EXPECT_EQ(history.redo(), withExposure(0.5));
    EXPECT_EQ(history.currentIndex(), 1);
    EXPECT_FALSE(history.redo());
}

TEST(EditHistoryTest, CommitDropsUndoneStepsAndTheOldestBeyondTheLimit) {
    struct Case {
        const char* what;
        std::int64_t undos;
        std::string expected;
        std::int64_t currentIndex;
    };
    // With limit 3, A B C plus D makes four steps, so A goes and the index stays 2. After two
    // undos only A is left before D, giving AD at index 1. After one undo C must go before the
    // limit is applied: A B D then fits, and A survives.
    const Case cases[] = {
        {"at the newest step", 0, "BCD", 2},
        {"after undoing to the first step", 2, "AD", 1},
        {"after one undo", 1, "ABD", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto history = historyOf({"A", "B", "C"}, 3);
        for (int i = 0; i < c.undos; ++i) history.undo();
        // Exposure 9 is used by no earlier step, so this commit cannot be taken for an unchanged
        // recipe.
        history.commit(withExposure(9), "D");
        EXPECT_EQ(labels(history), c.expected);
        EXPECT_EQ(history.currentIndex(), c.currentIndex);
        EXPECT_EQ(history.current(), withExposure(9));
    }
}

TEST(EditHistoryTest, CommittingTheCurrentRecipeChangesNothing) {
    auto history = historyOf({"A", "B", "C"});
    // Leaves C as a redo step, so a commit that wrongly dropped it would show.
    history.undo();
    const auto before = history;
    EditRecipe same = history.current();
    same.light.contrast = -0.0; // -0 equals 0
    history.commit(same, "Contrast 0");
    EXPECT_EQ(history, before);
    EXPECT_EQ(history.redoLabel(), "C");
}

TEST(EditHistoryTest, JumpMovesToAKnownStepAndKeepsTheRest) {
    auto history = historyOf({"A", "B", "C", "D"});
    const UUID second = history.entries()[1].id;
    EXPECT_EQ(history.jump(second), withExposure(1));
    EXPECT_EQ(history.currentIndex(), 1);
    EXPECT_EQ(history.redoLabel(), "C");
    EXPECT_EQ(labels(history), "ABCD");

    const auto before = history;
    EXPECT_EQ(history.jump(second), withExposure(1));
    EXPECT_EQ(history, before);
    // A newly made id belongs to no step, so the jump gives an empty result and the position
    // stays.
    EXPECT_FALSE(history.jump(UUID()));
    EXPECT_EQ(history, before);
}

TEST(EditHistoryTest, CopiesAreIndependentAndEqualityIncludesIds) {
    auto history = historyOf({"A", "B"});
    auto copy = history;
    EXPECT_EQ(copy, history);
    copy.commit(withExposure(5), "C");
    EXPECT_EQ(labels(history), "AB");
    EXPECT_EQ(labels(copy), "ABC");
    // Labels and recipes match here; the histories differ because each step receives its own id.
    EXPECT_NE(historyOf({"A", "B"}), historyOf({"A", "B"}));
}
