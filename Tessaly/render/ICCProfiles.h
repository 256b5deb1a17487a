#pragma once

// ICC profiles of the system's colour spaces, for embedding in written files.

#include <cstdint>
#include <vector>

#include "platform/image/ColorSpace.h"

namespace tessaly {

// The profile's bytes; the same bytes for a space on every call. Extended spaces get the
// profile of their primaries and curve (the profile cannot say that values pass 0...1).
const std::vector<std::uint8_t>& iccProfile(const platform::image::ColorSpace& space);

} // namespace tessaly
