#pragma once

// The photo's foreground subject: a saliency map marks where the eye goes, GrabCut turns it into
// a clean region by modelling the colours of foreground and background. Photos without a
// distinct subject (a plain wall, a uniform sky) give nothing.

#include <optional>
#include <stdexcept>

#include "platform/vision/Matte.h"

namespace platform::vision {

// The detector itself failed (not: found nothing).
class VisionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A matte at the image's size (soft edge a pixel or two wide), or none when no subject stands out.
// Throws std::invalid_argument for an image without pixels, VisionError when detection fails.
std::optional<Matte> foregroundMask(const RGBA8View& image);

} // namespace platform::vision
