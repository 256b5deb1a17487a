/*
 * Turns one photo file into the measurements the culling aid asks for. measure drives it:
 * loadSourceImage decodes the file to 8-bit sRGB, analysisPixels shrinks that to at most 1024
 * pixels on the long edge, and each requested aspect then reads that one buffer independently of
 * the others. Variances and face widths in pixels therefore depend on the analysis size. The
 * lookup tables and standard detectors shared between calls are built once on first use and are
 * const afterwards, so concurrent calls do not rebuild them.
 */
#include "Tessaly/media/PhotoAssessment.h"

#include "Tessaly/processing/EmbeddedPreview.h"
#include "Tessaly/render/CoreImageRAWEngine.h"
#include "Tessaly/render/FileDataCache.h"
#include "platform/codecs/BitmapDecoder.h"
#include "platform/image/PixelFormat.h"
#include "platform/raw/RAWDecoder.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessaly {

namespace {

const char* const unreadable = "Couldn\u2019t read the image.";

// Linear light (0...1) to 8-bit sRGB through a table fine enough near black.
std::uint8_t encodeSRGB(float linear) {
    // One step of 1/16384 near black raises the result by about 0.2 of an 8-bit level (12.92 * 255
    // / 16384), so no dark level is skipped. The 16385th entry is needed because a value just
    // below 1 rounds up to index 16384.
    static const std::array<std::uint8_t, 16385> table = [] {
        std::array<std::uint8_t, 16385> t{};
        for (int i = 0; i <= 16384; ++i) {
            const double v = i / 16384.0;
            const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
            t[i] = std::uint8_t(std::lround(std::clamp(e, 0.0, 1.0) * 255));
        }
        return t;
    }();
    // The negated comparison also sends NaN to 0; converting NaN to an index would be undefined.
    // In range, 0.5 reads entry 8192, which holds 188.
    if (!(linear > 0)) return 0;
    if (linear >= 1) return 255;
    return table[std::size_t(linear * 16384 + 0.5f)];
}

// RGBA floats, or half floats as the RAW decoder gives them.
float channelValue(float value) { return value; }
float channelValue(std::uint16_t half) { return platform::image::halfToFloat(half); }

// Sample picks the channelValue overload, so both formats share one path. The input must hold four
// linear samples a pixel; the fourth is dropped and 255 written in its place.
template <typename Sample>
PhotoAssessment::Pixels encodedPixels(int width, int height, const Sample* rgba) {
    PhotoAssessment::Pixels out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    const std::size_t count = std::size_t(width) * height;
    for (std::size_t i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c) out.bytes[i * 4 + c] = encodeSRGB(channelValue(rgba[i * 4 + c]));
        out.bytes[i * 4 + 3] = 255;
    }
    return out;
}

// The whole file in one read of its size; nothing when it cannot be read.
FileBytes readFile(const std::filesystem::path& url) {
    // Only file system errors become an empty result; a std::bad_alloc passes through to measure,
    // which reports it as a Failure.
    try {
        return readWholeFile(url);
    } catch (const std::filesystem::filesystem_error&) {
        return nullptr;
    }
}

// A bitmap decoded no larger than needed for the analysis size (the codec reduces where it can).
std::optional<PhotoAssessment::Pixels> decodeBitmapForAnalysis(const std::vector<std::uint8_t>& bytes) {
    const auto size = platform::codecs::bitmapSize(bytes);
    if (!size) return std::nullopt;
    platform::codecs::BitmapDecodeOptions options;
    options.extendedRange = false;
    const int longest = std::max((*size)[0], (*size)[1]);
    // Never above 1, so small images are not enlarged: a long edge of 6000 gives about 0.17, one
    // of 800 gives 1. The decoder need not hit the size exactly, since analysisPixels does the
    // final resize.
    options.reductionLimit = longest > 0 ? std::min(1.0, double(PhotoAssessment::analysisLongEdge) / longest) : 1;
    auto bitmap = platform::codecs::decodeBitmap(bytes, options);
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0) return std::nullopt;
    return encodedPixels(bitmap->width, bitmap->height, bitmap->pixels.data());
}

// The RAW file's embedded preview, orientation applied; nothing when it has none we can read.
std::optional<PhotoAssessment::Pixels> embeddedPreview(const std::vector<std::uint8_t>& bytes) {
    const auto preview = EmbeddedPreview::of(bytes);
    if (!preview) return std::nullopt;
    std::optional<PhotoAssessment::Pixels> pixels;
    if (!preview->jpeg.empty()) {
        pixels = decodeBitmapForAnalysis(preview->jpeg);
    } else {
        // Without a JPEG the preview is bare RGB, three bytes a pixel. Filling with 255 first
        // leaves every fourth byte set after the copy.
        PhotoAssessment::Pixels p{preview->width, preview->height,
                                  std::vector<std::uint8_t>(std::size_t(preview->width) * preview->height * 4, 255)};
        for (std::size_t i = 0; i < std::size_t(preview->width) * preview->height; ++i) {
            std::copy_n(&preview->rgb[i * 3], 3, &p.bytes[i * 4]);
        }
        pixels = std::move(p);
    }
    if (!pixels) return std::nullopt;
    // Turned here because the views handed to the detectors carry only data, size and row stride,
    // no orientation.
    pixels->bytes = flipped(pixels->bytes, pixels->width, pixels->height, 4, preview->flip);
    return pixels;
}

// A quick decode of the sensor data, no larger than the analysis size.
std::optional<PhotoAssessment::Pixels> draftDecode(const FileBytes& bytes) {
    auto decoder = platform::raw::RAWDecoder::make(bytes);
    if (!decoder) return std::nullopt;
    const auto native = decoder->nativeSize();
    const int longest = std::max(native.width, native.height);
    if (longest <= 0) return std::nullopt;
    // The lower bound of 0.01 takes over only when the long edge exceeds 102400 pixels; 6000
    // pixels give about 0.17.
    decoder->parameters.scaleFactor = std::clamp(double(PhotoAssessment::analysisLongEdge) / longest, 0.01, 1.0);
    decoder->parameters.draftMode = true;
    decoder->parameters.extendedDynamicRangeAmount = 0;
    auto image = decoder->takeOutputImage();
    if (!image || image->width <= 0 || image->height <= 0) return std::nullopt;
    return encodedPixels(image->width, image->height, image->pixels.data());
}

// The inverse of encodeSRGB for the 256 byte levels, so that measureExposure averages light and
// not encoded values: level 128 maps to about 0.216.
const std::array<double, 256>& linearTable() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            t[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table;
}

} // namespace

// Also the search list of aspectFromRawValue: an aspect missing here could not be read back from
// its text.
const std::vector<PhotoAssessment::Aspect>& PhotoAssessment::allAspects() {
    static const std::vector<Aspect> all{Aspect::sharpness, Aspect::exposure, Aspect::faces, Aspect::duplicates};
    return all;
}

std::string PhotoAssessment::rawValue(Aspect aspect) {
    switch (aspect) {
    case Aspect::sharpness: return "sharpness";
    case Aspect::exposure: return "exposure";
    case Aspect::faces: return "faces";
    case Aspect::duplicates: return "duplicates";
    }
    return {};
}

std::optional<PhotoAssessment::Aspect> PhotoAssessment::aspectFromRawValue(const std::string& text) {
    for (Aspect aspect : allAspects()) {
        if (rawValue(aspect) == text) return aspect;
    }
    return std::nullopt;
}

// Unknown until setRelativeSharpness has run on a group holding this photo. With a group best of
// 200, a photo at 90 has 0.45 and is softer; one at exactly 0.5 is not.
std::optional<bool> PhotoAssessment::Sharpness::softerThanGroup() const {
    if (!relativeToGroupBest) return std::nullopt;
    return *relativeToGroupBest < softerThanGroupBelow;
}

// The base class is initialized before the members, so it copies the message before the member
// moves it away.
PhotoAssessment::Failure::Failure(std::filesystem::path url, std::string message)
    : std::runtime_error(message), url(std::move(url)), message(std::move(message)) {}

// The detectors are static too, because the returned Vision holds only pointers to them. The face
// detector gets the same 48 pixel minimum that detectFaces applies before judging eyes.
const PhotoAssessment::Vision& PhotoAssessment::Vision::standard() {
    static const platform::vision::HaarFaceDetector faces{int(minimumFaceWidthForEyes)};
    static const platform::vision::CompactFeaturePrinter prints;
    static const Vision vision{&faces, &prints};
    return vision;
}

// Missing paths, folders and empty files give nothing instead of throwing. A RAW file tries its
// preview first and the slower sensor decode only when the preview is absent or too small.
std::optional<PhotoAssessment::SourceImage> PhotoAssessment::loadSourceImage(const std::filesystem::path& url) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(url, error)) return std::nullopt;
    const auto bytes = readFile(url);
    if (!bytes || bytes->empty()) return std::nullopt;
    if (CoreImageRAWEngine::isRAW(url)) {
        // The limit lies below 1024, so a preview of 960 pixels is accepted and measured at 960,
        // as analysisPixels never enlarges. A 160 pixel thumbnail falls through to draftDecode.
        if (auto preview = embeddedPreview(*bytes); preview && std::max(preview->width, preview->height) >= 900) {
            return SourceImage{std::move(*preview), "embedded_preview"};
        }
        if (auto decoded = draftDecode(bytes)) return SourceImage{std::move(*decoded), "raw_decode"};
        return std::nullopt;
    }
    if (auto decoded = decodeBitmapForAnalysis(*bytes)) return SourceImage{std::move(*decoded), "image"};
    return std::nullopt;
}

// 6000 x 4000 becomes 1024 x 683. The lower bounds of 1 avoid a division by zero and keep a very
// thin panorama from rounding to no rows.
PhotoAssessment::Pixels PhotoAssessment::analysisPixels(const Pixels& image) {
    const int longest = std::max({image.width, image.height, 1});
    const double scale = std::min(double(analysisLongEdge) / longest, 1.0);
    const int width = std::max(1, int(std::lround(image.width * scale)));
    const int height = std::max(1, int(std::lround(image.height * scale)));
    if (width == image.width && height == image.height) return image;
    const platform::vision::RGBA8View view{image.bytes.data(), image.width, image.height, std::size_t(image.width) * 4};
    auto bytes = platform::vision::resizedRGBX8(view, width, height);
    if (bytes.empty()) throw std::bad_alloc();
    return Pixels{width, height, std::move(bytes)};
}

// Smooths the luma with a 1-2-1 kernel in both directions to damp noise, then takes the variance
// of the Laplacian over the whole image and in a 12 x 12 grid of tiles. The tiles let a sharp
// subject on a soft background still count as sharp.
PhotoAssessment::Sharpness PhotoAssessment::measureSharpness(int width, int height, const std::uint8_t* pixels) {
    if (width < 8 || height < 8) return Sharpness{0, 0, 0, true, std::nullopt};
    const std::size_t count = std::size_t(width) * height;
    std::vector<float> luma(count), smooth(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = pixels + i * 4;
        luma[i] = (0.2126f * p[0] + 0.7152f * p[1]) + 0.0722f * p[2];
    }
    for (int y = 0; y < height; ++y) {
        const float* row = &luma[std::size_t(y) * width];
        float* out = &smooth[std::size_t(y) * width];
        for (int x = 0; x < width; ++x) {
            const float left = row[x > 0 ? x - 1 : x], right = row[x < width - 1 ? x + 1 : x];
            out[x] = (2 * row[x] + left + right) * 0.25f;
        }
    }
    // The vertical pass writes back into luma, which is free once smooth holds the horizontal
    // result. Edge pixels stand in for their missing neighbours.
    for (int y = 0; y < height; ++y) {
        const float* up = &smooth[std::size_t(y > 0 ? y - 1 : y) * width];
        const float* row = &smooth[std::size_t(y) * width];
        const float* down = &smooth[std::size_t(y < height - 1 ? y + 1 : y) * width];
        float* out = &luma[std::size_t(y) * width];
        for (int x = 0; x < width; ++x) out[x] = (2 * row[x] + up[x] + down[x]) * 0.25f;
    }
    std::array<double, 144> sums{}, squares{}, counts{};
    // The outermost pixels are skipped because the Laplacian reads all four neighbours.
    for (int y = 1; y < height - 1; ++y) {
        const float* row = &luma[std::size_t(y) * width];
        const int tileRow = std::min(12 * y / height, 11);
        for (int x = 1; x < width - 1; ++x) {
            const double l = double(4 * row[x] - row[x - 1] - row[x + 1] - row[x - width] - row[x + width]);
            const int tile = tileRow * 12 + std::min(12 * x / width, 11);
            sums[tile] += l;
            squares[tile] += l * l;
            counts[tile] += 1;
        }
    }
    // Mean of squares minus squared mean; rounding can push that slightly below 0 on flat areas,
    // hence the clamp.
    const auto variance = [](double n, double s, double q) {
        if (n <= 1) return 0.0;
        return std::max(q / n - (s / n) * (s / n), 0.0);
    };
    double n = 0, s = 0, q = 0;
    std::vector<double> tiles;
    for (int t = 0; t < 144; ++t) {
        n += counts[t];
        s += sums[t];
        q += squares[t];
        if (counts[t] > 1) tiles.push_back(variance(counts[t], sums[t], squares[t]));
    }
    Sharpness result;
    result.laplacianVariance = variance(n, s, q);
    // Happens for tiny images: at 8 x 8 no tile receives more than one sample, so the whole
    // image's variance stands in.
    if (tiles.empty()) {
        result.localLaplacianVariance = result.laplacianVariance;
    } else {
        std::sort(tiles.begin(), tiles.end());
        const std::size_t k = tiles.size();
        // The 95th percentile, not the maximum, so a few extreme tiles do not decide: with all 144
        // tiles, 143 * 0.95 = 135.85 rounds to index 136, leaving seven tiles above it.
        const std::size_t at = std::min(k - 1, std::size_t(std::lround(double(k - 1) * 0.95)));
        result.localLaplacianVariance = tiles[at];
    }
    result.score = sharpnessScore(result.localLaplacianVariance);
    result.likelyBlurry = result.localLaplacianVariance < blurryBelow;
    return result;
}

// Logarithmic scale where a variance of 5 or less gives 0 and 500 or more gives 100, the divisor
// being ln 100. A variance of 50 gives 50, and the blurry limit of 15 gives 24.
int PhotoAssessment::sharpnessScore(double localVariance) {
    const double x = std::log(std::max(localVariance, 1e-9) / 5) / 4.605170185988092;
    if (!(x > 0)) return 0;
    return int(std::lround(100 * std::min(x, 1.0)));
}

PhotoAssessment::Exposure PhotoAssessment::measureExposure(int width, int height, const std::uint8_t* pixels) {
    const auto& lin = linearTable();
    const std::size_t count = std::size_t(std::max(width, 0)) * std::max(height, 0);
    double sum = 0;
    std::size_t highlights = 0, shadows = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = pixels + i * 4;
        // The brightest channel decides, so pure red counts as a clipped highlight, while a shadow
        // needs all three channels at 5 or below.
        const int m = std::max({p[0], p[1], p[2]});
        if (m >= 250) ++highlights;
        else if (m <= 5) ++shadows;
        const double y = 0.2126 * lin[p[0]] + 0.7152 * lin[p[1]] + 0.0722 * lin[p[2]];
        // The floor keeps black from giving minus infinity; a black pixel contributes -10.
        sum += std::log2(std::max(y, 1.0 / 1024));
    }
    Exposure e;
    if (count == 0) return e;
    const double n = double(count);
    // A uniform linear luminance of 0.18 gives 0 EV. All black gives about -7.5 and all white
    // about +2.5, both past their limits.
    e.evOffset = sum / n + 2.473931188332412;
    e.highlightClipPercent = highlights / n * 100;
    e.shadowClipPercent = shadows / n * 100;
    e.likelyUnderexposed = e.evOffset < underexposedBelowEV || e.shadowClipPercent > underexposedClipPercent;
    e.likelyOverexposed = e.evOffset > overexposedAboveEV || e.highlightClipPercent > overexposedClipPercent;
    return e;
}

std::optional<double> PhotoAssessment::eyeOpenness(const std::vector<platform::vision::ContourPoint>& points) {
    const auto span = platform::vision::contourSpan(points);
    if (!span) return std::nullopt;
    return span->openness();
}

std::vector<PhotoAssessment::Face> PhotoAssessment::detectFaces(const Pixels& image,
                                                                const platform::vision::FaceDetecting& detector) {
    const platform::vision::RGBA8View view{image.bytes.data(), image.width, image.height, std::size_t(image.width) * 4};
    std::vector<Face> faces;
    for (const auto& found : detector.detectFaces(view)) {
        Face face;
        face.x = found.x;
        // The detector measures y from the bottom edge, Face from the top: y 0.6 with height 0.3
        // becomes 0.1.
        face.y = 1 - (found.y + found.height);
        face.width = found.width;
        face.height = found.height;
        face.captureQuality = found.captureQuality;
        // A tolerance for the fraction's rounding: a face of 48 pixels counts as 48.
        if (found.width * image.width >= minimumFaceWidthForEyes - 1e-6 && found.hasLandmarks) {
            face.leftEyeOpenness = eyeOpenness(found.leftEye);
            face.rightEyeOpenness = eyeOpenness(found.rightEye);
            // Stays unset unless both eyes were measured. Both must be below 0.18, so a wink of
            // 0.1 and 0.3 is not closed.
            if (face.leftEyeOpenness && face.rightEyeOpenness) {
                face.eyesClosed = *face.leftEyeOpenness < eyeClosedBelow && *face.rightEyeOpenness < eyeClosedBelow;
            }
        }
        faces.push_back(face);
    }
    return faces;
}

// Shrinks to 224 pixels on the long edge, truncating where analysisPixels rounds: 1024 x 681
// becomes 224 x 148. If the resize fails, the full analysis image is used instead.
std::optional<PhotoAssessment::FeaturePrint> PhotoAssessment::makeFeaturePrint(const Pixels& image,
                                                                               const platform::vision::FeaturePrinting& printer) {
    const platform::vision::RGBA8View view{image.bytes.data(), image.width, image.height, std::size_t(image.width) * 4};
    const double scale = 224.0 / std::max({image.width, image.height, 1});
    if (scale >= 1) return printer.makeFeaturePrint(view);
    const int width = std::max(1, int(image.width * scale));
    const int height = std::max(1, int(image.height * scale));
    const auto small = platform::vision::resizedRGBX8(view, width, height);
    if (small.empty()) return printer.makeFeaturePrint(view);
    return printer.makeFeaturePrint({small.data(), width, height, std::size_t(width) * 4});
}

PhotoAssessment::Outcome PhotoAssessment::measure(const std::filesystem::path& url, const std::set<Aspect>& aspects,
                                                  const Vision& vision) {
    try {
        auto loaded = loadSourceImage(url);
        if (!loaded) return Failure(url, unreadable);
        Measurement m;
        m.url = url;
        m.source = loaded->source;
        const Pixels pixels = analysisPixels(loaded->image);
        // Frees the decoded source before the aspects allocate buffers of their own.
        loaded.reset();
        m.width = pixels.width;
        m.height = pixels.height;
        if (aspects.count(Aspect::sharpness)) m.sharpness = measureSharpness(pixels.width, pixels.height, pixels.bytes.data());
        if (aspects.count(Aspect::exposure)) m.exposure = measureExposure(pixels.width, pixels.height, pixels.bytes.data());
        // Without a detector the field stays unset, which differs from an empty list, meaning that
        // no face was found.
        if (aspects.count(Aspect::faces) && vision.faces) m.faces = detectFaces(pixels, *vision.faces);
        if (aspects.count(Aspect::duplicates) && vision.prints) m.featurePrint = makeFeaturePrint(pixels, *vision.prints);
        return m;
    } catch (const std::bad_alloc&) {
        // No buffer to measure: reporting a black photo would call it blurry and underexposed.
        return Failure(url, unreadable);
    }
}

} // namespace tessaly
