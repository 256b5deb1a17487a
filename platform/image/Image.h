#pragma once

// The lazy image graph. An Image is an immutable, cheaply copied handle to a node; building
// images computes nothing. A Context renders rectangles of an image into pixels.

#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/image/Geometry.h"
#include "platform/memory/LargeBuffer.h"

namespace platform::image {

class Node;

// An RGBA colour in the working space (straight alpha).
struct Color {
    float red = 0, green = 0, blue = 0, alpha = 1;
    friend bool operator==(const Color&, const Color&) = default;
};

enum class Sampling {
    linear,      // bilinear
    highQuality, // bilinear over several samples per output pixel when shrinking
};

class Image {
public:
    // The empty image: empty extent, transparent everywhere.
    Image();
    explicit Image(std::shared_ptr<const Node> node);

    // One colour over the whole plane (infinite extent).
    static Image constantColor(const Color& color);
    // width x height RGBA floats, top row first, lower-left corner at origin.
    static Image fromRGBAFloat(std::int64_t width, std::int64_t height, std::vector<float> pixels,
                               Point origin = {});
    // The same with half floats (IEEE binary16 bit patterns): a quarter of the memory of floats.
    static Image fromRGBAHalf(std::int64_t width, std::int64_t height, std::vector<std::uint16_t> pixels,
                              Point origin = {});
    // The same over a buffer that was never zeroed (filled by its producer's parallel loops).
    static Image fromRGBAHalf(std::int64_t width, std::int64_t height, memory::Buffer<std::uint16_t> pixels,
                              Point origin = {});

    Rect extent() const;
    bool isEmpty() const { return extent().isEmpty(); }
    const std::shared_ptr<const Node>& node() const { return node_; }

    // Pixels outside rect become transparent; the extent is the intersection.
    Image cropped(const Rect& rect) const;
    // Edge pixels repeated to infinity; an infinite or empty image comes back unchanged.
    Image clampedToExtent() const;
    // Resampled through the transform; a whole-pixel translation moves pixels exactly.
    Image transformed(const AffineTransform& transform, Sampling sampling = Sampling::linear) const;
    // Moved so that the extent starts at (0, 0); unchanged when it does already or is infinite.
    Image translatedToOrigin() const;
    // This image over background (straight-alpha source-over); the extent is the union.
    Image composited(const Image& background) const;

    // The same pixels, marked as the output of a stage of a pipeline: a render of no more than
    // Context::Options::stagePixels holds them in a buffer and keeps them for later renders, so
    // a graph rebuilt after a later stage changed starts from here. Larger renders pass through.
    Image asStage() const;

    // The graph as JSON: each node's operation, arguments, extent and inputs.
    nlohmann::json describe() const;
    // The graph as a list, each node once (describe() repeats a node under every reader, which
    // for a pipeline's graph makes thousands of a few dozen): depth first from this image, a node
    // before its inputs and one that several read where the first of them is met. Each holds its
    // operation, arguments and extent as describe() gives them, and in "inputs" the places of
    // its inputs in the list.
    std::vector<nlohmann::json> describeEachNode() const;

    // Identity: the same node.
    friend bool operator==(const Image& a, const Image& b) { return a.node_ == b.node_; }

private:
    std::shared_ptr<const Node> node_;
};

} // namespace platform::image
