#pragma once

// The extension point of the image graph: an operation is a Node. A filter in its own file
// derives from Node, states its extent and which region of each input an output rectangle
// needs, and evaluates whole-pixel rectangles; the renderer does the rest (regions, tiling,
// threads, freeing intermediates).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/image/Geometry.h"
#include "platform/image/Image.h"

namespace platform::image {

// A window on float RGBA pixels (4 floats each, straight alpha). row(y) points at the pixel
// (rect.x, y); rows are rowStride floats apart, the row of rect.y first (y-up).
struct PixelBuffer {
    IntRect rect;
    float* data = nullptr;
    std::ptrdiff_t rowStride = 0;

    float* row(std::int64_t y) const { return data + (y - rect.y) * rowStride; }
    float* pixel(std::int64_t x, std::int64_t y) const { return row(y) + (x - rect.x) * 4; }
    // The same memory seen through a smaller rectangle.
    PixelBuffer window(const IntRect& r) const { return {r, pixel(r.x, r.y), rowStride}; }
};

// The evaluation of a node evaluated whole, begun on its input's rows as they are written
// (Node::wholeInRows): rows() takes each band of input 0's region of interest (whole rows of it,
// bandRows() each but the last; from any threads at once, each row once) and may write what it
// can of output already, then finish() does what evaluate (or evaluateRoundedToHalves, as
// roundedToHalves says; the same for every call) would over output, with the same inputs.
class WholeInRows {
public:
    virtual ~WholeInRows() = default;
    virtual std::int64_t bandRows() const = 0;
    virtual void rows(const PixelBuffer& band, const PixelBuffer& output, bool roundedToHalves) = 0;
    virtual void finish(const PixelBuffer& output, std::span<const PixelBuffer> inputs, bool roundedToHalves) = 0;
};

class Node {
public:
    virtual ~Node();

    Rect extent() const { return extent_; }
    const std::vector<Image>& inputs() const { return inputs_; }

    // The part of input `index` that evaluating outputRect reads. Default: the same rectangle.
    virtual Rect regionOfInterest(std::size_t index, const Rect& outputRect) const;

    // Fills every pixel of output.rect. The renderer only asks for rectangles inside the
    // whole-pixel extent, and hands each input as a buffer covering at least the whole-pixel
    // region of interest of output.rect, with transparent pixels outside that input's extent.
    // Input buffers are read-only. Called from several threads at once.
    virtual void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const = 0;
    // evaluate with every value of output then rounded to the nearest half float (roundToHalves),
    // for a pass held as half-float values. The default rounds output once evaluate is done, when
    // a large tile is out of cache again; a node that finishes its output a row or a span at a
    // time overrides it to round each as it is done (the same values).
    virtual void evaluateRoundedToHalves(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const;

    // For describe(): the operation's name and its arguments as a JSON object.
    virtual std::string operation() const = 0;
    virtual nlohmann::json arguments() const;

    // How the renderer evaluates the node.
    // - region: for any rectangle, tile by tile (the default).
    // - whole: once per render, over everything its readers need of it at once (within its
    //   extent, unless that is infinite), for operations where each output pixel may depend on
    //   any input pixel (recursive blurs). The renderer renders each input's region of interest
    //   into one buffer first; evaluate then parallelises its own work.
    // - parts: once per render like whole, for a node of one input whose pixels combine what
    //   each part of that input gives (area statistics): the renderer renders the input's region
    //   of interest tile by tile without holding it whole, hands each tile to evaluatePart (from
    //   several threads), combines the parts' results in a fixed order (so the pixels do not
    //   depend on threads) and has finishParts write the output.
    enum class Evaluation { region, whole, parts };
    virtual Evaluation evaluation() const { return Evaluation::region; }

    // Evaluation::parts only. What one part of the input (a tile of its region of interest,
    // transparent outside its extent; possibly empty) gives, as numbers; two parts' results
    // combined into the first; the output's pixels from every part's results combined.
    virtual std::vector<double> evaluatePart(const PixelBuffer& part) const;
    virtual void combineParts(std::vector<double>& into, const std::vector<double>& part) const;
    virtual void finishParts(const PixelBuffer& output, const std::vector<double>& combined) const;

    // Evaluation::whole only: one evaluation over output begun on input 0's rows as they are
    // written (a recursive blur's filtering along rows), or none (the default).
    virtual std::unique_ptr<WholeInRows> wholeInRows(const IntRect&) const { return nullptr; }

    // Whether every output pixel comes out the same whatever rectangle it is evaluated in (no
    // rounding, sum or span of its own starts at a tile's edge): the renderer may then cut it
    // into other tiles than one pass after another does, without changing a bit.
    virtual bool independentOfTiles() const { return false; }

    // A key of the pixels the node produces: nodes with equal keys produce equal pixels, so a
    // render may reuse what an equal node of an earlier graph produced (a recipe rebuilt after
    // one slider moved shares every stage before that slider's). Made from the operation,
    // arguments(), resultDetails(), the extent and the inputs' keys where describesResult()
    // says those decide every pixel; otherwise unique to this node.
    std::uint64_t resultKey() const;

    // Whether operation(), arguments(), resultDetails(), the extent and the inputs decide every
    // pixel. Nodes that hold pixels, a model or anything else of their own keep the default.
    virtual bool describesResult() const { return false; }
    // What besides arguments() decides the pixels (a table, a function's address), as bytes.
    virtual std::string resultDetails() const { return {}; }

protected:
    Node(Rect extent, std::vector<Image> inputs);

private:
    Rect extent_;
    std::vector<Image> inputs_;
    std::uint64_t serial_;                    // unique to this node
    mutable std::atomic<std::uint64_t> key_{0}; // resultKey, once made (0: not yet)
};

// Bilinear sample at (x, y), pixel-centre coordinates, weighted by alpha so that transparent
// neighbours fade the edge without darkening it; pixels outside the buffer count as
// transparent. Writes 4 straight-alpha floats.
void sampleBilinear(const PixelBuffer& buffer, double x, double y, float* out);
// The same before dividing by alpha (colour times alpha), for summing several samples.
void sampleBilinearPremultiplied(const PixelBuffer& buffer, double x, double y, float* out);
// Divides colour by alpha; an alpha too small to divide by (math::inverseAlpha) gives transparent (0, 0, 0, 0).
void unpremultiply(float* rgba);

} // namespace platform::image
