// Optics, sharpening and the post-crop vignette: neutral values add nothing, the kernels get the
// scaled values, and pixels move the right way.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "StageFixtures.h"
#include "Tessaly/render/DetailStage.h"
#include "Tessaly/render/EdgeClampedBlur.h"
#include "Tessaly/render/KernelLibrary.h"
#include "Tessaly/render/ImagePipeline.h"
#include "platform/image/Node.h"
#include "platform/image/PixelFormat.h"
#include "platform/image/WideRegisters.h"

using namespace tessaly;
using namespace stagetest;
using platform::image::Point;
using platform::image::Rect;

namespace {

Image frame(double width, double height, Point origin = {}) {
    return Image::constantColor({0.4f, 0.3f, 0.2f, 1}).cropped(Rect{origin.x, origin.y, width, height});
}

std::vector<double> blurSigmas(const Image& image) {
    std::vector<double> sigmas;
    for (const auto& node : operationNodes(image, "gaussianBlur")) sigmas.push_back(node["arguments"]["sigma"]);
    // Small blurs of a kernel's base are made inside the kernel's node.
    for (const auto& node : operationNodes(image, "colorKernel"))
        if (node["arguments"].contains("baseSigma")) sigmas.push_back(node["arguments"]["baseSigma"]);
    return sigmas;
}

void expectArguments(const nlohmann::json& node, const std::vector<double>& expected, double tolerance = 1e-6) {
    const auto args = plainArguments(node);
    ASSERT_EQ(args.size(), expected.size()) << node["arguments"].dump();
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(args[i], expected[i], tolerance * std::max(1.0, std::fabs(expected[i]))) << "argument " << i;
}

// A dark frame with a bright square (as seen: columns and rows from..to).
Grid squareOn(int width, int height, int from, int to) {
    return makeGrid(width, height, [=](int c, int r) {
        float v = c >= from && c < to && r >= from && r < to ? 0.8f : 0.1f;
        return RGBA{v, v, v, 1};
    });
}

}  // namespace

TEST(DetailStages, NeutralValuesAddNothing) {
    const Image image = frame(64, 48, Point{5, 5});
    EXPECT_EQ(DetailStage::applyOptics(image, 0, 0, 0), image);
    EXPECT_EQ(DetailStage::applyOptics(image, 0, 0, -30), image);  // only a positive defringe runs
    for (double amount : {0.0, -10.0}) EXPECT_EQ(DetailStage::applySharpening(image, amount, 1, 25, 0, 1), image);
    EXPECT_EQ(DetailStage::applyPostCropVignette(image, veldra::PostCropVignette{}), image);

    const Image defringed = DetailStage::applyOptics(image, 0, 0, 30);
    EXPECT_EQ(kernelNodes(defringed, "vz_defringe").size(), 1u);
    EXPECT_TRUE(kernelNodes(defringed, "vz_distortion").empty());
    EXPECT_TRUE(kernelNodes(defringed, "vz_lens_vignette").empty());
}

TEST(DetailStages, OpticsArgumentsOnTheWholeFrame) {
    const Image image = frame(6000, 4000);
    const double inverseR2 = 1.0 / 13'000'000;
    for (auto [distortion, k] : {std::pair{100.0, -0.12}, {-100.0, 0.12}, {50.0, -0.06}}) {
        const auto warps = kernelNodes(DetailStage::applyOptics(image, distortion, 0, 0), "vz_distortion");
        ASSERT_EQ(warps.size(), 1u);
        expectArguments(warps[0], {3000, 2000, inverseR2, k});
    }
    const Image all = DetailStage::applyOptics(image, 20, -40, 50);
    // Lens vignetting runs inside the warp, on its samples.
    const auto warps = kernelNodes(all, "vz_distortion");
    ASSERT_EQ(warps.size(), 1u);
    const nlohmann::json vignetting = warps[0]["arguments"]["then"];
    EXPECT_EQ(vignetting["kernel"], "vz_lens_vignette");
    expectArguments({{"arguments", vignetting}}, {3000, 2000, inverseR2, 0, -0.4});
    EXPECT_TRUE(kernelNodes(all, "vz_lens_vignette").empty());
    expectArguments(kernelNodes(all, "vz_defringe")[0], {0.5});
    EXPECT_EQ(blurSigmas(all), std::vector<double>{6});
    EXPECT_EQ(all.extent(), image.extent());
    // Order: distortion, then lens vignetting, then defringe.
    EXPECT_EQ(all.describe()["arguments"]["kernel"], "vz_defringe");

    // A 400-pixel preview falls to the floor; the centre follows the extent wherever it lies.
    const Image preview = DetailStage::applyOptics(frame(400, 267, Point{100, -50}), 0, 30, 10);
    EXPECT_EQ(blurSigmas(preview), std::vector<double>{1.5});
    expectArguments(kernelNodes(preview, "vz_lens_vignette")[0],
                    {300, 83.5, 1 / ((400.0 * 400 + 267.0 * 267) * 0.25), 0, 0.3});
}

TEST(DetailStages, SharpeningArgumentsAndBlurSizes) {
    EXPECT_EQ(blurSigmas(DetailStage::sharpeningEdgeMask(frame(6000, 4000))), std::vector<double>{4.8});
    EXPECT_EQ(blurSigmas(DetailStage::sharpeningEdgeMask(frame(400, 300))), std::vector<double>{0.8});
    EXPECT_EQ(DetailStage::sharpeningEdgeMask(frame(400, 300, Point{7, 9})).extent(), (Rect{7, 9, 400, 300}));

    struct Case {
        double amount, radius, detail, masking, scale;
        double width, blurSigma, edgeSigma;
        std::vector<double> parameters;
    };
    // Blurs of the direct convolution (below 3) run in one sharpening node; at masking 0 it
    // makes no edges whatever their blur.
    const Case fused[] = {
        {150, 1.0, 25, 40, 1, 400, 1.0, 0.8, {2.5, 0.0975, 0.4, 0}},
        {60, 1.0, 0, 0, 0.25, 400, 0.35, 0, {1.0, 0.03, 0, 0}},
        {30, 2.0, 100, 100, 0.5, 2400, 1.0, 1.92, {0.5, 0.3, 1, 0}},
        {40, 1.0, 25, 0, 1, 6000, 1.0, 0, {40 / 150.0 * 2.5, 0.0975, 0, 0}},
    };
    for (const Case& c : fused) {
        SCOPED_TRACE(testing::Message() << "amount " << c.amount << " scale " << c.scale);
        const Image image = frame(c.width, 300);
        const Image sharpened = DetailStage::applySharpening(image, c.amount, c.radius, c.detail, c.masking, c.scale);
        const auto nodes = operationNodes(sharpened, "sharpening");
        ASSERT_EQ(nodes.size(), 1u);
        const auto& arguments = nodes[0]["arguments"];
        EXPECT_EQ(arguments["kernel"], "vz_sharpen");
        EXPECT_NEAR(arguments["blurSigma"].get<double>(), c.blurSigma, 1e-9);
        EXPECT_NEAR(arguments["edgeSigma"].get<double>(), c.edgeSigma, 1e-9);
        const auto parameters = arguments["parameters"].get<std::vector<double>>();
        ASSERT_EQ(parameters.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(parameters[i], c.parameters[i], 1e-6);
        EXPECT_EQ(nodes[0]["inputs"][0], image.clampedToExtent().describe());
        EXPECT_TRUE(blurSigmas(sharpened).empty());
    }

    // Larger blurs keep the graph: the input's own blur, then the edge mask's.
    const Case graph[] = {
        {150, 1.0, 25, 40, 1, 6000, 1.0, 4.8, {2.5, 0.0975, 0.4, 0}},
        {30, 3.0, 100, 0, 1, 400, 3.0, 0.8, {0.5, 0.3, 0, 0}},
    };
    for (const Case& c : graph) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " radius " << c.radius);
        const Image image = frame(c.width, 300);
        const Image sharpened = DetailStage::applySharpening(image, c.amount, c.radius, c.detail, c.masking, c.scale);
        const auto nodes = kernelNodes(sharpened, "vz_sharpen");
        ASSERT_EQ(nodes.size(), 1u);
        expectArguments(nodes[0], c.parameters);
        EXPECT_EQ(nodes[0]["inputs"][0], image.describe());
        EXPECT_EQ(blurSigmas(Image(sharpened.node()->inputs()[1])), std::vector<double>{c.blurSigma});
        EXPECT_EQ(blurSigmas(Image(sharpened.node()->inputs()[2])), std::vector<double>{c.edgeSigma});
    }

    const auto preview =
        kernelNodes(DetailStage::sharpeningMaskPreview(frame(400, 300), 35), "vz_sharpen_mask_preview");
    ASSERT_EQ(preview.size(), 1u);
    expectArguments(preview[0], {0.35});
}

TEST(DetailStages, VignetteIsSizedToTheFrameItGets) {
    veldra::PostCropVignette vignette;
    vignette.amount = -60;
    vignette.roundness = 20;
    vignette.highlights = 30;
    const Image framed = DetailStage::applyPostCropVignette(frame(300, 200, Point{10, 20}), vignette);
    const auto nodes = kernelNodes(framed, "vz_vignette");
    ASSERT_EQ(nodes.size(), 1u);
    expectArguments(nodes[0], {160, 120, 150, 100, -0.6, 0.5, 0.2, 0.5, 0.3});

    const Image flat = imageOf(squareOn(120, 80, 200, 200), Point{-30, 45});
    const Grid shaded = render(DetailStage::applyPostCropVignette(flat, vignette));
    EXPECT_NEAR(shaded.at(60, 40)[0], 0.1f, 1e-4f);
    EXPECT_LT(shaded.at(0, 0)[0], 0.08f);
    EXPECT_NEAR(shaded.at(0, 0)[0], shaded.at(119, 79)[0], 1e-5f);
}

TEST(DetailStages, OpticsMovePixelsTheRightWay) {
    // Lens vignetting: positive brightens the corners, the centre stays.
    const Grid flat = makeGrid(90, 60, [](int, int) { return RGBA{0.2f, 0.2f, 0.2f, 1}; });
    const Grid brighter = render(DetailStage::applyOptics(imageOf(flat), 0, 50, 0));
    EXPECT_NEAR(brighter.at(45, 30)[0], 0.2f, 1e-3f);
    EXPECT_GT(brighter.at(0, 0)[0], 0.25f);

    // Distortion: a positive value pulls the picture outwards from the centre (correcting barrel).
    const Grid dot = makeGrid(200, 200, [](int c, int r) {
        float v = c >= 150 && c < 154 && r >= 150 && r < 154 ? 1.0f : 0.0f;
        return RGBA{v, v, v, 1};
    });
    auto distanceFromCentre = [](const Grid& g) {
        double sum = 0, sx = 0, sy = 0;
        for (int r = 0; r < g.height; ++r)
            for (int c = 0; c < g.width; ++c) {
                sum += g.at(c, r)[0];
                sx += g.at(c, r)[0] * (c + 0.5);
                sy += g.at(c, r)[0] * (r + 0.5);
            }
        return std::hypot(sx / sum - 100, sy / sum - 100);
    };
    const double before = distanceFromCentre(dot);
    EXPECT_GT(distanceFromCentre(render(DetailStage::applyOptics(imageOf(dot), 100, 0, 0))), before + 2);
    EXPECT_LT(distanceFromCentre(render(DetailStage::applyOptics(imageOf(dot), -100, 0, 0))), before - 2);
}

TEST(DetailStages, DistortionRendersTheSameTileByTileAsInOnePiece) {
    // Small tiles near the corners sample far outside themselves at full strength.
    const Grid pattern = makeGrid(1200, 800, [](int c, int r) {
        return RGBA{float((c / 7 + r / 5) % 3), float(c % 11) / 11, float(r % 13) / 13, 1};
    });
    // The source region is the warp's exact bounds: pincushion and barrel, even and odd tiles.
    for (double distortion : {100.0, -100.0, 37.0}) {
        for (int tile : {64, 17}) {
            SCOPED_TRACE(std::to_string(distortion) + ", tile " + std::to_string(tile));
            const Image warped = DetailStage::applyOptics(imageOf(pattern), distortion, 0, 0);
            platform::image::Context::Options options;
            options.tileWidth = 0;
            options.parallel = false;
            const platform::image::Context whole(options);
            options.tileWidth = tile;
            options.tileHeight = tile;
            const platform::image::Context tiled(options);
            const Grid a = render(warped, &whole), b = render(warped, &tiled);
            ASSERT_EQ(a.pixels.size(), b.pixels.size());
            float worst = 0;
            for (std::size_t i = 0; i < a.pixels.size(); ++i)
                for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(a.pixels[i][k] - b.pixels[i][k]));
            EXPECT_LT(worst, 1e-5f);
        }
    }
}

TEST(DetailStages, SharpeningSteepensEdgesAndTheMaskShowsWhereItActs) {
    const Grid square = squareOn(64, 64, 20, 44);
    const Image image = imageOf(square);
    const Grid sharpened = render(DetailStage::applySharpening(image, 100, 1, 25, 0, 1));
    EXPECT_GT(sharpened.at(20, 32)[0], 0.8f);  // overshoot inside the edge
    EXPECT_LT(sharpened.at(19, 32)[0], 0.1f);  // undershoot outside
    EXPECT_NEAR(sharpened.at(32, 32)[0], 0.8f, 1e-4f);
    EXPECT_NEAR(sharpened.at(2, 2)[0], 0.1f, 1e-4f);

    const Grid mask = render(DetailStage::sharpeningMaskPreview(image, 50));
    EXPECT_EQ(mask.width, 64);
    EXPECT_GT(mask.at(20, 32)[0], 0.9f);
    EXPECT_LT(mask.at(32, 32)[0], 0.01f);
    EXPECT_EQ(mask.at(20, 32)[0], mask.at(20, 32)[1]);

    // With masking, flat texture below the edge threshold is left alone.
    const Grid textured = makeGrid(64, 64, [&](int c, int r) {
        RGBA p = square.at(c, r);
        float t = ((c + r) % 2) * 0.004f;
        return RGBA{p[0] + t, p[1] + t, p[2] + t, 1};
    });
    const Grid masked = render(DetailStage::applySharpening(imageOf(textured), 100, 1, 25, 80, 1));
    EXPECT_NEAR(masked.at(8, 8)[0], textured.at(8, 8)[0], 1e-5f);
    EXPECT_GT(masked.at(20, 32)[0], 0.8f);
}

namespace {

// The graph of blurs, edges and the kernel that the sharpening node stands in for: its reference.
Image graphSharpening(const Image& image, double amount, double radius, double detail, double masking, double scale) {
    const Image blurred = edgeClampedBlur(image, std::max(0.35, radius * scale), BlurOf::luminance);
    const Image edges = DetailStage::sharpeningEdgeMask(image);
    return apply(*Kernels::tryColor("vz_sharpen"), image,
                 {blurred, edges, std::array<double, 4>{amount / 150 * 2.5, detail * 0.27 / 100 + 0.03, masking / 100, 0}});
}

bool sameBits(float a, float b) { return std::isnan(a) ? std::isnan(b) : std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Bars, steps and texture; some with NaN, infinite, negative and subnormal channels, some with
// alpha varying.
Grid pattern(int width, int height, bool specials, bool alpha) {
    return makeGrid(width, height, [=](int c, int r) {
        const float v = float((c / 5 + r / 3) % 4) * 0.3f + float((c * 7 + r * 13) % 17) / 170;
        RGBA p{v, 0.6f * v + 0.05f * float(c % 3), 1.2f - v, alpha ? float((c + 2 * r) % 5) / 4 : 1.0f};
        const int k = (c * 31 + r * 17) % 97;
        if (specials && k < 6) {
            const float inf = std::numeric_limits<float>::infinity();
            const RGBA special[] = {{std::numeric_limits<float>::quiet_NaN(), 0.2f, 0.1f, p[3]},
                                    {0.4f, inf, 0.3f, p[3]},
                                    {0.1f, 0.2f, -inf, p[3]},
                                    {-0.3f, -0.01f, 0.2f, p[3]},
                                    {1e-39f, 1e-39f, 1e-39f, p[3]},
                                    {3.4e38f, 3.4e38f, 3.4e38f, p[3]}};
            p = special[k];
        }
        return p;
    });
}

// One tile, small odd tiles in parallel, and the application's own options (half-float held
// buffers, stages kept).
std::vector<std::pair<std::string, platform::image::Context::Options>> tilings() {
    std::vector<std::pair<std::string, platform::image::Context::Options>> contexts;
    platform::image::Context::Options options;
    options.tileWidth = 0;
    options.parallel = false;
    contexts.emplace_back("whole", options);
    for (int tile : {16, 23}) {
        options.tileWidth = options.tileHeight = tile;
        options.parallel = true;
        contexts.emplace_back("tiles of " + std::to_string(tile), options);
    }
    contexts.emplace_back("the application's options", RenderContext::shared()->context().options());
    return contexts;
}

struct Shape {
    int width, height;
    Point origin;
    bool specials, alpha;
};

// Odd sizes and origins; 2500 pixels wide (or tall, one pixel wide) blurs the sharpening's edge mask
// by 2, defringe's base by 2.5.
const Shape shapes[] = {{37, 23, {3, -7}, false, false}, {1, 9, {0, 0}, false, false},
                        {130, 97, {-11, 5}, true, false}, {61, 44, {0, 0}, true, true},
                        {2500, 12, {1, 1}, false, false}, {1, 2500, {2, -1}, true, true}};

Image imageOf(const Shape& shape) {
    return imageOf(pattern(shape.width, shape.height, shape.specials, shape.alpha), shape.origin);
}

// got and reference render to the same bits in each of the tilings.
void expectSameBits(const Image& got, const Image& reference) {
    for (const auto& [label, contextOptions] : tilings()) {
        SCOPED_TRACE(label);
        const platform::image::Context context(contextOptions);
        const Grid expected = render(reference, &context), rendered = render(got, &context);
        ASSERT_EQ(rendered.pixels.size(), expected.pixels.size());
        int mismatches = 0;
        for (std::size_t i = 0; i < rendered.pixels.size(); ++i)
            for (int k = 0; k < 4; ++k) mismatches += !sameBits(rendered.pixels[i][k], expected.pixels[i][k]);
        EXPECT_EQ(mismatches, 0);
    }
}

}  // namespace

// With the node's 512-bit rows (on processors that have them) and with its AVX2 ones.
TEST(DetailStages, SharpeningNodeGivesTheGraphsPixels) {
    struct Setting {
        double amount, radius, detail, masking, scale;
    };
    const Setting settings[] = {{40, 1, 25, 20, 0.4}, {150, 2.9, 100, 100, 1}, {60, 1, 0, 0, 0.25}};
    // Greys over many octaves, from the sRGB curve's linear part to far above 1, in runs long
    // enough for whole vector groups of each octave.
    const Image octaves = imageOf(makeGrid(203, 19, [](int c, int r) {
                                      const float v = std::exp2(float(c + 7 * r) / 12.0f - 20.0f);
                                      return RGBA{v, v, v, 1.0f};
                                  }),
                                  {2, -3});
    auto check = [&] {
        for (const Shape& shape : shapes) {
            const Image image = imageOf(shape);
            for (const Setting& s : settings) {
                SCOPED_TRACE(testing::Message() << shape.width << " x " << shape.height << ", masking " << s.masking
                                                << ", radius " << s.radius);
                const Image fused =
                    DetailStage::applySharpening(image, s.amount, s.radius, s.detail, s.masking, s.scale);
                ASSERT_EQ(operationNodes(fused, "sharpening").size(), 1u);
                expectSameBits(fused, graphSharpening(image, s.amount, s.radius, s.detail, s.masking, s.scale));
            }
        }
        for (const Setting& s : settings) {
            SCOPED_TRACE(testing::Message() << "octaves, masking " << s.masking);
            expectSameBits(DetailStage::applySharpening(octaves, s.amount, s.radius, s.detail, s.masking, s.scale),
                           graphSharpening(octaves, s.amount, s.radius, s.detail, s.masking, s.scale));
        }
    };
    check();
    if (platform::image::hasWideRegisters()) {
        SCOPED_TRACE("the narrower rows");
        const platform::image::NarrowRegistersForTesting narrow;
        check();
    }
}

// Lens vignetting after distortion runs on each row of the warp's samples inside the warp's node:
// the pixels of the kernel over the warp's image, from floats and from held half floats read in
// place, with the node's 512-bit rows and its AVX2 ones.
TEST(DetailStages, VignettingInTheWarpGivesTheGraphsPixels) {
    const std::pair<double, double> settings[] = {{5, 10}, {-40, -30}, {100, 100}};
    auto check = [&](const Image& image) {
        const Rect e = image.extent();
        const double inverseR2 = 1 / ((e.width * e.width + e.height * e.height) * 0.25);
        for (const auto& [distortion, vignetting] : settings) {
            SCOPED_TRACE(testing::Message() << e.width << " x " << e.height << ", distortion " << distortion
                                            << ", vignetting " << vignetting);
            const Image fused = DetailStage::applyOptics(image, distortion, vignetting, 0);
            ASSERT_TRUE(kernelNodes(fused, "vz_lens_vignette").empty());
            const Image warped = DetailStage::applyOptics(image, distortion, 0, 0);
            expectSameBits(fused, applyKernel("vz_lens_vignette", warped,
                                              {std::array<double, 4>{e.midX(), e.midY(), inverseR2, 0}, vignetting / 100}));
        }
    };
    auto all = [&] {
        for (const Shape& shape : shapes) check(imageOf(shape));
        for (const auto& [width, height] : {std::pair{301, 7}, std::pair{2, 45}}) {
            const Grid grid = pattern(width, height, true, width < 10);
            std::vector<std::uint16_t> halves;
            for (const RGBA& p : grid.pixels)
                for (float v : p) halves.push_back(platform::image::floatToHalf(v));
            check(Image::fromRGBAHalf(width, height, std::move(halves)));
        }
    };
    all();
    if (platform::image::hasWideRegisters()) {
        SCOPED_TRACE("the narrower rows");
        const platform::image::NarrowRegistersForTesting narrow;
        all();
    }
}

// Defringe blurs its base a row at a time inside its node: the pixels of the kernel over the
// separate blur, after distortion and lens vignetting or on their own.
TEST(DetailStages, DefringeNodeGivesTheGraphsPixels) {
    struct Setting {
        double distortion, vignetting, defringe;
    };
    const Setting settings[] = {{5, 10, 20}, {0, 0, 100}, {-40, -30, 60}};
    for (const Shape& shape : shapes) {
        const Image image = imageOf(shape);
        const double sigma = std::max(1.5, 0.001 * std::max(shape.width, shape.height));
        for (const Setting& s : settings) {
            SCOPED_TRACE(testing::Message() << shape.width << " x " << shape.height << ", distortion " << s.distortion
                                            << ", defringe " << s.defringe);
            const Image fused = DetailStage::applyOptics(image, s.distortion, s.vignetting, s.defringe);
            EXPECT_TRUE(operationNodes(fused, "gaussianBlur").empty());
            const Image before = DetailStage::applyOptics(image, s.distortion, s.vignetting, 0);
            expectSameBits(fused, apply(*Kernels::tryColor("vz_defringe"), before,
                                        {edgeClampedBlur(before, sigma, BlurOf::luminance), s.defringe / 100}));
        }
    }
}
