#pragma once

// What the filter files share: views of the renderer's buffers for the pixel maths, colour
// kernels made from span functions and neighbourhood nodes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/Filters.h"
#include "platform/image/Kernel.h"
#include "platform/image/Node.h"
#include "platform/image/math/PixelMath.h"

namespace platform::image::filters {

inline math::PixelView viewOf(const PixelBuffer& b) {
    return {b.data, int(b.rect.width), int(b.rect.height), b.rowStride};
}
inline math::ConstPixelView constViewOf(const PixelBuffer& b) {
    return {b.data, int(b.rect.width), int(b.rect.height), b.rowStride};
}
inline math::Vector4 vectorOf(const Color& c) { return {c.red, c.green, c.blue, c.alpha}; }
inline std::array<double, 4> arrayOf(const Color& c) { return {c.red, c.green, c.blue, c.alpha}; }

// The union of the images' extents.
Rect unionExtent(std::initializer_list<const Image*> images);

// A colour kernel without a signature: it always yields an image.
Image colorKernel(std::string name, VzColorSpanFunction function, const Rect& extent,
                  const std::vector<KernelArgument>& arguments);

// A one-input filter whose output pixel reads the input within `reach` pixels. Subclasses fill
// output from a source buffer whose pixel (i + offsetX, j + offsetY) lies under output pixel (i, j).
class NeighbourhoodNode : public Node {
public:
    NeighbourhoodNode(const Image& input, int reach) : Node(input.extent(), {input}), reach_(reach) {}
    Rect regionOfInterest(std::size_t, const Rect& outputRect) const override {
        return outputRect.insetBy(-reach_, -reach_);
    }
    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        const PixelBuffer& source = inputs[0];
        if (source.rect.isEmpty()) {
            for (std::int64_t y = output.rect.y; y < output.rect.maxY(); ++y)
                std::fill_n(output.row(y), output.rect.width * 4, 0.0f);
            return;
        }
        filter(constViewOf(source), int(output.rect.x - source.rect.x), int(output.rect.y - source.rect.y),
               viewOf(output));
    }

protected:
    virtual void filter(math::ConstPixelView source, int offsetX, int offsetY, math::PixelView output) const = 0;
    int reach() const { return reach_; }

private:
    int reach_;
};

}  // namespace platform::image::filters
