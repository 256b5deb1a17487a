// JPEG, PNG, TIFF and HEIF files from hostile bytes, read as the thumbnail loader reads a bitmap
// photo: its format sniffed from the first bytes, its size from the header, then its pixels
// decoded at the reduction a small thumbnail allows, and once more at full size. The readers
// return nothing for what they cannot read; they throw nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/codecs/BitmapDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace codecs = platform::codecs;
    if (!codecs::sniffFormat(data, size)) return 0;
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto header = codecs::bitmapSize(bytes);
    if (!header) return 0;
    if ((*header)[0] <= 0 || (*header)[1] <= 0) __builtin_trap();
    codecs::BitmapDecodeOptions options;
    options.extendedRange = false;
    options.reductionLimit = 64.0 / std::max((*header)[0], (*header)[1]);
    for (const auto& bitmap : {codecs::decodeBitmap(bytes, options), codecs::decodeBitmap(bytes)}) {
        if (!bitmap) continue;
        if (bitmap->pixels.size() != std::size_t(bitmap->width) * std::size_t(bitmap->height) * 4) __builtin_trap();
    }
    return 0;
}
