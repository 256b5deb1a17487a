#pragma once

// Pixel maths of the named filters, free of the image graph.
//
// Rules shared by every function in this folder:
// - Pixels are float32 RGBA, not premultiplied, in the working space (linear extended sRGB):
//   values may be negative or above 1 and are never clamped unless a filter says so.
// - Buffers are views: the caller owns the memory. Rows are y-up like the graph: row 0 is the
//   bottom row of the rectangle the view covers. A view's rowStride counts floats.
// - Neighbourhood filters read a source that already holds every pixel they need (the graph
//   grows the region of interest); where a function reads past a buffer's edge it repeats the
//   edge pixels, which is exactly what an image clamped to its extent holds there.
// - Functions run their loops in parallel on the caller's thread pool where the work is large;
//   they keep no state between calls.

#include <cstddef>

namespace platform::image::math {

struct PixelView {
    float* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t rowStride = 0;

    float* row(int y) const { return pixels + static_cast<std::ptrdiff_t>(y) * rowStride; }
    float* at(int x, int y) const { return row(y) + 4 * static_cast<std::ptrdiff_t>(x); }
};

struct ConstPixelView {
    const float* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t rowStride = 0;

    ConstPixelView() = default;
    ConstPixelView(const float* p, int w, int h, std::ptrdiff_t stride)
        : pixels(p), width(w), height(h), rowStride(stride) {}
    ConstPixelView(const PixelView& v) : pixels(v.pixels), width(v.width), height(v.height), rowStride(v.rowStride) {}

    const float* row(int y) const { return pixels + static_cast<std::ptrdiff_t>(y) * rowStride; }
    const float* at(int x, int y) const { return row(y) + 4 * static_cast<std::ptrdiff_t>(x); }
};

struct Vector4 {
    float x = 0, y = 0, z = 0, w = 0;
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
};

struct Point2 {
    double x = 0, y = 0;
};

// Below this alpha a pixel counts as transparent wherever colour is divided by alpha: far under
// what 16-bit output resolves, and large enough that the quotient stays finite.
inline constexpr float kMinimumAlpha = 1e-6f;

// 1 / alpha for dividing colour by alpha; 0 (a transparent result) for an alpha too small,
// negative or not a number.
inline float inverseAlpha(float alpha) { return alpha > kMinimumAlpha ? 1.0f / alpha : 0.0f; }

// Filters whose arithmetic can leave alpha slightly outside 0...1 (recursive filters ring, sums
// round) settle their output here: alpha within 0...1 (NaN to 0), and values too small to be a
// normal float flushed to 0, so that no later division by alpha or denormal arithmetic meets them.
inline void settleAlphaAndDenormals(float* rgba, int count) {
    constexpr float smallest = 1.17549435e-38f; // FLT_MIN
    for (int i = 0; i < 4 * count; ++i) {
        const float v = rgba[i];
        rgba[i] = (v < smallest && v > -smallest) ? 0.0f : v;
    }
    for (int i = 0; i < count; ++i) {
        const float a = rgba[4 * i + 3];
        rgba[4 * i + 3] = a > 0 ? (a < 1 ? a : 1.0f) : 0.0f;
    }
}

// Rec. 709 luma weights of linear sRGB.
inline constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;

}  // namespace platform::image::math
