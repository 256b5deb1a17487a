#pragma once

// The rules of the on-photo tools, without widgets: the crop maths and gesture, the handle
// dot's drag, mask drawing, the gradient handles' shapes, the white-balance pick point and the
// colour-target drag. Everything takes canvas points, so the rules are reached without pixels.
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointF>
#include <QSizeF>
#include <QString>

#include "VodazVivo/session/EditorSession.h"
#include "recipe/Geometry.h"
#include "recipe/LocalMask.h"

namespace vodaz {

// Canvas points to and from normalised image coordinates through the session's image frame.
struct CanvasMapping {
    platform::image::Rect frame;
    platform::image::Size imageSize;

    static CanvasMapping of(const EditorSession& session);
    // Unclamped: points beside the photo give values below 0 or above 1.
    veldra::NormalizedPoint normalized(QPointF point) const;
    QPointF canvasPoint(const veldra::NormalizedPoint& point) const;
    // Both coordinates within 0...1, edges included; false for a point that is not a number.
    static bool isInside(const veldra::NormalizedPoint& point);
};

// The four moves every on-photo handle offers to assistive technology.
enum class HandleMove { left, right, up, down };
// "Move Left", "Move Right", "Move Up", "Move Down", localized.
QString handleMoveName(HandleMove move);
// The unit step of the move: (-1, 0), (1, 0), (0, -1), (0, 1); y grows downwards.
QPointF handleMoveStep(HandleMove move);

// --- Crop ---

enum class CropHandle { topLeft, topRight, bottomLeft, bottomRight };
inline constexpr CropHandle allCropHandles[] = {CropHandle::topLeft, CropHandle::topRight, CropHandle::bottomLeft,
                                                CropHandle::bottomRight};

inline constexpr double minimumCropSide = 0.02;
inline constexpr double cropNudgeStep = 0.01;
inline constexpr double cropMinimumDragDistance = 10;

// The crop moved by (dx, dy) normalised units, stopping at the photo's edges.
veldra::NormalizedRect movedCrop(const veldra::NormalizedRect& start, double dx, double dy);
// The crop resized by dragging a corner (dx, dy) normalised units: corners clamped to the
// photo, flipped past the opposite edge, then fitted to the ratio (width over height in
// pixels, none for free) of a photo whose width over height is imageAspect.
veldra::NormalizedRect resizedCrop(const veldra::NormalizedRect& start, CropHandle handle, double dx, double dy,
                                   std::optional<double> ratio, double imageAspect);
// One accessibility nudge of a corner by `step` normalised units, without aspect fitting.
veldra::NormalizedRect nudgedCrop(const veldra::NormalizedRect& crop, CropHandle handle, QPointF step);

// The crop tool's gestures on a session: a body or corner drag (translation in canvas points)
// written live, ended by one "Crop" step; and the nudges, each a step of its own.
class CropEditing {
public:
    explicit CropEditing(std::shared_ptr<EditorSession> session) : session_(std::move(session)) {}

    // A change of the drag; `handle` none is the body.
    void dragChanged(std::optional<CropHandle> handle, QPointF translation);
    // Ends the drag in progress; nothing between drags.
    void dragEnded();
    void nudge(CropHandle handle, HandleMove move);

    bool isDragging() const { return dragStart_.has_value(); }
    // The crop frame in canvas points.
    platform::image::Rect cropFrame() const;

private:
    void write(const veldra::NormalizedRect& crop);
    void commit();

    std::shared_ptr<EditorSession> session_;
    std::optional<veldra::NormalizedRect> dragStart_;
};

// --- Handle dot ---

inline constexpr double handleMinimumDragDistance = 2;
inline constexpr double handleAccessibilityStep = 8;

// The draggable round handle: reports its centre's new position, keeping the pointer's offset
// from the centre, and the end of each move.
class HandleDot {
public:
    QPointF position;
    QString label;
    std::function<void(QPointF)> onMove;
    std::function<void()> onEnd;

    // A change of a drag that began at `start` and is now at `location`, canvas points.
    void dragChanged(QPointF start, QPointF location);
    void dragEnded();
    void accessibilityMove(HandleMove move);
    const std::optional<QPointF>& grabOffset() const { return grabOffset_; }

private:
    std::optional<QPointF> grabOffset_;
};

// --- Mask drawing ---

inline constexpr double gradientMinimumDragDistance = 4;

// Drawing a new mask component, or painting into the selected mask's brush, on a session.
class MaskDrawing {
public:
    explicit MaskDrawing(std::shared_ptr<EditorSession> session) : session_(std::move(session)) {}

    // A change of the drawing drag: begins the drawing when none runs (a gradient only once it
    // moved 4 points), then continues it. `erase` is the erase modifier as held now; only the
    // start of a stroke reads it.
    void dragChanged(QPointF start, QPointF location, bool erase);
    void beginDrawing(QPointF point, bool eraseModifier = false);
    void continueDrawing(QPointF point);
    // Commits the drawing as one step; nothing when none runs.
    void finishDrawing();

    bool isDrawing() const { return drawStart_.has_value(); }
    const std::string& historyLabel() const { return historyLabel_; }

private:
    std::shared_ptr<EditorSession> session_;
    std::optional<veldra::NormalizedPoint> drawStart_;
    std::optional<veldra::BrushStroke> activeStroke_;
    std::optional<veldra::UUID> targetMaskID_;
    std::optional<std::vector<veldra::MaskComponent>> baseComponents_;
    std::string historyLabel_;
};

// One draggable handle of a gradient component of the selected mask.
struct GradientHandle {
    enum class Role { linearStart, linearEnd, radialCenter, radialWidth, radialHeight };
    Role role;
    veldra::UUID componentID;
    QPointF position;
    // The component's shape with the handle moved to a canvas point.
    std::function<veldra::MaskShape(QPointF)> moved;

    // "Gradient start", "Radial gradient width"...
    QString label() const;
    // "Move Gradient", "Move Radial Gradient", "Resize Radial Gradient".
    std::string historyLabel() const;
};
// The outline of one gradient component, in canvas points.
struct GradientOutline {
    bool isLine;
    // The line's ends, or the ellipse's bounding box corners.
    QPointF from;
    QPointF to;
};
struct GradientLayer {
    std::vector<GradientOutline> outlines;
    std::vector<GradientHandle> handles;
};
// The outlines and handles of the components' gradients; other kinds give nothing.
GradientLayer gradientLayer(const std::vector<veldra::MaskComponent>& components, const CanvasMapping& mapping);

// --- White-balance picker ---

// The normalised point a click at the canvas point picks; none beside the photo.
std::optional<veldra::NormalizedPoint> whiteBalancePickPoint(const CanvasMapping& mapping, QPointF point);
// Picks at the point and keeps the session alive until the pick has ended.
void startWhiteBalancePick(std::shared_ptr<EditorSession> session, veldra::NormalizedPoint point);

// --- Colour target ---

// The targeted drag: begins only on the photo, follows the vertical translation, ends once.
class ColorTargetDragging {
public:
    explicit ColorTargetDragging(std::shared_ptr<EditorSession> session) : session_(std::move(session)) {}

    void dragChanged(QPointF start, QPointF location);
    void dragEnded();
    bool isDragging() const { return isDragging_; }

private:
    std::shared_ptr<EditorSession> session_;
    bool isDragging_ = false;
};
// The bar's hint for the target.
QString colorTargetHint(ColorTarget target);

} // namespace vodaz
