/*
 * Turns zoom, centre and canvas size into the geometry used for drawing and rendering. The scale
 * comes first, then the clamped centre, then the image frame, from which the visible region and
 * the preview plan follow. setZoom and pan work backwards: they measure the current frame, compute
 * a new centre and store it clamped.
 */
#include "VodazVivo/canvas/CanvasState.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <QCoreApplication>
#include <fmt/format.h>

#include "recipe/Hashing.h"

namespace vodaz {

std::string ZoomLevel::label() const {
    switch (kind_) {
    case Kind::fit:
        //: Zoom level: fit the window
        return QCoreApplication::translate("ZoomLevel", "Fit").toStdString();
    case Kind::fill:
        //: Zoom level: fill the window
        return QCoreApplication::translate("ZoomLevel", "Fill").toStdString();
    case Kind::percent:
        break;
    }
    // Formatted from the rounded double, so no value meets an integer conversion; + 0.0 turns
    // a rounded -0 into 0.
    return fmt::format("{:.0f}%", std::round(value_) + 0.0);
}

const std::vector<ZoomLevel>& ZoomLevel::menuLevels() {
    static const std::vector<ZoomLevel> levels{fit(),           fill(),           percent(25), percent(50),
                                               percent(100),    percent(200),     percent(400)};
    return levels;
}

double ZoomLevel::steppedPercent(double percent, bool in) {
    constexpr double zoomIn = 1.5;
    constexpr double zoomOut = 0.6666666666666666;
    // 600 zoomed in would be 900 and stops at 800; 6 zoomed out would be 4 and stops at 5.
    return std::min(800.0, std::max(5.0, percent * (in ? zoomIn : zoomOut)));
}

namespace {

bool isInvalid(const CanvasState& canvas, CanvasState::Size image) {
    return image.width <= 0 || image.height <= 0 || canvas.viewportSize.width <= 0;
}

// One axis of the clamped centre: length and viewport in points of the displayed image.
double clampedAxis(double stored, double displayed, double viewport) {
    if (displayed > viewport) {
        // Half the canvas as a fraction of the image. With 2000 points displayed in an 800 point
        // canvas it is 0.2, so the centre stays within 0.2...0.8 and no gap opens at an edge.
        const double half = 0.5 * viewport / displayed;
        return std::min(std::max(stored, half), 1 - half);
    }
    return 0.5;
}

} // namespace

double CanvasState::scale(Size image) const {
    if (isInvalid(*this, image)) return 1;
    const double vw = viewportSize.width, vh = viewportSize.height;
    switch (zoom.kind()) {
    case ZoomLevel::Kind::percent:
        // At 100 percent and a display scale of 2, an image pixel takes 0.5 points, which is one
        // display pixel.
        return zoom.value() / 100 / displayScale;
    case ZoomLevel::Kind::fit:
        // The smaller ratio lets both sides fit: a 4000 x 3000 image in a 1040 x 640 canvas gives
        // min(0.25, 0.2) = 0.2. The floor of 1 point keeps the scale positive when the canvas is
        // narrower than its margins.
        return std::min(std::max(1.0, vw - 40) / image.width, std::max(1.0, vh - 40) / image.height);
    case ZoomLevel::Kind::fill:
        return std::max(vw / image.width, vh / image.height);
    }
    return 1;
}

double CanvasState::zoomPercent(Size image) const { return scale(image) * displayScale * 100; }

CanvasState::Point CanvasState::clampedCenter(Size image) const {
    const double s = scale(image);
    return {clampedAxis(center.x, image.width * s, viewportSize.width),
            clampedAxis(center.y, image.height * s, viewportSize.height)};
}

CanvasState::Rect CanvasState::imageFrame(Size image) const {
    const double s = scale(image);
    const Size size{image.width * s, image.height * s};
    const Point c = clampedCenter(image);
    // Places the centre fraction of the image on the canvas's middle. For 2000 points in an 800
    // point canvas, a centre of 0.5 puts the left edge at 400 - 1000 = -600.
    return {viewportSize.width / 2 - c.x * size.width, viewportSize.height / 2 - c.y * size.height, size.width,
            size.height};
}

CanvasState::Rect CanvasState::visibleRegion(Size image) const {
    const Rect whole{0, 0, 1, 1};
    const Rect frame = imageFrame(image);
    // Written as a negated comparison so that NaN sizes also take the whole-image fallback.
    if (!(frame.width > 0) || !(frame.height > 0)) return whole;
    const double minX = std::max(frame.minX(), 0.0), maxX = std::min(frame.maxX(), viewportSize.width);
    const double minY = std::max(frame.minY(), 0.0), maxY = std::min(frame.maxY(), viewportSize.height);
    if (!(maxX > minX) || !(maxY > minY)) return whole;
    // Continuing with a left edge at -600, the visible part starts at 600 / 2000 = 0.3 and is 800
    // / 2000 = 0.4 wide.
    return {(minX - frame.minX()) / frame.width, (minY - frame.minY()) / frame.height, (maxX - minX) / frame.width,
            (maxY - minY) / frame.height};
}

void CanvasState::setZoom(ZoomLevel level, Size image, std::optional<Point> anchor) {
    const Point middle{viewportSize.width / 2, viewportSize.height / 2};
    const Point a = anchor.value_or(middle);
    // Must be measured before the zoom changes, since the anchor's image point is read from the
    // old frame.
    const Rect before = imageFrame(image);
    zoom = level;
    const double s = scale(image);
    const Size displayed{image.width * s, image.height * s};
    if (!(displayed.width > 0) || !(displayed.height > 0)) return;
    // The image point under the anchor; outside 0...1 when the anchor is beside the image.
    const Point p{(a.x - before.x) / before.width, (a.y - before.y) / before.height};
    // Canvas 800 wide, image growing from 1000 to 2000 points, old centre 0.5, anchor at 600: the
    // old left edge is -100, so p is 0.7, and the new centre is 0.7 - 200 / 2000 = 0.6. The new
    // left edge is then -800, and 0.7 x 2000 - 800 is 600 again.
    center = {p.x - (a.x - middle.x) / displayed.width, p.y - (a.y - middle.y) / displayed.height};
    center = clampedCenter(image);
}

void CanvasState::pan(Size translation, Size image) {
    const Rect frame = imageFrame(image);
    if (!(frame.width > 0)) return;
    // Starting from the clamped centre makes the drag respond at once even if the stored centre
    // lies out of range. The translation is subtracted because moving the image right brings its
    // left part to the middle.
    const Point c = clampedCenter(image);
    center = {c.x - translation.width / frame.width, c.y - translation.height / frame.height};
    center = clampedCenter(image);
}

PreviewPlan CanvasState::previewLayout(Size image, bool interactive, bool sideBySide) const {
    double b = scale(image) * displayScale; // display pixels per image pixel
    // A density of 1.6 becomes 0.8 per half, so each half renders at 0.8, or at 0.4 while
    // interactive.
    if (sideBySide) b /= 2;
    double renderScale;
    if (b <= 0.02)
        renderScale = 0.02;
    else if (b < 1)
        renderScale = interactive ? std::max(0.02, b / 2) : b;
    else
        renderScale = interactive ? 0.5 : 1.0;
    return {renderScale, sideBySide ? Rect{0, 0, 1, 1} : visibleRegion(image)};
}

} // namespace vodaz

std::size_t std::hash<vodaz::ZoomLevel>::operator()(const vodaz::ZoomLevel& level) const noexcept {
    std::size_t seed = std::hash<int>{}(int(level.kind()));
    // The value is mixed in only for percent levels, matching equality, which ignores it for fit
    // and fill.
    if (level.kind() == vodaz::ZoomLevel::Kind::percent) veldra::hashCombine(seed, veldra::hashDouble(level.value()));
    return seed;
}
