#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/image/filters/FilterSupport.h"

namespace platform::image {

namespace {

class ColorCurvesNode final : public Node {
public:
    ColorCurvesNode(const Image& input, math::ColorCurves curves, const ColorSpace* space)
        : Node(input.extent(), {input}), curves_(std::move(curves)), space_(space) {}

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        const std::size_t count = std::size_t(output.rect.width);
        for (std::int64_t y = output.rect.y; y < output.rect.maxY(); ++y) {
            float* row = output.row(y);
            std::memcpy(row, inputs[0].pixel(output.rect.x, y), count * 4 * sizeof(float));
            if (space_) space_->convertFromWorking(row, count);
            math::colorCurves(curves_, row, row, int(count));
            if (space_) space_->convertToWorking(row, count);
        }
    }
    std::string operation() const override { return "colorCurves"; }
    bool describesResult() const override { return true; }
    std::string resultDetails() const override {
        std::string bytes(reinterpret_cast<const char*>(curves_.table.data()), curves_.table.size() * sizeof curves_.table[0]);
        bytes.append(reinterpret_cast<const char*>(&space_), sizeof space_);
        return bytes;
    }
    nlohmann::json arguments() const override {
        return {{"domain", {curves_.domain0, curves_.domain1}},
                {"samples", curves_.table.size() / 3},
                {"colorSpace", space_ ? space_->name() : "working"}};
    }

private:
    math::ColorCurves curves_;
    const ColorSpace* space_;
};

}  // namespace

std::optional<Image> colorCurves(const Image& input, std::vector<float> curvesData, Point domain,
                                 const ColorSpace* colorSpace) {
    if (curvesData.size() < 6 || curvesData.size() % 3 != 0 || !(domain.y > domain.x)) return std::nullopt;
    if (input.isEmpty()) return input;
    math::ColorCurves curves{std::move(curvesData), float(domain.x), float(domain.y)};
    return Image(std::make_shared<ColorCurvesNode>(input, std::move(curves), colorSpace));
}

}  // namespace platform::image
