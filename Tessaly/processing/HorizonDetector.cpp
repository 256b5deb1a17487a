/*
 * Finds the angle that levels a horizon by handing 8-bit sRGB pixels to the vision layer and
 * turning its radians into a correction in degrees. The refined variant renders the picture
 * straightened by the first angle and measures what tilt is left. Bitmaps in other formats pass
 * through a float image of working values on the way.
 */
#include "Tessaly/processing/HorizonDetector.h"

#include <numbers>
#include <vector>

#include "Tessaly/render/ColorSpaces.h"
#include "Tessaly/render/GeometryStage.h"
#include "Tessaly/render/RenderContext.h"
#include "platform/image/Image.h"
#include "platform/vision/HorizonDetection.h"

namespace tessaly {
namespace {

using platform::image::BitmapImage;
using platform::image::Image;

// Rejects empty bitmaps and buffers shorter than their rows claim, before their bytes are read.
bool hasPixels(const BitmapImage& bitmap) {
    return bitmap.width > 0 && bitmap.height > 0 && bitmap.bytesPerRow > 0 &&
           bitmap.bytes.size() >= bitmap.bytesPerRow * std::size_t(bitmap.height);
}

// The bitmap as an image of working values (its colour space decoded; sRGB when it names none).
Image imageOf(const BitmapImage& bitmap) {
    const auto& space = bitmap.colorSpace ? *bitmap.colorSpace : ColorSpaces::sRGB();
    std::vector<float> pixels(std::size_t(bitmap.width) * std::size_t(bitmap.height) * 4);
    for (std::int64_t y = 0; y < bitmap.height; ++y) {
        float* row = pixels.data() + std::size_t(y) * std::size_t(bitmap.width) * 4;
        for (std::int64_t x = 0; x < bitmap.width; ++x)
            for (int c = 0; c < 4; ++c) row[x * 4 + c] = bitmap.component(x, y, c);
        space.convertToWorking(row, std::size_t(bitmap.width));
    }
    return Image::fromRGBAFloat(bitmap.width, bitmap.height, std::move(pixels));
}

// 8-bit sRGB pixels the vision layer reads; the bitmap's own when it has that form.
BitmapImage sRGB8(const BitmapImage& bitmap) {
    const Image image = imageOf(bitmap);
    return RenderContext::shared()->context().createBitmap(image, image.extent(), platform::image::PixelFormat::RGBA8,
                                                           &ColorSpaces::sRGB());
}

} // namespace

std::optional<double> HorizonDetector::observedAngle(const BitmapImage& image) {
    if (!hasPixels(image)) return std::nullopt;
    // The colour space is compared by address, so an equal space held in another object takes the
    // conversion path.
    const bool isSRGB8 = image.format == platform::image::PixelFormat::RGBA8 &&
                         (!image.colorSpace || image.colorSpace == &ColorSpaces::sRGB());
    // Holds the converted pixels until the call below returns, since the vision layer is given a
    // pointer into them.
    const BitmapImage converted = isSRGB8 ? BitmapImage{} : sRGB8(image);
    const BitmapImage& pixels = isSRGB8 ? image : converted;
    return platform::vision::horizonAngle(
        {pixels.bytes.data(), int(pixels.width), int(pixels.height), pixels.bytesPerRow});
}

std::optional<double> HorizonDetector::straightenAngle(const BitmapImage& image, const Measurement& measure) {
    const auto angle = measure(image);
    if (!angle) return std::nullopt;
    // An observed 0.1 radians becomes about -5.73 degrees.
    return *angle * -180 / std::numbers::pi;
}

std::optional<double> HorizonDetector::refinedStraightenAngle(const BitmapImage& image, const Measurement& measure) {
    const auto first = straightenAngle(image, measure);
    if (!first) return std::nullopt;
    BitmapImage straightened;
    try {
        // Turns the full-precision image, not an 8-bit copy. Only the rendering sits inside the
        // try, so errors of either measurement still reach the caller.
        const Image turned = GeometryStage::straighten(imageOf(image), *first);
        straightened = RenderContext::shared()->context().createBitmap(
            turned, turned.extent(), platform::image::PixelFormat::RGBA8, &ColorSpaces::sRGB());
    } catch (const std::exception&) {
        return first;
    }
    const auto second = straightenAngle(straightened, measure);
    // The second angle is what remained after the first turn: 3 degrees followed by 0.4 gives 3.4.
    return second ? *first + *second : *first;
}

} // namespace tessaly
