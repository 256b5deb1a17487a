// The geometry stage on images whose every pixel tells where it came from.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "StageFixtures.h"
#include "Tessaly/render/GeometryStage.h"

using namespace tessaly;
using namespace stagetest;
using platform::image::Point;
using platform::image::Rect;
using platform::image::Size;
using veldra::Geometry;
using veldra::NormalizedRect;
using veldra::Perspective;

namespace {

// A source pixel at column c, row r lands at column height - 1 - r, row c, so the sides swap. A 5
// x 3 grid becomes 3 x 5, and its top-left pixel ends at (2, 0), the top right. The lambda runs
// the mapping backwards because it is asked for the value of a target pixel.
Grid turnedClockwise(const Grid& g) {
    return makeGrid(g.height, g.width, [&](int c, int r) { return g.at(r, g.height - 1 - c); });
}
Grid mirroredLeftRight(const Grid& g) {
    return makeGrid(g.width, g.height, [&](int c, int r) { return g.at(g.width - 1 - c, r); });
}
Grid mirroredTopBottom(const Grid& g) {
    return makeGrid(g.width, g.height, [&](int c, int r) { return g.at(c, g.height - 1 - r); });
}

// ASSERT needs a void function and leaves only this helper, so a caller goes on with its next
// check after a mismatch. The sizes are compared first because the loops index both grids by the
// expected size. Alpha is compared like the colour channels.
void expectSameGrid(const Grid& actual, const Grid& expected, float tolerance = 1e-4f) {
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    for (int r = 0; r < expected.height; ++r)
        for (int c = 0; c < expected.width; ++c)
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR(actual.at(c, r)[k], expected.at(c, r)[k], tolerance) << "column " << c << " row " << r;
}

// A lazy uniform image of that size: big frames without pixels in memory.
Image frame(double width, double height, Point origin = {}) {
    // The crop gives the endless constant colour its size, so the image's description already
    // holds one "crop" node before the stage touches it. Tests that count or index crop nodes must
    // allow for that.
    return Image::constantColor({0.5f, 0.5f, 0.5f, 1}).cropped(Rect{origin.x, origin.y, width, height});
}

// The intensity-weighted centre (as seen, y down) of a bright line, column by column or row by row.
std::vector<std::pair<double, double>> lineCentres(const Grid& g, bool alongColumns) {
    // With alongColumns a column yields a centre measured in rows, which suits a roughly
    // horizontal line; otherwise a row yields one measured in columns. Only the first channel is
    // weighed, and j + 0.5 is the pixel's middle: a line spread evenly over rows 50 and 51 gives
    // 0.5 x 50.5 + 0.5 x 51.5 = 51.
    std::vector<std::pair<double, double>> centres;
    const int outer = alongColumns ? g.width : g.height, inner = alongColumns ? g.height : g.width;
    for (int i = 0; i < outer; ++i) {
        double sum = 0, weighted = 0;
        for (int j = 0; j < inner; ++j) {
            const RGBA& p = alongColumns ? g.at(i, j) : g.at(j, i);
            sum += p[0];
            weighted += p[0] * (j + 0.5);
        }
        // Columns or rows that the line hardly touches are dropped, which also keeps a zero sum
        // out of the division.
        if (sum > 0.5) centres.push_back({i + 0.5, weighted / sum});
    }
    return centres;
}

// Largest distance of the points from their least-squares line, and its slope.
std::pair<double, double> lineFit(const std::vector<std::pair<double, double>>& points) {
    // The points need at least two different x values, or the slope's denominator is zero. For (0,
    // 0), (1, 2), (2, 4) the slope is (3 x 10 - 3 x 6) / (3 x 5 - 3 x 3) = 2 and the intercept 0.
    double n = double(points.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (auto [x, y] : points) sx += x, sy += y, sxx += x * x, sxy += x * y;
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / n;
    double worst = 0;
    // The distance is taken along y, not at right angles to the line. Without points worst stays
    // 0, so a small value alone does not prove that a line was found.
    for (auto [x, y] : points) worst = std::max(worst, std::fabs(y - (slope * x + intercept)));
    return {worst, slope};
}

}  // namespace

TEST(GeometryStage, NeutralGeometryReturnsTheVeryImageAndAspectAloneMovesItToTheOrigin) {
    // The origin is off zero so that an image left alone can be told from one moved to (0, 0).
    const Image image = imageOf(coordinateGrid(5, 4), Point{7, -3});
    EXPECT_EQ(GeometryStage::apply(image, Geometry{}), image);

    Geometry free;
    // A free ratio leaves the pixels as they are, yet the geometry no longer counts as neutral, so
    // the result is moved to start at (0, 0).
    free.aspectRatio = veldra::AspectRatio::free();
    const Image moved = GeometryStage::apply(image, free);
    EXPECT_EQ(moved.extent(), (Rect{0, 0, 5, 4}));
    expectSameGrid(render(moved), coordinateGrid(5, 4));
}

TEST(GeometryStage, QuarterTurnsAndMirrorsMoveEveryPixelWhereItIsSeen) {
    // Unequal sides make a missing quarter turn show up as a wrong size, before pixels are
    // compared.
    const Grid source = coordinateGrid(5, 3);
    struct Case {
        std::int64_t turns;
        bool flipHorizontal, flipVertical;
        // The same turn counted clockwise from 0 to 3: -1 becomes 3, and 5 becomes 1 because four
        // turns cancel out.
        int clockwiseTurns;
    };
    const Case cases[] = {{1, false, false, 1}, {-1, false, false, 3}, {3, false, false, 3}, {2, false, false, 2},
                          {-2, false, false, 2}, {5, false, false, 1}, {0, true, false, 0},  {0, false, true, 0},
                          {1, true, false, 1},   {3, true, true, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "turns " << c.turns << " flips " << c.flipHorizontal << c.flipVertical);
        Geometry geometry;
        geometry.quarterTurns = c.turns;
        geometry.flipHorizontal = c.flipHorizontal;
        geometry.flipVertical = c.flipVertical;
        Grid expected = source;
        // Turns come before mirrors, and the order matters for odd turns. With one turn and a
        // left-right flip, the source's top-left pixel goes to (2, 0) and then to (0, 0); flipping
        // first would bring it to (2, 4).
        for (int i = 0; i < c.clockwiseTurns; ++i) expected = turnedClockwise(expected);
        if (c.flipHorizontal) expected = mirroredLeftRight(expected);
        if (c.flipVertical) expected = mirroredTopBottom(expected);

        const Image result = GeometryStage::apply(imageOf(source, Point{2, 9}), geometry);
        EXPECT_EQ(result.extent().origin(), (Point{0, 0}));
        expectSameGrid(render(result), expected);
    }

    Geometry four;
    four.quarterTurns = 4;
    four.aspectRatio = veldra::AspectRatio::free();
    expectSameGrid(render(GeometryStage::apply(imageOf(source), four)), source);
}

TEST(GeometryStage, QuarterTurnOfALargeFrameSwapsItsSides) {
    Geometry geometry;
    geometry.quarterTurns = 1;
    EXPECT_EQ(GeometryStage::apply(frame(6000, 4000), geometry).extent(), (Rect{0, 0, 4000, 6000}));
    EXPECT_EQ(uncroppedSize(Size{6000, 4000}, geometry), (Size{4000, 6000}));
    // Three turns back equal one turn forward, so the sides swap; the two turns back below leave
    // them as they are. Negative counts must keep the right parity here.
    geometry.quarterTurns = -3;
    EXPECT_EQ(uncroppedSize(Size{6000, 4000}, geometry), (Size{4000, 6000}));
    geometry.quarterTurns = -2;
    EXPECT_EQ(uncroppedSize(Size{6000, 4000}, geometry), (Size{6000, 4000}));
}

TEST(GeometryStage, CropKeepsTheRegionSeenAndRoundsOutwards) {
    const Grid source = coordinateGrid(60, 40);
    struct Case {
        NormalizedRect rect;
        int column, row, width, height;  // as seen, in source pixels
    };
    // Rectangles are fractions of the frame with y running down from the top. A start rounds down
    // and an end rounds up, but an edge that misses a whole pixel only by floating-point error
    // must snap to it: in the third case a plain round-up just past 54 would give 49 columns
    // instead of 48.
    const Case cases[] = {
        {{0, 0, 0.5, 0.5}, 0, 0, 30, 20},
        {{0.5, 0.5, 0.5, 0.5}, 30, 20, 30, 20},
        {{0.1, 0.1, 0.8, 0.8}, 6, 4, 48, 32},           // edges land just off whole pixels in floating point
        {{0.105, 0.2, 0.3, 0.25}, 6, 8, 19, 10},         // 6.3 ... 24.3 grows to 6 ... 25
        {{0.2, 0.31, 0.5, 0.3}, 12, 12, 30, 13},         // rows 12.4 ... 24.4 grow to 12 ... 25
        {{0.9, 0, 0.5, 1}, 30, 0, 30, 40},               // moved back inside
        {{0.25, 0.25, 0.001, 0.001}, 15, 10, 2, 1},      // widened to 2 % first: 1.2 x 0.8 pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.x << " " << c.rect.y << " " << c.rect.width << " " << c.rect.height);
        // The origin at -4 checks that the rectangle is measured from the image's own corner, not
        // from (0, 0).
        const Image cropped = GeometryStage::crop(imageOf(source, Point{-4, 0}), c.rect);
        EXPECT_EQ(cropped.extent(), (Rect{0, 0, double(c.width), double(c.height)}));
        expectSameGrid(render(cropped), makeGrid(c.width, c.height, [&](int col, int row) {
                           return source.at(c.column + col, c.row + row);
                       }));
    }

    // The top-left quarter of a 6000 x 4000 frame is the y-up rectangle (0, 2000, 3000, 2000).
    const Image quarter = GeometryStage::crop(frame(6000, 4000), {0, 0, 0.5, 0.5});
    const auto crops = operationNodes(quarter, "crop");
    // An assertion rather than an expectation, since the next check reads the first element.
    ASSERT_FALSE(crops.empty());
    // The y-up bottom edge is 4000 - 0.5 x 4000 = 2000. The frame's own crop would show 0, 0,
    // 6000, 4000 here instead.
    EXPECT_EQ(crops[0]["extent"], (nlohmann::json{0, 2000, 3000, 2000})) << crops[0].dump();
    EXPECT_EQ(quarter.extent(), (Rect{0, 0, 3000, 2000}));
}

TEST(GeometryStage, CropIsMeasuredInTheTurnedFrame) {
    const Grid source = coordinateGrid(6, 4);
    Geometry geometry;
    geometry.quarterTurns = 1;
    geometry.crop = {0, 0, 0.5, 0.5};
    // Cropping before the turn would also give 2 x 3 pixels, so only the contents tell the two
    // orders apart: the first pixel must be the source's (0, 3), the corner that the turn brings
    // to the top left.
    const Grid turned = turnedClockwise(source);
    expectSameGrid(render(GeometryStage::apply(imageOf(source), geometry)),
                   makeGrid(2, 3, [&](int c, int r) { return turned.at(c, r); }));
}

TEST(GeometryStage, StraightenScaleCoversTheFrame) {
    EXPECT_DOUBLE_EQ(straightenScale(4000, 3000, 0), 1.0);
    // At 45 degrees a square needs cos + sin = 1.4142 times its size, whichever way it turns.
    EXPECT_NEAR(straightenScale(1000, 1000, 45), std::numbers::sqrt2, 1e-12);
    EXPECT_NEAR(straightenScale(1000, 1000, -45), std::numbers::sqrt2, 1e-12);
    EXPECT_DOUBLE_EQ(straightenScale(6000, 4000, 3), straightenScale(6000, 4000, -3));
    // A 6000 x 4000 frame turned 3 degrees: the corner at (3000, 2000) needs the height's candidate.
    const double t = 3 * std::numbers::pi / 180;
    // The height's candidate is cos + 1.5 sin = 1.077, while the width's, (6000 cos + 4000 sin) /
    // 6000, is only 1.034. The larger one has to win, or corners would stay uncovered.
    EXPECT_NEAR(straightenScale(6000, 4000, 3), (4000 * std::cos(t) + 6000 * std::sin(t)) / 4000, 1e-12);
}

TEST(GeometryStage, StraightenTurnsClockwiseAsSeenAndLeavesNoEmptyCorner) {
    // A bright horizontal line through the middle of a dark frame.
    const Grid source = makeGrid(200, 101, [](int, int r) {
        // With 101 rows, row 50 is the exact middle, so the line passes through the centre of the
        // turn and stays in the frame: at 10 degrees it moves about 18 rows up or down at the
        // sides.
        float v = r == 50 ? 1.0f : 0.0f;
        return RGBA{v, v, v, 1};
    });
    const Image image = imageOf(source, Point{10, 20});
    const Image turned = GeometryStage::straighten(image, 10);
    // Called directly, the step keeps the extent with its origin at (10, 20).
    EXPECT_EQ(turned.extent(), image.extent());

    const Grid result = render(turned);
    // Full alpha in the four corners shows that the enlargement covers the frame after the turn.
    for (auto [c, r] : {std::pair{0, 0}, {199, 0}, {0, 100}, {199, 100}}) EXPECT_NEAR(result.at(c, r)[3], 1.0f, 1e-6f);

    const auto [worst, slope] = lineFit(lineCentres(result, true));
    // Clockwise as seen: the right end goes down, and y grows downwards as seen.
    EXPECT_NEAR(slope, std::tan(10 * std::numbers::pi / 180), 0.01);
    EXPECT_LT(worst, 0.3);

    // The whole stage with nothing but an angle must give the same pixels as the step on its own.
    Geometry geometry;
    geometry.angle = 10;
    expectSameGrid(render(GeometryStage::apply(image, geometry)), result);
}

TEST(GeometryStage, PerspectiveCornersFollowTheSliders) {
    const PerspectiveCorners own = perspectiveCorners(4000, 3000, Perspective{});
    // Corners are in y-up coordinates, so the top ones have y = 3000. Neutral sliders must return
    // the frame exactly, hence the comparison without tolerance.
    EXPECT_EQ(own, (PerspectiveCorners{{0, 3000}, {4000, 3000}, {0, 0}, {4000, 0}}));

    Perspective vertical;
    vertical.vertical = 100;
    const PerspectiveCorners v = perspectiveCorners(4000, 3000, vertical);
    // The full slider moves the corners sideways by 15 % of the width, 600 of 4000: the top widens
    // to 5200 and the bottom narrows to 2800, while the heights stay.
    const PerspectiveCorners expected{{-600, 3000}, {4600, 3000}, {600, 0}, {3400, 0}};
    for (auto [a, b] : {std::pair{v.topLeft, expected.topLeft}, {v.topRight, expected.topRight},
                        {v.bottomLeft, expected.bottomLeft}, {v.bottomRight, expected.bottomRight}}) {
        EXPECT_NEAR(a.x, b.x, 1e-9);
        EXPECT_NEAR(a.y, b.y, 1e-9);
    }

    // rotate 100 turns 10 degrees clockwise; yOffset moves the picture down; horizontal makes the
    // left edge taller; scale zooms about the centre.
    Perspective other;
    other.rotate = 100;
    const PerspectiveCorners r = perspectiveCorners(4000, 3000, other);
    EXPECT_NEAR(std::atan2(r.topLeft.y - r.topRight.y, r.topRight.x - r.topLeft.x), 10 * std::numbers::pi / 180, 1e-12);
    // Starting afresh keeps the earlier slider out of the next check.
    other = Perspective{};
    other.yOffset = 100;
    // The shift is a quarter of the height, 3000 / 4 = 750, and negative because down is towards
    // smaller y.
    EXPECT_NEAR(perspectiveCorners(4000, 3000, other).bottomLeft.y, -750, 1e-9);
    other = Perspective{};
    other.horizontal = 50;
    const PerspectiveCorners h = perspectiveCorners(4000, 3000, other);
    EXPECT_GT(h.topLeft.y - h.bottomLeft.y, h.topRight.y - h.bottomRight.y);
    other = Perspective{};
    other.scale = 50;
    // Halving about the centre (2000, 1500) brings the corner (0, 0) to (1000, 750).
    EXPECT_EQ(perspectiveCorners(4000, 3000, other).bottomLeft, (Point{1000, 750}));
}

TEST(GeometryStage, PerspectiveKeepsStraightLinesStraight) {
    // Several sliders are combined so that the lines are checked under a general warp, not one
    // tilt alone.
    Perspective perspective;
    perspective.vertical = 40;
    perspective.horizontal = -25;
    perspective.rotate = 30;
    perspective.scale = 90;
    Geometry geometry;
    geometry.perspective = perspective;

    struct Line {
        bool horizontal;
        int at;
    };
    for (Line line : {Line{true, 40}, Line{true, 110}, Line{false, 50}, Line{false, 170}}) {
        SCOPED_TRACE(testing::Message() << (line.horizontal ? "row " : "column ") << line.at);
        const Grid source = makeGrid(240, 160, [&](int c, int r) {
            float v = (line.horizontal ? r : c) == line.at ? 1.0f : 0.0f;
            return RGBA{v, v, v, 1};
        });
        const Image warped = GeometryStage::apply(imageOf(source, Point{3, 3}), geometry);
        EXPECT_EQ(warped.extent(), (Rect{0, 0, 240, 160}));
        // A horizontal line is followed column by column and a vertical one row by row, so x in
        // the fit has distinct values and the slope stays small.
        const auto centres = lineCentres(render(warped), line.horizontal);
        // The warp may push part of a line out of the frame; enough of it must remain for the fit
        // to mean something.
        ASSERT_GT(centres.size(), 60u);
        const auto [worst, slope] = lineFit(centres);
        EXPECT_LT(worst, 0.35);
        EXPECT_GT(std::fabs(slope), 0.02);  // it did move
    }
    // The perspective leaves uncovered parts of the frame empty.
    const Grid corners = render(GeometryStage::apply(imageOf(coordinateGrid(240, 160)), geometry));
    // A positive vertical slider narrows the bottom edge, so the bottom-left pixel lies outside
    // the warped picture and must be fully transparent.
    EXPECT_EQ(corners.at(0, 159)[3], 0.0f);
}

TEST(GeometryStage, StepsThatChangeNothingAddNoOperation) {
    const Image image = frame(600, 400);
    auto count = [](const Image& result, const std::string& operation) {
        return operationNodes(result, operation).size();
    };
    Geometry cropOnly;
    cropOnly.crop = {0.1, 0.1, 0.5, 0.5};
    const Image cropped = GeometryStage::apply(image, cropOnly);
    // Moving the cropped region to the origin must not appear as an affineTransform either.
    EXPECT_EQ(count(cropped, "affineTransform"), 0u);
    EXPECT_EQ(count(cropped, "clampToExtent"), 0u);

    Geometry mirrorOnly;
    mirrorOnly.flipHorizontal = true;
    // Four turns amount to none, so the mirror's transform has to remain the single one.
    mirrorOnly.quarterTurns = 4;
    const Image mirrored = GeometryStage::apply(image, mirrorOnly);
    EXPECT_EQ(count(mirrored, "affineTransform"), 1u);
    EXPECT_EQ(count(mirrored, "crop"), 1u);  // the frame's own
    EXPECT_EQ(mirrored.extent(), image.extent());

    Geometry straightenOnly;
    straightenOnly.angle = -2;
    const Image turned = GeometryStage::apply(image, straightenOnly);
    // Turning and enlarging must be joined in one transform, and the neutral perspective must add
    // no kernel pass.
    EXPECT_EQ(count(turned, "affineTransform"), 1u);
    EXPECT_TRUE(kernelNodes(turned, "perspectiveTransform").empty());
    straightenOnly.perspective.vertical = 10;
    EXPECT_EQ(kernelNodes(GeometryStage::apply(image, straightenOnly), "perspectiveTransform").size(), 1u);
}
