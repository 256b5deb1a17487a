/*
 * Reads one component of a pixel as a float, converting by the bitmap's format; nothing is
 * range-checked, so x, y and c must lie inside the image.
 */
#include "platform/image/Bitmap.h"

#include <cstring>

namespace platform::image {

float BitmapImage::component(std::int64_t x, std::int64_t y, int c) const {
    const std::uint8_t* p = row(y) + std::size_t(x) * bytesPerPixel(format);
    switch (format) {
    case PixelFormat::RGBA8: return float(p[c]) / 255.0f;
    case PixelFormat::RGBA16: {
        std::uint16_t v;
        // Copied bytewise, as the byte storage is not typed as 16-bit values; component 3 starts
        // at byte 6.
        std::memcpy(&v, p + 2 * c, 2);
        return float(v) / 65535.0f;
    }
    case PixelFormat::RGBAh: {
        std::uint16_t v;
        std::memcpy(&v, p + 2 * c, 2);
        return halfToFloat(v);
    }
    case PixelFormat::RGBAf: {
        float v;
        std::memcpy(&v, p + 4 * c, 4);
        return v;
    }
    }
    return 0;
}

} // namespace platform::image
