/*
 * Turns a stored RGBA float image upright for its EXIF orientation, building a new buffer by
 * looking up, for each shown pixel, the stored one it comes from. Rows are filled in parallel,
 * since none writes into another's range.
 */
#include "platform/codecs/CodecDetail.h"
#include "platform/memory/LargeBuffer.h"

#include <tbb/parallel_for.h>

#include <algorithm>

namespace platform::codecs::detail {

std::vector<float> oriented(std::vector<float> rgba, int& width, int& height, int orientation) {
    if (orientation <= 1 || orientation > 8) {
        return rgba;
    }
    const int ws = width;
    const int hs = height;
    // Orientations 5 to 8 exchange the axes, so a 3 by 2 image comes out 2 by 3; for 6, the shown
    // (0, 0) reads the stored (0, 1), the bottom left pixel.
    const bool swap = orientation >= 5;
    const int wd = swap ? hs : ws;
    const int hd = swap ? ws : hs;
    std::vector<float> out = memory::largeVector<float>(rgba.size());
    tbb::parallel_for(0, hd, [&](int dy) {
        for (int dx = 0; dx < wd; ++dx) {
            // The stored pixel shown at (dx, dy) for each EXIF orientation.
            int sx = dx, sy = dy;
            switch (orientation) {
            case 2: sx = ws - 1 - dx; break;
            case 3: sx = ws - 1 - dx; sy = hs - 1 - dy; break;
            case 4: sy = hs - 1 - dy; break;
            case 5: sx = dy; sy = dx; break;
            case 6: sx = dy; sy = hs - 1 - dx; break;
            case 7: sx = ws - 1 - dy; sy = hs - 1 - dx; break;
            case 8: sx = ws - 1 - dy; sy = dx; break;
            default: break;
            }
            const float* from = rgba.data() + (static_cast<std::size_t>(sy) * ws + sx) * 4;
            std::copy(from, from + 4, out.data() + (static_cast<std::size_t>(dy) * wd + dx) * 4);
        }
    });
    width = wd;
    height = hd;
    return out;
}

} // namespace platform::codecs::detail
