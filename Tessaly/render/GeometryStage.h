#pragma once

// A recipe's geometry as lazy image operations: perspective, quarter turns, mirroring,
// straightening and the crop. Images are in y-up pixel coordinates; crop rectangles are y-down
// fractions of the frame.

#include "platform/image/Image.h"
#include "recipe/Geometry.h"

namespace tessaly {

struct GeometryStage {
    GeometryStage() = delete;

    // Perspective, quarter turns, horizontal then vertical mirroring, straightening and crop, in
    // that order. A neutral geometry gives back the very image; otherwise the result starts at
    // (0, 0).
    static platform::image::Image apply(const platform::image::Image& image, const veldra::Geometry& geometry);

    // The image's corners mapped onto perspectiveCorners, cropped to the input's extent (which
    // starts at (0, 0)); uncovered parts are transparent.
    static platform::image::Image applyPerspective(const platform::image::Image& image,
                                                   const veldra::Perspective& perspective);

    // Turned clockwise (as seen) by degrees about the centre and enlarged by straightenScale, so
    // no empty corner shows; the input's extent.
    static platform::image::Image straighten(const platform::image::Image& image, double degrees);

    // The rectangle, clamped into the frame with sides of at least 2 %, in whole pixels rounded
    // outwards, moved to (0, 0).
    static platform::image::Image crop(const platform::image::Image& image, const veldra::NormalizedRect& rect);
};

// The frame size after the quarter turns, in which the crop is measured (perspective and
// straightening keep the size): width and height swapped for an odd number of turns.
platform::image::Size uncroppedSize(const platform::image::Size& size, const veldra::Geometry& geometry);

// The smallest zoom at which a width x height picture turned by degrees still covers its frame.
double straightenScale(double width, double height, double degrees);

// Where the perspective takes a width x height frame's corners, y-up pixel coordinates.
struct PerspectiveCorners {
    platform::image::Point topLeft;
    platform::image::Point topRight;
    platform::image::Point bottomLeft;
    platform::image::Point bottomRight;

    friend bool operator==(const PerspectiveCorners&, const PerspectiveCorners&) = default;
};

PerspectiveCorners perspectiveCorners(double width, double height, const veldra::Perspective& perspective);

}  // namespace tessaly
