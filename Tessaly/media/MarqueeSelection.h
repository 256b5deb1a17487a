#pragma once

// Rubber-band selection and keyboard scrolling maths shared by the thumbnail grids. Pure
// functions over an item identifier chosen by the caller (hashable for the marquee operations);
// they hold no state and allocate only their results.
//
// Geometry is in the grid's content coordinates with y growing downwards, so `visibleMinY` is
// the top edge of the visible area. A grid order is a flat list of optional identifiers laid out
// row by row: position p sits in row p / columns and column p % columns; an empty slot pads the
// last row of a section.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/image/Geometry.h"

namespace tessaly {

namespace MarqueeSelection {

using Point = platform::image::Point;
using Rect = platform::image::Rect;

// How a drag combines with the selection that existed before it.
enum class Mode { replace, add, toggle };

template <typename Id, typename Hash = std::hash<Id>>
using IdSet = std::unordered_set<Id, Hash>;

template <typename Id>
using GridOrder = std::vector<std::optional<Id>>;

// The rectangle spanned by the drag's start and the pointer; never of negative size.
inline Rect rect(Point from, Point to) {
    return {std::min(from.x, to.x), std::min(from.y, to.y), std::abs(to.x - from.x), std::abs(to.y - from.y)};
}

// The identifiers whose frame overlaps the rectangle as open intervals on both axes: frames
// that only touch its border are no hits.
template <typename Id, typename Hash = std::hash<Id>>
IdSet<Id, Hash> hits(const Rect& rect, const std::unordered_map<Id, Rect, Hash>& frames) {
    IdSet<Id, Hash> result;
    for (const auto& [id, frame] : frames) {
        if (frame.maxX() > rect.minX() && rect.maxX() > frame.minX() && frame.maxY() > rect.minY() &&
            rect.maxY() > frame.minY())
            result.insert(id);
    }
    return result;
}

// The hits plus every unmeasured item inside their bounding box in rows and columns: a lazy grid
// never lays out rows scrolled past quickly, yet a band across them must select them. Measured
// items were decided by their own hit test and are not added; hits without a position are kept
// but do not widen the box. A column count below 2 counts as 1.
template <typename Id, typename Hash = std::hash<Id>>
IdSet<Id, Hash> fillingGaps(const IdSet<Id, Hash>& hits, const GridOrder<Id>& order,
                            const std::unordered_map<Id, std::size_t, Hash>& index, int columns,
                            const std::function<bool(const Id&)>& measured) {
    const std::size_t cols = columns >= 2 ? std::size_t(columns) : 1;
    std::optional<std::size_t> minPosition, maxPosition, minColumn, maxColumn;
    for (const Id& id : hits) {
        auto found = index.find(id);
        if (found == index.end()) continue;
        const std::size_t position = found->second, column = position % cols;
        minPosition = std::min(minPosition.value_or(position), position);
        maxPosition = std::max(maxPosition.value_or(position), position);
        minColumn = std::min(minColumn.value_or(column), column);
        maxColumn = std::max(maxColumn.value_or(column), column);
    }
    IdSet<Id, Hash> result = hits;
    if (!minPosition) return result;
    for (std::size_t row = *minPosition / cols; row <= *maxPosition / cols; ++row) {
        for (std::size_t column = *minColumn; column <= *maxColumn; ++column) {
            const std::size_t position = row * cols + column;
            if (position >= order.size() || !order[position]) continue;
            if (measured(*order[position])) continue;
            result.insert(*order[position]);
        }
    }
    return result;
}

// The sections one after another, each padded with empty slots up to a full row, so that every
// section starts at column 0. A column count below 2 counts as 1.
template <typename Id>
GridOrder<Id> gridOrder(const std::vector<std::vector<Id>>& sections, int columns) {
    const std::size_t cols = columns >= 2 ? std::size_t(columns) : 1;
    GridOrder<Id> order;
    for (const auto& section : sections) {
        order.insert(order.end(), section.begin(), section.end());
        order.insert(order.end(), (cols - section.size() % cols) % cols, std::nullopt);
    }
    return order;
}

// replace: the hits; add: base and hits; toggle: the symmetric difference.
template <typename Id, typename Hash = std::hash<Id>>
IdSet<Id, Hash> combine(const IdSet<Id, Hash>& base, const IdSet<Id, Hash>& hits, Mode mode) {
    switch (mode) {
    case Mode::replace: return hits;
    case Mode::add: {
        IdSet<Id, Hash> result = base;
        result.insert(hits.begin(), hits.end());
        return result;
    }
    case Mode::toggle: break;
    }
    IdSet<Id, Hash> result = base;
    for (const Id& id : hits) {
        if (!result.erase(id)) result.insert(id);
    }
    return result;
}

// The signed scroll step for a pointer near an edge: growing linearly from 0 at the inner border
// of the band to maxStep at the edge and beyond. The top band wins where the two overlap.
inline double autoscrollStep(double pointerY, double visibleMinY, double visibleMaxY, double band, double maxStep) {
    if (!(band > 0)) return 0;
    if (pointerY < visibleMinY + band) return -maxStep * std::min(1.0, (visibleMinY + band - pointerY) / band);
    if (pointerY > visibleMaxY - band) return maxStep * std::min(1.0, (pointerY - (visibleMaxY - band)) / band);
    return 0;
}

inline double clampedScrollY(double offset, double contentHeight, double visibleHeight) {
    return std::min(std::max(contentHeight - visibleHeight, 0.0), std::max(offset, 0.0));
}

}  // namespace MarqueeSelection

namespace GridKeyboardScroll {

enum class Edge { top, bottom };

// Where to scroll the newly focused cell after the keyboard moved the focus by `movedBy`
// positions: nothing when it is visible or the focus did not move; a missing previous focus
// counts as a move.
template <typename Id>
std::optional<Edge> edge(const std::optional<Id>& from, const Id& to, long movedBy, bool isVisible) {
    if (isVisible || movedBy == 0 || (from && *from == to)) return std::nullopt;
    return movedBy > 0 ? Edge::bottom : Edge::top;
}

}  // namespace GridKeyboardScroll

}  // namespace tessaly
