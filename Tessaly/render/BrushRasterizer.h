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
// positions are clamped to a margin of the raster's longer side around the raster, the brush
// diameter is bounded by twice the longer side, and the stamps of one stroke are capped (at
// kMaxStampsPerStroke, and at as many as fit in kStampPixelsPerStroke pixel visits), so a damaged
// or hostile document cannot hang or exhaust a render. None of these limits touches a stroke
// painted on the photo.
struct BrushRasterizer {
    static constexpr double kMaxBrushSize = 2.0;
    static constexpr long kMaxStampsPerStroke = 1L << 17;
    static constexpr double kStampPixelsPerStroke = double(1L << 28);
    static constexpr long kMinStampsPerStroke = 64;

    // width x height values 0...1, row by row from the top row (row 0 is normalized y = 0).
    // Empty when either size is below 1.
    static std::vector<float> coverage(const std::vector<veldra::BrushStroke>& strokes, int width, int height);

    // The coverage as bytes round(v * 255).
    static GreyBitmap rasterize(const std::vector<veldra::BrushStroke>& strokes, int width, int height);
};

// The bitmap as an image over (0, 0, width, height), its grey bytes taken as they are (v / 255
// in red, green and blue, alpha 1); the top row of the bitmap is the top of the image.
platform::image::Image greyBitmapImage(std::shared_ptr<const GreyBitmap> bitmap);

}  // namespace tessaly
