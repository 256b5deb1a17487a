#include "Tessaly/media/MarqueeSelection.h"

#include <gtest/gtest.h>

#include <string>

namespace ms = tessaly::MarqueeSelection;
namespace gks = tessaly::GridKeyboardScroll;

using Ids = std::unordered_set<std::string>;
using Order = ms::GridOrder<std::string>;

namespace {

// A grid of `count` items named "0", "1", ... laid out row by row.
Order flatOrder(int count) {
    Order order;
    for (int i = 0; i < count; ++i) order.push_back(std::to_string(i));
    return order;
}

std::unordered_map<std::string, std::size_t> indexOf(const Order& order) {
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t p = 0; p < order.size(); ++p)
        if (order[p]) index.emplace(*order[p], p);
    return index;
}

}  // namespace

TEST(MarqueeSelectionMaths, RectSpansBothPointsWithNonNegativeSize) {
    EXPECT_EQ(ms::rect({5, 7}, {5, 7}), (ms::Rect{5, 7, 0, 0}));
    EXPECT_EQ(ms::rect({10, 20}, {4, 2}), (ms::Rect{4, 2, 6, 18}));
    EXPECT_EQ(ms::rect({-3, 9}, {2, -1}), (ms::Rect{-3, -1, 5, 10}));
}

TEST(MarqueeSelectionMaths, HitsAreOpenIntervalOverlaps) {
    const std::unordered_map<std::string, ms::Rect> frames = {
        {"inside", {10, 10, 10, 10}},     // strictly contains (15, 15)
        {"leftEdge", {0, 10, 10, 10}},    // its right edge is x = 10
        {"below", {10, 20, 10, 10}},      // its top edge is y = 20
        {"far", {100, 100, 10, 10}},
    };
    struct Case {
        ms::Rect band;
        Ids expected;
    } cases[] = {
        {{15, 15, 0, 0}, {"inside"}},                  // a point hits only what strictly contains it
        {{10, 10, 0, 0}, {}},                          // a corner shared by three frames
        {{10, 12, 5, 5}, {"inside"}},                  // touching leftEdge's border only
        {{5, 12, 10, 20}, {"inside", "leftEdge", "below"}},
        {{0, 0, 200, 200}, {"inside", "leftEdge", "below", "far"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ms::hits(c.band, frames), c.expected) << c.band.x << "," << c.band.y;
    EXPECT_TRUE(ms::hits<std::string>({0, 0, 50, 50}, {}).empty());
}

TEST(MarqueeSelectionMaths, FillingGapsAddsUnmeasuredItemsInTheHitsBox) {
    const Order grid = flatOrder(28);  // 4 columns, 7 rows
    const auto index = indexOf(grid);
    const auto nothingMeasured = [](const std::string&) { return false; };

    // Hits in rows 2 and 5 at columns 1 and 3: columns 1 to 3 of rows 2 to 5.
    Ids filled = ms::fillingGaps<std::string>({"9", "23"}, grid, index, 4, nothingMeasured);
    Ids expected;
    for (int row = 2; row <= 5; ++row)
        for (int column = 1; column <= 3; ++column) expected.insert(std::to_string(row * 4 + column));
    EXPECT_EQ(filled, expected);

    // A measured item inside the box that was not hit stays out; the hits always stay in.
    const auto measured = [](const std::string& id) { return id == "13" || id == "9"; };
    filled = ms::fillingGaps<std::string>({"9", "23"}, grid, index, 4, measured);
    expected.erase("13");
    EXPECT_EQ(filled, expected);
}

TEST(MarqueeSelectionMaths, FillingGapsEdgeCases) {
    const auto none = [](const std::string&) { return false; };
    const Order grid = flatOrder(10);
    const auto index = indexOf(grid);

    EXPECT_TRUE(ms::fillingGaps<std::string>({}, grid, index, 4, none).empty());
    EXPECT_EQ(ms::fillingGaps<std::string>({"x", "y"}, grid, index, 4, none), (Ids{"x", "y"}));
    // A hit without a position stays but does not widen the box.
    EXPECT_EQ(ms::fillingGaps<std::string>({"x", "1", "2"}, grid, index, 4, none), (Ids{"x", "1", "2"}));

    // Zero or negative columns behave as 1: every position between the hits.
    for (int columns : {0, -3, 1})
        EXPECT_EQ(ms::fillingGaps<std::string>({"2", "5"}, grid, index, columns, none), (Ids{"2", "3", "4", "5"}))
            << columns;

    // Empty slots and positions past the end are skipped: sections [a b c] [d e] in 3 columns,
    // hits at c (column 2) and d (row 1, column 0) span columns 0-2 of rows 0-1.
    const Order padded = ms::gridOrder<std::string>({{"a", "b", "c"}, {"d", "e"}}, 3);
    EXPECT_EQ(ms::fillingGaps<std::string>({"c", "d"}, padded, indexOf(padded), 3, none),
              (Ids{"a", "b", "c", "d", "e"}));
    const Order shortOrder = {std::string("a"), std::string("b"), std::string("c"), std::string("d")};
    EXPECT_EQ(ms::fillingGaps<std::string>({"b", "d"}, shortOrder, indexOf(shortOrder), 3, none),
              (Ids{"a", "b", "d"}));  // columns 0-1 of rows 0-1; position 4 does not exist
}

TEST(MarqueeSelectionMaths, GridOrderPadsEachSectionToAFullRow) {
    using S = std::string;
    const std::optional<S> gap;
    struct Case {
        std::vector<std::vector<S>> sections;
        int columns;
        Order expected;
    } cases[] = {
        {{{"a", "b", "c", "d"}, {"e", "f", "g"}}, 3, {S("a"), S("b"), S("c"), S("d"), gap, gap, S("e"), S("f"), S("g")}},
        {{{}, {"a", "b"}}, 1, {S("a"), S("b")}},
        {{{"a", "b"}, {}, {"c"}}, 2, {S("a"), S("b"), S("c"), gap}},
        {{{"a", "b", "c"}}, 0, {S("a"), S("b"), S("c")}},
        {{}, 4, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ms::gridOrder(c.sections, c.columns), c.expected) << c.columns;
}

TEST(MarqueeSelectionMaths, CombineByMode) {
    struct Case {
        Ids base, hits;
        ms::Mode mode;
        Ids expected;
    } cases[] = {
        {{"a"}, {}, ms::Mode::replace, {}},
        {{"a", "b"}, {"b", "c"}, ms::Mode::replace, {"b", "c"}},
        {{"a", "b"}, {"b", "c"}, ms::Mode::add, {"a", "b", "c"}},
        {{"a", "b"}, {"b", "c"}, ms::Mode::toggle, {"a", "c"}},
        {{"a"}, {}, ms::Mode::toggle, {"a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ms::combine(c.base, c.hits, c.mode), c.expected);
}

TEST(MarqueeSelectionMaths, AutoscrollStepAndClamp) {
    struct Case {
        double pointerY, minY, maxY, band, maxStep, expected;
    } cases[] = {
        {5, 0, 600, 0, 24, 0},          // no band
        {40, 0, 600, 40, 24, 0},        // exactly at the inner border of the top band
        {-30, 0, 600, 40, 24, -24},     // above the visible area: full speed
        {20, 0, 600, 40, 24, -12},
        {580, 0, 600, 40, 24, 12},      // half way into the bottom band
        {590, 0, 600, 40, 24, 18},      // 10 points above the bottom: 24 x 30 / 40
        {900, 0, 600, 40, 24, 24},
        {300, 0, 600, 40, 24, 0},
        {25, 0, 30, 40, 15, -15 * 15.0 / 40},  // the top band covers a short viewport and wins
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ms::autoscrollStep(c.pointerY, c.minY, c.maxY, c.band, c.maxStep), c.expected) << c.pointerY;

    EXPECT_EQ(ms::clampedScrollY(50, 300, 600), 0);
    EXPECT_EQ(ms::clampedScrollY(-10, 3000, 600), 0);
    EXPECT_EQ(ms::clampedScrollY(5000, 3000, 600), 2400);
    EXPECT_EQ(ms::clampedScrollY(1200, 3000, 600), 1200);
}

TEST(GridKeyboardScrollMaths, EdgeAfterAKeyboardMove) {
    using E = gks::Edge;
    struct Case {
        std::optional<std::string> from;
        std::string to;
        long movedBy;
        bool visible;
        std::optional<E> expected;
    } cases[] = {
        {std::string("a"), "b", 0, false, std::nullopt},  // no move, even when off screen
        {std::nullopt, "b", -1, false, E::top},
        {std::string("a"), "b", 4, false, E::bottom},
        {std::string("a"), "b", 4, true, std::nullopt},
        {std::string("b"), "b", 1, false, std::nullopt},  // back onto the same item
    };
    for (const auto& c : cases) EXPECT_EQ(gks::edge(c.from, c.to, c.movedBy, c.visible), c.expected) << c.to;
}
