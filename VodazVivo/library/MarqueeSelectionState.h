#pragma once

// Rubber-band selection of a thumbnail grid: the state of one grid's band, generic over the
// item identifier. The grid reports the content's frame in the viewport, the frames of the
// cells it lays out and its scroll geometry; a drag then selects, on every pointer move, the
// items the band covers combined with the selection the drag began with. Items of rows the grid
// never laid out are selected from the grid order alone.
//
// Main thread only. Only `rect`, `isActive` and `visibleHeight` are observed (each signals
// through notifier() only when it changes); frames, the content frame and the scroll geometry
// change on every layout pass and scroll step and signal nothing. The selection is written only
// when the set of hits changes.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include <QObject>

#include "Tessaly/media/MarqueeSelection.h"
#include "platform/dispatch/Clock.h"

namespace vodaz {

// The observed fields' signals; one per state object.
class MarqueeSelectionNotifier final : public QObject {
    Q_OBJECT

public:
    ~MarqueeSelectionNotifier() override;

Q_SIGNALS:
    void rectChanged();
    void isActiveChanged();
    void visibleHeightChanged();
};

// The mode a drag or a background click takes from the keys held: Control toggles (it wins
// over Shift), Shift adds, else the band replaces the selection. Alt and Meta are ignored.
inline tessaly::MarqueeSelection::Mode marqueeMode(Qt::KeyboardModifiers modifiers) {
    using Mode = tessaly::MarqueeSelection::Mode;
    if (modifiers & Qt::ControlModifier) return Mode::toggle;
    if (modifiers & Qt::ShiftModifier) return Mode::add;
    return Mode::replace;
}

// The scroll view's geometry as last reported: the content offset (y down), the content's
// height, its top inset and the height of the visible area.
struct ScrollGeometry {
    double contentOffsetY = 0;
    double contentHeight = 0;
    double topInset = 0;
    double containerHeight = 0;
    friend bool operator==(const ScrollGeometry&, const ScrollGeometry&) = default;
};

template <typename Id, typename Hash = std::hash<Id>>
class MarqueeSelectionState {
public:
    using Mode = tessaly::MarqueeSelection::Mode;
    using Point = tessaly::MarqueeSelection::Point;
    using Rect = tessaly::MarqueeSelection::Rect;
    using Set = tessaly::MarqueeSelection::IdSet<Id, Hash>;
    using Order = tessaly::MarqueeSelection::GridOrder<Id>;

    // Where the combined selection is read and written.
    struct Binding {
        std::function<Set()> get;
        std::function<void(Set)> set;
    };

    struct Drag {
        Point start;    // content coordinates
        Point pointer;  // viewport coordinates
        Mode mode = Mode::replace;
        Set base;
        Order order;
        std::unordered_map<Id, std::size_t, Hash> index;
        int columns = 1;
        Set hits;
        Binding selection;
    };

    static constexpr double autoscrollBand = 40;
    static constexpr double autoscrollMaxStep = 24;
    static constexpr std::chrono::milliseconds autoscrollInterval{16};

    MarqueeSelectionNotifier& notifier() { return *notifier_; }

    const std::optional<Rect>& rect() const { return rect_; }
    bool isActive() const { return isActive_; }
    double visibleHeight() const { return visibleHeight_; }
    const std::optional<Drag>& drag() const { return drag_; }
    const std::optional<ScrollGeometry>& scrollGeometry() const { return scrollGeometry_; }

    // Written by the grid as cells lay out and disappear; a frame outlives its cell until the
    // next drag begins.
    std::unordered_map<Id, Rect, Hash> frames;
    Set laidOut;

    const Rect& contentFrame() const { return contentFrame_; }
    // The content's frame in the viewport moved (every scroll step): the band follows it.
    void setContentFrame(const Rect& frame) {
        contentFrame_ = frame;
        update(false);
    }

    // A single click on the background: a plain click empties the selection, toggle and add
    // keep it.
    static void clickBackground(Mode mode, const Binding& selection) {
        selection.set(tessaly::MarqueeSelection::combine<Id, Hash>(selection.get(), {}, mode));
    }

    void begin(Mode mode, Binding selection, Order order, int columns, Point start) {
        std::erase_if(frames, [this](const auto& entry) { return !laidOut.contains(entry.first); });
        std::unordered_map<Id, std::size_t, Hash> index;
        for (std::size_t position = 0; position < order.size(); ++position)
            if (order[position]) index.emplace(*order[position], position);
        Set base = selection.get();
        drag_ = Drag{{start.x - contentFrame_.x, start.y - contentFrame_.y},
                     start,
                     mode,
                     std::move(base),
                     std::move(order),
                     std::move(index),
                     columns,
                     {},
                     std::move(selection)};
        setIsActive(true);
    }

    void movePointer(Point location) {
        if (!isActive_ || !drag_) return;
        drag_->pointer = location;
        update(false);
    }

    void update(bool force) {
        if (!(isActive_ || force) || !drag_) return;
        namespace ms = tessaly::MarqueeSelection;
        Drag& drag = *drag_;
        const Point q{std::min(std::max(drag.pointer.x - contentFrame_.x, 0.0), contentFrame_.width),
                      std::min(std::max(drag.pointer.y - contentFrame_.y, 0.0), contentFrame_.height)};
        const Rect band = ms::rect(drag.start, q);
        if (isActive_) setRect(band);
        Set hits = ms::hits<Id, Hash>(band, frames);
        std::erase_if(hits, [&](const Id& id) { return !drag.index.contains(id); });
        Set filled = ms::fillingGaps<Id, Hash>(hits, drag.order, drag.index, drag.columns,
                                               [this](const Id& id) { return frames.contains(id); });
        if (filled == drag.hits) return;
        drag.hits = std::move(filled);
        drag.selection.set(ms::combine<Id, Hash>(drag.base, drag.hits, drag.mode));
    }

    // The drag's hits (covered items and filled gaps), or nothing without a drag.
    std::optional<Set> end(Point location) {
        if (!drag_) return std::nullopt;
        drag_->pointer = location;
        update(true);
        setIsActive(false);
        setRect(std::nullopt);
        Set hits = std::move(drag_->hits);
        drag_.reset();
        return hits;
    }

    // The gesture stopped without an end: the band goes, the selection stays as last written
    // and the stale drag stays until the next begin.
    void cancel() {
        setIsActive(false);
        setRect(std::nullopt);
    }

    void scrollGeometryChanged(const ScrollGeometry& geometry) {
        scrollGeometry_ = geometry;
        if (geometry.containerHeight != visibleHeight_) {
            visibleHeight_ = geometry.containerHeight;
            Q_EMIT notifier_->visibleHeightChanged();
        }
    }

    // The vertical content offset to scroll to now while the pointer is near an edge.
    std::optional<double> autoscrollTarget() const {
        if (!isActive_ || !drag_ || !scrollGeometry_) return std::nullopt;
        if (visibleHeight_ <= 0) return std::nullopt;
        const double step =
            tessaly::MarqueeSelection::autoscrollStep(drag_->pointer.y, 0, visibleHeight_, autoscrollBand,
                                                      std::min(visibleHeight_ * 0.5, autoscrollMaxStep));
        if (step == 0) return std::nullopt;
        const double current = scrollGeometry_->contentOffsetY + scrollGeometry_->topInset;
        const double target = std::min(std::max(current + step, 0.0),
                                       std::max(scrollGeometry_->contentHeight - visibleHeight_, 0.0));
        if (target == current) return std::nullopt;
        return target;
    }

private:
    void setIsActive(bool value) {
        if (value == isActive_) return;
        isActive_ = value;
        Q_EMIT notifier_->isActiveChanged();
    }
    void setRect(std::optional<Rect> value) {
        if (value == rect_) return;
        rect_ = value;
        Q_EMIT notifier_->rectChanged();
    }

    std::unique_ptr<MarqueeSelectionNotifier> notifier_ = std::make_unique<MarqueeSelectionNotifier>();
    std::optional<Rect> rect_;
    bool isActive_ = false;
    double visibleHeight_ = 0;
    Rect contentFrame_;
    std::optional<ScrollGeometry> scrollGeometry_;
    std::optional<Drag> drag_;
};

// Scrolls the grid while a drag holds the pointer near the top or bottom of the visible area:
// one round every 16 ms on the clock, only while the drag is active.
template <typename Id, typename Hash = std::hash<Id>>
class MarqueeAutoscroll {
public:
    // `scrollTo` moves the scroll view to a vertical content offset. `state` and `clock` must
    // outlive this object.
    MarqueeAutoscroll(MarqueeSelectionState<Id, Hash>& state, std::shared_ptr<platform::dispatch::Clock> clock,
                      std::function<void(double)> scrollTo)
        : state_(state), clock_(std::move(clock)), scrollTo_(std::move(scrollTo)) {
        connection_ = QObject::connect(&state_.notifier(), &MarqueeSelectionNotifier::isActiveChanged,
                                       [this] { restart(); });
    }
    ~MarqueeAutoscroll() {
        QObject::disconnect(connection_);
        round_.cancel();
    }
    MarqueeAutoscroll(const MarqueeAutoscroll&) = delete;
    MarqueeAutoscroll& operator=(const MarqueeAutoscroll&) = delete;

private:
    void restart() {
        round_.cancel();
        if (!state_.isActive()) return;
        round_ = clock_->after(std::chrono::milliseconds(0), [this] { runRound(); });
    }
    void runRound() {
        if (auto target = state_.autoscrollTarget()) scrollTo_(*target);
        if (!state_.isActive()) return;
        round_ = clock_->after(MarqueeSelectionState<Id, Hash>::autoscrollInterval, [this] { runRound(); });
    }

    MarqueeSelectionState<Id, Hash>& state_;
    std::shared_ptr<platform::dispatch::Clock> clock_;
    std::function<void(double)> scrollTo_;
    QMetaObject::Connection connection_;
    platform::dispatch::CancellationToken round_;
};

} // namespace vodaz
