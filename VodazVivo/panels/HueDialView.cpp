/*
 * Draws a hue wheel with a marker and a number field beside it, and turns mouse, keyboard, typed
 * and assistive input into calls on one shared HueDial. The view owns the dial and the wheel keeps
 * a reference to it, so neither widget stores a hue of its own. After input has reached the dial,
 * the wheel emits hueWritten, and refresh() reads the bound hue back into the field, the marker
 * and the accessibility event. Typed text takes a shorter path: Return submits it to the dial and
 * then refreshes directly.
 */
#include "VodazVivo/panels/HueDialView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QConicalGradient>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

namespace vodaz {

namespace {

// The wheel as one adjustable element: its value in words, five degrees per step.
class HueWheelAccessible final : public QAccessibleWidget {
public:
    explicit HueWheelAccessible(HueWheel* wheel) : QAccessibleWidget(wheel, QAccessible::Dial) {}

    // Name and value come from the dial, so assistive readers get its wording; other kinds of text
    // stay with Qt's widget default.
    QString text(QAccessible::Text t) const override {
        auto& dial = static_cast<HueWheel*>(widget())->dial();
        if (t == QAccessible::Name) return dial.wheelAccessibleName();
        if (t == QAccessible::Value) return dial.wheelAccessibleValue();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }
    void doAction(const QString& name) override {
        auto* wheel = static_cast<HueWheel*>(widget());
        // A name that is neither action leaves before adjust(), which would otherwise treat it as
        // a decrease.
        if (name != increaseAction() && name != decreaseAction()) return;
        wheel->dial().adjust(name == increaseAction());
        // The step went straight to the dial, so the signal is raised here to make the view
        // refresh as it does after mouse and key input.
        Q_EMIT wheel->hueWritten();
    }
};

QAccessibleInterface* wheelAccessibleFactory(const QString& className, QObject* object) {
    // Qt passes the meta-object's class name, which includes the namespace. Returning null for
    // other classes lets Qt go on to its other factories.
    if (className == QLatin1String("vodaz::HueWheel") && object && object->isWidgetType())
        return new HueWheelAccessible(static_cast<HueWheel*>(object));
    return nullptr;
}

} // namespace

HueWheel::HueWheel(HueDial& dial, QWidget* parent) : QWidget(parent), dial_(dial) {
    // The initialiser of a function-local static runs once per process, here with the first wheel,
    // so the factory is in place before any wheel can be asked for its interface.
    static const bool installed = [] {
        QAccessible::installFactory(wheelAccessibleFactory);
        return true;
    }();
    (void)installed;
    setFixedSize(int(HueDial::wheelSize), int(HueDial::wheelSize));
    setFocusPolicy(Qt::StrongFocus);
    setLayoutDirection(Qt::LeftToRight);
}

QPointF HueWheel::markerCentre() const {
    // The same radius as in paintEvent(), half the shorter side. At 72 pixels r is 36, so strength
    // 0 leaves the marker at (36, 36).
    const double r = std::min(width(), height()) / 2.0;
    return QPointF(r, r) + HueDial::markerOffset(dial_.hue.get(), dial_.strength, r);
}

void HueWheel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(width(), height());
    const double r = s / 2;
    const QPointF centre(r, r);
    const QRectF disc(0, 0, s, s);

    // Qt's conical gradient runs counter-clockwise from 3 o'clock, as the hue angles do.
    QConicalGradient ring(centre, 0);
    // Thirteen stops 30° apart, each with the hue of its own angle: i = 3 lies at 0.25 of the
    // turn, 90°, with hue 0.25. The remainder gives stop 12 hue 0 again, so the ring closes
    // without a seam.
    for (int i = 0; i <= 12; ++i) ring.setColorAt(i / 12.0, QColor::fromHsvF(float(i % 12) / 12.0f, 0.85f, 0.95f));
    painter.setPen(Qt::NoPen);
    painter.setBrush(ring);
    painter.drawEllipse(disc);

    QRadialGradient wash(centre, r);
    QColor middle = palette().color(QPalette::Base);
    wash.setColorAt(0, middle);
    // The outer stop is the same colour at alpha 0, so the wash fades from the base colour in the
    // middle to the pure ring at the edge.
    middle.setAlpha(0);
    wash.setColorAt(1, middle);
    painter.setBrush(wash);
    painter.drawEllipse(disc);

    QColor rim = palette().color(QPalette::WindowText);
    rim.setAlphaF(0.4f);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(rim, 1));
    // The inset of half the pen's width keeps the whole stroke inside the widget: on a 72-pixel
    // wheel its outer edge falls at 0 and 72. The 2-pixel focus ring is inset by 1 for the same
    // reason.
    painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));

    painter.setPen(QPen(QColor(0, 0, 0, 128), 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(markerCentre(), 6, 6);

    if (hasFocus()) {
        QPen focus(palette().color(QPalette::Highlight), 2);
        painter.setPen(focus);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(disc.adjusted(1, 1, -1, -1));
    }
}

void HueWheel::mousePressEvent(QMouseEvent* event) {
    // The button is tested first, so another button never starts a drag in the dial. An ignored
    // event goes on to the parent widget.
    if (event->button() != Qt::LeftButton || !dial_.press(event->position(), std::min(width(), height()))) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    Q_EMIT hueWritten();
}

void HueWheel::mouseMoveEvent(QMouseEvent* event) {
    // A move can arrive with a button held although the press started no drag, for example one
    // outside the disc.
    if (!dial_.isDragging()) return;
    dial_.move(event->position(), std::min(width(), height()));
    Q_EMIT hueWritten();
}

void HueWheel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dial_.isDragging()) return;
    dial_.release();
    // Ending the drag brings the dial's normalising write, so the view reads the hue once more.
    Q_EMIT hueWritten();
}

void HueWheel::keyPressEvent(QKeyEvent* event) {
    // Keys the dial does not take go to QWidget, so the parent can still receive them.
    if (!dial_.key(event->key(), event->modifiers().testFlag(Qt::ShiftModifier))) return QWidget::keyPressEvent(event);
    event->accept();
    Q_EMIT hueWritten();
}

// The dial must be built before the wheel, which binds a reference to it. The label takes
// dial_.title because the title parameter has already been moved from.
HueDialView::HueDialView(QString title, HueDial::Binding hue, double strength,
                         std::optional<QString> accessibilityContext, std::function<void()> onBegin,
                         std::function<void(const std::string&)> onCommit,
                         std::shared_ptr<platform::dispatch::Clock> clock, QWidget* parent)
    : QWidget(parent), dial_(std::move(title), std::move(hue), strength, std::move(accessibilityContext),
                             std::move(onBegin), std::move(onCommit), std::move(clock)),
      wheel_(new HueWheel(dial_, this)), title_(new QLabel(dial_.title, this)), field_(new QLineEdit(this)) {
    // The wheel's angles never mirror.
    setLayoutDirection(Qt::LeftToRight);
    // Qt passes a tooltip request up from a child without its own tooltip, so one text on the
    // container serves the whole dial.
    setToolTip(dial_.tooltip());

    field_->setFixedWidth(44);
    field_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    field_->setAccessibleName(dial_.fieldAccessibleName());
    auto* degrees = new QLabel(QStringLiteral("°"), this);
    degrees->setForegroundRole(QPalette::PlaceholderText);

    auto* fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(2);
    fieldRow->addWidget(field_);
    fieldRow->addWidget(degrees);
    fieldRow->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(title_);
    column->addLayout(fieldRow);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(wheel_, 0, Qt::AlignVCenter);
    layout->addLayout(column);
    layout->setAlignment(column, Qt::AlignVCenter);
    layout->addStretch(1);

    connect(wheel_, &HueWheel::hueWritten, this, &HueDialView::refresh);
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        dial_.submit(field_->text(), QLocale());
        refresh();
    });
    // Qt sends editingFinished for Return as well as for lost focus. After Return the field still
    // has focus and the handler above has done the work; otherwise the refresh replaces the
    // abandoned text with the bound hue.
    connect(field_, &QLineEdit::editingFinished, this, [this] {
        // Leaving without Return writes nothing.
        if (!field_->hasFocus()) refresh();
    });
    refresh();
}

void HueDialView::setStrength(double strength) {
    // Strength affects the drawing alone, so a repaint is enough: the field and the spoken value
    // stay as they are.
    dial_.strength = strength;
    wheel_->update();
}

void HueDialView::refresh() {
    // Replaces whatever the field holds, including a half-typed number. QLineEdit::setText()
    // raises neither returnPressed nor editingFinished, so this cannot loop back into submit().
    field_->setText(dial_.fieldText(QLocale()));
    wheel_->update();
    // The event carries the plain hue number; the words come from HueWheelAccessible::text().
    // Without an active assistive client none is built.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(wheel_, dial_.hue.get());
        QAccessible::updateAccessibility(&event);
    }
}

void HueDialView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) refresh();
}

} // namespace vodaz
