/*
 * Builds the image graph by wrapping nodes around one another. Each operation first looks for a
 * shortcut, such as an argument that changes nothing or a result with no area, and gives back an
 * existing image or the empty one; otherwise it makes a node that holds its inputs. The factories
 * check the pixel count, put the buffer in a node and place it by a translation. The describing
 * functions walk the same nodes from the outermost image down to its inputs.
 */
#include "platform/image/Image.h"
#include "platform/image/SharedPixels.h"

#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/image/BuiltinNodes.h"

namespace platform::image {

namespace {
// One node serves every default-constructed image, so two empty images made that way compare
// equal, since equality is node identity.
const std::shared_ptr<const Node>& emptyNode() {
    static const std::shared_ptr<const Node> node = std::make_shared<detail::EmptyNode>();
    return node;
}

// The bound keeps the later cast to std::int64_t in range and stays below 2^53, where doubles
// still hold each whole number exactly. NaN and infinities fail the first test.
bool isWhole(double v) { return std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15; }

// Negative sides are refused before the casts, which would turn them into huge unsigned values. A
// 2 x 3 image needs 24 values; a zero side passes only with no values, and the callers then return
// the empty image.
void checkSize(std::int64_t width, std::int64_t height, std::size_t count) {
    if (width < 0 || height < 0 || std::size_t(width) * std::size_t(height) * 4 != count)
        throw std::invalid_argument("pixel count does not match width x height x 4");
}
} // namespace

Image::Image() : node_(emptyNode()) {}

// A null pointer becomes the empty node, so the methods here can dereference node_ without a test.
Image::Image(std::shared_ptr<const Node> node) : node_(node ? std::move(node) : emptyNode()) {}

Image Image::constantColor(const Color& color) { return Image(std::make_shared<detail::ConstantNode>(color)); }

Image Image::fromRGBAFloat(std::int64_t width, std::int64_t height, std::vector<float> pixels, Point origin) {
    checkSize(width, height, pixels.size());
    if (width == 0 || height == 0) return Image();
    Image image(std::make_shared<detail::PixelsNode<float>>(width, height, std::move(pixels)));
    // A whole-pixel origin becomes an exact move and (0, 0) adds no node, but a fractional one
    // such as (0.5, 0) goes through a resampling TransformNode.
    return image.transformed(AffineTransform::translation(origin.x, origin.y));
}

Image Image::fromRGBAHalf(std::int64_t width, std::int64_t height, std::vector<std::uint16_t> pixels, Point origin) {
    checkSize(width, height, pixels.size());
    if (width == 0 || height == 0) return Image();
    Image image(std::make_shared<detail::PixelsNode<std::uint16_t>>(width, height, std::move(pixels)));
    return image.transformed(AffineTransform::translation(origin.x, origin.y));
}

Image Image::fromRGBAHalf(std::int64_t width, std::int64_t height, memory::Buffer<std::uint16_t> pixels, Point origin) {
    checkSize(width, height, pixels.size());
    if (width == 0 || height == 0) return Image();
    Image image(std::make_shared<detail::PixelsNode<std::uint16_t>>(width, height, std::move(pixels)));
    return image.transformed(AffineTransform::translation(origin.x, origin.y));
}

Image imageOfSharedRGBAHalf(std::int64_t width, std::int64_t height,
                            std::shared_ptr<const memory::Buffer<std::uint16_t>> pixels) {
    return imageOfSharedRGBAHalf(width, height, std::move(pixels), nullptr);
}

Image imageOfSharedRGBAHalf(std::int64_t width, std::int64_t height,
                            std::shared_ptr<const memory::Buffer<std::uint16_t>> pixels,
                            std::shared_ptr<RowsOnDemand> rows) {
    if (!pixels) throw std::invalid_argument("no pixels");
    checkSize(width, height, pixels->size());
    if (width == 0 || height == 0) return Image();
    // This must come before the return below, which moves both pointers into the node and leaves
    // them null here.
    if (rows) RowsOnDemand::startInBackground(rows, pixels);
    return Image(std::make_shared<detail::PixelsNode<std::uint16_t>>(width, height, std::move(pixels), std::move(rows)));
}

Rect Image::extent() const { return node_->extent(); }

// The shortcuts run from cheapest to most specific: an infinite rect removes nothing, a rect that
// misses the extent leaves nothing, and one that covers a finite extent returns the same node. An
// image over 0..10 cropped to -5..95 on both axes therefore comes back unchanged.
Image Image::cropped(const Rect& rect) const {
    Rect e = extent();
    if (rect.isInfinite()) return *this;
    if (e.intersection(rect).isEmpty()) return Image();
    if (!e.isInfinite() && e.intersection(rect) == e) return *this;
    return Image(std::make_shared<detail::CropNode>(*this, rect));
}

Image Image::asStage() const {
    if (isEmpty() || extent().isInfinite()) return *this;
    // A stage already: a second mark would only copy it.
    if (auto* crop = dynamic_cast<const detail::CropNode*>(node_.get()); crop && crop->stage()) return *this;
    // The infinite rectangle cuts nothing off; the CropNode is there only to carry the stage flag.
    return Image(std::make_shared<detail::CropNode>(*this, Rect::infinite(), true));
}

Image Image::clampedToExtent() const {
    Rect e = extent();
    if (e.isInfinite() || e.isEmpty()) return *this;
    return Image(std::make_shared<detail::ClampNode>(*this));
}

Image Image::transformed(const AffineTransform& t, Sampling sampling) const {
    if (t.isIdentity() || isEmpty()) return *this;
    if (t.isTranslation() && isWhole(t.tx) && isWhole(t.ty)) {
        // Folding consecutive translations keeps chains short.
        if (auto* inner = dynamic_cast<const detail::TranslateNode*>(node_.get())) {
            Rect moved = inner->inputs()[0].extent();
            Rect now = extent();
            // The earlier offset is recovered from the two extents. An input at x = 0 moved by 3
            // now starts at 3, so a further move by 4 gives 3 - 0 + 4 = 7, applied to the input
            // itself. A move by -3 instead gives 0, and the identity test returns the input with
            // no node around it.
            return inner->inputs()[0].transformed(
                AffineTransform::translation(now.x - moved.x + t.tx, now.y - moved.y + t.ty), sampling);
        }
        return Image(std::make_shared<detail::TranslateNode>(*this, std::int64_t(t.tx), std::int64_t(t.ty)));
    }
    auto inverse = t.inverted();
    // A transform without an inverse, such as a scale by 0, flattens the plane to a line or a
    // point, so no area is left to show.
    if (!inverse) return Image();
    return Image(std::make_shared<detail::TransformNode>(*this, t, *inverse, sampling));
}

Image Image::translatedToOrigin() const {
    Rect e = extent();
    if (e.isInfinite() || e.isEmpty() || (e.x == 0 && e.y == 0)) return *this;
    // An extent that starts on a fraction of a pixel is resampled here, because the translation is
    // not whole.
    return transformed(AffineTransform::translation(-e.x, -e.y));
}

Image Image::composited(const Image& background) const {
    if (background.isEmpty()) return *this;
    if (isEmpty()) return background;
    return Image(std::make_shared<detail::CompositeNode>(*this, background));
}

namespace {
// A node's operation, arguments and extent: describe() without the inputs.
nlohmann::json ownDescription(const Image& image) {
    return {{"operation", image.node()->operation()},
            {"arguments", image.node()->arguments()},
            {"extent", detail::rectJSON(image.extent())}};
}
} // namespace

nlohmann::json Image::describe() const {
    nlohmann::json inputs = nlohmann::json::array();
    for (const Image& input : node_->inputs()) inputs.push_back(input.describe());
    nlohmann::json description = ownDescription(*this);
    description["inputs"] = std::move(inputs);
    return description;
}

std::vector<nlohmann::json> Image::describeEachNode() const {
    std::vector<nlohmann::json> nodes;
    std::unordered_map<const Node*, std::size_t> places;
    auto visit = [&](auto&& self, const Image& image) -> std::size_t {
        // A node met before yields its recorded place and is not walked again. An image composited
        // over itself gives two entries, and the first has inputs [1, 1].
        if (auto it = places.find(image.node().get()); it != places.end()) return it->second;
        const std::size_t place = nodes.size();
        places.emplace(image.node().get(), place);
        nodes.push_back(ownDescription(image));
        nlohmann::json inputs = nlohmann::json::array();
        for (const Image& input : image.node()->inputs()) inputs.push_back(self(self, input));
        // The entry is found again by index because the recursive calls append to nodes, which may
        // reallocate and would invalidate a reference taken earlier.
        nodes[place]["inputs"] = std::move(inputs);
        return place;
    };
    visit(visit, *this);
    return nodes;
}

} // namespace platform::image
