/*
 * Puts the on-photo tools on screen as Qt widgets and feeds their mouse events to the gesture
 * classes of ToolEditing. ToolOverlay holds one content widget for the session's current tool and
 * swaps it when the tool changes. Crop, mask and colour-target widgets pass pointer positions
 * through a PointerDrag to an editing object that writes to the session, and the session's signals
 * come back to lay out and repaint. A gesture can end by release, hiding, window deactivation or
 * destruction, so endGesture must stand being called repeatedly.
 */
#include "VodazVivo/canvas/views/ToolOverlay.h"

#include <cmath>

#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "VodazVivo/pointcolor-masks/ColorTitles.h"

namespace vodaz {

namespace {

// --- Accessibility of the handles ---

class HandleAccessible final : public QAccessibleWidget {
public:
    // Presents a handle as a button whose actions are the four moves, so it can be moved without a
    // pointer.
    explicit HandleAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}

    QStringList actionNames() const override {
        QStringList names;
        for (const auto move : moves) names << handleMoveName(move);
        return names;
    }
    // The localised name is also the action's identifier, so it is compared with the same
    // handleMoveName text that actionNames returned. The cast holds because the factory makes this
    // interface just for widgets that are HandleMoveTargets.
    void doAction(const QString& name) override {
        for (const auto move : moves)
            if (name == handleMoveName(move)) dynamic_cast<HandleMoveTarget&>(*widget()).accessibilityMove(move);
    }
    // The moves are offered as actions alone, without shortcuts.
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    static constexpr HandleMove moves[] = {HandleMove::left, HandleMove::right, HandleMove::up, HandleMove::down};
};

// The colour target's drawing surface: one element, read with its hint; it takes no clicks, so
// drags reach the overlay beneath it.
class TargetSurface final : public QWidget {
public:
    explicit TargetSurface(QWidget* overlay);
};

// Qt asks this for objects of every class in the program, so it recognises its own by type and
// returns null for the rest, which leaves them to Qt's other factories.
QAccessibleInterface* overlayAccessibleFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && dynamic_cast<HandleMoveTarget*>(widget)) return new HandleAccessible(widget);
    if (widget && dynamic_cast<TargetSurface*>(widget)) return new QAccessibleWidget(widget, QAccessible::Canvas);
    return nullptr;
}

// Before the first accessibility event of a widget it serves: its interface is made then and kept.
void installOverlayAccessibility() {
    // The factory is global to the process, while the constructors of all handles and surfaces
    // call this; the static initialiser runs once and keeps it from being installed again.
    static const bool installed = [] {
        QAccessible::installFactory(overlayAccessibleFactory);
        return true;
    }();
    (void)installed;
}

TargetSurface::TargetSurface(QWidget* overlay) : QWidget(overlay) {
    installOverlayAccessibility();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QCoreApplication::translate("ColorTargetOverlay", "Targeted Adjustment"));
}

// The hint's and bar's look: callout text on a rounded, lightly frosted panel.
void stylePanel(QWidget& panel) {
    // Lets a plain QWidget, such as the colour target's bar, draw the style sheet's background as
    // a label does.
    panel.setAttribute(Qt::WA_StyledBackground, true);
    panel.setStyleSheet(QStringLiteral("#toolPanel { background: rgba(236, 236, 236, 215); border-radius: 8px; }"
                                       "QLabel { color: black; }"));
    // Must match the #toolPanel selector above; selecting by name keeps the background and rounded
    // corners off the widgets inside the panel.
    panel.setObjectName(QStringLiteral("toolPanel"));
}

QLabel* makeHint(QWidget* parent) {
    auto* hint = new QLabel(parent);
    stylePanel(*hint);
    hint->setContentsMargins(8, 8, 8, 8);
    // Clicks on the hint fall through to the overlay, so the photo under it can still be picked or
    // drawn on.
    hint->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    return hint;
}

// At the top centre, 12 points in from the edge.
void placeAtTop(QWidget& panel, const QWidget& overlay, int maximumWidth) {
    // The smallest of the wanted width, the tool's limit and the overlay less 12 points on either
    // side. A panel that wants 500 in an overlay 300 wide gets 276 and starts at x = 12. An
    // overlay narrower than 24 gives 0 rather than a negative width.
    const int width = std::min({panel.sizeHint().width(), maximumWidth, std::max(0, overlay.width() - 24)});
    // Wrapped text grows taller as it gets narrower, so the height has to follow from the width
    // just chosen.
    const int height = panel.hasHeightForWidth() ? panel.heightForWidth(width) : panel.sizeHint().height();
    panel.setGeometry((overlay.width() - width) / 2, 12, width, height);
}

QRectF toRect(const platform::image::Rect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

} // namespace

// --- Pointer drags ---

void PointerDrag::press(QPointF at) {
    start_ = at;
    active_ = minimumDistance_ <= 0;
}

bool PointerDrag::move(QPointF at) {
    if (!start_) return false;
    const QPointF moved = at - *start_;
    // Once active, a drag stays active, even when the pointer comes back to where it was pressed.
    // With a minimum of 10 points, a movement of (6, 8) just reaches it.
    if (!active_ && std::hypot(moved.x(), moved.y()) >= minimumDistance_) active_ = true;
    return active_;
}

// Tells whether a real drag has ended, as opposed to a click or nothing. A second call returns
// false, which is what lets endGesture run more than once.
bool PointerDrag::release() {
    const bool wasActive = active_;
    start_.reset();
    active_ = false;
    return wasActive;
}

// A widget hidden in the middle of a drag may not see the release, so the gesture is closed here
// and its edit does not stay open.
void GestureWidget::hideEvent(QHideEvent* event) {
    endGesture();
    QWidget::hideEvent(event);
}

bool GestureWidget::event(QEvent* event) {
    // The window hands its deactivation down to every visible child.
    if (event->type() == QEvent::WindowDeactivate) endGesture();
    return QWidget::event(event);
}

// Measured in the overlay and not in the widget itself. A handle moves under the pointer while it
// is dragged, so its local coordinates would shift with it and distort the distance.
QPointF GestureWidget::canvasPoint(const QMouseEvent& event) const {
    const QWidget* overlay = parentWidget() ? parentWidget() : this;
    return overlay->mapFromGlobal(event.globalPosition());
}

// --- Handle dot ---

HandleDotView::HandleDotView(QWidget* overlay) : GestureWidget(overlay) {
    installOverlayAccessibility();
    // The dot's centre lies at (13, 13) in its own coordinates; the placing, painting and hit test
    // below all use this 13 and must change together with the size.
    setFixedSize(26, 26);
    setFocusPolicy(Qt::NoFocus);
}

// Called here because a virtual call from the base destructor would no longer reach this class,
// and dot_ and drag_ still exist at this point.
HandleDotView::~HandleDotView() { endGesture(); }

// Copies the fields one by one instead of assigning the whole dot. MaskOverlay calls this for
// handles it keeps, also in the middle of a drag, and an assignment would wipe dot_'s grab offset,
// so the handle's centre would be measured anew from a moved position.
void HandleDotView::setDot(HandleDot dot) {
    dot_.position = dot.position;
    dot_.onMove = std::move(dot.onMove);
    dot_.onEnd = std::move(dot.onEnd);
    // The accessible name is touched just on a real change, so a dragged handle is not announced
    // as renamed on every step.
    if (dot_.label != dot.label) {
        dot_.label = dot.label;
        setAccessibleName(dot_.label);
    }
    // Rounds to whole pixels: a centre at x = 100.4 puts the left edge at 87. The exact position
    // stays in dot_, so rounding does not add up during a drag.
    move(QPoint(int(std::lround(dot_.position.x() - 13)), int(std::lround(dot_.position.y() - 13))));
}

void HandleDotView::accessibilityMove(HandleMove move) { dot_.accessibilityMove(move); }

void HandleDotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 0, 128), 1));
    painter.setBrush(Qt::white);
    // The visible dot has a radius of 6 while presses count up to 13 from the centre, which makes
    // a small dot easier to grab.
    painter.drawEllipse(QPointF(13, 13), 6, 6);
}

void HandleDotView::mousePressEvent(QMouseEvent* event) {
    // Only the inscribed circle is the handle; beside it the press reaches the overlay.
    const QPointF fromCentre = event->position() - QPointF(13, 13);
    if (event->button() != Qt::LeftButton || std::hypot(fromCentre.x(), fromCentre.y()) > 13) {
        event->ignore();
        return;
    }
    drag_.press(canvasPoint(*event));
}

void HandleDotView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = canvasPoint(*event);
    if (drag_.move(at)) dot_.dragChanged(*drag_.start(), at);
}

void HandleDotView::mouseReleaseEvent(QMouseEvent*) { endGesture(); }

void HandleDotView::endGesture() {
    // onEnd runs just after a drag that became active, so a press that did not turn into one
    // leaves no history step.
    if (drag_.release()) dot_.dragEnded();
}

// --- Crop ---

// The crop frame's body, or one corner handle.
class CropOverlay::Part final : public GestureWidget, public HandleMoveTarget {
public:
    // Without a handle this is the crop's body, which returns early with its own cursor and no
    // shadow; with one it is a round corner handle.
    Part(CropEditing& editing, std::optional<CropHandle> handle, QWidget* overlay)
        : GestureWidget(overlay), editing_(editing), handle_(handle) {
        installOverlayAccessibility();
        if (!handle) {
            setCursor(Qt::OpenHandCursor);
            setAccessibleName(QCoreApplication::translate("CropOverlay", "Crop area"));
            setAccessibleDescription(QCoreApplication::translate("CropOverlay", "Use the Geometry section to set the aspect ratio"));
            return;
        }
        // Top-left and bottom-right lie on the diagonal that falls from left to right, and the
        // resize cursor has to point along it; the other two corners take the rising one.
        const bool falling = *handle == CropHandle::topLeft || *handle == CropHandle::bottomRight;
        setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
        setAccessibleName(handleLabel(*handle));
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(2);
        shadow->setOffset(0, 0);
        shadow->setColor(QColor(0, 0, 0, 84));
        setGraphicsEffect(shadow);
    }
    // Ends a running drag through editing_, so the part has to be destroyed before the CropEditing
    // it refers to.
    ~Part() override { endGesture(); }

    std::optional<CropHandle> handle() const { return handle_; }

    void accessibilityMove(HandleMove move) override {
        if (handle_) editing_.nudge(*handle_, move);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (handle_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            painter.drawEllipse(QRectF(rect()).center(), 6, 6);
            return;
        }
        painter.setPen(QPen(Qt::white, 1));
        // A pen one point wide is centred on its path; moving the path half a point inwards keeps
        // the whole line inside the widget, where it would otherwise be cut at the edge.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return event->ignore();
        drag_.press(canvasPoint(*event));
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        const QPointF at = canvasPoint(*event);
        // Passes the whole translation since the press, which is what CropEditing applies to the
        // crop stored at the start of the drag.
        if (drag_.move(at)) editing_.dragChanged(handle_, at - *drag_.start());
    }
    void mouseReleaseEvent(QMouseEvent*) override { endGesture(); }
    void endGesture() override {
        // A click that did not become a drag ends nothing here, so it leaves no "Crop" step.
        if (drag_.release()) editing_.dragEnded();
    }

private:
    static QString handleLabel(CropHandle handle) {
        switch (handle) {
        case CropHandle::topLeft:
            return QCoreApplication::translate("CropOverlay", "Top-left crop handle");
        case CropHandle::topRight:
            return QCoreApplication::translate("CropOverlay", "Top-right crop handle");
        case CropHandle::bottomLeft:
            return QCoreApplication::translate("CropOverlay", "Bottom-left crop handle");
        case CropHandle::bottomRight:
            return QCoreApplication::translate("CropOverlay", "Bottom-right crop handle");
        }
        return {};
    }

    // Belongs to the CropOverlay and is shared by its five parts, so body and corners work on the
    // same drag state.
    CropEditing& editing_;
    // Empty for the body, which moves the crop instead of resizing it.
    std::optional<CropHandle> handle_;
    PointerDrag drag_{cropMinimumDragDistance};
};

CropOverlay::CropOverlay(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), editing_(session_) {
    // The body has to come first and the corners in the order of allCropHandles, because
    // frameView, handleView and layoutParts find the parts by index.
    parts_.push_back(new Part(editing_, std::nullopt, this));
    for (const auto handle : allCropHandles) parts_.push_back(new Part(editing_, handle, this));
    // The one way the overlay follows the crop: a drag writes to the session, the session reports
    // the change, and this moves the parts. The gesture itself moves no widget.
    const auto redraw = [this] {
        layoutParts();
        update();
    };
    // Only the crop and its ratio redraw the overlay, not every recipe change.
    const auto crop = VZ_KEY_PATH(veldra::EditRecipe, geometry.crop);
    const auto aspectRatio = VZ_KEY_PATH(veldra::EditRecipe, geometry.aspectRatio);
    connect(&session_->observedValue(crop, crop), &RecipeValueObserving::valueChanged, this, redraw);
    connect(&session_->observedValue(aspectRatio, aspectRatio), &RecipeValueObserving::valueChanged, this, redraw);
    connect(session_.get(), &EditorSession::canvasChanged, this, redraw);
    layoutParts();
}

// Deleting a part also takes it out of this widget's list of children, so the QWidget destructor,
// which runs after editing_ is gone, does not delete it again.
CropOverlay::~CropOverlay() {
    // The parts end their drags while the editing they write through still exists.
    qDeleteAll(parts_);
}

QWidget* CropOverlay::frameView() const { return parts_.front(); }

// Relies on the enumerator values following the order of creation: bottomLeft is 2 and so finds
// parts_[3].
QWidget* CropOverlay::handleView(CropHandle handle) const { return parts_[1 + std::size_t(handle)]; }

void CropOverlay::resizeEvent(QResizeEvent*) { layoutParts(); }

void CropOverlay::layoutParts() {
    const QRectF crop = toRect(editing_.cropFrame());
    // Rounds outwards to whole pixels, so the body covers the crop completely.
    parts_.front()->setGeometry(crop.toAlignedRect());
    // In the same order as the handles in parts_; a different order would put a handle on the
    // wrong corner.
    const QPointF corners[] = {crop.topLeft(), crop.topRight(), crop.bottomLeft(), crop.bottomRight()};
    for (std::size_t i = 0; i < 4; ++i) {
        // A square of 28 points centred on the corner. Half of it lies outside the crop, so a
        // corner can also be grabbed from there.
        parts_[i + 1]->setGeometry(QRectF(corners[i] - QPointF(14, 14), QSizeF(28, 28)).toRect());
        // Keeps the corners above the body, which overlaps a quarter of each; otherwise a press
        // there could move the crop instead of resizing it. Where a tiny crop makes handles
        // overlap, the later one lies on top.
        parts_[i + 1]->raise();
    }
}

void CropOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF image = toRect(CanvasMapping::of(*session_).frame);
    const QRectF crop = toRect(editing_.cropFrame());
    QPainterPath shade;
    // A point inside both rectangles is crossed twice and stays unfilled, so just the photo around
    // the crop is darkened.
    shade.setFillRule(Qt::OddEvenFill);
    shade.addRect(image);
    shade.addRect(crop);
    painter.fillPath(shade, QColor(0, 0, 0, 140));
    QPen grid(QColor(255, 255, 255, 102), 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    grid.setMiterLimit(10);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(grid);
    // Rule-of-thirds lines: a crop from x = 90 that is 300 wide gets them at 190 and 290.
    for (const double third : {1.0 / 3, 2.0 / 3}) {
        const double x = crop.left() + crop.width() * third;
        const double y = crop.top() + crop.height() * third;
        painter.drawLine(QPointF(x, crop.top()), QPointF(x, crop.bottom()));
        painter.drawLine(QPointF(crop.left(), y), QPointF(crop.right(), y));
    }
}

// --- White-balance picker ---

WhiteBalancePickerOverlay::WhiteBalancePickerOverlay(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    auto* hint = makeHint(this);
    hint->setText(tr("Click a neutral gray or white area. Press Esc to cancel."));
    hint_ = hint;
}

QWidget* WhiteBalancePickerOverlay::hint() const { return hint_; }

// The limit is the overlay's own width, so in effect the margins and the text decide.
void WhiteBalancePickerOverlay::resizeEvent(QResizeEvent*) { placeAtTop(*hint_, *this, width()); }

void WhiteBalancePickerOverlay::mousePressEvent(QMouseEvent* event) {
    // Nothing is picked yet; the release decides whether this was a click.
    if (event->button() == Qt::LeftButton) press_ = event->position();
}

void WhiteBalancePickerOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (!press_) return;
    const QPointF moved = event->position() - *press_;
    // Copied before press_ is cleared. The pick uses the place of the press, so the small slip a
    // click allows does not shift it.
    const QPointF at = *press_;
    press_.reset();
    // A click, not a drag.
    if (moved.manhattanLength() > QApplication::startDragDistance()) return;
    // A click beside the photo yields no point and is dropped; the overlay stays as it is.
    if (const auto point = whiteBalancePickPoint(CanvasMapping::of(*session_), at))
        startWhiteBalancePick(session_, *point);
}

// --- Masks ---

MaskOverlay::MaskOverlay(std::shared_ptr<EditorSession> session, QWidget* parent)
    : GestureWidget(parent), session_(std::move(session)), drawing_(session_), hint_(makeHint(this)) {
    // Without tracking, Qt sends moves just while a button is held, and the brush outline could
    // not follow a free pointer.
    setMouseTracking(true);
    connect(session_.get(), &EditorSession::selectedMaskIDChanged, this, &MaskOverlay::observeSelectedMask);
    connect(session_.get(), &EditorSession::maskDrawingKindChanged, this, &MaskOverlay::updateHint);
    connect(session_.get(), &EditorSession::canvasChanged, this, &MaskOverlay::rebuildLayer);
    // The outline's size depends on the brush, so a repaint is enough; the overload has to be
    // named because update() has several.
    connect(session_.get(), &EditorSession::brushChanged, this, qOverload<>(&QWidget::update));
    observeSelectedMask();
}

MaskOverlay::~MaskOverlay() {
    endGesture();
    // The handles end their drags while the session's overlay state still exists.
    for (auto& [key, handle] : handles_) delete handle;
}

QWidget* MaskOverlay::hint() const { return hint_; }

// Lists the views in the order of the layer's handles, which follows the mask's components and not
// the sorting of the map.
std::vector<HandleDotView*> MaskOverlay::handles() const {
    std::vector<HandleDotView*> shown;
    for (const auto& handle : layer_.handles)
        for (const auto& [key, view] : handles_)
            if (std::get<0>(key) == handle.componentID && std::get<1>(key) == int(handle.role)) shown.push_back(view);
    return shown;
}

// Points the overlay at the selected mask. It is also the slot for the values it observes, so a
// change in the mask runs through it again, reads the new components and rebuilds the handles.
void MaskOverlay::observeSelectedMask() {
    // Drops the connections of the previous run first. They would otherwise add up, and one change
    // would call this slot several times.
    for (auto& entry : observed_)
        if (entry) disconnect(entry, nullptr, this, nullptr);
    observed_.clear();
    if (const auto id = session_->selectedMaskID()) {
        const auto maskID = *id;
        // Both values are picked out of the recipe by the mask's id, held by copy in the
        // functions. When the mask is deleted, one turns false and the other becomes empty, which
        // brings back the hint and removes the handles.
        auto& exists = session_->observedValue<bool>(
            MaskValueKey(maskID, "toolOverlay.exists"), [maskID](const veldra::EditRecipe& recipe) {
                return std::any_of(recipe.masks.begin(), recipe.masks.end(),
                                   [&](const veldra::LocalMask& mask) { return mask.id == maskID; });
            });
        auto& components = session_->observedValue<std::optional<std::vector<veldra::MaskComponent>>>(
            MaskValueKey(maskID, "toolOverlay.components"),
            [maskID](const veldra::EditRecipe& recipe) -> std::optional<std::vector<veldra::MaskComponent>> {
                for (const auto& mask : recipe.masks)
                    if (mask.id == maskID) return mask.components;
                return std::nullopt;
            });
        connect(&exists, &RecipeValueObserving::valueChanged, this, &MaskOverlay::observeSelectedMask);
        connect(&components, &RecipeValueObserving::valueChanged, this, &MaskOverlay::observeSelectedMask);
        observed_ = {&exists, &components};
        // The signals report later changes, so the present values have to be read here.
        maskExists_ = exists.value();
        components_ = components.value();
    } else {
        maskExists_ = false;
        components_.reset();
    }
    updateHint();
    rebuildLayer();
}

void MaskOverlay::updateHint() {
    switch (session_->maskDrawingKind()) {
    case MaskDrawingKind::linearGradient:
        hint_->setText(tr("Drag on the photo to draw a linear gradient."));
        break;
    case MaskDrawingKind::radialGradient:
        hint_->setText(tr("Drag on the photo to draw a radial gradient."));
        break;
    case MaskDrawingKind::brush:
        hint_->setText(tr("Paint on the photo to draw a brush mask."));
        break;
    }
    // The hint explains how to make a first mask and gives way once the selected mask exists.
    hint_->setVisible(!maskExists_);
    // The text may have changed its size, so the hint is placed again.
    placeAtTop(*hint_, *this, width());
    update();
}

// Compares the new layer with the existing views and keeps a view whose component and role are
// still there. Moving a handle changes the mask, which leads back here, so recreating the views
// would destroy the one being dragged and cut its drag short.
void MaskOverlay::rebuildLayer() {
    const auto mapping = CanvasMapping::of(*session_);
    layer_ = components_ ? gradientLayer(*components_, mapping) : GradientLayer{};
    std::map<std::tuple<veldra::UUID, int, std::size_t>, HandleDotView*> kept;
    const auto maskID = session_->selectedMaskID();
    for (const auto& handle : layer_.handles) {
        const auto key = std::make_tuple(handle.componentID, int(handle.role), std::size_t(0));
        auto* view = handles_.count(key) ? handles_[key] : new HandleDotView(this);
        // What has been reused is taken out of handles_, so after the loop it holds just the views
        // that are no longer needed.
        handles_.erase(key);
        HandleDot dot;
        dot.position = handle.position;
        dot.label = handle.label();
        // The target mask is the one selected when the layer was built, held by value together
        // with the component's id, so a drag writes to that mask even if the selection has changed
        // since. The captured `this` stays valid because the destructor deletes the views.
        dot.onMove = [this, moved = handle.moved, componentID = handle.componentID, maskID](QPointF p) {
            if (maskID) session_->setComponentShape(moved(p), componentID, *maskID);
        };
        dot.onEnd = [this, label = handle.historyLabel()] { session_->endInteraction(label); };
        view->setDot(std::move(dot));
        view->show();
        kept[key] = view;
    }
    // A handle whose component went away takes its drag with it.
    for (auto& [key, view] : handles_) delete view;
    handles_ = std::move(kept);
    update();
}

bool MaskOverlay::eraseModifier(Qt::KeyboardModifiers modifiers) {
    // Window managers take Alt+drag for moving windows, so Ctrl erases as well.
    return modifiers & (Qt::AltModifier | Qt::ControlModifier);
}

void MaskOverlay::resizeEvent(QResizeEvent*) {
    placeAtTop(*hint_, *this, width());
    rebuildLayer();
}

void MaskOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    hover_ = event->position();
    drag_.press(event->position());
    // The modifiers are kept from the press and used for the whole drag, so letting go of the key
    // halfway does not turn an erasing stroke into a painting one.
    pressModifiers_ = event->modifiers();
    // Start and location are the same here: a brush leaves its first dab at once, while a gradient
    // sees a distance of 0 and waits for the pointer to move.
    drawing_.dragChanged(event->position(), event->position(), eraseModifier(pressModifiers_));
    update();
}

void MaskOverlay::mouseMoveEvent(QMouseEvent* event) {
    hover_ = event->position();
    if (drag_.move(event->position()))
        drawing_.dragChanged(*drag_.start(), event->position(), eraseModifier(pressModifiers_));
    update();
}

void MaskOverlay::mouseReleaseEvent(QMouseEvent* event) {
    hover_ = event->position();
    endGesture();
}

void MaskOverlay::leaveEvent(QEvent*) {
    // While a drag is active the pointer may pass beyond the edge and come back, so the brush
    // outline is kept.
    if (drag_.isActive()) return;
    hover_.reset();
    update();
}

void MaskOverlay::endGesture() {
    // The result is not needed: a brush stroke may have begun with the press, before the drag
    // counts as active. finishDrawing knows by itself whether something is being drawn.
    drag_.release();
    drawing_.finishDrawing();
}

void MaskOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen line(Qt::white, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    line.setMiterLimit(10);
    painter.setPen(line);
    painter.setBrush(Qt::NoBrush);
    for (const auto& outline : layer_.outlines) {
        if (outline.isLine)
            painter.drawLine(outline.from, outline.to);
        else
            painter.drawEllipse(QRectF(outline.from, outline.to));
    }
    if (session_->maskDrawingKind() == MaskDrawingKind::brush && hover_) {
        const auto size = session_->displayedImageSize();
        // The brush size is a fraction of the photo's longer side. Size 0.1 on a 3000 by 2000
        // photo is 300 pixels, and at a scale of 0.25 the outline is 75 points wide.
        const double diameter =
            session_->brush().size * std::max(size.width, size.height) * session_->canvas().scale(size);
        painter.drawEllipse(*hover_, diameter / 2, diameter / 2);
        // A dark ring one point inside the white one keeps the outline visible on bright parts of
        // the photo.
        line.setColor(QColor(0, 0, 0, 102));
        painter.setPen(line);
        painter.drawEllipse(*hover_, diameter / 2 - 1, diameter / 2 - 1);
    }
}

// --- Colour target ---

ColorTargetOverlay::ColorTargetOverlay(std::shared_ptr<EditorSession> session, QWidget* parent)
    : GestureWidget(parent), session_(std::move(session)), dragging_(session_), surface_(new TargetSurface(this)),
      bar_(new QWidget(this)), hint_(new QLabel(bar_)), properties_(new QButtonGroup(this)) {
    setCursor(Qt::SizeVerCursor);
    stylePanel(*bar_);
    bar_->setLayoutDirection(QApplication::layoutDirection());
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(10);
    // Wrapping gives the bar a height that depends on its width, which is the case placeAtTop
    // handles with heightForWidth.
    hint_->setWordWrap(true);
    row->addWidget(hint_, 1);
    auto* picker = new QWidget(bar_);
    picker->setAccessibleName(tr("Property"));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    for (const auto property : {ColorProperty::hue, ColorProperty::saturation, ColorProperty::luminance}) {
        auto* segment = new QToolButton(picker);
        segment->setText(QString::fromStdString(title(property)));
        segment->setCheckable(true);
        segment->setCursor(Qt::ArrowCursor);
        // The property's value serves as the button's id, so a click can be turned back into a
        // property and showTarget can find the button to check.
        properties_->addButton(segment, int(property));
        segments->addWidget(segment);
    }
    properties_->setExclusive(true);
    row->addWidget(picker, 0, Qt::AlignVCenter);
    // idClicked comes from clicks and not from setChecked, so showTarget can check a segment
    // without setting the property again.
    connect(properties_, &QButtonGroup::idClicked, this,
            [this](int id) { session_->setActiveColorProperty(ColorProperty(id)); });
    for (const auto signal : {&EditorSession::colorTargetChanged, &EditorSession::colorPropertyChanged,
                              &EditorSession::pointColorDragPropertyChanged})
        connect(session_.get(), signal, this, &ColorTargetOverlay::showTarget);
    showTarget();
}

ColorTargetOverlay::~ColorTargetOverlay() { endGesture(); }

void ColorTargetOverlay::showTarget() {
    hint_->setText(colorTargetHint(session_->colorTarget()));
    surface_->setAccessibleDescription(hint_->text());
    // There is no button for a property outside the three above, and then the checked segment
    // stays as it was.
    if (auto* segment = properties_->button(int(session_->activeColorProperty()))) segment->setChecked(true);
    layoutBar();
}

// At most 640 points wide, so the text does not run across a large window in one long line.
void ColorTargetOverlay::layoutBar() { placeAtTop(*bar_, *this, 640); }

void ColorTargetOverlay::resizeEvent(QResizeEvent*) {
    // The surface spans the whole overlay, so assistive technology finds it wherever the photo can
    // be dragged on.
    surface_->setGeometry(rect());
    layoutBar();
}

void ColorTargetOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    drag_.press(event->position());
    // Begins at the press, so the colour is taken from the exact point pressed before any
    // movement.
    dragging_.dragChanged(event->position(), event->position());
}

void ColorTargetOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (drag_.move(event->position())) dragging_.dragChanged(*drag_.start(), event->position());
}

void ColorTargetOverlay::mouseReleaseEvent(QMouseEvent*) { endGesture(); }

void ColorTargetOverlay::endGesture() {
    // A lost drag ends as a release would, so the session never keeps a drag that never ends.
    drag_.release();
    // Called even when the drag did not become active, because the press has already begun one in
    // the session; ColorTargetDragging ignores the call if none was begun.
    dragging_.dragEnded();
}

// --- The tool layer ---

ToolOverlay::ToolOverlay(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    connect(session_.get(), &EditorSession::toolChanged, this, &ToolOverlay::showTool);
    showTool();
}

void ToolOverlay::showTool() {
    // The old content goes with its view state; only what it wrote to the recipe stays.
    // Later, as the old content may be the one whose event changed the tool.
    if (content_) {
        // Hiding takes effect at once and ends a running gesture through hideEvent, so its
        // interaction is closed before the next tool's widget is made; the deletion itself waits
        // for the event loop.
        content_->hide();
        content_->deleteLater();
    }
    // Cleared before the switch, so that with no tool, content_ does not keep pointing at the
    // widget about to be deleted.
    content_ = nullptr;
    switch (session_->tool()) {
    case EditorTool::none:
        break;
    case EditorTool::crop:
        content_ = new CropOverlay(session_, this);
        break;
    case EditorTool::mask:
        content_ = new MaskOverlay(session_, this);
        break;
    case EditorTool::whiteBalancePicker:
        content_ = new WhiteBalancePickerOverlay(session_, this);
        break;
    case EditorTool::colorTarget:
        content_ = new ColorTargetOverlay(session_, this);
        break;
    }
    // Without a tool, clicks and drags reach the canvas beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, content_ == nullptr);
    if (content_) {
        // A child created after its parent was shown starts hidden and gets no resize from it, so
        // it is sized and shown here.
        content_->setGeometry(rect());
        content_->show();
    }
}

void ToolOverlay::resizeEvent(QResizeEvent*) {
    if (content_) content_->setGeometry(rect());
}

} // namespace vodaz
