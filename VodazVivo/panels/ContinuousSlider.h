#pragma once

// A horizontal slider over a closed range of doubles, with no step: QSlider holds integers,
// and a slider row must keep values such as 0.3047 as they are. It draws itself with the
// style's slider and reports gestures; it never writes a value itself.
//
// Mouse: a press on the handle grabs it (the value moves only when the pointer does, by the
// distance moved); a press elsewhere on the groove moves the handle there. Keys: arrows move by
// a hundredth of the range, Page Up and Page Down by a tenth, Home and End to the bounds; each
// key press is a whole gesture. The wheel is left to the scrolling form around it.

#include <QPointF>
#include <QRect>
#include <QWidget>

namespace vodaz {

class ContinuousSlider final : public QWidget {
    Q_OBJECT

public:
    explicit ContinuousSlider(QWidget* parent = nullptr);

    double value() const { return value_; }
    // Shows the value (kept within the range when drawn); signals nothing.
    void setValue(double value);
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    void setRange(double minimum, double maximum);
    bool isDragging() const { return dragging_; }

    // Where the handle's centre sits for a value, in this widget's coordinates.
    QPointF positionFor(double value) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // A drag: begins, moves to values, ends.
    void dragBegan();
    void dragMoved(double value);
    void dragEnded();
    // A key asked for the value.
    void keyMoved(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The style's handle and groove for the shown value.
    QRect handleRect() const;
    QRect grooveRect() const;
    // The pixels the handle's centre can travel: from `start`, `span` long.
    double trackStart() const;
    double trackSpan() const;
    double valueAt(double x) const;
    double fraction(double value) const;

    double value_ = 0;
    double minimum_ = 0;
    double maximum_ = 1;
    bool dragging_ = false;
    double pressX_ = 0;
    double pressValue_ = 0;
};

} // namespace vodaz
