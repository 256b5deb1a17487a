/*
 * Turns a bitmap into grey mattes for its subject and its sky. Both paths first bring the pixels
 * to 8-bit sRGB, copying only when the bitmap is in another form. The subject comes from a
 * foreground mask, tried again on a darkened copy when the first try finds nothing. The sky is
 * segmented on a small copy, then multiplied by the inverse of the subject matte resampled to the
 * same grid, so foreground objects do not count as sky. An absent result means that nothing usable
 * was found or the input had no pixels.
 */
#include "Tessaly/render/VisionSegmentationProvider.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Tessaly/render/SkySegmenter.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/Context.h"
#include "platform/vision/ForegroundMask.h"

namespace tessaly {

using platform::image::BitmapImage;
using platform::image::ColorSpace;
using platform::image::Image;

namespace {

// Upper bound for the longer side of the copy that is segmented; smaller images are not enlarged
// to reach it.
constexpr int skyLongEdge = 384;

// A bitmap without a colour space counts as sRGB. Spaces are compared by address, so only the
// shared sRGB object matches.
bool isSRGB8(const BitmapImage& bitmap) {
    return bitmap.format == platform::image::PixelFormat::RGBA8 &&
           (!bitmap.colorSpace || bitmap.colorSpace == &ColorSpace::sRGB());
}

// The bitmap converted to 8-bit sRGB RGBA through the working space.
BitmapImage convertedToSRGB8(const BitmapImage& bitmap) {
    // Tested apart from the pixel format: an sRGB bitmap in another format needs only its
    // components requantised, not the trip through the working space.
    const bool sRGB = !bitmap.colorSpace || bitmap.colorSpace == &ColorSpace::sRGB();
    BitmapImage out{bitmap.width, bitmap.height, platform::image::PixelFormat::RGBA8, &ColorSpace::sRGB(),
                    std::size_t(bitmap.width) * 4, {}};
    out.bytes.resize(out.bytesPerRow * std::size_t(bitmap.height));
    std::vector<float> row(std::size_t(bitmap.width) * 4);
    for (std::int64_t y = 0; y < bitmap.height; ++y) {
        for (std::int64_t x = 0; x < bitmap.width; ++x)
            for (int c = 0; c < 4; ++c) row[std::size_t(x) * 4 + c] = bitmap.component(x, y, c);
        if (!sRGB) {
            bitmap.colorSpace->convertToWorking(row.data(), std::size_t(bitmap.width));
            ColorSpace::sRGB().convertFromWorking(row.data(), std::size_t(bitmap.width));
        }
        std::uint8_t* target = out.bytes.data() + std::size_t(y) * out.bytesPerRow;
        // Clamping comes before the cast because conversion can leave values outside 0 to 1, which
        // would not fit a byte. Alpha is quantised along with the colours.
        for (std::size_t i = 0; i < row.size(); ++i)
            target[i] = std::uint8_t(std::lround(std::clamp(row[i], 0.0f, 1.0f) * 255.0f));
    }
    return out;
}

// 8-bit sRGB pixels of the bitmap: its own when it has them, else a converted copy kept here.
struct SRGB8Pixels {
    BitmapImage converted;
    // Points at the caller's bitmap or at the converted member, so the caller's bitmap must
    // outlive this object.
    const BitmapImage* source;
    explicit SRGB8Pixels(const BitmapImage& bitmap)
        : converted(isSRGB8(bitmap) ? BitmapImage{} : convertedToSRGB8(bitmap)),
          source(isSRGB8(bitmap) ? &bitmap : &converted) {}
    // A copy's source would still point at the first object's converted member, and dangle once
    // that object is gone.
    SRGB8Pixels(const SRGB8Pixels&) = delete;
    // The view borrows the bytes. Callers here build it from a temporary inside the call's
    // argument list, which lives until the full expression ends.
    platform::vision::RGBA8View view() const {
        return {source->bytes.data(), int(source->width), int(source->height), source->bytesPerRow};
    }
};

// Checks the stated size against the bytes actually held, so later row loops do not start from an
// empty or truncated buffer.
bool hasPixels(const BitmapImage& bitmap) {
    return bitmap.width > 0 && bitmap.height > 0 && bitmap.bytesPerRow > 0 &&
           bitmap.bytes.size() >= bitmap.bytesPerRow * std::size_t(bitmap.height);
}

// The matte as a grey image of its size, values without colour management.
Image matteImage(const platform::vision::Matte& matte) {
    const std::size_t n = matte.values.size();
    std::vector<float> pixels(4 * n);
    for (std::size_t i = 0; i < n; ++i) {
        // The value is repeated in all three colours, and sampleMatte later reads back only red.
        // Alpha is 1, so premultiplying cannot change the values.
        pixels[4 * i] = pixels[4 * i + 1] = pixels[4 * i + 2] = matte.values[i];
        pixels[4 * i + 3] = 1;
    }
    return Image::fromRGBAFloat(matte.width, matte.height, std::move(pixels));
}

std::optional<Image> foregroundMask(const BitmapImage& bitmap) {
    if (!hasPixels(bitmap)) return std::nullopt;
    const auto matte = platform::vision::foregroundMask(SRGB8Pixels(bitmap).view());
    if (!matte) return std::nullopt;
    return matteImage(*matte);
}

// A copy with mid-tones darkened (linear values to the power 1.6), so subjects lost in bright
// haze stand out on a second try. On 8-bit sRGB pixels that is one table of 256 entries.
std::optional<BitmapImage> gammaAdjustedCopy(const BitmapImage& bitmap) {
    if (!hasPixels(bitmap)) return std::nullopt;
    BitmapImage copy = isSRGB8(bitmap) ? bitmap : convertedToSRGB8(bitmap);
    std::array<std::uint8_t, 256> table;
    for (int v = 0; v < 256; ++v) {
        // The power applies to linear light, so each byte is decoded, darkened and encoded again:
        // 128 is about 0.216 linear, becomes about 0.086 and ends as 83. 0 and 255 stay as they
        // are.
        const float linear = platform::image::sRGBDecode(float(v) / 255.0f);
        const float darkened = platform::image::sRGBEncode(std::pow(linear, 1.6f));
        table[std::size_t(v)] = std::uint8_t(std::lround(std::clamp(darkened, 0.0f, 1.0f) * 255.0f));
    }
    for (std::int64_t y = 0; y < copy.height; ++y) {
        std::uint8_t* row = copy.bytes.data() + std::size_t(y) * copy.bytesPerRow;
        // Only the three colours go through the table; alpha is left alone.
        for (std::int64_t x = 0; x < copy.width; ++x)
            for (int c = 0; c < 3; ++c) row[x * 4 + c] = table[row[x * 4 + c]];
    }
    return copy;
}

// The matte scaled to width x height, its grey values read without colour management, top row
// first, clamped to 0...1.
std::optional<std::vector<float>> sampleMatte(const Image& matte, int width, int height) {
    const auto extent = matte.extent();
    // Written as negated comparisons so that a NaN size is refused too, before it becomes a
    // divisor below.
    if (!(extent.width > 0) || !(extent.height > 0) || extent.isInfinite()) return std::nullopt;
    // Moved to the origin first, since the render below reads the rectangle starting at 0, 0. Each
    // axis has its own factor because rounding the target size can shift the proportions slightly.
    const Image scaled = matte.translatedToOrigin().transformed(
        platform::image::AffineTransform::scale(width / extent.width, height / extent.height),
        platform::image::Sampling::highQuality);
    platform::image::Context::Options options;
    options.name = "segmentation";
    std::vector<float> rgba;
    try {
        rgba = platform::image::Context(options).renderFloat(scaled, {0, 0, width, height});
    } catch (const platform::image::RenderFailure&) {
        return std::nullopt;
    }
    // Guards the indexing below against a render that returned fewer than four floats per pixel.
    if (rgba.size() < std::size_t(width) * std::size_t(height) * 4) return std::nullopt;
    std::vector<float> values(std::size_t(width) * std::size_t(height));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float v = rgba[4 * i];
        // NaN fails the comparison and becomes 0, so it cannot spread into the sky values.
        values[i] = v > 0 ? std::min(v, 1.0f) : 0.0f;
    }
    return values;
}

// The darkened copy is made only after the first try finds nothing, so the usual case pays for one
// mask.
std::optional<Image> subjectOrDarkenedSubject(const BitmapImage& bitmap) {
    if (auto mask = foregroundMask(bitmap)) return mask;
    if (auto copy = gammaAdjustedCopy(bitmap)) return foregroundMask(*copy);
    return std::nullopt;
}

} // namespace

std::optional<Image> VisionSegmentationProvider::subjectMatte(const BitmapImage& image) const {
    return subjectOrDarkenedSubject(image);
}

std::optional<Image> VisionSegmentationProvider::skyMatte(const BitmapImage& image) const {
    if (!hasPixels(image)) return std::nullopt;
    // An image of 3072 x 2048 gives s = 0.125 and a grid of 384 x 256. The floor of 8 keeps very
    // narrow images from shrinking to nothing: 3072 x 40 would give a height of 5 and gets 8.
    const double s = std::min(1.0, double(skyLongEdge) / double(std::max(image.width, image.height)));
    const int w = std::max(8, int(double(image.width) * s)), h = std::max(8, int(double(image.height) * s));

    std::vector<float> pixels = platform::vision::resampledRGBA(SRGB8Pixels(image).view(), w, h);
    if (pixels.empty()) return std::nullopt;
    for (std::size_t i = 0; i < pixels.size(); i += 4) // the drawing context holds premultiplied colour
        for (int c = 0; c < 3; ++c) pixels[i + c] *= pixels[i + 3];

    std::vector<float> sky = SkySegmenter::segment(pixels, w, h);

    std::optional<Image> subject;
    try {
        // Uses the full bitmap, not the reduced copy; sampleMatte then brings the matte to w x h
        // so that index i means the same pixel in both arrays. A sky value of 0.9 under a subject
        // value of 0.25 becomes 0.675.
        subject = subjectOrDarkenedSubject(image);
    } catch (const std::exception&) {
        // Without a subject nothing is cut out of the sky.
    }
    if (subject)
        if (const auto values = sampleMatte(*subject, w, h))
            for (std::size_t i = 0; i < sky.size(); ++i) sky[i] *= 1 - (*values)[i];

    // Tested after the subject is cut out, so a sky lying wholly behind the subject also gives
    // none. One value above 0.5 is enough to keep the matte; exactly 0.5 is not.
    if (std::none_of(sky.begin(), sky.end(), [](float v) { return v > 0.5f; })) return std::nullopt;
    return SkySegmenter::image(sky, w, h);
}

} // namespace tessaly
