// The processor's cache of decoded photos, watched through an engine that counts its decodes.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "ProcessorTestSupport.h"
#include "platform/image/Node.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using namespace processor_tests;
using tessaly::PipelineOptions;
using tessaly::RenderQuality;
using tessaly::SegmentationMattes;

struct ProcessorCache : ::testing::Test {
    // Members are initialised in this order: the processor is built from the engine and the
    // photo's path from the folder, so neither pair may be swapped.
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    tessaly::PhotoProcessor processor = makeProcessor(engine);
    fixtures::TemporaryFolder folder;
    std::filesystem::path photo = folder / "photo.png";

    // Three bytes are no picture, and the fake engine does not need one. The file has to exist
    // because tests read and move its modification time.
    ProcessorCache() { fixtures::writeFile(photo, {1, 2, 3}); }

    // The result is dropped; callers look at the engine's counters and the cache's usage instead.
    void render(const veldra::EditRecipe& recipe, double scale = 0.5, RenderQuality quality = RenderQuality::preview) {
        processor.image(photo, recipe, scale, quality, PipelineOptions(), SegmentationMattes());
    }
};

veldra::LocalMask radialMask() {
    veldra::LocalAdjustments brighter;
    brighter.exposure = 0.5;
    return veldra::LocalMask(
        veldra::UUID(), "Mask",
        {veldra::MaskComponent(veldra::UUID(), veldra::MaskShape::radialGradient({0.5, 0.5}, 0.3, 0.3, 60),
                               veldra::MaskOperation::add, false)},
        brighter);
}

struct Change {
    std::string name;
    // Has to move the setting off its default, otherwise the second render would hit the cache
    // whatever the key contains.
    std::function<void(veldra::EditRecipe&)> apply;
    // True when the decode depends on the setting, so that changing it must miss the cache; false
    // when it is applied to the decoded picture afterwards.
    bool decodesAgain;
};

TEST_F(ProcessorCache, OnlyWhatTheDecoderAppliesDecodesAgain) {
    const std::vector<Change> changes = {
        {"contrast", [](auto& r) { r.light.contrast = 40; }, false},
        {"curve", [](auto& r) { r.toneCurve.setPoints(veldra::CurveChannel::rgb, {{0, 0}, {0.5, 0.6}, {1, 1}}); }, false},
        {"hsl", [](auto& r) { r.hsl.blue = veldra::HSLValue(10, 20, -5); }, false},
        {"mask", [](auto& r) { r.masks.push_back(radialMask()); }, false},
        {"crop", [](auto& r) { r.geometry.crop = {0.1, 0.1, 0.5, 0.5}; }, false},
        {"sharpening", [](auto& r) { r.detail.sharpening.amount = 60; }, false},
        {"distortion", [](auto& r) { r.optics.distortion = 10; }, false},
        {"exposure", [](auto& r) { r.light.exposure = 0.5; }, true},
        {"white balance", [](auto& r) { r.whiteBalance = veldra::WhiteBalance(veldra::WhiteBalance::Mode::custom, 4000, 10); }, true},
        {"white balance mode", [](auto& r) { r.whiteBalance.mode = veldra::WhiteBalance::Mode::auto_; }, true},
        {"highlight recovery", [](auto& r) { r.raw.highlightRecovery = false; }, true},
        {"decoder version", [](auto& r) { r.raw.decoderVersion = "1"; }, true},
        {"base curve", [](auto& r) { r.raw.baseCurve = 0.5; }, true},
        {"moire", [](auto& r) { r.raw.moireReduction = 0.2; }, true},
        {"lens correction", [](auto& r) { r.optics.lensCorrection = false; }, true},
        {"luminance noise", [](auto& r) { r.detail.noiseReduction.luminance = 10; }, true},
        {"luminance detail", [](auto& r) { r.detail.noiseReduction.luminanceDetail = 10; }, true},
        {"luminance contrast", [](auto& r) { r.detail.noiseReduction.luminanceContrast = 10; }, true},
        {"colour noise", [](auto& r) { r.detail.noiseReduction.color = 10; }, true},
        {"colour detail", [](auto& r) { r.detail.noiseReduction.colorDetail = 10; }, true},
        {"colour smoothness", [](auto& r) { r.detail.noiseReduction.colorSmoothness = 10; }, true},
        {"neural", [](auto& r) { r.detail.noiseReduction.neural = 10; }, true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // A fresh engine and cache per change keep the counts apart. The render with the default
        // recipe costs one decode; after the change the total is 2 if the setting belongs to the
        // key and stays 1 if the old decode serves.
        auto counting = std::make_shared<FakeEngine>();
        tessaly::PhotoProcessor fresh = makeProcessor(counting);
        veldra::EditRecipe recipe;
        fresh.image(photo, recipe, 0.5, RenderQuality::preview, PipelineOptions(), SegmentationMattes());
        change.apply(recipe);
        fresh.image(photo, recipe, 0.5, RenderQuality::preview, PipelineOptions(), SegmentationMattes());
        EXPECT_EQ(counting->decodes, change.decodesAgain ? 2 : 1);
    }
}

TEST_F(ProcessorCache, QualitiesAreEntriesOfTheirOwnAndTheReusedDecoderSharesThem) {
    const veldra::EditRecipe recipe;
    render(recipe, 0.5, RenderQuality::interactive);
    render(recipe, 0.5, RenderQuality::preview);
    EXPECT_EQ(engine->decodes, 2);
    EXPECT_EQ(processor.decodeCacheUsage().first, 2u);

    // A preview through the engine's kept decoder is a hit for a plain render and the other way round.
    auto request = previewRequest(0.3);
    // The kept decoder has its own counter. The preview at 0.3 raises previewDecodes to 1 and the
    // plain render at 0.3 hits its entry; at 0.2 the plain render decodes first and the preview
    // hits, so decodes ends at 2 + 1 = 3.
    request.reusesDecoder = true;
    processor.renderPreview(photo, recipe, request, SegmentationMattes());
    render(recipe, 0.3);
    EXPECT_EQ(engine->previewDecodes, 1);
    render(recipe, 0.2);
    request.scale = 0.2;
    processor.renderPreview(photo, recipe, request, SegmentationMattes());
    EXPECT_EQ(engine->previewDecodes, 1);
    EXPECT_EQ(engine->decodes, 3);
}

TEST_F(ProcessorCache, ScalesShareAnEntryPerThousandthAndKeepTheFirstDecodesScale) {
    const veldra::EditRecipe recipe;
    // The key holds the scale rounded to a thousandth: 0.2501, 0.2504 and 0.2496 all become 0.250.
    // The result reports the scale that was really decoded, so the second request gets 0.2501 back
    // and not its own 0.2504.
    const auto first = processor.renderPreview(photo, recipe, previewRequest(0.2501), SegmentationMattes());
    const auto second = processor.renderPreview(photo, recipe, previewRequest(0.2504), SegmentationMattes());
    EXPECT_EQ(engine->decodes, 1);
    EXPECT_DOUBLE_EQ(first.scale, 0.2501);
    EXPECT_DOUBLE_EQ(second.scale, 0.2501);
    render(recipe, 0.2496);
    EXPECT_EQ(engine->decodes, 1);
    render(recipe, 0.2505); // rounds to 0.251
    EXPECT_EQ(engine->decodes, 2);
}

TEST_F(ProcessorCache, TheFirstInsertedGoesFirstEvenWhenJustHit) {
    const veldra::EditRecipe recipe;
    const std::vector<double> scales{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
    // Six entries fill the cache. The seventh scale, 0.7, pushes out 0.1 although that was just
    // hit; storing 0.1 again pushes out 0.2, while 0.4 remains. Eviction follows insertion order,
    // so the order of these renders decides the counts.
    for (std::size_t i = 0; i < 6; ++i) render(recipe, scales[i]);
    render(recipe, scales[0]); // a hit does not make it younger
    EXPECT_EQ(engine->decodes, 6);
    render(recipe, scales[6]);
    EXPECT_EQ(processor.decodeCacheUsage().first, 6u);
    EXPECT_EQ(engine->decodes, 7);
    render(recipe, scales[0]); // evicted by the seventh key
    EXPECT_EQ(engine->decodes, 8);
    render(recipe, scales[3]); // still there
    EXPECT_EQ(engine->decodes, 8);
    render(recipe, scales[1]); // storing the first again evicted the second
    EXPECT_EQ(engine->decodes, 9);
}

TEST_F(ProcessorCache, ANewVersionOfTheFileDecodesAgain) {
    const veldra::EditRecipe recipe;
    render(recipe);
    // Moving the time by 30 seconds explicitly keeps the test independent of the clock and of how
    // finely the file system stores times.
    std::filesystem::last_write_time(photo, std::filesystem::last_write_time(photo) + std::chrono::seconds(30));
    render(recipe);
    EXPECT_EQ(engine->decodes, 2);
    EXPECT_EQ(processor.decodeCacheUsage().first, 2u); // the old version ages out
    // A missing file still makes a key; the engine decides.
    processor.image(folder / "missing.png", recipe, 0.5, RenderQuality::preview, PipelineOptions(), SegmentationMattes());
    processor.image(folder / "missing.png", recipe, 0.5, RenderQuality::preview, PipelineOptions(), SegmentationMattes());
    EXPECT_EQ(engine->decodes, 3);
}

TEST_F(ProcessorCache, AFailedDecodeThrowsTheEnginesErrorAndStoresNothing) {
    const veldra::EditRecipe recipe;
    engine->failing = true;
    EXPECT_THROW(render(recipe), tessaly::RAWEngineError);
    EXPECT_THROW(processor.renderPreview(photo, recipe, previewRequest(0.5), SegmentationMattes()),
                 tessaly::RAWEngineError);
    EXPECT_EQ(processor.decodeCacheUsage().first, 0u);
    engine->failing = false;
    render(recipe);
    // Failed attempts are counted too: two that threw and one that succeeded make 3.
    EXPECT_EQ(engine->decodes, 3);
    EXPECT_EQ(processor.decodeCacheUsage().first, 1u);
}

TEST_F(ProcessorCache, TheEngineIsAskedForCapabilitiesOncePerFileVersion) {
    engine->failing = true;
    EXPECT_THROW(processor.analyze(photo, {}, 100), tessaly::RAWEngineError);
    engine->failing = false;
    processor.analyze(photo, {}, 100);
    processor.sampleColor(photo, {}, {0.5, 0.5}, tessaly::ColorSampleStage::pointColor, 0.01, 100);
    processor.segmentationSource(photo, {}, 100);
    // The failed question is one of the two and is not remembered; the three calls after it share
    // a single answer, although they do different work.
    EXPECT_EQ(engine->capabilitiesAsked, 2);
    std::filesystem::last_write_time(photo, std::filesystem::last_write_time(photo) + std::chrono::seconds(30));
    processor.analyze(photo, {}, 100);
    EXPECT_EQ(engine->capabilitiesAsked, 3);
    // Another engine is asked for itself.
    processor.engine = std::make_shared<FakeEngine>();
    processor.analyze(photo, {}, 100);
    // The fixture's pointer still leads to the first fake, whose counter must not move once the
    // processor has a replacement.
    EXPECT_EQ(engine->capabilitiesAsked, 3);
}

TEST_F(ProcessorCache, AScaleThatIsNotANumberIsNeverStored) {
    const veldra::EditRecipe recipe;
    // NaN cannot be rounded to a thousandth and is not equal to itself, so no key could find it
    // again. Both renders decode, and the cache stays empty instead of filling with entries that
    // cannot be hit.
    render(recipe, std::nan(""));
    render(recipe, std::nan(""));
    EXPECT_EQ(engine->decodes, 2);
    EXPECT_EQ(processor.decodeCacheUsage().first, 0u);
}

TEST_F(ProcessorCache, CopiesShareOneCache) {
    const veldra::EditRecipe recipe;
    tessaly::PhotoProcessor copy = processor;
    render(recipe);
    copy.image(photo, recipe, 0.5, RenderQuality::preview, PipelineOptions(), SegmentationMattes());
    EXPECT_EQ(engine->decodes, 1);
}

TEST_F(ProcessorCache, RendersThatMissTogetherShareOneDecodeAndOneEntry) {
    // The delay holds the first decode open long enough for the other threads to arrive while it
    // runs; without it they could simply hit a finished entry.
    engine->delay = std::chrono::milliseconds(150);
    veldra::EditRecipe recipe;
    std::vector<tessaly::PreviewResult> results(8);
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            veldra::EditRecipe mine = recipe;
            mine.light.contrast = i * 5; // decoded alike, rendered differently
            results[std::size_t(i)] = processor.renderPreview(photo, mine, previewRequest(0.5), SegmentationMattes());
        });
    // Destroying a jthread joins it, so clearing the vector waits for the renders before anything
    // is checked.
    threads.clear();
    EXPECT_EQ(engine->decodes, 1);
    EXPECT_EQ(processor.decodeCacheUsage().first, 1u);
    for (const auto& result : results) EXPECT_EQ(result.image.width, 200);
    EXPECT_NE(results[0].image.bytes, results[7].image.bytes);

    // A failure reaches every waiter and stores nothing.
    engine->failing = true;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            try {
                // Scale 0.25 is a key not yet stored, so these renders have to decode; the one
                // entry counted at the end is still that of 0.5. The error is caught inside the
                // thread because an exception leaving it would end the program.
                processor.image(photo, recipe, 0.25, RenderQuality::preview, PipelineOptions(), SegmentationMattes());
            } catch (const tessaly::RAWEngineError&) {
                ++failures;
            }
        });
    threads.clear();
    EXPECT_EQ(failures, 4);
    EXPECT_EQ(processor.decodeCacheUsage().first, 1u);
}

TEST_F(ProcessorCache, EntriesAreHeldInHalfFloatKeepingValuesBeyondWhite) {
    engine->colour = std::array<float, 3>{2.5f, -0.25f, 0.3f};
    const auto [frame, decoded] =
        processor.image(photo, veldra::EditRecipe(), 0.5, RenderQuality::preview,
                        PipelineOptions(true, true, tessaly::OutputTransform::none()), SegmentationMattes());
    EXPECT_EQ(decoded.image.node()->operation(), "halfPixels");
    // Four channels of two bytes each make 8 bytes a pixel: 200 x 150 x 8 = 240000.
    EXPECT_EQ(processor.decodeCacheUsage().second, 200u * 150u * 8u);
    const auto pixels = processor.renderer.floatPixels(decoded.image, nullptr);
    EXPECT_FLOAT_EQ(pixels.pixels[0], 2.5f);
    EXPECT_FLOAT_EQ(pixels.pixels[1], -0.25f);
    // 2.5 and -0.25 are exact in half float, but 0.3 is not. With 11 significant bits the relative
    // rounding error is at most 1/2048, within the 1/1024 allowed.
    EXPECT_NEAR(pixels.pixels[2], 0.3f, 0.3f / 1024);
}

} // namespace
