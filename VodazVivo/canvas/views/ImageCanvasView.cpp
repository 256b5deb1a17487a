/*
 * Draws the open photo and stacks the comparison views, the tool overlay, the spinner, the notice
 * and the load error above it. Session signals bring data in: previews are converted into edited_
 * and original_ when they change, then updateLayers sets visibility, geometry and cursor and asks
 * for repaints. The split and side-by-side children hold pointers to those same two members, so a
 * repaint is enough to show them a new picture. Input runs the other way, from the event handlers
 * into controller_, while paintEvent reads the placement back from the session's canvas state.
 */
#include "VodazVivo/canvas/views/ImageCanvasView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/session/QtTimerClock.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

namespace {

// Drags shorter than this are clicks.
constexpr double dragThreshold = 2;
// Wheels without pixel deltas: 120 units a notch, 10 points a notch.
constexpr double angleUnitsPerPoint = 12;

// The split comparison as one accessible element whose value is the divider's position, moved
// by the increase and decrease actions.
class SplitCompareAccessible : public QAccessibleWidget {
public:
    explicit SplitCompareAccessible(SplitCompareView* view) : QAccessibleWidget(view, QAccessible::Slider) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return view()->divider().accessibilityValue();
        return QAccessibleWidget::text(t);
    }
    // Reporting no children keeps the two badges inside the view from being offered as elements of
    // their own.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
    }
    // A name other than the two that actionNames lists falls through without effect.
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::increaseAction()) view()->incrementDivider();
        else if (name == QAccessibleActionInterface::decreaseAction()) view()->decrementDivider();
    }

private:
    SplitCompareView* view() const { return static_cast<SplitCompareView*>(object()); }
};

// Qt asks a factory about objects of many classes, so it has to answer null for those it does not
// handle. The compared name is the meta-object's, which includes the namespace; renaming or moving
// the class without changing this string would silently lose the slider role. The match is also
// what makes the static_cast valid.
QAccessibleInterface* splitCompareAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("vodaz::SplitCompareView") && object && object->isWidgetType())
        return new SplitCompareAccessible(static_cast<SplitCompareView*>(object));
    return nullptr;
}

// Each canvas calls this, but the static's initializer runs once per process, so the factory is
// registered a single time.
void installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(splitCompareAccessible);
        return true;
    }();
    (void)installed;
}

platform::image::Point toPoint(QPointF p) { return {p.x(), p.y()}; }

} // namespace

ImageCanvasView::ImageCanvasView(std::shared_ptr<EditorSession> session, AppModel& model, QWidget* parent)
    : ImageCanvasView(std::move(session), CanvasCommands::of(model), std::make_shared<QtTimerClock>(), parent) {}

// The session is shared by session_ and the controller, hence the copies. The clock parameter is
// moved from, so the body has to use clock_.
ImageCanvasView::ImageCanvasView(std::shared_ptr<EditorSession> session, CanvasCommands commands,
                                 std::shared_ptr<platform::dispatch::Clock> clock, QWidget* parent)
    : QWidget(parent), session_(session), clock_(std::move(clock)), controller_(session, std::move(commands)) {
    installAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setAutoFillBackground(false);
    // The photo is never mirrored; only the arrow keys follow the interface's direction.
    setLayoutDirection(Qt::LeftToRight);
    //: Accessibility label; the argument is a file name
    setAccessibleName(tr("Photo preview of %1").arg(QString::fromStdString(session_->url().filename().string())));

    // The comparison children get the addresses of edited_ and original_, not their values. Both
    // are members and stay in place as long as the canvas lives; they are still empty here and are
    // filled below, before the first updateLayers.
    split_ = new SplitCompareView(session_, &edited_, &original_, this);
    sideBySide_ = new QWidget(this);
    // Mouse events pass through to the canvas, so panning and zooming keep working over the
    // side-by-side view. The split view lacks this attribute because it takes drags for its
    // divider.
    sideBySide_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(sideBySide_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(new FittedImage(&original_, tr("Original"), sideBySide_));
    row->addWidget(new FittedImage(&edited_, tr("Edited"), sideBySide_));

    originalBadge_ = new CompareBadge(tr("Original"), this);
    originalBadge_->move(12, 12);

    spinner_ = new OpeningPhotoIndicator(clock_, this);

    notice_ = new QLabel(this);
    notice_->setAttribute(Qt::WA_TransparentForMouseEvents);
    notice_->setContentsMargins(12, 6, 12, 6);
    notice_->setAutoFillBackground(false);
    notice_->setStyleSheet(QStringLiteral("QLabel { background: palette(window); border-radius: 12px; }"));
    notice_->hide();
    // A child widget has no opacity of its own to animate, so the fade drives this effect's
    // property instead.
    auto* noticeOpacity = new QGraphicsOpacityEffect(notice_);
    notice_->setGraphicsEffect(noticeOpacity);
    noticeFade_ = new QPropertyAnimation(noticeOpacity, "opacity", this);
    noticeFade_->setDuration(200);
    // Both fades end here. After a fade in the session still has its notice and the label stays;
    // after a fade out there is none, and only then is the label hidden. Hiding it when the notice
    // is cleared would cut the fade short.
    connect(noticeFade_, &QPropertyAnimation::finished, this, [this] {
        if (!session_->notice()) notice_->hide();
    });

    loadError_ = new QWidget(this);
    loadError_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(loadError_);
    auto* symbol = new QLabel(loadError_);
    symbol->setPixmap(platform::symbols::icon("exclamationmark.triangle").pixmap(40, 40));
    symbol->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(tr("Can’t Open Photo"), loadError_);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    loadErrorText_ = new QLabel(loadError_);
    loadErrorText_->setAlignment(Qt::AlignCenter);
    loadErrorText_->setWordWrap(true);
    loadErrorText_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(symbol);
    column->addWidget(title);
    column->addWidget(loadErrorText_);

    // The signals connected below report later changes only, so the pictures the session already
    // has are read once here. updateLayers comes last because it touches every child built above.
    edited_ = PreviewPicture::of(session_->preview());
    original_ = PreviewPicture::of(session_->beforePreview());
    connectSession();
    updateLayers();
}

ImageCanvasView::~ImageCanvasView() = default;

// Each connection has this canvas as its context, so it ends when the canvas is destroyed even if
// the session lives on. Conversion to a display image happens on change, not on each paint.
void ImageCanvasView::connectSession() {
    auto* s = session_.get();
    connect(s, &EditorSession::previewChanged, this, [this] {
        edited_ = PreviewPicture::of(session_->preview());
        updateLayers();
    });
    connect(s, &EditorSession::beforePreviewChanged, this, [this] {
        original_ = PreviewPicture::of(session_->beforePreview());
        updateLayers();
    });
    connect(s, &EditorSession::placeholderChanged, this, [this] {
        const auto& picture = session_->placeholder();
        placeholder_ = picture ? toDisplayImage(*picture) : QImage();
        update();
    });
    // These signals change which layers show or where the picture lies, not the pictures, so
    // updateLayers alone is enough.
    for (auto signal : {&EditorSession::loadErrorChanged, &EditorSession::noticeChanged,
                        &EditorSession::compareModeChanged, &EditorSession::showingOriginalChanged,
                        &EditorSession::toolChanged, &EditorSession::canvasChanged})
        connect(s, signal, this, &ImageCanvasView::updateLayers);
    if (const auto& picture = session_->placeholder()) placeholder_ = toDisplayImage(*picture);
}

// Deletes the previous overlay, so a caller must not use its old pointer afterwards. The early
// return matters: without it, passing the current overlay again would delete the very widget being
// installed.
void ImageCanvasView::setOverlay(QWidget* overlay) {
    if (overlay_ == overlay) return;
    delete overlay_;
    overlay_ = overlay;
    if (overlay_) {
        // setParent leaves the widget hidden; updateLayers below shows it if no comparison is on.
        overlay_->setParent(this);
        overlay_->stackUnder(spinner_);
    }
    layoutChildren();
    updateLayers();
}

// Brings all layers in line with the session and can be called at any time after construction. It
// ends in layoutChildren because a new notice or error text changes the size of its label.
void ImageCanvasView::updateLayers() {
    const auto mode = session_->compareMode();
    split_->setVisible(mode == CompareMode::split);
    sideBySide_->setVisible(mode == CompareMode::sideBySide);
    if (overlay_) overlay_->setVisible(mode == CompareMode::off);
    // The badge also needs original_, since paintEvent falls back to the edited picture while no
    // original has arrived, and the label would then be untrue.
    originalBadge_->setVisible(mode == CompareMode::off && session_->showingOriginal() && original_);
    // A preview or a load error, whichever comes first, ends the wait.
    spinner_->setVisible(!session_->preview() && !session_->loadError());
    // The notice fades in and out; the last text stays while it fades.
    const bool noticeShown = notice_->isVisible() && noticeFade_->endValue() != 0.0;
    if (const auto& notice = session_->notice()) {
        notice_->setText(QString::fromStdString(*notice));
        notice_->adjustSize();
        // A label that is fading out is still visible but has an end value of 0, so it counts as
        // not shown and a new notice fades it in again. If a notice replaces one already showing,
        // only the text changes and the fade is not restarted.
        if (!noticeShown) {
            notice_->show();
            noticeFade_->stop();
            noticeFade_->setStartValue(0.0);
            noticeFade_->setEndValue(1.0);
            noticeFade_->start();
        }
    } else if (noticeShown) {
        noticeFade_->stop();
        noticeFade_->setStartValue(1.0);
        noticeFade_->setEndValue(0.0);
        noticeFade_->start();
    }
    if (const auto& error = session_->loadError()) {
        loadErrorText_->setText(QString::fromStdString(*error));
        loadError_->show();
    } else {
        loadError_->hide();
    }
    layoutChildren();
    updateCursor();
    update();
    split_->update();
    sideBySide_->update();
    for (auto* child : sideBySide_->findChildren<QWidget*>()) child->update();
}

// Runs on resize and after each layer update. The notice sits 16 points above the bottom edge: in
// a canvas 600 high, a label 30 high gets y = 600 - 16 - 30 = 554.
void ImageCanvasView::layoutChildren() {
    const QRect all = rect();
    split_->setGeometry(all);
    sideBySide_->setGeometry(all);
    if (overlay_) overlay_->setGeometry(all);
    spinner_->move(all.center() - QPoint(spinner_->width() / 2, spinner_->height() / 2));
    notice_->move((width() - notice_->width()) / 2, height() - 16 - notice_->height());
    // The width is fixed before adjustSize because the height of the wrapped error text depends on
    // it. Narrow canvases use their full width, wider ones stop at 420.
    const int errorWidth = std::min(width(), 420);
    loadError_->setFixedWidth(errorWidth);
    loadError_->adjustSize();
    loadError_->move((width() - loadError_->width()) / 2, (height() - loadError_->height()) / 2);
    // Bottom to top: comparisons, overlay, spinner, notice, load error.
    split_->raise();
    sideBySide_->raise();
    if (overlay_) overlay_->raise();
    originalBadge_->raise();
    spinner_->raise();
    notice_->raise();
    loadError_->raise();
}

// An active pan takes precedence over the mere ability to pan; with neither, the inherited cursor
// returns.
void ImageCanvasView::updateCursor() {
    if (controller_.isPanning()) setCursor(Qt::ClosedHandCursor);
    else if (controller_.canPan()) setCursor(Qt::OpenHandCursor);
    else unsetCursor();
}

// The size is in logical points; the pixel ratio goes along separately so that the controller can
// relate points to device pixels.
void ImageCanvasView::syncCanvasGeometry() {
    controller_.syncCanvasGeometry({double(width()), double(height())}, devicePixelRatioF());
}

bool ImageCanvasView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            pinchMagnification_ = 1;
            // The anchor is kept from the start of the pinch, so the zoom stays centred on one
            // point even if later events report another position.
            pinchAnchor_ = gesture->position();
            break;
        case Qt::ZoomNativeGesture:
            // Each event carries only a relative step, while the controller gets the total since
            // the pinch began. Two steps of 0.1 give 1.1 and then 1.21.
            pinchMagnification_ *= 1 + gesture->value();
            controller_.pinchChanged(pinchMagnification_, toPoint(pinchAnchor_));
            break;
        case Qt::EndNativeGesture:
            controller_.pinchEnded();
            pinchMagnification_ = 1;
            break;
        default:
            return QWidget::event(event);
        }
        event->accept();
        return true;
    }
    case QEvent::ScreenChangeInternal:
        // The display scale may have changed with the screen.
        QTimer::singleShot(0, this, [this] { syncCanvasGeometry(); });
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void ImageCanvasView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Resizes that came while the view was hidden were not passed on, so the size is reported now.
    syncCanvasGeometry();
    setFocus(Qt::OtherFocusReason);
}

void ImageCanvasView::resizeEvent(QResizeEvent*) {
    layoutChildren();
    // While hidden only the children are laid out; showEvent reports the size later.
    if (isVisible()) syncCanvasGeometry();
}

void ImageCanvasView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QColor background = palette().color(QPalette::Dark);
    const auto& canvas = session_->canvas();
    const auto size = session_->displayedImageSize();
    const QRectF clip = QRectF(event->rect()).intersected(QRectF(rect()));
    const PreviewPicture* picture = nullptr;
    // The original is drawn only when asked for and present, otherwise the edited picture,
    // otherwise nothing. In a comparison the pointer stays null, so the whole area gets the
    // background and the child views draw the pictures.
    if (session_->compareMode() == CompareMode::off)
        picture = session_->showingOriginal() && original_ ? &*original_ : edited_ ? &*edited_ : nullptr;
    if (picture && picture->opaque) {
        // Only what the opaque picture leaves uncovered needs the background.
        const QRect covered = previewTarget(*picture, canvas, size).toAlignedRect().adjusted(1, 1, -1, -1);
        // toAlignedRect rounds outwards, so its border pixels may be only partly covered.
        // Shrinking by one leaves them to the background: a target from 10.4 to 50.2 becomes 10 to
        // 51, then 11 to 50, which lies wholly inside the picture.
        for (const QRect& part : QRegion(event->rect()).subtracted(covered)) painter.fillRect(part, background);
    } else {
        painter.fillRect(event->rect(), background);
    }
    if (session_->compareMode() != CompareMode::off) return;
    if (picture) {
        paintPreview(painter, *picture, canvas, size, clip);
    } else if (!placeholder_.isNull()) {
        // Fitted inside a 16-point margin, neither zoomed nor panned.
        const QRectF room = QRectF(rect()).adjusted(16, 16, -16, -16);
        if (room.width() > 0 && room.height() > 0) {
            // In an 800 by 600 canvas the room is 768 by 568; a 300 by 200 placeholder scales by
            // 2.56 to 768 by 512.
            QRectF target(QPointF(0, 0), QSizeF(placeholder_.size()).scaled(room.size(), Qt::KeepAspectRatio));
            target.moveCenter(room.center());
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, placeholder_);
        }
    }
}

void ImageCanvasView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressPoint_ = event->position();
    setFocus(Qt::MouseFocusReason);
}

void ImageCanvasView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressPoint_ || !(event->buttons() & Qt::LeftButton)) return;
    const QPointF translation = event->position() - *pressPoint_;
    // The threshold holds only until a pan starts. Once panning, the pointer may come back close
    // to the press point without the picture sticking. A first move of (1.5, 1) is about 1.8 long
    // and still counts as a click.
    if (!controller_.isPanning() && std::hypot(translation.x(), translation.y()) < dragThreshold) return;
    // The translation is the total since the press, not the step since the last move.
    if (controller_.panChanged({translation.x(), translation.y()})) updateCursor();
}

void ImageCanvasView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    pressPoint_.reset();
    controller_.panEnded();
    updateCursor();
}

void ImageCanvasView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    // Qt delivers the second press here instead of to mousePressEvent, so pressPoint_ stays empty
    // and moving before the release does not pan.
    controller_.toggleZoomAtPoint(toPoint(event->position()));
}

void ImageCanvasView::wheelEvent(QWheelEvent* event) {
    QPointF delta = event->pixelDelta();
    // A finer wheel step of 30 units becomes 2.5 points.
    if (delta.isNull()) delta = QPointF(event->angleDelta()) / angleUnitsPerPoint;
    const bool ended = event->phase() == Qt::ScrollEnd;
    controller_.scroll({delta.x(), delta.y()}, event->modifiers() & Qt::ControlModifier, ended);
    event->accept();
}

// The canvas itself is forced left to right, so the interface's direction is taken from the
// parent, or from the application if there is none. Keys the controller does not take are ignored,
// which lets Qt offer them to the parent.
void ImageCanvasView::keyPressEvent(QKeyEvent* event) {
    if (controller_.keyPressed(event->key(), event->text(), event->modifiers(), event->isAutoRepeat(),
                               parentWidget() ? parentWidget()->layoutDirection() : QGuiApplication::layoutDirection()))
        event->accept();
    else
        event->ignore();
}

void ImageCanvasView::keyReleaseEvent(QKeyEvent* event) {
    if (controller_.keyReleased(event->key(), event->isAutoRepeat())) event->accept();
    else event->ignore();
}

} // namespace vodaz
