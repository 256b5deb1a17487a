#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "Tessaly/render/ColorStage.h"
#include "Tessaly/render/CoreImageDenoiser.h"
#include "Tessaly/render/CoreImageRAWEngine.h"
#include "Tessaly/render/ColorSpaces.h"
#include "Tessaly/render/EdgeClampedBlur.h"
#include "Tessaly/render/ImagePipeline.h"
#include "Tessaly/render/ToneStage.h"
#include "platform/image/Context.h"
#include "platform/image/Filters.h"
#include "platform/image/Node.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/renderstages/StageFixtures.h"

namespace {

using platform::image::Image;
using platform::image::IntRect;
using stagetest::kernelNodes;
using tessaly::ImagePipeline;
using tessaly::PipelineInput;
using tessaly::PipelineOptions;

// Hands out white masks and remembers what it was asked for.
class RecordingMasks final : public tessaly::MaskProcessing {
public:
    struct Call {
        veldra::UUID mask;
        platform::image::Rect extent;
        Image reference;
    };

    Image render(const veldra::LocalMask& mask, const platform::image::Rect& extent, const Image& reference,
                 const tessaly::SegmentationMattes&) const override {
        std::lock_guard lock(mutex);
        calls.push_back({mask.id, extent, reference});
        return Image::constantColor({1, 1, 1, 1}).cropped(extent);
    }

    std::vector<Call> recorded() const {
        std::lock_guard lock(mutex);
        return calls;
    }

private:
    mutable std::mutex mutex;
    mutable std::vector<Call> calls;
};

// Leaves a recognisable mark in the graph.
class MarkingDenoiser final : public tessaly::Denoising {
public:
    std::string name() const override { return "marking"; }
    Image denoise(const Image& image, const veldra::NoiseReduction&, bool rawApplied) const override {
        return platform::image::gammaAdjust(image, rawApplied ? 0.9 : 0.99);
    }
};

Image testImage(int width = 48, int height = 32) {
    return stagetest::imageOf(stagetest::makeGrid(width, height, [&](int c, int r) {
        return stagetest::RGBA{0.05f + 0.8f * float(c) / float(width), 0.1f + 0.6f * float(r) / float(height), 0.3f,
                               1};
    }));
}

tessaly::DecodedImage decoded(const Image& image, double scale = 1, bool appliedExposureAndWhiteBalance = false) {
    return tessaly::DecodedImageMaker::make(image, scale, tessaly::SourceKind::raw, appliedExposureAndWhiteBalance,
                                            false);
}

veldra::LocalMask mask(veldra::LocalAdjustments adjustments, bool enabled = true) {
    veldra::LocalMask m(veldra::UUID(), "Mask",
                        {veldra::MaskComponent(veldra::UUID(), veldra::MaskShape::luminanceRange(0.2, 0.8, 20),
                                               veldra::MaskOperation::add, false)},
                        adjustments);
    m.isEnabled = enabled;
    return m;
}

veldra::LocalAdjustments warmer(double temperature = 40) {
    veldra::LocalAdjustments a;
    a.temperature = temperature;
    return a;
}

// Every global group away from neutral, one local mask, crop and straighten.
veldra::EditRecipe fullRecipe() {
    veldra::EditRecipe r;
    r.whiteBalance = veldra::WhiteBalance(veldra::WhiteBalance::Mode::custom, 4800, 12);
    r.light = veldra::LightAdjustments(0.4, 20, -30, 25, 10, -10);
    r.toneMapping = veldra::ToneMappingAdjustments(30, 40);
    r.toneCurve.setPoints(veldra::CurveChannel::rgb, {{0, 0}, {0.5, 0.6}, {1, 1}});
    r.color = veldra::ColorAdjustments(20, 10);
    r.hsl.blue = veldra::HSLValue(10, -20, 5);
    r.pointColors.push_back(veldra::PointColor(veldra::UUID(), 0.6, 0.1, 40, 20, 10, 0, 50));
    r.colorGrading.shadows = veldra::GradingWheel(220, 20, 0);
    r.presence = veldra::PresenceAdjustments(15, 20, 10);
    r.detail.sharpening.amount = 40;
    r.optics.distortion = 10;
    r.geometry.angle = 3;
    r.geometry.crop = {0.1, 0.1, 0.8, 0.8};
    r.effects.vignette.amount = -30;
    r.masks.push_back(mask(warmer()));
    return r;
}

// A mask lifting shadows and clarity, and dehaze by the amount given: every local guide.
veldra::LocalMask liftingMask(double dehaze) {
    veldra::LocalAdjustments lifted;
    lifted.shadows = 30;
    lifted.clarity = 20;
    lifted.dehaze = dehaze;
    return mask(lifted);
}

// The full recipe with a second mask lifting shadows, clarity and dehaze, noise reduction and
// defringe: every guide and whole pass the renderer has.
veldra::EditRecipe everyGuideRecipe() {
    veldra::EditRecipe recipe = fullRecipe();
    recipe.masks.push_back(liftingMask(15));
    recipe.detail.noiseReduction.luminance = 20;
    recipe.optics.defringe = 30;
    return recipe;
}

// Index of the first node (depth first from the output) running the kernel or operation; -1 when absent.
int firstIndex(const Image& image, const std::string& kernel) {
    const std::vector<nlohmann::json> all = image.describeEachNode();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& n = all[i];
        const bool kernelNode = n["operation"] == "colorKernel" || n["operation"] == "warpKernel";
        if (kernelNode ? n["arguments"]["kernel"] == kernel : n["operation"] == kernel) return int(i);
    }
    return -1;
}

struct PipelineTest : ::testing::Test {
    std::shared_ptr<RecordingMasks> masks = std::make_shared<RecordingMasks>();
    ImagePipeline pipeline{masks, std::make_shared<MarkingDenoiser>()};
};

TEST_F(PipelineTest, StagesRunInTheirFixedOrder) {
    const Image result = pipeline.build(PipelineInput(decoded(testImage()), fullRecipe()));
    // From the output inwards: the first node met of each stage lies on the main line of the graph.
    const std::vector<std::string> outsideIn = {
        "vz_shoulder",   "vz_vignette",    "sharpening",      "gammaAdjust", "blendWithMask", "vz_channel_gain",
        "vz_color_grading", "vz_hsl",      "vz_vibrance_saturation", "colorCurves", "vz_local_contrast",
        "vz_tone",       "dehaze",         "vz_distortion",   "temperatureAndTint", "vz_exposure"};
    // (A photo this small is dehazed by one node.)
    int previous = -1;
    for (const auto& kernel : outsideIn) {
        int index = firstIndex(result, kernel);
        ASSERT_GE(index, 0) << kernel << " is missing";
        EXPECT_GT(index, previous) << kernel << " is out of order";
        previous = index;
    }
    // Geometry ran with the crop: 80 % of the frame in whole pixels rounded outwards, at the origin.
    EXPECT_EQ(result.extent().width, 40);
    EXPECT_EQ(result.extent().height, 26);
    EXPECT_EQ(result.extent().x, 0);
}

TEST_F(PipelineTest, DecoderAppliedExposureAndWhiteBalanceSkipsTheFirstStep) {
    veldra::EditRecipe recipe;
    recipe.light.exposure = 1.5;
    recipe.whiteBalance = veldra::WhiteBalance(veldra::WhiteBalance::Mode::custom, 3000, 40);
    const Image source = testImage();
    const PipelineOptions plain(true, true, tessaly::OutputTransform::none());

    const Image applied = pipeline.build(PipelineInput(decoded(source, 1, true), recipe), plain);
    EXPECT_EQ(kernelNodes(applied, "vz_exposure").size(), 0u);
    EXPECT_EQ(kernelNodes(applied, "temperatureAndTint").size(), 0u);
    const Image asNeutral = pipeline.build(PipelineInput(decoded(source, 1, true), veldra::EditRecipe()), plain);
    EXPECT_EQ(applied.describe(), asNeutral.describe());

    const Image notApplied = pipeline.build(PipelineInput(decoded(source, 1, false), recipe), plain);
    EXPECT_EQ(kernelNodes(notApplied, "vz_exposure").size(), 1u);
    EXPECT_EQ(kernelNodes(notApplied, "temperatureAndTint").size(), 1u);
}

TEST_F(PipelineTest, DisabledAndNeutralMasksAreNotRenderedButCanStillBeShown) {
    const auto disabled = mask(warmer(), false);
    const auto neutral = mask({});
    veldra::EditRecipe recipe;
    recipe.masks = {disabled, neutral};
    const Image source = testImage();

    const Image result = pipeline.build(PipelineInput(decoded(source), recipe));
    EXPECT_TRUE(masks->recorded().empty());
    EXPECT_EQ(result.describe(), pipeline.build(PipelineInput(decoded(source), veldra::EditRecipe())).describe());

    for (const auto& shown : {disabled, neutral}) {
        PipelineOptions options;
        options.overlayMask = shown.id;
        const Image overlay = pipeline.build(PipelineInput(decoded(source), recipe), options);
        ASSERT_FALSE(masks->recorded().empty());
        EXPECT_EQ(masks->recorded().back().mask, shown.id);
        EXPECT_EQ(kernelNodes(overlay, "vz_mask_overlay").size(), 1u);
        EXPECT_EQ(kernelNodes(overlay, "blendWithMask").size(), 0u);
    }
    EXPECT_EQ(masks->recorded().size(), 2u);
}

TEST_F(PipelineTest, EveryMaskMeasuresTheImageBeforeTheFirstMask) {
    veldra::EditRecipe recipe;
    recipe.colorGrading.midtones = veldra::GradingWheel(30, 20, 0);
    recipe.masks = {mask(warmer(50)), mask(warmer(-20))};
    const Image result = pipeline.build(PipelineInput(decoded(testImage()), recipe));

    const auto calls = masks->recorded();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].mask, recipe.masks[0].id);
    EXPECT_EQ(calls[1].mask, recipe.masks[1].id);
    // One reference for both: the graded image, untouched by the first mask.
    EXPECT_TRUE(calls[0].reference == calls[1].reference);
    EXPECT_EQ(kernelNodes(calls[1].reference, "vz_color_grading").size(), 1u);
    EXPECT_EQ(kernelNodes(calls[1].reference, "vz_channel_gain").size(), 0u);

    // The second mask's adjustment applies on top of the first.
    // The local blends are the ones through the recorded (constant white) masks.
    const auto blends = stagetest::nodesWhere(result, [](const nlohmann::json& n) {
        return n["operation"] == "colorKernel" && n["arguments"]["kernel"] == "blendWithMask" &&
               n["inputs"][2]["operation"] == "crop" && n["inputs"][2]["inputs"][0]["operation"] == "constantColor";
    });
    ASSERT_FALSE(blends.empty());
    // Stage marks (crops to the infinite plane) pass the pixels on.
    auto throughStages = [](const nlohmann::json& n) {
        const nlohmann::json* at = &n;
        while ((*at)["operation"] == "crop" && (*at)["arguments"]["rect"] == "infinite") at = &(*at)["inputs"][0];
        return *at;
    };
    const auto& outer = blends[0];
    const auto background = throughStages(outer["inputs"][1]);
    EXPECT_EQ(background["arguments"]["kernel"], "blendWithMask");
    EXPECT_EQ(throughStages(background["inputs"][1])["arguments"]["kernel"], "vz_color_grading");

    // Pixels: a white mask gives exactly the two warmings in turn.
    const PipelineOptions plain(false, true, tessaly::OutputTransform::none());
    ImagePipeline noDenoise(masks, nullptr);
    veldra::EditRecipe combined = recipe;
    combined.masks = {mask(warmer(30))};
    // 50 then -20 is a temperature gain of 2^(0.35 (0.5 - 0.2)) on red, as 30 alone.
    // In float throughout: half-float stage buffers would round between the two steps.
    const platform::image::Context exact;
    const auto twoSteps = stagetest::render(noDenoise.build(PipelineInput(decoded(testImage()), recipe), plain), &exact);
    const auto oneStep = stagetest::render(noDenoise.build(PipelineInput(decoded(testImage()), combined), plain), &exact);
    for (std::size_t i = 0; i < twoSteps.pixels.size(); i += 37) {
        // Red over blue fixes the temperature whatever the luminance normalisation.
        EXPECT_NEAR(twoSteps.pixels[i][0] / twoSteps.pixels[i][2], oneStep.pixels[i][0] / oneStep.pixels[i][2], 1e-4);
    }
}

TEST_F(PipelineTest, SharpeningMaskViewWinsOverOverlayAndGeometry) {
    veldra::EditRecipe recipe = fullRecipe();
    PipelineOptions options;
    options.showSharpeningMask = true;
    options.overlayMask = recipe.masks[0].id;
    const Image result = pipeline.build(PipelineInput(decoded(testImage()), recipe), options);

    EXPECT_EQ(result.describe()["arguments"]["kernel"], "vz_sharpen_mask_preview");
    EXPECT_EQ(result.extent(), testImage().extent());  // uncropped, unrotated
    for (const char* kernel : {"vz_mask_overlay", "vz_sharpen", "vz_vignette", "vz_shoulder"})
        EXPECT_EQ(kernelNodes(result, kernel).size(), 0u) << kernel;
    EXPECT_EQ(stagetest::operationNodes(result, "sharpening").size(), 0u);
    EXPECT_EQ(masks->recorded().size(), 1u);  // the local adjustment only
    // The denoised image is what the preview looks at.
    EXPECT_EQ(kernelNodes(result, "gammaAdjust").size(), 1u);
}

TEST_F(PipelineTest, OverlayViewKeepsTheCropSkipsTheVignetteAndTransformsFirst) {
    veldra::EditRecipe recipe = fullRecipe();
    PipelineOptions options;
    options.applyCrop = false;
    options.overlayMask = recipe.masks[0].id;
    const Image result = pipeline.build(PipelineInput(decoded(testImage()), recipe), options);

    EXPECT_EQ(result.extent().width, 40);
    EXPECT_EQ(kernelNodes(result, "vz_vignette").size(), 0u);
    const int overlay = firstIndex(result, "vz_mask_overlay");
    const int shoulder = firstIndex(result, "vz_shoulder");
    ASSERT_GE(overlay, 0);
    EXPECT_GT(shoulder, overlay);  // the roll-off lies under the overlay, inside the geometry
    const auto calls = masks->recorded();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].reference == calls[1].reference);

    options.applyGeometry = false;
    EXPECT_EQ(pipeline.build(PipelineInput(decoded(testImage()), recipe), options).extent(), testImage().extent());
}

TEST_F(PipelineTest, UnknownOverlayMaskRendersAsIfUnset) {
    const veldra::EditRecipe recipe = fullRecipe();
    PipelineOptions unknown;
    unknown.overlayMask = veldra::UUID();
    const Image withUnknown = pipeline.build(PipelineInput(decoded(testImage()), recipe), unknown);
    const auto callsForUnknown = masks->recorded().size();
    const Image unset = pipeline.build(PipelineInput(decoded(testImage()), recipe));
    EXPECT_EQ(withUnknown.describe(), unset.describe());
    EXPECT_EQ(callsForUnknown, 1u);
}

TEST(LocalAdjustments, TemperatureAndTintGainsKeepGreyLuminance) {
    struct Case {
        double temperature, tint, red, green, blue;
    };
    const double warm = std::exp2(0.35);
    for (const Case& c : {Case{100, 0, warm, 1, 1 / warm}, Case{0, 100, 1, std::exp2(-0.25), 1},
                          Case{-50, -40, std::exp2(-0.175), std::exp2(0.1), std::exp2(0.175)}}) {
        veldra::LocalAdjustments a;
        a.temperature = c.temperature;
        a.tint = c.tint;
        const Image grey = stagetest::imageOf(stagetest::makeGrid(4, 4, [](int, int) {
            return stagetest::RGBA{0.4f, 0.4f, 0.4f, 1};
        }));
        const Image white = Image::constantColor({1, 1, 1, 1}).cropped(grey.extent());
        const Image result = ImagePipeline::applyLocalAdjustments(grey, a, white, 1);

        const auto gains = kernelNodes(result, "vz_channel_gain");
        ASSERT_EQ(gains.size(), 1u);
        const double y = 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue;
        const auto args = stagetest::plainArguments(gains[0]);
        ASSERT_EQ(args.size(), 4u);
        EXPECT_NEAR(args[0], c.red / y, 1e-6);
        EXPECT_NEAR(args[1], c.green / y, 1e-6);
        EXPECT_NEAR(args[2], c.blue / y, 1e-6);
        EXPECT_EQ(args[3], 1);

        const auto p = stagetest::render(result).at(1, 1);
        EXPECT_NEAR(0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2], 0.4, 1e-4);
        EXPECT_NEAR(p[0] / p[2], c.red / c.blue, 1e-4);
    }
}

TEST(LocalAdjustments, NegativeSharpnessBlursBySigmaScaledWithTheDecode) {
    struct Case {
        double sharpness, scale, sigma;  // sigma 0: no blur
    };
    for (const Case& c : {Case{-2, 1, 0}, Case{-3, 1, 0.075}, Case{-1, 0.1, 0}, Case{-100, 0.1, 0.5},
                          Case{-100, 0.5, 1.25}}) {
        veldra::LocalAdjustments a;
        a.sharpness = c.sharpness;
        const Image image = testImage(16, 16);
        const Image white = Image::constantColor({1, 1, 1, 1}).cropped(image.extent());
        const Image result = ImagePipeline::applyLocalAdjustments(image, a, white, c.scale);
        const auto blurs = stagetest::operationNodes(result, "gaussianBlur");
        if (c.sigma == 0) {
            EXPECT_TRUE(blurs.empty()) << c.sharpness << " at " << c.scale;
        } else {
            ASSERT_EQ(blurs.size(), 1u) << c.sharpness << " at " << c.scale;
            EXPECT_NEAR(blurs[0]["arguments"]["sigma"].get<double>(), c.sigma, 1e-9);
            EXPECT_EQ(blurs[0]["inputs"][0]["operation"], "clampToExtent");
        }
        EXPECT_EQ(result.extent(), image.extent());
    }
}

TEST(LocalAdjustments, AppliesOnlyWhereTheMaskIsWhite) {
    veldra::LocalAdjustments a;
    a.exposure = 1;
    const Image image = testImage(8, 4);
    // Left half white, right half black.
    const Image mask = stagetest::imageOf(stagetest::makeGrid(8, 4, [](int c, int) {
        float v = c < 4 ? 1.f : 0.f;
        return stagetest::RGBA{v, v, v, 1};
    }));
    const auto before = stagetest::render(image);
    const auto after = stagetest::render(ImagePipeline::applyLocalAdjustments(image, a, mask, 1));
    for (int row = 0; row < 4; ++row) {
        EXPECT_NEAR(after.at(1, row)[0], 2 * before.at(1, row)[0], 1e-4);
        EXPECT_NEAR(after.at(6, row)[0], before.at(6, row)[0], 1e-6);
    }
}

TEST(NeutralRecipe, GivesTheSRGBPhotoBack) {
    fixtures::TemporaryFolder folder;
    const auto picture = fixtures::patchScene(96, 64);
    const auto path = folder / "photo.png";
    fixtures::writeBitmap(path, picture, fixtures::BitmapFormat::png16, {});
    tessaly::CoreImageRAWEngine engine(2);
    const veldra::EditRecipe neutral;
    auto photo = engine.decode(path, neutral, 1.0, tessaly::RenderQuality::full);

    ImagePipeline pipeline(std::make_shared<RecordingMasks>(), nullptr);
    const Image result = pipeline.build(PipelineInput(photo, neutral), {true, true, tessaly::OutputTransform::none()});
    const auto grid = stagetest::render(result);
    ASSERT_EQ(grid.width, picture.width);
    ASSERT_EQ(grid.height, picture.height);
    auto encode = [](float linear) {
        return linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1 / 2.4f) - 0.055f;
    };
    float worst = 0;
    for (int y = 0; y < grid.height; ++y)
        for (int x = 0; x < grid.width; ++x)
            for (int ch = 0; ch < 3; ++ch)
                worst = std::max(worst, std::abs(encode(grid.at(x, y)[ch]) - picture.at(x, y)[ch]));
    EXPECT_LE(worst, 1.0f / 255);
}

TEST(Scheduling, TheFullRecipeEvaluatesNoOperationTwice) {
    const veldra::EditRecipe recipe = everyGuideRecipe();
    // Large enough that the tone guides are blurred whole.
    ImagePipeline pipeline(std::make_shared<tessaly::CoreImageMaskRenderer>(),
                           std::make_shared<tessaly::CoreImageDenoiser>());
    const Image result = pipeline.build(PipelineInput(decoded(testImage(720, 480)), recipe));

    std::mutex mutex;
    std::map<const platform::image::Node*, int> evaluations;
    platform::image::Context::Options options;
    options.workingFormat = platform::image::PixelFormat::RGBAh;
    options.tileWidth = options.tileHeight = 0; // one tile per pass: each operation once per pass
    options.evaluationObserver = [&](const platform::image::Node& node, const platform::image::IntRect&) {
        std::lock_guard lock(mutex);
        ++evaluations[&node];
    };
    const auto pixels = platform::image::Context(options).renderFloat(result, *result.extent().integral());
    ASSERT_FALSE(pixels.empty());
    EXPECT_GT(evaluations.size(), 30u);
    for (const auto& [node, count] : evaluations) EXPECT_EQ(count, 1) << node->operation() << " " << node->arguments();
}

TEST(Scheduling, APreviewOfTheFullRecipeOverlapsItsPassesWithTheSameBytes) {
    // A preview-sized render runs its passes as one graph of tiles: the same 8-bit sRGB bytes as
    // one pass after another, also when the stages of an earlier render are taken again. Beyond
    // a megapixel three large passes at a time, the reduced guides cut into thinner bands than
    // one pass after another cuts them (the dehaze guide's disc minimum among them).
    for (auto [width, height] : {std::pair{601, 397}, std::pair{1601, 1067}}) {
        veldra::EditRecipe recipe = fullRecipe();
        recipe.masks.push_back(liftingMask(0));
        ImagePipeline pipeline(std::make_shared<tessaly::CoreImageMaskRenderer>(),
                               std::make_shared<tessaly::CoreImageDenoiser>());
        const auto input = decoded(testImage(width, height));
        const Image result = pipeline.build(PipelineInput(input, recipe));
        recipe.light.shadows += 15;
        const Image changed = pipeline.build(PipelineInput(input, recipe));
        const auto rect = *result.extent().integral();
        auto render = [&](const platform::image::Context& context, const Image& image) {
            std::vector<std::uint8_t> bytes(std::size_t(rect.width * rect.height * 4));
            context.render(image, rect, bytes.data(), std::size_t(rect.width) * 4, platform::image::PixelFormat::RGBA8,
                           &platform::image::ColorSpace::sRGB());
            return bytes;
        };
        platform::image::Context::Options options;
        options.workingFormat = platform::image::PixelFormat::RGBAh;
        platform::image::Context::Options serial = options;
        serial.overlapPasses = false;
        const platform::image::Context overlapped(options), oneByOne(serial);
        for (int round = 0; round < 2; ++round)
            for (const Image* image : {&result, &changed})
                EXPECT_EQ(render(overlapped, *image), render(oneByOne, *image)) << width << " x " << height << ", " << round;
    }
}

TEST(Scheduling, ReductionsIndependentOfTilesGiveTheSameBitsInAnyTiles) {
    // The nodes that leave the renderer free to cut them into any tiles (the guides averaged
    // down for tone and dehaze's light, the log luminance averaged inside its reduction, dehaze's
    // disc minimum of the dark channel reduced) give the same bits whole and in tiles of odd
    // sizes, over an odd origin, partly transparent pixels, NaN, infinity and -0.
    constexpr int width = 1601, height = 1067;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> rgba;
    rgba.reserve(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float u = float(x) / width, v = float(y) / height;
            const float detail = 0.1f * std::sin(float(x) * 0.37f) * std::sin(float(y) * 0.53f);
            rgba.insert(rgba.end(), {0.3f + 0.6f * u + detail, 0.2f + 0.5f * v - detail, 0.35f + 0.3f * u * v,
                                     x % 29 == 3 ? 0.4f + 0.5f * v : 1.0f});
        }
    rgba[4 * std::size_t(width * 301 + 777)] = nan;
    rgba[4 * std::size_t(width * 702 + 1200) + 1] = inf;
    rgba[4 * std::size_t(width * 512 + 95) + 2] = -0.0f;
    const Image image = Image::fromRGBAFloat(width, height, std::move(rgba), platform::image::Point{-3, 5});
    const Image toned = tessaly::ToneStage::applyTone(image, 0.3, -0.2, 0.1, 0.1, 0.2, 0.4);
    const Image dehazed = tessaly::ColorStage::applyDehaze(image, 0.4);
    const Image boxed = platform::image::boxReduced(image, 3);

    std::set<const platform::image::Node*> seen;
    std::vector<std::shared_ptr<const platform::image::Node>> reductions;
    auto visit = [&](auto&& self, const std::shared_ptr<const platform::image::Node>& node) -> void {
        if (!seen.insert(node.get()).second) return;
        if (node->independentOfTiles()) reductions.push_back(node);
        for (const Image& input : node->inputs()) self(self, input.node());
    };
    for (const Image* graph : {&toned, &dehazed, &boxed}) visit(visit, graph->node());
    std::set<std::string> kinds;
    for (const auto& node : reductions) {
        const auto arguments = node->arguments();
        kinds.insert(arguments.contains("minimumOf") ? "minimum" : arguments.contains("kernel") ? "kernel" : "plain");
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"kernel", "minimum", "plain"}));

    for (const auto& node : reductions) {
        const Image alone(node);
        const auto rect = *alone.extent().integral();
        platform::image::Context::Options whole;
        whole.tileWidth = whole.tileHeight = 0;
        const auto expected = platform::image::Context(whole).renderFloat(alone, rect);
        for (auto [tileWidth, tileHeight] : {std::pair{256, 256}, std::pair{37, 23}, std::pair{1000, 1}, std::pair{7, 64}}) {
            platform::image::Context::Options options;
            options.tileWidth = tileWidth;
            options.tileHeight = tileHeight;
            options.growTilesForMargins = false;
            const auto got = platform::image::Context(options).renderFloat(alone, rect);
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0)
                << node->arguments() << ", tiles " << tileWidth << " x " << tileHeight;
        }
    }
}

}  // namespace

namespace {

// The kernels and operations one render evaluated, by name.
struct EvaluatedNames {
    std::mutex mutex;
    std::map<std::string, int> counts;

    platform::image::Context::Options options() {
        platform::image::Context::Options o;
        o.workingFormat = platform::image::PixelFormat::RGBAh;
        o.evaluationObserver = [this](const platform::image::Node& node, const platform::image::IntRect&) {
            const auto arguments = node.arguments();
            const std::string name = arguments.contains("kernel") ? arguments["kernel"].get<std::string>() : node.operation();
            std::lock_guard lock(mutex);
            ++counts[name];
        };
        return o;
    }
    std::map<std::string, int> take() {
        std::lock_guard lock(mutex);
        return std::exchange(counts, {});
    }
};


struct LocalMaskForTest {
    veldra::LocalMask mask;
};

// A radial mask over the middle of the photo, stretched along x.
LocalMaskForTest radialMaskForTest() {
    veldra::MaskComponent component(veldra::UUID(), veldra::MaskShape::radialGradient({0.45, 0.55}, 0.25, 0.2, 60),
                                    veldra::MaskOperation::add, false);
    return {veldra::LocalMask(veldra::UUID(), "Mask", {component}, {})};
}

} // namespace

TEST(StageCache, ASliderChangeRendersOnlyTheStagesAfterIt) {
    // Small photos are dehazed by one node; larger ones from a reduced guide (a half-float pair).
    for (const auto& [width, height, guide] : {std::tuple{720, 480, "dehaze"}, std::tuple{1500, 1000, "halfPair"}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        ImagePipeline pipeline(std::make_shared<tessaly::CoreImageMaskRenderer>(),
                               std::make_shared<tessaly::CoreImageDenoiser>());
        const tessaly::DecodedImage photo = decoded(testImage(width, height));
        EvaluatedNames names;
        const platform::image::Context context(names.options());
        auto render = [&](const veldra::EditRecipe& recipe) {
            const Image result = pipeline.build(PipelineInput(photo, recipe));
            return context.renderFloat(result, *result.extent().integral());
        };
        veldra::EditRecipe recipe = fullRecipe();
        render(recipe);
        ASSERT_GT(names.take().count(guide), 0u);

        struct Change {
            const char* name;
            std::function<void(veldra::EditRecipe&)> apply;
            std::vector<std::string> rendered; // stages at or after the change
            std::vector<std::string> kept;     // stages before it
        };
        const std::vector<Change> changes = {
            {"shadows", [](veldra::EditRecipe& r) { r.light.shadows += 15; }, {"vz_tone"},
             {"dehaze", "halfPair", "vz_log_luma", "vz_defringe"}},
            {"point colour hue", [](veldra::EditRecipe& r) { r.pointColors.front().hueShift += 10; },
             {"vz_point_color"},
             {"vz_tone", "vz_log_luma", "vz_hsl", "dehaze", "halfPair"}},
            {"mask amount", [](veldra::EditRecipe& r) { r.masks.front().amount -= 30; }, {"blendWithScaledMask"},
             {"vz_point_color", "vz_tone", "vz_hsl", "vz_color_grading"}},
            // The last pass (from the last held stage to the output) runs again; nothing before it.
            {"nothing", [](veldra::EditRecipe&) {}, {}, {"vz_tone", "vz_point_color", "vz_color_grading"}},
        };
        for (const Change& change : changes) {
            change.apply(recipe);
            const auto pixels = render(recipe);
            const auto evaluated = names.take();
            for (const auto& name : change.rendered) EXPECT_TRUE(evaluated.count(name)) << change.name << ": " << name;
            for (const auto& name : change.kept) EXPECT_FALSE(evaluated.count(name)) << change.name << ": " << name;
            // The same pixels as a render from scratch.
            const Image result = pipeline.build(PipelineInput(photo, recipe));
            const platform::image::Context fresh(names.options());
            EXPECT_EQ(pixels, fresh.renderFloat(result, *result.extent().integral())) << change.name;
            names.take();
        }
    }
}

// While a brush mask is painted under the mask overlay, each dab renders the mask and the overlay
// again, not the sharpened photo under them.
TEST(StageCache, ADabUnderTheMaskOverlayRendersOnlyTheOverlay) {
    ImagePipeline pipeline(std::make_shared<tessaly::CoreImageMaskRenderer>(),
                           std::make_shared<tessaly::CoreImageDenoiser>());
    const tessaly::DecodedImage photo = decoded(testImage(720, 480));
    EvaluatedNames names;
    const platform::image::Context context(names.options());
    veldra::EditRecipe recipe = fullRecipe();
    veldra::BrushStroke stroke({{0.3, 0.4}}, 0.1, 50, 50, 100, false);
    const veldra::UUID maskID;
    auto paint = [&] {
        recipe.masks.erase(std::remove_if(recipe.masks.begin(), recipe.masks.end(),
                                          [&](const veldra::LocalMask& m) { return m.id == maskID; }),
                           recipe.masks.end());
        recipe.masks.push_back(veldra::LocalMask(
            maskID, "Brush",
            {veldra::MaskComponent(veldra::UUID(), veldra::MaskShape::brush({stroke}), veldra::MaskOperation::add, false)},
            {}));
    };
    PipelineOptions options(false);
    options.overlayMask = maskID;
    auto render = [&](const platform::image::Context& in) {
        const Image result = pipeline.build(PipelineInput(photo, recipe), options);
        return in.renderFloat(result, *result.extent().integral());
    };
    paint();
    render(context);
    ASSERT_TRUE(names.take().count("vz_sharpen"));

    stroke.dabs.push_back({0.35, 0.42});
    paint();
    const auto pixels = render(context);
    const auto evaluated = names.take();
    EXPECT_TRUE(evaluated.count("vz_mask_overlay"));
    for (const char* kept : {"vz_sharpen", "vz_shoulder", "vz_color_grading"}) EXPECT_FALSE(evaluated.count(kept)) << kept;
    EXPECT_EQ(pixels, render(platform::image::Context(names.options())));
}

TEST(StageCache, WhatARenderTakesFromEarlierRendersIsWhatAFreshRenderMakes) {
    // Each render equals, bit for bit, the same render in a context that has rendered nothing:
    // a photo larger than the stages kept (an export's render, whose guides' blurs are kept)
    // rendered twice, after a slider change and back; and a preview-sized one, whose stages are
    // kept, after a slider change and over a part of the frame after the whole (the preview
    // zoomed in). What a render takes from the earlier ones must not change the tiles it cuts
    // the rest into.
    veldra::EditRecipe recipe = everyGuideRecipe();
    recipe.presence.dehaze = 30;
    veldra::EditRecipe changed = recipe;
    changed.light.shadows += 15;
    ImagePipeline pipeline(std::make_shared<tessaly::CoreImageMaskRenderer>(),
                           std::make_shared<tessaly::CoreImageDenoiser>());
    struct Render {
        const char* name;
        const veldra::EditRecipe* recipe;
        bool part; // the frame's middle quarter
    };
    struct Case {
        int width, height;
        std::vector<Render> renders;
    };
    const Case cases[] = {
        {4000, 2500,
         {{"first", &recipe, false}, {"again", &recipe, false}, {"changed", &changed, false}, {"back", &recipe, false}}},
        {1601, 1067,
         {{"first", &recipe, false}, {"changed", &changed, false}, {"part", &changed, true}, {"again", &recipe, false}}},
    };
    platform::image::Context::Options options = tessaly::RenderContext::shared()->context().options();
    options.name = "test";
    for (const Case& c : cases) {
        const auto input = decoded(testImage(c.width, c.height));
        const platform::image::Context context(options);
        for (const Render& r : c.renders) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + r.name);
            const Image result = pipeline.build(PipelineInput(input, *r.recipe));
            IntRect rect = *result.extent().integral();
            if (r.part) rect = {rect.x + rect.width / 4, rect.y + rect.height / 4, rect.width / 2, rect.height / 2};
            const auto kept = context.renderFloat(result, rect);
            const auto fresh = platform::image::Context(options).renderFloat(result, rect);
            ASSERT_EQ(kept.size(), fresh.size());
            std::size_t differing = 0;
            float worst = 0;
            for (std::size_t i = 0; i < kept.size(); ++i)
                if (std::bit_cast<std::uint32_t>(kept[i]) != std::bit_cast<std::uint32_t>(fresh[i])) {
                    ++differing;
                    worst = std::max(worst, std::abs(kept[i] - fresh[i]));
                }
            EXPECT_EQ(differing, 0u) << "worst difference " << worst;
        }
    }
}

TEST(LocalAdjustments, OnlyTheMaskedAreaIsAdjustedAndTheResultIsTheSame) {
    // A radial mask's sliders (exposure and a tone guide over the whole photo) and the mask itself
    // are evaluated only within the mask's support; outside it the blend gives the photo itself,
    // as before. An amount below 100 weighs the unscaled mask in the blend, as the scaled mask
    // did. (Inside, the guide's read-back sums a sample in a different order where a tile's
    // buffer edge falls elsewhere: a float rounding.)
    const tessaly::CoreImageMaskRenderer masks;
    const Image photo = testImage(301, 203);
    veldra::LocalAdjustments adjustments;
    adjustments.exposure = 0.7;
    adjustments.shadows = 40;
    adjustments.contrast = 20;
    const IntRect rect = *photo.extent().integral();
    // Float throughout: which nodes are held (and so rounded to half floats) differs.
    auto evaluated = [&](const Image& image, const char* operation, std::vector<float>& pixels) {
        platform::image::Context::Options options;
        options.workingFormat = platform::image::PixelFormat::RGBAf;
        std::int64_t area = 0;
        std::mutex mutex;
        options.evaluationObserver = [&](const platform::image::Node& node, const IntRect& r) {
            const auto arguments = node.arguments();
            std::lock_guard lock(mutex);
            if (node.operation() == operation || (arguments.contains("kernel") && arguments["kernel"] == operation))
                area += r.area();
        };
        pixels = platform::image::Context(options).renderFloat(image, rect);
        return area;
    };
    for (double amount : {100.0, 60.0}) {
        SCOPED_TRACE(amount);
        LocalMaskForTest mask = radialMaskForTest();
        mask.mask.amount = amount;
        const Image scaledMask = masks.render(mask.mask, photo.extent(), photo, {});
        mask.mask.amount = 100;
        const Image wholeMask = masks.render(mask.mask, photo.extent(), photo, {});
        const auto support = masks.support(mask.mask, photo.extent());
        ASSERT_TRUE(support);
        const std::optional<double> scale = amount < 100 ? std::optional(amount / 100) : std::nullopt;
        std::vector<float> everywhere, masked;
        const auto all = evaluated(ImagePipeline::applyLocalAdjustments(photo, adjustments, scaledMask, 1), "vz_tone",
                                   everywhere);
        const Image within = ImagePipeline::applyLocalAdjustments(photo, adjustments, wholeMask, 1, support, scale);
        EXPECT_LT(evaluated(within, "radialGradient", masked), rect.area() / 2);
        EXPECT_LT(evaluated(within, "vz_tone", masked), rect.area() / 2);
        EXPECT_EQ(all, rect.area());
        ASSERT_EQ(masked.size(), everywhere.size());
        for (std::size_t i = 0; i < masked.size(); ++i)
            ASSERT_NEAR(masked[i], everywhere[i], 2e-6f * std::max(1.0f, std::fabs(everywhere[i])))
                << "value " << i << " of pixel " << i / 4 % rect.width << ", " << i / 4 / rect.width;
    }
}

namespace {

// How far the pipeline's render of photo with recipe lies from its exact path (guides blurred at
// full size, all four channels), in 8-bit steps of the sRGB output, over every colour channel.
struct ExactPathDistance {
    double mean = 0, worst = 0;
    std::int64_t worstX = 0, worstY = 0;
};

ExactPathDistance distanceFromTheExactPath(const Image& photo, const veldra::EditRecipe& recipe) {
    ImagePipeline pipeline(std::make_shared<tessaly::CoreImageMaskRenderer>(),
                           std::make_shared<tessaly::CoreImageDenoiser>());
    const Image fast = pipeline.build(PipelineInput(decoded(photo), recipe));
    Image exact;
    {
        tessaly::ExactGuidesScope scope;
        exact = pipeline.build(PipelineInput(decoded(photo), recipe));
    }
    // The reduced path is really taken: the graphs differ.
    EXPECT_NE(fast.node()->resultKey(), exact.node()->resultKey());
    const auto rect = *fast.extent().integral();
    EXPECT_EQ(rect, *exact.extent().integral());
    auto encoded = [&](const Image& image) {
        std::vector<float> pixels(std::size_t(rect.area()) * 4);
        tessaly::RenderContext::shared()->context().render(image, rect, pixels.data(), std::size_t(rect.width) * 16,
                                                           platform::image::PixelFormat::RGBAf,
                                                           &tessaly::ColorSpaces::sRGB());
        return pixels;
    };
    const auto a = encoded(fast), b = encoded(exact);
    ExactPathDistance distance;
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = std::abs(double(std::clamp(a[i], 0.0f, 1.0f)) - double(std::clamp(b[i], 0.0f, 1.0f))) * 255;
        sum += d;
        if (d > distance.worst) {
            distance.worst = d;
            distance.worstX = std::int64_t(i / 4) % rect.width;
            distance.worstY = std::int64_t(i / 4) / rect.width;
        }
        ++count;
    }
    distance.mean = sum / double(count);
    return distance;
}

void expectNearTheExactPath(const Image& photo, const veldra::EditRecipe& recipe) {
    const ExactPathDistance d = distanceFromTheExactPath(photo, recipe);
    EXPECT_LT(d.mean, 0.1);
    EXPECT_LT(d.worst, 2.0) << "at " << d.worstX << ", " << d.worstY << " (top row 0)";
}

// Debian's opencv-doc photograph, linear, scaled to width x height.
Image examplePhoto(const std::string& name, int width, int height) {
    const fixtures::Picture picture = fixtures::examplePhoto(name, width, height);
    std::vector<float> rgba;
    rgba.reserve(std::size_t(width) * std::size_t(height) * 4);
    for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
        for (std::size_t k = 0; k < 3; ++k) {
            const float v = picture.rgb[i + k];
            rgba.push_back(v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f));
        }
        rgba.push_back(1);
    }
    return Image::fromRGBAFloat(width, height, std::move(rgba));
}

}  // namespace

TEST(ReducedGuides, ThePipelineMatchesItsExactPathWithinAFractionOfAnEightBitStep) {
    // 1500 x 1000: the guides of tone, clarity, dehaze and the masks are reduced 2 to 6 times;
    // 600 x 400 (the interactive preview's size): dehaze is made in one piece.
    for (auto [width, height] : {std::pair{1500, 1000}, std::pair{600, 400}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        std::vector<float> rgba;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Smooth light, a hard-edged bright window and fine texture: what guides must follow.
                const bool window = x > width * 3 / 5 && x < width * 4 / 5 && y > height / 5 && y < height / 2;
                const float texture = 0.03f * float(((x * 7 + y * 13) % 11)) / 11;
                const float light = window ? 2.5f : 0.04f + 0.5f * float(x) / float(width) * float(y) / float(height);
                rgba.insert(rgba.end(), {light * 1.1f + texture, light + texture, light * 0.8f + texture, 1});
            }
        const Image photo = Image::fromRGBAFloat(width, height, std::move(rgba));
        veldra::EditRecipe recipe = fullRecipe();
        recipe.presence.dehaze = 40;
        recipe.masks.push_back(liftingMask(20));
        expectNearTheExactPath(photo, recipe);
    }
}

TEST(ReducedGuides, EdgesAndThinPanoramasMatchTheExactPath) {
    // What lies at a photo's borders reaches its guides as the exact blur sees it: the last
    // columns and rows that fill no whole block of the reduction, and the edge repeated outward
    // (not a block's mean). A real photograph (868 x 600, and stretched into a 6000 x 400
    // panorama, whose guides are reduced 7 times along a short side of 400) and scenes bright
    // against their borders at sizes that fill whole blocks and sizes that do not.
    veldra::EditRecipe toneMapped;
    toneMapped.toneMapping.localToneMapping = 60;
    // Every stage that takes a guide: tone, dehaze, clarity and texture.
    veldra::EditRecipe guided = toneMapped;
    guided.light = veldra::LightAdjustments(0, 20, -30, 25, 10, -10);
    guided.presence = veldra::PresenceAdjustments(10, 20, 40);
    veldra::EditRecipe everything = fullRecipe();
    everything.toneMapping.localToneMapping = 60;
    everything.presence.dehaze = 40;
    everything.masks.push_back(liftingMask(20));
    // Bright where a border is: a sky along the top, a lit wall down the right edge, a last
    // column of its own, and dark everywhere else.
    auto bordered = [](int width, int height) {
        std::vector<float> rgba;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                float v = 0.02f + 0.01f * float((x * 7 + y * 13) % 5);
                if (y < height / 9) v = 1.6f;
                if (x >= width - width / 40 && y > height / 2) v = 0.9f;
                if (x == width - 1 || y == height - 1) v = 3.0f;
                rgba.insert(rgba.end(), {v * 1.05f, v, v * 0.9f, 1});
            }
        return Image::fromRGBAFloat(width, height, std::move(rgba));
    };
    struct Case {
        const char* name;
        Image photo;
        const veldra::EditRecipe* recipe;
    };
    const Case cases[] = {
        {"building 868 x 600, local tone mapping", examplePhoto("building.jpg", 868, 600), &toneMapped},
        {"building 868 x 600, every stage", examplePhoto("building.jpg", 868, 600), &everything},
        {"building panorama 6000 x 400, local tone mapping", examplePhoto("building.jpg", 6000, 400), &toneMapped},
        {"building panorama 6000 x 400, every stage", examplePhoto("building.jpg", 6000, 400), &everything},
        {"bordered 1003 x 701", bordered(1003, 701), &toneMapped},
        {"bordered 960 x 640 (whole blocks)", bordered(960, 640), &toneMapped},
        {"bordered panorama 5997 x 397", bordered(5997, 397), &toneMapped},
        {"bordered panorama 5997 x 397, every guide", bordered(5997, 397), &guided},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectNearTheExactPath(c.photo, *c.recipe);
    }
}

