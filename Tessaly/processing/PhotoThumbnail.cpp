// Thumbnails: quick upright pictures of photo files, never larger than asked.

#include "Tessaly/processing/PhotoProcessor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>

#include "Tessaly/processing/EmbeddedPreview.h"
#include "Tessaly/render/ColorSpaces.h"
#include "Tessaly/render/CoreImageRAWEngine.h"
#include "Tessaly/render/RenderContext.h"
#include "platform/codecs/BitmapDecoder.h"
#include "platform/image/Filters.h"
#include "platform/raw/RAWDecoder.h"

namespace tessaly {

namespace {

using platform::image::Image;

// The file's bytes when it is a regular file. Opened without blocking, so a FIFO or a device
// at the path never holds the caller; the type is checked on what was opened.
std::optional<std::vector<std::uint8_t>> readRegularFile(const std::filesystem::path& url) {
    const int fd = ::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> bytes;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        bytes.emplace();
        bytes->reserve(std::size_t(status.st_size));
        std::uint8_t chunk[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                bytes.reset();
                break;
            }
            if (n == 0) break;
            bytes->insert(bytes->end(), chunk, chunk + n);
        }
    }
    ::close(fd);
    return bytes;
}

// The reduction a reader may use so that the long edge still reaches maxPixelSize.
double reductionFor(int width, int height, int maxPixelSize) {
    const int longest = std::max(width, height);
    return longest > 0 ? std::min(1.0, double(maxPixelSize) / longest) : 1.0;
}

std::optional<Image> decodedBitmap(const std::vector<std::uint8_t>& bytes, int maxPixelSize) {
    const auto size = platform::codecs::bitmapSize(bytes);
    if (!size) return std::nullopt;
    platform::codecs::BitmapDecodeOptions options;
    options.reductionLimit = reductionFor((*size)[0], (*size)[1], maxPixelSize);
    options.extendedRange = false;
    auto bitmap = platform::codecs::decodeBitmap(bytes, options);
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0) return std::nullopt;
    return Image::fromRGBAFloat(bitmap->width, bitmap->height, std::move(bitmap->pixels));
}

// 8-bit sRGB to linear light.
float linearFromSRGB8(std::uint8_t value) {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            t[std::size_t(i)] = float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table[value];
}

// The preview a camera embeds in its RAW file, upright.
std::optional<Image> embeddedPreview(const std::vector<std::uint8_t>& bytes, int maxPixelSize) {
    const auto preview = EmbeddedPreview::of(bytes);
    if (!preview) return std::nullopt;
    std::optional<platform::codecs::Bitmap> bitmap;
    if (!preview->jpeg.empty()) {
        platform::codecs::BitmapDecodeOptions options;
        options.extendedRange = false;
        if (const auto size = platform::codecs::bitmapSize(preview->jpeg))
            options.reductionLimit = reductionFor((*size)[0], (*size)[1], maxPixelSize);
        bitmap = platform::codecs::decodeBitmap(preview->jpeg, options);
    } else {
        bitmap.emplace();
        bitmap->width = preview->width;
        bitmap->height = preview->height;
        bitmap->pixels.resize(std::size_t(preview->width) * preview->height * 4, 1.0f);
        for (std::size_t i = 0; i < std::size_t(preview->width) * preview->height; ++i)
            for (int c = 0; c < 3; ++c) bitmap->pixels[i * 4 + c] = linearFromSRGB8(preview->rgb[i * 3 + c]);
    }
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0) return std::nullopt;
    int width = bitmap->width, height = bitmap->height;
    auto pixels = flipped(bitmap->pixels, width, height, 4, preview->flip);
    return Image::fromRGBAFloat(width, height, std::move(pixels));
}

// The sensor data decoded no larger than needed, with the half-resolution demosaic when that
// still reaches the size.
std::optional<Image> draftDecode(const std::vector<std::uint8_t>& bytes, int maxPixelSize) {
    auto decoder = platform::raw::RAWDecoder::make(std::make_shared<const std::vector<std::uint8_t>>(bytes));
    if (!decoder) return std::nullopt;
    const auto native = decoder->nativeSize();
    const double scale = reductionFor(native.width, native.height, maxPixelSize);
    decoder->parameters.scaleFactor = std::clamp(scale, 0.01, 1.0);
    decoder->parameters.draftMode = scale <= 0.5;
    decoder->parameters.extendedDynamicRangeAmount = 0;
    auto image = decoder->takeOutputImage();
    if (!image || image->width <= 0 || image->height <= 0) return std::nullopt;
    return Image::fromRGBAHalf(image->width, image->height, std::move(image->pixels));
}

} // namespace

std::optional<platform::image::BitmapImage> PhotoProcessor::thumbnail(const Path& url, int maxPixelSize) {
    if (maxPixelSize <= 0) return std::nullopt;
    try {
        const auto bytes = readRegularFile(url);
        if (!bytes || bytes->empty()) return std::nullopt;
        std::optional<Image> image;
        if (CoreImageRAWEngine::isRAW(url)) {
            image = embeddedPreview(*bytes, maxPixelSize);
            if (!image) image = draftDecode(*bytes, maxPixelSize);
        } else {
            image = decodedBitmap(*bytes, maxPixelSize);
        }
        if (!image) return std::nullopt;
        const auto extent = image->extent();
        const double scale = std::min(1.0, maxPixelSize / std::max(extent.width, extent.height));
        if (scale < 1) {
            auto scaled = platform::image::lanczosScaleTransform(*image, scale, 1);
            if (!scaled) return std::nullopt;
            // Lanczos rounds outwards; the long side must not pass the limit.
            image = scaled->cropped({0, 0, std::min(scaled->extent().width, double(maxPixelSize)),
                                     std::min(scaled->extent().height, double(maxPixelSize))});
        }
        return RenderContext::shared()->context().createBitmap(*image, image->extent(),
                                                               platform::image::PixelFormat::RGBA8,
                                                               &ColorSpaces::sRGB());
    } catch (...) {
        // A file that cannot be read or drawn has no thumbnail.
        return std::nullopt;
    }
}

} // namespace tessaly
