/*
 * Turns a photo file and an edit recipe into previews, histograms, analysis figures, segmentation
 * input and sampled colours. Renders that start from a file decode through cachedDecode, give the
 * decode to the pipeline, which builds an image from it, and only then read pixels. Analysis,
 * segmentation and colour sampling share measurementFrame and differ in the recipe and output
 * transform they pass to it. The preview also measures its histogram, on a reduced decode when the
 * frame is large; that reduction is found again by the identity of the decode's image node.
 */
#include "Tessaly/processing/PhotoProcessor.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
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
    // Without a whole-pixel rectangle there is no size for a buffer, so the graph goes back
    // unrendered.
    if (!rect) return decoded;
    try {
        platform::memory::Buffer<std::uint16_t> pixels(std::size_t(rect->width) * std::size_t(rect->height) * 4);
        // A pixel is four channels of two bytes, so a row takes width x 8 bytes: 32000 for 4000
        // pixels.
        context.render(decoded.image, *rect, pixels.data(), std::size_t(rect->width) * 8,
                       platform::image::PixelFormat::RGBAh, nullptr);
        // The rectangle's origin goes along, so the held pixels lie where the graph had them.
        decoded.image = Image::fromRGBAHalf(rect->width, rect->height, std::move(pixels),
                                            {double(rect->x), double(rect->y)});
    } catch (const platform::image::RenderFailure&) {
        // A failed render and a failed allocation reach the caller as the same error.
        throw RenderError();
    } catch (const std::bad_alloc&) {
        throw RenderError();
    }
    return decoded;
}

// The render's long edge as a decode scale: never above the file's own size.
double scaleForLongEdge(const SourceCapabilities& capabilities, double longEdge) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(longEdge > 0) || !std::isfinite(longEdge))
        throw std::invalid_argument("The long edge of a render must be a positive number");
    // For a 6000 x 4000 file a long edge of 1500 gives 0.25 and one of 9000 gives 1. A file that
    // reports no size is decoded at full scale.
    const double longest = std::max(capabilities.pixelSize.width, capabilities.pixelSize.height);
    return longest > 0 ? std::min(longEdge / longest, 1.0) : 1.0;
}

// The display histogram measures a copy at most 320 pixels long; a frame without pixels as it is.
double histogramScale(const Rect& frame) {
    return frame.isEmpty() ? 1.0 : std::min(320.0 / std::max(frame.width, frame.height), 1.0);
}

// Shared by every measurement frame; only the output transform varies.
PipelineOptions measurementOptions(const OutputTransform& outputTransform) {
    return PipelineOptions(false, true, outputTransform, false, std::nullopt, std::nullopt);
}

} // namespace

// Decodes reduced for the histogram, by the decode they were reduced from: the editor asks for
// the histogram with every preview, mostly of the decode the one before used.
class ReducedDecodes {
public:
    // Looks for a reduction of this very image node by this factor; the recipe plays no part
    // because it is applied after the reduction.
    std::optional<DecodedImage> find(const DecodedImage& source, int factor) {
        std::lock_guard guard(lock_);
        for (const Entry& entry : entries_) {
            // Locking before comparing matters: an expired entry yields null and cannot match a
            // new node that happens to reuse the old address.
            const auto node = entry.source.lock();
            if (node && node == source.image.node() && entry.factor == factor) return entry.reduced;
        }
        return std::nullopt;
    }

    void insert(const DecodedImage& source, int factor, const DecodedImage& reduced) {
        std::lock_guard guard(lock_);
        // Weak: an entry never keeps the full-size decode alive after the decode cache let it go.
        entries_.push_front(Entry{source.image.node(), factor, reduced});
        // The newest entry is at the front, so the one dropped is the oldest inserted, not the
        // least recently used.
        if (entries_.size() > limit) entries_.pop_back();
    }

private:
    static constexpr std::size_t limit = 2;
    struct Entry {
        std::weak_ptr<const platform::image::Node> source;
        int factor;
        DecodedImage reduced;
    };
    std::mutex lock_;
    std::deque<Entry> entries_;
};

// The caches sit behind pointers, which is how the const methods below can fill them.
PhotoProcessor::PhotoProcessor(std::shared_ptr<RAWProcessing> engine, ImagePipeline pipeline, CoreImageRenderer renderer,
                               std::shared_ptr<const HistogramAnalyzing> analyzer,
                               std::shared_ptr<const ImageExporting> exporter)
    : engine(std::move(engine)), pipeline(std::move(pipeline)), renderer(std::move(renderer)),
      analyzer(std::move(analyzer)), exporter(std::move(exporter)), decodeCache_(std::make_shared<DecodeCache>()),
      capabilitiesCache_(std::make_shared<CapabilitiesCache>()), reducedDecodes_(std::make_shared<ReducedDecodes>()) {}

SourceCapabilities PhotoProcessor::capabilities(const Path& url) const {
    return capabilitiesCache_->capabilities(engine, url, [&] { return engine->capabilities(url); });
}

DecodedImage PhotoProcessor::cachedDecode(const Path& url, const veldra::EditRecipe& recipe, double scale,
                                          RenderQuality quality, bool reusesDecoder) const {
    // The key leaves out reusesDecoder, so a decode made in either way can answer a request for
    // the other.
    const auto key = DecodeCache::Key::make(url, recipe, scale, quality);
    return decodeCache_->decodedImage(key, [&] {
        DecodedImage decoded = reusesDecoder ? engine->decodeForPreview(url, recipe, scale, quality)
                                             : engine->decode(url, recipe, scale, quality);
        // Done inside the callback so that what the cache receives is finished pixels, not a graph
        // to be computed again by each render.
        return heldInHalfFloat(std::move(decoded), renderer.renderContext()->context());
    });
}

std::pair<Image, DecodedImage> PhotoProcessor::image(const Path& url, const veldra::EditRecipe& recipe, double scale,
                                                     RenderQuality quality, const PipelineOptions& options,
                                                     const SegmentationMattes& mattes) const {
    DecodedImage decoded = cachedDecode(url, recipe, scale, quality, false);
    // The decode is moved into the result only after the pipeline has taken its input from it.
    Image built = pipeline.build(PipelineInput(decoded, recipe, mattes), options);
    return {std::move(built), std::move(decoded)};
}

PreviewResult PhotoProcessor::renderPreview(const Path& url, const veldra::EditRecipe& recipe,
                                            const PreviewRequest& request, const SegmentationMattes& mattes,
                                            const CancellationToken& cancellation) const {
    DecodedImage decoded = cachedDecode(url, recipe, request.scale, request.quality, request.reusesDecoder);
    const Image frame = pipeline.build(PipelineInput(decoded, recipe, mattes), request.options);
    // Checked once the decode is done, so a cancelled preview has still offered its decode to the
    // cache.
    cancellation.checkCancellation();

    const Rect e = frame.extent();
    // The region is in fractions of the frame. On a 1000 x 800 frame at the origin, a region with
    // x 0.25, y 0, width 0.5 and height 0.25 maps to x 250, y 800 x (1 - 0.25) = 600, width 500
    // and height 200: the top band.
    const Rect region = request.visibleRegion.value_or(unitSquare).intersection(unitSquare);
    // y flips: the region's origin is at the top left, the frame's at the bottom left.
    const Rect mapped{e.minX() + e.width * region.minX(), e.minY() + e.height * (1 - region.maxY()),
                      e.width * region.width, e.height * region.height};
    const auto pixels = mapped.integral();
    if (!pixels) throw RenderError();
    // Going to whole pixels may reach past the frame, so the rectangle is clipped to it again.
    const Rect visible = Rect::fromInt(*pixels).intersection(e);

    PreviewResult result;
    // The overlay goes only into the shown image; the histogram below gets the frame without it.
    result.image = renderer.cgImage(request.overlay.apply(frame), visible, request.colorSpace.get(),
                                    request.extendedRange);
    cancellation.checkCancellation();

    if (request.computeHistogram) result.histogram = frameHistogram(frame, decoded, recipe, request, mattes);
    // The size is that of the whole frame, even when only a region of it was drawn.
    result.outputSize = e.size();
    result.region = region;
    // Reports the scale the decode states, not the one requested.
    result.scale = decoded.scale;
    return result;
}

// The overlay supplies only its two thresholds here; it is not drawn into the measured pixels.
Histogram PhotoProcessor::displayHistogram(const Image& image, const platform::image::ColorSpace& colorSpace,
                                           const AnalysisOverlay& threshold) const {
    return histogram(image, image.extent(), colorSpace, threshold);
}

Histogram PhotoProcessor::frameHistogram(const Image& frame, const DecodedImage& decoded,
                                         const veldra::EditRecipe& recipe, const PreviewRequest& request,
                                         const SegmentationMattes& mattes) const {
    // Measured from the preview's own frame, the histogram would render all of it at the
    // preview's size, however little of it shows.
    const int factor = int(std::floor(1 / histogramScale(frame.extent())));
    // A frame 2000 pixels long has scale 0.16 and so factor 6; below 640 pixels the factor is 1
    // and the frame itself is measured. Rounding down keeps the reduced frame at about 320 pixels
    // or more, here some 333, and histogram() does the remaining scaling.
    if (factor < 2) return histogram(frame, frame.extent(), request.colorSpace.get(), request.overlay);
    std::optional<DecodedImage> reduced = reducedDecodes_->find(decoded, factor);
    if (!reduced) {
        DecodedImage small = decoded;
        small.image = platform::image::boxReduced(decoded.image, factor);
        // The scale shrinks with the pixels, so the pipeline is told the true size of what it
        // gets: 0.5 with factor 6 becomes about 0.083.
        small.scale = decoded.scale / factor;
        // A decode too small to survive the reduction is measured from the full frame instead.
        if (small.image.extent().isEmpty()) return histogram(frame, frame.extent(), request.colorSpace.get(), request.overlay);
        reduced = heldInHalfFloat(std::move(small), renderer.renderContext()->context());
        // Filed under the full-size decode, since that is what the next call will search with.
        reducedDecodes_->insert(decoded, factor, *reduced);
    }
    const Image small = pipeline.build(PipelineInput(*reduced, recipe, mattes), request.options);
    return histogram(small, small.extent(), request.colorSpace.get(), request.overlay);
}

Histogram PhotoProcessor::histogram(const Image& pixels, const Rect& frame, const platform::image::ColorSpace& colorSpace,
                                    const AnalysisOverlay& threshold) const {
    const double s = histogramScale(frame);
    const auto scale = AffineTransform::scale(s, s);
    // The crop uses the frame scaled by the same transform, and the move to the origin comes last
    // because the crop is in the scaled image's coordinates.
    const Image measured = pixels.transformed(scale).cropped(scale.apply(frame)).translatedToOrigin();
    const FloatPixels read = renderer.floatPixels(measured, &colorSpace);
    return analyzer->histogram(read.pixels, read.width, read.height, threshold.highlightThreshold,
                               threshold.shadowThreshold);
}

Image PhotoProcessor::measurementFrame(const Path& url, const veldra::EditRecipe& recipe, double longEdge,
                                       const OutputTransform& outputTransform) const {
    // The long edge refers to the file's own size, so a recipe that crops the photo gives a frame
    // shorter than longEdge.
    const double scale = scaleForLongEdge(capabilities(url), longEdge);
    DecodedImage decoded = cachedDecode(url, recipe, scale, RenderQuality::preview, false);
    return pipeline.build(PipelineInput(decoded, recipe, SegmentationMattes()), measurementOptions(outputTransform));
}

ImageAnalysisResult PhotoProcessor::analyze(const Path& url, const veldra::EditRecipe& recipe, double longEdge,
                                            const CancellationToken& cancellation) const {
    // No output transform is applied and the pixels are read in the working space, because the
    // analyser expects linear values.
    const Image frame = measurementFrame(url, analysisRecipe(recipe), longEdge, OutputTransform::none());
    cancellation.checkCancellation();
    const FloatPixels pixels = renderer.floatPixels(frame, &ColorSpaces::working());
    return analyzer->analyze(pixels.pixels, pixels.width, pixels.height);
}

platform::image::BitmapImage PhotoProcessor::segmentationSource(const Path& url, const veldra::EditRecipe& recipe,
                                                                double longEdge) const {
    // Unlike the other measurements this one keeps the whole recipe and the standard output
    // transform, giving an ordinary sRGB picture. The frame is built with empty mattes.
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
    // At least one pixel, so a radius of 0 still covers an area.
    const double r = std::max(1.0, radius * std::max(e.width, e.height));
    const auto square = Rect{centre.x - r, centre.y - r, 2 * r, 2 * r}.integral();
    if (!square) throw ColorSampleError();
    // Near an edge only the part inside the frame is averaged; a point too far outside leaves less
    // than a pixel and throws.
    const Rect sampled = Rect::fromInt(*square).intersection(e);
    if (!(sampled.width >= 1) || !(sampled.height >= 1)) throw ColorSampleError();

    const auto average = platform::image::areaAverage(frame, sampled);
    if (!average) throw ColorSampleError();
    const Rect pixel{average->extent().minX(), average->extent().minY(), 1, 1};
    const FloatPixels read = renderer.floatPixels(average->cropped(pixel), &ColorSpaces::working());
    // The size is checked before the three channels are indexed.
    if (read.width < 1 || read.height < 1 || read.pixels.size() < 3) throw ColorSampleError();
    const std::array<double, 3> rgb{read.pixels[0], read.pixels[1], read.pixels[2]};
    for (double v : rgb)
        if (!std::isfinite(v)) throw ColorSampleError();
    return rgb;
}

// Starts from the neutral recipe and copies in what counts, so a field added to the recipe stays
// out of the analysis until it is copied here.
veldra::EditRecipe PhotoProcessor::analysisRecipe(const veldra::EditRecipe& recipe) {
    veldra::EditRecipe analysis = veldra::EditRecipe::neutral();
    analysis.raw = recipe.raw;
    analysis.whiteBalance = recipe.whiteBalance;
    analysis.optics = recipe.optics;
    analysis.detail.noiseReduction = recipe.detail.noiseReduction;
    return analysis;
}

// Works the other way round from analysisRecipe: it starts from the full recipe and resets parts,
// so a new field affects sampling unless it is cleared here.
veldra::EditRecipe PhotoProcessor::colorSampleRecipe(const veldra::EditRecipe& recipe, ColorSampleStage stage) {
    veldra::EditRecipe sample = recipe;
    sample.pointColors.clear();
    sample.colorGrading = veldra::ColorGrading();
    sample.detail.sharpening.amount = 0;
    sample.effects.vignette = veldra::PostCropVignette();
    sample.masks.clear();
    // For this stage the sample is taken without the HSL adjustments; other stages keep them in
    // the colour.
    if (stage == ColorSampleStage::colorMixer) sample.hsl = veldra::HSLAdjustments();
    return sample;
}

// Both numbers come from one statistics call. The reduced decodes kept for the histogram are not
// counted.
std::pair<std::size_t, std::size_t> PhotoProcessor::decodeCacheUsage() const {
    const auto statistics = decodeCache_->statistics();
    return {statistics.entries, statistics.bytes};
}

} // namespace tessaly
