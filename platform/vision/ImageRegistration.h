#pragma once

// Translational registration of two pictures of one scene (bracket frames): phase correlation
// of their grey values under a Hann window, to a fraction of a pixel.

#include <optional>

#include "platform/vision/Matte.h"

namespace platform::vision {

struct Translation {
    double x = 0; // pixels, to the right
    double y = 0; // pixels, downwards
};

// The move that lays `frame` over `reference`: a frame pixel at (x, y) belongs at (x + t.x,
// y + t.y) of the reference. Both pictures must have the same size. Nothing when they do not,
// when either is smaller than 16 pixels on a side, or when the correlation finds no clear peak
// (featureless or unrelated pictures). Pixels at or above a picture's clip level (grey, 0...1),
// where its camera clipped, and near black carry no position and are left out.
std::optional<Translation> translationOnto(const RGBA8View& frame, const RGBA8View& reference, double frameClip = 0.98,
                                           double referenceClip = 0.98);

} // namespace platform::vision
