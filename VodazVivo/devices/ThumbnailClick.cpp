/*
 * Runs one callback per click: open for counts above one, otherwise select.
 */
#include "VodazVivo/devices/ThumbnailClick.h"

namespace vodaz {

void performThumbnailClick(int clickCount, const std::function<void()>& open, const std::function<void()>& select) {
    if (clickCount > 1)
        open();
    else
        select();
}

} // namespace vodaz
