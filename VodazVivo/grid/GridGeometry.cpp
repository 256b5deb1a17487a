/*
 * Turns a viewport size, metrics and section counts into the positions of cells and headers. The
 * constructor does the layout once, stacking sections from top to bottom and recording where each
 * starts, both in pixels and in item numbers; the other methods read those records and change
 * nothing. Lookups by item or scroll offset search the sections by their ascending starts, while
 * lookups by point first narrow to a band of rows. Results are in content coordinates, except the
 * pinned header's top, which is relative to the viewport.
 */
#include "VodazVivo/grid/GridGeometry.h"

#include <algorithm>
#include <cmath>

namespace vodaz {

GridGeometry::GridGeometry(GridMetrics metrics, double viewportWidth, double viewportHeight, std::vector<int> sections)
    : metrics_(metrics), viewportWidth_(std::max(0.0, viewportWidth)), viewportHeight_(std::max(0.0, viewportHeight)) {
    const double available = std::max(0.0, viewportWidth_ - metrics_.paddingLeft - metrics_.paddingRight);
    // One spacing is added to the available width because n columns have only n - 1 gaps. With the
    // default metrics and a width of 800, (768 + 12) / 192 gives 4 columns; a very narrow viewport
    // still gets one.
    columns_ = std::max(1, int(std::trunc((available + metrics_.columnSpacing) /
                                          (metrics_.minColumnWidth + metrics_.columnSpacing))));
    // Columns share the leftover width up to the maximum, and what remains centres the grid. At a
    // width of 300 the single column is cut from 268 to 252 and the grid starts at 16 + 8 = 24.
    columnWidth_ = std::clamp((available - (columns_ - 1) * metrics_.columnSpacing) / columns_, 0.0,
                              metrics_.maxColumnWidth);
    const double gridWidth = columns_ * columnWidth_ + (columns_ - 1) * metrics_.columnSpacing;
    gridLeft_ = metrics_.paddingLeft + std::max(0.0, (available - gridWidth) / 2);

    double y = metrics_.paddingTop;
    int position = 0;
    for (std::size_t s = 0; s < sections.size(); ++s) {
        Section section;
        section.firstItem = itemCount_;
        section.count = std::max(0, sections[s]);
        section.firstPosition = position;
        section.headerTop = y;
        y += metrics_.headerHeight;
        section.rowsTop = y;
        // Rounds up to full rows: 10 items in 4 columns take 3 rows, so the next section's
        // positions start 12 further on.
        const int rows = (section.count + columns_ - 1) / columns_;
        if (rows > 0) y += rows * rowPitch() - metrics_.rowSpacing;
        section.bottom = y;
        if (rows > 0 && s + 1 < sections.size()) y += metrics_.rowSpacing;
        itemCount_ += section.count;
        position += rows * columns_;
        sections_.push_back(section);
    }
    contentHeight_ = std::max(viewportHeight_, y + metrics_.paddingBottom);
}

double GridGeometry::columnX(int column) const {
    return gridLeft_ + column * (columnWidth_ + metrics_.columnSpacing);
}

int GridGeometry::sectionOf(int item) const {
    // An empty section has the same firstItem as the one after it, and upper_bound steps past
    // both. For counts 3, 0, 2 the starts are 0, 3, 3, so item 3 lands in the last section and not
    // in the empty one.
    auto after = std::upper_bound(sections_.begin(), sections_.end(), item,
                                  [](int value, const Section& section) { return value < section.firstItem; });
    return std::max(0, int(after - sections_.begin()) - 1);
}

int GridGeometry::gridPosition(int item) const {
    const Section& section = sections_[std::size_t(sectionOf(item))];
    return section.firstPosition + (item - section.firstItem);
}

GridGeometry::Rect GridGeometry::cellRect(int item) const {
    if (item < 0 || item >= itemCount_) return {};
    const Section& section = sections_[std::size_t(sectionOf(item))];
    const int index = item - section.firstItem, row = index / columns_, column = index % columns_;
    return {columnX(column) + (columnWidth_ - metrics_.cellWidth) / 2, section.rowsTop + row * rowPitch(),
            metrics_.cellWidth, metrics_.cellHeight};
}

GridGeometry::Rect GridGeometry::headerRect(int section) const {
    if (section < 0 || section >= sectionCount() || metrics_.headerHeight <= 0) return {};
    return {0, sections_[std::size_t(section)].headerTop, viewportWidth_, metrics_.headerHeight};
}

std::vector<int> GridGeometry::itemsBetween(double top, double bottom) const {
    std::vector<int> items;
    for (const Section& section : sections_) {
        if (section.count == 0 || section.bottom <= top || section.rowsTop >= bottom) continue;
        const int rows = (section.count + columns_ - 1) / columns_;
        // The first row is the first whose bottom edge lies below `top`, the last one the last
        // whose top edge lies above `bottom`. With rows starting at 16, cells 180 high and a pitch
        // of 192, a `top` of 196 skips row 0, which ends exactly there.
        const int firstRow =
            std::max(0, int(std::floor((top - section.rowsTop - metrics_.cellHeight) / rowPitch())) + 1);
        const int lastRow = std::min(rows - 1, int(std::ceil((bottom - section.rowsTop) / rowPitch())) - 1);
        for (int row = firstRow; row <= lastRow; ++row) {
            for (int column = 0; column < columns_; ++column) {
                const int index = row * columns_ + column;
                if (index < section.count) items.push_back(section.firstItem + index);
            }
        }
    }
    return items;
}

std::vector<int> GridGeometry::laidOutItems(double scrollY) const {
    return itemsBetween(scrollY - rowPitch(), scrollY + viewportHeight_ + rowPitch());
}

std::optional<int> GridGeometry::itemAt(Point point) const {
    // The band needs some height, since a row that starts exactly at its end is left out.
    for (int item : itemsBetween(point.y, point.y + 1e-9)) {
        if (cellRect(item).contains(point)) return item;
    }
    return std::nullopt;
}

std::optional<int> GridGeometry::headerAt(Point point) const {
    for (int s = 0; s < sectionCount(); ++s) {
        if (headerRect(s).contains(point)) return s;
    }
    return std::nullopt;
}

std::optional<std::pair<int, double>> GridGeometry::pinnedHeader(double scrollY) const {
    if (metrics_.headerHeight <= 0 || sections_.empty()) return std::nullopt;
    auto after = std::upper_bound(sections_.begin(), sections_.end(), scrollY,
                                  [](double value, const Section& section) { return value < section.headerTop; });
    if (after == sections_.begin()) return std::nullopt;
    const int section = int(after - sections_.begin()) - 1;
    double top = 0;
    // The next header pushes this one up once they would overlap: with a height of 30, a next
    // header at 500 and a scroll offset of 480, the top is -10.
    if (after != sections_.end()) top = std::min(0.0, after->headerTop - scrollY - metrics_.headerHeight);
    return std::pair{section, top};
}

bool GridGeometry::isHalfVisible(const Rect& cell, double visibleTop, double visibleHeight) {
    if (cell.height <= 0) return false;
    const double shown = std::min(cell.maxY(), visibleTop + visibleHeight) - std::max(cell.minY(), visibleTop);
    return shown >= cell.height * 0.5;
}

double GridGeometry::scrollOffsetShowing(int item, Anchor anchor, double scrollY) const {
    const Rect cell = cellRect(item);
    const double top = cell.minY() - metrics_.headerHeight, bottom = cell.maxY() - viewportHeight_;
    double target = scrollY;
    switch (anchor) {
    case Anchor::top: target = top; break;
    case Anchor::bottom: target = bottom; break;
    case Anchor::center: target = cell.midY() - viewportHeight_ / 2; break;
    // A cell that is already clear of the header and the bottom edge leaves the offset alone. The
    // top is tested first, so it wins when the cell doesn't fit.
    case Anchor::nearest:
        if (top < scrollY)
            target = top;
        else if (bottom > scrollY)
            target = bottom;
        break;
    }
    return std::clamp(target, 0.0, std::max(0.0, contentHeight_ - viewportHeight_));
}

} // namespace vodaz
