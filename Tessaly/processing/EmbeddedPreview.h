#pragma once

// The preview picture a camera embeds in its RAW file, as LibRaw finds it, and the pixel move
// that turns it upright.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace tessaly {

struct EmbeddedPreview {
    // Either the bytes of a JPEG file, or 8-bit RGB pixels (rows from the top) of width x height.
    std::vector<std::uint8_t> jpeg;
    std::vector<std::uint8_t> rgb;
    int width = 0;
    int height = 0;
    // LibRaw's flip code of the photo: 3 half turn, 5 quarter turn counter-clockwise, 6 clockwise.
    int flip = 0;

    // Nothing when the file has no preview LibRaw can read.
    static std::optional<EmbeddedPreview> of(const std::vector<std::uint8_t>& bytes);
};

// Pixels of `components` values each, rows from the top, moved as the flip code says; width and
// height become the upright ones.
template <typename T>
std::vector<T> flipped(const std::vector<T>& in, int& width, int& height, int components, int flip) {
    if (flip != 3 && flip != 5 && flip != 6) return in;
    const int w = width, h = height;
    const bool swap = flip != 3;
    const int ow = swap ? h : w;
    std::vector<T> out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int tx = x, ty = y;
            if (flip == 3) tx = w - 1 - x, ty = h - 1 - y;
            if (flip == 6) tx = h - 1 - y, ty = x;
            if (flip == 5) tx = y, ty = w - 1 - x;
            std::copy_n(&in[(std::size_t(y) * w + x) * components], components,
                        &out[(std::size_t(ty) * ow + tx) * components]);
        }
    if (swap) std::swap(width, height);
    return out;
}

} // namespace tessaly
