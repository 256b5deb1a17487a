#pragma once

// The one door through which the application turns a photo file and a recipe into pixels:
// previews, analysis images, segmentation sources, colour samples, output files, size estimates
// and thumbnails. It bundles five replaceable parts with one cache of decoded photos and a
// record of the engine's capabilities of recent file versions, which every copy shares.
//
// Outputs are written under a hidden temporary name beside their destination, flushed, and then
// moved into place; a name is claimed atomically, so a file that appears meanwhile is never
// replaced unless replacing was asked for, and the photo itself is never overwritten.
//
// Every operation is synchronous, safe to call from several threads at once, and meant to run
// off the main thread. Engine and file errors reach the caller unchanged; the processor's own
// failures are RenderError and ColorSampleError, without text of their own. A cancellation token
// is checked only after the pipeline is built (and where an operation says so); by then the
// decode is cached. Normalised regions and points run from 0 to 1 with the origin at the top
// left; the image graph's pixels have theirs at the bottom left.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Tessaly/export/CoreImageExporter.h"
#include "Tessaly/export/PlanningTypes.h"
#include "Tessaly/processing/Histogram.h"
#include "Tessaly/processing/ImageAnalysisResult.h"
#include "Tessaly/processing/ImageAnalyzer.h"
#include "Tessaly/render/AnalysisOverlay.h"
#include "Tessaly/render/CoreImageRenderer.h"
#include "Tessaly/render/DecodedImage.h"
#include "Tessaly/render/ImagePipeline.h"
#include "Tessaly/render/PipelineOptions.h"
#include "Tessaly/render/RAWProcessing.h"
#include "platform/dispatch/Cancellation.h"
#include "platform/image/Bitmap.h"
#include "platform/image/ColorSpace.h"
#include "recipe/EditRecipe.h"

namespace tessaly {

class CapabilitiesCache;
class DecodeCache;
class ReducedDecodes;

using platform::dispatch::CancellationToken;

// How far the recipe is applied before a colour is sampled.
enum class ColorSampleStage {
    colorMixer, // before the HSL colour mixer (its values reset too)
    pointColor, // before the point colours, the colour mixer applied
};

// The sample square does not overlap the rendered frame by a pixel each way, or its read-back
// held no usable colour. what() names the case.
class ColorSampleError : public std::runtime_error {
public:
    enum class Kind { outsideImage };

    explicit ColorSampleError(Kind kind = Kind::outsideImage) : std::runtime_error("outsideImage"), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    friend bool operator==(const ColorSampleError& a, const ColorSampleError& b) { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

struct PreviewRequest {
    // Decode scale relative to the file's full size.
    double scale;
    // The part of the rendered frame to return, normalised; absent: all of it.
    std::optional<platform::image::Rect> visibleRegion;
    RenderQuality quality;
    PipelineOptions options;
    // Drawn over the returned pixels; its thresholds also drive the histogram's clipping counts.
    AnalysisOverlay overlay;
    // Of a standard-range result and of the histogram.
    std::reference_wrapper<const platform::image::ColorSpace> colorSpace;
    // Half-float pixels in extended Display P3 instead of 8-bit ones in colorSpace.
    bool extendedRange;
    bool computeHistogram;
    // On a decode-cache miss, decode through the engine's per-file decoder kept between renders.
    bool reusesDecoder;

    PreviewRequest(double scale, std::optional<platform::image::Rect> visibleRegion, RenderQuality quality,
                   PipelineOptions options, AnalysisOverlay overlay, const platform::image::ColorSpace& colorSpace,
                   bool extendedRange, bool computeHistogram, bool reusesDecoder)
        : scale(scale), visibleRegion(visibleRegion), quality(quality), options(std::move(options)), overlay(overlay),
          colorSpace(colorSpace), extendedRange(extendedRange), computeHistogram(computeHistogram),
          reusesDecoder(reusesDecoder) {}
};

struct PreviewResult {
    // The visible part of the rendered frame, overlay included.
    platform::image::BitmapImage image;
    // The whole rendered frame's size in pixels, not the image's.
    platform::image::Size outputSize;
    // The normalised region used: the request's (or the unit square) clipped to the unit square.
    platform::image::Rect region;
    // The decoded image's scale; on a cache hit that of the request that decoded first.
    double scale = 1;
    std::optional<Histogram> histogram;
};

class PhotoProcessor {
public:
    using Image = platform::image::Image;
    using Path = std::filesystem::path;

    std::shared_ptr<RAWProcessing> engine;
    ImagePipeline pipeline;
    CoreImageRenderer renderer;
    std::shared_ptr<const HistogramAnalyzing> analyzer;
    std::shared_ptr<const ImageExporting> exporter;

    // The five parts and a new, empty decode cache.
    PhotoProcessor(std::shared_ptr<RAWProcessing> engine, ImagePipeline pipeline, CoreImageRenderer renderer,
                   std::shared_ptr<const HistogramAnalyzing> analyzer, std::shared_ptr<const ImageExporting> exporter);

    // The photo decoded through the cache and run through the whole pipeline; returns the
    // pipeline's output and the (cached) decode it was built from. No cancellation check.
    std::pair<Image, DecodedImage> image(const Path& url, const veldra::EditRecipe& recipe, double scale,
                                         RenderQuality quality, const PipelineOptions& options,
                                         const SegmentationMattes& mattes) const;

    // The visible part of the photo as the canvas shows it, and optionally the histogram of the
    // whole frame. Throws the engine's errors, RenderError when no image can be made (an empty
    // visible rectangle among them) and CancellationError.
    PreviewResult renderPreview(const Path& url, const veldra::EditRecipe& recipe, const PreviewRequest& request,
                                const SegmentationMattes& mattes, const CancellationToken& cancellation = {}) const;

    // The histogram of image scaled to at most 320 pixels on its long edge, in colorSpace, with
    // the overlay's thresholds (its kind is ignored). Throws RenderError when the image cannot be
    // read back.
    Histogram displayHistogram(const Image& image, const platform::image::ColorSpace& colorSpace,
                               const AnalysisOverlay& threshold) const;

    // The photo as decoded (its RAW settings, white balance, optics and noise reduction, none of
    // the tonal or colour edits) at longEdge pixels on its long edge (never enlarged), measured.
    ImageAnalysisResult analyze(const Path& url, const veldra::EditRecipe& recipe, double longEdge,
                                const CancellationToken& cancellation = {}) const;

    // The edited photo without geometry (the whole uncropped, unrotated frame) at longEdge, as
    // 8-bit sRGB, for sky and subject segmentation. Never checks for cancellation.
    platform::image::BitmapImage segmentationSource(const Path& url, const veldra::EditRecipe& recipe,
                                                    double longEdge) const;

    // The mean red, green and blue (working space: linear, unclamped) of the square of half side
    // radius x the long edge (at least one pixel) around point, in the frame rendered without
    // geometry at longEdge, with the recipe applied up to stage. Throws ColorSampleError.
    std::array<double, 3> sampleColor(const Path& url, const veldra::EditRecipe& recipe,
                                      platform::image::Point point, ColorSampleStage stage, double radius,
                                      double longEdge, const CancellationToken& cancellation = {}) const;

    // Writes the photo with the recipe at the settings' size for a planned job and returns the
    // file written: with job.replacing, over the destination (unless it is the photo itself);
    // otherwise at the destination or, when that is taken, its first free "-N" name. Creates the
    // destination's folder. Throws the engine's and the writer's errors (ExportError), file-system
    // errors (std::filesystem::filesystem_error, std::system_error) and CancellationError, which is
    // checked once after the render, before anything is touched on disk.
    Path export_(const Path& photo, const veldra::EditRecipe& recipe, const ExportSettings& settings,
                 const SegmentationMattes& mattes, const SaveAsJPEG::Job& job,
                 const CancellationToken& cancellation = {}) const;
    // The same for the photo as shot (a bitmap without colour noise reduction and highlight
    // roll-off, from an interactive decode).
    Path exportOriginal(const Path& photo, const ExportSettings& settings, const SaveAsJPEG::Job& job,
                        const CancellationToken& cancellation = {}) const;
    // A single write to a chosen destination: with replacing, over what is there (unless it is
    // the photo), else at the destination or its first free " N" name. The folder must exist: a
    // temporary file that cannot be written gives the writer's error for the destination, and
    // nothing is written. Cancellation is also checked once the file is written, before it moves.
    Path export_(const Path& photo, const veldra::EditRecipe& recipe, const ExportSettings& settings,
                 const SegmentationMattes& mattes, const Path& destination, bool replacing,
                 const CancellationToken& cancellation = {}) const;

    // The byte size that settings would give the output, from a sample rendered and encoded at
    // sampleLongEdge pixels (its fraction dropped) and scaled up by the format's exponent. No
    // recipe: the photo as shot. 0 for degenerate sizes and for a sampleLongEdge that is not a
    // finite number within the int range.
    std::int64_t estimatedFileSize(const Path& photo, const std::optional<veldra::EditRecipe>& recipe,
                                   const ExportSettings& settings, double sampleLongEdge,
                                   const CancellationToken& cancellation = {}) const;

    // A quick upright picture of the file, 8-bit sRGB, no side above maxPixelSize (never
    // enlarged): a RAW file's embedded preview where it has one, else its draft decode; a bitmap
    // decoded reduced where its reader can. Reads only what it needs: a RAW file's first bytes
    // when its preview lies there, a bitmap whole only when its first bytes name a known format.
    // Nothing when the file is not a readable regular file or is larger than 1 GiB.
    static std::optional<platform::image::BitmapImage> thumbnail(const Path& url, int maxPixelSize);
    // url itself when nothing is there, else its first free "-N" name. Only tests; reserves nothing.
    static Path uniqueURL(const Path& url);
    // "Vodaz Converted" in the pictures folder; reading it creates nothing.
    static Path fallbackExportDirectory();

    // The neutral recipe with the given recipe's RAW settings, white balance, optics and noise
    // reduction.
    static veldra::EditRecipe analysisRecipe(const veldra::EditRecipe& recipe);
    // The recipe without point colours, grading, sharpening amount, post-crop vignette and masks,
    // and for colorMixer without the colour mixer.
    static veldra::EditRecipe colorSampleRecipe(const veldra::EditRecipe& recipe, ColorSampleStage stage);

    // How many decodes the cache holds and their pixels' bytes.
    std::pair<std::size_t, std::size_t> decodeCacheUsage() const;

private:
    // The display histogram of frame (a rectangle of pixels, which may reach beyond it).
    Histogram histogram(const Image& pixels, const platform::image::Rect& frame,
                        const platform::image::ColorSpace& colorSpace, const AnalysisOverlay& threshold) const;
    // The display histogram of a preview's whole frame, from the pipeline run on the decode
    // reduced to about the histogram's size where the frame is at least twice that.
    Histogram frameHistogram(const Image& frame, const DecodedImage& decoded, const veldra::EditRecipe& recipe,
                             const PreviewRequest& request, const SegmentationMattes& mattes) const;
    // The engine's capabilities of the file, asked once per file version.
    SourceCapabilities capabilities(const Path& url) const;
    DecodedImage cachedDecode(const Path& url, const veldra::EditRecipe& recipe, double scale,
                              RenderQuality quality, bool reusesDecoder) const;
    // The frame of a measurement render: cached decode at preview quality, pipeline without geometry.
    Image measurementFrame(const Path& url, const veldra::EditRecipe& recipe, double longEdge,
                           const OutputTransform& outputTransform) const;

    struct Look {
        veldra::EditRecipe recipe;
        PipelineOptions options;
        std::optional<RenderQuality> quality;
    };
    // How the photo looks as shot, by the kind of file the engine reports.
    Look originalLook(const Path& photo) const;
    // The output render: the settings' geometry and size, trimmed to the expected size, sharpened.
    Image outputImage(const Path& photo, const veldra::EditRecipe& recipe, const ExportSettings& settings,
                      const PipelineOptions& options, const SegmentationMattes& mattes,
                      std::optional<RenderQuality> quality, const CancellationToken& cancellation) const;
    Path write(const Image& image, const Path& source, const ExportSettings& settings, const SaveAsJPEG::Job& job) const;
    // The writer's file at a reserved hidden name beside destination; its errors name destination.
    Path writeTemporary(const Image& image, const Path& source, const Path& destination,
                        const ExportSettings& settings) const;

    std::shared_ptr<DecodeCache> decodeCache_;
    std::shared_ptr<CapabilitiesCache> capabilitiesCache_;
    std::shared_ptr<ReducedDecodes> reducedDecodes_;
};

} // namespace tessaly

template <>
struct std::hash<tessaly::ColorSampleError> {
    std::size_t operator()(const tessaly::ColorSampleError& error) const noexcept {
        return std::hash<int>{}(int(error.kind()));
    }
};
