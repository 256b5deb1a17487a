#include "VodazVivo/grid/GridGeometry.h"
#include "VodazVivo/devices/ThumbnailClick.h"

#include <gtest/gtest.h>

using vodaz::GridGeometry;
using vodaz::GridMetrics;

namespace {

// The library grid's spacing: 12 between cells, 16 around, columns from size to 1.4 x size.
GridMetrics libraryMetrics(double size) {
    GridMetrics metrics;
    metrics.minColumnWidth = metrics.cellWidth = metrics.cellHeight = size;
    metrics.maxColumnWidth = 1.4 * size;
    return metrics;
}

} // namespace

TEST(GridGeometry, ColumnsFromWidthAndSize) {
    struct Case {
        double width, size;
        int columns;
    } cases[] = {{800, 180, 4}, {800, 110, 6}, {800, 320, 2}, {100, 180, 1}, {0, 180, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(GridGeometry(libraryMetrics(c.size), c.width, 600, {10}).columns(), c.columns) << c.width << " " << c.size;
}

TEST(GridGeometry, CellsContentAndLaidOutRows) {
    // 800 wide, 4 columns of 183 (768 - 36 over 4), cells of 180 centred in them.
    GridGeometry geometry(libraryMetrics(180), 800, 500, {10});
    EXPECT_EQ(geometry.cellRect(0), (GridGeometry::Rect{17.5, 16, 180, 180}));
    EXPECT_EQ(geometry.cellRect(5), (GridGeometry::Rect{17.5 + 195, 16 + 192, 180, 180}));
    EXPECT_EQ(geometry.contentHeight(), 16 + 3 * 192 - 12 + 16);
    EXPECT_EQ(GridGeometry(libraryMetrics(180), 800, 600, {2}).contentHeight(), 600);  // at least the viewport
    EXPECT_EQ(geometry.itemAt({100, 100}), 0);
    EXPECT_FALSE(geometry.itemAt({100, 200}));  // in the row spacing

    // The viewport shows rows 0-2 at offset 100; a row more each way counts as laid out.
    GridGeometry tall(libraryMetrics(180), 800, 300, {40});
    const auto laidOut = tall.laidOutItems(250);
    EXPECT_EQ(laidOut.front(), 0);
    EXPECT_EQ(laidOut.back(), 4 * 4 - 1);  // rows 0-3: [250 - 192, 550 + 192) meets rows up to 3

    EXPECT_TRUE(GridGeometry::isHalfVisible({0, 0, 100, 100}, 50, 300));
    EXPECT_FALSE(GridGeometry::isHalfVisible({0, 0, 100, 100}, 51, 300));
    EXPECT_TRUE(GridGeometry::isHalfVisible({0, 250, 100, 100}, 0, 300));
    EXPECT_FALSE(GridGeometry::isHalfVisible({0, 0, 0, 0}, 0, 300));
}

TEST(GridGeometry, SectionsAndPinnedHeaders) {
    GridMetrics metrics = libraryMetrics(100);
    metrics.maxColumnWidth = 100;
    metrics.columnSpacing = metrics.rowSpacing = 10;
    metrics.paddingTop = metrics.paddingBottom = 10;
    metrics.headerHeight = 30;
    GridGeometry geometry(metrics, 32 + 320, 200, {4, 3});
    ASSERT_EQ(geometry.columns(), 3);
    EXPECT_EQ(geometry.gridPosition(3), 3);
    EXPECT_EQ(geometry.gridPosition(4), 6);
    EXPECT_EQ(geometry.sectionOf(3), 0);
    EXPECT_EQ(geometry.sectionOf(4), 1);
    // Header 0 at 10, rows at 40 and 150; header 1 at 260, its row at 290.
    EXPECT_EQ(geometry.headerRect(1).minY(), 260);
    EXPECT_EQ(geometry.cellRect(4).minY(), 290);
    EXPECT_EQ(geometry.contentHeight(), 290 + 100 + 10);

    struct Case {
        double scrollY;
        std::optional<std::pair<int, double>> pinned;
    } cases[] = {{0, std::nullopt}, {10, std::pair{0, 0.0}}, {100, std::pair{0, 0.0}},
                 {240, std::pair{0, -10.0}}, {260, std::pair{1, 0.0}}, {300, std::pair{1, 0.0}}};
    for (const auto& c : cases) EXPECT_EQ(geometry.pinnedHeader(c.scrollY), c.pinned) << c.scrollY;

    // Scrolling an item to the top keeps it clear of the pinned header.
    EXPECT_EQ(geometry.scrollOffsetShowing(3, GridGeometry::Anchor::top, 0), 150 - 30);
    EXPECT_EQ(geometry.scrollOffsetShowing(6, GridGeometry::Anchor::bottom, 0), 390 - 200);
    EXPECT_EQ(geometry.scrollOffsetShowing(6, GridGeometry::Anchor::center, 0), 200);  // clamped to the end

    // Empty sections take no rows; empty with sections skipped in numbering.
    GridGeometry gaps(metrics, 352, 200, {0, 2, 0, 1});
    EXPECT_EQ(gaps.sectionOf(0), 1);
    EXPECT_EQ(gaps.sectionOf(2), 3);
    EXPECT_EQ(gaps.gridPosition(2), 3);
}

TEST(ThumbnailClick, OnlyASecondClickOpens) {
    struct Case {
        int clickCount;
        const char* expected;
    } cases[] = {{0, "select"}, {1, "select"}, {2, "open"}, {3, "open"}};
    for (const auto& c : cases) {
        std::string ran;
        vodaz::performThumbnailClick(c.clickCount, [&] { ran += "open"; }, [&] { ran += "select"; });
        EXPECT_EQ(ran, c.expected) << c.clickCount;
    }
}
