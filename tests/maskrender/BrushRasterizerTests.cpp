#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "Tessaly/render/BrushRasterCache.h"
#include "Tessaly/render/BrushRasterizer.h"
#include "platform/image/Context.h"

using namespace tessaly;
using veldra::BrushDab;
using veldra::BrushStroke;

namespace {

struct Raster {
    std::vector<float> values;
    int width;
    float at(int i, int j) const { return values[std::size_t(j) * std::size_t(width) + std::size_t(i)]; }
};

Raster cover(const std::vector<BrushStroke>& strokes, int width, int height) {
    return {BrushRasterizer::coverage(strokes, width, height), width};
}

BrushStroke stroke(std::vector<BrushDab> dabs, double size, double feather, double flow, double density = 100,
                   bool erases = false) {
    return BrushStroke(std::move(dabs), size, feather, flow, density, erases);
}

}  // namespace

// One dab of size 0.08 on the raster of a 6000 x 4000 photo: a disc of radius 81.92 around (1024, 682.5).
TEST(BrushRasterizer, OneDabIsAHardOrSoftDisc) {
    const BrushDab centre{0.5, 0.5};
    const Raster hard = cover({stroke({centre}, 0.08, 0, 50)}, 2048, 1365);
    EXPECT_FLOAT_EQ(hard.at(1024, 682), 0.5f);
    EXPECT_FLOAT_EQ(hard.at(1105, 682), 0.5f);  // centre 81.5 away
    EXPECT_EQ(hard.at(1106, 682), 0.0f);        // 82.5 away
    EXPECT_FLOAT_EQ(hard.at(1024, 682 - 81), 0.5f);
    EXPECT_EQ(hard.at(1024, 682 - 82), 0.0f);
    EXPECT_EQ(hard.at(0, 0), 0.0f);

    const Raster soft = cover({stroke({centre}, 0.08, 100, 50)}, 2048, 1365);
    EXPECT_NEAR(soft.at(1024, 682), 0.49994, 1e-5);
    EXPECT_NEAR(soft.at(1064, 682), 0.25421, 1e-5);
    EXPECT_NEAR(soft.at(1105, 682), 0.0000393, 1e-6);
    EXPECT_EQ(soft.at(1106, 682), 0.0f);
}

TEST(BrushRasterizer, FlowBuildsUpToDensity) {
    const BrushDab d{0.5, 0.5};
    struct Case {
        double flow, density;
        int dabs;
        float expected;
    };
    const std::vector<Case> cases = {
        {50, 100, 2, 0.75f}, {50, 60, 2, 0.6f}, {50, 100, 1, 0.5f},
        {0, 100, 1, 0.01f},  {0, 100, 2, 0.0199f}, {50, 0, 2, 0.0f},
        {250, 100, 1, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flow " << c.flow << " density " << c.density << " dabs " << c.dabs);
        const Raster r = cover({stroke(std::vector<BrushDab>(std::size_t(c.dabs), d), 0.2, 0, c.flow, c.density)}, 20, 20);
        EXPECT_NEAR(r.at(10, 10), c.expected, 1e-6);
    }
}

TEST(BrushRasterizer, StampsFillTheWayBetweenDabs) {
    // r = 5, spacing 1.25: the 50 pixels between the dabs get 39 inserted stamps.
    const Raster r = cover({stroke({{0.25, 0.5}, {0.75, 0.5}}, 0.1, 0, 100)}, 100, 100);
    for (int i = 22; i < 78; ++i) EXPECT_EQ(r.at(i, 50), 1.0f) << i;
    EXPECT_EQ(r.at(50, 44), 0.0f);
    EXPECT_EQ(r.at(50, 45), 1.0f);
    EXPECT_EQ(r.at(15, 50), 0.0f);
}

TEST(BrushRasterizer, ErasingRemovesCoverage) {
    const BrushDab d{0.5, 0.5};
    const Raster painted = cover({stroke({d}, 0.2, 0, 100), stroke({d}, 0.2, 0, 50, 100, true)}, 20, 20);
    EXPECT_FLOAT_EQ(painted.at(10, 10), 0.5f);
    const Raster alone = cover({stroke({d}, 0.2, 0, 100, 100, true)}, 20, 20);
    for (float v : alone.values) ASSERT_EQ(v, 0.0f);
    // Strokes apply in order: painting after erasing paints again.
    const Raster repainted =
        cover({stroke({d}, 0.2, 0, 100), stroke({d}, 0.2, 0, 100, 100, true), stroke({d}, 0.2, 0, 50)}, 20, 20);
    EXPECT_FLOAT_EQ(repainted.at(10, 10), 0.5f);
}

TEST(BrushRasterizer, StoredNumbersCannotHangOrBreakARender) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    BrushStroke broken = stroke({{0.5, 0.5}}, 0.2, 0, 100);
    broken.dabs.push_back({nan, 0.5});
    // A stroke with a number that is not finite is skipped; the others still paint.
    Raster r = cover({broken, stroke({{0.1, 0.1}}, 0.1, 0, 100)}, 20, 20);
    EXPECT_EQ(r.at(10, 10), 0.0f);
    EXPECT_EQ(r.at(2, 2), 1.0f);

    // A dab far outside is brought back to the margin; the way towards it is painted as far as the edge.
    r = cover({stroke({{0.5, 0.5}, {1e308, 0.5}}, 0.1, 0, 100)}, 20, 20);
    for (int i = 10; i < 20; ++i) EXPECT_EQ(r.at(i, 10), 1.0f) << i;
    EXPECT_EQ(r.at(5, 10), 0.0f);

    // A huge brush is bounded by twice the longer side: from the centre it still covers everything.
    r = cover({stroke({{0.5, 0.5}}, 1e12, 0, 50)}, 30, 20);
    for (float v : r.values) ASSERT_FLOAT_EQ(v, 0.5f);

    // A million dabs zig-zagging with the largest brush finish: each stamp covers the raster, so
    // they are drawn with fewer stamps of more flow.
    std::vector<BrushDab> zigzag;
    for (int k = 0; k < 1'000'000; ++k) zigzag.push_back(k % 2 ? BrushDab{0, 0} : BrushDab{1, 1});
    EXPECT_GT(BrushRasterizer::stampStride({stroke(zigzag, 2, 0, 50)}, 128, 128), 100);
    r = cover({stroke(zigzag, 2, 0, 50)}, 128, 128);
    EXPECT_GT(r.at(64, 64), 0.99f);

    EXPECT_TRUE(BrushRasterizer::coverage({}, 0, 5).empty());
}

// A long stroke of a large brush is drawn to its end whatever the raster's size, so a preview
// and an export show the same stroke.
TEST(BrushRasterizer, OrdinaryStrokesReachTheirEndAtEverySize) {
    std::vector<BrushDab> across;
    for (int k = 0; k < 1000; ++k) across.push_back({0.05 + 0.9 * k / 999.0, 0.5 + 0.2 * std::sin(k / 100.0)});
    const std::vector<BrushStroke> strokes = {stroke(across, 0.4, 60, 50)};
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{2048, 1365}, {300, 200}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        EXPECT_EQ(BrushRasterizer::stampStride(strokes, w, h), 1.0);
        const Raster r = cover(strokes, w, h);
        for (double x : {0.05, 0.5, 0.95}) {
            const int i = int(x * w), j = int((0.5 + 0.2 * std::sin((x - 0.05) / 0.9 * 999 / 100.0)) * h);
            EXPECT_GT(r.at(i, j), 0.99f) << "at " << x;
        }
        EXPECT_EQ(r.at(w - 1, 0), 0.0f);
    }
}

// Brushes far past what anyone paints are drawn with fewer stamps, never cut short: every stroke
// still reaches its last dab.
TEST(BrushRasterizer, HugeStrokeListsAreDrawnCoarserToTheirEnd) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> position(0, 1);
    std::vector<BrushStroke> strokes;
    for (int s = 0; s < 10'000; ++s) {
        std::vector<BrushDab> dabs;
        for (int k = 0; k < 100; ++k) dabs.push_back({position(random), position(random)});
        strokes.push_back(stroke(dabs, 0.08, 0, 50, 100, s % 4 == 1));
    }
    const double stride = BrushRasterizer::stampStride(strokes, 1024, 682);
    EXPECT_GT(stride, 1);
    EXPECT_NEAR(BrushRasterizer::stampStride(strokes, 2048, 1365) / stride, 1, 0.01) << "an export is drawn alike";
    const Raster r = cover(strokes, 1024, 682);
    // The last stroke paints; both its ends are drawn at full flow.
    const BrushStroke& last = strokes.back();
    for (const BrushDab& end : {last.dabs.front(), last.dabs.back()})
        EXPECT_FLOAT_EQ(r.at(int(end.x * 1024), int(end.y * 682)), 1.0f) << end.x << ", " << end.y;
}

TEST(BrushRasterizer, BitmapRoundsHalvesUpAndKeepsTheTopRowOnTop) {
    // r = 0.5 on a 4 x 2 raster: only the top-left pixel is stamped, at 0.5 -> 127.5 -> 128.
    const GreyBitmap bitmap = BrushRasterizer::rasterize({stroke({{0.125, 0.25}}, 0, 0, 50)}, 4, 2);
    ASSERT_EQ(bitmap.width, 4);
    ASSERT_EQ(bitmap.height, 2);
    EXPECT_EQ(bitmap.bytes, (std::vector<std::uint8_t>{128, 0, 0, 0, 0, 0, 0, 0}));

    const auto image = greyBitmapImage(std::make_shared<const GreyBitmap>(bitmap));
    EXPECT_EQ(image.extent(), (platform::image::Rect{0, 0, 4, 2}));
    const auto pixels = platform::image::Context().renderFloat(image, {0, 0, 4, 2});
    ASSERT_EQ(pixels.size(), 32u);
    EXPECT_EQ(std::vector<float>(pixels.begin(), pixels.begin() + 4),
              (std::vector<float>{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1}));
    for (std::size_t k = 4; k < 32; k += 4) EXPECT_EQ(pixels[k], 0.0f) << k;
    EXPECT_EQ(pixels[31], 1.0f);
}

// Strokes painted one dab at a time, as the brush tool paints them, drawn from the kept raster of
// the list before: every step equals the whole list drawn afresh, byte for byte.
TEST(GrowingBrushRaster, EveryStepEqualsTheWholeList) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Dabs far enough apart for stamps in between, and running over the left and bottom edges.
    auto path = [](double x, double y, int count) {
        std::vector<BrushDab> dabs;
        for (int k = 0; k < count; ++k) dabs.push_back({x + 0.045 * k, y + 0.02 * k * (k % 3 == 0 ? -1 : 1)});
        return dabs;
    };
    const BrushStroke held = stroke(path(-0.05, 0.4, 20), 0.12, 60, 40, 80);
    const BrushStroke erasing = stroke(path(0.1, 0.45, 14), 0.08, 30, 70, 100, true);
    const BrushStroke hard = stroke(path(0.3, 0.95, 12), 0.05, 0, 30, 60);
    BrushStroke broken = stroke({{0.5, 0.5}, {nan, 0.5}}, 0.1, 0, 100);
    const BrushStroke empty = stroke({}, 0.1, 50, 50);

    struct Step {
        std::vector<BrushStroke> strokes;
        int width, height;
        bool continues;  // what the kept raster says of the list before drawing it
        const char* what;
    };
    std::vector<Step> steps = {{{held}, 512, 341, false, "the held strokes"}};
    const auto paint = [&](std::vector<BrushStroke> before, const BrushStroke& whole, const char* what) {
        BrushStroke growing = whole;
        for (std::size_t n = 1; n <= whole.dabs.size(); ++n) {
            growing.dabs.assign(whole.dabs.begin(), whole.dabs.begin() + long(n));
            auto strokes = before;
            strokes.push_back(growing);
            steps.push_back({strokes, 512, 341, true, what});
        }
    };
    paint({held}, erasing, "an erasing stroke");
    steps.push_back({{held, erasing}, 512, 341, true, "the same list again"});
    paint({held, erasing}, hard, "an adding stroke after it");
    steps.push_back({{held, erasing}, 512, 341, false, "the last stroke undone"});
    steps.push_back({{held, erasing}, 300, 341, false, "another size"});
    steps.push_back({{held, erasing, empty}, 300, 341, true, "a stroke without dabs"});
    BrushStroke grown = empty;
    grown.dabs = path(0.6, 0.2, 5);
    steps.push_back({{held, erasing, grown}, 300, 341, true, "its dabs"});
    steps.push_back({{held, broken, grown}, 300, 341, false, "a stroke that cannot be drawn"});
    steps.push_back({{held, broken, grown}, 300, 341, false, "the same, which never equals itself"});
    steps.push_back({{}, 300, 341, false, "no strokes"});

    GrowingBrushRaster raster;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Step& step = steps[k];
        SCOPED_TRACE(testing::Message() << "step " << k << ": " << step.what);
        EXPECT_EQ(raster.continues(step.strokes, step.width, step.height), step.continues);
        const GreyBitmap grown = raster.rasterize(step.strokes, step.width, step.height);
        const GreyBitmap whole = BrushRasterizer::rasterize(step.strokes, step.width, step.height);
        ASSERT_EQ(grown.width, whole.width);
        ASSERT_EQ(grown.height, whole.height);
        ASSERT_TRUE(grown.bytes == whole.bytes);
    }
}

// Past the stamp budget every stamp depends on the whole list: such lists are drawn afresh.
TEST(GrowingBrushRaster, CoarserListsAreDrawnAfresh) {
    std::vector<BrushDab> zigzag;
    for (int k = 0; k < 400'000; ++k) zigzag.push_back(k % 2 ? BrushDab{0, 0} : BrushDab{1, 1});
    const BrushStroke first = stroke({{0.5, 0.5}}, 0.2, 0, 50);
    BrushStroke big = stroke(zigzag, 2, 0, 50);
    ASSERT_GT(BrushRasterizer::stampStride({first, big}, 64, 64), 1);
    GrowingBrushRaster raster;
    EXPECT_EQ(raster.rasterize({first}, 64, 64).bytes, BrushRasterizer::rasterize({first}, 64, 64).bytes);
    EXPECT_TRUE(raster.continues({first, big}, 64, 64));
    EXPECT_EQ(raster.rasterize({first, big}, 64, 64).bytes, BrushRasterizer::rasterize({first, big}, 64, 64).bytes);
    EXPECT_FALSE(raster.continues({first, big}, 64, 64));
}

namespace {

// An image that says which key it was stored under: its extent is the key's size.
platform::image::Image marker(int width, int height) {
    return platform::image::Image::constantColor({}).cropped({0, 0, double(width), double(height)});
}

BrushRasterCache::Key key(const BrushStroke& s, int width) { return {{s}, width, 1}; }

}  // namespace

TEST(BrushRasterCache, EmptiesWhenMoreThanSixteenBeforeAStore) {
    BrushRasterCache cache;
    const BrushStroke s = stroke({{0.5, 0.5}}, 0.1, 0, 50);
    for (int w = 1; w <= 17; ++w) cache.store(key(s, w), marker(w, 1));
    EXPECT_EQ(cache.count(), 17u);
    for (int w = 1; w <= 17; ++w) EXPECT_TRUE(cache.lookup(key(s, w))) << w;
    cache.store(key(s, 17), marker(17, 1));  // a store of a key already there still empties first
    EXPECT_EQ(cache.count(), 1u);
    cache.store(key(s, 18), marker(18, 1));
    EXPECT_EQ(cache.count(), 2u);
    EXPECT_FALSE(cache.lookup(key(s, 1)));

    // Keys compare whole strokes, ids included.
    BrushStroke twin = s;
    twin.id = veldra::UUID();
    EXPECT_FALSE(cache.lookup(key(twin, 18)));
    EXPECT_TRUE(cache.lookup(key(s, 18)));
    EXPECT_FALSE(cache.lookup({{s}, 18, 2}));
}

// A raster lent out is a kept one the strokes continue, else a new one; a few sizes are kept.
TEST(BrushRasterCache, LendsTheGrowingRasterTheStrokesContinue) {
    BrushRasterCache cache;
    const BrushStroke s = stroke({{0.5, 0.5}}, 0.1, 0, 50);
    BrushStroke longer = s;
    longer.dabs.push_back({0.6, 0.5});
    const int kept = int(BrushRasterCache::kGrowingRasters);
    for (int w = 10; w < 10 + kept; ++w) {
        auto raster = cache.borrowGrowing({s}, w, 10);
        EXPECT_FALSE(raster->continues({s}, w, 10));
        raster->rasterize({s}, w, 10);
        cache.giveBack(std::move(raster));
    }
    EXPECT_EQ(cache.growingCount(), std::size_t(kept));
    auto second = cache.borrowGrowing({longer}, 11, 10);
    EXPECT_TRUE(second->continues({longer}, 11, 10));
    EXPECT_EQ(cache.growingCount(), std::size_t(kept - 1));
    auto other = cache.borrowGrowing({longer}, 99, 10);
    EXPECT_FALSE(other->continues({longer}, 99, 10));
    other->rasterize({longer}, 99, 10);
    cache.giveBack(std::move(second));
    cache.giveBack(std::move(other));
    // The one given back longest ago (width 10) went.
    EXPECT_EQ(cache.growingCount(), std::size_t(kept));
    EXPECT_FALSE(cache.borrowGrowing({longer}, 10, 10)->continues({longer}, 10, 10));
    EXPECT_TRUE(cache.borrowGrowing({longer}, 12, 10)->continues({longer}, 12, 10));
}

TEST(BrushRasterCache, ManyThreadsLookUpAndStore) {
    BrushRasterCache cache;
    const BrushStroke s = stroke({{0.5, 0.5}}, 0.1, 0, 50);
    std::atomic<int> wrong{0};
    std::atomic<std::size_t> largest{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 3000; ++k) {
                const int w = 1 + (k * 7 + t) % 40;
                if (auto hit = cache.lookup(key(s, w))) {
                    if (hit->extent().width != w) ++wrong;
                } else {
                    cache.store(key(s, w), marker(w, 1));
                }
                std::size_t n = cache.count(), seen = largest.load();
                while (n > seen && !largest.compare_exchange_weak(seen, n)) {}
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(largest.load(), 17u);
    EXPECT_GE(largest.load(), 1u);
}
