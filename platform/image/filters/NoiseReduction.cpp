/*
 * Reduces noise and sharpens in a single neighbourhood pass, as a node that carries both settings
 * to the maths. Settings that ask for neither effect return the input without building a node.
 */
#include <nlohmann/json.hpp>

#include "platform/image/filters/FilterSupport.h"
#include "platform/image/math/Neighbourhood.h"

namespace platform::image {

namespace {

class NoiseReductionNode final : public filters::NeighbourhoodNode {
public:
    // The 1 is the reach in pixels given to the base class; it has to grow if the filter ever
    // reads further.
    NoiseReductionNode(const Image& input, double noiseLevel, double sharpness)
        : NeighbourhoodNode(input, 1), noiseLevel_(noiseLevel), sharpness_(sharpness) {}
    std::string operation() const override { return "noiseReduction"; }
    bool describesResult() const override { return true; }
    nlohmann::json arguments() const override { return {{"noiseLevel", noiseLevel_}, {"sharpness", sharpness_}}; }

protected:
    void filter(math::ConstPixelView source, int offsetX, int offsetY, math::PixelView output) const override {
        math::noiseReduction(source, offsetX, offsetY, output, float(noiseLevel_), float(sharpness_));
    }

private:
    double noiseLevel_, sharpness_;
};

}  // namespace

Image noiseReduction(const Image& input, double noiseLevel, double sharpness) {
    // A negative noise level with a non-zero sharpness still builds a node, with the level raised
    // to 0.
    if (input.isEmpty() || (noiseLevel <= 0 && sharpness == 0)) return input;
    return Image(std::make_shared<NoiseReductionNode>(input, std::max(0.0, noiseLevel), sharpness));
}

}  // namespace platform::image
