/*
 * Resizes an image by one factor vertically and by that factor times an aspect ratio horizontally.
 * The entry point turns away unusable factors and skips the work for empty or unscaled input;
 * otherwise it builds a node. That node first says which source pixels an output rectangle needs,
 * then resamples from them, using the same two per-axis factors for both.
 */
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/image/filters/FilterSupport.h"
#include "platform/image/math/LanczosScale.h"

namespace platform::image {

namespace {

// Rounds outwards so that partly covered pixels stay inside: x from 1 to 4 at 0.5 gives 0.5 to 2,
// hence 0 to 2, a width of 2.
Rect scaledExtent(const Rect& e, double sx, double sy) {
    if (e.isInfinite()) return e;
    const double x0 = std::floor(e.minX() * sx), y0 = std::floor(e.minY() * sy);
    return {x0, y0, std::ceil(e.maxX() * sx) - x0, std::ceil(e.maxY() * sy) - y0};
}

class LanczosScaleNode final : public Node {
public:
    LanczosScaleNode(const Image& input, double scale, double aspectRatio)
        : Node(scaledExtent(input.extent(), scale * aspectRatio, scale), {input}),
          scale_(scale),
          aspectRatio_(aspectRatio),
          sx_(scale * aspectRatio),
          sy_(scale) {}

    Rect regionOfInterest(std::size_t, const Rect& outputRect) const override {
        const auto r = outputRect.integral();
        if (!r) return {};
        const auto xs = math::lanczosSourceSpan(long(r->x), long(r->maxX()), sx_);
        const auto ys = math::lanczosSourceSpan(long(r->y), long(r->maxY()), sy_);
        const Rect need{double(xs.first), double(ys.first), double(xs.last - xs.first), double(ys.last - ys.first)};
        // The filter's reach can pass the input's edge, where there is nothing to weigh, so the
        // request stops at the extent.
        return need.intersection(inputs()[0].extent());
    }

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        // Only the input's own pixels are weighed, so its edges keep their colour and opacity.
        PixelBuffer source = inputs[0];
        if (const Rect e = this->inputs()[0].extent(); !e.isInfinite())
            if (const auto whole = e.integral()) source = source.window(source.rect.intersection(*whole));
        math::lanczosScale(filters::constViewOf(source), long(source.rect.x), long(source.rect.y),
                           filters::viewOf(output), long(output.rect.x), long(output.rect.y), sx_, sy_);
    }

    std::string operation() const override { return "lanczosScaleTransform"; }
    bool describesResult() const override { return true; }
    nlohmann::json arguments() const override { return {{"scale", scale_}, {"aspectRatio", aspectRatio_}}; }

private:
    // The per-axis factors are derived once in the constructor; the original pair is kept for
    // arguments().
    double scale_, aspectRatio_, sx_, sy_;
};

bool usable(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

std::optional<Image> lanczosScaleTransform(const Image& input, double scale, double aspectRatio) {
    // The product is checked too, since two finite positive factors can still overflow to infinity
    // or underflow to zero.
    if (!usable(scale) || !usable(aspectRatio) || !usable(scale * aspectRatio)) return std::nullopt;
    if (input.isEmpty()) return input;
    if (scale == 1 && aspectRatio == 1) return input;
    return Image(std::make_shared<LanczosScaleNode>(input, scale, aspectRatio));
}

}  // namespace platform::image
