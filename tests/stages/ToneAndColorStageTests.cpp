#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>

#include "EarlierReadBack.h"
#include "GraphQueries.h"
#include "Tessaly/render/ColorSpaces.h"
#include "Tessaly/render/ColorStage.h"
#include "Tessaly/render/EdgeClampedBlur.h"
#include "Tessaly/render/ImagePipeline.h"
#include "Tessaly/render/KernelLibrary.h"
#include "Tessaly/render/RenderContext.h"
#include "Tessaly/render/ToneStage.h"
#include "platform/image/Filters.h"
#include "platform/image/Node.h"
#include "platform/image/PixelFormat.h"
#include "platform/image/WideRegisters.h"
#include "platform/image/math/GaussianBlur.h"
#include "recipe/HSLBand.h"

using namespace tessaly;
using platform::image::Image;
using platform::image::Rect;

namespace {

// A flat grey image of that size: only its extent matters to the graph.
Image sized(double width, double height) {
    return Image::constantColor({0.3f, 0.3f, 0.3f, 1}).cropped(Rect{0, 0, width, height});
}

// width x height pixels, each colour given row-major from the top, alpha 1.
Image pixels(std::int64_t width, std::int64_t height, const std::vector<std::array<float, 3>>& colours) {
    std::vector<float> rgba;
    for (const auto& c : colours) rgba.insert(rgba.end(), {c[0], c[1], c[2], 1.0f});
    return Image::fromRGBAFloat(width, height, std::move(rgba));
}

std::vector<std::array<float, 3>> rendered(const Image& image) {
    auto e = image.extent();
    auto raw = RenderContext::shared()->context().renderFloat(
        image, {std::int64_t(e.x), std::int64_t(e.y), std::int64_t(e.width), std::int64_t(e.height)});
    std::vector<std::array<float, 3>> out;
    for (std::size_t i = 0; i < raw.size(); i += 4) out.push_back({raw[i], raw[i + 1], raw[i + 2]});
    return out;
}

void expectVector(const nlohmann::json& argument, const std::vector<double>& expected, double tolerance = 1e-6) {
    auto actual = graphquery::numbers(argument);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

double onlySigma(const Image& image) {
    for (const auto& node : graphquery::nodes(image)) {
        if (node["operation"] == "gaussianBlur") return node["arguments"]["sigma"].get<double>();
    }
    return 0;
}

}  // namespace

TEST(ToneAndColorStages, NeutralValuesAddNothingToTheGraph) {
    const Image image = sized(40, 30);
    veldra::EditRecipe neutral;
    veldra::ColorGrading grading;
    grading.blending = 80;
    grading.balance = -40;
    grading.shadows.hue = 200;  // a hue alone changes nothing
    EXPECT_EQ(ToneStage::applyWhiteBalanceAndExposure(image, neutral), image);
    EXPECT_EQ(ToneStage::applyTone(image, 0, 0, 0, 0, 0, 0), image);
    EXPECT_EQ(ToneStage::applyToneCurve(image, veldra::ToneCurve()), image);
    EXPECT_EQ(ToneStage::applyOutputTransform(image, 50, OutputTransform::none()), image);
    EXPECT_EQ(ColorStage::applyVibranceSaturation(image, 0, 0), image);
    EXPECT_EQ(ColorStage::applyHSL(image, veldra::HSLAdjustments()), image);
    EXPECT_EQ(ColorStage::applyColorGrading(image, grading), image);
}

TEST(ToneAndColorStages, WhiteBalanceAndExposure) {
    const Image image = sized(40, 30);
    veldra::EditRecipe recipe;
    recipe.light.exposure = -1;
    Image exposed = ToneStage::applyWhiteBalanceAndExposure(image, recipe);
    auto exposure = graphquery::kernelArguments(exposed, "vz_exposure");
    ASSERT_EQ(exposure.size(), 1u);
    expectVector(exposure[0][1], {-1});
    EXPECT_TRUE(graphquery::kernelArguments(exposed, "temperatureAndTint").empty());

    recipe.light.exposure = 0;
    recipe.whiteBalance = veldra::WhiteBalance(veldra::WhiteBalance::Mode::custom, 6500, 0);
    auto balance = graphquery::kernelArguments(ToneStage::applyWhiteBalanceAndExposure(image, recipe),
                                               "temperatureAndTint");
    ASSERT_EQ(balance.size(), 1u);
    expectVector(balance[0][1], {6500, 0});
    expectVector(balance[0][2], {6500, 0});

    // Exposure runs first, white balance on its result.
    recipe.light.exposure = 0.5;
    recipe.whiteBalance = veldra::WhiteBalance(veldra::WhiteBalance::Mode::auto_, 4000, 10);
    auto both = graphquery::nodes(ToneStage::applyWhiteBalanceAndExposure(image, recipe));
    EXPECT_EQ(both[0]["arguments"]["kernel"], "temperatureAndTint");
    EXPECT_EQ(both[1]["arguments"]["kernel"], "vz_exposure");

    auto doubled = rendered(ToneStage::applyWhiteBalanceAndExposure(
        pixels(2, 1, {{0.1f, 0.2f, 0.3f}, {0.5f, 0.25f, 1.5f}}), veldra::EditRecipe(veldra::RAWSettings(),
        veldra::WhiteBalance(), veldra::LightAdjustments(1, 0, 0, 0, 0, 0))));
    EXPECT_NEAR(doubled[0][2], 0.6f, 1e-6f);
    EXPECT_NEAR(doubled[1][2], 3.0f, 1e-5f);
}

TEST(ToneAndColorStages, TonePassesItsAmountsAndBlursTheBaseByTheLongSide) {
    tessaly::ExactGuidesScope exact; // the blurs as asked for, not their reduced form
    Image toned = ToneStage::applyTone(sized(6000, 4000), 0.1, 0.2, 0.3, 0.4, 0.5, 0.6);
    auto calls = graphquery::kernelArguments(toned, "vz_tone");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 4u);
    expectVector(calls[0][2], {0.1, 0.2, 0.3, 0.4});
    expectVector(calls[0][3], {0.5, 0.6, 0, 0});
    EXPECT_NEAR(onlySigma(toned), 210, 1e-9);
    EXPECT_EQ(graphquery::kernelArguments(toned, "vz_log_luma").size(), 1u);

    // 1 x 1: sigma 0.035 leaves the base unblurred.
    Image tiny = ToneStage::applyTone(sized(1, 1), 0, 0, 0, 0, 0.2, 0);
    EXPECT_EQ(graphquery::count(tiny, "gaussianBlur"), 0);
    EXPECT_EQ(graphquery::kernelArguments(tiny, "vz_tone").size(), 1u);
}

TEST(ToneAndColorStages, PositiveShadowsLiftDarkPixelsMoreThanBrightOnes) {
    std::vector<std::array<float, 3>> ramp;
    for (int i = 0; i < 16; ++i) {
        float v = 0.01f * std::pow(1.35f, float(i));
        ramp.push_back({v, v, v});
    }
    auto lifted = rendered(ToneStage::applyTone(pixels(16, 1, ramp), 0.8, 0, 0, 0, 0, 0));
    double darkGain = lifted[0][0] / ramp[0][0];
    double brightGain = lifted[15][0] / ramp[15][0];
    EXPECT_GT(darkGain, 1.3);
    EXPECT_GT(darkGain, brightGain + 0.2);
}

TEST(ToneAndColorStages, ToneCurveExtendsPastWhite) {
    veldra::ToneCurve curve;
    curve.parametric.shadows = 20;
    // A linear value whose sRGB encoding is 2.5.
    const float encoded = 2.5f;
    const float linear = std::pow((encoded + 0.055f) / 1.055f, 2.4f);
    Image image = pixels(1, 1, {{linear, linear, linear}});
    Image curved = ToneStage::applyToneCurve(image, curve);
    EXPECT_EQ(graphquery::count(curved, "colorCurves"), 1);
    auto out = rendered(curved);
    double white = curve.lookupTable(veldra::CurveChannel::red, 256).back();
    double expectedEncoded = white + 1.5;
    double expected = std::pow((expectedEncoded + 0.055) / 1.055, 2.4);
    EXPECT_NEAR(out[0][0], expected, 1e-3 * expected);
}

TEST(ToneAndColorStages, OutputTransformKneeAndHeadroom) {
    const Image image = sized(8, 8);
    struct Case {
        double compression;
        double knee;
    };
    for (const Case& c : {Case{-20, 0.92}, Case{0, 0.92}, Case{50, 0.67}, Case{100, 0.42}, Case{250, 0.42}}) {
        auto calls = graphquery::kernelArguments(
            ToneStage::applyOutputTransform(image, c.compression, OutputTransform::standard()), "vz_shoulder");
        ASSERT_EQ(calls.size(), 1u);
        expectVector(calls[0][1], {c.knee});
    }
    auto scales = [&](double headroom) {
        std::vector<double> out;
        Image result = ToneStage::applyOutputTransform(image, 0, OutputTransform::extended(headroom));
        for (const auto& node : graphquery::nodes(result)) {
            if (node["arguments"].is_object() && node["arguments"].value("kernel", "") == "colorMatrix") {
                out.push_back(node["arguments"]["arguments"][1][0].get<double>());
            }
        }
        EXPECT_EQ(graphquery::kernelArguments(result, "vz_shoulder").size(), 1u);
        return out;
    };
    EXPECT_EQ(scales(2), (std::vector<double>{2, 0.5}));  // output first: back up, then down
    for (double s : scales(0.5)) EXPECT_EQ(s, 1);
}

TEST(ToneAndColorStages, VibranceSaturationAndColourMixerArguments) {
    const Image image = sized(8, 8);
    auto saturation = graphquery::kernelArguments(ColorStage::applyVibranceSaturation(image, 0, 10),
                                                  "vz_vibrance_saturation");
    ASSERT_EQ(saturation.size(), 1u);
    expectVector(saturation[0][1], {0});
    expectVector(saturation[0][2], {0.1});

    veldra::HSLAdjustments hsl;
    hsl[veldra::HSLBand::blue].hue = 100;
    hsl[veldra::HSLBand::red].saturation = -50;
    hsl[veldra::HSLBand::magenta].luminance = 20;
    auto mixer = graphquery::kernelArguments(ColorStage::applyHSL(image, hsl), "vz_hsl");
    ASSERT_EQ(mixer.size(), 1u);
    ASSERT_EQ(mixer[0].size(), 7u);
    expectVector(mixer[0][1], {0, 0, 0, 0});
    expectVector(mixer[0][2], {0, 30, 0, 0});
    expectVector(mixer[0][3], {-0.5, 0, 0, 0});
    expectVector(mixer[0][4], {0, 0, 0, 0});
    expectVector(mixer[0][6], {0, 0, 0, 0.2});

    auto grey = rendered(ColorStage::applyVibranceSaturation(pixels(1, 1, {{0.6f, 0.3f, 0.1f}}), 0, -100));
    float y = 0.2126f * 0.6f + 0.7152f * 0.3f + 0.0722f * 0.1f;
    for (float c : grey[0]) EXPECT_NEAR(c, y, 1e-5f);
}

TEST(ToneAndColorStages, GradingHueDirectionsAndVectors) {
    auto direction = ColorStage::hueDirection;
    auto near = [](std::array<double, 3> a, std::array<double, 3> b) {
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[std::size_t(i)], b[std::size_t(i)], 1e-12);
    };
    near(direction(0), {0.7874, -0.2126, -0.2126});
    near(direction(400), direction(40));
    near(direction(-30), direction(330));
    near(direction(360), direction(0));
    near(direction(NAN), {0, 0, 0});

    veldra::ColorGrading grading;
    grading.shadows = veldra::GradingWheel(0, 50, 0);
    grading.highlights = veldra::GradingWheel(120, 0, -20);
    grading.blending = 30;
    grading.balance = 10;
    auto calls = graphquery::kernelArguments(ColorStage::applyColorGrading(sized(8, 8), grading), "vz_color_grading");
    ASSERT_EQ(calls.size(), 1u);
    expectVector(calls[0][1], {0.3937, -0.1063, -0.1063, 0});
    expectVector(calls[0][2], {0, 0, 0, 0});
    expectVector(calls[0][3], {0, 0, 0, -0.2});
    expectVector(calls[0][4], {0.3, 0.1, 0, 0});
}

TEST(ToneAndColorStages, PresenceRadiiFollowTheImageSize) {
    tessaly::ExactGuidesScope exact; // the blurs as asked for, not their reduced form
    auto dehazeRadii = [](double w, double h) {
        Image result = ColorStage::applyDehaze(sized(w, h), 0.5);
        double radius = 0;
        std::vector<double> sigmas;
        for (const auto& node : graphquery::nodes(result)) {
            if (node["operation"] == "morphologyMinimum") radius = node["arguments"]["radius"].get<double>();
            if (node["operation"] == "gaussianBlur") sigmas.push_back(node["arguments"]["sigma"].get<double>());
        }
        EXPECT_EQ(graphquery::count(result, "dehaze"), 1);
        return std::pair{radius, sigmas};
    };
    auto [large, largeSigmas] = dehazeRadii(4000, 3000);
    EXPECT_DOUBLE_EQ(large, 24);
    EXPECT_EQ(largeSigmas, (std::vector<double>{48, 48}));
    auto [small, smallSigmas] = dehazeRadii(200, 100);
    EXPECT_DOUBLE_EQ(small, 2);
    EXPECT_EQ(smallSigmas, (std::vector<double>{4, 4}));

    Image tinyClarity = ColorStage::applyClarity(sized(4, 3), 0.5);
    EXPECT_EQ(graphquery::count(tinyClarity, "gaussianBlur"), 0);
    auto clarity = graphquery::kernelArguments(ColorStage::applyClarity(sized(1000, 500), 0.5), "vz_local_contrast");
    ASSERT_EQ(clarity.size(), 1u);
    expectVector(clarity[0][2], {0.45});
    expectVector(clarity[0][3], {1.0});
    EXPECT_NEAR(onlySigma(ColorStage::applyClarity(sized(1000, 500), 0.5)), 12, 1e-9);

    EXPECT_NEAR(onlySigma(ColorStage::applyTexture(sized(500, 300), 0.5)), 1.2, 1e-12);
    Image texture = ColorStage::applyTexture(sized(6000, 4000), -0.5);
    EXPECT_NEAR(onlySigma(texture), 7.2, 1e-9);
    auto textureCall = graphquery::kernelArguments(texture, "vz_local_contrast");
    expectVector(textureCall[0][2], {-0.7});
    expectVector(textureCall[0][3], {0.2});
}

// A reduced blur sees what lies at an image's borders as the exact blur does: the last columns
// and rows that fill no whole block of the reduction, and the edge repeated outward rather than
// a block's mean. Black with one bright line along a border (with sigma 30.38 the exact blur
// gives a white last column about 0.5 there), at sizes that fill whole blocks and sizes that do
// not, over odd origins, four channels and luminance alone, read back bilinearly and by the
// guided kernels' cubic read-back.
TEST(ToneAndColorStages, ReducedBlursMatchTheExactBlurAtTheBorders) {
    using platform::image::IntRect;
    struct Line {
        const char* name;
        bool (*lit)(int column, int row, int width, int height); // row 0 at the top
    };
    const Line lines[] = {
        {"last column", [](int c, int, int w, int) { return c == w - 1; }},
        {"first column", [](int c, int, int, int) { return c == 0; }},
        {"top row", [](int, int r, int, int) { return r == 0; }},
        {"bottom row", [](int, int r, int, int h) { return r == h - 1; }},
        {"corner", [](int c, int r, int w, int) { return c >= w - 3 && r < 3; }},
    };
    struct Size {
        int width, height;
        double x0, y0;
    };
    const Size sizes[] = {{301, 97, 0, 0}, {300, 99, -7, 5}, {95, 203, 3, -2}};
    const platform::image::Context floats{platform::image::Context::Options{}};
    for (const Line& line : lines)
        for (const Size& size : sizes)
            for (double sigma : {30.38, 17.0, 85.3}) {
                std::vector<float> rgba;
                for (int r = 0; r < size.height; ++r)
                    for (int c = 0; c < size.width; ++c) {
                        const float v = line.lit(c, r, size.width, size.height) ? 1.0f : 0.0f;
                        rgba.insert(rgba.end(), {v, v, v, 1});
                    }
                const Image image = Image::fromRGBAFloat(size.width, size.height, std::move(rgba),
                                                         platform::image::Point{size.x0, size.y0});
                const IntRect rect = *image.extent().integral();
                for (BlurOf of : {BlurOf::colour, BlurOf::luminance}) {
                    SCOPED_TRACE(std::string(line.name) + ", " + std::to_string(size.width) + " x " +
                                 std::to_string(size.height) + ", sigma " + std::to_string(sigma) +
                                 (of == BlurOf::luminance ? ", luminance" : ""));
                    const auto exact = floats.renderFloat(exactEdgeClampedBlur(image, sigma, of), rect);
                    const auto bilinear = floats.renderFloat(edgeClampedBlur(image, sigma, of), rect);
                    // The reduced blur read back as the guided kernels read it.
                    const std::optional<ReducedBlur> reduced = reducedEdgeClampedBlur(image, sigma, of);
                    ASSERT_TRUE(reduced);
                    const IntRect g = *reduced->blurred.extent().integral();
                    const auto blurred = floats.renderFloat(reduced->blurred, g); // top row first
                    std::vector<float> plane(std::size_t(g.area())), cubic(std::size_t(rect.area()));
                    for (std::int64_t y = g.y; y < g.maxY(); ++y)
                        for (std::int64_t i = 0; i < g.width; ++i)
                            plane[std::size_t((y - g.y) * g.width + i)] =
                                blurred[std::size_t(((g.maxY() - 1 - y) * g.width + i) * 4)];
                    readBackCubic(plane.data(), g, g.width, reduced->factor, rect, cubic.data(), rect.width);
                    double worstBilinear = 0, worstCubic = 0;
                    for (std::int64_t y = rect.y; y < rect.maxY(); ++y)
                        for (std::int64_t x = rect.x; x < rect.maxX(); ++x) {
                            const std::size_t pixel = std::size_t((rect.maxY() - 1 - y) * rect.width + (x - rect.x));
                            const double e = exact[4 * pixel];
                            worstBilinear = std::max(worstBilinear, std::abs(bilinear[4 * pixel] - e));
                            worstCubic = std::max(
                                worstCubic, std::abs(cubic[std::size_t((y - rect.y) * rect.width + (x - rect.x))] - e));
                        }
                    EXPECT_LT(worstBilinear, 0.5 / 255);
                    EXPECT_LT(worstCubic, 0.5 / 255);
                }
            }
}

// The cubic read-back runs eight values a step along rows and down columns: the floats of the
// earlier form, for factors 1 to 10, guide rects and regions at odd and negative origins, regions
// reaching past the guide's edges, and NaN and infinity among the guide's values.
TEST(ToneAndColorStages, CubicReadBackEqualsItsEarlierForm) {
    using platform::image::IntRect;
    const IntRect rects[] = {{-3, 2, 41, 23}, {0, 0, 7, 5}, {5, -4, 90, 12}};
    for (int factor : {1, 2, 3, 10})
        for (const IntRect& g : rects) {
            std::vector<float> plane(std::size_t(g.area()));
            for (std::size_t i = 0; i < plane.size(); ++i)
                plane[i] = float(3 * std::sin(double(i) * 12.9898 + factor) - 1);
            plane[plane.size() / 2] = std::numeric_limits<float>::quiet_NaN();
            plane[plane.size() / 3] = std::numeric_limits<float>::infinity();
            const IntRect regions[] = {{g.x * factor, g.y * factor, g.width * factor, g.height * factor},
                                       {g.x * factor + 5, g.y * factor + 3, 37, 19},
                                       {g.x * factor - 13, g.y * factor - 7, 61, 9},
                                       {g.maxX() * factor - 4, g.maxY() * factor - 2, 30, 11}};
            for (const IntRect& region : regions) {
                SCOPED_TRACE(std::to_string(factor) + " " + std::to_string(g.x) + " " + std::to_string(region.x));
                const std::ptrdiff_t stride = region.width + 3;
                std::vector<float> out(std::size_t(region.height * stride), -9.0f), expected(out);
                readBackCubic(plane.data(), g, g.width, factor, region, out.data(), stride);
                earlier::readBackCubic(plane.data(), g, g.width, factor, region, expected.data(), stride);
                for (std::size_t i = 0; i < out.size(); ++i) {
                    if (std::isnan(expected[i]))
                        ASSERT_TRUE(std::isnan(out[i])) << i;
                    else
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(expected[i]))
                            << i << ": " << out[i] << " against " << expected[i];
                }
            }
        }
}

// Dehaze as first built, for images whose guides are reduced: the dark channel as an image of its
// own, its minimum over a disc, the guide (the minimum blurred on a reduced copy, rendered in
// context and read back row by row) and the atmospheric light. Where the context holds
// intermediates in half floats the guide was held as a pair of them: the value rounded, and what
// that left rounded too (nothing past the half floats' range), read back as their sum.
Image dehazeThroughADarkChannelImage(const Image& image, double amount, const platform::image::Context& context) {
    const bool halves = context.options().workingFormat == platform::image::PixelFormat::RGBAh;
    const auto extent = image.extent();
    const auto rect = *extent.integral();
    const double radius = std::max(2.0, 0.006 * std::max(extent.width, extent.height));
    const Image dark = apply(Kernels::color("vz_dark_channel"), image, {});
    const Image minimum = platform::image::morphologyMinimum(dark.clampedToExtent(), radius).cropped(extent);
    const std::optional<ReducedBlur> reducedBlur = reducedEdgeClampedBlur(minimum, 2 * radius, BlurOf::luminance);
    EXPECT_TRUE(reducedBlur);
    if (!reducedBlur) return image;
    const auto g = *reducedBlur->blurred.extent().integral();
    const auto blurred = context.renderFloat(reducedBlur->blurred, g); // top row first
    std::vector<float> plane(std::size_t(g.area())), values(std::size_t(rect.area()));
    std::vector<float> guide(std::size_t(rect.area()) * 4);
    for (std::int64_t y = g.y; y < g.maxY(); ++y)
        for (std::int64_t i = 0; i < g.width; ++i)
            plane[std::size_t((y - g.y) * g.width + i)] = blurred[std::size_t(((g.maxY() - 1 - y) * g.width + i) * 4)];
    if (halves)
        for (float& v : plane) {
            float high = v, low;
            platform::image::roundToHalves(&high, &high, 1);
            low = std::isfinite(high) ? v - high : 0.0f;
            platform::image::roundToHalves(&low, &low, 1);
            v = high + low;
        }
    readBackCubic(plane.data(), g, g.width, reducedBlur->factor, rect, values.data(), rect.width);
    for (std::int64_t y = rect.y; y < rect.maxY(); ++y)
        platform::image::math::spreadLuminanceRow(values.data() + (y - rect.y) * rect.width,
                                                  guide.data() + (rect.maxY() - 1 - y) * rect.width * 4,
                                                  int(rect.width));
    const Image smoothed = Image::fromRGBAFloat(rect.width, rect.height, std::move(guide), {extent.x, extent.y});
    // The atmospheric light from the copy the blur is computed on, averaged down factor times,
    // over the blocks covering the image.
    const double factor = std::floor(2 * radius / 8);
    const Image reduced = platform::image::edgeClampedBoxReduced(image, int(factor));
    const double remaining = std::sqrt(4 * radius * radius - factor * factor / 12) / factor;
    const Image light =
        platform::image::areaMaximum(platform::image::gaussianBlur(reduced.clampedToExtent(), remaining),
                                     reduced.extent().insetBy(1, 1))
            ->clampedToExtent();
    return *Kernels::color("vz_dehaze").apply(extent, {image, smoothed, light, amount});
}

// The same for images whose guides are not reduced (a blur's sigma under 16), built from the
// whole image at once: the minimum image rendered, the luminance of it blurred in one piece, and
// the brightest colour of the image averaged down 2 x 2 from its origin (the last row and column,
// where the size is odd, with themselves) and blurred in one piece by the rest of sigma.
Image dehazeWithWholeGuides(const Image& image, double amount) {
    namespace math = platform::image::math;
    const auto extent = image.extent();
    const auto rect = *extent.integral();
    const int width = int(rect.width), height = int(rect.height);
    const double radius = std::max(2.0, 0.006 * std::max(extent.width, extent.height));
    const auto& context = RenderContext::shared()->context();
    const Image dark = apply(Kernels::color("vz_dark_channel"), image, {});
    const auto minimum =
        context.renderFloat(platform::image::morphologyMinimum(dark.clampedToExtent(), radius).cropped(extent), rect);
    std::vector<float> plane(std::size_t(width * height)), smoothed(minimum.size());
    EXPECT_TRUE(math::luminanceGaussianBlurPlane({minimum.data(), width, height, 4 * width}, 0, 0, width, height,
                                                 plane.data(), 2 * radius));
    for (int y = 0; y < height; ++y)
        math::spreadLuminanceRow(plane.data() + y * width, smoothed.data() + 4 * y * width, width);
    const auto pixels = context.renderFloat(image, rect);
    const int w = (width + 1) / 2, h = (height + 1) / 2;
    std::vector<float> averaged(std::size_t(w * h * 4)), blurred(averaged.size());
    // Pixel (x, y) counted from the extent's origin, y upwards (the buffer's rows run from the top).
    auto at = [&](int x, int y, int c) {
        return pixels[std::size_t(((height - 1 - std::min(y, height - 1)) * width + std::min(x, width - 1)) * 4 + c)];
    };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            for (int c = 0; c < 4; ++c)
                averaged[std::size_t((j * w + i) * 4 + c)] =
                    0.25f * ((at(2 * i, 2 * j, c) + at(2 * i + 1, 2 * j, c)) +
                             (at(2 * i, 2 * j + 1, c) + at(2 * i + 1, 2 * j + 1, c)));
    math::gaussianBlur({averaged.data(), w, h, 4 * w}, 0, 0, {blurred.data(), w, h, 4 * w},
                       std::sqrt(4 * radius * radius - 4.0 / 12) / 2);
    std::array<float, 4> brightest{-INFINITY, -INFINITY, -INFINITY, -INFINITY};
    for (std::size_t i = 0; i < blurred.size(); ++i) brightest[i % 4] = std::max(brightest[i % 4], blurred[i]);
    const Image guide = Image::fromRGBAFloat(width, height, std::move(smoothed), {extent.x, extent.y});
    const Image light = Image::constantColor({brightest[0], brightest[1], brightest[2], brightest[3]});
    return *Kernels::color("vz_dehaze").apply(extent, {image, guide, light, amount});
}

TEST(ToneAndColorStages, DehazeTakesTheDarkChannelInsideItsMinimumWithTheSamePixels) {
    // Odd sizes and origins, discs of radius 2 to 8.4, guides made whole and reduced, partly
    // transparent pixels, NaN, -0 and infinity, several tilings, AVX2 and 512-bit forms: the same
    // bits as the dark channel image's minimum gave.
    platform::image::atEachRegisterWidth([&] {
        using platform::image::Context;
        using platform::image::PixelFormat;
        const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        struct Case {
            int width, height;
            double x0, y0;
            bool transparent;
        };
        for (const Case& c : {Case{37, 23, 0, 0, false}, Case{701, 41, -5, 3, true}, Case{301, 97, 3, -2, true},
                              Case{1400, 33, 2, -7, false},
                              Case{2501, 29, 1, -4, true}, Case{1500, 700, 0, 0, false}}) {
            std::vector<float> rgba;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const float u = float(x) / float(c.width), v = float(y) / float(c.height);
                    const float detail = 0.1f * std::sin(float(x) * 0.37f) * std::sin(float(y) * 0.53f);
                    rgba.insert(rgba.end(), {0.3f + 0.5f * u + detail, 0.25f + 0.4f * v - detail, 0.35f + 0.2f * u * v + detail,
                                             c.transparent ? (x % 13 == 4 ? 0.0f : 0.3f + 0.7f * v) : 1.0f});
                }
            rgba[4 * std::size_t(c.width * (c.height / 2) + c.width / 3)] = nan;
            // A band of pixels whose red is NaN wider than any disc: their dark channel is that of
            // green and blue, or NaN, as the kernel's comparisons take it.
            for (int y = 0; y < c.height; ++y)
                for (int x = 2 * c.width / 3; x < std::min(c.width, 2 * c.width / 3 + 40); ++x)
                    rgba[4 * std::size_t(c.width * y + x) + std::size_t(y % 7 == 3 ? 2 : 0)] = nan;
            rgba[4 * std::size_t(c.width * (c.height / 3) + c.width / 2) + 1] = -0.0f;
            rgba[4 * std::size_t(c.width * (c.height / 4) + c.width / 5) + 2] = inf;
            const Image image = Image::fromRGBAFloat(c.width, c.height, rgba, platform::image::Point{c.x0, c.y0});
            const Image inside = ColorStage::applyDehaze(image, 0.7);
            const bool whole = c.width < 1000;
            // The dark channel does not run as a colour kernel of its own.
            for (const auto& node : graphquery::nodes(inside))
                EXPECT_FALSE(node["operation"] == "colorKernel" &&
                             node["arguments"].value("kernel", "") == "vz_dark_channel");
            // Reduced guides also held in half floats as the application holds them (their pairs
            // then rounded).
            for (auto [tileWidth, tileHeight, format] :
                 {std::tuple{256, 256, PixelFormat::RGBAf}, std::tuple{37, 23, PixelFormat::RGBAf},
                  std::tuple{64, 8, PixelFormat::RGBAf}, std::tuple{256, 256, PixelFormat::RGBAh},
                  std::tuple{61, 29, PixelFormat::RGBAh}}) {
                SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", tiles " +
                             std::to_string(tileWidth) + " x " + std::to_string(tileHeight) +
                             (format == PixelFormat::RGBAh ? ", half floats" : ""));
                if (whole && format == PixelFormat::RGBAh) continue; // its guides are never held
                Context::Options options;
                options.workingFormat = format;
                options.tileWidth = tileWidth;
                options.tileHeight = tileHeight;
                options.growTilesForMargins = false;
                const Context context(options);
                const auto rect = *image.extent().integral();
                const Image reference =
                    whole ? dehazeWithWholeGuides(image, 0.7) : dehazeThroughADarkChannelImage(image, 0.7, context);
                const auto got = context.renderFloat(inside, rect), expected = context.renderFloat(reference, rect);
                ASSERT_EQ(got.size(), expected.size());
                for (std::size_t i = 0; i < got.size(); ++i)
                    ASSERT_TRUE(std::isnan(expected[i]) ? std::isnan(got[i])
                                                        : std::bit_cast<std::uint32_t>(got[i]) == std::bit_cast<std::uint32_t>(expected[i]))
                        << "value " << i << ": " << got[i] << " against " << expected[i];
            }
        }
    });
}

// A hazy photo-like scene: a bright veiled sky, darker textured ground, a hard-edged window,
// specular points and saturated patches (the atmospheric light and the transmission both move).
Image hazyScene(int width, int height) {
    std::vector<float> rgba;
    rgba.reserve(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float u = float(x) / float(width), v = float(y) / float(height);
            const float texture = 0.04f * float((x * 7 + y * 13) % 11) / 11;
            float r, g, b;
            if (v < 0.4f) {
                r = 0.7f + 0.1f * u, g = 0.75f + 0.05f * v, b = 0.85f;
            } else {
                r = 0.05f + 0.3f * u * (1 - v) + texture, g = 0.08f + 0.2f * v + texture, b = 0.1f + 0.1f * u + texture;
            }
            if (u > 0.6f && u < 0.75f && v > 0.5f && v < 0.7f) r = 2.0f, g = 1.8f, b = 1.4f;
            if ((x % 97) == 13 && (y % 61) == 7) r = g = b = 4.0f;
            if (u < 0.2f && v > 0.7f) r = 0.6f, g = 0.05f, b = 0.1f;
            const float veil = 0.25f * (1 - v);
            rgba.insert(rgba.end(), {r + veil * 0.8f, g + veil * 0.85f, b + veil * 0.9f, 1});
        }
    return Image::fromRGBAFloat(width, height, std::move(rgba));
}

TEST(ToneAndColorStages, DehazeMatchesItsExactGuidesWithinAFractionOfAnEightBitStep) {
    // Small images (the interactive preview's size) are dehazed in one piece, larger ones from
    // guides blurred on a reduced copy (2400 x 1600: the 2400 px preview; 6000 x 1500: the blur
    // and disc of a 24 MP export). Strong dehaze divides by a small transmission, so the guide's
    // error shows most in the dark pixels beside the window's edges. Dehaze strong and weak,
    // clearing and veiling, rendered as the application renders (intermediates held in half
    // floats) and, for the small sizes, in floats: within the bounds of reduced guides.
    const platform::image::Context floats{platform::image::Context::Options{}};
    const platform::image::Context& application = RenderContext::shared()->context();
    struct Size {
        int width, height;
        std::vector<double> amounts;
        std::vector<const platform::image::Context*> contexts;
    };
    const std::vector<Size> sizes{{600, 400, {1.0, 0.5, 0.08, -0.6}, {&application, &floats}},
                                  {301, 977, {1.0, 0.5, 0.08, -0.6}, {&application, &floats}},
                                  {1500, 1000, {1.0, 0.4, 0.08, -1.0}, {&application, &floats}},
                                  {2400, 1600, {1.0, 0.4, -0.6}, {&application}},
                                  {6000, 1500, {1.0, 0.4}, {&application}}};
    for (const Size& size : sizes) {
        const Image scene = hazyScene(size.width, size.height);
        const auto rect = *scene.extent().integral();
        for (const platform::image::Context* context : size.contexts) {
            auto encoded = [&](const Image& image) {
                std::vector<float> pixels(std::size_t(rect.area()) * 4);
                context->render(image, rect, pixels.data(), std::size_t(rect.width) * 16,
                                platform::image::PixelFormat::RGBAf, &ColorSpaces::sRGB());
                return pixels;
            };
            for (double amount : size.amounts) {
                SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", amount " +
                             std::to_string(amount) + (context == &floats ? ", floats" : ""));
                const Image fast = ColorStage::applyDehaze(scene, amount);
                Image exact;
                {
                    ExactGuidesScope scope;
                    exact = ColorStage::applyDehaze(scene, amount);
                }
                ASSERT_NE(fast.node()->resultKey(), exact.node()->resultKey());
                const auto a = encoded(fast), b = encoded(exact);
                double sum = 0, worst = 0;
                for (std::size_t i = 0; i < a.size(); ++i) {
                    if (i % 4 == 3) continue;
                    const double d =
                        std::abs(double(std::clamp(a[i], 0.0f, 1.0f)) - double(std::clamp(b[i], 0.0f, 1.0f))) * 255;
                    sum += d;
                    worst = std::max(worst, d);
                }
                EXPECT_LT(sum / double(a.size() / 4 * 3), 0.1);
                EXPECT_LT(worst, 2.0);
            }
        }
    }
}

TEST(ToneAndColorStages, DehazeRemovesAUniformVeil) {
    // Left half a dark scene, right half a bright one, both under the same grey veil.
    std::vector<std::array<float, 3>> colours;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            float scene = x < 16 ? 0.02f : 0.5f;
            float v = 0.6f * scene + 0.4f * 0.8f;
            colours.push_back({v, v, v});
        }
    }
    Image hazy = pixels(32, 16, colours);
    auto cleared = rendered(ColorStage::applyDehaze(hazy, 1.0));
    auto dark = cleared[8 * 32 + 4][0], bright = cleared[8 * 32 + 28][0];
    float hazyDark = colours[8 * 32 + 4][0], hazyBright = colours[8 * 32 + 28][0];
    EXPECT_LT(dark, hazyDark - 0.1f);
    EXPECT_GT(bright - dark, 1.3f * (hazyBright - hazyDark));
}

// Exposure and channel gains are cheap enough to run again inside the reduction of a guide taken
// from their output, so the render need not hold their full-size output between passes: the
// same pixels as the guide and kernel over those outputs taken as pixels, bit for bit (tone's
// log-luminance base and local contrast's, odd sizes and origins, transparent pixels, NaN), and
// no pass of their own.
TEST(ToneAndColorStages, CheapKernelsRunInsideTheirGuidesReduction) {
    using platform::image::Context;
    using platform::image::IntRect;
    struct Case {
        int width, height;
        double x0, y0, sigma;
        bool transparent;
    };
    const Case cases[] = {{203, 117, 0, 0, 17, false}, {150, 97, -7, 3, 33, true}, {331, 45, 5, -2, 85.3, true}};
    const auto& tone = Kernels::color("vz_tone");
    const auto& localContrast = Kernels::color("vz_local_contrast");
    const std::array<double, 4> zones{0.3, -0.4, 0.2, -0.1}, contrast{0.15, 0.3, 0, 0};
    for (const Case& c : cases) {
        std::vector<float> rgba;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const float u = float(x) / float(c.width), v = float(y) / float(c.height);
                const float alpha = c.transparent ? (x % 11 == 3 ? 0.0f : 0.25f + 0.75f * u) : 1.0f;
                // Down to black, where the log luminance's floor binds before the gain or after it.
                rgba.insert(rgba.end(), {0.9f * u * u, 0.6f * v * u, 0.3f * (1 - u) * v, alpha});
            }
        rgba[4 * std::size_t(c.width * (c.height / 2) + c.width / 3)] = std::numeric_limits<float>::quiet_NaN();
        const Image image = Image::fromRGBAFloat(c.width, c.height, std::move(rgba), platform::image::Point{c.x0, c.y0});
        const IntRect whole = *image.extent().integral();
        const Image cheap[] = {apply(Kernels::color("vz_exposure"), image, {0.7}),
                               apply(Kernels::color("vz_channel_gain"), image,
                                     {std::array<double, 4>{1.1, 0.9, 1.3, 1}})};
        for (const Image& adjusted : cheap) {
            const Image pixels = Image::fromRGBAFloat(c.width, c.height, Context().renderFloat(adjusted, whole),
                                                      platform::image::Point{c.x0, c.y0});
            auto forms = [&](const Image& in) {
                return std::array{
                    *applyWithLuminanceBase(tone, in, Kernels::color("vz_log_luma"), c.sigma, {zones, contrast}),
                    *applyWithLuminanceBase(localContrast, in, in, c.sigma, {0.6, 1.0})};
            };
            const auto folded = forms(adjusted), reference = forms(pixels);
            for (std::size_t f = 0; f < folded.size(); ++f) {
                SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", form " + std::to_string(f));
                Context::Options options;
                bool passOfItsOwn = false;
                options.passObserver = [&](const platform::image::Node& node, const IntRect&, auto, auto) {
                    passOfItsOwn |= &node == adjusted.node().get();
                };
                const auto inside = Context(options).renderFloat(folded[f], whole);
                EXPECT_FALSE(passOfItsOwn);
                const auto expected = Context().renderFloat(reference[f], whole);
                ASSERT_EQ(inside.size(), expected.size());
                for (std::size_t i = 0; i < inside.size(); ++i)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(inside[i]), std::bit_cast<std::uint32_t>(expected[i]))
                        << "value " << i << ": " << inside[i] << " against " << expected[i];
            }
        }
    }
}

// Tone and local contrast read their reduced base inside the kernel's node instead of through a
// full-size read-back image (and tone's base is reduced from log luminance computed row by row,
// not from a full-size image of it), and blur a full-resolution base tile by tile inside the
// node instead of through a tile of the blur (below the recursive filter's sigma): the pixels
// must be those of the read-back form, bit for bit, for odd sizes and origins, bases reduced 2
// to 10 times and not reduced (the direct and the recursive blur), partly transparent and
// not-a-number pixels and several tilings (each tiling against itself: the read-back's positions
// follow the tiles).
TEST(ToneAndColorStages, BaseReadInsideTheKernelEqualsTheReadBackImage) {
    using platform::image::Context;
    using platform::image::IntRect;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto photo = [&](int width, int height, bool transparent) {
        std::vector<float> rgba;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const float u = float(x) / float(width), v = float(y) / float(height);
                const float detail = 0.05f * std::sin(float(x) * 0.9f) * std::sin(float(y) * 0.7f);
                float alpha = transparent ? (x % 11 == 3 ? 0.0f : 0.25f + 0.75f * u) : 1.0f;
                rgba.insert(rgba.end(), {0.02f + 0.9f * u * u + detail, 0.05f + 0.6f * v + detail,
                                         0.3f * (1 - u) * v + 0.01f + detail, alpha});
            }
        rgba[4 * std::size_t(width * (height / 2) + width / 3)] = nan;
        return rgba;
    };
    struct Case {
        int width, height;
        double x0, y0, sigma;
        bool transparent;
    };
    const Case cases[] = {{203, 117, 0, 0, 17, false}, {150, 97, -7, 3, 33, true}, {331, 45, 5, -2, 85.3, false},
                          {64, 64, 0, 0, 16, true},    {203, 117, 0, 0, 2.88, false}, {150, 97, -7, 3, 1.2, true},
                          {331, 45, 5, -2, 7.2, false}, {64, 64, 0, 0, 12.5, true}};
    const auto& tone = Kernels::color("vz_tone");
    const auto& localContrast = Kernels::color("vz_local_contrast");
    const std::array<double, 4> zones{0.3, -0.4, 0.2, -0.1}, contrast{0.15, 0.3, 0, 0};
    for (const Case& c : cases) {
        const Image image = Image::fromRGBAFloat(c.width, c.height, photo(c.width, c.height, c.transparent),
                                                 platform::image::Point{c.x0, c.y0});
        const Image logLuminance = apply(Kernels::color("vz_log_luma"), image, {});
        struct Form {
            const char* name;
            Image inside, readBack;
        };
        const Form forms[] = {
            {"tone", *applyWithLuminanceBase(tone, image, Kernels::color("vz_log_luma"), c.sigma, {zones, contrast}),
             *tone.apply(image.extent(), {image, edgeClampedBlur(logLuminance, c.sigma, BlurOf::luminance), zones,
                                          contrast})},
            {"tone over an image", *applyWithLuminanceBase(tone, image, logLuminance, c.sigma, {zones, contrast}),
             *tone.apply(image.extent(), {image, edgeClampedBlur(logLuminance, c.sigma, BlurOf::luminance), zones,
                                          contrast})},
            {"local contrast", *applyWithLuminanceBase(localContrast, image, image, c.sigma, {0.6, 1.0}),
             *localContrast.apply(image.extent(),
                                  {image, edgeClampedBlur(image, c.sigma, BlurOf::luminance), 0.6, 1.0})},
        };
        for (const Form& form : forms) {
            EXPECT_EQ(graphquery::count(form.inside, "affineTransform"), 0) << form.name;
            // A direct blur's tiles are blurred inside the kernel's node.
            if (c.sigma < 3) {
                EXPECT_EQ(graphquery::count(form.inside, "gaussianBlur"), 0) << form.name;
            }
            for (auto [tileWidth, tileHeight] : {std::pair{256, 256}, std::pair{37, 23}, std::pair{64, 8}}) {
                SCOPED_TRACE(std::string(form.name) + " " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                             ", tiles " + std::to_string(tileWidth) + " x " + std::to_string(tileHeight));
                Context::Options options;
                options.tileWidth = tileWidth;
                options.tileHeight = tileHeight;
                options.growTilesForMargins = false;
                const Context context(options);
                const IntRect whole = *image.extent().integral();
                const auto inside = context.renderFloat(form.inside, whole);
                const auto readBack = context.renderFloat(form.readBack, whole);
                ASSERT_EQ(inside.size(), readBack.size());
                int nans = 0;
                for (std::size_t i = 0; i < inside.size(); ++i) {
                    if (std::isnan(readBack[i])) {
                        ASSERT_TRUE(std::isnan(inside[i])) << "value " << i;
                        ++nans;
                    } else {
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(inside[i]), std::bit_cast<std::uint32_t>(readBack[i]))
                            << "value " << i << ": " << inside[i] << " against " << readBack[i];
                    }
                }
                EXPECT_GT(nans, 0);
            }
        }
    }
}
