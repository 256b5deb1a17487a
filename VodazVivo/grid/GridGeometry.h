#pragma once

// Where a thumbnail grid puts its cells: adaptive columns between a minimum and a maximum width,
// rows and columns spaced apart, padding around the content, and optional sections that each
// open with a header and start on a new row. Pure arithmetic over the viewport's size; y grows
// downwards from the top of the content.

#include <optional>
#include <utility>
#include <vector>

#include "platform/image/Geometry.h"

namespace vodaz {

struct GridMetrics {
    double minColumnWidth = 180;
    double maxColumnWidth = 252;
    double cellWidth = 180;  // cells are centred in their column
    double cellHeight = 180;
    double columnSpacing = 12;
    double rowSpacing = 12;
    double paddingLeft = 16;
    double paddingRight = 16;
    double paddingTop = 16;
    double paddingBottom = 16;
    double headerHeight = 0;  // 0: sections have no headers
};

class GridGeometry {
public:
    using Rect = platform::image::Rect;
    using Point = platform::image::Point;

    // `sections` holds each section's item count; items are numbered across sections in order.
    GridGeometry(GridMetrics metrics, double viewportWidth, double viewportHeight, std::vector<int> sections);

    const GridMetrics& metrics() const { return metrics_; }
    int columns() const { return columns_; }
    int itemCount() const { return itemCount_; }
    int sectionCount() const { return int(sections_.size()); }
    double viewportHeight() const { return viewportHeight_; }
    // The whole content, never shorter than the viewport.
    double contentWidth() const { return viewportWidth_; }
    double contentHeight() const { return contentHeight_; }

    Rect cellRect(int item) const;
    Rect headerRect(int section) const;
    int sectionOf(int item) const;
    // The item's position in the grid order, where each section is padded to full rows.
    int gridPosition(int item) const;
    // The item whose cell contains the point, if any.
    std::optional<int> itemAt(Point point) const;
    // The section whose header contains the point, if any (unpinned headers only).
    std::optional<int> headerAt(Point point) const;

    // The items whose rows meet the content band [top, bottom), in order.
    std::vector<int> itemsBetween(double top, double bottom) const;
    // The cells that count as laid out at a scroll offset: those within a row of the viewport.
    std::vector<int> laidOutItems(double scrollY) const;
    // The header shown pinned at the top of the viewport at a scroll offset, with its top in
    // viewport coordinates: the section under the viewport's top keeps its header there until
    // the next section's header pushes it up. None without headers or above the first header.
    std::optional<std::pair<int, double>> pinnedHeader(double scrollY) const;

    // At least half of the cell's height lies in the visible band.
    static bool isHalfVisible(const Rect& cell, double visibleTop, double visibleHeight);
    // The vertical offset that shows the item's cell at the top, bottom or centre of the
    // viewport, clamped to the content; the top keeps clear of a pinned header.
    enum class Anchor { top, bottom, center, nearest };
    double scrollOffsetShowing(int item, Anchor anchor, double scrollY) const;

private:
    struct Section {
        int firstItem = 0;
        int count = 0;
        int firstPosition = 0;  // in the grid order
        double headerTop = 0;
        double rowsTop = 0;
        double bottom = 0;  // below its last row
    };
    double rowPitch() const { return metrics_.cellHeight + metrics_.rowSpacing; }
    double columnX(int column) const;

    GridMetrics metrics_;
    double viewportWidth_ = 0;
    double viewportHeight_ = 0;
    int columns_ = 1;
    double columnWidth_ = 0;
    double gridLeft_ = 0;
    int itemCount_ = 0;
    double contentHeight_ = 0;
    std::vector<Section> sections_;
};

} // namespace vodaz
