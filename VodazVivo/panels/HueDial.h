#pragma once

// A hue angle in degrees on a colour wheel, without pixels: the drag around the wheel, the runs
// of arrow keys that commit 0.6 s after their last key, the typed value, the assistive steps,
// and the texts it shows and speaks. It knows nothing of recipes: the host binds the hue and
// is told when a change begins and, with the step's label, when it is finished. HueDialView
// draws it. Angles run counter-clockwise from 0° at the right, never mirrored.
//
// Per gesture the host sees at most one begin, then writes, then one normalising write and one
// commit. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QLocale>
#include <QPointF>
#include <QString>

#include "platform/dispatch/Cancellation.h"
#include "platform/dispatch/Clock.h"

namespace vodaz {

class HueDial {
public:
    struct Binding {
        std::function<double()> get;
        std::function<void(double)> set;
    };

    static constexpr double wheelSize = 72;
    static constexpr platform::dispatch::Clock::Duration keyCommitDelay = std::chrono::milliseconds(600);
    static constexpr double keyStep = 1;
    static constexpr double shiftKeyStep = 10;
    static constexpr double assistiveStep = 5;

    QString title;
    Binding hue;
    // Display only: the marker's distance from the centre, 0 to 1.
    double strength = 1;
    // A word put before the title in spoken texts and the label ("Shadows").
    std::optional<QString> accessibilityContext;
    std::function<void()> onBegin;
    std::function<void(const std::string&)> onCommit;

    HueDial(QString title, Binding hue, double strength, std::optional<QString> accessibilityContext,
            std::function<void()> onBegin, std::function<void(const std::string&)> onCommit,
            std::shared_ptr<platform::dispatch::Clock> clock);
    // A pending key commit is dropped with the dial.
    ~HueDial();
    HueDial(const HueDial&) = delete;
    HueDial& operator=(const HueDial&) = delete;

    bool isDragging() const { return isDragging_; }
    bool isKeyAdjusting() const { return isKeyAdjusting_; }

    // Positions in the wheel's square of the side, origin top left.
    static bool isInsideDisc(QPointF location, double side);
    // The whole degrees of the direction from the centre, 0 to 360 inclusive.
    static double angle(QPointF location, double side);
    // The marker's offset from the centre, x right and y down.
    static QPointF markerOffset(double hue, double strength, double radius);
    // (((value rem 360) + 360) rem 360): into [0, 360).
    static double normalized(double value);

    // A press outside the disc starts nothing and returns false.
    bool press(QPointF location, double side);
    void move(QPointF location, double side);
    void release();
    // Arrow keys step the hue (Shift: by 10) in one run; false for any other key.
    bool key(int key, bool shift);
    // Return in the number field: a number the locale reads is written, then the dial commits.
    void submit(const QString& text, const QLocale& locale);
    // One assistive step of 5°, its own history step.
    void adjust(bool increment);
    // The end of every change: the normalised hue written, then the label committed.
    void commit();

    QString spokenName() const;
    // "<spoken name> <whole degrees>°", with plain digits.
    std::string historyLabel() const;
    QString wheelAccessibleName() const;
    QString wheelAccessibleValue() const;
    QString fieldAccessibleName() const;
    QString fieldText(const QLocale& locale) const;
    QString tooltip() const;

private:
    void stepBy(double step);

    std::shared_ptr<platform::dispatch::Clock> clock_;
    bool isDragging_ = false;
    bool isKeyAdjusting_ = false;
    std::optional<platform::dispatch::CancellationToken> keyCommitTask_;
};

} // namespace vodaz
