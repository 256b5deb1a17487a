// Previews, histograms and the measurement renders of the processor.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>
#include <thread>

#include "ProcessorTestSupport.h"
#include "Tessaly/render/Denoising.h"
#include "platform/image/Node.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using namespace processor_tests;
using platform::image::PixelFormat;
using platform::image::Rect;
using tessaly::ColorSampleStage;
using tessaly::ColorSpaces;
using tessaly::SegmentationMattes;

// The test and the processor share one engine, so a setting changed on it applies to later
// decodes. The engine is declared first because the processor is built from it. The photo need not
// exist: the fake engine uses its path only to name it in errors.
struct ProcessorRenders : ::testing::Test {
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    tessaly::PhotoProcessor processor = makeProcessor(engine);
    std::filesystem::path photo = "/nonexistent/photo.png";
};

// The red and green of a preview pixel (x from the left, y from the top) as the ramp encodes
// them: where in the frame it came from.
std::array<double, 2> framePosition(const platform::image::BitmapImage& image, std::int64_t x, std::int64_t y) {
    // Holds only for the ramp picture rendered without colour conversion. Eight bits round each
    // value by up to half a step, about 0.002.
    return {image.component(x, y, 0), image.component(x, y, 1)};
}

TEST_F(ProcessorRenders, VisibleRegionsMapToWholePixelsOfTheFrame) {
    engine->fullSize = {4000, 3000};
    struct Case {
        std::optional<Rect> region;
        // The region clamped to the unit square but not widened to whole pixels; the width and
        // height below are counted after widening.
        Rect used;
        std::int64_t width, height;
        double red, green; // of the top-left pixel of the result
    };
    // Regions count y from the top while the ramp's green counts from the bottom. For the region
    // at 0.5, 0.5 the first row is 1500 from the top, which is 1499 from the bottom, so green is
    // 1499.5 / 3000. The last case starts at column 3999.6 and row 2999.7, and widens to the
    // single pixel in the bottom right corner.
    const std::vector<Case> cases = {
        {std::nullopt, {0, 0, 1, 1}, 4000, 3000, 0.5 / 4000, 1 - 0.5 / 3000},
        {Rect{0.5, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, 2000, 1500, 2000.5 / 4000, 1 - 0.5 / 3000},
        {Rect{0.5, 0.5, 1, 1}, {0.5, 0.5, 0.5, 0.5}, 2000, 1500, 2000.5 / 4000, 1499.5 / 3000},
        {Rect{-1, -1, 1.25, 1.5}, {0, 0, 0.25, 0.5}, 1000, 1500, 0.5 / 4000, 1 - 0.5 / 3000},
        // Columns 0.4...1200.4 widen to 0...1201, rows 599.7...2999.7 to 599...3000.
        {Rect{0.0001, 0.0001, 0.3, 0.8}, {0.0001, 0.0001, 0.3, 0.8}, 1201, 2401, 0.5 / 4000, 1 - 0.5 / 3000},
        {Rect{0.9999, 0.9999, 0.5, 0.5}, {0.9999, 0.9999, 0.0001, 0.0001}, 1, 1, 3999.5 / 4000, 0.5 / 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const auto result = processor.renderPreview(photo, {}, previewRequest(1, c.region), SegmentationMattes());
        // The output size stays that of the whole frame at this scale, whatever part is shown.
        EXPECT_EQ(result.outputSize, (platform::image::Size{4000, 3000}));
        EXPECT_NEAR(result.region.x, c.used.x, 1e-12);
        EXPECT_NEAR(result.region.y, c.used.y, 1e-12);
        EXPECT_NEAR(result.region.width, c.used.width, 1e-12);
        EXPECT_NEAR(result.region.height, c.used.height, 1e-12);
        EXPECT_EQ(result.image.width, c.width);
        EXPECT_EQ(result.image.height, c.height);
        const auto [red, green] = framePosition(result.image, 0, 0);
        // Half an 8-bit step is 0.5 / 255; the rest is slack for float rounding.
        EXPECT_NEAR(red, c.red, 0.6 / 255);
        EXPECT_NEAR(green, c.green, 0.6 / 255);
        EXPECT_FALSE(result.histogram);
    }
    // A region outside the unit square leaves no pixels to render.
    EXPECT_THROW(processor.renderPreview(photo, {}, previewRequest(1, Rect{1.5, 0, 0.5, 0.5}), SegmentationMattes()),
                 tessaly::RenderError);
    // NaN must be refused with the same error as an empty region and not slip through the
    // clamping.
    EXPECT_THROW(processor.renderPreview(photo, {}, previewRequest(1, Rect{std::nan(""), 0, 0.5, 0.5}),
                                         SegmentationMattes()),
                 tessaly::RenderError);
}

TEST_F(ProcessorRenders, TheHistogramMeasuresTheWholeFrameAtMost320PixelsLong) {
    // 640 x 480 shrinks to 320 x 240, which is 76800 pixels; 300 x 200 is already short enough and
    // is counted at its own size, 60000.
    for (const auto& [size, count] : {std::pair{platform::image::Size{640, 480}, 76800},
                                      std::pair{platform::image::Size{300, 200}, 60000}}) {
        engine->fullSize = size;
        // Each size gets its own path, so nothing cached for the first size can answer for the
        // second.
        const std::filesystem::path sized = "/nonexistent/photo" + std::to_string(count) + ".png";
        std::optional<tessaly::Histogram> first;
        for (const auto& region : {std::optional<Rect>{}, std::optional<Rect>{Rect{0.1, 0.2, 0.3, 0.3}}}) {
            for (const auto& overlay : {tessaly::AnalysisOverlay::Kind::none(), tessaly::AnalysisOverlay::Kind::zebra()}) {
                auto request = previewRequest(1, region);
                request.computeHistogram = true;
                request.overlay = tessaly::AnalysisOverlay(overlay, 0.9, 0.1);
                request.colorSpace = ColorSpaces::sRGB();
                const auto result = processor.renderPreview(sized, {}, request, SegmentationMattes());
                ASSERT_TRUE(result.histogram);
                EXPECT_EQ(result.histogram->pixelCount, count);
                // The first of the four combinations, whole frame without overlay, becomes the
                // reference. The other three must equal it exactly, so neither the region nor the
                // zebra pattern may leak into the counts.
                if (!first) first = result.histogram;
                EXPECT_EQ(*result.histogram, *first);
            }
        }
        EXPECT_GT(first->highlightClipping, 0); // the ramp's right side reaches 0.9 in sRGB
    }
}

// Counts the pixels evaluated at the pipeline's noise-reduction step: how much of the frame a
// render computes.
class CountedPixels : public platform::image::Node {
public:
    // Takes over the input's extent, so inserting the node moves and crops nothing.
    CountedPixels(const platform::image::Image& input, std::shared_ptr<std::atomic<std::int64_t>> count)
        : Node(input.extent(), {input}), count_(std::move(count)) {}
    // Adds the area of each rectangle asked for, so a pixel computed twice counts twice. The rows
    // are then copied unchanged, four floats a pixel, from the same coordinates of the input,
    // whose buffer has to cover the output rectangle.
    void evaluate(const platform::image::PixelBuffer& output,
                  std::span<const platform::image::PixelBuffer> inputs) const override {
        *count_ += output.rect.area();
        for (std::int64_t y = output.rect.y; y < output.rect.maxY(); ++y)
            std::copy_n(inputs[0].pixel(output.rect.x, y), 4 * output.rect.width, output.row(y));
    }
    std::string operation() const override { return "countedPixels"; }

private:
    // Shared with the denoiser that made the node, so the total outlives a single render's nodes
    // and can be read after it.
    std::shared_ptr<std::atomic<std::int64_t>> count_;
};

// Leaves the picture as it is, so renders through it can be compared with each other while their
// work is measured.
class CountingDenoiser : public tessaly::Denoising {
public:
    std::shared_ptr<std::atomic<std::int64_t>> count = std::make_shared<std::atomic<std::int64_t>>(0);
    std::string name() const override { return "counting"; }
    platform::image::Image denoise(const platform::image::Image& image, const veldra::NoiseReduction&,
                                   bool) const override {
        // Calling denoise counts nothing by itself; the total grows only when the renderer
        // evaluates the wrapped image.
        return platform::image::Image(std::make_shared<CountedPixels>(image, count));
    }
};

// The largest difference between two histograms' cumulative fractions, over every channel: small
// for histograms of one picture measured at slightly different sizes, where single bins differ.
double cumulativeDistance(const tessaly::Histogram& a, const tessaly::Histogram& b) {
    double most = 0;
    for (const auto member : {&tessaly::Histogram::red, &tessaly::Histogram::green, &tessaly::Histogram::blue,
                              &tessaly::Histogram::luminance}) {
        double first = 0, second = 0;
        for (int i = 0; i < tessaly::Histogram::binCount; ++i) {
            first += double((a.*member)[std::size_t(i)]) / double(a.pixelCount);
            second += double((b.*member)[std::size_t(i)]) / double(b.pixelCount);
            most = std::max(most, std::abs(first - second));
        }
    }
    return most;
}

// A zoomed preview's histogram describes the whole frame, as the display histogram of the frame
// does, and asking for it never makes the preview compute the frame beyond what it shows: the
// histogram comes from a render of the whole frame at about its own size.
TEST_F(ProcessorRenders, ThePreviewsHistogramIsTheDisplayHistogramOfItsWholeFrame) {
    auto denoiser = std::make_shared<CountingDenoiser>();
    // The fixture's processor has no denoiser, so this one is built with the counting one; it
    // still decodes through the fixture's engine.
    tessaly::PhotoProcessor counted(engine, tessaly::ImagePipeline(std::make_shared<tessaly::CoreImageMaskRenderer>(), denoiser),
                                    tessaly::CoreImageRenderer(tessaly::RenderContext::shared()),
                                    std::make_shared<tessaly::ImageAnalyzer>(), std::make_shared<tessaly::CoreImageExporter>());
    // 1000 x 667 is measured at 320 x 213.44: a partly covered last row; 250 x 180 as it is.
    for (const platform::image::Size size : {platform::image::Size{4000, 3000}, platform::image::Size{1000, 667},
                                             platform::image::Size{250, 180}}) {
        SCOPED_TRACE(size.width);
        engine->fullSize = size;
        const std::filesystem::path sized = "/nonexistent/" + std::to_string(int(size.width)) + ".png";
        // Shows 0.4 x 0.5 of the frame, a fifth of its area, so computing all of it would stand
        // out in the count.
        auto request = previewRequest(1, Rect{0.2, 0.3, 0.4, 0.5});
        request.computeHistogram = true;
        request.colorSpace = ColorSpaces::sRGB();
        request.overlay = tessaly::AnalysisOverlay(tessaly::AnalysisOverlay::Kind::clipping(true, true), 0.8, 0.05);
        // The reference: the unedited frame at full scale, measured directly by displayHistogram
        // without going through a preview.
        const auto [frame, decoded] =
            counted.image(sized, {}, 1, tessaly::RenderQuality::preview, request.options, SegmentationMattes());
        const auto whole = counted.displayHistogram(frame, ColorSpaces::sRGB(), request.overlay);
        veldra::EditRecipe recipe;
        // Contrast 0 matches the unedited reference frame. Contrast 20 checks that an edited
        // recipe keeps the same bound on work and the same agreement between zoomed and whole
        // previews.
        for (const double contrast : {0.0, 20.0}) {
            recipe.light.contrast = contrast;
            *denoiser->count = 0;
            const auto zoomed = counted.renderPreview(sized, recipe, request, SegmentationMattes());
            // For 4000 x 3000 about 1600 x 1500 pixels are shown, 2.4 million, so the limit below
            // is near 3.2 million, while the full frame has 12 million.
            const double shown = double(zoomed.image.width * zoomed.image.height);
            // The part shown with the margins read around it, and the frame at about 333 x 250.
            EXPECT_LT(double(*denoiser->count), 1.3 * shown + 90000) << "contrast " << contrast;
            ASSERT_TRUE(zoomed.histogram);
            // The same request without its region has to give an identical histogram, bin for bin.
            auto all = request;
            all.visibleRegion.reset();
            EXPECT_EQ(*zoomed.histogram, *counted.renderPreview(sized, recipe, all, SegmentationMattes()).histogram);
            // The reference was built without edits, so it says nothing about the render with
            // contrast.
            if (contrast != 0) continue;
            // Only the 250 x 180 frame falls under this width, and there the two ways of measuring
            // must agree exactly. The larger frames are reduced to slightly different sizes, so
            // they are compared within 1%.
            if (size.width < 640) {
                EXPECT_EQ(*zoomed.histogram, whole);
                continue;
            }
            EXPECT_NEAR(double(zoomed.histogram->pixelCount), double(whole.pixelCount), 0.01 * double(whole.pixelCount));
            EXPECT_LT(cumulativeDistance(*zoomed.histogram, whole), 0.01);
            EXPECT_NEAR(zoomed.histogram->highlightClipping, whole.highlightClipping, 0.01);
            EXPECT_NEAR(zoomed.histogram->shadowClipping, whole.shadowClipping, 0.01);
            // Makes sure that there is clipping to compare; two zeros would satisfy the checks
            // above as well.
            EXPECT_GT(zoomed.histogram->highlightClipping, 0.05); // the ramp's right side reaches 0.8 in sRGB
        }
    }
}

TEST_F(ProcessorRenders, ExtendedRangeIsHalfFloatDisplayP3WhileTheHistogramKeepsTheRequestedSpace) {
    engine->fullSize = {300, 200};
    auto request = previewRequest(1);
    request.computeHistogram = true;
    request.colorSpace = ColorSpaces::sRGB();
    const auto standard = processor.renderPreview(photo, {}, request, SegmentationMattes());
    request.extendedRange = true;
    const auto extended = processor.renderPreview(photo, {}, request, SegmentationMattes());
    // Colour spaces are compared by address, so the image must refer to the shared instance and
    // not to an equal copy.
    EXPECT_EQ(standard.image.format, PixelFormat::RGBA8);
    EXPECT_EQ(standard.image.colorSpace, &ColorSpaces::sRGB());
    EXPECT_EQ(extended.image.format, PixelFormat::RGBAh);
    EXPECT_EQ(extended.image.colorSpace, &ColorSpaces::extendedDisplayP3());
    // Extended range changes only the picture's format and space; its histogram is still measured
    // in the requested sRGB.
    EXPECT_EQ(*extended.histogram, *standard.histogram);
    request.colorSpace = ColorSpaces::displayP3();
    // Another requested space does change the counts, which shows that the equality above does not
    // hold for just any space.
    EXPECT_NE(*processor.renderPreview(photo, {}, request, SegmentationMattes()).histogram, *standard.histogram);
}

// The token is cancelled before either call, yet each finishes and stores its decode before it
// throws. The preview decodes at 0.5 and the analysis at 100 / 400 = 0.25, which makes two cache
// entries.
TEST_F(ProcessorRenders, CancellationEndsAPreviewAfterTheDecodeIsCached) {
    platform::dispatch::CancellationToken token;
    token.cancel();
    EXPECT_THROW(processor.renderPreview(photo, {}, previewRequest(0.5), SegmentationMattes(), token),
                 platform::dispatch::CancellationError);
    EXPECT_THROW(processor.analyze(photo, {}, 100, token), platform::dispatch::CancellationError);
    EXPECT_EQ(processor.decodeCacheUsage().first, 2u);
    processor.renderPreview(photo, {}, previewRequest(0.5), SegmentationMattes());
    // The repeated preview is served from the entry left by the cancelled one, so the count stays
    // at 2.
    EXPECT_EQ(engine->decodes, 2);
}

TEST_F(ProcessorRenders, MeasurementsDecodeAtTheLongEdgeNeverEnlarged) {
    engine->fullSize = {6000, 4000};
    processor.analyze(photo, {}, 1024);
    // The longer side sets the scale, here the width of 6000.
    EXPECT_DOUBLE_EQ(engine->lastScale(), 1024.0 / 6000);
    engine->fullSize = {800, 600};
    const auto source = processor.segmentationSource(photo, {}, 1024);
    // Fitting 800 to 1024 would need a scale of 1.28; it is held at 1, and the source keeps its
    // width of 800.
    EXPECT_DOUBLE_EQ(engine->lastScale(), 1);
    EXPECT_EQ(source.width, 800);
    // A long edge of zero or NaN gives no usable scale and is refused as an invalid argument.
    EXPECT_THROW(processor.analyze(photo, {}, 0), std::invalid_argument);
    EXPECT_THROW(processor.analyze(photo, {}, std::nan("")), std::invalid_argument);
}

TEST_F(ProcessorRenders, TheAnalysisIgnoresTonalAndColourEdits) {
    veldra::EditRecipe edited;
    edited.light.contrast = 80;
    edited.light.exposure = 1.5;
    edited.toneCurve.setPoints(veldra::CurveChannel::rgb, {{0, 0.1}, {0.5, 0.7}, {1, 1}});
    edited.hsl.red = veldra::HSLValue(30, 50, 20);
    // The crop has to be ignored too: measuring only the cropped part would change the histogram.
    edited.geometry.crop = {0.2, 0.2, 0.3, 0.3};
    const auto plain = processor.analyze(photo, {}, 256);
    EXPECT_EQ(processor.analyze(photo, edited, 256), plain);
    // 400 x 300 at a long edge of 256 has a scale of 0.64, hence 192 rows.
    EXPECT_EQ(plain.histogram.pixelCount, 256 * 192);
    // White balance is a decode-time setting and is measured.
    edited.whiteBalance = veldra::WhiteBalance(veldra::WhiteBalance::Mode::custom, 3000, 20);
    // The fake engine ignores the recipe it is handed, so the difference has to arise after the
    // decode.
    EXPECT_NE(processor.analyze(photo, edited, 256), plain);
}

// The recipe crops, turns and tilts, and none of it may show. 400 x 300 at a long edge of 200
// stays 200 x 150, where a quarter turn would give 150 x 200.
TEST_F(ProcessorRenders, TheSegmentationSourceIsTheWholeUnrotatedFrameIn8BitSRGB) {
    veldra::EditRecipe recipe;
    recipe.geometry.crop = {0.25, 0.25, 0.5, 0.5};
    recipe.geometry.quarterTurns = 1;
    recipe.geometry.angle = 5;
    const auto source = processor.segmentationSource(photo, recipe, 200);
    EXPECT_EQ(source.width, 200);
    EXPECT_EQ(source.height, 150);
    EXPECT_EQ(source.format, PixelFormat::RGBA8);
    EXPECT_EQ(source.colorSpace, &ColorSpaces::sRGB());
    // Unrotated: red still rises to the right along the top row.
    EXPECT_LT(source.component(5, 0, 0), source.component(194, 0, 0));
    // Row 0 is the top, where the green ramp is highest. Comparing order is enough here, since the
    // conversion to sRGB changes the values but not which is larger.
    EXPECT_GT(source.component(5, 0, 1), source.component(5, 149, 1));
}

TEST_F(ProcessorRenders, ColourSamplesAverageASquareClippedToTheFrame) {
    // 400 x 300 at long edge 400: r = 0.01 x 400 = 4 pixels.
    const auto corner = processor.sampleColor(photo, {}, {0, 0}, ColorSampleStage::pointColor, 0.01, 400);
    // Columns 0-3 and the top rows 296-299 (y up): the means of the ramp there.
    EXPECT_NEAR(corner[0], 2.0 / 400, 1e-3);
    // The centres 296.5 to 299.5 average 298, just as the columns' 0.5 to 3.5 average 2.
    EXPECT_NEAR(corner[1], 298.0 / 300, 1e-3);
    EXPECT_NEAR(corner[2], 0.25, 1e-3);
    const auto middle = processor.sampleColor(photo, {}, {0.5, 0.5}, ColorSampleStage::pointColor, 0.01, 400);
    // Around the middle the square is whole and symmetric, so both ramps average to one half.
    EXPECT_NEAR(middle[0], 0.5, 1e-3);
    EXPECT_NEAR(middle[1], 0.5, 1e-3);
    // Points beyond the frame on either axis, and NaN, raise an error instead of being moved to
    // the nearest edge.
    for (const platform::image::Point point : {platform::image::Point{1.5, 0.5}, platform::image::Point{0.5, -0.2},
                                               platform::image::Point{std::nan(""), 0.5}})
        EXPECT_THROW(processor.sampleColor(photo, {}, point, ColorSampleStage::colorMixer, 0.001, 400),
                     tessaly::ColorSampleError);
}

TEST_F(ProcessorRenders, ColourSamplesKeepValuesBeyondWhite) {
    // A flat colour makes the place and radius irrelevant. An 8-bit step on the way would clip 1.8
    // to 1 and -0.1 to 0.
    engine->colour = std::array<float, 3>{1.8f, 0.5f, -0.1f};
    const auto sample = processor.sampleColor(photo, {}, {0.3, 0.6}, ColorSampleStage::colorMixer, 0.02, 300);
    EXPECT_NEAR(sample[0], 1.8, 2e-3);
    EXPECT_NEAR(sample[1], 0.5, 1e-3);
    EXPECT_NEAR(sample[2], -0.1, 1e-3);
}

// The colorMixer stage reads the colour going into the mixer and the pointColor stage the colour
// coming out of it. The edited recipe also holds later edits, such as grading, sharpening, a
// vignette and a mask, which must not reach either sample.
TEST_F(ProcessorRenders, TheTwoSampleStagesDifferOnlyByTheColourMixer) {
    engine->colour = std::array<float, 3>{0.8f, 0.3f, 0.05f}; // orange
    veldra::EditRecipe plain;
    // Contrast is part of all four recipes, so it cancels out of the comparisons.
    plain.light.contrast = 30;
    veldra::EditRecipe edited = plain;
    edited.hsl.orange = veldra::HSLValue(30, 60, -20);
    edited.hsl.red = veldra::HSLValue(20, 40, 0);
    edited.pointColors.push_back(veldra::PointColor(veldra::UUID(), 0.6, 0.12, 40, 60, 30, 20, 80));
    edited.colorGrading.midtones = veldra::GradingWheel(200, 60, 10);
    edited.detail.sharpening.amount = 80;
    edited.effects.vignette.amount = -80;
    veldra::LocalAdjustments darker;
    darker.exposure = -2;
    // The mask is centred on the sampled point and darkens by two stops, so it would show clearly
    // if samples included it.
    edited.masks.push_back(veldra::LocalMask(
        veldra::UUID(), "Mask",
        {veldra::MaskComponent(veldra::UUID(), veldra::MaskShape::radialGradient({0.5, 0.5}, 0.4, 0.4, 10),
                               veldra::MaskOperation::add, false)},
        darker));
    // Holds contrast and the mixer alone: what the later stage should see of the fully edited
    // recipe.
    veldra::EditRecipe mixerOnly = plain;
    mixerOnly.hsl = edited.hsl;

    const platform::image::Point centre{0.5, 0.5};
    auto sample = [&](const veldra::EditRecipe& recipe, ColorSampleStage stage) {
        return processor.sampleColor(photo, recipe, centre, stage, 0.01, 300);
    };
    const auto beforeMixer = sample(edited, ColorSampleStage::colorMixer);
    const auto afterMixer = sample(edited, ColorSampleStage::pointColor);
    // With no mixer edit the later stage gives the colour that went in, which is what the early
    // sample of the edited recipe is held against.
    const auto reference = sample(plain, ColorSampleStage::pointColor);
    const auto mixed = sample(mixerOnly, ColorSampleStage::pointColor);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(beforeMixer[std::size_t(c)], reference[std::size_t(c)], 1e-6);
        EXPECT_NEAR(afterMixer[std::size_t(c)], mixed[std::size_t(c)], 1e-6);
    }
    // Proves that the mixer settings do move this orange; otherwise the checks above could pass
    // with both stages alike.
    EXPECT_GT(std::fabs(afterMixer[0] - beforeMixer[0]) + std::fabs(afterMixer[1] - beforeMixer[1]), 0.02);
}

// The real decoder on generated photos.
struct ProcessorOnRealPhotos : ::testing::Test {
    // Declared first and so destroyed last, after the processor and engine that read files from
    // it.
    fixtures::TemporaryFolder folder;
    // Kept under its concrete type and shared with the processor, so a test can also call the
    // engine directly.
    std::shared_ptr<tessaly::CoreImageRAWEngine> engine = std::make_shared<tessaly::CoreImageRAWEngine>(4);
    tessaly::PhotoProcessor processor = makeProcessor(engine);
};

TEST_F(ProcessorOnRealPhotos, WhiteBalanceChangesTheAnalysisAndExposureDoesNot) {
    const auto path = folder / "photo.dng";
    fixtures::writeFile(path, fixtures::makeDNG(fixtures::patchScene(240, 160), {}));
    const veldra::EditRecipe neutral;
    const auto plain = processor.analyze(path, neutral, 200);
    veldra::EditRecipe brighter;
    brighter.light.exposure = 1;
    // Exact equality: one stop of exposure may not change a single value of the analysis.
    EXPECT_EQ(processor.analyze(path, brighter, 200), plain);
    veldra::EditRecipe warmer;
    warmer.whiteBalance = veldra::WhiteBalance(veldra::WhiteBalance::Mode::custom, 3500, 0);
    EXPECT_NE(processor.analyze(path, warmer, 200), plain);
}

TEST_F(ProcessorOnRealPhotos, AHalfFloatEntryRendersAsAFreshFloatDecode) {
    const auto path = folder / "photo.png";
    fixtures::writeBitmap(path, fixtures::patchScene(300, 200), fixtures::BitmapFormat::png16, {});
    veldra::EditRecipe recipe;
    recipe.light.contrast = 25;
    recipe.light.exposure = 0.7;
    const tessaly::PipelineOptions options(true, true, tessaly::OutputTransform::none());
    // The processor's route, through its decode cache. The direct decode below uses the same
    // scale, quality and options, so any difference comes from how the processor keeps the
    // picture.
    const auto [cached, decoded] = processor.image(path, recipe, 0.6, tessaly::RenderQuality::preview, options, {});
    const auto fresh = processor.pipeline.build(
        tessaly::PipelineInput(engine->decode(path, recipe, 0.6, tessaly::RenderQuality::preview), recipe), options);
    const auto a = processor.renderer.floatPixels(cached, nullptr);
    const auto b = processor.renderer.floatPixels(fresh, nullptr);
    // These checks end the test on a mismatch, because the loop below indexes both pixel arrays
    // with one counter.
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    // The error is relative, as rounding to a half float grows with the value. The floor of 0.01
    // keeps near-black values from dominating: a difference of 0.00001 at 0.001 counts as 0.001,
    // not 0.01.
    double worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        worst = std::max(worst, std::fabs(double(a.pixels[i]) - b.pixels[i]) / std::max(1e-2, std::fabs(double(b.pixels[i]))));
    // Rounding to a half float is off by at most 1 / 2048 of a normal value; the limit is four
    // times that, since the edits can enlarge the error.
    EXPECT_LT(worst, 2.0 / 1024); // a half float keeps 11 significant bits
}

TEST_F(ProcessorOnRealPhotos, EightRendersAtOnceOnOneProcessor) {
    const auto path = folder / "photo.dng";
    fixtures::writeFile(path, fixtures::makeDNG(fixtures::patchScene(320, 240), {}));
    // Sized before the threads start, so each writes its own element and the vector never
    // reallocates under them.
    std::vector<tessaly::PreviewResult> results(8);
    std::vector<std::jthread> threads;
    // The index is captured by value because it changes while the threads run. Even ones render
    // without contrast and odd ones with 40, and 0, 3 and 6 reuse the decoder, so both groups mix
    // the two ways of decoding.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            veldra::EditRecipe recipe;
            recipe.light.contrast = (i % 2) * 40;
            auto request = previewRequest(0.5);
            request.computeHistogram = true;
            request.reusesDecoder = i % 3 == 0;
            results[std::size_t(i)] = processor.renderPreview(path, recipe, request, {});
        });
    // Destroying a jthread joins it, so all results are complete before they are read below.
    threads.clear();
    for (int i = 2; i < 8; ++i) {
        // Each result is compared with the first of its own parity, number 0 or 1, and has to
        // match byte for byte.
        EXPECT_EQ(results[std::size_t(i)].image.bytes, results[std::size_t(i % 2)].image.bytes);
        EXPECT_EQ(*results[std::size_t(i)].histogram, *results[std::size_t(i % 2)].histogram);
    }
    // The two groups must differ, or the contrast would have had no effect and the comparisons
    // would prove little.
    EXPECT_NE(results[0].image.bytes, results[1].image.bytes);
    // Contrast and decoder reuse do not split the cache: eight renders at one scale leave a single
    // entry.
    EXPECT_EQ(processor.decodeCacheUsage().first, 1u);
}

} // namespace
