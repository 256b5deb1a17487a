#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>
#include <tbb/collaborative_call_once.h>

#include "platform/image/filters/FilterSupport.h"
#include "platform/image/math/GaussianBlur.h"

namespace platform::image {

namespace {

// Above this many pixels a blur is not done in one piece.
constexpr std::int64_t kWholeAreaLimit = std::int64_t(1) << 28;

// From this sigma on the margin of 4 sigma around every tile would cost more than blurring the
// whole source once (at sigma 210 a tile grown to 4096 x 2048 reads 2.6 times its own area).
// Below it, tiles keep the work to the region asked for, which matters for zoomed previews.
constexpr double kWholeBlurSigma = 24.0;

// Small blurs run tile by tile on the region the renderer hands over, grown by the reach. Large
// ones blur the whole source once, on first use, and every tile copies its part.
class GaussianBlurNode final : public Node {
public:
    GaussianBlurNode(const Image& input, double sigma, int reach)
        : Node(input.extent().isInfinite() ? input.extent() : input.extent().insetBy(-reach, -reach), {input}),
          sigma_(sigma),
          reach_(reach) {
        if (sigma < kWholeBlurSigma) return;
        const Node& node = *input.node();
        if (node.operation() == "clampToExtent" && !node.inputs().empty()) {
            // Edges repeat: exactly what the maths does past its buffer's edges.
            const Image& inner = node.inputs()[0];
            if (auto region = inner.extent().integral(); region && !region->isEmpty()) setWhole(inner, *region);
        } else if (auto region = extent().integral(); region && !extent().isInfinite()) {
            // Transparent beyond the input's extent, and so beyond the region too.
            setWhole(input, *region);
        }
    }

    Rect regionOfInterest(std::size_t, const Rect& outputRect) const override {
        if (whole_) return Rect{};
        const int margin = math::gaussianBlurReadMargin(sigma_);
        return outputRect.insetBy(-margin, -margin);
    }

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        if (!whole_) {
            const PixelBuffer& source = inputs[0];
            if (source.rect.isEmpty()) {
                for (std::int64_t y = output.rect.y; y < output.rect.maxY(); ++y)
                    std::fill_n(output.row(y), output.rect.width * 4, 0.0f);
                return;
            }
            math::gaussianBlur(filters::constViewOf(source), int(output.rect.x - source.rect.x),
                               int(output.rect.y - source.rect.y), filters::viewOf(output), sigma_);
            return;
        }
        // Threads that wait for the first one help it.
        tbb::collaborative_call_once(once_, [this] {
            filters::LargeBuffer pixels = filters::renderWhole(*whole_, region_);
            const std::ptrdiff_t stride = std::ptrdiff_t(region_.width * 4);
            math::gaussianBlurRecursive(math::PixelView{pixels.get(), int(region_.width), int(region_.height), stride},
                                        sigma_);
            blurred_ = std::move(pixels);
        });
        // blurred_ holds the region top row first.
        for (std::int64_t y = output.rect.y; y < output.rect.maxY(); ++y) {
            const std::int64_t row = region_.maxY() - 1 - std::clamp(y, region_.y, region_.maxY() - 1);
            const float* source = blurred_->get() + row * region_.width * 4;
            float* out = output.row(y);
            std::int64_t x = output.rect.x;
            for (; x < std::min(output.rect.maxX(), region_.x); ++x, out += 4) std::memcpy(out, source, 16);
            const std::int64_t inside = std::min(output.rect.maxX(), region_.maxX()) - x;
            if (inside > 0) {
                std::memcpy(out, source + (x - region_.x) * 4, std::size_t(inside) * 16);
                out += inside * 4;
                x += inside;
            }
            for (; x < output.rect.maxX(); ++x, out += 4) std::memcpy(out, source + (region_.width - 1) * 4, 16);
        }
    }

    std::string operation() const override { return "gaussianBlur"; }
    nlohmann::json arguments() const override { return {{"sigma", sigma_}}; }

private:
    void setWhole(const Image& source, const IntRect& region) {
        if (region.area() > kWholeAreaLimit) return;
        whole_ = source;
        region_ = region;
    }

    double sigma_;
    int reach_;
    std::optional<Image> whole_;
    IntRect region_;
    mutable tbb::collaborative_once_flag once_;
    mutable std::optional<filters::LargeBuffer> blurred_;
};

}  // namespace

Image gaussianBlur(const Image& input, double sigma) {
    if (!(sigma > math::kNoBlurSigma) || input.isEmpty()) return input;
    sigma = std::min(sigma, 1e5);
    return Image(std::make_shared<GaussianBlurNode>(input, sigma, math::gaussianBlurMargin(sigma)));
}

}  // namespace platform::image
