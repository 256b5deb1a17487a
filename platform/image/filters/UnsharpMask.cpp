/*
 * Sharpens an image by a blur radius and an intensity, as a neighbourhood node whose reach is the
 * read margin of a Gaussian blur of that radius. Zero intensity, or a radius too small to blur,
 * returns the input.
 */
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/image/filters/FilterSupport.h"
#include "platform/image/math/GaussianBlur.h"
#include "platform/image/math/UnsharpMask.h"

namespace platform::image {

namespace {

class UnsharpMaskNode final : public filters::NeighbourhoodNode {
public:
    UnsharpMaskNode(const Image& input, double radius, double intensity)
        : NeighbourhoodNode(input, math::gaussianBlurReadMargin(radius)), radius_(radius), intensity_(intensity) {}
    std::string operation() const override { return "unsharpMask"; }
    bool describesResult() const override { return true; }
    nlohmann::json arguments() const override { return {{"radius", radius_}, {"intensity", intensity_}}; }

protected:
    // Sharpens a copy of the source and keeps the part under the output.
    void filter(math::ConstPixelView source, int offsetX, int offsetY, math::PixelView output) const override {
        const std::ptrdiff_t stride = 4 * std::ptrdiff_t(source.width);
        std::vector<float> copy(std::size_t(stride) * source.height);
        // Rows are copied one at a time because the copy is tightly packed, while the source's
        // rows may be spaced differently.
        for (int y = 0; y < source.height; ++y) std::memcpy(&copy[y * stride], source.row(y), stride * sizeof(float));
        math::unsharpMask({copy.data(), source.width, source.height, stride}, radius_, float(intensity_));
        // Output pixels that fall outside the source repeat its nearest edge pixel: with a source
        // 10 wide and offsetX 8, column 3 asks for 11 and gets 9.
        for (int j = 0; j < output.height; ++j)
            for (int i = 0; i < output.width; ++i)
                std::memcpy(output.at(i, j),
                            &copy[std::clamp(j + offsetY, 0, source.height - 1) * stride +
                                  4 * std::clamp(i + offsetX, 0, source.width - 1)],
                            4 * sizeof(float));
    }

private:
    double radius_, intensity_;
};

}  // namespace

Image unsharpMask(const Image& input, double radius, double intensity) {
    if (input.isEmpty() || intensity == 0 || radius <= math::kNoBlurSigma) return input;
    return Image(std::make_shared<UnsharpMaskNode>(input, radius, intensity));
}

}  // namespace platform::image
