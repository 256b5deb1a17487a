/*
 * Pins down the figures ImageAnalyzer computes from RGBA float pixels and the answers
 * ImageAnalysisResult derives from them. Small pixel lists run through one shared analyzer, and
 * many expected values are recomputed here in the same single precision, so they can be compared
 * exactly. Two entry points are covered: histogram(), which bins values as they come and takes
 * clipping thresholds, and analyze(), whose own histogram is gamma-encoded. They also differ on a
 * buffer that is too short: the first returns the empty histogram, the second throws. The last
 * tests fill in results by hand and exercise the percentile lookup, ISO adjustment, noise penalty
 * and row averages without pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include <tbb/task_arena.h>

#include "AnalysisBuilder.h"
#include "Tessaly/processing/ImageAnalyzer.h"

using namespace tessaly;
using namespace tessaly::testing;

namespace {

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct RGB {
    float r, g, b;
};

// RGBA pixels, first row first, alpha 1.
std::vector<float> pixelsOf(const std::vector<RGB>& colours) {
    std::vector<float> pixels;
    for (const auto& c : colours) pixels.insert(pixels.end(), {c.r, c.g, c.b, 1.0f});
    return pixels;
}

std::vector<float> flatPixels(std::int64_t width, std::int64_t height, RGB colour) {
    return pixelsOf(std::vector<RGB>(static_cast<std::size_t>(width * height), colour));
}

// The single-precision Rec. 709 luminance the analysis uses.
float luminance(float r, float g, float b) { return (r * 0.2126f + g * 0.7152f) + b * 0.0722f; }

// Random colours: mostly 0-1.5, some negative, some NaN.
std::vector<RGB> randomColours(std::size_t count, unsigned seed) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.1f, 1.5f);
    std::uniform_int_distribution<int> rare(0, 99);
    std::vector<RGB> colours(count);
    for (auto& c : colours) {
        c = {value(random), value(random), value(random)};
        // About one colour in a hundred gets a NaN, and in green alone; the tests that compute
        // expected values from these colours depend on that and check no other channel.
        if (rare(random) == 0) c.g = notANumber;
    }
    return colours;
}

const ImageAnalyzer analyzer;

ImageAnalysisResult analyze(const std::vector<float>& pixels, std::int64_t width, std::int64_t height) {
    return analyzer.analyze(pixels, width, height);
}

// Every field, not only those equality compares.
void expectSameAnalysis(const ImageAnalysisResult& a, const ImageAnalysisResult& b) {
    // Equality leaves out the noise estimate, for one, so the remaining fields are compared
    // singly. The comparisons are exact, and a NaN that slipped into one of these numbers would
    // fail even against itself.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.highlightClipFraction, b.highlightClipFraction);
    EXPECT_EQ(a.channelClipFractions, b.channelClipFractions);
    EXPECT_EQ(a.shadowClipFraction, b.shadowClipFraction);
    EXPECT_EQ(a.recoverableHighlightFraction, b.recoverableHighlightFraction);
    EXPECT_EQ(a.maximumValue, b.maximumValue);
    EXPECT_EQ(a.medianLuminance, b.medianLuminance);
    EXPECT_EQ(a.dynamicRangeEV, b.dynamicRangeEV);
    EXPECT_EQ(a.localLuminance, b.localLuminance);
    EXPECT_EQ(a.localContrast, b.localContrast);
    EXPECT_EQ(a.noiseEstimate, b.noiseEstimate);
    EXPECT_EQ(a.midtoneAverageColor, b.midtoneAverageColor);
}

} // namespace

TEST(HistogramTest, BinsAndClippingThresholds) {
    struct Case {
        float value;
        std::size_t bin;
    };
    // Values are binned without gamma: 0.25 x 255 = 63.75 goes to bin 64, 0.002 x 255 = 0.51 to
    // bin 1 and 0.001 x 255 = 0.255 to bin 0. Out-of-range values land in the end bins, and NaN in
    // bin 0.
    const Case cases[] = {
        {1.5f, 255}, {1.0f, 255}, {-0.2f, 0}, {0.0f, 0}, {-0.0f, 0}, {notANumber, 0}, {inf, 255}, {-inf, 0},
        {0.5f, 128}, // 127.5: halves away from zero
        {0.002f, 1}, {0.001f, 0}, {0.25f, 64},
    };
    for (const auto& c : cases) {
        const auto histogram = analyzer.histogram(pixelsOf({{c.value, 0, 0}}), 1, 1, 1.0, 0.0);
        EXPECT_EQ(histogram.red[c.bin], 1u) << c.value;
        EXPECT_EQ(histogram.green[0], 1u);
        EXPECT_EQ(histogram.pixelCount, 1);
    }
    // Every value bins as round(min(v, 1) x 255) with halves away from zero, exact halves included.
    std::mt19937 random(2);
    // Reaches past 1 so that the cap at bin 255 is exercised too.
    std::uniform_real_distribution<float> unit(0.0f, 1.2f);
    std::vector<RGB> values;
    Histogram::Bins expected{};
    for (int i = 0; i < 20000; ++i) {
        // Even i aim at the halves 0.5, 2.5, 4.5 and so on, where rounding modes part: 2.5 belongs
        // in bin 3, while rounding half to even would give 2. Those above 255 are capped.
        const float v = i % 2 ? unit(random) : (static_cast<float>(i % 510) + 0.5f) / 255.0f;
        values.push_back({v, 0, 0});
        // Repeats the calculation in float on purpose. In double, a value close to a half could
        // fall on the other side and be expected in the neighbouring bin.
        ++expected[static_cast<std::size_t>(std::round(std::min(v, 1.0f) * 255.0f))];
    }
    EXPECT_EQ(analyzer.histogram(pixelsOf(values), 20000, 1, 1.0, 0.0).red, expected);

    // The luminance bin comes from the single-precision weighted sum.
    const auto grey = analyzer.histogram(pixelsOf({{0.5f, 0.5f, 0.5f}}), 1, 1, 1.0, 0.0);
    // 0.5 x 255 lies exactly on 127.5, so a weighted sum even slightly below 0.5 would drop into
    // bin 127.
    EXPECT_EQ(grey.luminance[128], 1u);

    struct Threshold {
        float brightest;
        double highlightThreshold, shadowThreshold;
        double highlight, shadow;
    };
    // Both thresholds have a tolerance of about 0.0001: at 0.5 a brightest channel of 0.4999 still
    // counts as clipped and 0.4998 does not; at 0.0 a value of 0.0001 counts as shadow and 0.00011
    // does not.
    const Threshold thresholds[] = {
        {0.4999f, 0.5, 0.0, 1, 0}, {0.4998f, 0.5, 0.0, 0, 0}, {0.0001f, 0.5, 0.0, 0, 1},
        {0.00011f, 0.5, 0.0, 0, 0}, {0.0f, 1.0, 0.0, 0, 1},   {1.0f, 1.0, 0.0, 1, 0},
    };
    for (const auto& t : thresholds) {
        // The brightest of three channels decides.
        const auto histogram = analyzer.histogram(pixelsOf({{0, t.brightest, t.brightest / 2}, {0, 0.3f, 0}}), 2, 1,
                                                  t.highlightThreshold, t.shadowThreshold);
        // The second pixel's brightest channel, 0.3, lies between the thresholds in each case, so
        // one hit among two pixels gives 0.5.
        EXPECT_EQ(histogram.highlightClipping, t.highlight / 2) << t.brightest;
        EXPECT_EQ(histogram.shadowClipping, t.shadow / 2) << t.brightest;
    }
}

TEST(HistogramTest, BlocksWithoutPixelsOrShortBuffersGiveTheEmptyHistogram) {
    // 4 x 4 pixels of four values are 64 floats, so 63 is one short. The pair of -2 has a positive
    // product and must be caught by its sides, and the largest 64-bit width times 3 overflows, so
    // a plain multiplication cannot serve as the size check.
    const auto pixels = flatPixels(4, 4, {0.5f, 0.5f, 0.5f});
    const struct {
        std::int64_t width, height;
        std::size_t values;
    } cases[] = {{4, 4, 63}, {0, 4, 64}, {4, 0, 64}, {-2, -2, 64}, {std::numeric_limits<std::int64_t>::max(), 3, 64}};
    for (const auto& c : cases) {
        const auto histogram =
            analyzer.histogram(std::span(pixels).first(c.values), c.width, c.height, 1.0, 0.0);
        EXPECT_EQ(histogram, Histogram::empty()) << c.width << " x " << c.height;
    }
    EXPECT_EQ(Histogram::empty().pixelCount, 0);
    EXPECT_EQ(Histogram::empty().luminance, Histogram::Bins{});
    // The same buffer at its true size is accepted, so the refusals above come from the sizes and
    // not from the pixels.
    EXPECT_EQ(analyzer.histogram(pixels, 4, 4, 1.0, 0.0).pixelCount, 16);
}

TEST(ImageAnalyzerTest, AllBlackBlock) {
    const auto result = analyze(flatPixels(4, 4, {0, 0, 0}), 4, 4);
    for (const double level : ImageAnalysisResult::percentileLevels) EXPECT_EQ(result.luminancePercentiles.at(level), 0);
    EXPECT_EQ(result.luminancePercentiles.size(), 13u);
    // Both ends of the range are raised to at least 0.0001 before the division, so black gives
    // log2(1) = 0 and not an undefined value.
    EXPECT_EQ(result.dynamicRangeEV, 0);
    EXPECT_EQ(result.shadowClipFraction, 1);
    // No pixel is a midtone here, and the average falls back to neutral white instead of dividing
    // by zero.
    EXPECT_EQ(result.midtoneAverageColor, (ColorTriple{1, 1, 1}));
    EXPECT_EQ(result.noiseEstimate, 0);
    EXPECT_EQ(result.localContrast, 0);
    EXPECT_EQ(result.maximumValue, 0);
    EXPECT_EQ(result.gridSize, 8);
    EXPECT_EQ(result.histogram.luminance[0], 16u);
    EXPECT_EQ(result.histogram.shadowClipping, 1);
    EXPECT_EQ(result.localLuminance, std::vector<std::vector<double>>(8, std::vector<double>(8, 0.0)));
}

TEST(ImageAnalyzerTest, EmptyBlocksAnswerAtOnceAndShortBuffersAreRefused) {
    for (const auto& [width, height] : {std::pair<std::int64_t, std::int64_t>{0, 0}, {0, 5}, {5, 0}, {-3, -3}}) {
        // The sides decide before the buffer is looked at: -3 x -3 would ask for 9 pixels, yet the
        // empty span is no error.
        const auto result = analyzer.analyze({}, width, height);
        EXPECT_EQ(result.histogram, Histogram::empty());
        EXPECT_EQ(result.luminancePercentiles.size(), 13u);
        for (const auto& [level, value] : result.luminancePercentiles) EXPECT_EQ(value, 0) << level;
        // An empty block has no clipped shadows, whereas an all-black one is clipped entirely.
        EXPECT_EQ(result.shadowClipFraction, 0);
        EXPECT_EQ(result.highlightClipFraction, 0);
        EXPECT_EQ(result.recoverableHighlightFraction, 0);
        EXPECT_EQ(result.maximumValue, 0);
        EXPECT_EQ(result.dynamicRangeEV, 0);
        EXPECT_EQ(result.midtoneAverageColor, (ColorTriple{1, 1, 1}));
        EXPECT_EQ(result.localLuminance, std::vector<std::vector<double>>(8, std::vector<double>(8, 0.0)));
    }
    const auto pixels = flatPixels(3, 3, {0.2f, 0.2f, 0.2f});
    // 3 x 3 pixels need 36 floats, so 35 is one short. The next call has a size whose product
    // overflows and must be refused as well.
    EXPECT_THROW(analyzer.analyze(std::span(pixels).first(35), 3, 3), std::invalid_argument);
    EXPECT_THROW(analyzer.analyze(pixels, std::numeric_limits<std::int64_t>::max(), 2), std::invalid_argument);
}

TEST(ImageAnalyzerTest, PercentilesTakeTheRoundedPositionOfTheSortedLuminance) {
    // Three pixels: level 25 is position 0.5, which rounds away from zero to 1.
    const auto three = analyze(pixelsOf({{0.6f, 0.6f, 0.6f}, {0.1f, 0.1f, 0.1f}, {0.3f, 0.3f, 0.3f}}), 3, 1);
    // Computed with the analyzer's order of operations, because the percentiles are compared
    // without tolerance.
    const float low = luminance(0.1f, 0.1f, 0.1f), middle = luminance(0.3f, 0.3f, 0.3f),
                high = luminance(0.6f, 0.6f, 0.6f);
    // The position is level / 100 x 2 for three pixels: level 10 gives 0.2 and the lowest value,
    // 25 gives 0.5 and the middle one, 75 gives 1.5 and the highest.
    const std::map<double, float> expected{{0.1, low}, {0.5, low}, {1, low},     {5, low},     {10, low},
                                           {25, middle}, {50, middle}, {75, high}, {90, high}, {95, high},
                                           {99, high},   {99.5, high}, {99.9, high}};
    for (const auto& [level, value] : expected) EXPECT_EQ(three.luminancePercentiles.at(level), value) << level;
    EXPECT_EQ(three.medianLuminance, middle);

    // A single pixel is every percentile; a negative luminance counts as 0.
    const auto single = analyze(pixelsOf({{0.4f, 0.2f, 0.1f}}), 1, 1);
    for (const auto& [level, value] : single.luminancePercentiles) EXPECT_EQ(value, luminance(0.4f, 0.2f, 0.1f));
    // The weighted sum is -0.08504 + 0.07152 + 0.00722 = -0.0063, so the pixel is negative
    // although two of its channels are not.
    const auto negative = analyze(pixelsOf({{-0.4f, 0.1f, 0.1f}}), 1, 1);
    for (const auto& [level, value] : negative.luminancePercentiles) EXPECT_EQ(value, 0);
    EXPECT_EQ(negative.shadowClipFraction, 1);

    // The selection gives the table a full sort gives, for odd sizes, ties and NaN.
    for (const auto& [width, height] : {std::pair<std::int64_t, std::int64_t>{37, 23}, {2, 2}, {640, 7}, {1, 1000}}) {
        const auto colours = randomColours(static_cast<std::size_t>(width * height), 7);
        std::vector<float> sorted;
        for (const auto& c : colours) {
            // The NaN is replaced before the weighting; otherwise the whole luminance would be
            // lost, and not just the green share.
            const float y = luminance(c.r, std::isnan(c.g) ? 0 : c.g, c.b);
            sorted.push_back(y >= 0 ? y : 0);
        }
        std::sort(sorted.begin(), sorted.end());
        const auto result = analyze(pixelsOf(colours), width, height);
        for (const double level : ImageAnalysisResult::percentileLevels) {
            // With 2 x 2 pixels, level 50 is position 0.5 x 3 = 1.5, which rounds to 2 and takes
            // the third of the four sorted values.
            const auto position = std::min<std::size_t>(
                static_cast<std::size_t>(std::round(level / 100 * static_cast<double>(sorted.size() - 1))),
                sorted.size() - 1);
            EXPECT_EQ(result.luminancePercentiles.at(level), sorted[position]) << width << " x " << height << " at " << level;
        }
        // The range is measured between the 0.5 and 99.5 percentiles, in stops. The floor of
        // 0.0001 keeps the logarithm finite when the dark end is 0, which the clamped negative
        // values make possible.
        EXPECT_EQ(result.dynamicRangeEV, std::log2(std::max(0.0001, result.luminancePercentiles.at(99.5)) /
                                                   std::max(0.0001, result.luminancePercentiles.at(0.5))));
    }
}

TEST(ImageAnalyzerTest, HighlightsNegativesAndClipping) {
    const auto result = analyze(pixelsOf({{2.0f, 1.5f, 1.2f}, {1.0f, 0.2f, 0.2f}, {-0.5f, 0.0f, 0.0f}, {0.2f, 0.2f, 0.2f}}), 2, 2);
    EXPECT_EQ(result.maximumValue, 2.0);
    // One pixel of four: the first, with its channels above 1. The second reaches exactly 1.0 in
    // red and does not count as recoverable, though it does count as clipped in the next line.
    EXPECT_EQ(result.recoverableHighlightFraction, 0.25);
    EXPECT_EQ(result.highlightClipFraction, 0.5);
    // Red is clipped in two of the four pixels, green and blue in the first alone.
    EXPECT_EQ(result.channelClipFractions, (ColorTriple{0.5, 0.25, 0.25}));
    EXPECT_EQ(result.shadowClipFraction, 0.25); // the negative pixel, by its unclamped luminance
    EXPECT_EQ(result.histogram.red[255], 2u);
    EXPECT_EQ(result.histogram.red[0], 1u);
    EXPECT_EQ(result.histogram.highlightClipping, 0.5);
    // Gamma-encoded bins: 0.2 ^ (1 / 2.2) = 0.4812 -> bin 123.
    EXPECT_EQ(result.histogram.green[123], 2u);
    // The clamped luminance of the negative pixel is 0 in the mean.
    const double mean = (luminance(2.0f, 1.5f, 1.2f) + luminance(1.0f, 0.2f, 0.2f) + luminance(0.2f, 0.2f, 0.2f)) / 4.0;
    EXPECT_NEAR(result.meanLuminance, mean, 1e-7);
    // The red pixel (luminance 0.37) and the grey one are the midtones.
    EXPECT_NEAR(result.midtoneAverageColor.red, 0.6, 1e-7);
    // The averages are (1.0 + 0.2) / 2 = 0.6 for red and (0.2 + 0.2) / 2 = 0.2 for blue. The first
    // pixel, at a luminance of about 1.58, is too bright to take part and the negative one too
    // dark.
    EXPECT_NEAR(result.midtoneAverageColor.blue, 0.2, 1e-7);

    // Nothing below 0 is the maximum.
    EXPECT_EQ(analyze(pixelsOf({{-2, -1, -3}}), 1, 1).maximumValue, 0);
}

TEST(ImageAnalyzerTest, NotANumberCountsAsZero) {
    auto colours = randomColours(33 * 17, 3);
    auto cleaned = colours;
    // Every fifth pixel loses its red value, on top of the NaNs the generator puts into green. The
    // cleaned copy holds 0 in the same places, so both must give the same analysis in each
    // compared field.
    for (std::size_t i = 0; i < colours.size(); i += 5) {
        colours[i].r = notANumber;
        cleaned[i].r = 0;
    }
    for (auto& c : cleaned)
        if (std::isnan(c.g)) c.g = 0;
    expectSameAnalysis(analyze(pixelsOf(colours), 33, 17), analyze(pixelsOf(cleaned), 33, 17));
    expectSameAnalysis(analyze(pixelsOf({{notANumber, notANumber, notANumber}}), 1, 1), analyze(pixelsOf({{0, 0, 0}}), 1, 1));

    // Infinite channels of opposite sign make a luminance that is not a number: it counts as 0.
    const auto opposite = analyze(pixelsOf({{inf, -inf, 0}, {0.5f, 0.5f, 0.5f}}), 2, 1);
    EXPECT_EQ(opposite.luminancePercentiles.at(0.1), 0);
    EXPECT_EQ(opposite.shadowClipFraction, 0.5);
    // The infinite channel still sets the maximum and the top red bin; it is the luminance alone
    // that falls back to 0.
    EXPECT_EQ(opposite.maximumValue, inf);
    const auto histogram = analyzer.histogram(pixelsOf({{inf, -inf, 0}}), 1, 1, 1.0, 0.0);
    EXPECT_EQ(histogram.luminance[0], 1u);
    EXPECT_EQ(histogram.red[255], 1u);
}

TEST(ImageAnalyzerTest, GridCellsAndTheirEdges) {
    // 16 x 16, top half 0.5, bottom half 0.1: grid rows 0-3 and 4-7.
    std::vector<RGB> colours;
    // Each grid cell covers 2 x 2 pixels, and the change at y = 8 falls on a cell border, so no
    // cell mixes the two levels.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) colours.push_back(y < 8 ? RGB{0.5f, 0.5f, 0.5f} : RGB{0.1f, 0.1f, 0.1f});
    const auto halves = analyze(pixelsOf(colours), 16, 16);
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            EXPECT_DOUBLE_EQ(halves.localLuminance[row][column],
                             row < 4 ? luminance(0.5f, 0.5f, 0.5f) : luminance(0.1f, 0.1f, 0.1f));
    // Of eight grid rows, the top two and the bottom two are averaged, which lie well inside their
    // halves.
    EXPECT_DOUBLE_EQ(halves.topBottomLuminance().top, luminance(0.5f, 0.5f, 0.5f));
    EXPECT_DOUBLE_EQ(halves.topBottomLuminance().bottom, luminance(0.1f, 0.1f, 0.1f));

    // 5 x 3: columns fall into cells 0, 1, 3, 4, 6 and rows into 0, 2, 5; the rest stay 0.
    const auto small = analyze(flatPixels(5, 3, {0.3f, 0.3f, 0.3f}), 5, 3);
    const float value = luminance(0.3f, 0.3f, 0.3f);
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column) {
            // A column x goes to cell x * 8 / 5 in whole numbers: 0, 1, 3, 4, 6. A row y goes to y
            // * 8 / 3: 0, 2, 5. A picture smaller than the grid thus leaves gaps.
            const bool filled = (row == 0 || row == 2 || row == 5) &&
                                (column == 0 || column == 1 || column == 3 || column == 4 || column == 6);
            // A filled cell holds a single pixel, so its mean is exact. A cell without pixels must
            // read 0, not the NaN of 0 / 0.
            EXPECT_EQ(small.localLuminance[row][column], filled ? value : 0.0) << row << ", " << column;
        }
}

TEST(ImageAnalyzerTest, LocalContrastAndNoiseOfTheInterior) {
    // A checkerboard of 0.01 and 0.02: interior pixels deviate by 1 (dark) and 0.5 (bright)
    // from their four neighbours; the lower quartile is 0.5.
    std::vector<RGB> colours;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) colours.push_back((x + y) % 2 ? RGB{0.02f, 0.02f, 0.02f} : RGB{0.01f, 0.01f, 0.01f});
    const auto board = analyze(pixelsOf(colours), 10, 10);
    // The 8 x 8 interior has 32 pixels of each kind, so the lower quartile lies among the
    // deviations of 0.5. The expected estimate is about 0.984.
    EXPECT_NEAR(board.noiseEstimate, 0.5 * 2.2 / 1.118, 1e-5);
    // The divisors are the means of a pixel and its four neighbours: (0.01 + 4 x 0.02) / 5 = 0.018
    // around a dark pixel and (0.02 + 4 x 0.01) / 5 = 0.012 around a bright one. The distances of
    // 0.848 and 0.737 stops average to 0.792.
    const double darkDistance = std::fabs(std::log2(0.01 / 0.018)), brightDistance = std::fabs(std::log2(0.02 / 0.012));
    EXPECT_NEAR(board.localContrast, (darkDistance + brightDistance) / 2, 1e-5);

    // Too narrow or too low for a neighbourhood: 0 and 0, yet percentiles and grid are there.
    for (const auto& [width, height] : {std::pair<std::int64_t, std::int64_t>{2, 10}, {10, 2}}) {
        // The first 20 colours of the board are reused. With a side of 2 no pixel has neighbours
        // on all four sides, so there is no interior to measure.
        const auto thin = analyze(pixelsOf(std::vector<RGB>(colours.begin(), colours.begin() + width * height)), width, height);
        EXPECT_EQ(thin.localContrast, 0);
        EXPECT_EQ(thin.noiseEstimate, 0);
        EXPECT_GT(thin.luminancePercentiles.at(50), 0);
        EXPECT_GT(thin.localLuminance[0][0], 0);
    }
    // A flat image has neither.
    const auto flat = analyze(flatPixels(9, 9, {0.01f, 0.01f, 0.01f}), 9, 9);
    // A tolerance is needed because a mean of equal floats can differ from them in the last
    // digits.
    EXPECT_NEAR(flat.noiseEstimate, 0, 1e-6);
    EXPECT_NEAR(flat.localContrast, 0, 1e-6);
}

TEST(ImageAnalyzerTest, ResultsDoNotDependOnTheNumberOfThreads) {
    const std::int64_t width = 640, height = 427;
    const auto pixels = pixelsOf(randomColours(static_cast<std::size_t>(width * height), 11));
    const auto parallel = analyze(pixels, width, height);
    ImageAnalysisResult serial;
    // An arena of one slot keeps the work on a single thread. The comparison is exact, so partial
    // sums have to be combined in an order that does not depend on how the work was shared out;
    // floating-point addition gives other last digits in another order.
    tbb::task_arena(1).execute([&] { serial = analyze(pixels, width, height); });
    expectSameAnalysis(parallel, serial);
    Histogram serialHistogram;
    tbb::task_arena(1).execute([&] { serialHistogram = analyzer.histogram(pixels, width, height, 0.9, 0.1); });
    EXPECT_EQ(analyzer.histogram(pixels, width, height, 0.9, 0.1), serialHistogram);
}

TEST(ImageAnalysisResultTest, PercentileLookupFallsBackToTheNearestLevel) {
    auto analysis = flatAnalysis(0);
    // Each level stores its own number divided by 1000, so the value returned tells which level
    // answered.
    for (const double level : ImageAnalysisResult::percentileLevels) analysis.luminancePercentiles[level] = level / 1000;
    // Of two equally near levels (7.5 between 5 and 10) the lower answers.
    const struct {
        // 42 is 8 away from 50 and 17 from 25, so 50 answers. Levels outside the table take its
        // nearest end: -5 gives 0.1 and 1000 gives 99.9.
        double level, answeringLevel;
    } cases[] = {{99.5, 99.5}, {42, 50}, {98, 99}, {-5, 0.1}, {1000, 99.9}, {7.5, 5}, {17.5, 10}, {0.3, 0.1}};
    for (const auto& c : cases) EXPECT_EQ(analysis.percentile(c.level), c.answeringLevel / 1000) << c.level;
    // A default-constructed result answers 0.
    EXPECT_EQ(ImageAnalysisResult().percentile(50), 0);
}

TEST(ImageAnalysisResultTest, NoiseFollowsTheISOSpeed) {
    // A missing, zero or negative speed leaves the estimate alone. In these cases ISO 100 caps it
    // at 0.04, ISO 3200 raises it to at least 0.07 and ISO 6400 to at least 0.10, while 1600 and
    // 3199 change nothing. An estimate already above the floor stays, as 0.2 does at 6400.
    const struct {
        std::optional<std::int64_t> iso;
        double noise, expected;
    } cases[] = {
        {std::nullopt, 0.06, 0.06}, {0, 0.06, 0.06},  {-100, 0.06, 0.06}, {1600, 0.06, 0.06},  {100, 0.06, 0.04},
        {400, 0.01, 0.01},          {6400, 0.05, 0.10}, {6400, 0.2, 0.2}, {3200, 0.01, 0.07}, {3199, 0.01, 0.01},
    };
    for (const auto& c : cases) {
        auto analysis = flatAnalysis(0.2);
        analysis.noiseEstimate = c.noise;
        analysis.meanLuminance = 0.3;
        const auto adjusted = analysis.adjustedForISO(c.iso);
        EXPECT_NEAR(adjusted.noiseEstimate, c.expected, 1e-12) << c.iso.value_or(-1);
        EXPECT_EQ(adjusted.meanLuminance, 0.3);
        EXPECT_EQ(adjusted, analysis); // noise alone does not make another analysis
    }
    auto brighter = flatAnalysis(0.2);
    // The counterpart to the check above: a different mean luminance does make another analysis.
    brighter.meanLuminance = 0.21;
    EXPECT_NE(brighter, flatAnalysis(0.2));
}

TEST(ImageAnalysisResultTest, NoisePenaltyAndTopBottomRows) {
    // The penalty is 1 up to a noise of 0.04, then falls by 8 per unit: at 0.08 it is 1 - 0.04 x 8
    // = 0.68. It reaches its floor of 0.35 at 0.12125. The risk flag begins strictly above 0.08.
    const struct {
        double noise, penalty;
        bool risk;
    } penalties[] = {{0, 1, false}, {0.04, 1, false}, {0.08, 0.68, false}, {0.0801, 0.6792, true}, {0.12125, 0.35, true}, {0.5, 0.35, true}};
    for (const auto& p : penalties) {
        auto analysis = flatAnalysis(0.2);
        analysis.noiseEstimate = p.noise;
        EXPECT_NEAR(analysis.shadowNoisePenalty(), p.penalty, 1e-12) << p.noise;
        EXPECT_EQ(analysis.hasShadowNoiseRisk(), p.risk) << p.noise;
    }

    auto analysis = flatAnalysis(0.2);
    // Differs from the 0.2 the analysis was built with, so the fallback for grids of fewer than
    // three rows can be recognised.
    analysis.meanLuminance = 0.25;
    // A third of the rows, rounded down, is taken at each end. In the last grid that is 8 / 3 = 2
    // rows, and their cells count equally: (1 + 1 + 3) / 3 = 5 / 3, where averaging the row means
    // would give 2.
    const struct {
        std::vector<std::vector<double>> grid;
        double top, bottom;
    } grids[] = {
        {{}, 0.25, 0.25},
        {{{1, 1}, {9, 9}}, 0.25, 0.25},
        {{{1, 3}, {5, 5}, {7, 9}}, 2, 8},               // 3 to 5 rows: one row each
        {{{1}, {2}, {3}, {4}, {5}, {6}}, 1.5, 5.5},     // 6 rows: two each
        {{{1, 1}, {3}, {0}, {0}, {0}, {0}, {4}, {6, 6}}, 5.0 / 3, 16.0 / 3}, // cells taken together
    };
    for (const auto& g : grids) {
        analysis.localLuminance = g.grid;
        EXPECT_DOUBLE_EQ(analysis.topBottomLuminance().top, g.top) << g.grid.size();
        EXPECT_DOUBLE_EQ(analysis.topBottomLuminance().bottom, g.bottom) << g.grid.size();
    }
}
