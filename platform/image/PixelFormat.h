#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::image {

// RGBA, straight alpha, four components per pixel.
enum class PixelFormat {
    RGBA8,  // 8-bit unsigned, 0...255
    RGBA16, // 16-bit unsigned, 0...65535
    RGBAh,  // 16-bit half float
    RGBAf,  // 32-bit float
};

std::size_t bytesPerPixel(PixelFormat format);

// The largest finite half float. Every conversion to half floats here saturates at it: a value
// beyond, infinity among them, becomes the largest half of its sign, so that what is held in
// half floats stays finite (an infinity held would meet a zero or another infinity later and
// become NaN). NaN stays NaN.
inline constexpr float largestHalf = 65504.0f;

std::uint16_t floatToHalf(float value);
float halfToFloat(std::uint16_t half);
// All 65536 half values as floats, for converting many at once.
const float* halfToFloatTable();

// count values converted at once (rounded to nearest even), with the processor's conversion
// instructions where it has them.
void floatsToHalves(const float* source, std::uint16_t* destination, std::size_t count);
void halvesToFloats(const std::uint16_t* source, float* destination, std::size_t count);
// count floats rounded to the nearest half float and back (what a half buffer would give back),
// with no half buffer in between; destination may be source.
void roundToHalves(const float* source, float* destination, std::size_t count);
// roundToHalves into a destination apart from source whose lines nothing reads soon: written
// without first being read into the caches where the processor can. finishStreamedStores must
// follow before another thread reads them.
void roundToHalvesStreamed(const float* source, float* destination, std::size_t count);
void finishStreamedStores();

} // namespace platform::image
