/*
 * Turns pointer positions in canvas points into edits of the session's recipe, and draws nothing
 * itself. CanvasMapping converts the points to normalised image coordinates, plain functions
 * compute the new crop or gradient, and the gesture classes write the result to the shared
 * EditorSession. The crop, mask and colour-target gestures follow one order: the first accepted
 * change opens an interaction or drag and stores where it began, later changes are worked out
 * against that stored start, and the end call closes it and does nothing if none is open. Gradient
 * handles instead carry functions that return a changed shape and leave the writing to their user.
 */
#include "VodazVivo/canvas/views/ToolEditing.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>

namespace vodaz {

using veldra::MaskComponent;
using veldra::MaskShape;
using veldra::NormalizedPoint;
using veldra::NormalizedRect;

namespace {

// The text is looked up when a step is committed, so it follows the language set at that moment.
// Callers wrap their literals in QT_TRANSLATE_NOOP because the translation tools cannot extract a
// string from the variable passed here.
std::string historyText(const char* text) { return QCoreApplication::translate("History", text).toStdString(); }

// One key path for each number of the crop; CropEditing::write sends the four values through them
// one after another.
const auto cropX = VZ_KEY_PATH(veldra::EditRecipe, geometry.crop.x);
const auto cropY = VZ_KEY_PATH(veldra::EditRecipe, geometry.crop.y);
const auto cropWidth = VZ_KEY_PATH(veldra::EditRecipe, geometry.crop.width);
const auto cropHeight = VZ_KEY_PATH(veldra::EditRecipe, geometry.crop.height);

// A size without height counts as square, which keeps a division by zero out of the ratio maths.
double aspectOf(const platform::image::Size& size) { return size.height > 0 ? size.width / size.height : 1; }

} // namespace

// A snapshot of the image frame as the canvas has it now. The gestures take a new one on every
// change rather than keep it, so a frame that has moved or been scaled in the meantime is
// respected.
CanvasMapping CanvasMapping::of(const EditorSession& session) {
    const auto size = session.displayedImageSize();
    return {session.canvas().imageFrame(size), size};
}

// With a frame at x = 100 that is 800 wide, canvas x = 300 gives (300 - 100) / 800 = 0.25;
// canvasPoint does the reverse.
NormalizedPoint CanvasMapping::normalized(QPointF point) const {
    return {(point.x() - frame.x) / frame.width, (point.y() - frame.y) / frame.height};
}

QPointF CanvasMapping::canvasPoint(const NormalizedPoint& point) const {
    return {frame.x + point.x * frame.width, frame.y + point.y * frame.height};
}

bool CanvasMapping::isInside(const NormalizedPoint& point) {
    // Written so that a NaN fails every comparison and counts as outside.
    return point.x >= 0 && point.x <= 1 && point.y >= 0 && point.y <= 1;
}

QString handleMoveName(HandleMove move) {
    switch (move) {
    case HandleMove::left:
        return QCoreApplication::translate("HandleMove", "Move Left");
    case HandleMove::right:
        return QCoreApplication::translate("HandleMove", "Move Right");
    case HandleMove::up:
        return QCoreApplication::translate("HandleMove", "Move Up");
    case HandleMove::down:
        return QCoreApplication::translate("HandleMove", "Move Down");
    }
    // Reached only by a value outside the four enumerators; the switch has no default, so a
    // compiler can warn when a new move is not handled.
    return {};
}

QPointF handleMoveStep(HandleMove move) {
    switch (move) {
    case HandleMove::left:
        return {-1, 0};
    case HandleMove::right:
        return {1, 0};
    case HandleMove::up:
        return {0, -1};
    case HandleMove::down:
        return {0, 1};
    }
    return {};
}

// --- Crop ---

NormalizedRect movedCrop(const NormalizedRect& start, double dx, double dy) {
    return NormalizedRect{start.x + dx, start.y + dy, start.width, start.height}.clampedToUnit(minimumCropSide);
}

// Works on two opposite corners, p (top left) and q (bottom right). The handle decides which x and
// which y the drag shifts: the top-right corner, for example, moves q's x and p's y, and the other
// two coordinates stay put.
NormalizedRect resizedCrop(const NormalizedRect& start, CropHandle handle, double dx, double dy,
                           std::optional<double> ratio, double imageAspect) {
    QPointF p(start.x, start.y);
    QPointF q(start.x + start.width, start.y + start.height);
    const bool movesLeft = handle == CropHandle::topLeft || handle == CropHandle::bottomLeft;
    const bool movesTop = handle == CropHandle::topLeft || handle == CropHandle::topRight;
    (movesLeft ? p : q).rx() += dx;
    (movesTop ? p : q).ry() += dy;
    const auto unit = [](double value) { return std::clamp(value, 0.0, 1.0); };
    // Clamping comes before the rectangle is built, so a pointer far beside the photo stretches
    // the crop just to the edge.
    p = {unit(p.x()), unit(p.y())};
    q = {unit(q.x()), unit(q.y())};
    // A corner dragged past its opposite swaps the order of the two points. Minimum and absolute
    // difference restore a positive size: x values 0.7 and 0.5 give x = 0.5 and width 0.2.
    NormalizedRect r{std::min(p.x(), q.x()), std::min(p.y(), q.y()), std::abs(q.x() - p.x()), std::abs(q.y() - p.y())};
    // The ratio is in pixels while the crop is in fractions of each side, hence the factor
    // imageAspect. For a 3:2 photo (1.5) and a square crop (1), a width of 0.4 needs a height of
    // 0.4 * 1.5 / 1 = 0.6. A width of 0.8 would need 1.2, so the height is held at 1 and the width
    // becomes 1 / 1.5, about 0.667.
    if (ratio) {
        // The width leads; a height beyond the photo is held at 1 and the width follows it.
        const double height = std::min(1.0, r.width * imageAspect / *ratio);
        const double width = *ratio * height / imageAspect;
        // The corner opposite the dragged one stays.
        if (movesLeft) r.x = r.x + r.width - width;
        // Must run before r takes the new width and height, since it finds the fixed bottom edge
        // from the old ones: y = 0.2 and height 0.4 refitted to 0.3 gives y = 0.3, with the bottom
        // still at 0.6.
        if (movesTop) r.y = r.y + r.height - height;
        r.width = width;
        r.height = height;
    }
    return r.clampedToUnit(minimumCropSide);
}

// Moves one corner's two edges and leaves the others. Moving the top-left corner right takes x
// from 0.2 to 0.21 and shortens a width of 0.4 to 0.39. The edges are sorted afterwards, as in
// resizedCrop, so a crossing cannot give a negative size.
NormalizedRect nudgedCrop(const NormalizedRect& crop, CropHandle handle, QPointF step) {
    double x = crop.x, y = crop.y, right = crop.x + crop.width, bottom = crop.y + crop.height;
    const bool movesLeft = handle == CropHandle::topLeft || handle == CropHandle::bottomLeft;
    const bool movesTop = handle == CropHandle::topLeft || handle == CropHandle::topRight;
    (movesLeft ? x : right) += step.x() * cropNudgeStep;
    (movesTop ? y : bottom) += step.y() * cropNudgeStep;
    return NormalizedRect{std::min(x, right), std::min(y, bottom), std::abs(right - x), std::abs(bottom - y)}
        .clampedToUnit(minimumCropSide);
}

void CropEditing::dragChanged(std::optional<CropHandle> handle, QPointF translation) {
    // The first change keeps the crop as it was before the drag. The translation is the whole way
    // since the press, so applying it to the live crop would add earlier movement again on every
    // change.
    if (!dragStart_) {
        dragStart_ = session_->recipe().geometry.crop;
        session_->beginInteraction();
    }
    // Points become fractions of the shown photo: 40 points on a frame 800 wide move the crop by
    // 0.05, whatever the zoom.
    const auto frame = CanvasMapping::of(*session_).frame;
    const double dx = translation.x() / frame.width;
    const double dy = translation.y() / frame.height;
    if (!handle) {
        write(movedCrop(*dragStart_, dx, dy));
        return;
    }
    const auto imageSize = session_->displayedImageSize();
    // The aspect setting is resolved against the displayed photo, and the same aspect goes on to
    // resizedCrop, so both work from one image shape. An empty result leaves the corner free.
    const auto ratio = session_->recipe().geometry.aspectRatio.value(aspectOf(imageSize));
    write(resizedCrop(*dragStart_, *handle, dx, dy, ratio, aspectOf(imageSize)));
}

void CropEditing::dragEnded() {
    // dragStart_ marks a drag in progress; without it a stray end would close an interaction this
    // class did not open.
    if (dragStart_) commit();
}

// A complete interaction in one call, starting from the crop as it is now instead of a stored
// start, so repeated nudges add up.
void CropEditing::nudge(CropHandle handle, HandleMove move) {
    session_->beginInteraction();
    write(nudgedCrop(session_->recipe().geometry.crop, handle, handleMoveStep(move)));
    commit();
}

platform::image::Rect CropEditing::cropFrame() const {
    const auto frame = CanvasMapping::of(*session_).frame;
    const auto& crop = session_->recipe().geometry.crop;
    return {frame.x + crop.x * frame.width, frame.y + crop.y * frame.height, crop.width * frame.width,
            crop.height * frame.height};
}

void CropEditing::write(const NormalizedRect& crop) {
    session_->setValue(crop.x, cropX);
    session_->setValue(crop.y, cropY);
    session_->setValue(crop.width, cropWidth);
    session_->setValue(crop.height, cropHeight);
}

// Shared by drags and nudges. The start is cleared before the session is told, so isDragging() is
// already false while the session handles the end of the interaction.
void CropEditing::commit() {
    dragStart_.reset();
    //: History step
    session_->endInteraction(historyText(QT_TRANSLATE_NOOP("History", "Crop")));
}

// --- Handle dot ---

void HandleDot::dragChanged(QPointF start, QPointF location) {
    // Taken once per drag, because the owner moves `position` along while the drag runs. With the
    // centre at (100, 100) and the press at (103, 98) the offset is (-3, 2), so a pointer at (113,
    // 98) puts the centre at (110, 100) and the handle does not jump to the pointer.
    if (!grabOffset_) grabOffset_ = position - start;
    if (onMove) onMove(location + *grabOffset_);
}

void HandleDot::dragEnded() {
    grabOffset_.reset();
    if (onEnd) onEnd();
}

// A move and its end in one call, so each action becomes a finished edit of its own: Move Right
// takes a centre at (100, 100) to (108, 100).
void HandleDot::accessibilityMove(HandleMove move) {
    if (onMove) onMove(position + handleMoveStep(move) * handleAccessibilityStep);
    if (onEnd) onEnd();
}

// --- Mask drawing ---

void MaskDrawing::dragChanged(QPointF start, QPointF location, bool erase) {
    // A brush begins at the press, a gradient once the pointer has travelled far enough, so a mere
    // click adds no gradient. Drawing begins at `start` and not at the current location, which
    // keeps the few points already travelled. The same call then continues the drawing, so a press
    // without movement already leaves a brush mark.
    if (!drawStart_) {
        const QPointF translation = location - start;
        if (session_->maskDrawingKind() != MaskDrawingKind::brush &&
            std::hypot(translation.x(), translation.y()) < gradientMinimumDragDistance)
            return;
        beginDrawing(start, erase);
    }
    continueDrawing(location);
}

void MaskDrawing::beginDrawing(QPointF point, bool eraseModifier) {
    const auto n = CanvasMapping::of(*session_).normalized(point);
    drawStart_ = n;
    const auto kind = session_->maskDrawingKind();
    // A starting shape at the pressed point: a line without length, a tiny ellipse or a brush
    // without strokes. continueDrawing replaces it or fills it in.
    const auto shape = [&] {
        switch (kind) {
        case MaskDrawingKind::linearGradient:
            return MaskShape::linearGradient(n, n);
        case MaskDrawingKind::radialGradient:
            return MaskShape::radialGradient(n, 0.01, 0.01, 50);
        case MaskDrawingKind::brush:
            break;
        }
        return MaskShape::brush({});
    }();
    const auto kindTitle = QString::fromStdString(title(kind));
    // Opened before the mask or component is added, so the addition and the whole drag belong to
    // one interaction, which finishDrawing closes.
    session_->beginInteraction();
    const auto* selected = session_->selectedMask();
    const bool hasBrush = selected && std::any_of(selected->components.begin(), selected->components.end(),
                                                  [](const MaskComponent& component) {
                                                      return component.shape.kind() == MaskShape::Kind::brush;
                                                  });
    // Three cases: without a selected mask a new one is made, a brush on a mask that already has a
    // brush component paints into that one, and anything else appends a component. The middle case
    // leaves the recipe alone here, as continueDrawing adds the stroke.
    if (!selected) {
        session_->addMask(MaskComponent(veldra::UUID(), shape, veldra::MaskOperation::add, false), title(kind), true);
        //: History step
        historyLabel_ = QCoreApplication::translate("History", "Add Mask: %1").arg(kindTitle).toStdString();
    } else if (hasBrush && kind == MaskDrawingKind::brush) {
        //: History step; the argument is e.g. Linear Gradient
        historyLabel_ = QCoreApplication::translate("History", "Mask: %1").arg(kindTitle).toStdString();
    } else {
        const MaskComponent component(veldra::UUID(), shape, session_->newComponentOperation(), false);
        // The id is copied before the update, so the call does not read it through `selected`
        // while the mask it points to is changing.
        const auto selectedID = selected->id;
        session_->updateMask(selectedID, {}, true,
                             [&](veldra::LocalMask& mask) { mask.components.push_back(component); });
        //: History step; the argument is e.g. Linear Gradient
        historyLabel_ = QCoreApplication::translate("History", "Add %1").arg(kindTitle).toStdString();
    }
    // Read after the branches, so it names the mask that is selected now, whether new or old. The
    // components are copied at the same point and therefore include the one just appended.
    targetMaskID_ = session_->selectedMaskID();
    baseComponents_.reset();
    if (const auto* mask = session_->selectedMask()) baseComponents_ = mask->components;
    if (kind == MaskDrawingKind::brush) {
        const auto& brush = session_->brush();
        // The brush settings are taken once, so changing the brush during a stroke affects the
        // next stroke. Either the brush's own erase setting or the modifier is enough to erase.
        activeStroke_ = veldra::BrushStroke({veldra::BrushDab{n.x, n.y}}, brush.size, brush.feather, brush.flow,
                                            brush.density, brush.erase || eraseModifier);
    }
}

void MaskDrawing::continueDrawing(QPointF point) {
    // Without a target or a component snapshot there is nothing to draw into; the check also
    // guarantees that back() below has an element.
    if (!targetMaskID_ || !drawStart_ || !baseComponents_ || baseComponents_->empty()) return;
    const auto n = CanvasMapping::of(*session_).normalized(point);
    // Each change starts again from the snapshot, so the new shape replaces the one written by the
    // previous change instead of piling up on it.
    auto components = *baseComponents_;
    switch (session_->maskDrawingKind()) {
    case MaskDrawingKind::linearGradient:
        components.back().shape = MaskShape::linearGradient(*drawStart_, n);
        break;
    case MaskDrawingKind::radialGradient: {
        const double ax = std::max(std::abs(n.x - drawStart_->x), 0.005);
        const double ay = std::max(std::abs(n.y - drawStart_->y), 0.005);
        // On a 3000 by 2000 photo a pointer 0.1 away on both axes is 300 pixels across and 200
        // down. The radii become max(0.1, 0.067) = 0.1 and max(0.1, 0.15) = 0.15, which are both
        // 300 pixels.
        const auto size = session_->displayedImageSize();
        // A circle in image pixels: the larger pixel distance is its radius.
        components.back().shape = MaskShape::radialGradient(
            *drawStart_, std::max(ax, ay * size.height / size.width), std::max(ay, ax * size.width / size.height), 50);
        break;
    }
    case MaskDrawingKind::brush: {
        // There is no stroke when the drawing began as a gradient and the kind was switched during
        // the drag.
        if (!activeStroke_) return;
        activeStroke_->dabs.push_back({n.x, n.y});
        // Searches from the back, so the last brush component receives the stroke, even when a
        // gradient was added after it.
        const auto brush = std::find_if(components.rbegin(), components.rend(), [](const MaskComponent& component) {
            return component.shape.kind() == MaskShape::Kind::brush;
        });
        if (brush != components.rend()) {
            auto strokes = brush->shape.as<MaskShape::Brush>()->strokes;
            // The snapshot does not hold the running stroke, so the stroke is appended whole, with
            // all its dabs so far, on every change.
            strokes.push_back(*activeStroke_);
            brush->shape = MaskShape::brush(std::move(strokes));
        }
        break;
    }
    }
    session_->updateMask(*targetMaskID_, {}, true,
                         [&](veldra::LocalMask& mask) { mask.components = std::move(components); });
}

// Clears the state before closing the interaction and returns at once when nothing is being drawn,
// so release, hiding and destruction may all call it. The history label stays readable afterwards.
void MaskDrawing::finishDrawing() {
    if (!drawStart_) return;
    drawStart_.reset();
    activeStroke_.reset();
    baseComponents_.reset();
    targetMaskID_.reset();
    session_->endInteraction(historyLabel_);
}

// --- Gradient handles ---

QString GradientHandle::label() const {
    switch (role) {
    case Role::linearStart:
        return QCoreApplication::translate("GradientHandle", "Gradient start");
    case Role::linearEnd:
        return QCoreApplication::translate("GradientHandle", "Gradient end");
    case Role::radialCenter:
        return QCoreApplication::translate("GradientHandle", "Radial gradient center");
    case Role::radialWidth:
        return QCoreApplication::translate("GradientHandle", "Radial gradient width");
    case Role::radialHeight:
        return QCoreApplication::translate("GradientHandle", "Radial gradient height");
    }
    return {};
}

std::string GradientHandle::historyLabel() const {
    switch (role) {
    case Role::linearStart:
    case Role::linearEnd:
        return historyText(QT_TRANSLATE_NOOP("History", "Move Gradient"));
    case Role::radialCenter:
        return historyText(QT_TRANSLATE_NOOP("History", "Move Radial Gradient"));
    case Role::radialWidth:
    case Role::radialHeight:
        break;
    }
    //: History step
    return historyText(QT_TRANSLATE_NOOP("History", "Resize Radial Gradient"));
}

// Builds the layer from the current shapes. Each handle's `moved` function holds its own copy of
// the gradient and the mapping, so it stays valid after `components` is gone; it changes the part
// its handle stands for and keeps the rest as it was when the layer was built.
GradientLayer gradientLayer(const std::vector<MaskComponent>& components, const CanvasMapping& mapping) {
    using Role = GradientHandle::Role;
    GradientLayer layer;
    for (const auto& component : components) {
        if (const auto* linear = component.shape.as<MaskShape::LinearGradient>()) {
            const auto gradient = *linear;
            const QPointF start = mapping.canvasPoint(gradient.start), end = mapping.canvasPoint(gradient.end);
            layer.outlines.push_back({true, start, end});
            layer.handles.push_back({Role::linearStart, component.id, start, [gradient, mapping](QPointF p) {
                                         return MaskShape::linearGradient(mapping.normalized(p), gradient.end);
                                     }});
            layer.handles.push_back({Role::linearEnd, component.id, end, [gradient, mapping](QPointF p) {
                                         return MaskShape::linearGradient(gradient.start, mapping.normalized(p));
                                     }});
        } else if (const auto* radial = component.shape.as<MaskShape::RadialGradient>()) {
            const auto g = *radial;
            const QPointF centre = mapping.canvasPoint(g.center);
            // Radii are fractions of the photo's width and height: 0.1 on a frame 800 wide is 80
            // points. The outline's box runs from the centre minus the radii to the centre plus
            // them.
            const QPointF radii(g.radiusX * mapping.frame.width, g.radiusY * mapping.frame.height);
            layer.outlines.push_back({false, centre - radii, centre + radii});
            layer.handles.push_back({Role::radialCenter, component.id, centre, [g, mapping](QPointF p) {
                                         return MaskShape::radialGradient(mapping.normalized(p), g.radiusX, g.radiusY,
                                                                          g.feather);
                                     }});
            layer.handles.push_back(
                {Role::radialWidth, component.id, centre + QPointF(radii.x(), 0), [g, mapping](QPointF p) {
                     // The distance is taken without sign, so dragging the handle across the
                     // centre widens the ellipse again, and the lower limit keeps it from
                     // collapsing to nothing.
                     const double radiusX = std::max(0.005, std::abs(mapping.normalized(p).x - g.center.x));
                     return MaskShape::radialGradient(g.center, radiusX, g.radiusY, g.feather);
                 }});
            layer.handles.push_back(
                {Role::radialHeight, component.id, centre + QPointF(0, radii.y()), [g, mapping](QPointF p) {
                     const double radiusY = std::max(0.005, std::abs(mapping.normalized(p).y - g.center.y));
                     return MaskShape::radialGradient(g.center, g.radiusX, radiusY, g.feather);
                 }});
        }
    }
    return layer;
}

// --- White-balance picker ---

std::optional<NormalizedPoint> whiteBalancePickPoint(const CanvasMapping& mapping, QPointF point) {
    // A frame without size makes this division give infinities or not-a-number; isInside rejects
    // both, so no pick happens.
    const auto q = mapping.normalized(point);
    if (!CanvasMapping::isInside(q)) return std::nullopt;
    return q;
}

namespace {
// The session is taken by value: the coroutine keeps this pointer for as long as it is suspended,
// which holds the session alive even if the overlay is gone.
QCoro::Task<> pickWhiteBalance(std::shared_ptr<EditorSession> session, NormalizedPoint point) {
    co_await session->pickWhiteBalance({point.x, point.y});
}
} // namespace

void startWhiteBalancePick(std::shared_ptr<EditorSession> session, NormalizedPoint point) {
    // Runs on by itself; the overlay does not look at the result.
    pickWhiteBalance(std::move(session), point);
}

// --- Colour target ---

void ColorTargetDragging::dragChanged(QPointF start, QPointF location) {
    if (!isDragging_) {
        // The press decides, not the current position. A drag that began beside the photo stays
        // without effect however far it goes, and one that began on it may leave the photo and
        // carry on.
        const auto n = CanvasMapping::of(*session_).normalized(start);
        if (!CanvasMapping::isInside(n)) return;
        isDragging_ = true;
        session_->beginColorTargetDrag({n.x, n.y});
    }
    // The session may hold no drag even after the begin call, and then nothing is applied.
    // Otherwise the distance is the whole way from the press, stored first and applied second:
    // from y = 200 to y = 150 it is 50.
    if (auto drag = session_->colorTargetDrag()) {
        // Up is positive: canvas points grow downwards.
        drag->distance = -(location.y() - start.y());
        session_->setColorTargetDrag(std::move(drag));
        session_->applyColorTargetDrag();
    }
}

void ColorTargetDragging::dragEnded() {
    // Ends just the drag this object began; further calls do nothing.
    if (!isDragging_) return;
    isDragging_ = false;
    session_->endColorTargetDrag();
}

QString colorTargetHint(ColorTarget target) {
    if (target == ColorTarget::pointColor)
        return QCoreApplication::translate(
            "ColorTargetOverlay",
            "Click a color to add a point color, or drag up or down on it to change it. Press Esc when done.");
    return QCoreApplication::translate("ColorTargetOverlay",
                                       "Drag up or down on a color to change it in the Color Mixer. Press Esc when done.");
}

} // namespace vodaz
