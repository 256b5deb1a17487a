/*
 * Exercises a bounded back-and-forward history through short visit sequences and checks the
 * entries, the current index and the limit that result. One helper builds a history by visiting
 * places in order, another joins the entry names into one string, so "ABC" stands for three
 * entries, oldest first. Most scenarios then step back from the newest entry before they visit,
 * replace or remove, because the rules that matter concern what lies on either side of the current
 * place.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "recipe/NavigationHistory.h"

using namespace veldra;

namespace {

// A place whose equality ignores its detail, like a folder with a remembered scroll position.
struct Place {
    std::string name;
    // Tells two equal places apart, so a test can see which of them was kept.
    int detail = 0;
    // Because the detail is left out, comparing places cannot show which value survived; tests
    // that care read detail directly.
    friend bool operator==(const Place& a, const Place& b) { return a.name == b.name; }
};

using History = NavigationHistory<Place>;

// The last name visited ends up current. Names go through visit(), so a name repeated next to
// itself adds no second entry.
History visited(std::vector<std::string> names, std::int64_t limit = 50) {
    History history(limit);
    for (auto& name : names) history.visit(Place{name});
    return history;
}

// No separator is written between names, so they must be single letters for the result to be
// unambiguous.
std::string names(const History& history) {
    std::string text;
    for (const auto& place : history.entries()) text += place.name;
    return text;
}

} // namespace

TEST(NavigationHistoryTest, LimitIsAtLeastTwo) {
    // Limits below two are raised to two, negative ones included, instead of being refused.
    EXPECT_EQ(History(1).limit(), 2);
    EXPECT_EQ(History(-7).limit(), 2);
    EXPECT_EQ(History(3).limit(), 3);
    EXPECT_EQ(History(50).limit(), 50);
}

TEST(NavigationHistoryTest, NewHistoryIsEmptyAndCannotMove) {
    History history(50);
    // An index of -1 means there is no current place, and current() then tests false.
    EXPECT_EQ(history.currentIndex(), -1);
    EXPECT_FALSE(history.current());
    EXPECT_FALSE(history.canGoBack());
    EXPECT_FALSE(history.canGoForward());
    EXPECT_FALSE(history.goBack());
    EXPECT_FALSE(history.goForward());
    EXPECT_EQ(history, History(50));
}

TEST(NavigationHistoryTest, VisitsAppendDropTheOldestAndIgnoreTheCurrentPlace) {
    EXPECT_EQ(names(visited({"A", "A"})), "A");
    // Only the current place is compared with the new one, so an older A does not stop a second A
    // from being added.
    EXPECT_EQ(names(visited({"A", "B", "A"})), "ABA");

    // With room for two, visiting C pushes A out; the current index stays at 1 and now points to
    // C.
    auto bounded = visited({"A", "B", "C"}, 2);
    EXPECT_EQ(names(bounded), "BC");
    EXPECT_EQ(bounded.currentIndex(), 1);

    auto full = visited({"A", "B", "C", "D"}, 3);
    EXPECT_EQ(names(full), "BCD");
    EXPECT_EQ(full.current()->name, "D");
}

TEST(NavigationHistoryTest, GoingBackAndForwardMovesWithoutRemoving) {
    auto history = visited({"A", "B", "C"});
    // goBack() returns the place it moved to, not the one it left.
    EXPECT_EQ(history.goBack()->name, "B");
    EXPECT_EQ(history.goBack()->name, "A");
    // At the first entry the move yields nothing and leaves the index at 0.
    EXPECT_FALSE(history.goBack());
    EXPECT_EQ(history.currentIndex(), 0);
    EXPECT_TRUE(history.canGoForward());
    EXPECT_EQ(history.goForward()->name, "B");
    EXPECT_EQ(history.goForward()->name, "C");
    EXPECT_FALSE(history.goForward());
    EXPECT_EQ(history.currentIndex(), 2);
    EXPECT_EQ(names(history), "ABC");
}

TEST(NavigationHistoryTest, VisitAfterGoingBackDropsThePlacesAhead) {
    auto history = visited({"A", "B"});
    history.goBack();
    // The current place is A again, so B lies ahead and is cut off before C is appended.
    history.visit(Place{"C"});
    EXPECT_EQ(names(history), "AC");
    EXPECT_EQ(history.currentIndex(), 1);

    auto same = visited({"A", "B"});
    same.goBack();
    // Visiting the place that is already current changes nothing at all: B stays ahead, and the
    // stored detail remains 0 instead of becoming 9.
    same.visit(Place{"A", 9});
    EXPECT_EQ(names(same), "AB");
    EXPECT_EQ(same.currentIndex(), 0);
    EXPECT_EQ(same.current()->detail, 0);
}

TEST(NavigationHistoryTest, ReplaceCurrentCollapsesKeepingTheNewValue) {
    struct Case {
        std::string replacement;
        std::string expected;
        std::int64_t currentIndex;
    };
    // Each case replaces B in ABC. Writing A gives A, A, C, whose equal neighbours merge into AC
    // with index 0; writing C gives A, C, C and index 1; X has no equal neighbour. Detail 7 shows
    // that the merged entry holds the new value.
    for (const auto& c : std::vector<Case>{{"A", "AC", 0}, {"C", "AC", 1}, {"X", "AXC", 1}}) {
        SCOPED_TRACE(c.replacement);
        auto history = visited({"A", "B", "C"});
        history.goBack();
        history.replaceCurrent(Place{c.replacement, 7});
        EXPECT_EQ(names(history), c.expected);
        EXPECT_EQ(history.currentIndex(), c.currentIndex);
        EXPECT_EQ(history.current()->detail, 7);
    }

    // With nothing to replace, the place becomes the first entry and is current.
    History empty(50);
    empty.replaceCurrent(Place{"A"});
    EXPECT_EQ(names(empty), "A");
    EXPECT_EQ(empty.currentIndex(), 0);
}

TEST(NavigationHistoryTest, RemoveAllKeepsTheNearestPlaceCurrent) {
    struct Case {
        std::string entries;
        std::int64_t current;
        std::string removed;
        std::string expected;
        std::int64_t currentIndex;
    };
    // In the last case ABAB loses both A entries; the two B entries left over become neighbours
    // and merge, which moves the current index from 1 to 0.
    const std::vector<Case> cases{
        {"ABCD", 2, "C", "ABD", 1},  // current removed: the one before it
        {"ABCD", 0, "A", "BCD", 0},  // first removed: the one after it
        {"ABCD", 3, "B", "ACD", 2},  // current kept: it stays current
        {"ABCD", 1, "ABCD", "", -1}, // everything removed
        {"ABCB", 3, "C", "AB", 1},   // collapse after the removal
        {"ABAB", 1, "A", "B", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries + " without " + c.removed);
        History history(50);
        // Visiting skips a repeat of the current place, so entries must have no equal neighbours
        // or the positions would not match the case.
        for (char name : c.entries) history.visit(Place{std::string(1, name)});
        while (history.currentIndex() > c.current) history.goBack();
        // The removed string is treated as a set of letters, not as a sequence.
        history.removeAll([&](const Place& place) { return c.removed.find(place.name) != std::string::npos; });
        EXPECT_EQ(names(history), c.expected);
        EXPECT_EQ(history.currentIndex(), c.currentIndex);
    }
}

TEST(NavigationHistoryTest, RemoveAllCollapseKeepsTheValueOfTheCurrentEntry) {
    History history(50);
    // Removing B brings the two A entries together. The later one, with detail 3, is current, so
    // its value must win over the older detail 1.
    history.visit(Place{"A", 1});
    history.visit(Place{"B"});
    history.visit(Place{"A", 3});
    history.removeAll([](const Place& place) { return place.name == "B"; });
    ASSERT_EQ(names(history), "A");
    EXPECT_EQ(history.currentIndex(), 0);
    EXPECT_EQ(history.current()->detail, 3);
}

TEST(NavigationHistoryTest, RemoveAllLeavesTheHistoryUnchangedWhenTheTestThrows) {
    auto history = visited({"A", "B", "C"});
    history.goBack();
    const auto before = history;
    // The predicate accepts A and B but throws on C, so a removal that edited the entries while
    // still asking would leave a partly emptied history behind.
    EXPECT_THROW(history.removeAll([](const Place& place) -> bool {
        if (place.name == "C") throw std::runtime_error("unreadable");
        return true;
    }),
                 std::runtime_error);
    EXPECT_EQ(history, before);
    EXPECT_EQ(names(history), "ABC");
    EXPECT_EQ(history.currentIndex(), 1);
}

TEST(NavigationHistoryTest, EqualityComparesEntriesPositionAndLimit) {
    EXPECT_EQ(visited({"A", "B"}), visited({"A", "B"}));
    // Entries and position are the same here, since a limit of 2 still holds both places; only the
    // limit differs.
    EXPECT_NE(visited({"A", "B"}), visited({"A", "B"}, 2));
    auto back = visited({"A", "B"});
    back.goBack();
    EXPECT_NE(back, visited({"A", "B"}));
}
