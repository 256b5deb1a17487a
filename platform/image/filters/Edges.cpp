/*
 * Filters an image through a neighbourhood node: the base class works out the input region and the
 * offsets, and the node passes them to math::edges with the intensity.
 */
#include <nlohmann/json.hpp>

#include "platform/image/filters/FilterSupport.h"
#include "platform/image/math/Neighbourhood.h"

namespace platform::image {

namespace {

class EdgesNode final : public filters::NeighbourhoodNode {
public:
    // Reach 1 asks for one more pixel on each side, so a 10 x 10 output requests 12 x 12 of input.
    EdgesNode(const Image& input, double intensity) : NeighbourhoodNode(input, 1), intensity_(intensity) {}
    std::string operation() const override { return "edges"; }
    bool describesResult() const override { return true; }
    nlohmann::json arguments() const override { return {{"intensity", intensity_}}; }

protected:
    void filter(math::ConstPixelView source, int offsetX, int offsetY, math::PixelView output) const override {
        math::edges(source, offsetX, offsetY, output, float(intensity_));
    }

private:
    double intensity_;
};

}  // namespace

Image edges(const Image& input, double intensity) {
    if (input.isEmpty()) return input;
    return Image(std::make_shared<EdgesNode>(input, intensity));
}

}  // namespace platform::image
