#pragma once

// Brush strokes turned into coverage: a raster of 0...1 values, and the same as an 8-bit grey
// bitmap that the mask renderer scales up to the photo.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/image/Image.h"
#include "recipe/MaskShape.h"

namespace tessaly {

// One-channel 8-bit grey pixels, device grey, no alpha; `width` bytes per row, top row first.
struct GreyBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;
};

// Stored strokes are not trusted: a stroke with a number that is not finite is skipped, dab
// positions are clamped to a margin of the raster's longer side around the raster, and the brush
// diameter is bounded by twice the longer side. The work of a whole stroke list is bounded too,
// without cutting any stroke short: it is measured as the pixels its stamps visit on a raster of
// kReferenceSide on the longer side (so a preview and an export of one photo measure the same),
// and a list past kStampPixelBudget is drawn with every k-th stamp only, k = work / budget, each
// stamp carrying the flow of k. Every stroke is still drawn from its first dab to its last.
// Strokes painted on a photo stay far below the budget and are drawn stamp for stamp.
struct BrushRasterizer {
    static constexpr double kMaxBrushSize = 2.0;
    static constexpr int kReferenceSide = 2048;
    static constexpr double kStampPixelBudget = double(1L << 30);

    // width x height values 0...1, row by row from the top row (row 0 is normalized y = 0).
    // Empty when either size is below 1.
    static std::vector<float> coverage(const std::vector<veldra::BrushStroke>& strokes, int width, int height);

    // The stamp stride the strokes are drawn with on a raster of that size: 1, or the k above.
    static double stampStride(const std::vector<veldra::BrushStroke>& strokes, int width, int height);

    // The coverage as bytes round(v * 255).
    static GreyBitmap rasterize(const std::vector<veldra::BrushStroke>& strokes, int width, int height);
};

// A box of raster pixels, both ends included.
struct BrushPixelBox {
    long x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool isEmpty() const { return x0 > x1 || y0 > y1; }
};

// The raster of a stroke list that grows at its end, as while a stroke is being painted. The
// strokes before the last are kept merged, and the last one's own buffer is kept with the dabs
// already stamped into it, so that a list that only grew (dabs appended to its last stroke, or a
// stroke appended) costs the stamps of its new dabs and one pass over the last stroke's pixels.
// Any other list is drawn anew. Every result equals BrushRasterizer::rasterize of the same list
// and size. Lists drawn coarser than stamp for stamp (past the budget) are always drawn anew.
// One thread at a time.
class GrowingBrushRaster {
public:
    GreyBitmap rasterize(const std::vector<veldra::BrushStroke>& strokes, int width, int height);
    // Whether rasterize of the strokes at that size would only add to what is kept.
    bool continues(const std::vector<veldra::BrushStroke>& strokes, int width, int height) const;

private:
    enum class Continuation { none, sameLast, longerLast, newLast };
    Continuation continuation(const std::vector<veldra::BrushStroke>& strokes, int width, int height) const;
    void restart(const std::vector<veldra::BrushStroke>& strokes, int width, int height);
    void settleLast();
    void stampLast(const veldra::BrushStroke& stroke);

    int width_ = 0;
    int height_ = 0;
    // The strokes before the last, merged; with their bytes.
    std::vector<veldra::BrushStroke> settled_;
    std::vector<float> settledCoverage_;
    std::vector<std::uint8_t> settledBytes_;
    // The last stroke as far as it is stamped, its own buffer over the raster and the pixels
    // its stamps reached.
    std::optional<veldra::BrushStroke> last_;
    std::vector<float> lastBuffer_;
    BrushPixelBox lastBox_;
};

// The bitmap as an image over (0, 0, width, height), its grey bytes taken as they are (v / 255
// in red, green and blue, alpha 1); the top row of the bitmap is the top of the image.
platform::image::Image greyBitmapImage(std::shared_ptr<const GreyBitmap> bitmap);

}  // namespace tessaly
