#pragma once

#include "platform/image/Image.h"
#include "platform/image/RowsOnDemand.h"
#include "platform/memory/LargeBuffer.h"

#include <cstdint>
#include <memory>

namespace platform::image {

// Image::fromRGBAHalf over pixels shared with their producer, lower-left corner at the origin:
// the deleter of `pixels` may take them back for the producer's next image once no image
// (and no render) reads them any more.
Image imageOfSharedRGBAHalf(std::int64_t width, std::int64_t height,
                            std::shared_ptr<const memory::Buffer<std::uint16_t>> pixels);

// The same over pixels not made yet: `rows` makes them (top row first) as renders first read
// them, and from now on in the background. `pixels` must be the buffer that rows writes into; the
// background holds neither but while it makes a band, and makes none once the image is gone.
Image imageOfSharedRGBAHalf(std::int64_t width, std::int64_t height,
                            std::shared_ptr<const memory::Buffer<std::uint16_t>> pixels,
                            std::shared_ptr<RowsOnDemand> rows);

} // namespace platform::image
