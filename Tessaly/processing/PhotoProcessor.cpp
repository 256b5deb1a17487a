#include "Tessaly/processing/PhotoProcessor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Tessaly/processing/DecodeCache.h"
#include "Tessaly/render/ColorSpaces.h"
#include "platform/image/Filters.h"
#include "platform/image/Node.h"
#include "platform/memory/LargeBuffer.h"

namespace tessaly {

namespace {

using platform::image::AffineTransform;
using platform::image::Image;
using platform::image::IntRect;
using platform::image::Rect;

const Rect unitSquare{0, 0, 1, 1};

// A decode held as half-float RGBA, computed once from whatever graph the engine returned (a
// bitmap's scaling, for one); renders read these pixels in place. Values outside 0...1 stay.
DecodedImage heldInHalfFloat(DecodedImage decoded, const platform::image::Context& context) {
    // The RAW decoder already delivers half floats.
    if (decoded.image.node()->operation() == "halfPixels") return decoded;
    const auto rect = decoded.image.extent().integral();
    if (!rect) return decoded;
    try {
        platform::memory::Buffer<std::uint16_t> pixels(std::size_t(rect->width) * std::size_t(rect->height) * 4);
        context.render(decoded.image, *rect, pixels.data(), std::size_t(rect->width) * 8,
                       platform::image::PixelFormat::RGBAh, nullptr);
        decoded.image = Image::fromRGBAHalf(rect->width, rect->height, std::move(pixels),
                                            {double(rect->x), double(rect->y)});
    } catch (const platform::image::RenderFailure&) {
        throw RenderError();
    } catch (const std::bad_alloc&) {
        throw RenderError();
    }
    return decoded;
}

// The render's long edge as a decode scale: never above the file's own size.
double scaleForLongEdge(const SourceCapabilities& capabilities, double longEdge) {
    if (!(longEdge > 0) || !std::isfinite(longEdge))
        throw std::invalid_argument("The long edge of a render must be a positive number");
    const double longest = std::max(capabilities.pixelSize.width, capabilities.pixelSize.height);
    return longest > 0 ? std::min(longEdge / longest, 1.0) : 1.0;
}

PipelineOptions measurementOptions(const OutputTransform& outputTransform) {
    return PipelineOptions(false, true, outputTransform, false, std::nullopt, std::nullopt);
}

} // namespace

PhotoProcessor::PhotoProcessor(std::shared_ptr<RAWProcessing> engine, ImagePipeline pipeline, CoreImageRenderer renderer,
                               std::shared_ptr<const HistogramAnalyzing> analyzer,
                               std::shared_ptr<const ImageExporting> exporter)
    : engine(std::move(engine)), pipeline(std::move(pipeline)), renderer(std::move(renderer)),
      analyzer(std::move(analyzer)), exporter(std::move(exporter)), decodeCache_(std::make_shared<DecodeCache>()),
      capabilitiesCache_(std::make_shared<CapabilitiesCache>()) {}

SourceCapabilities PhotoProcessor::capabilities(const Path& url) const {
    return capabilitiesCache_->capabilities(engine, url, [&] { return engine->capabilities(url); });
}

DecodedImage PhotoProcessor::cachedDecode(const Path& url, const veldra::EditRecipe& recipe, double scale,
                                          RenderQuality quality, bool reusesDecoder) const {
    const auto key = DecodeCache::Key::make(url, recipe, scale, quality);
    return decodeCache_->decodedImage(key, [&] {
        DecodedImage decoded = reusesDecoder ? engine->decodeForPreview(url, recipe, scale, quality)
                                             : engine->decode(url, recipe, scale, quality);
        return heldInHalfFloat(std::move(decoded), renderer.renderContext()->context());
    });
}

std::pair<Image, DecodedImage> PhotoProcessor::image(const Path& url, const veldra::EditRecipe& recipe, double scale,
                                                     RenderQuality quality, const PipelineOptions& options,
                                                     const SegmentationMattes& mattes) const {
    DecodedImage decoded = cachedDecode(url, recipe, scale, quality, false);
    Image built = pipeline.build(PipelineInput(decoded, recipe, mattes), options);
    return {std::move(built), std::move(decoded)};
}

PreviewResult PhotoProcessor::renderPreview(const Path& url, const veldra::EditRecipe& recipe,
                                            const PreviewRequest& request, const SegmentationMattes& mattes,
                                            const CancellationToken& cancellation) const {
    DecodedImage decoded = cachedDecode(url, recipe, request.scale, request.quality, request.reusesDecoder);
    const Image frame = pipeline.build(PipelineInput(decoded, recipe, mattes), request.options);
    cancellation.checkCancellation();

    const Rect e = frame.extent();
    const Rect region = request.visibleRegion.value_or(unitSquare).intersection(unitSquare);
    // y flips: the region's origin is at the top left, the frame's at the bottom left.
    const Rect mapped{e.minX() + e.width * region.minX(), e.minY() + e.height * (1 - region.maxY()),
                      e.width * region.width, e.height * region.height};
    const auto pixels = mapped.integral();
    if (!pixels) throw RenderError();
    const Rect visible = Rect::fromInt(*pixels).intersection(e);

    // The histogram reads the whole frame; rendered once and held, it also gives the visible
    // part, instead of the pipeline running twice.
    Image source = frame;
    if (request.computeHistogram) {
        const auto whole = e.integral();
        if (!whole) throw RenderError();
        FloatPixels pixels = renderer.floatPixels(frame, nullptr);
        source = Image::fromRGBAFloat(pixels.width, pixels.height, std::move(pixels.pixels),
                                      {double(whole->x), double(whole->y)})
                     .cropped(e);
    }
    PreviewResult result;
    result.image = renderer.cgImage(request.overlay.apply(source), visible, request.colorSpace.get(),
                                    request.extendedRange);
    cancellation.checkCancellation();

    if (request.computeHistogram) result.histogram = displayHistogram(source, request.colorSpace.get(), request.overlay);
    result.outputSize = e.size();
    result.region = region;
    result.scale = decoded.scale;
    return result;
}

Histogram PhotoProcessor::displayHistogram(const Image& image, const platform::image::ColorSpace& colorSpace,
                                           const AnalysisOverlay& threshold) const {
    const Rect e = image.extent();
    const double longest = std::max(e.width, e.height);
    const double s = e.isEmpty() ? 1.0 : std::min(320.0 / longest, 1.0);
    const Image measured = image.transformed(AffineTransform::scale(s, s)).translatedToOrigin();
    const FloatPixels pixels = renderer.floatPixels(measured, &colorSpace);
    return analyzer->histogram(pixels.pixels, pixels.width, pixels.height, threshold.highlightThreshold,
                               threshold.shadowThreshold);
}

Image PhotoProcessor::measurementFrame(const Path& url, const veldra::EditRecipe& recipe, double longEdge,
                                       const OutputTransform& outputTransform) const {
    const double scale = scaleForLongEdge(capabilities(url), longEdge);
    DecodedImage decoded = cachedDecode(url, recipe, scale, RenderQuality::preview, false);
    return pipeline.build(PipelineInput(decoded, recipe, SegmentationMattes()), measurementOptions(outputTransform));
}

ImageAnalysisResult PhotoProcessor::analyze(const Path& url, const veldra::EditRecipe& recipe, double longEdge,
                                            const CancellationToken& cancellation) const {
    const Image frame = measurementFrame(url, analysisRecipe(recipe), longEdge, OutputTransform::none());
    cancellation.checkCancellation();
    const FloatPixels pixels = renderer.floatPixels(frame, &ColorSpaces::working());
    return analyzer->analyze(pixels.pixels, pixels.width, pixels.height);
}

platform::image::BitmapImage PhotoProcessor::segmentationSource(const Path& url, const veldra::EditRecipe& recipe,
                                                                double longEdge) const {
    const Image frame = measurementFrame(url, recipe, longEdge, OutputTransform::standard());
    const auto whole = frame.extent().integral();
    if (!whole) throw RenderError();
    return renderer.cgImage(frame, Rect::fromInt(*whole), ColorSpaces::sRGB(), false);
}

std::array<double, 3> PhotoProcessor::sampleColor(const Path& url, const veldra::EditRecipe& recipe,
                                                  platform::image::Point point, ColorSampleStage stage,
                                                  double radius, double longEdge,
                                                  const CancellationToken& cancellation) const {
    const Image frame = measurementFrame(url, colorSampleRecipe(recipe, stage), longEdge, OutputTransform::none());
    cancellation.checkCancellation();

    const Rect e = frame.extent();
    const platform::image::Point centre{e.minX() + e.width * point.x, e.minY() + e.height * (1 - point.y)};
    const double r = std::max(1.0, radius * std::max(e.width, e.height));
    const auto square = Rect{centre.x - r, centre.y - r, 2 * r, 2 * r}.integral();
    if (!square) throw ColorSampleError();
    const Rect sampled = Rect::fromInt(*square).intersection(e);
    if (!(sampled.width >= 1) || !(sampled.height >= 1)) throw ColorSampleError();

    const auto average = platform::image::areaAverage(frame, sampled);
    if (!average) throw ColorSampleError();
    const Rect pixel{average->extent().minX(), average->extent().minY(), 1, 1};
    const FloatPixels read = renderer.floatPixels(average->cropped(pixel), &ColorSpaces::working());
    if (read.width < 1 || read.height < 1 || read.pixels.size() < 3) throw ColorSampleError();
    const std::array<double, 3> rgb{read.pixels[0], read.pixels[1], read.pixels[2]};
    for (double v : rgb)
        if (!std::isfinite(v)) throw ColorSampleError();
    return rgb;
}

veldra::EditRecipe PhotoProcessor::analysisRecipe(const veldra::EditRecipe& recipe) {
    veldra::EditRecipe analysis = veldra::EditRecipe::neutral();
    analysis.raw = recipe.raw;
    analysis.whiteBalance = recipe.whiteBalance;
    analysis.optics = recipe.optics;
    analysis.detail.noiseReduction = recipe.detail.noiseReduction;
    return analysis;
}

veldra::EditRecipe PhotoProcessor::colorSampleRecipe(const veldra::EditRecipe& recipe, ColorSampleStage stage) {
    veldra::EditRecipe sample = recipe;
    sample.pointColors.clear();
    sample.colorGrading = veldra::ColorGrading();
    sample.detail.sharpening.amount = 0;
    sample.effects.vignette = veldra::PostCropVignette();
    sample.masks.clear();
    if (stage == ColorSampleStage::colorMixer) sample.hsl = veldra::HSLAdjustments();
    return sample;
}

std::pair<std::size_t, std::size_t> PhotoProcessor::decodeCacheUsage() const {
    const auto statistics = decodeCache_->statistics();
    return {statistics.entries, statistics.bytes};
}

} // namespace tessaly
