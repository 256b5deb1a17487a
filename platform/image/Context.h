#pragma once

// Renders rectangles of images: walks the graph with regions of interest, evaluates each
// node only where it is needed, tile by tile in parallel, fusing chains of colour kernels
// and freeing each intermediate as soon as its consumers are done. A Context is immutable
// and may render from any number of threads at once.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/image/Bitmap.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/Geometry.h"
#include "platform/image/Image.h"
#include "platform/image/PixelFormat.h"

namespace platform::image {

class Node;
namespace detail {
class WholeResults;
}

// Why a render could not produce its pixels: an operation threw, memory ran out, or the
// rectangle or a region read for it is too large or not finite. The one failure of rendering;
// what() says which.
class RenderFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
        // Renders as small as those that keep stages (previews) run as one graph of tiles, each
        // starting as soon as what it reads is written (same pixels): any number of passes at
        // once where all are of a megapixel or less (the interactive preview), three at a time
        // beyond (a 2400 px preview); off runs one pass after another.
        bool overlapPasses = true;
        // Told of every evaluation of an operation that computes pixels (moves, crops and
        // clamps only copy them), from the rendering threads; for tests and diagnostics.
        std::function<void(const Node&, const IntRect&)> evaluationObserver;
        // Told when each pass of a render ends (the tiled render of a node held in a buffer,
        // the evaluation of a whole node, or the tiled render of the asked rectangle), with
        // its node, rectangle, start and end; for diagnostics.
        std::function<void(const Node&, const IntRect&, std::chrono::steady_clock::time_point,
                           std::chrono::steady_clock::time_point)>
            passObserver;
        // Told of each task of a render run as one graph of tiles (overlapPasses) as it ends: a
        // tile of a pass, or a whole node, with the node of its pass, start and end; for
        // diagnostics (how many threads each pass kept busy).
        std::function<void(const Node&, std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point)>
            taskObserver;
        // What whole operations (large blurs, area statistics) and nodes rendered once into a
        // buffer produced is kept for later renders, of this graph or of any graph with equal
        // nodes (Node::resultKey), up to this many bytes, least recently used first out.
        std::size_t wholeResultBytes = std::size_t(1) << 30;
        // Stages (Image::asStage) are held and kept where a render needs no more than this many
        // of their pixels: previews, where sliders move; a full-size export passes through them.
        std::int64_t stagePixels = 6'000'000;
        // Buffers held in half floats beyond this many bytes (a full-size export's; larger than
        // the blocks kept for previews) lie in bands of rows, handed on from buffer to buffer
        // within the render and released as the last pass reading them passes them.
        std::size_t bandedBufferBytes = std::size_t(64) << 20;
    };

    Context();
    explicit Context(Options options);

    const Options& options() const { return options_; }

    // Renders rect (y-up) of image into data, top row first, rowBytes apart, in format,
    // converted from the working space into colorSpace (none: working values unchanged). An
    // empty rectangle writes nothing. Throws RenderFailure when the image cannot be rendered
    // (data may then hold part of it), and for no data or rows too short for the rectangle.
    void render(const Image& image, const IntRect& rect, void* data, std::size_t rowBytes, PixelFormat format,
                const ColorSpace* colorSpace) const;

    // Float RGBA of rect, top row first, in the working space; nothing for an empty rectangle.
    // Throws RenderFailure.
    std::vector<float> renderFloat(const Image& image, const IntRect& rect) const;

    // A bitmap of rect (rounded outward to whole pixels). Throws RenderFailure, also when the
    // rectangle is empty, infinite or too large to hold.
    BitmapImage createBitmap(const Image& image, const Rect& rect, PixelFormat format,
                             const ColorSpace* colorSpace) const;

private:
    Options options_;
    std::shared_ptr<detail::WholeResults> wholeResults_; // shared by copies
};

} // namespace platform::image
