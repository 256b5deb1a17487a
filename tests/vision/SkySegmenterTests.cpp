/*
 * Feeds SkySegmenter painted float RGBA frames and checks the matte it returns, a row-major array
 * with one value per pixel, 1 for sky and 0 for the rest. Smooth blue or bright grey at the top
 * stands for sky, a strong checker for ground. The cases cover a plain horizon, frames that are
 * sky throughout or not at all, gaps inside the sky, and the dilation step on its own. Colours
 * come from functions of the position, so the frames are the same on every run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "platform/vision/SkySegmenter.h"

namespace SkySegmenter = platform::vision::SkySegmenter;

namespace {

struct RGB {
    float r, g, b;
};

std::vector<float> paint(int w, int h, const std::function<RGB(int x, int y)>& colour) {
    std::vector<float> pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const RGB c = colour(x, y);
            pixels.insert(pixels.end(), {c.r, c.g, c.b, 1});
        }
    return pixels;
}

constexpr RGB blue{0.35f, 0.55f, 0.9f};

// Deterministic strong texture: a checker of dark and mid grey-brown.
RGB rough(int x, int y) { return (x + y) % 2 ? RGB{0.1f, 0.08f, 0.05f} : RGB{0.5f, 0.4f, 0.3f}; }

float at(const std::vector<float>& matte, int w, int x, int y) { return matte[std::size_t(y) * w + x]; }

} // namespace

TEST(SkySegmenter, BlueSkyOverTexturedGround) {
    const int w = 40, h = 30;
    const auto matte = SkySegmenter::segment(paint(w, h, [](int x, int y) { return y < 15 ? blue : rough(x, y); }), w, h);
    ASSERT_EQ(matte.size(), std::size_t(w * h));
    // The ground starts at row 15. Rows 12 to 17 are left unchecked, so the width of the
    // transition is not pinned down, but the values beyond it must hold in every column, the
    // frame's edges included.
    for (int x = 0; x < w; ++x) {
        EXPECT_FLOAT_EQ(at(matte, w, x, 0), 1) << x;
        EXPECT_FLOAT_EQ(at(matte, w, x, 11), 1) << x;
        EXPECT_FLOAT_EQ(at(matte, w, x, 18), 0) << x;
        EXPECT_FLOAT_EQ(at(matte, w, x, h - 1), 0) << x;
    }
}

TEST(SkySegmenter, WholeFrameCases) {
    struct Case {
        const char* name;
        std::function<RGB(int, int)> colour;
        // A negative number marks a frame with both sky and ground, which is probed at two points
        // instead.
        float expected; // every value of the matte
    };
    const Case cases[] = {
        {"uniform blue: the closing restores the textured border ring", [](int, int) { return blue; }, 1},
        {"foliage on top gives no seed", [](int, int) { return RGB{0.2f, 0.6f, 0.15f}; }, 0},
        {"textured top gives no seed", rough, 0},
        // Overcast: grey, low saturation, found through brightness alone (above 1.05 x the median).
        {"bright grey overcast over darker ground",
         [](int, int y) { return y < 10 ? RGB{0.85f, 0.85f, 0.86f} : RGB{0.2f, 0.2f, 0.2f}; }, -1},
    };
    // With 24 rows, 14 are dark in the overcast case, so the median brightness of the frame is
    // about 0.2 and 1.05 times that about 0.21, far below the 0.85 of the sky. A lower `h` could
    // move the median into the sky.
    const int w = 32, h = 24;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto matte = SkySegmenter::segment(paint(w, h, c.colour), w, h);
        if (c.expected >= 0) {
            for (float v : matte) ASSERT_FLOAT_EQ(v, c.expected);
        } else {
            EXPECT_FLOAT_EQ(at(matte, w, 10, 2), 1);
            EXPECT_FLOAT_EQ(at(matte, w, 10, 20), 0);
        }
    }
    // A frame without pixels is valid and gives an empty matte, whereas a buffer of the wrong
    // length throws: 10 floats where 4 x 4 x 4 = 64 are needed.
    EXPECT_TRUE(SkySegmenter::segment({}, 0, 5).empty());
    EXPECT_THROW(SkySegmenter::segment(std::vector<float>(10), 4, 4), std::invalid_argument);
}

TEST(SkySegmenter, GapsInSkyRows) {
    // A blue sky, 64 wide, with dark textured blobs in row band 6..8 at several widths and places.
    const int w = 64, h = 20;
    struct Gap {
        // Half-open range: {10, 13} covers columns 10, 11 and 12. The two edge gaps are as narrow
        // as the bird, so their position alone decides that they stay open, and {30, 46} is
        // exactly 16 wide, the first width that is refused.
        int x0, x1;
        bool filled;
    };
    const Gap gaps[] = {
        {10, 13, true},  // a distant bird of 3 pixels
        {30, 46, false}, // w / 4 = 16 pixels or more: never filled
        {0, 3, false},   // touching the left edge
        {61, 64, false}, // touching the right edge
    };
    for (const auto& gap : gaps) {
        SCOPED_TRACE(testing::Message() << gap.x0 << ".." << gap.x1);
        const auto pixels = paint(w, h, [&](int x, int y) {
            if (y >= 6 && y <= 8 && x >= gap.x0 && x < gap.x1) return rough(x, y);
            return y < 14 ? blue : rough(x, y);
        });
        const auto matte = SkySegmenter::segment(pixels, w, h);
        // Row 7 is the middle of the band, so the probe sits at the blob's centre: column 11 for
        // the bird, 38 for the wide gap, 1 and 62 at the edges.
        const int middle = (gap.x0 + gap.x1) / 2;
        if (gap.filled)
            EXPECT_GT(at(matte, w, middle, 7), 0.99f);
        else
            EXPECT_LT(at(matte, w, middle, 7), 0.5f);
    }
}

TEST(SkySegmenter, DilationClipsToTheFrame) {
    const int w = 5, h = 4;
    std::vector<std::uint8_t> flags(w * h, 0);
    flags[0] = 1;          // top-left corner
    // Index 14 is the last of its row and index 15 starts the next one, so growth that ignored the
    // row's end would set the first pixel of the bottom row. The expected block also includes
    // diagonal neighbours: a radius of 1 covers a square.
    flags[2 * w + 4] = 1;  // right edge, third row
    const auto grown = SkySegmenter::dilate(flags, w, h, 1);
    const std::vector<std::uint8_t> expected = {
        1, 1, 0, 0, 0, //
        1, 1, 0, 1, 1, //
        0, 0, 0, 1, 1, //
        0, 0, 0, 1, 1, //
    };
    EXPECT_EQ(grown, expected);
    EXPECT_EQ(SkySegmenter::dilate(flags, w, h, 0), flags);
}
