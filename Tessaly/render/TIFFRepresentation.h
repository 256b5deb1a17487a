#pragma once

// Writes an image as an RGBA TIFF file through a render context.

#include <filesystem>
#include <stdexcept>

#include "Tessaly/render/RenderContext.h"
#include "platform/files/AtomicFile.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/Image.h"
#include "platform/image/PixelFormat.h"

namespace tessaly {

class TIFFWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Renders the image's extent (rounded outward to whole pixels) in format and colorSpace, with
// that space's ICC profile and straight alpha, and writes it to path: first under a temporary
// name beside it, then moved into place as `placement` says, so a failure never leaves a
// partial file. Returns the name the file took. Throws TIFFWriteError when the extent is empty
// or infinite, or rendering or writing fails.
std::filesystem::path writeTIFFRepresentation(const RenderContext& renderContext, const platform::image::Image& image,
                                              const std::filesystem::path& path, platform::image::PixelFormat format,
                                              const platform::image::ColorSpace& colorSpace,
                                              platform::files::Placement placement = platform::files::Placement::replace);

} // namespace tessaly
