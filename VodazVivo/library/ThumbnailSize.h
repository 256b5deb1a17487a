#pragma once

// The library grid's thumbnail size, in points, kept in the setting "ThumbnailSize": its range
// and the step of the zoom commands. The grid, the menus and the agent's view tool share it.

#include <algorithm>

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

} // namespace vodaz::thumbnail_size
