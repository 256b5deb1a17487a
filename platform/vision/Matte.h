#pragma once

// Values shared by the vision layer: 8-bit RGBA pixels in, grey mattes out. Both are stored
// top row first; a matte holds one value per pixel, 0 (outside) to 1 (inside).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::vision {

// Borrowed 8-bit RGBA pixels (straight or premultiplied alpha; alpha is not read).
struct RGBA8View {
    const std::uint8_t* bytes = nullptr;
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
};

struct Matte {
    int width = 0;
    int height = 0;
    std::vector<float> values;
};

// The image drawn into width x height pixels with area averaging when shrinking (bilinear when
// growing), as floats 0...1 in RGBA order.
std::vector<float> resampledRGBA(const RGBA8View& image, int width, int height);

} // namespace platform::vision
