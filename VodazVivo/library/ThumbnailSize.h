#pragma once

// The library grid's thumbnail size, in points, kept in the setting "ThumbnailSize": its range
// and the step of the zoom commands. The grid, the menus and the agent's view tool share it;
// the card's gallery shares the rules with a range of its own.

#include <algorithm>
#include <cmath>
#include <optional>

namespace vodaz::thumbnail_size {

inline constexpr auto key = "ThumbnailSize";
inline constexpr double standard = 180;
inline constexpr double smallest = 110;
inline constexpr double largest = 320;
inline constexpr double step = 30;

// One step larger or smaller, kept within the range.
constexpr double stepped(double size, bool in) {
    return in ? std::min(largest, size + step) : std::max(smallest, size - step);
}

// A stored size within a grid's range; nothing stored, or no finite number, gives its default.
inline double restored(std::optional<double> stored, double minimum, double maximum, double fallback) {
    if (!stored || !std::isfinite(*stored)) return fallback;
    return std::clamp(*stored, minimum, maximum);
}

// How many cells of the size fit a row of the width between the side paddings; at least one.
inline int columns(double width, double sidePadding, double spacing, double size) {
    const double count = std::trunc((width - 2 * sidePadding + spacing) / (size + spacing));
    return count >= 1 ? int(count) : 1;
}

} // namespace vodaz::thumbnail_size
