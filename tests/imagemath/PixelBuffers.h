#pragma once

// Small owned RGBA buffers for the pixel-maths tests.

#include "platform/image/math/PixelMath.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform::image::math::testing {

struct Buffer {
    int width = 0, height = 0;
    std::vector<float> data;

    Buffer(int w, int h) : width(w), height(h), data(4 * static_cast<std::size_t>(w) * h, 0.0f) {}

    PixelView view() { return {data.data(), width, height, 4 * static_cast<std::ptrdiff_t>(width)}; }
    ConstPixelView constView() const { return {data.data(), width, height, 4 * static_cast<std::ptrdiff_t>(width)}; }
    float* at(int x, int y) { return &data[4 * (static_cast<std::size_t>(y) * width + x)]; }
    const float* at(int x, int y) const { return &data[4 * (static_cast<std::size_t>(y) * width + x)]; }
};

// A buffer whose pixel (x, y) is f(x, y, channel).
inline Buffer makeBuffer(int w, int h, const std::function<float(int, int, int)>& f) {
    Buffer b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) b.at(x, y)[c] = f(x, y, c);
    return b;
}

inline Buffer constantBuffer(int w, int h, Vector4 value) {
    return makeBuffer(w, h, [&](int, int, int c) { return value[c]; });
}

// Deterministic noise in [0, 1) from a pixel position and channel.
inline float hashNoise(int x, int y, int c) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                      static_cast<std::uint32_t>(c) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<float>(h & 0xffffff) / 16777216.0f;
}

// Sharp edges, a smooth ramp and noise: a scene in which blurs and resamplers differ visibly.
inline Buffer testScene(int w, int h) {
    return makeBuffer(w, h, [&](int x, int y, int c) {
        const float block = ((x / 17 + y / 13) % 2) ? 1.0f : 0.0f;
        const float ramp = static_cast<float>(x + 2 * y) / static_cast<float>(w + 2 * h);
        return c == 3 ? 1.0f : 0.5f * block + 0.3f * ramp + 0.2f * hashNoise(x, y, c);
    });
}

inline float maxDifference(const Buffer& a, const Buffer& b) {
    float m = 0;
    for (std::size_t i = 0; i < a.data.size(); ++i) m = std::max(m, std::fabs(a.data[i] - b.data[i]));
    return m;
}

}  // namespace platform::image::math::testing
