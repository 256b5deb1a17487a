#include "VodazVivo/library/MarqueeSelectionState.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;
using vodaz::MarqueeSelectionState;
using Mode = tessaly::MarqueeSelection::Mode;
using State = MarqueeSelectionState<std::string>;
using Ids = State::Set;
using Rect = State::Rect;

namespace {

constexpr double cell = 100, gap = 10;

// A grid of named items in 4 columns of 100-point cells 10 points apart, reporting its frames
// like a laid-out grid, with a selection that counts its writes.
struct Grid {
    State state;
    State::Order order;
    Ids selection;
    int writes = 0;

    explicit Grid(std::vector<std::string> names, int laidOutRows = 1000) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            order.push_back(names[i]);
            if (int(i / 4) < laidOutRows) {
                state.frames[names[i]] = frameAt(i);
                state.laidOut.insert(names[i]);
            }
        }
        const double rows = double((names.size() + 3) / 4);
        state.setContentFrame({0, 0, 4 * (cell + gap), std::max(600.0, rows * (cell + gap))});
    }
    static Rect frameAt(std::size_t position) {
        return {double(position % 4) * (cell + gap), double(position / 4) * (cell + gap), cell, cell};
    }
    State::Binding binding() {
        return {[this] { return selection; }, [this](Ids value) {
                    selection = std::move(value);
                    ++writes;
                }};
    }
    void begin(Mode mode, State::Point start) { state.begin(mode, binding(), order, 4, start); }
};

// A: row 0 column 0, B: row 0 column 1, C: row 1 column 0, D: row 1 column 3.
std::vector<std::string> abcd() { return {"A", "B", "x1", "x2", "C", "x3", "x4", "D"}; }

} // namespace

TEST(MarqueeSelectionState, PlainDragSelectsExactlyTheCoveredItems) {
    Grid grid(abcd());
    grid.selection = {"D"};
    grid.begin(Mode::replace, {5, 50});
    EXPECT_TRUE(grid.state.isActive());
    grid.state.movePointer({150, 60});  // over A and B
    EXPECT_EQ(grid.selection, (Ids{"A", "B"}));
    ASSERT_TRUE(grid.state.rect());
    EXPECT_EQ(*grid.state.rect(), (Rect{5, 50, 145, 10}));
    grid.state.movePointer({60, 60});  // shrinks off B
    EXPECT_EQ(grid.selection, (Ids{"A"}));
    EXPECT_EQ(grid.state.end({60, 60}), (Ids{"A"}));
    EXPECT_FALSE(grid.state.isActive());
    EXPECT_FALSE(grid.state.rect());
}

TEST(MarqueeSelectionState, ModesCombineWithTheBaseOfTheDrag) {
    struct Step {
        State::Point pointer;
        Ids expected;
    };
    struct Case {
        const char* name;
        Mode mode;
        Ids before;
        State::Point start;
        std::vector<Step> steps;
    } cases[] = {
        // Shift adds C; A, selected before, stays when the band leaves C.
        {"add", Mode::add, {"A"}, {5, 105}, {{{50, 160}, {"A", "C"}}, {{50, 107}, {"A"}}}},
        // Ctrl over a selected A and an unselected C gives C; shrinking off A brings A back.
        {"toggle", Mode::toggle, {"A"}, {50, 190}, {{{60, 50}, {"C"}}, {{60, 150}, {"A", "C"}}}},
        // A band that covers nothing leaves the selection; once it has covered items,
        // shrinking to nothing empties it.
        {"replace", Mode::replace, {"D"}, {105, 50}, {{{106, 60}, {"D"}}, {{150, 60}, {"B"}}, {{106, 60}, {}}}},
    };
    for (const auto& c : cases) {
        Grid grid(abcd());
        grid.selection = c.before;
        grid.begin(c.mode, c.start);
        for (const auto& step : c.steps) {
            grid.state.movePointer(step.pointer);
            EXPECT_EQ(grid.selection, step.expected) << c.name << " at " << step.pointer.x << "," << step.pointer.y;
        }
    }
}

TEST(MarqueeSelectionState, ModeFromKeys) {
    EXPECT_EQ(vodaz::marqueeMode(Qt::NoModifier), Mode::replace);
    EXPECT_EQ(vodaz::marqueeMode(Qt::ShiftModifier), Mode::add);
    EXPECT_EQ(vodaz::marqueeMode(Qt::ControlModifier), Mode::toggle);
    EXPECT_EQ(vodaz::marqueeMode(Qt::ControlModifier | Qt::ShiftModifier), Mode::toggle);
    EXPECT_EQ(vodaz::marqueeMode(Qt::AltModifier | Qt::MetaModifier), Mode::replace);
}

TEST(MarqueeSelectionState, SelectionIsWrittenOnlyWhenTheHitsChange) {
    Grid grid(abcd());
    grid.begin(Mode::replace, {5, 50});
    grid.state.movePointer({20, 60});
    grid.state.movePointer({30, 70});
    grid.state.movePointer({40, 80});
    EXPECT_EQ(grid.writes, 1);
    grid.state.movePointer({150, 80});
    EXPECT_EQ(grid.writes, 2);
    grid.state.end({151, 81});
    EXPECT_EQ(grid.writes, 2);
}

TEST(MarqueeSelectionState, BandStopsAtTheContentAndFollowsItWhenItScrolls) {
    Grid grid(abcd());  // content 440 x 600 (at least the visible height)
    grid.begin(Mode::replace, {5, 5});
    grid.state.movePointer({2000, 2000});
    EXPECT_EQ(*grid.state.rect(), (Rect{5, 5, 435, 595}));
    // The content scrolls up by 100 under a still pointer: the start moves with it.
    grid.state.setContentFrame({0, -100, 440, 600});
    grid.state.movePointer({100, 20});
    EXPECT_EQ(*grid.state.rect(), (Rect{5, 5, 95, 115}));
    EXPECT_EQ(grid.selection, (Ids{"A", "C"}));
}

TEST(MarqueeSelectionState, UnmeasuredRowsAreFilledAndStaleItemsNeverSelected) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("p" + std::to_string(i));
    Grid grid(names, 2);  // only rows 0 and 1 laid out
    // Row 8 reported frames once, then scrolled away: only p33 and p34 are laid out now.
    for (int i : {33, 34}) {
        grid.state.frames[names[i]] = Grid::frameAt(i);
        grid.state.laidOut.insert(names[i]);
    }
    // A stale frame of an item that is no longer in the order (filtered out).
    grid.state.frames["gone"] = {0, 0, 400, 400};
    grid.state.laidOut.insert("gone");
    grid.begin(Mode::replace, {115, 5});
    grid.state.movePointer({300, 900});  // covers columns 1-2 from row 0 to row 8
    Ids expected;
    for (int row = 0; row <= 8; ++row)
        for (int column = 1; column <= 2; ++column) expected.insert("p" + std::to_string(row * 4 + column));
    EXPECT_EQ(grid.selection, expected);

    // A frame whose cell has disappeared is forgotten at the next begin.
    grid.state.end({300, 900});
    grid.state.laidOut.erase("p34");
    grid.begin(Mode::replace, {330, 885});
    EXPECT_FALSE(grid.state.frames.contains("p34"));
}

TEST(MarqueeSelectionState, EndAndCancel) {
    Grid grid(abcd());
    EXPECT_FALSE(grid.state.end({0, 0}));  // no drag

    grid.begin(Mode::replace, {105, 50});
    EXPECT_EQ(grid.state.end({106, 51}), Ids{});  // covered nothing: an empty set, not none

    grid.selection = {"D"};
    grid.begin(Mode::add, {5, 50});
    grid.state.movePointer({150, 60});
    grid.state.cancel();
    EXPECT_FALSE(grid.state.isActive());
    EXPECT_FALSE(grid.state.rect());
    EXPECT_EQ(grid.selection, (Ids{"A", "B", "D"}));
    grid.state.movePointer({5, 51});  // ignored after a cancel
    EXPECT_EQ(grid.selection, (Ids{"A", "B", "D"}));

    // End returns the hits, with the gaps filled, not the combined selection.
    Grid tall(abcd(), 0);
    tall.state.frames = {{"A", Grid::frameAt(0)}, {"D", Grid::frameAt(7)}};
    tall.state.laidOut = {"A", "D"};
    tall.selection = {"x9"};
    tall.begin(Mode::add, {5, 5});
    EXPECT_EQ(tall.state.end({400, 150}), (Ids{"A", "B", "x1", "x2", "C", "x3", "x4", "D"}));
}

TEST(MarqueeSelectionState, BackgroundClick) {
    for (auto [mode, expected] : {std::pair{Mode::replace, Ids{}}, std::pair{Mode::add, Ids{"A"}},
                                  std::pair{Mode::toggle, Ids{"A"}}}) {
        Grid grid(abcd());
        grid.selection = {"A"};
        State::clickBackground(mode, grid.binding());
        EXPECT_EQ(grid.selection, expected);
    }
}

TEST(MarqueeSelectionState, AutoscrollTicksWhileTheDragIsActive) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("p" + std::to_string(i));
    Grid grid(names);  // 10 rows: 1100 points of content
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    std::vector<double> scrolls;
    double offset = 0;
    vodaz::MarqueeAutoscroll<std::string> autoscroll(grid.state, clock, [&](double y) {
        scrolls.push_back(y);
        offset = y;
        grid.state.scrollGeometryChanged({offset, 1100, 0, 600});
        grid.state.setContentFrame({0, -offset, 440, 1100});
    });
    grid.state.scrollGeometryChanged({0, 1100, 0, 600});
    EXPECT_EQ(grid.state.visibleHeight(), 600);

    clock->advance(100ms);
    EXPECT_TRUE(scrolls.empty());  // no drag, no rounds
    grid.begin(Mode::replace, {5, 5});
    grid.state.movePointer({300, 590});  // 10 points above the bottom: 24 x 30 / 40
    clock->advance(0ms);
    clock->advance(32ms);
    EXPECT_EQ(scrolls, (std::vector<double>{18, 36, 54}));
    EXPECT_EQ(grid.selection.size(), 3u * 6);  // the band grew with the content: columns 0-2 of rows 0-5
    clock->advance(1000ms);
    EXPECT_EQ(offset, 500);  // stops at the end of the content
    const auto rounds = scrolls.size();
    clock->advance(100ms);
    EXPECT_EQ(scrolls.size(), rounds);
    grid.state.end({300, 590});
    EXPECT_EQ(clock->pendingCount(), 0u);

    // A viewport 30 points high: at most 15 per round, upwards wherever the pointer is.
    grid.state.scrollGeometryChanged({500, 1100, 0, 30});
    grid.begin(Mode::replace, {5, 5});
    grid.state.movePointer({5, 29});
    EXPECT_EQ(grid.state.autoscrollTarget(), 500 - 15 * 11.0 / 40);
    grid.state.movePointer({5, -100});
    EXPECT_EQ(grid.state.autoscrollTarget(), 485);
    grid.state.cancel();
    EXPECT_FALSE(grid.state.autoscrollTarget());
}
