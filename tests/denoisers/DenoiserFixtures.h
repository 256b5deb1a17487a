/*
 * Builds gradient images, reads images back as floats through the shared render context, and makes
 * a NoiseReduction by letting the caller edit a default one.
 */
#pragma once

// Images and settings shared by the denoiser tests.

#include <functional>
#include <vector>

#include "Tessaly/render/RenderContext.h"
#include "platform/image/Image.h"
#include "recipe/Adjustments.h"

namespace vodaz::testing {

using platform::image::Image;
using veldra::NoiseReduction;

inline std::vector<float> render(const Image& image) {
    const auto rect = *image.extent().integral();
    return tessaly::RenderContext::shared()->context().renderFloat(image, rect);
}

// Red grows by 0.001 per column, so a picture shifted by a single pixel differs measurably from
// the original.
inline Image ramp(int width, int height) {
    std::vector<float> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.insert(pixels.end(), {0.01f + 0.001f * x, 0.02f + 0.0005f * x + 0.001f * y, 0.3f, 1});
    return Image::fromRGBAFloat(width, height, std::move(pixels));
}

inline NoiseReduction settings(std::function<void(NoiseReduction&)> change) {
    NoiseReduction s;
    change(s);
    return s;
}

} // namespace vodaz::testing
