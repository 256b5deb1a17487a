#pragma once

// The graph's own operations. Internal to the library; filters derive from Node instead.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/Kernel.h"
#include "platform/image/Node.h"
#include "platform/image/RowsOnDemand.h"

namespace platform::image::detail {

class EmptyNode final : public Node {
public:
    EmptyNode() : Node(Rect{}, {}) {}
    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer>) const override;
    std::string operation() const override { return "empty"; }
    bool describesResult() const override { return true; }
};

class ConstantNode final : public Node {
public:
    explicit ConstantNode(Color color) : Node(Rect::infinite(), {}), color_(color) {}
    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer>) const override;
    std::string operation() const override { return "constantColor"; }
    bool describesResult() const override { return true; }
    nlohmann::json arguments() const override;

private:
    Color color_;
};

// Pixels held in memory, top row first, lower-left corner at (0, 0).
template <typename Storage>
class PixelsNode final : public Node {
public:
    PixelsNode(std::int64_t width, std::int64_t height, std::vector<Storage> pixels);
    PixelsNode(std::int64_t width, std::int64_t height, memory::Buffer<Storage> pixels);
    PixelsNode(std::int64_t width, std::int64_t height, std::shared_ptr<const memory::Buffer<Storage>> pixels,
               std::shared_ptr<RowsOnDemand> rows = nullptr);
    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer>) const override;
    std::string operation() const override;
    nlohmann::json arguments() const override;

    // The pixels as stored, top row first, for the renderer to read in place: rows y...maxY - 1
    // (y up, as the extent counts them) once ready(y, maxY) has returned.
    const Storage* data() const { return pixels_; }
    void ready(std::int64_t y, std::int64_t maxY) const {
        if (rows_) rows_->ready(height_ - maxY, height_ - y);
    }
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

private:
    std::int64_t width_, height_;
    std::shared_ptr<const void> owner_; // a vector or a buffer; pixels_ points into it
    const Storage* pixels_;
    std::shared_ptr<RowsOnDemand> rows_; // what makes the rows on first need, or null: all made
};

class CropNode final : public Node {
public:
    CropNode(const Image& input, const Rect& rect, bool stage = false)
        : Node(input.extent().intersection(rect), {input}), rect_(rect), stage_(stage) {}
    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override;
    std::string operation() const override { return "crop"; }
    bool describesResult() const override { return true; }
    std::string resultDetails() const override { return stage_ ? "stage" : ""; }
    nlohmann::json arguments() const override;
    // A stage's output (Image::asStage): the whole input, marked.
    bool stage() const { return stage_; }

private:
    Rect rect_;
    bool stage_;
};

class ClampNode final : public Node {
public:
    explicit ClampNode(const Image& input);
    Rect regionOfInterest(std::size_t, const Rect& outputRect) const override;
    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override;
    std::string operation() const override { return "clampToExtent"; }
    bool describesResult() const override { return true; }
    // The whole pixels whose edges repeat.
    const IntRect& edge() const { return edge_; }

private:
    IntRect edge_;
};

// Moves pixels by whole pixels, exactly.
class TranslateNode final : public Node {
public:
    TranslateNode(const Image& input, std::int64_t dx, std::int64_t dy)
        : Node(input.extent().offsetBy(double(dx), double(dy)), {input}), dx_(dx), dy_(dy) {}
    Rect regionOfInterest(std::size_t, const Rect& outputRect) const override {
        return outputRect.offsetBy(double(-dx_), double(-dy_));
    }
    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override;
    std::string operation() const override { return "translate"; }
    bool describesResult() const override { return true; }
    nlohmann::json arguments() const override;
    std::int64_t dx() const { return dx_; }
    std::int64_t dy() const { return dy_; }

private:
    std::int64_t dx_, dy_;
};

class TransformNode final : public Node {
public:
    TransformNode(const Image& input, const AffineTransform& transform, const AffineTransform& inverse,
                  Sampling sampling);
    Rect regionOfInterest(std::size_t, const Rect& outputRect) const override;
    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override;
    std::string operation() const override { return "affineTransform"; }
    bool describesResult() const override { return true; }
    nlohmann::json arguments() const override;

private:
    AffineTransform transform_, inverse_;
    Sampling sampling_;
    int samplesX_ = 1, samplesY_ = 1;
};

class CompositeNode final : public Node {
public:
    CompositeNode(const Image& foreground, const Image& background)
        : Node(foreground.extent().unionWith(background.extent()), {foreground, background}) {}
    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override;
    std::string operation() const override { return "sourceOver"; }
    bool describesResult() const override { return true; }
};

class ColorKernelNode final : public Node {
public:
    ColorKernelNode(std::string name, VzColorSpanFunction function, const Rect& extent, std::vector<Image> inputs,
                    std::vector<float> arguments, std::vector<ArgumentKind> kinds, std::vector<std::vector<float>> plain);
    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override;
    std::string operation() const override { return "colorKernel"; }
    bool describesResult() const override { return true; }
    std::string resultDetails() const override;
    nlohmann::json arguments() const override;

    const std::string& name() const { return name_; }
    VzColorSpanFunction function() const { return function_; }
    const std::vector<float>& flatArguments() const { return flat_; }

private:
    std::string name_;
    VzColorSpanFunction function_;
    std::vector<float> flat_;
    std::vector<ArgumentKind> kinds_;
    std::vector<std::vector<float>> plain_;
};

class WarpKernelNode final : public Node {
public:
    // A colour kernel of one image taken over each row of samples as it is made.
    struct Following {
        std::string name;
        VzColorSpanFunction function;
        std::vector<float> flat;
        std::vector<std::vector<float>> plain; // the arguments after the image, as given
    };
    WarpKernelNode(std::string name, VzWarpSpanFunction function, const Rect& extent,
                   WarpKernel::RegionOfInterest regionOfInterest, const Image& input, std::vector<float> arguments,
                   std::optional<Following> then = std::nullopt);
    Rect regionOfInterest(std::size_t, const Rect& outputRect) const override;
    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override;
    std::string operation() const override { return "warpKernel"; }
    bool describesResult() const override { return true; }
    std::string resultDetails() const override;
    nlohmann::json arguments() const override;

private:
    // The input pixels a rectangle's samples read, as a buffer of them would cover.
    Rect sourceRegion(const Rect& outputRect) const;

    std::string name_;
    VzWarpSpanFunction function_;
    WarpKernel::RegionOfInterest roi_;
    std::vector<float> flat_;
    // The input's pixels when they are half floats held in memory behind a clamp, or null.
    const PixelsNode<std::uint16_t>* halves_;
    std::optional<Following> then_;
};

// Runs a chain of colour kernels over output.rect span by span: the first reads its inputs,
// each later one works in place on the output with its other inputs beside it; with roundHalf
// each span is made in cache and stored rounded to half floats (roundToHalves) past the caches,
// for output that is a held pass read later.
// slots[k][j]: the buffer of argument image j of kernel k, or null for "the chain so far".
struct ChainLink {
    const ColorKernelNode* kernel;
    std::vector<const PixelBuffer*> slots;
};
void runColorChain(const PixelBuffer& output, std::span<const ChainLink> chain, bool roundHalf = false);
// The pixels runColorChain gives a kernel at a time along a row, from the row's start.
constexpr std::int64_t kChainSpan = 256;

nlohmann::json rectJSON(const Rect& r);

} // namespace platform::image::detail
