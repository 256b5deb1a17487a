#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// Reading bitmap photos (JPEG, PNG, TIFF, HEIF) from bytes in memory into the working space:
// the file's orientation applied and its embedded colour profile (sRGB when it has none)
// converted to linear extended sRGB.
namespace platform::codecs {

enum class BitmapFormat { jpeg, png, tiff, heif };

// By the file's first bytes, not its name.
std::optional<BitmapFormat> sniffFormat(const std::uint8_t* data, std::size_t size);

// RGBA float32, straight alpha, rows from the top.
struct Bitmap {
    int width = 0;
    int height = 0;
    int fullWidth = 0;  // the photo's size; larger than width and height when read reduced
    int fullHeight = 0;
    std::vector<float> pixels;
};

struct BitmapDecodeOptions {
    // A reader that can decode at a reduced size cheaply (JPEG: 1/2, 1/4, 1/8 through the
    // DCT) may do so down to this fraction of the full size, never below it.
    double reductionLimit = 1;
    bool extendedRange = true; // false clips colours to 0...1 after profile conversion
    // false keeps the pixels as stored (a HEIF's own rotation and mirror, which libheif
    // applies, excepted)
    bool applyOrientation = true;
};

// Nothing when the bytes are no image this layer can read.
std::optional<Bitmap> decodeBitmap(const std::vector<std::uint8_t>& bytes, const BitmapDecodeOptions& options = {});

// Width and height with the orientation applied, from the header alone (no pixel is decoded);
// nothing when the header cannot be read or the image is larger than a reader accepts.
std::optional<std::array<int, 2>> bitmapSize(const std::vector<std::uint8_t>& bytes);

} // namespace platform::codecs
