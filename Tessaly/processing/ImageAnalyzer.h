#pragma once

// Statistics of a block of rendered float pixels: the display histogram and the full analysis.
//
// Pixels are RGBA floats, interleaved and row-major, first row first (the renderer's read-back
// puts the photo's top row first, so grid row 0 is the top). Alpha is never read. A channel that
// is not a number counts as 0, and so does a luminance that comes out as not a number (from
// infinite channels of opposite sign): no NaN reaches a bin or an ordering.
//
// The steps whose results decide a bin or a threshold are computed in single precision, in the
// order written here; these files are built without fused multiply-adds so that no compiler
// moves a value across a bin edge.

#include <array>
#include <cstdint>
#include <span>

#include "Tessaly/processing/Histogram.h"
#include "Tessaly/processing/ImageAnalysisResult.h"

namespace tessaly {

// The processor's analyser slot.
class HistogramAnalyzing {
public:
    virtual ~HistogramAnalyzing() = default;

    virtual Histogram histogram(std::span<const float> pixels, std::int64_t width, std::int64_t height,
                                double highlightThreshold, double shadowThreshold) const = 0;
    virtual ImageAnalysisResult analyze(std::span<const float> pixels, std::int64_t width,
                                        std::int64_t height) const = 0;
};

class ImageAnalyzer final : public HistogramAnalyzing {
public:
    // Rec. 709 weights of R, G and B, for every luminance here.
    static constexpr std::array<float, 3> lumaWeights{0.2126f, 0.7152f, 0.0722f};

    // Counts of the pixels as they are: a value v goes to bin 0 when v <= 0, else to bin
    // round(min(v, 1) x 255). A highlight pixel's brightest channel is >= highlightThreshold -
    // 0.0001, a shadow pixel's <= shadowThreshold + 0.0001. Histogram::empty() when width or
    // height is not positive or the buffer holds fewer than 4 x width x height values.
    Histogram histogram(std::span<const float> pixels, std::int64_t width, std::int64_t height,
                        double highlightThreshold, double shadowThreshold) const override;

    // The analysis of linear pixels (1.0 is the standard white). An empty block (width or
    // height not positive) gives at once: the empty histogram, every percentile 0, every
    // fraction and the maximum 0, a grid of zeros and midtone colour (1, 1, 1). Throws
    // std::invalid_argument when the buffer is shorter than 4 x width x height values.
    ImageAnalysisResult analyze(std::span<const float> pixels, std::int64_t width,
                                std::int64_t height) const override;
};

} // namespace tessaly
