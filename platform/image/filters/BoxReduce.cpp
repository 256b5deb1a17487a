#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/image/Filters.h"
#include "platform/image/Node.h"

namespace platform::image {

namespace {

// Each output pixel the alpha-weighted mean of the factor x factor input pixels it covers.
class BoxReduceNode final : public Node {
public:
    BoxReduceNode(const Image& input, const IntRect& extent, int factor)
        : Node(Rect::fromInt(extent), {input}), factor_(factor) {}

    Rect regionOfInterest(std::size_t, const Rect& r) const override {
        const IntRect o = r.integralClamped();
        return Rect::fromInt({o.x * factor_, o.y * factor_, o.width * factor_, o.height * factor_});
    }

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        const PixelBuffer& in = inputs[0];
        const std::int64_t f = factor_;
        std::vector<double> sums(std::size_t(output.rect.width) * 4);
        for (std::int64_t y = output.rect.y; y < output.rect.maxY(); ++y) {
            std::fill(sums.begin(), sums.end(), 0.0);
            for (std::int64_t sy = y * f; sy < (y + 1) * f; ++sy) {
                const float* p = in.pixel(output.rect.x * f, sy);
                for (std::int64_t x = 0; x < output.rect.width; ++x) {
                    double* s = sums.data() + x * 4;
                    for (std::int64_t k = 0; k < f; ++k, p += 4) {
                        const double a = p[3];
                        s[0] += p[0] * a;
                        s[1] += p[1] * a;
                        s[2] += p[2] * a;
                        s[3] += a;
                    }
                }
            }
            float* d = output.row(y);
            const double area = double(f * f);
            for (std::int64_t x = 0; x < output.rect.width; ++x, d += 4) {
                const double* s = sums.data() + x * 4;
                float rgba[4] = {float(s[0] / area), float(s[1] / area), float(s[2] / area), float(s[3] / area)};
                unpremultiply(rgba);
                std::copy(rgba, rgba + 4, d);
            }
        }
    }

    std::string operation() const override { return "boxReduce"; }
    bool describesResult() const override { return true; }
    nlohmann::json arguments() const override { return {{"factor", factor_}}; }

private:
    int factor_;
};

}  // namespace

Image boxReduced(const Image& input, int factor) {
    const Rect e = input.extent();
    if (factor < 2 || input.isEmpty() || e.isInfinite()) return input;
    const double left = std::ceil(e.x / factor), bottom = std::ceil(e.y / factor);
    const double right = std::floor(e.maxX() / factor), top = std::floor(e.maxY() / factor);
    if (!(right - left >= 1 && top - bottom >= 1) || right - left > 1e9 || top - bottom > 1e9) return Image();
    const IntRect inner{std::int64_t(left), std::int64_t(bottom), std::int64_t(right - left), std::int64_t(top - bottom)};
    return Image(std::make_shared<BoxReduceNode>(input, inner, factor));
}

}  // namespace platform::image
