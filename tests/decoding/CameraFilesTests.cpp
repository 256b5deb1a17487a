// Camera files as they come: tags left out, odd sizes, data that clips below the stated white
// level, noise, and a real photograph.

#include "Tessaly/processing/PhotoProcessor.h"
#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "Tessaly/render/CoreImageRAWEngine.h"
#include "recipe/EditRecipe.h"
#include "tests/decoding/DecodingSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace tessaly;
using decoding_support::render;
using decoding_support::writeDNG;

namespace {

veldra::EditRecipe linearRecipe() {
    veldra::EditRecipe recipe;
    recipe.raw.baseCurve = 0;
    recipe.raw.shadowBoost = 0;
    return recipe;
}

struct Variant {
    const char* name;
    int width;
    int height;
    void (*change)(fixtures::DNGOptions&);
};

const Variant variants[] = {
    {"allTags", 240, 180, [](fixtures::DNGOptions&) {}},
    {"noBaselineExposure", 240, 180, [](fixtures::DNGOptions& o) { o.baselineExposure.reset(); }},
    {"negativeBaselineExposure", 240, 180, [](fixtures::DNGOptions& o) { o.baselineExposure = -0.5; }},
    {"noAsShotNeutral", 240, 180, [](fixtures::DNGOptions& o) { o.writeAsShotNeutral = false; }},
    {"secondColorMatrix", 240, 180, [](fixtures::DNGOptions& o) { o.colorMatrix2 = true; }},
    {"noOrientation", 240, 180, [](fixtures::DNGOptions& o) { o.orientation.reset(); }},
    {"oddWidth", 241, 180, [](fixtures::DNGOptions&) {}},
    {"oddHeight", 240, 181, [](fixtures::DNGOptions&) {}},
    {"oddAndNoOptionalTags", 239, 177,
     [](fixtures::DNGOptions& o) {
         o.baselineExposure.reset();
         o.writeAsShotNeutral = false;
         o.orientation.reset();
         o.colorMatrix2 = true;
     }},
};

class CameraFileVariants : public ::testing::TestWithParam<Variant> {};

// Every variant reports its size and defaults and decodes to the scene, exposure matched: an
// absent baseline exposure is 0 EV.
TEST_P(CameraFileVariants, DecodeToTheScene) {
    const Variant v = GetParam();
    fixtures::DNGOptions options;
    v.change(options);
    fixtures::TemporaryFolder folder;
    const auto path = writeDNG(folder, "photo.dng", options, v.width, v.height);
    CoreImageRAWEngine engine(4);
    const auto capabilities = engine.capabilities(path);
    EXPECT_EQ(capabilities.pixelSize, (platform::image::Size{double(v.width), double(v.height)}));
    const double baseline = options.baselineExposure.value_or(0);
    EXPECT_EQ(capabilities.baselineExposure, baseline);
    EXPECT_NEAR(capabilities.asShotTemperature, 6504, 15);
    EXPECT_NEAR(capabilities.asShotTint, 0, 12);
    EXPECT_TRUE(capabilities.supportsDetail);
    EXPECT_TRUE(capabilities.supportsContrast);

    // The scene's white sits at half the sensor's range: one stop more than the baseline.
    auto recipe = linearRecipe();
    recipe.light.exposure = 1 - baseline;
    for (const double scale : {1.0, 0.5}) {
        for (const auto quality : {RenderQuality::preview, RenderQuality::interactive}) {
            const auto decoded = engine.decode(path, recipe, scale, quality);
            const auto pixels = render(decoded.image);
            EXPECT_EQ(pixels.width, std::lround(v.width * scale)) << scale;
            EXPECT_EQ(pixels.height, std::lround(v.height * scale)) << scale;
            for (int i = 0; i < 12; ++i) {
                const auto got = pixels.patch(i);
                const auto want = fixtures::patchColors()[i];
                for (int k = 0; k < 3; ++k) {
                    ASSERT_NEAR(got[k], fixtures::linearFromSRGB(want[k]), 0.006f)
                        << "scale " << scale << " patch " << i << " channel " << k;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, CameraFileVariants, ::testing::ValuesIn(variants),
                         [](const auto& info) { return std::string(info.param.name); });

// Many sensors clip a little under the white level their files state, and many add a little noise
// after clipping, so that clipped readings scatter below their clip level. A bright area exposed
// 1.5 EV over the scene's white clips; it must stay neutral, rebuilt or clipped to white.
TEST(CameraFiles, ClippedHighlightsStayNeutral) {
    struct Case {
        double noise;        // before clipping
        double clippedNoise; // after
        std::optional<int> saturationLevel;
    };
    for (const Case c : {Case{0, 0, 15400}, Case{6, 0, 15400}, Case{6, 2, 15400}, Case{6, 5, 15400}, Case{0, 8, 15400},
                         Case{6, 5, std::nullopt}}) {
        fixtures::DNGOptions options;
        options.sceneWhite = 0.5 * std::exp2(1.5);
        options.saturationLevel = c.saturationLevel;
        options.baselineExposure.reset();
        options.noise = c.noise;
        options.clippedNoise = c.clippedNoise;
        fixtures::TemporaryFolder folder;
        const auto path = writeDNG(folder, "bright.dng", options);
        CoreImageRAWEngine engine(4);
        for (const bool recovery : {true, false}) {
            auto recipe = linearRecipe();
            recipe.raw.highlightRecovery = recovery;
            for (const double scale : {1.0, 0.5}) {
                SCOPED_TRACE(testing::Message() << "noise " << c.noise << " clipped noise " << c.clippedNoise << " level "
                                                << c.saturationLevel.value_or(16383) << " recovery " << recovery
                                                << " scale " << scale);
                const auto pixels = render(engine.decode(path, recipe, scale, RenderQuality::preview).image);
                const auto white = pixels.patch(0); // clipped in green; red and blue read on, 2.1 and 1.6 times lower
                const float brightest = std::max({white[0], white[1], white[2]});
                const float darkest = std::min({white[0], white[1], white[2]});
                EXPECT_LT(brightest / darkest, 1.02f) << white[0] << " " << white[1] << " " << white[2];
                EXPECT_GT(darkest, 0.9f);
                // Not only on average: no pixel of the clipped patch turns colour.
                const auto centre = fixtures::patchCentre(0, pixels.width, pixels.height);
                float worst = 1;
                for (int y = centre[1] - 8; y <= centre[1] + 8; ++y) {
                    for (int x = centre[0] - 8; x <= centre[0] + 8; ++x) {
                        const float* p = pixels.rgba.data() + (static_cast<std::size_t>(y) * pixels.width + x) * 4;
                        worst = std::max(worst, std::max({p[0], p[1], p[2]}) / std::min({p[0], p[1], p[2]}));
                    }
                }
                EXPECT_LT(worst, 1.05f);
            }
        }
    }
}

// Every decoded value and every picture stays finite: brightened past the range of the half floats
// a decode is held in, and from files whose white level or colour matrix is damaged.
TEST(CameraFiles, PicturesStayFiniteHoweverBright) {
    struct Case {
        const char* name;
        double exposure;
        void (*change)(fixtures::DNGOptions&);
    };
    const Case cases[] = {
        // Brightened 15 EV: the red patch's red passes the halves' range.
        {"baselineExposure10", 5,
         [](fixtures::DNGOptions& o) {
             o.baselineExposure = 10;
             o.sceneWhite = 2.0;
         }},
        {"whiteLevel1", 5,
         [](fixtures::DNGOptions& o) {
             o.blackLevel = 0;
             o.writtenWhiteLevel = 1;
         }},
        {"whiteLevel1AndEditedColorMatrix", 5,
         [](fixtures::DNGOptions& o) {
             o.blackLevel = 0;
             o.writtenWhiteLevel = 1;
             o.writtenColorMatrix = std::array<double, 9>{3, -2, -0.999, 0, 1, 0, 0, 0, 1};
         }},
    };
    const tessaly::PhotoProcessor processor = tessaly::makeApplicationPhotoProcessor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::DNGOptions options;
        c.change(options);
        fixtures::TemporaryFolder folder;
        const auto path = writeDNG(folder, "bright.dng", options);
        veldra::EditRecipe recipe;
        recipe.light.exposure = c.exposure;
        recipe.raw.highlightRecovery = true;
        recipe.light.contrast = 30;
        recipe.light.shadows = 30;
        recipe.presence.clarity = 40;
        recipe.presence.dehaze = 20;
        CoreImageRAWEngine engine(4);
        for (const auto quality : {RenderQuality::preview, RenderQuality::full}) {
            auto decoded = render(engine.decode(path, recipe, 1, quality).image);
            // As the application renders it: held stages in half floats.
            const auto [frame, used] = processor.image(path, recipe, 1, quality, tessaly::PipelineOptions(), {});
            decoding_support::Pixels picture;
            picture.rgba = processor.renderer.renderContext()->context().renderFloat(frame, *frame.extent().integral());
            for (const auto* pixels : {&decoded, &picture}) {
                std::size_t notFinite = 0;
                for (const float v : pixels->rgba) notFinite += !std::isfinite(v);
                EXPECT_EQ(notFinite, 0u) << (pixels == &decoded ? "decoded" : "picture");
            }
        }
    }
}

// Luminance noise reduction's detail keeps fine texture, its contrast keeps coarser texture.
TEST(CameraFiles, NoiseReductionSettingsChangeTheRAWDecode) {
    // Grey with a faint ripple 6 pixels across, under heavy noise.
    fixtures::Picture picture;
    picture.width = 320;
    picture.height = 240;
    picture.rgb.resize(static_cast<std::size_t>(320) * 240 * 3);
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            const float v = 0.5f + 0.03f * static_cast<float>(std::sin(x * 2 * 3.14159265 / 6));
            std::fill_n(picture.rgb.begin() + (static_cast<std::size_t>(y) * 320 + x) * 3, 3, v);
        }
    }
    fixtures::DNGOptions options;
    options.noise = 30;
    fixtures::TemporaryFolder folder;
    const auto path = folder / "noisy.dng";
    fixtures::writeFile(path, fixtures::makeDNG(picture, options));
    CoreImageRAWEngine engine(4);
    // Pixel-to-pixel differences of the green channel (noise and fine texture) and the ripple's
    // amplitude (columns averaged, so the noise cancels).
    auto measure = [&](double detail, double contrast) {
        auto recipe = linearRecipe();
        recipe.detail.noiseReduction.luminance = 100;
        recipe.detail.noiseReduction.luminanceDetail = detail;
        recipe.detail.noiseReduction.luminanceContrast = contrast;
        const auto pixels = render(engine.decode(path, recipe, 1, RenderQuality::preview).image);
        std::vector<double> columns(pixels.width, 0);
        double steps = 0;
        for (int y = 20; y < pixels.height - 20; ++y) {
            for (int x = 20; x < pixels.width - 20; ++x) {
                const float g = pixels.rgba[(static_cast<std::size_t>(y) * pixels.width + x) * 4 + 1];
                const float right = pixels.rgba[(static_cast<std::size_t>(y) * pixels.width + x + 1) * 4 + 1];
                steps += std::abs(right - g);
                columns[x] += g;
            }
        }
        double ripple = 0;
        for (int x = 20; x + 3 < pixels.width - 20; ++x) {
            ripple = std::max(ripple, std::abs(columns[x] - columns[x + 3]) / (pixels.height - 40));
        }
        return std::pair{steps, ripple};
    };
    const auto neutral = measure(50, 0);
    const auto fine = measure(100, 0);
    const auto smooth = measure(0, 0);
    EXPECT_GT(fine.first, neutral.first * 1.1);
    EXPECT_LT(smooth.first, neutral.first * 0.9);
    const auto contrasty = measure(50, 100);
    EXPECT_GT(contrasty.second, neutral.second * 1.1);

    // Colour noise is reduced in the decoder alone, so its smoothness and detail act there.
    auto colourNoise = [&](double smoothness, double detail) {
        auto recipe = linearRecipe();
        recipe.detail.noiseReduction.colorSmoothness = smoothness;
        recipe.detail.noiseReduction.colorDetail = detail;
        const auto pixels = render(engine.decode(path, recipe, 1, RenderQuality::preview).image);
        double sum = 0, squares = 0;
        int n = 0;
        for (int y = 20; y < pixels.height - 20; ++y) {
            for (int x = 20; x < pixels.width - 20; ++x) {
                const float* p = pixels.rgba.data() + (static_cast<std::size_t>(y) * pixels.width + x) * 4;
                sum += p[0] - p[1];
                squares += (p[0] - p[1]) * (p[0] - p[1]);
                ++n;
            }
        }
        return squares / n - (sum / n) * (sum / n);
    };
    const double usual = colourNoise(50, 50);
    EXPECT_LT(colourNoise(100, 50), usual * 0.8);
    EXPECT_GT(colourNoise(0, 50), usual * 1.2);
    EXPECT_GT(colourNoise(50, 100), usual * 1.2);
}

// A real photograph, upscaled to 24 megapixels and written as a DNG without BaselineExposure,
// comes back from a linear decode as it was.
TEST(CameraFiles, RealPhotographRoundTripsThroughADNGWithoutBaselineExposure) {
    const auto photo = fixtures::examplePhoto("building.jpg", 6000, 4000);
    fixtures::DNGOptions options;
    options.baselineExposure.reset();
    options.noise = 2;
    fixtures::TemporaryFolder folder;
    const auto path = folder / "building.dng";
    fixtures::writeFile(path, fixtures::makeDNG(photo, options));
    CoreImageRAWEngine engine(1);
    auto recipe = linearRecipe();
    recipe.light.exposure = 1; // the scene's white at half the sensor's range
    const auto pixels = render(engine.decode(path, recipe, 1, RenderQuality::full).image);
    ASSERT_EQ(pixels.width, 6000);
    ASSERT_EQ(pixels.height, 4000);
    auto encoded = [](float v) {
        v = std::clamp(v, 0.0f, 1.0f);
        return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
    };
    double difference = 0;
    for (std::size_t i = 0, n = static_cast<std::size_t>(6000) * 4000; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            difference += std::abs(std::round(255 * encoded(pixels.rgba[i * 4 + k])) - std::round(255 * photo.rgb[i * 3 + k]));
        }
    }
    EXPECT_LT(difference / (6000.0 * 4000 * 3), 4.0);
}

} // namespace
