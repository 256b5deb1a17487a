#pragma once

// Sky by region growing: from the top rows, through connected pixels that are sky-coloured or
// bright, smooth and not foliage; small gaps (birds, wires) are filled, the mask is closed and
// softened. Pure functions on flat arrays: pixels are 4 floats each (RGBA, 0...1), mattes 1
// float each, both row by row from the top-left.

#include <cstdint>
#include <span>
#include <vector>

namespace platform::vision::SkySegmenter {

// The sky matte (0 = not sky, 1 = sky); empty when width x height <= 0. Throws
// std::invalid_argument when pixels holds fewer than 4 x width x height floats.
std::vector<float> segment(std::span<const float> pixels, int width, int height);

// A pixel is set when any pixel of the (2 radius + 1)-wide square around it, clipped to the
// image, is set in flags.
std::vector<std::uint8_t> dilate(std::span<const std::uint8_t> flags, int width, int height, int radius);

} // namespace platform::vision::SkySegmenter
