/*
 * Checks resampling and perspective mapping against results known in advance rather than stored
 * images. The scaling tests build a synthetic source, pass it through one shared helper and
 * compare pixels within a tolerance, while the span and homography tests check returned geometry
 * directly.
 */
#include "platform/image/math/LanczosScale.h"
#include "platform/image/math/PerspectiveTransform.h"
#include "tests/imagemath/PixelBuffers.h"

#include <gtest/gtest.h>

namespace platform::image::math {
namespace {

using testing::Buffer;

Buffer scaled(const Buffer& source, double sx, double sy, int outWidth, int outHeight) {
    Buffer out(outWidth, outHeight);
    lanczosScale(source.constView(), 0, 0, out.view(), 0, 0, sx, sy);
    return out;
}

TEST(LanczosScale, ConstantStaysConstantUpToTheEdges) {
    const Buffer source = testing::constantBuffer(100, 60, {0.3f, 1.5f, -0.2f, 1});
    // Sizes round up, so at 0.37 the 60 rows become 22.2, hence 23. The centre of that last row
    // maps to 22.5 / 0.37, about 60.8, past the source's end, and must still give the constant.
    for (double scale : {0.5, 0.37, 1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const Buffer out = scaled(source, scale, scale, static_cast<int>(std::ceil(100 * scale)), static_cast<int>(std::ceil(60 * scale)));
        EXPECT_LT(testing::maxDifference(out, testing::constantBuffer(out.width, out.height, {0.3f, 1.5f, -0.2f, 1})), 1e-5f);
    }
}

TEST(LanczosScale, ScaleOneIsTheIdentity) {
    const Buffer source = testing::testScene(40, 30);
    EXPECT_LT(testing::maxDifference(scaled(source, 1, 1, 40, 30), source), 1e-6f);
}

TEST(LanczosScale, ShrinkingFiltersFinePatternsToTheirMean) {
    // Alternating columns 0 and 1 halve to 0.5: a point sampler would give all 0 or all 1.
    const Buffer stripes = testing::makeBuffer(100, 60, [](int x, int, int) { return static_cast<float>(x % 2); });
    const Buffer out = scaled(stripes, 0.5, 0.5, 50, 30);
    // Columns well inside the 50-pixel output keep edge handling out of the result.
    for (int x : {10, 25, 40}) EXPECT_NEAR(out.at(x, 15)[0], 0.5f, 0.02f);
}

TEST(LanczosScale, SourceSpanCoversEveryTapRead) {
    // Shrinking by 0.5 reads 6 source pixels each side of the output's footprint.
    const PixelSpan span = lanczosSourceSpan(10, 20, 0.5);
    // Output 10 to 20 at scale 0.5 maps to source 20 to 40, so the span must reach 14 and 46. The
    // width limit of 36 leaves 4 pixels of slack over that 32.
    EXPECT_LE(span.first, 20 - 6);
    EXPECT_GE(span.last, 40 + 6);
    EXPECT_LE(span.last - span.first, 20 + 12 + 4);
}

TEST(PerspectiveTransform, HomographyTakesTheRectanglesCornersOntoTheQuad) {
    const Quad quads[] = {
        {{0, 0}, {40, 0}, {40, 30}, {0, 30}},
        {{5, 2}, {60, -3}, {50, 40}, {-4, 33}},
        {{10, 10}, {30, 12}, {31, 25}, {9, 20}},
    };
    for (const auto& q : quads) {
        const auto h = perspectiveHomography(0, 0, 40, 30, q);
        // Stops the test before an empty result is dereferenced below.
        ASSERT_TRUE(h);
        const std::pair<Point2, Point2> corners[] = {
            {{0, 0}, q.bottomLeft}, {{40, 0}, q.bottomRight}, {{40, 30}, q.topRight}, {{0, 30}, q.topLeft}};
        for (const auto& [from, to] : corners) {
            const Point2 p = applyHomography(*h, from);
            EXPECT_NEAR(p.x, to.x, 1e-9);
            EXPECT_NEAR(p.y, to.y, 1e-9);
        }
    }
    // Three corners on the line y = x leave no invertible mapping, so no homography comes back.
    EXPECT_FALSE(perspectiveHomography(0, 0, 40, 30, {{0, 0}, {10, 10}, {20, 20}, {0, 30}}));
    // A rectangle of zero width is refused even with a valid quad.
    EXPECT_FALSE(perspectiveHomography(0, 0, 0, 30, quads[0]));
}

}  // namespace
}  // namespace platform::image::math
