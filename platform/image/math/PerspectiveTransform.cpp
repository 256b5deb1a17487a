/*
 * Composes two maps: the rectangle is scaled onto the unit square, and the square is then sent
 * projectively onto the quad. Applying the result ends in a division by the homogeneous
 * coordinate.
 */
#include "platform/image/math/PerspectiveTransform.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace platform::image::math {

namespace {

// Twice the signed area of triangle o, a, b: 0 when the three lie in a line.
double cross(Point2 o, Point2 a, Point2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

}  // namespace

Point2 applyHomography(const Matrix3& m, Point2 p) {
    const double w = m[2][0] * p.x + m[2][1] * p.y + m[2][2];
    return {(m[0][0] * p.x + m[0][1] * p.y + m[0][2]) / w, (m[1][0] * p.x + m[1][1] * p.y + m[1][2]) / w};
}

std::optional<Matrix3> perspectiveHomography(double x0, double y0, double width, double height, const Quad& q) {
    // The negated comparisons also turn away NaN sizes.
    if (!(width > 0) || !(height > 0)) return std::nullopt;
    const Point2 p0 = q.bottomLeft, p1 = q.bottomRight, p2 = q.topRight, p3 = q.topLeft;
    for (const auto& [a, b, c] : {std::tuple{p0, p1, p2}, {p1, p2, p3}, {p2, p3, p0}, {p3, p0, p1}})
        if (std::fabs(cross(a, b, c)) < 1e-12) return std::nullopt;
    // Unit square (u, v) -> quad, with (0,0), (1,0), (1,1), (0,1) going to p0..p3.
    const double sx = p0.x - p1.x + p2.x - p3.x, sy = p0.y - p1.y + p2.y - p3.y;
    double g = 0, h = 0;
    // Both sums are 0 for a parallelogram, such as (0,0), (2,0), (3,1), (1,1); g and h then stay 0
    // and the map is affine.
    if (sx != 0 || sy != 0) {
        const double dx1 = p1.x - p2.x, dx2 = p3.x - p2.x, dy1 = p1.y - p2.y, dy2 = p3.y - p2.y;
        // Equals the cross product of p1, p2, p3, which the check above has kept away from 0.
        const double den = dx1 * dy2 - dx2 * dy1;
        g = (sx * dy2 - dx2 * sy) / den;
        h = (dx1 * sy - sx * dy1) / den;
    }
    const Matrix3 squareToQuad{{{p1.x - p0.x + g * p1.x, p3.x - p0.x + h * p3.x, p0.x},
                                {p1.y - p0.y + g * p1.y, p3.y - p0.y + h * p3.y, p0.y},
                                {g, h, 1.0}}};
    const Matrix3 rectToSquare{{{1.0 / width, 0, -x0 / width}, {0, 1.0 / height, -y0 / height}, {0, 0, 1}}};
    return multiply(squareToQuad, rectToSquare);
}

}  // namespace platform::image::math
