#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/image/PixelFormat.h"
#include "platform/image/filters/FilterSupport.h"

namespace platform::image {

namespace {

constexpr std::int64_t kAhead = 2;

// The blend reads the input and the mask only where the mask has pixels: elsewhere the mask is
// transparent, so the input is weighed by a transparent mask's weight and the result is the
// background through the same arithmetic (math::blendOverTransparent), without the input or
// the mask being rendered or filled there.
class MaskBlendNode final : public Node {
public:
    // No scale: the mask's grey value weighs; a scale: the mask's red value times it.
    MaskBlendNode(const Image& input, const Image& background, const Image& mask, std::optional<float> scale)
        : Node(filters::unionExtent({&input, &background}), {input, background, mask}), scale_(scale) {}

    Rect regionOfInterest(std::size_t index, const Rect& outputRect) const override {
        return index == 1 ? outputRect : outputRect.intersection(inputs()[2].extent());
    }

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        run(output, inputs, false);
    }
    void evaluateRoundedToHalves(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        run(output, inputs, true);
    }
    // Each value rounded to half floats as it is made when round is set.
    void run(const PixelBuffer& output, std::span<const PixelBuffer> inputs, bool round) const {
        // The part of output.rect whose input and mask the renderer handed over (their region of interest).
        const IntRect masked =
            output.rect.intersection(regionOfInterest(2, Rect::fromInt(output.rect)).integralClamped());
        const float transparentWeight = scale_ ? 0.0f * *scale_ : 0.0f;
        const PixelBuffer& input = inputs[0];
        const PixelBuffer& background = inputs[1];
        const PixelBuffer& mask = inputs[2];
        auto outside = [&](std::int64_t x, std::int64_t end, std::int64_t y) {
            if (end > x)
                math::blendOverTransparent(output.pixel(x, y), background.pixel(x, y), transparentWeight, int(end - x),
                                           round);
        };
        for (std::int64_t y = output.rect.y; y < output.rect.maxY(); ++y) {
            // The background is held pixels out of cache, read a short run of each row: asked for
            // a few rows ahead so that the loads find them.
            if (y + kAhead < output.rect.maxY())
                math::prefetchPixels(background.pixel(output.rect.x, y + kAhead), output.rect.width);
            if (masked.isEmpty() || y < masked.y || y >= masked.maxY()) {
                outside(output.rect.x, output.rect.maxX(), y);
                continue;
            }
            outside(output.rect.x, masked.x, y);
            const std::int64_t x = masked.x;
            const int count = int(masked.width);
            if (scale_)
                math::blendWithScaledMask(output.pixel(x, y), input.pixel(x, y), background.pixel(x, y), mask.pixel(x, y),
                                          *scale_, count, round);
            else
                math::blendWithMask(output.pixel(x, y), input.pixel(x, y), background.pixel(x, y), mask.pixel(x, y),
                                    count, round);
            outside(masked.maxX(), output.rect.maxX(), y);
        }
    }

    // Described as the colour kernel it replaces.
    std::string operation() const override { return "colorKernel"; }
    bool describesResult() const override { return true; }
    nlohmann::json arguments() const override {
        auto list = nlohmann::json::array({{{"image", 0}}, {{"image", 1}}, {{"image", 2}}});
        if (scale_) list.push_back(*scale_);
        return {{"kernel", scale_ ? "blendWithScaledMask" : "blendWithMask"}, {"arguments", list}};
    }

private:
    std::optional<float> scale_;
};

Image maskBlend(const Image& input, const Image& background, const Image& mask, std::optional<float> scale) {
    if (filters::unionExtent({&input, &background}).isEmpty()) return Image();
    return Image(std::make_shared<MaskBlendNode>(input, background, mask, scale));
}

}  // namespace

Image blendWithMask(const Image& input, const Image& background, const Image& mask) {
    return maskBlend(input, background, mask, std::nullopt);
}

Image blendWithScaledMask(const Image& input, const Image& background, const Image& mask, double scale) {
    return maskBlend(input, background, mask, float(scale));
}

}  // namespace platform::image
