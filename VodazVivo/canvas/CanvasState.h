#pragma once

// The editor canvas's view state: the canvas size in points, the screen's density, the zoom,
// the photo point at the canvas's middle and the screen's colour space. Every geometric answer
// derives from one rule, the image frame (where, in canvas points, the displayed image is
// drawn), so the rendered preview, the drawn image and the overlays agree.
//
// Units: canvas points (origin top left, y down); display pixels = points x displayScale;
// image pixels of the displayed image, whose size every operation takes as an argument;
// normalised image coordinates, 0...1 across the displayed image from its top-left corner.
// No operation fails: a non-positive image side or canvas width gives scale 1 and the whole
// image as the visible region.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/image/ColorSpace.h"
#include "platform/image/Geometry.h"

namespace vodaz {

class ZoomLevel {
public:
    enum class Kind { percent, fit, fill };

    // p percent: p / 100 display pixels per image pixel.
    static ZoomLevel percent(double p) { return ZoomLevel(Kind::percent, p); }
    // The whole image inside the canvas with a margin of 20 points on every side.
    static ZoomLevel fit() { return ZoomLevel(Kind::fit, 0); }
    // The image covers the canvas.
    static ZoomLevel fill() { return ZoomLevel(Kind::fill, 0); }

    Kind kind() const { return kind_; }
    // The percentage of a percent level; 0 for the others.
    double value() const { return value_; }

    // "Fit", "Fill" (localized), or the nearest whole percentage, halves away from zero,
    // followed by "%" ("13%" for 12.5), never localized.
    std::string label() const;
    // The label: percentages that round alike share an identity but stay different levels.
    std::string id() const { return label(); }

    // fit, fill, 25 %, 50 %, 100 %, 200 %, 400 %: the levels the menus offer.
    static const std::vector<ZoomLevel>& menuLevels();
    // Zoom In (x 1.5) or Zoom Out (x 2/3) from a percentage, kept within 5...800.
    static double steppedPercent(double percent, bool in);

    friend bool operator==(const ZoomLevel& a, const ZoomLevel& b) {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::percent || a.value_ == b.value_);
    }

private:
    ZoomLevel(Kind kind, double value) : kind_(kind), value_(value) {}

    Kind kind_;
    double value_;
};

struct PreviewPlan {
    // Fraction of the image's full resolution, 0.02...1.
    double scale;
    // Normalised region of the displayed image to render.
    platform::image::Rect region;
};

struct CanvasState {
    using Point = platform::image::Point;
    using Rect = platform::image::Rect;
    using Size = platform::image::Size;

    Size viewportSize{0, 0};
    double displayScale = 2.0;
    ZoomLevel zoom = ZoomLevel::fit();
    // Stored unclamped; read through clampedCenter.
    Point center{0.5, 0.5};
    // Compared by identity: each colour space exists once.
    const platform::image::ColorSpace* displayColorSpace = &platform::image::ColorSpace::displayP3();

    // Canvas points per image pixel.
    double scale(Size imageSize) const;
    // Display pixels per image pixel, times 100.
    double zoomPercent(Size imageSize) const;
    // The centre actually used: 0.5 on an axis where the image is not larger than the canvas,
    // else the stored centre kept so far inside that the image covers the canvas.
    Point clampedCenter(Size imageSize) const;
    // Where the displayed image is drawn, in canvas points.
    Rect imageFrame(Size imageSize) const;
    // The part of the image inside the canvas, normalised.
    Rect visibleRegion(Size imageSize) const;

    // Changes the zoom and keeps the image point under the anchor (the canvas's middle without
    // one) where it is, as far as the clamp allows.
    void setZoom(ZoomLevel level, Size imageSize, std::optional<Point> anchor = std::nullopt);
    // Moves the view by a translation in canvas points; the image follows the pointer.
    void pan(Size translation, Size imageSize);

    // The render scale and region of a preview: the display density capped at full
    // resolution and floored at 0.02, halved while interactive; side by side, each half is
    // half as wide and shows the whole image.
    PreviewPlan previewLayout(Size imageSize, bool interactive, bool sideBySide) const;

    friend bool operator==(const CanvasState&, const CanvasState&) = default;
};

} // namespace vodaz

template <>
struct std::hash<vodaz::ZoomLevel> {
    std::size_t operator()(const vodaz::ZoomLevel& level) const noexcept;
};
