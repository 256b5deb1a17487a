#pragma once

// Renders rectangles of images: walks the graph with regions of interest, evaluates each
// node only where it is needed, tile by tile in parallel, fusing chains of colour kernels
// and freeing each intermediate as soon as its consumers are done. A Context is immutable
// and may render from any number of threads at once.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/Bitmap.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/Geometry.h"
#include "platform/image/Image.h"
#include "platform/image/PixelFormat.h"

namespace platform::image {

class Context {
public:
    struct Options {
        std::string name;
        const ColorSpace* workingColorSpace = &ColorSpace::extendedLinearSRGB();
        // What the owner asked for; intermediates live only as float tiles within one render,
        // so neither changes the pixels.
        PixelFormat workingFormat = PixelFormat::RGBAf;
        bool cacheIntermediates = true;
        // Tile size; 0 renders each request in one piece.
        int tileWidth = 256;
        int tileHeight = 256;
        // Lets tiles grow (up to 8 times per side) when reading margins around them would
        // otherwise dominate the work.
        bool growTilesForMargins = true;
        bool parallel = true;
    };

    Context();
    explicit Context(Options options);

    const Options& options() const { return options_; }

    // Renders rect (y-up) of image into data, top row first, rowBytes apart, in format,
    // converted from the working space into colorSpace (none: working values unchanged).
    // False when the rectangle is empty or the image cannot be rendered (an operation threw).
    bool render(const Image& image, const IntRect& rect, void* data, std::size_t rowBytes, PixelFormat format,
                const ColorSpace* colorSpace) const;

    // Float RGBA of rect, top row first, in the working space.
    std::vector<float> renderFloat(const Image& image, const IntRect& rect) const;

    // A bitmap of rect (rounded outward to whole pixels); nothing when the rectangle is empty,
    // infinite or too large to hold.
    std::optional<BitmapImage> createBitmap(const Image& image, const Rect& rect, PixelFormat format,
                                            const ColorSpace* colorSpace) const;

private:
    Options options_;
};

} // namespace platform::image
