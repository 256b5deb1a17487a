/*
 * Turns matte values into an opaque grey image by quantising them to 256 levels and repeating each
 * across three channels; a width or height that is not positive gives an empty image.
 */
#include "Tessaly/render/SkySegmenter.h"

#include <algorithm>
#include <cmath>

namespace tessaly::SkySegmenter {

platform::image::Image image(const std::vector<float>& matte, int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const std::size_t n = std::size_t(width) * std::size_t(height);
    std::vector<float> pixels(4 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const float v = i < matte.size() ? matte[i] : 0.0f;
        // 0.5 gives 127.5, which rounds to 128 and is stored as 128/255, about 0.502.
        const float byte = std::clamp(std::round(v * 255.0f), 0.0f, 255.0f); // NaN stays NaN: treat as 0
        const float grey = std::isnan(byte) ? 0.0f : byte / 255.0f;
        pixels[4 * i] = pixels[4 * i + 1] = pixels[4 * i + 2] = grey;
        pixels[4 * i + 3] = 1;
    }
    return platform::image::Image::fromRGBAFloat(width, height, std::move(pixels));
}

} // namespace tessaly::SkySegmenter
