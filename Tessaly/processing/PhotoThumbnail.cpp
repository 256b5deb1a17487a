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

// The most of one file a thumbnail reads. A larger photo-named file is refused unread: the
// library asks for every such file of a folder, several at once, and no camera or scanner
// writes a photo this large.
constexpr std::int64_t maximumFileBytes = std::int64_t(1) << 30;
// Read first: enough to tell a bitmap's format, and where cameras keep a RAW file's preview.
constexpr std::size_t formatBytes = std::size_t(64) << 10;
constexpr std::size_t previewBytes = std::size_t(16) << 20;

// A regular photo file read from its start, only as far as asked. Opened without blocking, so
// a FIFO or a device at the path never holds the caller; the type is checked on what was opened.
class PhotoFile {
public:
    explicit PhotoFile(const std::filesystem::path& url)
        : fd_(::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {
        struct stat status {};
        if (fd_ >= 0 && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= maximumFileBytes)
            stated_ = std::size_t(std::max<off_t>(status.st_size, 0));
    }
    ~PhotoFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    PhotoFile(const PhotoFile&) = delete;
    PhotoFile& operator=(const PhotoFile&) = delete;

    // A regular file no larger than a thumbnail reads.
    bool isReadable() const { return stated_.has_value(); }

    // Reads on until `count` bytes are held or the file ends. False when a read fails or the
    // file grew past the limit.
    bool readUpTo(std::size_t count) {
        if (!stated_) return false;
        count = std::min(count, std::size_t(maximumFileBytes) + 1);
        const std::size_t direct = std::min(count, *stated_);
        // Reserved at once, so reading on never copies what is held.
        bytes_.reserve(direct);
        while (!atEnd_ && bytes_.size() < count) {
            const std::size_t held = bytes_.size();
            ssize_t n = 0;
            if (held < direct) {
                bytes_.resize(direct);
                n = ::read(fd_, bytes_.data() + held, direct - held);
                bytes_.resize(held + std::size_t(std::max<ssize_t>(n, 0)));
            } else {
                // Past the stated size: a file that grew, or the probe for its end.
                std::uint8_t piece[1 << 12];
                n = ::read(fd_, piece, std::min(sizeof piece, count - held));
                if (n > 0) bytes_.insert(bytes_.end(), piece, piece + n);
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            atEnd_ = n == 0;
        }
        return bytes_.size() <= std::size_t(maximumFileBytes);
    }
    bool readAll() { return readUpTo(std::size_t(maximumFileBytes) + 1) && atEnd_; }

    bool atEnd() const { return atEnd_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> takeBytes() { return std::move(bytes_); }

private:
    int fd_;
    std::optional<std::size_t> stated_;
    std::vector<std::uint8_t> bytes_;
    bool atEnd_ = false;
};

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
std::optional<Image> draftDecode(std::vector<std::uint8_t> bytes, int maxPixelSize) {
    auto decoder = platform::raw::RAWDecoder::make(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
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

// A RAW file's embedded preview, read from its first bytes when it lies there; else the whole
// file's preview or its sensor data.
std::optional<Image> rawPicture(PhotoFile& file, int maxPixelSize) {
    if (!file.readUpTo(previewBytes) || file.bytes().empty()) return std::nullopt;
    if (!file.atEnd()) {
        if (auto image = embeddedPreview(file.bytes(), maxPixelSize)) return image;
    }
    if (!file.readAll()) return std::nullopt;
    if (auto image = embeddedPreview(file.bytes(), maxPixelSize)) return image;
    return draftDecode(file.takeBytes(), maxPixelSize);
}

// A bitmap photo, read whole only once its first bytes name a format the readers know.
std::optional<Image> bitmapPicture(PhotoFile& file, int maxPixelSize) {
    if (!file.readUpTo(formatBytes)) return std::nullopt;
    if (!platform::codecs::sniffFormat(file.bytes().data(), file.bytes().size())) return std::nullopt;
    if (!file.readAll()) return std::nullopt;
    return decodedBitmap(file.bytes(), maxPixelSize);
}

// An 8-bit sRGB bitmap of the picture whose long side is at most maxPixelSize.
std::optional<platform::image::BitmapImage> scaledBitmap(Image image, int maxPixelSize) {
    const auto extent = image.extent();
    const double scale = std::min(1.0, maxPixelSize / std::max(extent.width, extent.height));
    if (scale < 1) {
        auto scaled = platform::image::lanczosScaleTransform(image, scale, 1);
        if (!scaled) return std::nullopt;
        // Lanczos rounds outwards; the long side must not pass the limit.
        image = scaled->cropped({0, 0, std::min(scaled->extent().width, double(maxPixelSize)),
                                 std::min(scaled->extent().height, double(maxPixelSize))});
    }
    return RenderContext::shared()->context().createBitmap(image, image.extent(), platform::image::PixelFormat::RGBA8,
                                                           &ColorSpaces::sRGB());
}

} // namespace

std::optional<platform::image::BitmapImage> PhotoProcessor::thumbnail(const Path& url, int maxPixelSize) {
    if (maxPixelSize <= 0) return std::nullopt;
    try {
        PhotoFile file(url);
        if (!file.isReadable()) return std::nullopt;
        auto image = CoreImageRAWEngine::isRAW(url) ? rawPicture(file, maxPixelSize) : bitmapPicture(file, maxPixelSize);
        if (!image) return std::nullopt;
        return scaledBitmap(std::move(*image), maxPixelSize);
    } catch (...) {
        // A file that cannot be read or drawn has no thumbnail.
        return std::nullopt;
    }
}

} // namespace tessaly
