/*
 * Drives the RAW engine end to end: synthetic DNGs and bitmaps, mostly of one patch scene, are
 * written to a temporary folder, decoded, rendered to floats and compared with the scene's known
 * colours. Decoding has two routes, decode() and decodeForPreview(); the second keeps its decoders
 * in previewDecoders(), and file bytes are kept in cache(). The tests look into both stores to
 * tell reuse from new work. No test shares an engine with another, so what one leaves in the
 * stores cannot affect the next.
 */
#include "Tessaly/render/CoreImageRAWEngine.h"
#include "platform/image/BuiltinNodes.h"
#include "recipe/EditRecipe.h"
#include "tests/decoding/DecodingSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace tessaly;
using decoding_support::render;
using decoding_support::writeDNG;
using Path = std::filesystem::path;

namespace {

// A recipe whose decoder output is linear, so it can be compared with the scene.
veldra::EditRecipe linearRecipe() {
    veldra::EditRecipe recipe;
    // Both must be 0. Either one bends the tones, and the checks that one stop doubles or halves a
    // value would no longer hold.
    recipe.raw.baseCurve = 0;
    recipe.raw.shadowBoost = 0;
    return recipe;
}

// The patch colours are sRGB-encoded while rendered pixels are linear, so the expected value is
// converted first. The tolerance is the caller's: 0.004 for RAW files, 0.03 for bitmaps, some of
// which are compressed with loss.
void expectScene(const decoding_support::Pixels& pixels, float tolerance) {
    for (int i = 0; i < 12; ++i) {
        const auto got = pixels.patch(i);
        const auto want = fixtures::patchColors()[i];
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(got[k], fixtures::linearFromSRGB(want[k]), tolerance) << "patch " << i << " channel " << k;
        }
    }
}

// Returns the error that body throws, so that callers can compare it as a value, file name
// included. An exception of another type is not caught here and fails the test by itself.
template <typename Body>
RAWEngineError engineError(Body body) {
    try {
        body();
    } catch (const RAWEngineError& error) {
        return error;
    }
    ADD_FAILURE() << "no RAWEngineError";
    // The failure is already recorded; this only gives the caller something to compare.
    return RAWEngineError::unreadable("");
}

TEST(CoreImageRAWEngine, CacheLimitIsAtLeastOne) {
    // A limit of 0 is raised to 1, so there is room for the file in use.
    EXPECT_EQ(CoreImageRAWEngine(0).cache()->limit(), 1);
    EXPECT_EQ(CoreImageRAWEngine(1).cache()->limit(), 1);
    EXPECT_EQ(CoreImageRAWEngine(4).cache()->limit(), 4);
    CoreImageRAWEngine engine(4);
    // A copied engine shares both stores with its source, so files and decoders loaded through one
    // serve the other.
    CoreImageRAWEngine copy = engine;
    EXPECT_EQ(copy.cache(), engine.cache());
    EXPECT_EQ(copy.previewDecoders(), engine.previewDecoders());
}

TEST(CoreImageRAWEngine, RAWIsKnownByTheExtensionAlone) {
    // None of these paths exists, so the answer cannot come from the content. Upper and lower case
    // both count, and the last path is a file named dng with no extension at all.
    EXPECT_TRUE(CoreImageRAWEngine::isRAW("/x/IMG_1.CR3"));
    EXPECT_TRUE(CoreImageRAWEngine::isRAW("/x/a.dng"));
    EXPECT_TRUE(CoreImageRAWEngine::isRAW("/x/missing.NEF"));
    EXPECT_FALSE(CoreImageRAWEngine::isRAW("/x/a.jpg"));
    EXPECT_FALSE(CoreImageRAWEngine::isRAW("/x/a.unknownext"));
    EXPECT_FALSE(CoreImageRAWEngine::isRAW("/x/dng"));
}

TEST(CoreImageRAWEngine, CanDecodeLooksInsideTheFile) {
    fixtures::TemporaryFolder folder;
    writeDNG(folder, "photo.dng");
    // The extension sends this file down the RAW route, where its content must then be refused.
    fixtures::writeFile(folder / "notes.dng", {'h', 'i', '\n'});
    fixtures::writeBitmap(folder / "photo.jpg", fixtures::patchScene(32, 24), fixtures::BitmapFormat::jpeg, {});
    fixtures::writeBitmap(folder / "photo.unknownext", fixtures::patchScene(32, 24), fixtures::BitmapFormat::png8, {});
    fixtures::writeFile(folder / "text.png", {'h', 'i'});
    CoreImageRAWEngine engine(4);
    EXPECT_TRUE(engine.canDecode(folder / "photo.dng"));
    EXPECT_FALSE(engine.canDecode(folder / "notes.dng"));
    EXPECT_TRUE(engine.canDecode(folder / "photo.jpg"));
    EXPECT_TRUE(engine.canDecode(folder / "photo.unknownext")); // not RAW, so read as a bitmap
    EXPECT_FALSE(engine.canDecode(folder / "text.png"));
    // A missing file is answered with false here, whereas decode() throws for one.
    EXPECT_FALSE(engine.canDecode(folder / "missing.dng"));
    EXPECT_TRUE(engine.cache()->order().empty()); // the check bypasses the file cache
}

TEST(CoreImageRAWEngine, CapabilitiesOfRAWAndBitmapFiles) {
    fixtures::TemporaryFolder folder;
    fixtures::DNGOptions options;
    // Orientation 6 is a quarter turn, so the 240 by 180 sensor picture is reported as 180 by 240.
    options.orientation = 6;
    writeDNG(folder, "photo.dng", options);
    fixtures::BitmapOptions turned;
    turned.orientation = 8;
    fixtures::writeBitmap(folder / "photo.heic", fixtures::patchScene(64, 48), fixtures::BitmapFormat::heif, turned);
    CoreImageRAWEngine engine(4);

    const auto raw = engine.capabilities(folder / "photo.dng");
    EXPECT_EQ(raw.kind, SourceKind::raw);
    EXPECT_EQ(raw.pixelSize, (platform::image::Size{180, 240}));
    EXPECT_EQ(raw.decoderVersions, std::vector<std::string>{"1"});
    EXPECT_EQ(raw.defaultDecoderVersion, "1");
    EXPECT_TRUE(raw.supportsHighlightRecovery);
    EXPECT_TRUE(raw.supportsLuminanceNoiseReduction);
    EXPECT_TRUE(raw.supportsColorNoiseReduction);
    EXPECT_TRUE(raw.supportsSharpness);
    EXPECT_NEAR(raw.asShotTemperature, 6504, 15);
    EXPECT_EQ(raw.baselineExposure, 1);
    // This DNG names no lens, so no profile can be found and lens correction is the one feature
    // reported as unsupported.
    EXPECT_EQ(raw.unsupportedFeatures(), std::vector<std::string>{"Profile lens correction"});

    // Compares the whole value, so a RAW-only ability or default that leaked into a bitmap's
    // capabilities would fail here too.
    EXPECT_EQ(engine.capabilities(folder / "photo.heic"), SourceCapabilities(SourceKind::bitmap, {64, 48}));
}

TEST(CoreImageRAWEngine, LensCorrectionFollowsTheRecipeWhereAProfileExists) {
    fixtures::TemporaryFolder folder;
    fixtures::DNGOptions options;
    // These four values describe a camera and lens for which a correction profile exists. Without
    // a match, supportsLensCorrection would be false and switching the recipe's setting would
    // prove nothing.
    options.make = "Canon";
    options.model = "Canon EOS 5D Mark II";
    options.lens = "Canon EF 24-70mm f/2.8L USM";
    options.focalLength = 24;
    const Path path = writeDNG(folder, "lens.dng", options);
    CoreImageRAWEngine engine(4);
    const auto capabilities = engine.capabilities(path);
    EXPECT_TRUE(capabilities.supportsLensCorrection);
    EXPECT_TRUE(capabilities.defaultLensCorrection);
    EXPECT_TRUE(capabilities.unsupportedFeatures().empty());
    auto recipe = linearRecipe();
    const auto corrected = render(engine.decode(path, recipe, 0.5, RenderQuality::preview).image);
    recipe.optics.lensCorrection = false;
    const auto plain = render(engine.decode(path, recipe, 0.5, RenderQuality::preview).image);
    // The file holds the undistorted scene, so it is the correction that moves pixels. With it
    // off, the patches must match the scene again.
    EXPECT_NE(corrected.rgba, plain.rgba);
    expectScene(plain, 0.004f);
}

TEST(CoreImageRAWEngine, DecodesRAWWithTheRecipesSettings) {
    fixtures::TemporaryFolder folder;
    const Path path = writeDNG(folder, "photo.dng");
    CoreImageRAWEngine engine(4);
    // No exposure is needed to match the scene: its white sits at half the sensor's range, and the
    // file's baseline exposure of 1 EV doubles that to 1.
    const auto decoded = engine.decode(path, linearRecipe(), 0.5, RenderQuality::preview);
    EXPECT_EQ(decoded.kind, SourceKind::raw);
    EXPECT_EQ(decoded.scale, 0.5);
    EXPECT_TRUE(decoded.appliedExposureAndWhiteBalance);
    EXPECT_TRUE(decoded.appliedNoiseReduction);
    EXPECT_EQ(decoded.image.extent(), (platform::image::Rect{0, 0, 120, 90}));
    const auto pixels = render(decoded.image);
    expectScene(pixels, 0.004f);

    auto brighter = linearRecipe();
    brighter.light.exposure = 1;
    // One stop up must double the linear value. The brighter decode also uses full quality, so the
    // two qualities have to agree on brightness.
    const auto doubled = render(engine.decode(path, brighter, 0.5, RenderQuality::full).image);
    EXPECT_NEAR(doubled.patch(2)[1], 2 * pixels.patch(2)[1], 1e-4f);

    // The decoder reports the scale it made, which may differ from the one asked for.
    const auto odd = engine.decode(path, linearRecipe(), 0.333, RenderQuality::interactive);
    // 240 * 0.333 is 79.92, which becomes 80 whole pixels. The scale reported is therefore 80 /
    // 240, about 0.3333, and a later stage that used 0.333 would place things slightly off.
    EXPECT_EQ(odd.image.extent().width, 80);
    EXPECT_DOUBLE_EQ(odd.scale, 80.0 / 240);
}

TEST(CoreImageRAWEngine, DecodesEveryBitmapType) {
    fixtures::TemporaryFolder folder;
    const auto picture = fixtures::patchScene(200, 150);
    const std::pair<const char*, fixtures::BitmapFormat> files[] = {{"a.jpg", fixtures::BitmapFormat::jpeg},
                                                                   {"a.png", fixtures::BitmapFormat::png8},
                                                                   {"a.tif", fixtures::BitmapFormat::tiff16},
                                                                   {"a.heic", fixtures::BitmapFormat::heif}};
    CoreImageRAWEngine engine(4);
    for (const auto& [name, format] : files) {
        fixtures::BitmapOptions options;
        // Turned and stored in Display P3, so the patches land in the right place with the right
        // colours only if both the orientation and the profile are applied.
        options.orientation = 6;
        options.displayP3 = true;
        fixtures::writeBitmap(folder / name, picture, format, options);
        const auto decoded = engine.decode(folder / name, veldra::EditRecipe(), 0.5, RenderQuality::preview);
        EXPECT_EQ(decoded.kind, SourceKind::bitmap) << name;
        EXPECT_EQ(decoded.scale, 0.5);
        // For a bitmap the engine reports exposure, white balance and noise reduction as not
        // applied, so a caller can tell that they are still to be done.
        EXPECT_FALSE(decoded.appliedExposureAndWhiteBalance);
        EXPECT_FALSE(decoded.appliedNoiseReduction);
        EXPECT_EQ(decoded.image.extent(), (platform::image::Rect{0, 0, 100, 75})) << name;
        expectScene(render(decoded.image), 0.03f);
    }
}

// A JPEG read at a reduced size through the DCT is finished to the size every other bitmap
// reaches at that scale, each axis from its own target.
TEST(CoreImageRAWEngine, BitmapScalesAreClampedAndTinyReductionsSkipped) {
    fixtures::TemporaryFolder folder;
    fixtures::writeBitmap(folder / "a.jpg", fixtures::patchScene(1000, 800), fixtures::BitmapFormat::jpeg, {});
    fixtures::writeBitmap(folder / "b.jpg", fixtures::patchScene(400, 300), fixtures::BitmapFormat::jpeg, {});
    fixtures::writeBitmap(folder / "b.png", fixtures::patchScene(400, 300), fixtures::BitmapFormat::png8, {});
    CoreImageRAWEngine engine(4);
    // The reported scale is the one asked for, clamped to 0.01 to 1: 5 becomes 1 and 0 becomes
    // 0.01. At 0.9995 the picture keeps its 1000 by 800 pixels although 0.9995 is reported. At
    // 0.998 it is reduced, and the height of 798.4 comes out as 799. The same picture as JPEG and
    // as PNG must reach the same size at 0.01.
    const struct {
        const char* name;
        double scale;
        double reported;
        platform::image::Size size;
    } cases[] = {{"a.jpg", 0.9995, 0.9995, {1000, 800}}, {"a.jpg", 0.998, 0.998, {998, 799}}, {"a.jpg", 5, 1, {1000, 800}},
                 {"a.jpg", 0, 0.01, {10, 8}},           {"b.jpg", 0.01, 0.01, {4, 3}},       {"b.png", 0.01, 0.01, {4, 3}},
                 {"b.jpg", 0.3, 0.3, {120, 90}},        {"b.jpg", 0.13, 0.13, {52, 39}}};
    for (const auto& c : cases) {
        const auto decoded = engine.decode(folder / c.name, veldra::EditRecipe(), c.scale, RenderQuality::preview);
        EXPECT_EQ(decoded.scale, c.reported) << c.name << " " << c.scale;
        EXPECT_EQ(decoded.image.extent().size(), c.size) << c.name << " " << c.scale;
    }
}

TEST(CoreImageRAWEngine, InteractiveBitmapsStayInStandardRange) {
    fixtures::TemporaryFolder folder;
    fixtures::Picture red;
    red.width = red.height = 8;
    red.rgb.assign(8 * 8 * 3, 0.0f);
    for (std::size_t i = 0; i < red.rgb.size(); i += 3) {
        red.rgb[i] = 1;
    }
    fixtures::BitmapOptions options;
    options.displayP3 = true;
    options.valuesAsGiven = true; // P3 red, outside sRGB
    fixtures::writeBitmap(folder / "red.png", red, fixtures::BitmapFormat::png16, options);
    CoreImageRAWEngine engine(4);
    const auto extended = render(engine.decode(folder / "red.png", {}, 1, RenderQuality::preview).image);
    const auto standard = render(engine.decode(folder / "red.png", {}, 1, RenderQuality::interactive).image);
    // In linear sRGB, the red of Display P3 is about 1.22, -0.04, -0.02. Preview quality keeps
    // such values, while interactive quality cuts them to exactly 1 and 0.
    EXPECT_GT(extended.rgba[0], 1.1f);
    EXPECT_LT(extended.rgba[1], 0.0f);
    EXPECT_EQ(standard.rgba[0], 1.0f);
    EXPECT_EQ(standard.rgba[1], 0.0f);
}

TEST(CoreImageRAWEngine, PreviewsReuseOneDecoderPerKey) {
    fixtures::TemporaryFolder folder;
    const Path path = writeDNG(folder, "photo.dng");
    CoreImageRAWEngine engine(4);
    auto recipe = linearRecipe();
    const auto first = render(engine.decodeForPreview(path, recipe, 0.4, RenderQuality::preview).image);
    ASSERT_EQ(engine.previewDecoders()->entries().size(), 1u);
    // Kept to compare pointers later: an entry count of 1 alone would not show whether the decoder
    // had been replaced under the same key.
    const auto decoder = engine.previewDecoders()->entries().begin()->second;

    // Exposure is not part of the key, so the same decoder must take the new setting and give half
    // the brightness.
    recipe.light.exposure = -1;
    const auto darker = engine.decodeForPreview(path, recipe, 0.4, RenderQuality::preview);
    EXPECT_EQ(engine.previewDecoders()->entries().size(), 1u);
    EXPECT_EQ(engine.previewDecoders()->entries().begin()->second, decoder);
    EXPECT_TRUE(darker.appliedExposureAndWhiteBalance);
    EXPECT_EQ(darker.scale, 0.4);
    EXPECT_NEAR(render(darker.image).patch(1)[1], first.patch(1)[1] / 2, 1e-4f);
    // A later stage's slider leaves the decoder's settings: the same image, nothing made again.
    recipe.light.shadows = 30;
    EXPECT_EQ(engine.decodeForPreview(path, recipe, 0.4, RenderQuality::preview).image, darker.image);

    engine.decodeForPreview(path, recipe, 0.4, RenderQuality::interactive); // draft: another decoder
    recipe.whiteBalance.mode = veldra::WhiteBalance::Mode::custom;
    engine.decodeForPreview(path, recipe, 0.4, RenderQuality::preview);     // no longer as shot: another
    // The first decoder, the draft one and the one for a custom balance. As-shot balance belongs
    // in the key because configure() does not write temperature or tint for it, so a decoder once
    // set to a custom balance would keep those values.
    EXPECT_EQ(engine.previewDecoders()->entries().size(), 3u);
    EXPECT_EQ(engine.cache()->order(), std::vector<Path>{path}); // one file read, kept once
}

TEST(CoreImageRAWEngine, PreviewsStillReadKeepTheirPixelsWhileLaterOnesReuseBuffers) {
    // A preview's pixels go back to its decoder when nothing reads them any more; one still read
    // must never be made into the next.
    fixtures::TemporaryFolder folder;
    const Path path = writeDNG(folder, "photo.dng");
    CoreImageRAWEngine engine(4);
    auto recipe = linearRecipe();
    // Gives the address of the decoded pixel buffer, or null when the image is not held as plain
    // 16-bit pixels. Two images with the same address would share memory.
    auto pixelsOf = [](const DecodedImage& decoded) {
        const auto* node = dynamic_cast<const platform::image::detail::PixelsNode<std::uint16_t>*>(decoded.image.node().get());
        return node ? node->data() : nullptr;
    };
    auto decode = [&](double exposure) {
        recipe.light.exposure = exposure;
        return engine.decodeForPreview(path, recipe, 0.4, RenderQuality::preview);
    };
    const auto original = render(decode(0).image);
    // Held in an optional so that reset() can release the pixels at a chosen moment, while the
    // image stays alive through the next decode.
    std::optional<DecodedImage> held = decode(-1);
    ASSERT_NE(pixelsOf(*held), nullptr);
    const auto heldPixels = render(held->image);
    std::optional<DecodedImage> darker = decode(-2);
    EXPECT_NE(pixelsOf(*darker), pixelsOf(*held));
    // heldPixels was copied out before the darker decode, so any write into the held buffer since
    // then would show as a difference.
    EXPECT_EQ(render(held->image).rgba, heldPixels.rgba);
    EXPECT_NEAR(render(darker->image).patch(1)[1], heldPixels.patch(1)[1] / 2, 1e-4f);
    // Released in any order, then reused: the same pixels as the first decode.
    held.reset();
    darker.reset();
    EXPECT_EQ(render(decode(0).image).rgba, original.rgba);
    const auto reused = render(decode(0.5).image);
    // The lambda changes recipe by reference, so it still says 0.5 EV here. A new engine has no
    // buffers to reuse, which makes its result the reference for pixels left over from an earlier
    // decode.
    const auto fresh = render(CoreImageRAWEngine(4).decodeForPreview(path, recipe, 0.4, RenderQuality::preview).image);
    EXPECT_EQ(reused.rgba, fresh.rgba);
}

TEST(CoreImageRAWEngine, ConcurrentPreviewsOfOneFileEachGetTheirOwnSettings) {
    fixtures::TemporaryFolder folder;
    const Path path = writeDNG(folder, "photo.dng");
    CoreImageRAWEngine engine(4);
    // Each thread writes only its own element and the vector is not resized while they run, so no
    // lock is needed.
    std::vector<float> greens(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            auto recipe = linearRecipe();
            // Neighbouring threads ask for different exposures from the one decoder they share. If
            // setting the exposure and decoding were not one step, a thread could receive the
            // other's brightness.
            recipe.light.exposure = (t % 2) ? -1 : 0;
            for (int round = 0; round < 3; ++round) {
                greens[t] = render(engine.decodeForPreview(path, recipe, 0.4, RenderQuality::preview).image).patch(1)[1];
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(engine.previewDecoders()->entries().size(), 1u); // racing misses keep the first decoder
    for (int t = 0; t < 8; ++t) {
        // Even threads are compared with thread 0 and odd ones with thread 1. The check after the
        // loop then makes sure that the two groups differ by one stop.
        EXPECT_NEAR(greens[t], greens[t % 2], 1e-6f) << t;
    }
    EXPECT_NEAR(greens[1], greens[0] / 2, 1e-4f);
}

TEST(CoreImageRAWEngine, FullQualityAndBitmapPreviewsKeepNoDecoder) {
    fixtures::TemporaryFolder folder;
    const Path path = writeDNG(folder, "photo.dng");
    fixtures::writeBitmap(folder / "a.png", fixtures::patchScene(40, 30), fixtures::BitmapFormat::png8, {});
    CoreImageRAWEngine engine(4);
    const auto full = engine.decodeForPreview(path, linearRecipe(), 0.5, RenderQuality::full);
    const auto png = engine.decodeForPreview(folder / "a.png", linearRecipe(), 0.5, RenderQuality::preview);
    EXPECT_TRUE(engine.previewDecoders()->entries().empty());
    // A full-quality preview must match decode() exactly, although it leaves no decoder behind.
    EXPECT_EQ(render(full.image).rgba, render(engine.decode(path, linearRecipe(), 0.5, RenderQuality::full).image).rgba);
    EXPECT_EQ(png.kind, SourceKind::bitmap);
}

TEST(CoreImageRAWEngine, ConfigureWritesClampedRecipeValues) {
    auto filter = RAWFilter::make(std::make_shared<const std::vector<std::uint8_t>>(
        fixtures::makeDNG(fixtures::patchScene(64, 48), fixtures::DNGOptions{})));
    ASSERT_TRUE(filter);
    // Copied before configure() changes the filter, so it keeps the file's own values for the
    // comparisons below.
    const auto asShot = filter->parameters;
    const auto defaults = RAWDecoderDefaults::read(*filter, std::nullopt);
    veldra::EditRecipe recipe;
    recipe.whiteBalance = {veldra::WhiteBalance::Mode::custom, 1500, -200};
    recipe.detail.noiseReduction.luminance = 150;
    recipe.raw.baseCurve = 3;
    recipe.raw.shadowBoost = -1;
    recipe.raw.sharpness = 0.4;
    recipe.raw.moireReduction = 2;
    recipe.raw.decoderLocalToneMap = -1;
    // The false says that this decoder is fresh, not reused, and the last argument is the scale.
    CoreImageRAWEngine::configure(*filter, recipe, RenderQuality::interactive, defaults, false, 0.25);
    const auto& p = filter->parameters;
    // Values out of range end at the nearest limit: 1500 K becomes 2000, tint -200 becomes -150,
    // luminance 150 becomes 1.0 on the decoder's 0 to 1 scale, and a base curve of 3 becomes 1.
    // The colour amount was not set above, so 0.25 comes from the recipe's own default.
    EXPECT_EQ(p.neutralTemperature, 2000);
    EXPECT_EQ(p.neutralTint, -150);
    EXPECT_EQ(p.luminanceNoiseReductionAmount, 1.0);
    EXPECT_EQ(p.colorNoiseReductionAmount, 0.25);
    EXPECT_EQ(p.boostAmount, 1);
    EXPECT_EQ(p.shadowBoostAmount, 0);
    EXPECT_EQ(p.scaleFactor, 0.25);
    EXPECT_TRUE(p.draftMode);
    EXPECT_EQ(p.extendedDynamicRangeAmount, 1);
    // The sharpness passes through a float on its way, so it equals 0.4 rounded to float, not the
    // double 0.4.
    EXPECT_EQ(p.sharpnessAmount, static_cast<float>(0.4));
    EXPECT_EQ(p.moireReductionAmount, 1);
    EXPECT_EQ(p.localToneMapAmount, 0);
    EXPECT_EQ(p.baselineExposure, asShot.baselineExposure); // absent in the recipe: untouched

    recipe.whiteBalance = {veldra::WhiteBalance::Mode::custom, 60000, 0};
    CoreImageRAWEngine::configure(*filter, recipe, RenderQuality::preview, defaults, true, 0.25);
    // p refers to the filter's live parameters, so it shows the second configure() call as well.
    EXPECT_EQ(p.neutralTemperature, 50000);

    // As shot: temperature and tint are never written.
    auto fresh = RAWFilter::make(std::make_shared<const std::vector<std::uint8_t>>(
        fixtures::makeDNG(fixtures::patchScene(64, 48), fixtures::DNGOptions{})));
    // The first filter already carries a custom balance that an as-shot recipe would not undo,
    // hence the new one. The 3000 and 40 given here must be ignored because of the mode.
    recipe.whiteBalance = {veldra::WhiteBalance::Mode::asShot, 3000, 40};
    recipe.raw.sharpness.reset();
    // A value that is not the default, to tell leaving it alone from resetting it. On a reused
    // decoder an absent sharpness must be reset, or the previous recipe's value would carry over
    // into this one.
    fresh->parameters.sharpnessAmount = 0.7;
    CoreImageRAWEngine::configure(*fresh, recipe, RenderQuality::preview, defaults, false, 1);
    EXPECT_EQ(fresh->parameters.neutralTemperature, asShot.neutralTemperature);
    EXPECT_EQ(fresh->parameters.neutralTint, asShot.neutralTint);
    EXPECT_EQ(fresh->parameters.sharpnessAmount, 0.7); // fresh decoder: left as it is
    CoreImageRAWEngine::configure(*fresh, recipe, RenderQuality::preview, defaults, true, 1);
    EXPECT_EQ(fresh->parameters.sharpnessAmount, defaults.sharpnessAmount); // reused: back to its default
}

TEST(CoreImageRAWEngine, NeutralWhiteBalanceOfAPickedPoint) {
    fixtures::TemporaryFolder folder;
    const Path path = writeDNG(folder, "photo.dng");
    fixtures::writeBitmap(folder / "a.png", fixtures::patchScene(40, 30), fixtures::BitmapFormat::png8, {});
    CoreImageRAWEngine engine(4);
    veldra::EditRecipe recipe;
    // A balance far from the file's own. The pick has to be worked out from the file, so this
    // setting must not shift the result.
    recipe.whiteBalance = {veldra::WhiteBalance::Mode::custom, 3000, 30};
    // Grey patch 1: column 1 of 4, row 0 of 3, in normalised coordinates from the top left.
    const auto picked = engine.neutralWhiteBalance(path, {3.0 / 8, 1.0 / 6}, recipe);
    // The point is the centre of its patch: (1 + 0.5) / 4 = 3/8 across and 0.5 / 3 = 1/6 down. The
    // patch is grey under the scene's light, so the balance that neutralises it is close to the
    // as-shot one.
    ASSERT_TRUE(picked);
    const auto asShot = engine.capabilities(path);
    EXPECT_NEAR(picked->temperature, asShot.asShotTemperature, 30);
    EXPECT_NEAR(picked->tint, asShot.asShotTint, 1.5);
    // A bitmap has no decoder balance to solve for, so the answer is empty rather than an error.
    EXPECT_FALSE(engine.neutralWhiteBalance(folder / "a.png", {0.5, 0.5}, recipe));
}

TEST(CoreImageRAWEngine, ABadFileFailsWithTheRightError) {
    fixtures::TemporaryFolder folder;
    const Path good = writeDNG(folder, "good.dng");
    std::vector<std::uint8_t> whole(std::filesystem::file_size(good));
    {
        std::ifstream file(good, std::ios::binary);
        file.read(reinterpret_cast<char*>(whole.data()), static_cast<std::streamsize>(whole.size()));
    }
    fixtures::writeFile(folder / "empty.dng", {});
    // Half of a good DNG: the start of the file is intact, but the rest is cut off.
    fixtures::writeFile(folder / "truncated.dng", std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
    fixtures::writeFile(folder / "notes.dng", {'T', 'o', ' ', 'd', 'o', '\n'});
    fixtures::writeFile(folder / "notes.jpg", {'T', 'o', ' ', 'd', 'o', '\n'});
    CoreImageRAWEngine engine(4);
    const veldra::EditRecipe recipe;
    for (const char* name : {"empty.dng", "truncated.dng", "notes.dng"}) {
        const Path path = folder / name;
        // Each of the four entry points must report the same error for the same bad file, and the
        // error carries the bare file name, not the full path.
        EXPECT_EQ(engineError([&] { engine.decode(path, recipe, 1, RenderQuality::full); }),
                  RAWEngineError::unsupportedCamera(name));
        EXPECT_EQ(engineError([&] { engine.decodeForPreview(path, recipe, 0.3, RenderQuality::preview); }),
                  RAWEngineError::unsupportedCamera(name));
        EXPECT_EQ(engineError([&] { engine.capabilities(path); }), RAWEngineError::unsupportedCamera(name));
        EXPECT_EQ(engineError([&] { engine.neutralWhiteBalance(path, {0.5, 0.5}, recipe); }),
                  RAWEngineError::unsupportedCamera(name));
    }
    // The same text under a bitmap extension gives a different error, because the extension picks
    // the route.
    EXPECT_EQ(engineError([&] { engine.decode(folder / "notes.jpg", recipe, 1, RenderQuality::full); }),
              RAWEngineError::unreadable("notes.jpg"));
    EXPECT_EQ(engineError([&] { engine.capabilities(folder / "notes.jpg"); }), RAWEngineError::unreadable("notes.jpg"));
    // A missing file fails while its bytes are being read, before any decoder sees them, so the
    // file system's own error comes through unchanged.
    EXPECT_THROW(engine.decode(folder / "missing.dng", recipe, 1, RenderQuality::full), std::filesystem::filesystem_error);
    EXPECT_THROW(engine.decodeForPreview(folder / "missing.dng", recipe, 1, RenderQuality::preview),
                 std::filesystem::filesystem_error);
    EXPECT_THROW(engine.decode(folder / "missing.jpg", recipe, 1, RenderQuality::full), std::filesystem::filesystem_error);
    // The preview decoders of files that failed were never made, and the good file still decodes.
    EXPECT_TRUE(engine.previewDecoders()->entries().empty());
    EXPECT_NO_THROW(engine.decode(good, recipe, 0.2, RenderQuality::preview));
}

TEST(CoreImageRAWEngine, AReplacedFileIsReadAgain) {
    fixtures::TemporaryFolder folder;
    const Path path = writeDNG(folder, "photo.dng", {}, 240, 180);
    CoreImageRAWEngine engine(4);
    EXPECT_EQ(engine.decodeForPreview(path, {}, 0.5, RenderQuality::preview).image.extent().width, 120);
    // Different dimensions change both the file and the expected width, so a stale copy would show
    // as 120 instead of 160.
    writeDNG(folder, "photo.dng", {}, 320, 240);
    EXPECT_EQ(engine.decode(path, {}, 0.5, RenderQuality::preview).image.extent().width, 160);
    EXPECT_EQ(engine.decodeForPreview(path, {}, 0.5, RenderQuality::preview).image.extent().width, 160);
    // The path is the same but the file identity in the key is not, so the two versions count as
    // separate entries.
    EXPECT_EQ(engine.previewDecoders()->entries().size(), 2u); // the old decoder stays until evicted
}

// Opening a photo asks for its size, then decodes it: the decoder the first unpacked serves the
// second, but only for the same version of the same file.
TEST(CoreImageRAWEngine, ACapabilitiesQueryLeavesItsDecoderOnlyForThatFileVersion) {
    fixtures::TemporaryFolder folder;
    const Path path = writeDNG(folder, "photo.dng", {}, 240, 180);
    const Path other = writeDNG(folder, "other.dng", {}, 200, 150);
    veldra::EditRecipe recipe;
    recipe.light.exposure = 0.5;
    recipe.detail.noiseReduction.color = 40;
    // The reference comes from an engine that was not asked for capabilities first, so it cannot
    // use a decoder left by a query.
    const auto fresh = render(CoreImageRAWEngine(4).decodeForPreview(path, recipe, 0.4, RenderQuality::preview).image);
    CoreImageRAWEngine engine(4);
    EXPECT_EQ(engine.capabilities(path).pixelSize.width, 240);
    // Settings other than the defaults must still reach the decoder that the query left behind,
    // and the pixels must match exactly.
    EXPECT_EQ(render(engine.decodeForPreview(path, recipe, 0.4, RenderQuality::preview).image).rgba, fresh.rgba);

    engine.capabilities(path);
    // The decoder left waiting belongs to photo.dng. Handing it out here would give a width of 240
    // instead of 200.
    EXPECT_EQ(engine.decode(other, {}, 1, RenderQuality::full).image.extent().width, 200);
    engine.capabilities(path);
    // Replaced between query and decode: the path still matches the waiting decoder but the
    // version does not, so the width must be 320, not 240.
    writeDNG(folder, "photo.dng", {}, 320, 240);
    EXPECT_EQ(engine.decode(path, {}, 1, RenderQuality::full).image.extent().width, 320);
}

} // namespace
