/*
 * Measures blocks of RGBA float pixels on several threads. histogram() counts the values as they
 * are given; analyze() makes one pass over the rows for counts, sums and a gamma-encoded
 * histogram, and keeps each pixel's clamped luminance. From that luminance plane it then derives
 * the percentiles and, beside them, local contrast and noise. Each row block fills its own totals,
 * which are merged in block order once the parallel pass is over. A value that is not a number is
 * taken as 0 before it is counted.
 */
#include "Tessaly/processing/ImageAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>

namespace tessaly {

namespace {

constexpr float weightR = ImageAnalyzer::lumaWeights[0];
constexpr float weightG = ImageAnalyzer::lumaWeights[1];
constexpr float weightB = ImageAnalyzer::lumaWeights[2];
constexpr int gridSize = 8;

// A value that is not a number counts as 0.
inline float counted(float value) { return value == value ? value : 0.0f; }

// Checked again although the channels were: infinite channels of opposite sign add up to NaN.
inline float luminanceOf(float r, float g, float b) { return counted((r * weightR + g * weightG) + b * weightB); }

inline std::size_t binOf(float value) {
    // Written as a negated comparison so that NaN lands in bin 0 along with zero and negative
    // values, instead of reaching the integer conversion.
    if (!(value > 0.0f)) return 0;
    // round(min(v, 1) x 255), halves away from zero, without a call to roundf: below 256 the
    // fraction of a float is exact.
    const float scaled = std::min(value, 1.0f) * 255.0f;
    // 0.5 scales to 127.5 and goes to bin 128; 0.25 scales to 63.75 and goes to bin 64. Anything
    // from 1 up is held at bin 255, the last one.
    const auto whole = static_cast<std::size_t>(scaled);
    return whole + (scaled - static_cast<float>(whole) >= 0.5f ? 1 : 0);
}

// Raw counts of one share of the pixels. Shares are merged with add(), and fractions are formed
// only at the end in histogram(), when the full pixel count is known.
struct HistogramCounts {
    Histogram::Bins red{};
    Histogram::Bins green{};
    Histogram::Bins blue{};
    Histogram::Bins luminance{};
    std::int64_t highlights = 0;
    std::int64_t shadows = 0;

    // Channels already counted (no NaN).
    void count(float r, float g, float b, float highlightLimit, float shadowLimit) {
        ++red[binOf(r)];
        ++green[binOf(g)];
        ++blue[binOf(b)];
        ++luminance[binOf(luminanceOf(r, g, b))];
        // One bright channel is enough for a highlight, while a shadow needs all three channels at
        // or below the limit.
        const float brightest = std::max(r, std::max(g, b));
        if (brightest >= highlightLimit) ++highlights;
        if (brightest <= shadowLimit) ++shadows;
    }

    // Integer sums, so shares may be merged in any order or grouping with the same result.
    void add(const HistogramCounts& other) {
        for (int bin = 0; bin < Histogram::binCount; ++bin) {
            red[bin] += other.red[bin];
            green[bin] += other.green[bin];
            blue[bin] += other.blue[bin];
            luminance[bin] += other.luminance[bin];
        }
        highlights += other.highlights;
        shadows += other.shadows;
    }

    // The count must be above 0, as it divides both fractions; the callers pass one that
    // pixelCountOf has accepted.
    Histogram histogram(std::int64_t pixelCount) const {
        Histogram result;
        result.red = red;
        result.green = green;
        result.blue = blue;
        result.luminance = luminance;
        result.highlightClipping = static_cast<double>(highlights) / static_cast<double>(pixelCount);
        result.shadowClipping = static_cast<double>(shadows) / static_cast<double>(pixelCount);
        result.pixelCount = pixelCount;
        return result;
    }
};

// The pixel count of a block of positive size, or nothing (also when it overflows).
std::optional<std::int64_t> pixelCountOf(std::int64_t width, std::int64_t height) {
    std::int64_t count = 0;
    // The builtin reports overflow instead of wrapping silently, so a huge width and height cannot
    // pass as a small block.
    if (width <= 0 || height <= 0 || __builtin_mul_overflow(width, height, &count)) return std::nullopt;
    return count;
}

bool holds(std::span<const float> pixels, std::int64_t count) {
    // Divides the buffer size rather than multiplying the count by 4, which could overflow. Ten
    // floats hold two pixels; a larger buffer than needed is accepted. The count must not be
    // negative, or the cast would make it huge.
    return static_cast<std::uint64_t>(count) <= pixels.size() / 4;
}

// Has the same shape as a real result, with every percentile level present and a full 8 x 8 grid,
// so readers need no special case for a block without pixels.
ImageAnalysisResult emptyAnalysis() {
    ImageAnalysisResult result;
    result.histogram = Histogram::empty();
    for (const double level : ImageAnalysisResult::percentileLevels) result.luminancePercentiles[level] = 0;
    result.localLuminance.assign(gridSize, std::vector<double>(gridSize, 0.0));
    result.gridSize = gridSize;
    result.midtoneAverageColor = {1, 1, 1};
    return result;
}

// Rows are cut into fixed blocks and the blocks' sums are added in order, so a result never
// depends on how many threads ran.
std::int64_t rowsPerBlock(std::int64_t width) { return std::max<std::int64_t>(1, 16384 / width); }

// What one block of rows adds to the analysis.
struct PixelTotals {
    // Counts of the encoded values, whereas the other totals here come from the linear ones.
    HistogramCounts gamma;
    // Starts at 0, so a block with only negative channels reports 0.
    float maximum = 0;
    std::int64_t highlightClips = 0;
    std::int64_t redClips = 0;
    std::int64_t greenClips = 0;
    std::int64_t blueClips = 0;
    std::int64_t shadowClips = 0;
    std::int64_t recoverable = 0;
    // Pixels behind midtoneSum, and later its divisor.
    std::int64_t midtones = 0;
    ColorTriple midtoneSum{0, 0, 0};
    double luminanceSum = 0;
    // Grid cells row by row: the cell at row 2, column 3 has index 19.
    std::array<double, gridSize * gridSize> cellSums{};
    std::array<std::int64_t, gridSize * gridSize> cellCounts{};

    // Adding doubles in another order can change the last digits, so the caller has to merge the
    // blocks in their fixed sequence.
    void add(const PixelTotals& other) {
        gamma.add(other.gamma);
        maximum = std::max(maximum, other.maximum);
        highlightClips += other.highlightClips;
        redClips += other.redClips;
        greenClips += other.greenClips;
        blueClips += other.blueClips;
        shadowClips += other.shadowClips;
        recoverable += other.recoverable;
        midtones += other.midtones;
        midtoneSum.red += other.midtoneSum.red;
        midtoneSum.green += other.midtoneSum.green;
        midtoneSum.blue += other.midtoneSum.blue;
        luminanceSum += other.luminanceSum;
        for (std::size_t cell = 0; cell < cellSums.size(); ++cell) {
            cellSums[cell] += other.cellSums[cell];
            cellCounts[cell] += other.cellCounts[cell];
        }
    }
};

// One pass over the linear pixels of rows [firstRow, endRow): counts, sums, the gamma-encoded
// histogram, and the clamped luminance of every pixel into `clamped`.
void measureRows(std::span<const float> pixels, std::int64_t width, std::int64_t height, std::int64_t firstRow,
                 std::int64_t endRow, const std::vector<int>& columnCell, std::vector<float>& clamped,
                 PixelTotals& totals) {
    constexpr float gamma = 0.45454544f;
    constexpr float clipLevel = 0.999f;
    constexpr float shadowLevel = 0.0009765625f; // 2^-10
    for (std::int64_t y = firstRow; y < endRow; ++y) {
        // Spreads the rows over 8 grid rows. A height of 5 maps to grid rows 0, 1, 3, 4 and 6, so
        // a small image leaves some cells without pixels.
        const int rowCell = static_cast<int>(std::min<std::int64_t>(gridSize - 1, gridSize * y / height));
        const float* row = pixels.data() + y * width * 4;
        for (std::int64_t x = 0; x < width; ++x) {
            const float r = counted(row[4 * x]);
            const float g = counted(row[4 * x + 1]);
            const float b = counted(row[4 * x + 2]);
            const float luminance = luminanceOf(r, g, b);
            const float clampedLuminance = luminance >= 0.0f ? luminance : 0.0f;
            // Blocks cover separate rows, so threads write different elements of the shared plane
            // and need no lock.
            clamped[static_cast<std::size_t>(y * width + x)] = clampedLuminance;

            const float brightest = std::max(r, std::max(g, b));
            if (brightest > totals.maximum) totals.maximum = brightest;
            if (brightest >= clipLevel) ++totals.highlightClips;
            if (r >= clipLevel) ++totals.redClips;
            if (g >= clipLevel) ++totals.greenClips;
            if (b >= clipLevel) ++totals.blueClips;
            // Tests the luminance before clamping, so negative luminance also counts as clipped
            // shadow.
            if (luminance < shadowLevel) ++totals.shadowClips;
            if (clampedLuminance > 1.0f) ++totals.recoverable;
            // Both bounds are exclusive. The channels are summed unclamped, so a strongly coloured
            // midtone may contribute a negative one.
            if (clampedLuminance > 0.03f && clampedLuminance < 0.7f) {
                ++totals.midtones;
                totals.midtoneSum.red += r;
                totals.midtoneSum.green += g;
                totals.midtoneSum.blue += b;
            }
            totals.luminanceSum += clampedLuminance;
            const auto cell = static_cast<std::size_t>(rowCell * gridSize + columnCell[static_cast<std::size_t>(x)]);
            totals.cellSums[cell] += clampedLuminance;
            ++totals.cellCounts[cell];

            // A negative base with a fractional exponent would give NaN, hence 0 for it. Linear
            // 0.5 encodes to about 0.73, which is bin 186.
            const auto encoded = [](float v) { return v > 0.0f ? std::pow(v, gamma) : 0.0f; };
            // The limits apply to encoded values, with a tolerance of 0.0001. count() computes
            // luminance from the encoded channels, so its bins are not those of the encoded linear
            // luminance.
            totals.gamma.count(encoded(r), encoded(g), encoded(b), 1.0f - 0.0001f, 0.0f + 0.0001f);
        }
    }
}

// Puts the value that a full ascending sort would hold at each of the ascending `positions`
// there, selecting middle-first so each selection works within the bounds of those before.
void selectSorted(std::vector<float>& values, const std::vector<std::size_t>& positions, std::ptrdiff_t low,
                  std::ptrdiff_t high, std::size_t first, std::size_t last) {
    if (low > high) return;
    const std::ptrdiff_t middle = low + (high - low) / 2;
    const std::size_t nth = positions[static_cast<std::size_t>(middle)];
    // A position equal to one already selected holds its value already.
    if (nth >= first && nth < last) {
        // Afterwards nothing before nth is larger and nothing after it is smaller, which is why
        // each half below can be selected within its own side alone.
        std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(first),
                         values.begin() + static_cast<std::ptrdiff_t>(nth),
                         values.begin() + static_cast<std::ptrdiff_t>(last));
    }
    // When nth lay outside the range, the clamps turn one side into an empty range and leave the
    // other as it was, so no recursion reaches beyond first or last.
    selectSorted(values, positions, low, middle - 1, first, std::clamp(nth, first, last));
    selectSorted(values, positions, middle + 1, high, std::clamp(nth + 1, first, last), last);
}

// Needs at least one value, since count - 1 is unsigned and would wrap; analyze() returns before
// this for an empty block.
std::map<double, double> percentileTable(const std::vector<float>& clamped) {
    const std::size_t count = clamped.size();
    std::vector<std::size_t> positions;
    for (const double level : ImageAnalysisResult::percentileLevels) {
        // Takes the nearest stored value without interpolating: among 1001 values, level 0.1 reads
        // position 1 and level 99.5 position 995. In a small image several levels share one
        // position.
        const double position = std::round(level / 100 * static_cast<double>(count - 1));
        positions.push_back(std::min(static_cast<std::size_t>(position), count - 1));
    }
    // Selection reorders its input, and contrastAndNoise reads the plane at the same time and
    // relies on pixel positions, so it works on a copy.
    std::vector<float> ordered = clamped;
    selectSorted(ordered, positions, 0, static_cast<std::ptrdiff_t>(positions.size()) - 1, 0, count);
    std::map<double, double> table;
    for (std::size_t i = 0; i < positions.size(); ++i)
        table[ImageAnalysisResult::percentileLevels[i]] = static_cast<double>(ordered[positions[i]]);
    return table;
}

struct ContrastAndNoise {
    double localContrast = 0;
    double noise = 0;
};

// Every interior pixel against its 4-neighbourhood, in single precision: the mean absolute
// log2 distance to the 5-pixel mean, and the lower quartile of the relative deviation of dark
// pixels (0.002 < c < 0.05) from their 4 neighbours, scaled to a noise level.
ContrastAndNoise contrastAndNoise(const std::vector<float>& clamped, std::int64_t width, std::int64_t height) {
    // Without an interior pixel both measures are 0; this also keeps the divisor further down
    // above 0.
    if (width < 3 || height < 3) return {};
    struct BlockSums {
        double logDistance = 0;
        std::vector<float> darkDeviations;
    };
    const std::int64_t interiorRows = height - 2;
    const std::int64_t blockRows = rowsPerBlock(width);
    // Rounds up so a partial last block is kept. Width 1000 and height 100 give 98 interior rows
    // in blocks of 16, so 7 blocks, the last with 2 rows.
    const auto blocks = static_cast<std::size_t>((interiorRows + blockRows - 1) / blockRows);
    // One slot for each block, sized before the loop, so each task writes to its own without a
    // lock.
    std::vector<BlockSums> sums(blocks);
    const float floorLog = std::log2(0.00001f);

    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t block = range.begin(); block != range.end(); ++block) {
            BlockSums& mine = sums[block];
            // Starts at row 1 and ends before the last row, so the pointers to the rows above and
            // below stay inside the plane.
            const std::int64_t first = 1 + static_cast<std::int64_t>(block) * blockRows;
            const std::int64_t end = std::min(first + blockRows, height - 1);
            for (std::int64_t y = first; y < end; ++y) {
                const float* row = clamped.data() + y * width;
                const float* above = row - width;
                const float* below = row + width;
                for (std::int64_t x = 1; x < width - 1; ++x) {
                    const float c = row[x], l = row[x - 1], r = row[x + 1], u = above[x], d = below[x];
                    const float mean4 = (l + r + u + d) * 0.25f;
                    const float mean5 = (c + l + r + u + d) * 0.2f;
                    // Values at or below the floor share one precomputed logarithm, which keeps
                    // black pixels from giving minus infinity. A pixel of 0.2 among neighbours of
                    // 0.1 has a mean of 0.12 and adds about 0.74.
                    const float logC = c <= 0.00001f ? floorLog : std::log2(c);
                    const float logM = std::log2(std::max(0.00001f, mean5));
                    mine.logDistance += std::fabs(logC - logM);
                    // The lower bound also keeps the division away from 0. A pixel of 0.04 whose
                    // neighbours average 0.03 gives 0.25.
                    if (c > 0.002f && c < 0.05f) mine.darkDeviations.push_back(std::fabs(c - mean4) / c);
                }
            }
        }
    });

    double logDistance = 0;
    std::vector<float> dark;
    // Goes through the blocks in index order, not in the order they finished, so the sum repeats
    // exactly.
    for (const auto& block : sums) {
        logDistance += block.logDistance;
        dark.insert(dark.end(), block.darkDeviations.begin(), block.darkDeviations.end());
    }
    ContrastAndNoise result;
    result.localContrast = logDistance / static_cast<double>((width - 2) * interiorRows);
    if (!dark.empty()) {
        // With 10 deviations this is index 2, the third smallest. Large deviations at edges hardly
        // move so low a rank.
        const auto quartile = dark.begin() + static_cast<std::ptrdiff_t>(dark.size() / 4);
        std::nth_element(dark.begin(), quartile, dark.end());
        // A quartile of 0.1 becomes a noise level of about 0.197.
        result.noise = static_cast<double>(*quartile) * 2.2 / 1.118;
    }
    return result;
}

} // namespace

// Unlike analyze(), answers a short buffer or an impossible size with the empty histogram instead
// of an exception.
Histogram ImageAnalyzer::histogram(std::span<const float> pixels, std::int64_t width, std::int64_t height,
                                   double highlightThreshold, double shadowThreshold) const {
    const auto count = pixelCountOf(width, height);
    if (!count || !holds(pixels, *count)) return Histogram::empty();
    // Both limits are loosened by 0.0001: a threshold of 1 already counts 0.9999, and a threshold
    // of 0 still counts 0.0001.
    const float highlightLimit = static_cast<float>(highlightThreshold) - 0.0001f;
    const float shadowLimit = static_cast<float>(shadowThreshold) + 0.0001f;
    // The split may vary from run to run because the counts are integers; the fixed blocks of
    // analyze() are not needed here.
    const HistogramCounts counts = tbb::parallel_reduce(
        tbb::blocked_range<std::int64_t>(0, *count, 65536), HistogramCounts{},
        [&](const tbb::blocked_range<std::int64_t>& range, HistogramCounts partial) {
            for (std::int64_t i = range.begin(); i != range.end(); ++i) {
                const float* pixel = pixels.data() + 4 * i;
                partial.count(counted(pixel[0]), counted(pixel[1]), counted(pixel[2]), highlightLimit, shadowLimit);
            }
            return partial;
        },
        [](HistogramCounts a, const HistogramCounts& b) {
            a.add(b);
            return a;
        });
    return counts.histogram(*count);
}

ImageAnalysisResult ImageAnalyzer::analyze(std::span<const float> pixels, std::int64_t width,
                                           std::int64_t height) const {
    // An empty block is a valid input with a neutral answer, while a short buffer or an
    // overflowing size below is a caller's error and throws.
    if (width <= 0 || height <= 0) return emptyAnalysis();
    const auto count = pixelCountOf(width, height);
    if (!count || !holds(pixels, *count))
        throw std::invalid_argument("The pixel buffer holds fewer than 4 values for each pixel of the block");
    const auto n = static_cast<std::size_t>(*count);

    // The column's grid cell is the same in each row, so it is worked out once here instead of
    // dividing for each pixel.
    std::vector<int> columnCell(static_cast<std::size_t>(width));
    for (std::int64_t x = 0; x < width; ++x)
        columnCell[static_cast<std::size_t>(x)] = static_cast<int>(std::min<std::int64_t>(gridSize - 1, gridSize * x / width));

    std::vector<float> clamped(n);
    // Width 4000 gives 4 rows to a block; a height of 3001 then makes 751 blocks, the last with a
    // single row.
    const std::int64_t blockRows = rowsPerBlock(width);
    const auto blocks = static_cast<std::size_t>((height + blockRows - 1) / blockRows);
    std::vector<PixelTotals> partials(blocks);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t block = range.begin(); block != range.end(); ++block) {
            const std::int64_t first = static_cast<std::int64_t>(block) * blockRows;
            measureRows(pixels, width, height, first, std::min(first + blockRows, height), columnCell, clamped,
                        partials[block]);
        }
    });
    PixelTotals totals;
    for (const auto& partial : partials) totals.add(partial);

    ImageAnalysisResult result;
    const double pixelCount = static_cast<double>(n);
    result.histogram = totals.gamma.histogram(*count);
    result.highlightClipFraction = static_cast<double>(totals.highlightClips) / pixelCount;
    result.channelClipFractions = {static_cast<double>(totals.redClips) / pixelCount,
                                   static_cast<double>(totals.greenClips) / pixelCount,
                                   static_cast<double>(totals.blueClips) / pixelCount};
    result.shadowClipFraction = static_cast<double>(totals.shadowClips) / pixelCount;
    result.recoverableHighlightFraction = static_cast<double>(totals.recoverable) / pixelCount;
    result.maximumValue = totals.maximum;
    result.meanLuminance = totals.luminanceSum / pixelCount;

    result.gridSize = gridSize;
    // Cells that received no pixel keep this 0, as they have no mean to compute.
    result.localLuminance.assign(gridSize, std::vector<double>(gridSize, 0.0));
    for (int cell = 0; cell < gridSize * gridSize; ++cell) {
        const auto cellCount = totals.cellCounts[static_cast<std::size_t>(cell)];
        if (cellCount > 0)
            result.localLuminance[static_cast<std::size_t>(cell / gridSize)][static_cast<std::size_t>(cell % gridSize)] =
                totals.cellSums[static_cast<std::size_t>(cell)] / static_cast<double>(cellCount);
    }

    // The percentile selection is serial; it runs beside the parallel neighbourhood pass.
    ContrastAndNoise detail;
    // Both tasks read the plane and write to separate results, and the call returns after both
    // have finished, so the values may be used right below.
    tbb::parallel_invoke([&] { result.luminancePercentiles = percentileTable(clamped); },
                         [&] { detail = contrastAndNoise(clamped, width, height); });
    result.localContrast = detail.localContrast;
    result.noiseEstimate = detail.noise;

    const auto stored = [&](double level, double fallback) {
        const auto found = result.luminancePercentiles.find(level);
        return found == result.luminancePercentiles.end() ? fallback : found->second;
    };
    result.medianLuminance = stored(50, 0);
    // The floor of 0.0001 keeps the logarithm finite: an all-black image gives 0. Levels of 0.8
    // and 0.0125 give log2(64) = 6.
    result.dynamicRangeEV = std::log2(std::max(0.0001, stored(99.5, 1)) / std::max(0.0001, stored(0.5, 0)));

    // Without midtones there is nothing to average, so the neutral 1, 1, 1 stands in and a
    // division by 0 is avoided.
    result.midtoneAverageColor =
        totals.midtones == 0
            ? ColorTriple{1, 1, 1}
            : ColorTriple{totals.midtoneSum.red / static_cast<double>(totals.midtones),
                          totals.midtoneSum.green / static_cast<double>(totals.midtones),
                          totals.midtoneSum.blue / static_cast<double>(totals.midtones)};
    return result;
}

} // namespace tessaly
