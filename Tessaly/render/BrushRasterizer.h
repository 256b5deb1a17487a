#pragma once

// Brush strokes turned into coverage: a raster of 0...1 values, and the same as an 8-bit grey
// bitmap that the mask renderer scales up to the photo.

#include <cstdint>
#include <memory>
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

// The bitmap as an image over (0, 0, width, height), its grey bytes taken as they are (v / 255
// in red, green and blue, alpha 1); the top row of the bitmap is the top of the image.
platform::image::Image greyBitmapImage(std::shared_ptr<const GreyBitmap> bitmap);

}  // namespace tessaly
