#pragma once

// The point-curve editor of one channel, without pixels: the hit test, the drag that adds or
// moves a point, the double-click that removes one, the handles' accessible adjustments and the
// texts they speak. It is given the area's size in logical pixels with every location;
// CurveEditorView draws it and hands it the pointer.
//
// A click without movement holds its commit for the double-click interval: when a double-click
// follows, the click is undone first and leaves no trace; otherwise the held commit runs when
// the interval ends or when another gesture begins. Main thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <QPointF>
#include <QSizeF>
#include <QString>

#include "platform/dispatch/Cancellation.h"
#include "platform/dispatch/Clock.h"
#include "recipe/ToneCurve.h"

namespace vodaz {

class EditorSession;

class CurveEditor {
public:
    using Duration = platform::dispatch::Clock::Duration;

    // Points of the curve closer than this to the pointer are hit.
    static constexpr double hitDistance = 12;
    // The least distance in x the editor keeps between a moved point and its neighbours.
    static constexpr double minimumGap = 0.01;
    static constexpr int tableSize = 128;

    CurveEditor(std::shared_ptr<EditorSession> session, veldra::CurveChannel channel, Duration doubleClickInterval);
    // Runs a held commit, so no gesture is left open.
    ~CurveEditor();
    CurveEditor(const CurveEditor&) = delete;
    CurveEditor& operator=(const CurveEditor&) = delete;

    veldra::CurveChannel channel() const { return channel_; }
    // The channel's list, read through the session's observed tone curve.
    std::vector<veldra::CurvePoint> points() const;
    // The channel's curve alone (not combined with the master or parametric curves).
    std::vector<double> table() const;

    // Where a curve point is drawn, and the curve point a location stands for (clamped to 0...1).
    static QPointF position(const veldra::CurvePoint& point, QSizeF size);
    static veldra::CurvePoint curvePoint(QPointF location, QSizeF size);
    // The nearest point closer than hitDistance; of equal distances the lower index.
    static std::optional<std::size_t> hitTest(const std::vector<veldra::CurvePoint>& points, QPointF location,
                                              QSizeF size);

    void press(QPointF location, QSizeF size);
    void move(QPointF location, QSizeF size);
    void release(QPointF location, QSizeF size);
    void doubleClick(QPointF location, QSizeF size);

    const std::optional<std::size_t>& dragIndex() const { return dragIndex_; }
    bool hasHeldCommit() const { return heldCommit_.has_value(); }

    // The handle's y one hundredth up or down, as one step; nothing for an index not in the list.
    void adjust(std::size_t index, bool increment);

    static QString channelTitle(veldra::CurveChannel channel);
    // "<channel> point curve".
    QString accessibleName() const;
    // "Curve point <1-based index>".
    static QString handleName(std::size_t index);
    // "Input <x × 100>, output <y × 100>", whole numbers.
    static QString handleValue(const veldra::CurvePoint& point);

private:
    void change(QPointF location, QSizeF size);
    void commit();
    void runHeldCommit();

    std::shared_ptr<EditorSession> session_;
    veldra::CurveChannel channel_;
    Duration doubleClickInterval_;
    std::optional<std::size_t> dragIndex_;
    bool gestureActive_ = false;
    bool moved_ = false;
    QPointF start_;
    std::vector<veldra::CurvePoint> before_;
    std::optional<platform::dispatch::CancellationToken> heldCommit_;
    std::vector<veldra::CurvePoint> heldBefore_;
};

} // namespace vodaz
