/*
 * Holds the behaviour of a hue wheel without drawing it: geometry, pointer and key input, typed
 * values and the accessibility texts. All input ends in hue.set(), and commit() closes an
 * adjustment by normalizing the hue and reporting a history label. A drag runs through press(),
 * move() and release(); key presses are gathered into one adjustment that a timer commits.
 */
#include "VodazVivo/panels/HueDial.h"

#include <cmath>
#include <numbers>

#include <QCoreApplication>
#include <Qt>

namespace vodaz {

HueDial::HueDial(QString title, Binding hue, double strength, std::optional<QString> accessibilityContext,
                 std::function<void()> onBegin, std::function<void(const std::string&)> onCommit,
                 std::shared_ptr<platform::dispatch::Clock> clock)
    : title(std::move(title)), hue(std::move(hue)), strength(strength),
      accessibilityContext(std::move(accessibilityContext)), onBegin(std::move(onBegin)),
      onCommit(std::move(onCommit)), clock_(std::move(clock)) {}

HueDial::~HueDial() {
    // The pending task captures this, so it must not outlive the dial. The adjustment it would
    // have committed is dropped.
    if (keyCommitTask_) keyCommitTask_->cancel();
}

bool HueDial::isInsideDisc(QPointF location, double side) {
    const double r = side / 2;
    return std::hypot(location.x() - r, location.y() - r) <= r;
}

// Screen y grows downwards, so the sign is flipped to count counterclockwise from the right. With
// side 100, the top point (50, 0) gives 90, and the bottom (50, 100) gives -90, then 270. An angle
// just below a full turn may round to 360; commit() turns that into 0.
double HueDial::angle(QPointF location, double side) {
    const double r = side / 2;
    double degrees = -std::atan2(location.y() - r, location.x() - r) * 180 / std::numbers::pi;
    if (degrees < 0) degrees += 360;
    // std::round takes halves away from zero.
    return std::round(degrees);
}

// The distance runs from a quarter of the radius at strength 0 to 0.9 of it at 1 and above. Radius
// 40 and strength 0.5 give 40 * 0.575 = 23. The y is negated to match angle().
QPointF HueDial::markerOffset(double hue, double strength, double radius) {
    const double d = strength <= 0 ? radius * 0.25 : radius * (0.25 + 0.65 * std::min(strength, 1.0));
    const double h = hue * std::numbers::pi / 180;
    return {d * std::cos(h), -d * std::sin(h)};
}

// fmod keeps the sign of its argument, so a turn is added before the second fmod: -10 becomes 350,
// 725 becomes 5 and 360 becomes 0.
double HueDial::normalized(double value) { return std::fmod(std::fmod(value, 360) + 360, 360); }

bool HueDial::press(QPointF location, double side) {
    if (!isInsideDisc(location, side)) return false;
    move(location, side);
    return true;
}

// Does not test the disc, so a drag that began inside may go on outside it. The first call of a
// drag fires onBegin, before the hue changes.
void HueDial::move(QPointF location, double side) {
    if (!isDragging_) {
        isDragging_ = true;
        if (onBegin) onBegin();
    }
    hue.set(angle(location, side));
}

void HueDial::release() {
    if (!isDragging_) return;
    isDragging_ = false;
    commit();
}

bool HueDial::key(int key, bool shift) {
    double direction = 0;
    if (key == Qt::Key_Right || key == Qt::Key_Up) direction = 1;
    if (key == Qt::Key_Left || key == Qt::Key_Down) direction = -1;
    if (direction == 0) return false;
    if (!isKeyAdjusting_) {
        isKeyAdjusting_ = true;
        if (onBegin) onBegin();
    }
    stepBy(direction * (shift ? shiftKeyStep : keyStep));
    if (keyCommitTask_) keyCommitTask_->cancel();
    // Each key press restarts the delay, so a quick run of presses gives one onBegin and one
    // onCommit.
    keyCommitTask_ = clock_->after(keyCommitDelay, [this] {
        isKeyAdjusting_ = false;
        commit();
    });
    return true;
}

void HueDial::submit(const QString& text, const QLocale& locale) {
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    // Text that is no finite number leaves the hue as it was, but the commit still follows. A
    // typed -30 is set as is and becomes 330 in commit().
    if (ok && std::isfinite(value)) hue.set(value);
    commit();
}

void HueDial::adjust(bool increment) {
    if (onBegin) onBegin();
    stepBy(increment ? assistiveStep : -assistiveStep);
    commit();
}

void HueDial::stepBy(double step) { hue.set(normalized(hue.get() + step)); }

void HueDial::commit() {
    // Normalized before the label is built, so a hue of 360 is reported as 0°.
    hue.set(normalized(hue.get()));
    if (onCommit) onCommit(historyLabel());
}

QString HueDial::spokenName() const {
    return accessibilityContext ? *accessibilityContext + QLatin1Char(' ') + title : title;
}

std::string HueDial::historyLabel() const {
    return (spokenName() + QLatin1Char(' ') + QString::number(qint64(std::trunc(hue.get()))) + QChar(0x00B0))
        .toStdString();
}

QString HueDial::wheelAccessibleName() const {
    //: Accessibility label of a hue wheel, for example Shadows wheel
    return QCoreApplication::translate("HueDial", "%1 wheel").arg(spokenName());
}

QString HueDial::wheelAccessibleValue() const {
    //: Accessibility value of a hue wheel
    return QCoreApplication::translate("HueDial", "%1 degrees").arg(qint64(std::trunc(hue.get())));
}

QString HueDial::fieldAccessibleName() const {
    //: The accessibility label of a hue wheel's number field
    return QCoreApplication::translate("HueDial", "%1 in degrees").arg(spokenName());
}

QString HueDial::fieldText(const QLocale& locale) const { return locale.toString(hue.get(), 'f', 0); }

QString HueDial::tooltip() const {
    return QCoreApplication::translate("HueDial", "Drag around the wheel, or use the arrow keys, to choose a hue");
}

} // namespace vodaz
