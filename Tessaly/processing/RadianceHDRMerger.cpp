#include "Tessaly/processing/RadianceHDRMerger.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Tessaly/export/ExportFolders.h"
#include "Tessaly/export/MetadataReader.h"
#include "Tessaly/render/ColorSpaces.h"
#include "Tessaly/render/CoreImageRAWEngine.h"
#include "Tessaly/render/FileDataCache.h"
#include "Tessaly/render/KernelLibrary.h"
#include "Tessaly/render/RenderContext.h"
#include "Tessaly/render/TIFFRepresentation.h"
#include "platform/codecs/BitmapDecoder.h"
#include "platform/files/AtomicFile.h"
#include "platform/image/Filters.h"
#include "platform/image/PixelFormat.h"
#include "platform/raw/RAWDecoder.h"
#include "platform/vision/ImageRegistration.h"
#include "recipe/Localization.h"

namespace tessaly {

using platform::image::BitmapImage;
using platform::image::Image;
using platform::image::Point;
namespace fs = std::filesystem;

// ---- Errors

HDRMergeError::HDRMergeError(Kind kind, std::string fileName, const std::string& message)
    : std::runtime_error(message), kind_(kind), fileName_(std::move(fileName)) {}

HDRMergeError HDRMergeError::unreadable(const std::string& fileName) {
    // The name stands in place of "%@" in the looked-up text.
    std::string text = veldra::localized("\u201c%@\u201d could not be read.", "HDR merge: a photo of the bracket");
    if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, fileName);
    return HDRMergeError(Kind::unreadable, fileName, text);
}

HDRMergeError HDRMergeError::needsTwoFrames() {
    return HDRMergeError(Kind::needsTwoFrames, {},
                         veldra::localized("Select at least two bracketed photos to merge.", "HDR merge"));
}

HDRMergeError HDRMergeError::differentSizes() {
    return HDRMergeError(Kind::differentSizes, {},
                         veldra::localized("The photos have different dimensions and can\u2019t be merged.", "HDR merge"));
}

// ---- Exposure values

namespace {

double exposureValue(const fs::path& url) {
    const auto metadata = MetadataReader::read(url);
    if (!metadata) return 0;
    const auto& m = *metadata;
    if (m.exposureTime && m.aperture && m.iso && *m.exposureTime > 0 && *m.aperture > 0 && *m.iso > 0) {
        const double value = std::log2(*m.exposureTime * double(*m.iso) / (*m.aperture * *m.aperture));
        if (std::isfinite(value)) return value;
    }
    return m.exposureCompensation && std::isfinite(*m.exposureCompensation) ? *m.exposureCompensation : 0;
}

} // namespace

std::vector<BracketFrame> BracketFrame::frames(const std::vector<fs::path>& urls) {
    std::vector<double> values;
    values.reserve(urls.size());
    for (const auto& url : urls) values.push_back(exposureValue(url));
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    std::vector<BracketFrame> frames;
    frames.reserve(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) frames.emplace_back(urls[i], values[i] - median);
    return frames;
}

// ---- Loading

Image RadianceHDRMerger::loadFrame(const fs::path& url) {
    const std::string name = url.filename().string();
    try {
        if (CoreImageRAWEngine::isRAW(url)) {
            auto decoder = platform::raw::RAWDecoder::make(url.string());
            if (!decoder) throw HDRMergeError::unreadable(name);
            // Linear light: the base curve, shadow boost and local tone map off; values clipped
            // to 0...1 as the sensor clipped them.
            decoder->parameters.boostAmount = 0;
            decoder->parameters.shadowBoostAmount = 0;
            decoder->parameters.localToneMapAmount = 0;
            decoder->parameters.extendedDynamicRangeAmount = 0;
            auto output = decoder->takeOutputImage();
            if (!output) throw HDRMergeError::unreadable(name);
            return Image::fromRGBAHalf(output->width, output->height, std::move(output->pixels));
        }
        const auto bytes = readWholeFile(url);
        platform::codecs::BitmapDecodeOptions options;
        options.extendedRange = true;
        options.applyOrientation = true;
        auto bitmap = platform::codecs::decodeBitmap(*bytes, options);
        if (!bitmap) throw HDRMergeError::unreadable(name);
        // Kept in half floats, as RAW frames are: a bracket of three 24-megapixel frames then
        // holds 576 MB, not 1.15 GB.
        std::vector<std::uint16_t> halves(bitmap->pixels.size());
        platform::image::floatsToHalves(bitmap->pixels.data(), halves.data(), halves.size());
        bitmap->pixels = {};
        return Image::fromRGBAHalf(bitmap->width, bitmap->height, std::move(halves));
    } catch (const HDRMergeError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw HDRMergeError::unreadable(name);
    }
}

Image RadianceHDRMerger::merge(const std::vector<BracketFrame>& frames, const HDRMergeOptions& options) const {
    if (frames.size() < 2) throw HDRMergeError::needsTwoFrames();
    std::vector<Pair> pairs;
    pairs.reserve(frames.size());
    for (const auto& frame : frames) pairs.emplace_back(loadFrame(frame.url), frame.exposureOffset);
    return merge(pairs, options);
}

// ---- Alignment

namespace {

// The 8-bit sRGB picture the registration reads; nothing when it cannot be rendered.
std::optional<BitmapImage> registrationPicture(const Image& image) {
    try {
        const Image clamped = platform::image::colorClamp(image, {0, 0, 0, 0}, {1, 1, 1, 1});
        return RenderContext::shared()->context().createBitmap(clamped, clamped.extent(),
                                                               platform::image::PixelFormat::RGBA8, &ColorSpaces::sRGB());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<BitmapImage> RadianceHDRMerger::alignmentImage(const Image& image, double scale) {
    if (!(scale > 0) || !std::isfinite(scale)) return std::nullopt;
    // Averaged samples over each small pixel: read tile by tile, never the whole image at once.
    return registrationPicture(image.translatedToOrigin().transformed(platform::image::AffineTransform::scale(scale, scale),
                                                                      platform::image::Sampling::highQuality));
}

namespace {

double alignmentScale(const Image& reference) {
    const auto extent = reference.extent();
    const double longSide = std::max(extent.width, extent.height);
    if (!(longSide > 0) || !std::isfinite(longSide)) return 0;
    return std::min(1.0, 1024 / longSide);
}

// Where a frame clipped, as a grey level of its small picture: brought to the median exposure,
// a frame recorded brighter clips below white (2 EV over: at a quarter, in sRGB).
double clipLevel(double offset) {
    const double linear = std::min(1.0, std::exp2(-offset)) * 0.98;
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

std::optional<platform::vision::Translation> translation(const BitmapImage& frame, double frameOffset,
                                                         const BitmapImage& reference, double referenceOffset) {
    const auto view = [](const BitmapImage& b) {
        return platform::vision::RGBA8View{b.bytes.data(), int(b.width), int(b.height), b.bytesPerRow};
    };
    return platform::vision::translationOnto(view(frame), view(reference), clipLevel(frameOffset), clipLevel(referenceOffset));
}

// Side of the full-size window that refines a shift found on the reduced pictures.
constexpr double refinementSide = 512;
constexpr double refinementLead = 2;

std::optional<Point> shiftOnto(const Image& frame, double frameOffset, const Image& reference,
                               const std::optional<BitmapImage>& referencePicture, double referenceOffset, double scale) {
    if (!referencePicture) return std::nullopt;
    const auto framePicture = RadianceHDRMerger::alignmentImage(frame, scale);
    if (!framePicture) return std::nullopt;
    const auto found = translation(*framePicture, frameOffset, *referencePicture, referenceOffset);
    if (!found) return std::nullopt;
    // The pictures' rows run downwards; the graph's y runs up.
    const Point coarse{found->x / scale, -found->y / scale};
    if (scale >= 1) return coarse;
    // The reduced pictures place the frame to a fraction of their pixel, which is several of the
    // photo's: a window at full size, with the frame's part laid by the whole pixels of that
    // shift, finds the rest. The part is laid a few pixels short, so that the rest is a move the
    // registration can tell from none.
    const auto extent = reference.translatedToOrigin().extent();
    const double side = std::floor(std::min({refinementSide, extent.width / 2, extent.height / 2}));
    const platform::image::Rect window{std::floor((extent.width - side) / 2), std::floor((extent.height - side) / 2), side, side};
    const double wholeX = std::round(coarse.x) - refinementLead, wholeY = std::round(coarse.y) - refinementLead;
    const platform::image::Rect frameWindow{window.x - wholeX, window.y - wholeY, side, side};
    const auto windowOf = [](const Image& image, const platform::image::Rect& rect) {
        return registrationPicture(image.translatedToOrigin().clampedToExtent().cropped(rect).translatedToOrigin());
    };
    const auto referenceWindow = windowOf(reference, window);
    const auto framePart = windowOf(frame, frameWindow);
    if (!referenceWindow || !framePart) return coarse;
    const auto rest = translation(*framePart, frameOffset, *referenceWindow, referenceOffset);
    // A rest beyond the lead and the reduced pictures' pixel is a window without a clear match.
    if (!rest || std::abs(rest->x) > refinementLead + 1 / scale || std::abs(rest->y) > refinementLead + 1 / scale) return coarse;
    return Point{wholeX + rest->x, wholeY - rest->y};
}

} // namespace

std::optional<Point> RadianceHDRMerger::alignmentShift(const Image& frame, const Image& reference) {
    const double scale = alignmentScale(reference);
    if (scale <= 0) return std::nullopt;
    return shiftOnto(frame, 0, reference, alignmentImage(reference, scale), 0, scale);
}

double RadianceHDRMerger::ghostParameter(double deghosting) {
    return deghosting > 0 ? 4 - 3.7 * std::min(1.0, deghosting) : 4;
}

// ---- The merge

namespace {

const platform::image::ColorKernel& mergeKernel(const char* name) {
    if (const auto* kernel = Kernels::tryColor(name)) return *kernel;
    throw std::runtime_error(Kernels::firstFailure().value_or(std::string("Failed to load kernel ") + name));
}

} // namespace

Image RadianceHDRMerger::merge(const std::vector<Pair>& pairs, const HDRMergeOptions& options) {
    if (pairs.size() < 2) throw HDRMergeError::needsTwoFrames();
    std::size_t referenceIndex = 0;
    for (std::size_t i = 1; i < pairs.size(); ++i)
        if (std::abs(pairs[i].second) < std::abs(pairs[referenceIndex].second)) referenceIndex = i;
    const auto reference = pairs[referenceIndex].first.translatedToOrigin().extent();
    for (const auto& [image, offset] : pairs) {
        const auto extent = image.extent();
        if (extent.width != reference.width || extent.height != reference.height) throw HDRMergeError::differentSizes();
    }
    const auto& contribution = mergeKernel("vz_hdr_contribution");
    const auto& normalize = mergeKernel("vz_hdr_normalize");

    // Every frame at the median exposure.
    std::vector<Image> normalised;
    normalised.reserve(pairs.size());
    for (const auto& [image, offset] : pairs) {
        const float f = float(std::exp2(-offset));
        platform::image::ColorMatrixVectors matrix;
        matrix.r = {f, 0, 0, 0};
        matrix.g = {0, f, 0, 0};
        matrix.b = {0, 0, f, 0};
        normalised.push_back(platform::image::colorMatrix(image.translatedToOrigin(), matrix));
    }
    const Image& referenceImage = normalised[referenceIndex];
    const double g = ghostParameter(options.deghosting);

    // The reference's small picture is the same for every frame: made once.
    const double scale = alignmentScale(referenceImage);
    std::optional<BitmapImage> referencePicture;
    if (options.align && scale > 0) referencePicture = alignmentImage(referenceImage, scale);

    std::optional<Image> sum;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        Image aligned = normalised[i];
        if (options.align && i != referenceIndex) {
            if (const auto shift = shiftOnto(normalised[i], pairs[i].second, referenceImage, referencePicture,
                                             pairs[referenceIndex].second, scale))
                aligned = normalised[i]
                              .transformed(platform::image::AffineTransform::translation(shift->x, shift->y))
                              .clampedToExtent()
                              .cropped(reference);
        }
        const std::array<double, 4> parameters{std::exp2(pairs[i].second), g, i == referenceIndex ? 1.0 : 0.0, 0};
        Image share = apply(contribution, aligned, {referenceImage, parameters});
        sum = sum ? platform::image::additionCompositing(share, *sum) : share;
    }
    // Not clamped: values above 1 and the working space's extended range stay.
    return apply(normalize, *sum, {}).cropped(reference);
}

// ---- Writing

fs::path RadianceHDRMerger::write(const Image& image, const fs::path& url) {
    return writeTIFFRepresentation(*RenderContext::shared(), image, url, platform::image::PixelFormat::RGBAh,
                                   ColorSpaces::working(), platform::files::Placement::numberIfTaken);
}

std::vector<fs::path> RadianceHDRMerger::outputFolders(const fs::path& firstPhoto,
                                                       const std::function<bool(const fs::path&)>& isProtected) {
    if (isProtected(firstPhoto)) return {fallbackDirectory()};
    return {firstPhoto.parent_path(), fallbackDirectory()};
}

fs::path RadianceHDRMerger::fallbackDirectory() { return picturesDirectory() / "Vodaz HDR"; }

} // namespace tessaly
