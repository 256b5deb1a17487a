#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/image/filters/FilterSupport.h"
#include "platform/image/math/GaussianBlur.h"

namespace platform::image {

namespace {

// Above this many pixels a blur is not done in one piece.
constexpr std::int64_t kWholeAreaLimit = std::int64_t(1) << 28;

// From this sigma on the margin of 6 sigma around every tile would cost more than blurring the
// whole source once (at sigma 210 a tile grown to 4096 x 2048 reads 2.6 times its own area).
// Below it, tiles keep the work to the region asked for, which matters for zoomed previews.
constexpr double kWholeBlurSigma = 24.0;

// The blur of source into output (whose pixel (x, y) is source's), of luminance or of all four
// channels; the recursive filter or the one gaussianBlur picks. roundedToHalves (grey blurs
// only): each row rounded to half floats as the blur spreads it, while in cache.
void blurInto(const PixelBuffer& source, const PixelBuffer& output, double sigma, bool luminance, bool recursive,
              bool roundedToHalves = false) {
    const int offsetX = int(output.rect.x - source.rect.x), offsetY = int(output.rect.y - source.rect.y);
    if (luminance) {
        (roundedToHalves ? math::luminanceGaussianBlurToHalves : math::luminanceGaussianBlur)(
            filters::constViewOf(source), offsetX, offsetY, filters::viewOf(output), sigma);
        return;
    }
    if (recursive)
        math::gaussianBlurRecursive(filters::constViewOf(source), offsetX, offsetY, filters::viewOf(output), sigma);
    else
        math::gaussianBlur(filters::constViewOf(source), offsetX, offsetY, filters::viewOf(output), sigma);
}

nlohmann::json blurArguments(double sigma, bool luminance) {
    nlohmann::json arguments{{"sigma", sigma}};
    if (luminance) arguments["of"] = "luminance";
    return arguments;
}

// Small blurs, tile by tile on the region the renderer hands over, grown by the read margin.
class GaussianBlurNode final : public Node {
public:
    GaussianBlurNode(const Image& input, double sigma, int reach, bool luminance)
        : Node(input.extent().isInfinite() ? input.extent() : input.extent().insetBy(-reach, -reach), {input}),
          sigma_(sigma), luminance_(luminance) {}

    Rect regionOfInterest(std::size_t, const Rect& outputRect) const override {
        const int margin = math::gaussianBlurReadMargin(sigma_);
        return outputRect.insetBy(-margin, -margin);
    }

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        blurTile(output, inputs[0], false);
    }
    void evaluateRoundedToHalves(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        if (!luminance_) return Node::evaluateRoundedToHalves(output, inputs);
        blurTile(output, inputs[0], true);
    }

    std::string operation() const override { return "gaussianBlur"; }
    bool describesResult() const override { return true; }
    nlohmann::json arguments() const override { return blurArguments(sigma_, luminance_); }

private:
    void blurTile(const PixelBuffer& output, const PixelBuffer& source, bool roundedToHalves) const {
        if (source.rect.isEmpty()) {
            for (std::int64_t y = output.rect.y; y < output.rect.maxY(); ++y)
                std::fill_n(output.row(y), output.rect.width * 4, 0.0f);
            return;
        }
        blurInto(source, output, sigma_, luminance_, false, roundedToHalves);
    }

    double sigma_;
    bool luminance_;
};

// A whole grey blur begun on its source's rows as they are written.
class GreyBlurInRows final : public WholeInRows {
public:
    GreyBlurInRows(const IntRect& source, const IntRect& output, double sigma)
        : source_(source), output_(output),
          blur_(int(source.width), int(source.height), int(output.x - source.x), int(output.y - source.y),
                int(output.width), int(output.height), sigma) {}

    std::int64_t bandRows() const override { return math::LuminanceBlurInRows::bandRows(); }
    void rows(const PixelBuffer& band, const PixelBuffer&, bool) override {
        if (band.rect.x != source_.x || band.rect.width != source_.width)
            throw std::invalid_argument("grey blur: a band of rows is not whole rows of its source");
        blur_.rows(filters::constViewOf(band), int(band.rect.y - source_.y));
    }
    void finish(const PixelBuffer& output, std::span<const PixelBuffer> inputs, bool roundedToHalves) override {
        if (output.rect != output_) throw std::invalid_argument("grey blur: finished over another rectangle");
        blur_.finish(filters::constViewOf(inputs[0].window(source_)), filters::viewOf(output), roundedToHalves);
    }

private:
    IntRect source_, output_;
    math::LuminanceBlurInRows blur_;
};

// Large blurs, evaluated whole: the recursive filter over every pixel of source, whose edge
// pixels repeat beyond it (exactly an image clamped to that region).
class WholeGaussianBlurNode final : public Node {
public:
    WholeGaussianBlurNode(const Image& input, const Rect& extent, const IntRect& source, double sigma, bool luminance)
        : Node(extent, {input}), source_(source), sigma_(sigma), luminance_(luminance) {}

    Evaluation evaluation() const override { return Evaluation::whole; }
    Rect regionOfInterest(std::size_t, const Rect&) const override { return Rect::fromInt(source_); }

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        blurInto(inputs[0].window(source_), output, sigma_, luminance_, true);
    }
    // The grey blur rounds each row as it spreads it, while in cache; a four-channel one's output
    // is rounded in parallel afterwards.
    void evaluateRoundedToHalves(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        if (!luminance_) return Node::evaluateRoundedToHalves(output, inputs);
        blurInto(inputs[0].window(source_), output, sigma_, true, true, true);
    }

    // The grey blur filters each band of its source's rows along x as it is written.
    std::unique_ptr<WholeInRows> wholeInRows(const IntRect& output) const override {
        if (!luminance_) return nullptr;
        return std::make_unique<GreyBlurInRows>(source_, output, sigma_);
    }

    std::string operation() const override { return "gaussianBlur"; }
    bool describesResult() const override { return true; }
    nlohmann::json arguments() const override { return blurArguments(sigma_, luminance_); }

private:
    IntRect source_;
    double sigma_;
    bool luminance_;
};

}  // namespace

namespace {

Image blur(const Image& input, double sigma, bool luminance) {
    if (!(sigma > math::kNoBlurSigma) || input.isEmpty()) return input;
    sigma = std::min(sigma, 1e5);
    const int reach = math::gaussianBlurMargin(sigma);
    if (sigma >= kWholeBlurSigma) {
        const Node& node = *input.node();
        if (node.operation() == "clampToExtent" && !node.inputs().empty()) {
            // Edges repeat: exactly what the maths does past its source's edges, so the inner
            // image's pixels are all it needs.
            const Image& inner = node.inputs()[0];
            if (auto region = inner.extent().integral(); region && !region->isEmpty() && region->area() <= kWholeAreaLimit)
                return Image(
                    std::make_shared<WholeGaussianBlurNode>(inner, Rect::infinite(), *region, sigma, luminance));
        } else if (!input.extent().isInfinite()) {
            // Transparent beyond the input's extent, so beyond the grown extent too.
            const Rect extent = input.extent().insetBy(-reach, -reach);
            if (auto region = extent.integral(); region && !region->isEmpty() && region->area() <= kWholeAreaLimit)
                return Image(std::make_shared<WholeGaussianBlurNode>(input, extent, *region, sigma, luminance));
        }
    }
    return Image(std::make_shared<GaussianBlurNode>(input, sigma, reach, luminance));
}

}  // namespace

Image gaussianBlur(const Image& input, double sigma) { return blur(input, sigma, false); }

Image wholeEdgeClampedBlur(const Image& input, double sigma, bool luminance) {
    const auto region = input.extent().integral();
    if (!(sigma >= math::kRecursiveBlurSigma) || input.isEmpty() || !region || region->isEmpty() ||
        region->area() > kWholeAreaLimit)
        return blur(input.clampedToExtent(), sigma, luminance);
    return Image(std::make_shared<WholeGaussianBlurNode>(input, Rect::infinite(), *region, std::min(sigma, 1e5),
                                                         luminance));
}

Image luminanceGaussianBlur(const Image& input, double sigma) { return blur(input, sigma, true); }

}  // namespace platform::image
