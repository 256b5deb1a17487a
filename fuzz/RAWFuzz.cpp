// RAW files from hostile bytes, decoded as the thumbnail loader decodes a RAW photo without a
// usable preview: opened and unpacked from memory, then processed at a small scale with the
// half-resolution demosaic. The decoder returns nothing for what it cannot read; it throws nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/raw/RAWDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoder = platform::raw::RAWDecoder::make(std::make_shared<const std::vector<std::uint8_t>>(data, data + size));
    if (!decoder) return 0;
    const auto native = decoder->nativeSize();
    const int longest = std::max(native.width, native.height);
    decoder->parameters.scaleFactor = std::clamp(longest > 0 ? 64.0 / longest : 1.0, 0.01, 1.0);
    decoder->parameters.draftMode = decoder->parameters.scaleFactor <= 0.5;
    decoder->parameters.extendedDynamicRangeAmount = 0;
    const auto image = decoder->takeOutputImage();
    if (image && image->pixels.size() != std::size_t(image->width) * std::size_t(image->height) * 4) __builtin_trap();
    return 0;
}
