/*
 * Pins the canvas geometry as plain arithmetic, with no widget or session. Each test builds a
 * state by value, sometimes changes it through setZoom or pan, and compares the derived scale,
 * frame, visible region or preview scale with numbers worked out by hand. Three units meet here:
 * the canvas is measured in points, the image in pixels, and the centre in fractions of the image.
 * The display scale links points to pixels, so 100 % at display scale 2 is 0.5 points per pixel.
 * The ZoomLevel tests cover the labels, ids, equality and hashing of the levels those states hold.
 */
#include "VodazVivo/canvas/CanvasState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace {

using vodaz::CanvasState;
using vodaz::ZoomLevel;
using Size = CanvasState::Size;
using Point = CanvasState::Point;
using Rect = CanvasState::Rect;

// The centre and colour space keep their defaults, so a test that never sets a centre starts at
// (0.5, 0.5). At the default display scale of 2 a percentage is 200 times the scale.
CanvasState canvas(double width, double height, ZoomLevel zoom = ZoomLevel::fit(), double displayScale = 2) {
    CanvasState state;
    state.viewportSize = {width, height};
    state.displayScale = displayScale;
    state.zoom = zoom;
    return state;
}

// The tolerance is absolute, also for frames thousands of points wide. Near 6000 neighbouring
// doubles lie about 9e-13 apart, so 1e-12 leaves room for a single rounding step there.
void expectRect(const Rect& actual, const Rect& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-12);
    EXPECT_NEAR(actual.y, expected.y, 1e-12);
    EXPECT_NEAR(actual.width, expected.width, 1e-12);
    EXPECT_NEAR(actual.height, expected.height, 1e-12);
}

const Size photo{6000, 4000};

TEST(CanvasState, ANewSessionsCanvas) {
    const CanvasState state;
    EXPECT_EQ(state.viewportSize, (Size{0, 0}));
    EXPECT_EQ(state.displayScale, 2.0);
    EXPECT_EQ(state.zoom, ZoomLevel::fit());
    EXPECT_EQ(state.center, (Point{0.5, 0.5}));
    // Compares addresses, so displayP3() has to return the same object on each call.
    EXPECT_EQ(state.displayColorSpace, &platform::image::ColorSpace::displayP3());
}

TEST(CanvasState, ScaleAndZoomPercentOfEachLevel) {
    struct Case {
        const char* name;
        CanvasState state;
        Size image;
        double scale;
        double percent;
    };
    // Fit leaves 20 points free on each side, hence 960 and 760, and the room left never drops
    // below 1 point. An image without area, or a fit without canvas width, gives scale 1. Fill
    // without canvas height still gives 1000/6000, because it takes the larger of the two ratios
    // and the other one is 0.
    const Case cases[] = {
        {"fit: min(960/6000, 760/4000)", canvas(1000, 800), photo, 0.16, 32},
        {"fill: max(1000/6000, 800/4000)", canvas(1000, 800, ZoomLevel::fill()), photo, 0.2, 40},
        {"percent 100 at display scale 2", canvas(1000, 800, ZoomLevel::percent(100)), photo, 0.5, 100},
        {"percent 37.5", canvas(1000, 800, ZoomLevel::percent(37.5)), photo, 0.1875, 37.5},
        {"fit on a canvas 30 points wide: room of 1 point", canvas(30, 800), photo, 1.0 / 6000, 100.0 / 3000},
        {"an empty image", canvas(1000, 800), Size{0, 0}, 1, 200},
        {"a negative image side", canvas(1000, 800, ZoomLevel::fill()), Size{-5, 100}, 1, 200},
        {"no canvas width; the height is not tested", canvas(0, 800), photo, 1, 200},
        {"no canvas height", canvas(1000, 0, ZoomLevel::fill()), photo, 1000.0 / 6000, 1000.0 / 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.state.scale(c.image), c.scale, 1e-12);
        EXPECT_NEAR(c.state.zoomPercent(c.image), c.percent, 1e-9);
    }
}

// With no image there is no fraction to hold under an anchor, so setZoom stores the level but
// ignores the anchor, and pan does nothing. The centre therefore survives until an image has a
// size.
TEST(CanvasState, AnEmptyImageShowsWholeAndKeepsTheCentre) {
    auto state = canvas(1000, 800);
    state.center = {0.2, 0.9};
    expectRect(state.visibleRegion({0, 0}), {0, 0, 1, 1});
    state.setZoom(ZoomLevel::percent(200), {0, 0}, Point{10, 10});
    EXPECT_EQ(state.zoom, ZoomLevel::percent(200));
    EXPECT_EQ(state.center, (Point{0.2, 0.9}));
    state.pan({50, 50}, {0, 0});
    EXPECT_EQ(state.center, (Point{0.2, 0.9}));
}

TEST(CanvasState, AnImageSmallerThanTheCanvasIsCentredWhateverTheStoredCentre) {
    auto state = canvas(1000, 800, ZoomLevel::percent(100), 1);
    state.center = {0.1, 0.95};
    const Size small{400, 300};
    EXPECT_EQ(state.clampedCenter(small), (Point{0.5, 0.5}));
    // The spare room is split evenly: (1000 - 400) / 2 = 300 and (800 - 300) / 2 = 250.
    expectRect(state.imageFrame(small), {300, 250, 400, 300});
    expectRect(state.visibleRegion(small), {0, 0, 1, 1});
    state.pan({120, -40}, small);
    EXPECT_EQ(state.clampedCenter(small), (Point{0.5, 0.5}));
}

TEST(CanvasState, ALargeImageAlwaysCoversTheCanvas) {
    // 100 % at scale 1: 6000 points wide in a 1000 point canvas, so the centre stays within
    // [1/12, 11/12] horizontally and [0.1, 0.9] vertically.
    auto state = canvas(1000, 800, ZoomLevel::percent(100), 1);
    // Nothing rejects a stored centre outside 0 to 1; the queries clamp it when they read it.
    state.center = {0, 2};
    const Point c = state.clampedCenter(photo);
    EXPECT_NEAR(c.x, 1.0 / 12, 1e-12);
    EXPECT_NEAR(c.y, 0.9, 1e-12);
    // The top edge is 400 - 0.9 * 4000 = -3200, so the visible region starts at 3200/4000 = 0.8
    // and reaches exactly to the photo's lower edge.
    expectRect(state.imageFrame(photo), {0, -3200, 6000, 4000});
    expectRect(state.visibleRegion(photo), {0, 0.8, 1000.0 / 6000, 0.2});
}

TEST(CanvasState, PanMovesTheImageWithThePointerAndStoresAClampedCentre) {
    auto state = canvas(1000, 800, ZoomLevel::percent(100), 1);
    // 600 points of 6000 and 400 of 4000 are both a tenth of the photo, so the centre goes from
    // 0.5 to 0.4.
    state.pan({600, 400}, photo); // right and down: the view moves towards the top left
    EXPECT_NEAR(state.center.x, 0.4, 1e-12);
    EXPECT_NEAR(state.center.y, 0.4, 1e-12);
    // The field itself is clamped here, not just the value read from it. Otherwise a drag far past
    // the edge would have to be undone in full before the photo moved back.
    state.pan({1e6, -1e6}, photo);
    EXPECT_NEAR(state.center.x, 1.0 / 12, 1e-12);
    EXPECT_NEAR(state.center.y, 0.9, 1e-12);
}

TEST(CanvasState, SetZoomKeepsThePointUnderTheAnchor) {
    auto state = canvas(1000, 800, ZoomLevel::fit(), 2);
    // Fit: frame 960 x 640 at (20, 80). The anchor at (500, 300) sees image point (0.5, 0.34375).
    state.setZoom(ZoomLevel::percent(100), photo, Point{500, 300});
    // The photo is now 3000 x 2000 points with its top at 300 - 0.34375 * 2000 = -387.5. That puts
    // the centre at 0.39375, inside the limits, so the clamp does not disturb the anchor.
    const Rect after = state.imageFrame(photo);
    EXPECT_NEAR((500 - after.x) / after.width, 0.5, 1e-12);
    EXPECT_NEAR((300 - after.y) / after.height, 0.34375, 1e-12);

    // Fill shows x from -100 and y from 0; zooming to 100 % about the top-left corner keeps
    // image point (1/12, 0) there.
    auto corner = canvas(1000, 800, ZoomLevel::fill(), 1);
    corner.setZoom(ZoomLevel::percent(100), photo, Point{0, 0});
    const Rect frame = corner.imageFrame(photo);
    EXPECT_NEAR(-frame.x / frame.width, 1.0 / 12, 1e-12);
    EXPECT_NEAR(frame.y, 0, 1e-9);
    // The left edge lands at -500, so the centre is (500 + 500) / 6000 = 1/6. Vertically 400/4000
    // = 0.1 is just the lowest centre the clamp allows.
    EXPECT_NEAR(corner.center.x, 1.0 / 6, 1e-12);
    EXPECT_NEAR(corner.center.y, 0.1, 1e-12);

    // Back to fit about the same corner: the image no longer fills the canvas, so the clamp
    // centres it instead.
    corner.setZoom(ZoomLevel::fit(), photo, Point{0, 0});
    EXPECT_EQ(corner.center, (Point{0.5, 0.5}));
}

TEST(CanvasState, PreviewLayoutScales) {
    struct Case {
        const char* name;
        CanvasState state;
        Size image;
        double final_;
        double interactive;
    };
    // b is the scale times the display scale, that is preview pixels per image pixel. The final
    // preview uses b held between 0.02 and 1. The interactive one halves that result, not b
    // itself: at 400 % it is 0.5 although b is 4. It has the same floor, so 0.03 gives 0.02 and
    // not 0.015.
    const Case cases[] = {
        {"fit on a large photo, b 0.32", canvas(1000, 800), photo, 0.32, 0.16},
        {"400 % at display scale 2, b 4", canvas(1000, 800, ZoomLevel::percent(400)), photo, 1.0, 0.5},
        {"exactly 1", canvas(1000, 800, ZoomLevel::percent(100)), photo, 1.0, 0.5},
        {"tiny canvas, b 0.01", canvas(1000, 800, ZoomLevel::percent(1)), photo, 0.02, 0.02},
        {"b 0.03: interactive floors at 0.02", canvas(1000, 800, ZoomLevel::percent(3)), photo, 0.03, 0.02},
        {"an empty image: b is the display scale", canvas(1000, 800), Size{0, 0}, 1.0, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.state.previewLayout(c.image, false, false).scale, c.final_, 1e-12);
        EXPECT_NEAR(c.state.previewLayout(c.image, true, false).scale, c.interactive, 1e-12);
    }
}

TEST(CanvasState, SideBySideHalvesTheDensityAndShowsTheWholeImage) {
    // At 100 % a single view sees only part of the photo, which lets the whole region in the side
    // by side layout stand out.
    auto state = canvas(1000, 800, ZoomLevel::percent(100), 2);
    const auto single = state.previewLayout(photo, false, false);
    const auto half = state.previewLayout(photo, false, true);
    EXPECT_EQ(single.scale, 1.0);
    EXPECT_LT(single.region.width, 1);
    EXPECT_EQ(half.scale, 0.5);
    expectRect(half.region, {0, 0, 1, 1});
}

TEST(ZoomLevel, LabelsRoundHalvesAwayFromZeroWithoutLocale) {
    struct Case {
        double percent;
        const char* label;
    };
    // The halves tell this rounding from round-half-to-even, which would give 12% for 12.5. -0.4
    // must not print as -0%, and 1e20 does not fit a 64-bit integer.
    const Case cases[] = {{25, "25%"},   {12.5, "13%"},   {-12.5, "-13%"}, {33.3, "33%"},
                          {0.4, "0%"},   {-0.4, "0%"},    {800, "800%"},   {1e20, "100000000000000000000%"}};
    for (const auto& c : cases) EXPECT_EQ(ZoomLevel::percent(c.percent).label(), c.label) << c.percent;
    EXPECT_EQ(ZoomLevel::fit().label(), "Fit");
    EXPECT_EQ(ZoomLevel::fill().label(), "Fill");
}

TEST(ZoomLevel, PercentagesThatRoundAlikeShareTheIdButDiffer) {
    const auto a = ZoomLevel::percent(100), b = ZoomLevel::percent(100.2);
    // The id comes from the rounded percentage, so it cannot stand in for equality: 100 and 100.2
    // share one.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.id(), "100%");
    EXPECT_EQ(b.id(), "100%");
    EXPECT_EQ(ZoomLevel::percent(0), ZoomLevel::percent(-0.0));
    // Equal keys must hash alike for the unordered set below, and 0 and -0.0 compare equal
    // although their bits differ.
    EXPECT_EQ(std::hash<ZoomLevel>{}(ZoomLevel::percent(0)), std::hash<ZoomLevel>{}(ZoomLevel::percent(-0.0)));
    EXPECT_NE(ZoomLevel::percent(std::nan("")), ZoomLevel::percent(std::nan("")));
    EXPECT_NE(ZoomLevel::fit(), ZoomLevel::fill());
    // begin and end come from two separate calls, so menuLevels() must hand out the same container
    // both times.
    std::unordered_set<ZoomLevel> set(ZoomLevel::menuLevels().begin(), ZoomLevel::menuLevels().end());
    EXPECT_EQ(set.size(), 7u);
}

TEST(ZoomLevel, MenuLevels) {
    std::vector<std::string> labels;
    for (const auto& level : ZoomLevel::menuLevels()) labels.push_back(level.label());
    EXPECT_EQ(labels, (std::vector<std::string>{"Fit", "Fill", "25%", "50%", "100%", "200%", "400%"}));
}

TEST(CanvasState, EqualityComparesEveryFieldTheColourSpaceByIdentity) {
    const CanvasState base = canvas(1000, 800);
    auto other = base;
    EXPECT_EQ(base, other);
    other.displayColorSpace = &platform::image::ColorSpace::sRGB();
    EXPECT_NE(base, other);
    // Going back to the base before each change leaves one differing field per check.
    other = base;
    other.center.x = 0.6;
    EXPECT_NE(base, other);
    other = base;
    other.zoom = ZoomLevel::percent(100);
    EXPECT_NE(base, other);
    other = base;
    // NaN differs from itself, so a state holding one is unequal even to itself.
    other.viewportSize.width = std::nan("");
    EXPECT_NE(other, other);
}

} // namespace
