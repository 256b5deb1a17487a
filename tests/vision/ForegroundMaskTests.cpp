/*
 * Checks foregroundMask on synthetic pictures painted pixel by pixel from a colour function. A
 * disc on a plain background must give a matte of the picture's size, near 1 inside the disc and
 * near 0 well away from it. Pictures without an object must give an empty result, and a view
 * without pixels must throw, so "nothing found" and "bad input" stay distinct.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "platform/vision/ForegroundMask.h"

using platform::vision::foregroundMask;
using platform::vision::RGBA8View;

namespace {

struct Bitmap {
    int width, height;
    std::vector<std::uint8_t> bytes;
    // Points into `bytes`, so the Bitmap must outlive the view; a temporary lasts until the end of
    // the full expression that makes the call. Rows are packed, hence width * 4 bytes from one to
    // the next.
    RGBA8View view() const { return {bytes.data(), width, height, std::size_t(width) * 4}; }
};

// Calls `colour` once per pixel, row by row from the top, so a function that draws random numbers
// gives the same picture for the same seed.
Bitmap paint(int w, int h, const std::function<std::array<int, 3>(int x, int y)>& colour) {
    Bitmap b{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto c = colour(x, y);
            b.bytes.insert(b.bytes.end(), {std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2]), 255});
        }
    return b;
}

bool inDisc(int x, int y, int cx, int cy, int r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }

} // namespace

TEST(ForegroundMask, FindsADistinctObjectOnAPlainBackground) {
    struct Case {
        const char* name;
        std::array<int, 3> object, background;
    };
    const Case cases[] = {
        {"bright object on grey", {240, 235, 225}, {90, 90, 95}},
        {"dark object on light wall", {30, 25, 20}, {200, 200, 205}},
        {"red object on green", {200, 40, 40}, {60, 140, 60}},
    };
    const int w = 400, h = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = paint(w, h, [&](int x, int y) { return inDisc(x, y, 230, 140, 60) ? c.object : c.background; });
        const auto matte = foregroundMask(image.view());
        // Stops here on an empty result, because the lines below dereference it.
        ASSERT_TRUE(matte.has_value());
        ASSERT_EQ(matte->width, w);
        ASSERT_EQ(matte->height, h);
        auto at = [&](int x, int y) { return matte->values[std::size_t(y) * w + x]; };
        // The probes keep clear of the disc's edge: (270, 150) is about 41 pixels from the centre
        // with a radius of 60, and (100, 140) lies 70 pixels left of the edge.
        EXPECT_GT(at(230, 140), 0.9f);
        EXPECT_GT(at(270, 150), 0.9f);
        EXPECT_LT(at(30, 30), 0.1f);
        EXPECT_LT(at(380, 280), 0.1f);
        EXPECT_LT(at(100, 140), 0.1f);
    }
}

TEST(ForegroundMask, PlainPhotosHaveNoSubject) {
    std::mt19937 random(5);
    std::normal_distribution<float> grain(0, 1.5f);
    const std::pair<const char*, std::function<std::array<int, 3>(int, int)>> cases[] = {
        {"uniform", [](int, int) { return std::array{128, 128, 128}; }},
        {"uniform blue", [](int, int) { return std::array{80, 130, 220}; }},
        {"faint grain", [&](int, int) { int v = 120 + int(std::lround(grain(random))); return std::array{v, v, v}; }},
        {"a backdrop along the frame's edge: sky over ground",
         [](int, int y) { return y < 120 ? std::array{90, 150, 230} : std::array{120, 90, 60}; }},
        {"smooth vertical gradient", [](int, int y) { return std::array{100 + y / 4, 140 + y / 5, 230 - y / 3}; }},
    };
    for (const auto& [name, colour] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(foregroundMask(paint(320, 240, colour).view()).has_value());
    }
    EXPECT_THROW(foregroundMask(RGBA8View{}), std::invalid_argument);
}
