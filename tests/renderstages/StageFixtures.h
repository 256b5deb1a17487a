#pragma once

// Small images with known pixels, read-back, and queries on an image's graph.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Tessaly/render/RenderContext.h"
#include "platform/image/Context.h"
#include "platform/image/Image.h"

namespace stagetest {

using platform::image::Image;
using RGBA = std::array<float, 4>;

// Pixels as seen: row 0 is the top row.
struct Grid {
    int width = 0;
    int height = 0;
    std::vector<RGBA> pixels;

    const RGBA& at(int column, int row) const { return pixels[std::size_t(row * width + column)]; }
    RGBA& at(int column, int row) { return pixels[std::size_t(row * width + column)]; }
};

inline Grid makeGrid(int width, int height, const std::function<RGBA(int column, int row)>& colour) {
    Grid grid{width, height, {}};
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) grid.pixels.push_back(colour(column, row));
    return grid;
}

inline Image imageOf(const Grid& grid, platform::image::Point origin = {}) {
    std::vector<float> floats;
    floats.reserve(grid.pixels.size() * 4);
    for (const RGBA& p : grid.pixels) floats.insert(floats.end(), p.begin(), p.end());
    return Image::fromRGBAFloat(grid.width, grid.height, std::move(floats), origin);
}

// Every pixel tells where it came from: red = column, green = row as seen.
inline Grid coordinateGrid(int width, int height) {
    return makeGrid(width, height, [](int c, int r) { return RGBA{float(c), float(r), 1, 1}; });
}

// The image's extent (whole pixels) rendered, in the given context or the shared one.
inline Grid render(const Image& image, const platform::image::Context* context = nullptr) {
    const auto rect = *image.extent().integral();
    const auto& ctx = context ? *context : tessaly::RenderContext::shared()->context();
    std::vector<float> floats = ctx.renderFloat(image, rect);
    Grid grid{int(rect.width), int(rect.height), {}};
    for (std::size_t i = 0; i + 3 < floats.size(); i += 4)
        grid.pixels.push_back({floats[i], floats[i + 1], floats[i + 2], floats[i + 3]});
    return grid;
}

// Every node of the graph once, depth first from the top, each as describe() gives it (its
// inputs' descriptions within).
inline std::vector<nlohmann::json> describedNodes(const Image& image) {
    std::vector<nlohmann::json> nodes = image.describeEachNode();
    std::vector<bool> done(nodes.size(), false);
    auto expand = [&](auto&& self, std::size_t i) -> const nlohmann::json& {
        if (!done[i])
            for (auto& input : nodes[i]["inputs"]) input = self(self, input.get<std::size_t>());
        done[i] = true;
        return nodes[i];
    };
    for (std::size_t i = 0; i < nodes.size(); ++i) expand(expand, i);
    return nodes;
}

// The nodes of the graph that keep picks, each once, depth first from the top.
inline std::vector<nlohmann::json> nodesWhere(const Image& image,
                                              const std::function<bool(const nlohmann::json&)>& keep) {
    std::vector<nlohmann::json> all = describedNodes(image), kept;
    for (auto& node : all)
        if (keep(node)) kept.push_back(std::move(node));
    return kept;
}

// The nodes running the named kernel (colour or warp), outermost first.
inline std::vector<nlohmann::json> kernelNodes(const Image& image, const std::string& kernel) {
    return nodesWhere(image, [&](const nlohmann::json& n) {
        return (n["operation"] == "colorKernel" || n["operation"] == "warpKernel") &&
               n["arguments"]["kernel"] == kernel;
    });
}

inline std::vector<nlohmann::json> operationNodes(const Image& image, const std::string& operation) {
    return nodesWhere(image, [&](const nlohmann::json& n) { return n["operation"] == operation; });
}

// The plain arguments of a kernel node as a flat list of numbers.
inline std::vector<double> plainArguments(const nlohmann::json& node) {
    std::vector<double> flat;
    const auto& args = node["arguments"]["arguments"];
    for (const auto& a : args) {
        if (a.is_number()) flat.push_back(a.get<double>());
        else if (a.is_array())
            for (const auto& v : a) flat.push_back(v.get<double>());
    }
    return flat;
}

}  // namespace stagetest
