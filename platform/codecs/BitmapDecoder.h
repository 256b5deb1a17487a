#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// Reading bitmap photos (JPEG, PNG, TIFF, HEIF) from bytes in memory into the working space:
// the file's orientation applied, its embedded colour profile (sRGB when it has none)
// converted to linear extended sRGB, scaled down with a Lanczos filter when asked.
namespace platform::codecs {

enum class BitmapFormat { jpeg, png, tiff, heif };

// By the file's first bytes, not its name.
std::optional<BitmapFormat> sniffFormat(const std::uint8_t* data, std::size_t size);

// RGBA float32, straight alpha, rows from the top.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;
};

struct BitmapDecodeOptions {
    double scale = 1;          // 0.01 to 1; 0.999 and above keep the full size
    bool extendedRange = true; // false clips colours to 0...1 after profile conversion
};

// Nothing when the bytes are no image this layer can read.
std::optional<Bitmap> decodeBitmap(const std::vector<std::uint8_t>& bytes, const BitmapDecodeOptions& options = {});

// Width and height with the orientation applied, read from the header where the format allows.
std::optional<std::array<int, 2>> bitmapSize(const std::vector<std::uint8_t>& bytes);

} // namespace platform::codecs
