#pragma once

// The click dispatcher of the gallery's cells: the second click of a double click opens, any
// other click selects. Main thread.

#include <functional>

namespace vodaz {

// `clickCount` is the click count of the event at hand (2 for the second click of a double
// click); 0 means there is no event, which counts as a single click.
void performThumbnailClick(int clickCount, const std::function<void()>& open, const std::function<void()>& select);

} // namespace vodaz
