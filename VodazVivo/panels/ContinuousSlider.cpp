/*
 * Draws a horizontal slider over a range of doubles and turns mouse and key input into signals.
 * Input handlers never store the new value: they emit the value asked for, and the handle moves
 * only once the owner answers with setValue. Drawing and hit testing both take their geometry from
 * the same style option, so the handle is grabbed where it is painted. A drag is reported as
 * dragBegan, any number of dragMoved, then dragEnded, with isDragging true until just before the
 * end.
 */
#include "VodazVivo/panels/ContinuousSlider.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

namespace vodaz {

namespace {

// The style draws integer sliders; the shown position is the value's fraction in these steps.
constexpr int drawnSteps = 10000;

} // namespace

ContinuousSlider::ContinuousSlider(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_MacSmallSize);
}

void ContinuousSlider::setValue(double value) {
    // NaN is unequal to itself, so without the second test each repeated NaN would cause a
    // repaint.
    if (value == value_ || (std::isnan(value) && std::isnan(value_))) return;
    value_ = value;
    update();
}

void ContinuousSlider::setRange(double minimum, double maximum) {
    minimum_ = minimum;
    // An inverted range collapses onto its minimum: (5, 2) becomes 5 to 5. The clamps below rely
    // on minimum_ never being above maximum_.
    maximum_ = std::max(minimum, maximum);
    update();
}

double ContinuousSlider::fraction(double value) const {
    // An empty range would divide by zero, and NaN has no place on the track; both are drawn at
    // the left end.
    if (!(maximum_ > minimum_) || std::isnan(value)) return 0;
    return std::clamp((value - minimum_) / (maximum_ - minimum_), 0.0, 1.0);
}

static QStyleOptionSlider sliderOption(const ContinuousSlider& slider, double fraction) {
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    option.orientation = Qt::Horizontal;
    option.minimum = 0;
    option.maximum = drawnSteps;
    // A fraction of 0.3047 becomes step 3047. The rounding affects the picture only; value_ keeps
    // its full precision.
    option.sliderPosition = int(std::lround(fraction * drawnSteps));
    option.sliderValue = option.sliderPosition;
    option.tickPosition = QSlider::NoTicks;
    if (slider.isDragging()) {
        option.activeSubControls = QStyle::SC_SliderHandle;
        option.state |= QStyle::State_Sunken;
    }
    return option;
}

QRect ContinuousSlider::handleRect() const {
    const auto option = sliderOption(*this, fraction(value_));
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

QRect ContinuousSlider::grooveRect() const {
    const auto option = sliderOption(*this, fraction(value_));
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
}

// The handle's centre stops half a handle short of each groove end. With a groove 200 wide and a
// handle 20 wide, it travels 180 pixels, starting 10 in.
double ContinuousSlider::trackStart() const { return grooveRect().x() + handleRect().width() / 2.0; }

double ContinuousSlider::trackSpan() const {
    // At least 1, because valueAt and mouseMoveEvent divide by it even when the widget is narrower
    // than its handle.
    return std::max(1.0, double(grooveRect().width() - handleRect().width()));
}

double ContinuousSlider::valueAt(double x) const {
    const double f = std::clamp((x - trackStart()) / trackSpan(), 0.0, 1.0);
    return minimum_ + f * (maximum_ - minimum_);
}

QPointF ContinuousSlider::positionFor(double value) const {
    return {trackStart() + fraction(value) * trackSpan(), height() / 2.0};
}

QSize ContinuousSlider::sizeHint() const {
    auto option = sliderOption(*this, 0);
    const int thickness = style()->pixelMetric(QStyle::PM_SliderThickness, &option, this);
    const int length = style()->pixelMetric(QStyle::PM_SliderLength, &option, this);
    return style()->sizeFromContents(QStyle::CT_Slider, &option, QSize(length * 8, thickness), this);
}

QSize ContinuousSlider::minimumSizeHint() const {
    QSize size = sizeHint();
    size.setWidth(style()->pixelMetric(QStyle::PM_SliderLength, nullptr, this) * 3);
    return size;
}

void ContinuousSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto option = sliderOption(*this, fraction(value_));
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}

void ContinuousSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || dragging_) {
        event->ignore();
        return;
    }
    // Set before the signal, so that a slot of dragBegan already sees isDragging as true.
    dragging_ = true;
    pressX_ = event->position().x();
    Q_EMIT dragBegan();
    if (handleRect().contains(event->position().toPoint())) {
        // Keeping the current value means that grabbing the handle off centre doesn't make it
        // jump.
        pressValue_ = value_;
    } else {
        // A press beside the handle moves it there, and the drag goes on from there.
        pressValue_ = valueAt(pressX_);
        Q_EMIT dragMoved(pressValue_);
    }
    update();
}

void ContinuousSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    // Measured from the press and not from the last move, so nothing accumulates. Over 0 to 100
    // with a span of 200 pixels, a press at 40 moved 30 pixels right asks for 55.
    const double moved = (event->position().x() - pressX_) / trackSpan() * (maximum_ - minimum_);
    Q_EMIT dragMoved(std::clamp(pressValue_ + moved, minimum_, maximum_));
}

void ContinuousSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    // Reports the release position while the drag is still open, so the last dragMoved comes
    // before dragEnded.
    mouseMoveEvent(event);
    dragging_ = false;
    update();
    Q_EMIT dragEnded();
}

void ContinuousSlider::keyPressEvent(QKeyEvent* event) {
    const double width = maximum_ - minimum_;
    double target = value_;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down: target = value_ - width / 100; break;
    case Qt::Key_Right:
    case Qt::Key_Up: target = value_ + width / 100; break;
    case Qt::Key_PageDown: target = value_ - width / 10; break;
    case Qt::Key_PageUp: target = value_ + width / 10; break;
    case Qt::Key_Home: target = minimum_; break;
    case Qt::Key_End: target = maximum_; break;
    default: QWidget::keyPressEvent(event); return;
    }
    // Keys are swallowed during a drag, so a key gesture can't fall inside a mouse gesture.
    if (dragging_) return;
    Q_EMIT keyMoved(std::clamp(target, minimum_, maximum_));
}

void ContinuousSlider::wheelEvent(QWheelEvent* event) { event->ignore(); }

void ContinuousSlider::changeEvent(QEvent* event) {
    // Disabled in the middle of a drag (the form while a photo loads): the drag still ends.
    if (event->type() == QEvent::EnabledChange && !isEnabled() && dragging_) {
        // Cleared first, so that the button's later release finds no drag and dragEnded isn't sent
        // twice.
        dragging_ = false;
        Q_EMIT dragEnded();
    }
    QWidget::changeEvent(event);
}

} // namespace vodaz
