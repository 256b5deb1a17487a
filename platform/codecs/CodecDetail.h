#pragma once

#include "platform/codecs/BitmapDecoder.h"
#include "platform/memory/LargeBuffer.h"

#include <cstdint>
#include <vector>

namespace platform::codecs::detail {

// Pixels as the file stores them: RGBA code values scaled to 16 bits, rows from the top.
struct RawBitmap {
    int width = 0;
    int height = 0;
    memory::Buffer<std::uint16_t> rgba;
    // A file of floating-point samples fills this instead of rgba: RGBA as stored, every value
    // finite, unbounded (alpha 0...1). Without a profile these are linear extended sRGB already.
    memory::Buffer<float> linear;
    // The four values are cyan, magenta, yellow and black ink (0 none), not RGBA, and the
    // picture is opaque: a CMYK JPEG.
    bool cmyk = false;
    std::vector<std::uint8_t> iccProfile; // empty: sRGB (CMYK: naive inks)
    int orientation = 1;                  // EXIF orientation still to apply
    int fullWidth = 0;                    // size before any reduction while decoding
    int fullHeight = 0;
};

// A reader may decode at a reduced size no smaller than `scale` of the full size.
std::optional<RawBitmap> readJPEG(const std::vector<std::uint8_t>& bytes, double scale);
std::optional<RawBitmap> readPNG(const std::vector<std::uint8_t>& bytes);
std::optional<RawBitmap> readTIFF(const std::vector<std::uint8_t>& bytes);
std::optional<RawBitmap> readHEIF(const std::vector<std::uint8_t>& bytes);

// Larger images are refused before any of their pixels is decoded, so that a hostile header
// cannot make a reader allocate gigabytes.
constexpr std::int64_t maximumPixels = std::int64_t(1) << 29;
inline bool withinPixelLimit(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= maximumPixels && height <= maximumPixels / width;
}

// What the file's header says, without decoding pixels.
struct Header {
    int width = 0;  // as stored, before the orientation
    int height = 0;
    int orientation = 1;
};
std::optional<Header> readHeader(const std::vector<std::uint8_t>& bytes, BitmapFormat format);

// EXIF orientation from a TIFF-structured EXIF block (as PNG's eXIf chunk holds), 1 when absent.
int exifOrientation(const std::uint8_t* data, std::size_t size);

// Code values through the profile's curves and matrix (or LittleCMS for other profiles) into
// linear extended sRGB floats. Nothing when the profile cannot be used.
std::optional<std::vector<float>> toWorkingSpace(const RawBitmap& bitmap);

// Applies an EXIF orientation to RGBA floats.
std::vector<float> oriented(std::vector<float> rgba, int& width, int& height, int orientation);

} // namespace platform::codecs::detail
