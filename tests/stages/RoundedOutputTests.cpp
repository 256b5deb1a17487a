#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Tessaly/render/ColorStage.h"
#include "Tessaly/render/EdgeClampedBlur.h"
#include "Tessaly/render/KernelLibrary.h"
#include "platform/image/Context.h"
#include "platform/image/Filters.h"
#include "platform/image/Node.h"

using namespace tessaly;
using platform::image::Image;
using platform::image::IntRect;
using platform::image::Node;
using platform::image::PixelBuffer;

namespace {

// A photo-like pattern with the values half floats round unevenly: not-a-number, infinities,
// values past the half floats' range and below their normal range, partly transparent pixels.
Image pattern(int width, int height, double x0, double y0) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float u = float(x) / float(width), v = float(y) / float(height);
            const float detail = 0.07f * std::sin(float(x) * 0.9f) * std::sin(float(y) * 0.7f);
            const float alpha = x % 13 == 5 ? 0.0f : (x % 7 == 2 ? 0.3f + 0.6f * v : 1.0f);
            rgba.insert(rgba.end(), {0.02f + 0.9f * u * u + detail, 0.05f + 0.6f * v + detail,
                                     0.3f * (1 - u) * v + 0.01f + detail, alpha});
        }
    auto at = [&](int x, int y, int c) -> float& { return rgba[4 * std::size_t(width * y + x) + std::size_t(c)]; };
    at(width / 3, height / 2, 0) = nan;
    at(width / 2, height / 3, 1) = inf;
    at(width / 4, height / 4, 2) = -inf;
    at(width - 2, 1, 0) = 70000.0f;
    at(3, height - 2, 1) = 3e-6f;
    at(width / 5, height - 3, 2) = -1e-7f;
    return Image::fromRGBAFloat(width, height, std::move(rgba), platform::image::Point{x0, y0});
}

// The node doing the image's work: the first, from the root, whose operation is `operation` and
// whose arguments contain `key`.
const Node* findNode(const Image& image, const std::string& operation, const std::string& key) {
    std::function<const Node*(const Node*)> walk = [&](const Node* node) -> const Node* {
        if (node->operation() == operation && (key.empty() || node->arguments().dump().find(key) != std::string::npos))
            return node;
        for (const Image& input : node->inputs())
            if (const Node* found = input.node() ? walk(input.node().get()) : nullptr) return found;
        return nullptr;
    };
    return image.node() ? walk(image.node().get()) : nullptr;
}

} // namespace

// Nodes that round their output to half floats as they write it must give what the renderer's own
// rounding after evaluate gives (Node's form), bit for bit: over odd tile sizes and origins, tiles
// at the image's edges and beyond its extent, rows further apart than the tile is wide (a tile
// evaluated into a pass's buffer), with not-a-number, infinite, out-of-range, tiny and
// transparent pixels.
TEST(RoundedOutput, NodesRoundingAsTheyWriteEqualTheRenderersRounding) {
    const platform::image::Context floats{platform::image::Context::Options{}};
    struct Case {
        std::string name;
        Image image;
        const char *operation, *key;
        bool keepsNaN = true; // not-a-number comes through to the output
    };
    const Image small = pattern(203, 117, -7, 3), wide = pattern(1500, 41, 5, -2);
    // A mask whose extent covers part of the image: outside it the blend passes the background.
    const Image mask = apply(Kernels::color("vz_luminance_range_mask"), pattern(90, 70, 40, 20),
                             {std::array<double, 4>{0.5, 1.0, 0.09, 0.0}});
    const Image adjusted = apply(Kernels::color("vz_exposure"), small, {0.7});
    const Case cases[] = {
        {"guided tone", *applyWithLuminanceBase(Kernels::color("vz_tone"), small, Kernels::color("vz_log_luma"), 17,
                                                {std::array<double, 4>{0.3, -0.4, 0.2, -0.1}, std::array<double, 4>{0.15, 0.3, 0, 0}}),
         "colorKernel", "baseScale"},
        {"blurred base", *applyWithLuminanceBase(Kernels::color("vz_local_contrast"), small, small, 2.4, {0.6, 1.0}),
         "colorKernel", "baseSigma"},
        {"mask blend", platform::image::blendWithMask(adjusted, small, mask), "colorKernel", "blendWithMask"},
        {"scaled mask blend", platform::image::blendWithScaledMask(adjusted, small, mask, 0.8), "colorKernel",
         "blendWithScaledMask"},
        {"guided dehaze", ColorStage::applyDehaze(wide, 0.4), "dehaze", "", false},
        {"dehaze guide's half float pairs", ColorStage::applyDehaze(wide, 0.4), "halfPair", "", false},
    };
    for (const Case& c : cases) {
        const Node* node = findNode(c.image, c.operation, c.key);
        ASSERT_NE(node, nullptr) << c.name;
        const IntRect extent = *node->extent().integral();
        const IntRect tiles[] = {{extent.x, extent.y, extent.width, extent.height},
                                 {extent.x + 3, extent.y + 5, 37, 23},
                                 {extent.maxX() - 61, extent.maxY() - 9, 61, 9},
                                 {extent.x + 41, extent.y + 1, 1, 17},
                                 {extent.x + 11, extent.maxY() - 1, 300, 1}};
        for (const IntRect& tile : tiles) {
            SCOPED_TRACE(c.name + ", tile at " + std::to_string(tile.x) + ", " + std::to_string(tile.y) + ", " +
                         std::to_string(tile.width) + " x " + std::to_string(tile.height));
            // Each input over its region of interest, transparent beyond its extent.
            std::vector<std::vector<float>> held;
            std::vector<PixelBuffer> inputs;
            for (std::size_t i = 0; i < node->inputs().size(); ++i) {
                const IntRect r = node->regionOfInterest(i, platform::image::Rect::fromInt(tile)).integralClamped();
                held.push_back(r.isEmpty() ? std::vector<float>{} : floats.renderFloat(node->inputs()[i], r));
                inputs.push_back({r, held.back().data(), std::ptrdiff_t(r.width * 4)});
            }
            // Rows 3 pixels wider than the tile, filled with a value no half float has.
            const std::ptrdiff_t stride = (tile.width + 3) * 4;
            std::vector<float> renderers(std::size_t(stride * tile.height), 0.1f), own = renderers;
            node->Node::evaluateRoundedToHalves({tile, renderers.data(), stride}, inputs);
            node->evaluateRoundedToHalves({tile, own.data(), stride}, inputs);
            ASSERT_EQ(std::memcmp(renderers.data(), own.data(), renderers.size() * sizeof(float)), 0);
            int nans = 0;
            for (float v : own) nans += std::isnan(v);
            if (c.keepsNaN && tile.width == extent.width) {
                EXPECT_GT(nans, 0);
            }
        }
    }
}
