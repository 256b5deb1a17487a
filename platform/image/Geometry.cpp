/*
 * Combines, shifts and maps rectangles held in whole pixels or doubles, and converts from doubles
 * to whole pixels. Operations on double rectangles settle the empty and infinite cases before
 * doing arithmetic on edges, so the huge sentinel values do not enter ordinary sums. Conversion
 * rounds outward and comes in two forms: one refuses what it cannot represent, the other cuts it
 * to a fixed pixel range.
 */
#include "platform/image/Geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace platform::image {

namespace {
// Half the size below zero, so the far edge comes to DBL_MAX / 2 and stays finite.
constexpr double infiniteOrigin = -DBL_MAX / 2;
constexpr double infiniteSize = DBL_MAX;
// Whole-pixel coordinates stay well inside 64 bits and inside what doubles count exactly.
constexpr double pixelLimit = 1e15;
} // namespace

IntRect IntRect::intersection(const IntRect& o) const {
    std::int64_t x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    std::int64_t x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    // Rectangles that only touch share no pixel: x spans 0 to 4 and 4 to 8 give x0 = x1 = 4, hence
    // the empty result.
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

IntRect IntRect::unionWith(const IntRect& o) const {
    // An empty operand is dropped, otherwise its position would stretch the union.
    if (isEmpty()) return o;
    if (o.isEmpty()) return *this;
    std::int64_t x0 = std::min(x, o.x), y0 = std::min(y, o.y);
    return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
}

bool IntRect::contains(const IntRect& o) const {
    if (o.isEmpty()) return true;
    return o.x >= x && o.y >= y && o.maxX() <= maxX() && o.maxY() <= maxY();
}

Rect Rect::infinite() { return {infiniteOrigin, infiniteOrigin, infiniteSize, infiniteSize}; }

// One huge side is enough, and intersection, union and clamping then treat the rectangle as the
// whole plane.
bool Rect::isInfinite() const { return width >= infiniteSize / 2 || height >= infiniteSize / 2; }

Rect Rect::intersection(const Rect& o) const {
    if (isEmpty() || o.isEmpty()) return {};
    if (isInfinite()) return o;
    if (o.isInfinite()) return *this;
    double x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    // Written as negated comparisons so that a NaN edge also ends as empty.
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unionWith(const Rect& o) const {
    if (isEmpty()) return o;
    if (o.isEmpty()) return *this;
    if (isInfinite() || o.isInfinite()) return infinite();
    double x0 = std::min(x, o.x), y0 = std::min(y, o.y);
    return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
}

Rect Rect::insetBy(double dx, double dy) const {
    if (isInfinite()) return *this;
    // Negative amounts grow the rectangle: -2 on a 10 wide one at 0 gives 14 wide at -2.
    Rect r{x + dx, y + dy, width - 2 * dx, height - 2 * dy};
    return r.isEmpty() ? Rect{} : r;
}

Rect Rect::offsetBy(double dx, double dy) const {
    if (isInfinite()) return *this;
    return {x + dx, y + dy, width, height};
}

std::optional<IntRect> Rect::integral() const {
    if (isEmpty() || isInfinite()) return std::nullopt;
    double x0 = std::floor(x), y0 = std::floor(y), x1 = std::ceil(maxX()), y1 = std::ceil(maxY());
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return std::nullopt;
    // Must precede the casts below, since converting a double outside the 64-bit range is
    // undefined.
    if (std::fabs(x0) > pixelLimit || std::fabs(y0) > pixelLimit || std::fabs(x1) > pixelLimit ||
        std::fabs(y1) > pixelLimit)
        return std::nullopt;
    return IntRect{std::int64_t(x0), std::int64_t(y0), std::int64_t(x1 - x0), std::int64_t(y1 - y0)};
}

IntRect Rect::integralClamped() const {
    if (isEmpty()) return {};
    auto c = [](double v) { return std::clamp(v, -pixelLimit, pixelLimit); };
    double x0 = c(std::floor(x)), y0 = c(std::floor(y));
    double x1 = c(std::ceil(isInfinite() ? pixelLimit : maxX())), y1 = c(std::ceil(isInfinite() ? pixelLimit : maxY()));
    if (isInfinite()) x0 = y0 = -pixelLimit;
    // A rectangle wholly past the limit has both edges clamped to the same value and becomes
    // empty.
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return IntRect{std::int64_t(x0), std::int64_t(y0), std::int64_t(x1 - x0), std::int64_t(y1 - y0)};
}

AffineTransform AffineTransform::rotation(double radians) {
    double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

// Applies this transform first, then o: a shift by 3 followed by a scale of 2 gives tx = 3 * 2 =
// 6.
AffineTransform AffineTransform::concatenating(const AffineTransform& o) const {
    return {a * o.a + b * o.c,          a * o.b + b * o.d,          c * o.a + d * o.c,
            c * o.b + d * o.d,          tx * o.a + ty * o.c + o.tx, tx * o.b + ty * o.d + o.ty};
}

std::optional<AffineTransform> AffineTransform::inverted() const {
    double det = determinant();
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    return AffineTransform{ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
}

Rect AffineTransform::apply(const Rect& r) const {
    if (r.isEmpty()) return {};
    if (r.isInfinite()) return r;
    // All four corners are mapped because a rotation can make any of them the extreme one; the
    // result is their bounding box, which may exceed the mapped shape.
    Point p[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                  apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const auto& q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

} // namespace platform::image
