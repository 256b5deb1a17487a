/*
 * Turns a recipe's geometry into a chain of image operations, and works out the numbers behind
 * them in plain functions that need no image. The picture is first moved to the origin, and the
 * steps that follow keep it there, because the perspective corners are computed for a frame
 * starting at (0, 0). Perspective and straightening hand back a frame of unchanged size, so the
 * crop fractions at the end refer to the turned frame alone. An empty or infinite frame passes
 * through the individual steps unchanged.
 */
#include "Tessaly/render/GeometryStage.h"

#include <cmath>
#include <numbers>

#include "platform/image/Filters.h"

namespace tessaly {

using platform::image::AffineTransform;
using platform::image::Image;
using platform::image::Point;
using platform::image::Rect;
using platform::image::Sampling;
using platform::image::Size;

namespace {

constexpr double cropMinimumSize = 0.02;

bool isFiniteFrame(const Rect& e) { return !e.isEmpty() && !e.isInfinite(); }

// k quarter turns clockwise as seen (a rotation by k * -pi/2), with exact entries so that
// pixels move without resampling.
AffineTransform quarterTurns(int k) {
    // One turn takes the point (1, 0) to (0, -1), which looks clockwise because y points up.
    switch (k) {
    case 1: return {0, -1, 1, 0, 0, 0};
    case 2: return {-1, 0, 0, -1, 0, 0};
    case 3: return {0, 1, -1, 0, 0, 0};
    default: return AffineTransform::identity();
    }
}

// Floor and ceiling that ignore rounding noise of the fraction-to-pixel product (a crop edge at
// 399.99999999999994 is the pixel edge 400, not 399).
double floorPixel(double v) {
    double r = std::round(v);
    return std::fabs(v - r) < 1e-6 ? r : std::floor(v);
}

double ceilPixel(double v) {
    // Without the tolerance an edge at 400.00000000000006 would round up to 401 and add a column
    // or row.
    double r = std::round(v);
    return std::fabs(v - r) < 1e-6 ? r : std::ceil(v);
}

}  // namespace

Image GeometryStage::apply(const Image& image, const veldra::Geometry& geometry) {
    if (geometry.isNeutral()) return image;
    Image current = image.translatedToOrigin();

    if (!geometry.perspective.isNeutral()) current = applyPerspective(current, geometry.perspective);

    // Turns and mirrors only move pixels: folded into one exact transform, then back to the origin.
    AffineTransform orientation = quarterTurns(int(geometry.quarterTurns & 3));
    // The mirrors are appended after the turn, so they act on the axes of the picture as already
    // turned.
    if (geometry.flipHorizontal) orientation = orientation.concatenating(AffineTransform::scale(-1, 1));
    if (geometry.flipVertical) orientation = orientation.concatenating(AffineTransform::scale(1, -1));
    if (!orientation.isIdentity() && isFiniteFrame(current.extent())) {
        // Turning about the origin leaves the frame beside it: one turn takes a 300 x 200 frame to
        // x 0...200, y -300...0, and the shift by (0, 300) brings it back.
        Rect moved = orientation.apply(current.extent());
        orientation = orientation.concatenating(AffineTransform::translation(-moved.x, -moved.y));
        current = current.transformed(orientation);
    }

    if (geometry.angle != 0) current = straighten(current, geometry.angle);
    if (geometry.crop.isFull()) return current;
    return crop(current, geometry.crop);
}

Image GeometryStage::applyPerspective(const Image& image, const veldra::Perspective& perspective) {
    Rect e = image.extent();
    if (!isFiniteFrame(e)) return image;
    PerspectiveCorners c = perspectiveCorners(e.width, e.height, perspective);
    // The corners are passed in order round the frame, bottom right before bottom left, whereas
    // PerspectiveCorners stores bottom left first.
    auto warped = platform::image::perspectiveTransform(image, c.topLeft, c.topRight, c.bottomRight, c.bottomLeft);
    if (!warped) return image;
    // Where the picture no longer covers the frame, the frame stays, transparent: later steps
    // and the crop measure the photo's own size.
    Image inFrame = warped->cropped(e);
    // Equal extents mean the warped picture reaches all four frame edges, so no transparent
    // backdrop is needed to hold the size.
    if (inFrame.extent() == e) return inFrame;
    return inFrame.composited(Image::constantColor({0, 0, 0, 0}).cropped(e));
}

Image GeometryStage::straighten(const Image& image, double degrees) {
    Rect e = image.extent();
    if (!isFiniteFrame(e) || !std::isfinite(degrees)) return image;
    const double s = straightenScale(e.width, e.height, degrees);
    const double mx = e.midX(), my = e.midY();
    // p -> centre + R(-degrees) * s * (p - centre)
    AffineTransform t = AffineTransform::translation(-mx, -my)
                            .concatenating(AffineTransform::scale(s, s))
                            .concatenating(AffineTransform::rotation(degrees * -std::numbers::pi / 180))
                            .concatenating(AffineTransform::translation(mx, my));
    // Clamping repeats the edge pixels outwards, so resampling near the border does not mix in
    // transparency. It also makes the extent infinite, which is why the final crop is needed.
    return image.clampedToExtent().transformed(t, Sampling::highQuality).cropped(e);
}

Image GeometryStage::crop(const Image& image, const veldra::NormalizedRect& rect) {
    Rect e = image.extent();
    if (!isFiniteFrame(e)) return image;
    const veldra::NormalizedRect r = rect.clampedToUnit(cropMinimumSize);
    const double x = e.minX() + r.x * e.width;
    // Turns the y-down top edge into a y-up bottom edge: with y 0.1 and height 0.5 in a frame 1000
    // high, the crop starts at 400 and ends at 900.
    const double y = e.minY() + ((1 - r.y) - r.height) * e.height;
    const double x0 = floorPixel(x), y0 = floorPixel(y);
    // The far edges come from the unrounded start: x 10.4 with a width of 100.2 pixels ends at
    // 110.6, giving columns 10 to 111.
    const double x1 = ceilPixel(x + r.width * e.width), y1 = ceilPixel(y + r.height * e.height);
    return image.cropped(Rect{x0, y0, x1 - x0, y1 - y0}).translatedToOrigin();
}

Size uncroppedSize(const Size& size, const veldra::Geometry& geometry) {
    if ((geometry.quarterTurns & 1) != 0) return {size.height, size.width};
    return size;
}

// Turning the frame back into the picture's own axes gives a bounding box that the enlarged
// picture must contain; the side needing more zoom decides. A 300 x 200 frame at 10 degrees needs
// about 1.245 by height and 1.101 by width, so 1.245 is returned. The sign of the angle does not
// matter, and both sides must be above 0 because they are divisors.
double straightenScale(double width, double height, double degrees) {
    const double theta = std::fabs(degrees) * std::numbers::pi / 180;
    const double c = std::cos(theta), s = std::sin(theta);
    const double byHeight = (height * c + width * s) / height;
    const double byWidth = (height * s + width * c) / width;
    return byWidth > byHeight ? byWidth : byHeight;
}

// Slider values are scaled so that 100 means a full effect: 30 % for the two tilts, 10 degrees
// clockwise for rotate, 25 % wider and 25 % lower for aspect. For scale, 100 is the neutral value.
PerspectiveCorners perspectiveCorners(double width, double height, const veldra::Perspective& p) {
    const double v = p.vertical / 100 * 0.3;
    const double h = p.horizontal / 100 * 0.3;
    const double theta = p.rotate / -100 * 10 * std::numbers::pi / 180;
    const double ax = 1 + p.aspect / 100 * 0.25;
    const double ay = 1 - p.aspect / 100 * 0.25;
    const double s = p.scale / 100;
    const Point centre{width * 0.5, height * 0.5};
    // An offset of 100 shifts by a quarter of the side; the minus sign makes a positive yOffset
    // move the picture down.
    const Point shift{p.xOffset / 100 * width * 0.25, p.yOffset / -100 * height * 0.25};
    const double cosT = std::cos(theta), sinT = std::sin(theta);

    auto corner = [&](double x, double y) {
        // Corners are given relative to the centre, so the rotation and scaling happen about it.
        // Aspect stretches after the rotation, along the frame's axes.
        const double xr = x * cosT - y * sinT;
        const double yr = x * sinT + y * cosT;
        return Point{ax * xr * s + centre.x + shift.x, ay * yr * s + centre.y + shift.y};
    };
    const double hw = width / 2, hh = height / 2;
    // At vertical 100 in a frame 1000 wide, the top corners lie 650 from the centre and the bottom
    // ones 350. Horizontal does the same to the left and right sides, making the left one taller
    // when positive.
    return {corner(-(1 + v) * hw, (1 + h) * hh), corner((1 + v) * hw, (1 - h) * hh),
            corner(-(1 - v) * hw, -(1 + h) * hh), corner((1 - v) * hw, -(1 - h) * hh)};
}

}  // namespace tessaly
