#pragma once

// The hue dial's widgets: the 72-point wheel (focusable, dragged and stepped with the arrow keys)
// and beside it the title above the number field and "°". Laid out left to right in every
// language. The host calls refresh() when the bound hue changes elsewhere.

#include <QWidget>

#include "VodazVivo/panels/HueDial.h"

class QLabel;
class QLineEdit;

namespace vodaz {

class HueWheel final : public QWidget {
    Q_OBJECT

public:
    explicit HueWheel(HueDial& dial, QWidget* parent = nullptr);

    HueDial& dial() const { return dial_; }
    // Where the marker's centre was last drawn, in the wheel's coordinates.
    QPointF markerCentre() const;

Q_SIGNALS:
    void hueWritten();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    HueDial& dial_;
};

class HueDialView final : public QWidget {
    Q_OBJECT

public:
    HueDialView(QString title, HueDial::Binding hue, double strength, std::optional<QString> accessibilityContext,
                std::function<void()> onBegin, std::function<void(const std::string&)> onCommit,
                std::shared_ptr<platform::dispatch::Clock> clock, QWidget* parent = nullptr);

    HueDial& dial() { return dial_; }
    HueWheel* wheel() const { return wheel_; }
    QLineEdit* field() const { return field_; }
    void setStrength(double strength);
    // Shows the bound hue again.
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    HueDial dial_;
    HueWheel* wheel_;
    QLabel* title_;
    QLineEdit* field_;
};

} // namespace vodaz
