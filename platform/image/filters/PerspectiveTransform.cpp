/*
 * Warps a picture so that its four corners land on four given points. The entry point finds the
 * homography from the input's extent to that quad and inverts it, because the warp works
 * backwards: for each output pixel the span function computes where to read in the source. The
 * same inverse tells which part of the input an output rectangle needs.
 */
#include <algorithm>
#include <cmath>

#include "platform/image/filters/FilterSupport.h"
#include "platform/image/math/PerspectiveTransform.h"

namespace platform::image {

namespace {

// Arguments: the destination-to-source homography, row by row. Points that map through
// infinity lie on no part of the picture.
void perspectiveSpan(float* sourceXY, const float* h, int, int count, float x0, float y) {
    // Positions are taken at pixel centres, so the pixel at 0 is mapped from 0.5.
    const double py = double(y) + 0.5;
    for (int i = 0; i < count; ++i) {
        const double px = double(x0) + i + 0.5;
        const double w = h[6] * px + h[7] * py + h[8];
        // The negated test also catches a NaN w; such pixels are sent to a position far away from
        // the picture.
        if (!(w > 0)) {
            sourceXY[2 * i] = sourceXY[2 * i + 1] = -1e9f;
            continue;
        }
        sourceXY[2 * i] = float((h[0] * px + h[1] * py + h[2]) / w);
        sourceXY[2 * i + 1] = float((h[3] * px + h[4] * py + h[5]) / w);
    }
}

Rect boundingBox(std::initializer_list<math::Point2> points) {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& p : points) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

math::Point2 point2(Point p) { return {p.x, p.y}; }

}  // namespace

std::optional<Image> perspectiveTransform(const Image& input, Point topLeft, Point topRight, Point bottomRight,
                                          Point bottomLeft) {
    const Rect e = input.extent();
    if (e.isInfinite() || e.isEmpty()) return std::nullopt;
    // The quad is listed from the bottom left round to the top left, not in the order of the
    // parameters.
    const math::Quad quad{point2(bottomLeft), point2(bottomRight), point2(topRight), point2(topLeft)};
    const auto forward = math::perspectiveHomography(e.x, e.y, e.width, e.height, quad);
    if (!forward) return std::nullopt;
    const auto inverse = math::inverse(*forward);
    if (!inverse) return std::nullopt;
    const math::Matrix3 h = *inverse;
    auto regionOfInterest = [h, e](const Rect& r) -> Rect {
        const math::Point2 corners[] = {
            {r.minX(), r.minY()}, {r.maxX(), r.minY()}, {r.maxX(), r.maxY()}, {r.minX(), r.maxY()}};
        // w is linear in x and y, so if it is positive at all four corners it is positive
        // throughout the rectangle, and the box of the mapped corners bounds the whole mapped
        // area. If one corner fails, that no longer holds, so the whole input is requested.
        for (const auto& c : corners)
            if (!(h[2][0] * c.x + h[2][1] * c.y + h[2][2] > 0)) return e;
        // The warp grows this by its sampling margin before keeping it to the input's extent.
        return boundingBox({math::applyHomography(h, corners[0]), math::applyHomography(h, corners[1]),
                            math::applyHomography(h, corners[2]), math::applyHomography(h, corners[3])});
    };
    return WarpKernel("perspectiveTransform", perspectiveSpan)
        .apply(boundingBox({quad.bottomLeft, quad.bottomRight, quad.topRight, quad.topLeft}), regionOfInterest, input,
               {h[0], h[1], h[2]});
}

}  // namespace platform::image
