/*
 * Applies a minimum filter over a neighbourhood of the given radius, as a node whose base class is
 * told how many pixels the filter reaches.
 */
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/image/filters/FilterSupport.h"
#include "platform/image/math/Neighbourhood.h"

namespace platform::image {

namespace {

class MorphologyMinimumNode final : public filters::NeighbourhoodNode {
public:
    // The reach is in whole pixels, so a radius of 2.7 reaches 2, while filter() still gets 2.7.
    MorphologyMinimumNode(const Image& input, double radius)
        : NeighbourhoodNode(input, int(std::floor(radius))), radius_(radius) {}
    std::string operation() const override { return "morphologyMinimum"; }
    bool describesResult() const override { return true; }
    nlohmann::json arguments() const override { return {{"radius", radius_}}; }

protected:
    void filter(math::ConstPixelView source, int offsetX, int offsetY, math::PixelView output) const override {
        math::morphologyMinimum(source, offsetX, offsetY, output, radius_);
    }

private:
    double radius_;
};

}  // namespace

Image morphologyMinimum(const Image& input, double radius) {
    // Written as a negation so that a NaN radius also returns the input.
    if (!(radius >= 1) || input.isEmpty()) return input;
    return Image(std::make_shared<MorphologyMinimumNode>(input, std::min(radius, 1e4)));
}

}  // namespace platform::image
