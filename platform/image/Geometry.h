#pragma once

// Plane geometry of the image graph: y-up pixel coordinates, the pixel (i, j) covers
// [i, i+1) x [j, j+1) and its centre is (i + 0.5, j + 0.5).

#include <cstdint>
#include <optional>

namespace platform::image {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A whole-pixel rectangle. Empty when either side is 0 or less.
struct IntRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    std::int64_t maxX() const { return x + width; }
    std::int64_t maxY() const { return y + height; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    std::int64_t area() const { return isEmpty() ? 0 : width * height; }
    IntRect intersection(const IntRect& other) const;
    IntRect unionWith(const IntRect& other) const;
    bool contains(const IntRect& other) const;
    friend bool operator==(const IntRect&, const IntRect&) = default;
};

// A rectangle of the plane. The infinite rectangle covers the whole plane; an empty one
// (zero or negative width or height) covers nothing.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static Rect infinite();
    static Rect fromInt(const IntRect& r) {
        return {double(r.x), double(r.y), double(r.width), double(r.height)};
    }

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width * 0.5; }
    double midY() const { return y + height * 0.5; }
    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }

    bool isInfinite() const;
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    Rect intersection(const Rect& other) const;
    Rect unionWith(const Rect& other) const;
    bool contains(const Point& p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const;
    // The smallest whole-pixel rectangle containing this one; nothing for an empty or infinite one.
    std::optional<IntRect> integral() const;
    // Like integral(), with the infinite rectangle and huge ones limited to a very large box.
    IntRect integralClamped() const;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Counter-clockwise by angle radians in y-up coordinates.
    static AffineTransform rotation(double radians);

    // This transform followed by other.
    AffineTransform concatenating(const AffineTransform& other) const;
    std::optional<AffineTransform> inverted() const;
    bool isIdentity() const { return *this == AffineTransform{}; }
    bool isTranslation() const { return a == 1 && b == 0 && c == 0 && d == 1; }
    double determinant() const { return a * d - b * c; }

    Point apply(const Point& p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // The bounding box of the transformed rectangle; infinite stays infinite.
    Rect apply(const Rect& r) const;

    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

} // namespace platform::image
