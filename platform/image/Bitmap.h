#pragma once

// A rendered bitmap: pixels in memory with their format and colour space, top row first.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image/ColorSpace.h"
#include "platform/image/PixelFormat.h"

namespace platform::image {

struct BitmapImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    PixelFormat format = PixelFormat::RGBA8;
    const ColorSpace* colorSpace = nullptr;
    std::size_t bytesPerRow = 0;
    std::vector<std::uint8_t> bytes;

    const std::uint8_t* row(std::int64_t y) const { return bytes.data() + std::size_t(y) * bytesPerRow; }
    // Component c of pixel (x, y), y counted from the top, as a float (8- and 16-bit ones scaled to 0...1).
    float component(std::int64_t x, std::int64_t y, int c) const;
};

} // namespace platform::image
