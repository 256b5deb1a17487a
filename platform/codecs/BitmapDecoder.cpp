/*
 * Recognises a picture by its first bytes and turns it into upright RGBA floats in the working
 * space. Size queries and full decoding share one gate, which sniffs the format, reads the header
 * and applies the pixel limit, so an oversized picture is refused before its pixels are read.
 * Decoding then runs in a fixed order: the format's reader, colour conversion, orientation, and
 * the optional clip to 0...1.
 */
#include "platform/codecs/BitmapDecoder.h"

#include "platform/codecs/CodecDetail.h"

#include <algorithm>
#include <cstring>

namespace platform::codecs {

std::optional<BitmapFormat> sniffFormat(const std::uint8_t* data, std::size_t size) {
    if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff) {
        return BitmapFormat::jpeg;
    }
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) {
        return BitmapFormat::png;
    }
    // Both byte orders of classic TIFF (*) and of BigTIFF (+).
    if (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0 ||
                      std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0)) {
        return BitmapFormat::tiff;
    }
    // The first four bytes are the box's length, so they are not compared. Only the major brand at
    // offset 8 counts, not the compatible brands after it.
    if (size >= 12 && std::memcmp(data + 4, "ftyp", 4) == 0) {
        static const char* const brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif"};
        for (const char* brand : brands) {
            if (std::memcmp(data + 8, brand, 4) == 0) {
                return BitmapFormat::heif;
            }
        }
    }
    return std::nullopt;
}

namespace {

struct Readable {
    BitmapFormat format;
    detail::Header header;
};

// The format and header of a picture this decoder reads, within the pixel limit; else none.
std::optional<Readable> readable(const std::vector<std::uint8_t>& bytes) {
    const auto format = sniffFormat(bytes.data(), bytes.size());
    if (!format) {
        return std::nullopt;
    }
    const auto header = detail::readHeader(bytes, *format);
    if (!header || !detail::withinPixelLimit(header->width, header->height)) {
        return std::nullopt;
    }
    return Readable{*format, *header};
}

} // namespace

std::optional<Bitmap> decodeBitmap(const std::vector<std::uint8_t>& bytes, const BitmapDecodeOptions& options) {
    const auto picture = readable(bytes);
    if (!picture) {
        return std::nullopt;
    }
    // Only the JPEG reader takes the scale; the others decode at full size whatever the caller
    // allows.
    const double scale = std::clamp(options.reductionLimit, 0.01, 1.0);
    std::optional<detail::RawBitmap> raw;
    switch (picture->format) {
    case BitmapFormat::jpeg: raw = detail::readJPEG(bytes, scale); break;
    case BitmapFormat::png: raw = detail::readPNG(bytes); break;
    case BitmapFormat::tiff: raw = detail::readTIFF(bytes); break;
    case BitmapFormat::heif: raw = detail::readHEIF(bytes); break;
    }
    if (!raw || raw->width <= 0 || raw->height <= 0) {
        return std::nullopt;
    }
    auto converted = detail::toWorkingSpace(*raw);
    if (!converted) {
        return std::nullopt;
    }
    Bitmap bitmap;
    bitmap.width = raw->width;
    bitmap.height = raw->height;
    const int orientation = options.applyOrientation ? raw->orientation : 1;
    // Orientations 5 to 8 swap the axes: a stored 6000 x 4000 photo with orientation 6 reports a
    // full size of 4000 x 6000.
    const bool turned = orientation >= 5;
    bitmap.fullWidth = turned ? raw->fullHeight : raw->fullWidth;
    bitmap.fullHeight = turned ? raw->fullWidth : raw->fullHeight;
    // Frees the stored samples before orienting may need another buffer of floats. Everything
    // still needed from raw has been copied by now.
    raw.reset();
    // Width and height go in as stored and are passed by reference, so that they can follow the
    // turn.
    bitmap.pixels = detail::oriented(std::move(*converted), bitmap.width, bitmap.height, orientation);
    if (!options.extendedRange) {
        for (std::size_t i = 0; i < bitmap.pixels.size(); ++i) {
            bitmap.pixels[i] = std::clamp(bitmap.pixels[i], 0.0f, 1.0f);
        }
    }
    return bitmap;
}

std::optional<std::array<int, 2>> bitmapSize(const std::vector<std::uint8_t>& bytes) {
    const auto picture = readable(bytes);
    if (!picture) {
        return std::nullopt;
    }
    const auto& header = picture->header;
    if (header.orientation >= 5) {
        return std::array<int, 2>{header.height, header.width};
    }
    return std::array<int, 2>{header.width, header.height};
}

} // namespace platform::codecs
