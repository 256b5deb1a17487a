/*
 * Generates two gradient images that take no input image and have an infinite extent. Each entry
 * point packs its points, radii and colours into one flat argument list, and its span function
 * unpacks them by position for every run of pixels. The packing order and the indices in the span
 * function must therefore change together.
 */
#include "platform/image/filters/FilterSupport.h"
#include "platform/image/math/Gradients.h"

namespace platform::image {

namespace {

// Arguments: point0, point1, color0, color1.
void smoothLinearGradientSpan(float* out, const float* const*, int, const float* a, int, int count, float x0, float y) {
    math::smoothLinearGradient({a[0], a[1]}, {a[2], a[3]}, {a[4], a[5], a[6], a[7]}, {a[8], a[9], a[10], a[11]}, out,
                               count, x0, y);
}

// Arguments: center, radius0, radius1, color0, color1.
void radialGradientSpan(float* out, const float* const*, int, const float* a, int, int count, float x0, float y) {
    // The centre takes two floats, so the radii sit at a[2] and a[3], color0 at a[4] to a[7] and
    // color1 from a[8].
    math::radialGradient({a[0], a[1]}, a[2], a[3], {a[4], a[5], a[6], a[7]}, {a[8], a[9], a[10], a[11]}, out, count, x0,
                         y);
}

}  // namespace

Image smoothLinearGradient(Point point0, Point point1, Color color0, Color color1) {
    return filters::colorKernel("smoothLinearGradient", smoothLinearGradientSpan, Rect::infinite(),
                                {std::array{point0.x, point0.y}, std::array{point1.x, point1.y},
                                 filters::arrayOf(color0), filters::arrayOf(color1)});
}

Image radialGradient(Point center, double radius0, double radius1, Color color0, Color color1) {
    return filters::colorKernel(
        "radialGradient", radialGradientSpan, Rect::infinite(),
        {std::array{center.x, center.y}, radius0, radius1, filters::arrayOf(color0), filters::arrayOf(color1)});
}

}  // namespace platform::image
