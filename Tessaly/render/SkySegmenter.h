#pragma once

// Sky by region growing on flat arrays (see platform/vision/SkySegmenter.h), and the grey image
// of a matte.

#include <vector>

#include "platform/image/Image.h"
#include "platform/vision/SkySegmenter.h"

namespace tessaly::SkySegmenter {

using platform::vision::SkySegmenter::dilate;
using platform::vision::SkySegmenter::segment;

// Grey image of width x height matte values (top row first) quantised to 8 bits, first row on
// top, lower-left corner at the origin; values are used as they are, without colour management.
// Missing values count as 0.
platform::image::Image image(const std::vector<float>& matte, int width, int height);

} // namespace tessaly::SkySegmenter
