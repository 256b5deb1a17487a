#pragma once

// What a thumbnail grid widget needs of its rubber band, free of the identifier type: the grid
// speaks in model rows and viewport points, the adapter turns rows into identifiers through a
// model role and runs the band's state over them. The host supplies the selection binding and
// what happens when a drag ends.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractItemModel>
#include <QVariant>

#include "VodazVivo/library/MarqueeSelectionState.h"

namespace vodaz {

class GridMarquee {
public:
    using Mode = tessaly::MarqueeSelection::Mode;
    using Point = tessaly::MarqueeSelection::Point;
    using Rect = tessaly::MarqueeSelection::Rect;

    // A laid-out cell: its model row and its frame in content coordinates.
    struct Cell {
        int row = 0;
        Rect frame;
    };

    virtual ~GridMarquee() = default;

    virtual MarqueeSelectionNotifier& notifier() = 0;
    virtual const std::optional<Rect>& rect() const = 0;
    virtual bool isActive() const = 0;

    // The grid's rows by section, each section in rows of `columns`, give the drag's order.
    virtual void begin(Mode mode, const QAbstractItemModel& model, const std::vector<std::vector<int>>& sectionRows,
                       int columns, Point start) = 0;
    virtual void movePointer(Point location) = 0;
    // Ends a drag normally; the host's end action receives the hits. False without a drag.
    virtual bool end(Point location) = 0;
    virtual void cancel() = 0;
    virtual void clickBackground(Mode mode) = 0;

    // The cells laid out now (replacing the earlier set), after every layout and scroll change.
    virtual void setLaidOut(const QAbstractItemModel& model, const std::vector<Cell>& cells) = 0;
    virtual void setContentFrame(const Rect& frame) = 0;
    virtual void scrollGeometryChanged(const ScrollGeometry& geometry) = 0;
    // Starts following the drag's pointer near the edges, scrolling through `scrollTo`.
    virtual void startAutoscroll(std::shared_ptr<platform::dispatch::Clock> clock,
                                 std::function<void(double)> scrollTo) = 0;
};

template <typename Id, typename Hash = std::hash<Id>>
class GridMarqueeAdapter final : public GridMarquee {
public:
    using State = MarqueeSelectionState<Id, Hash>;

    // `idRole` names the model role that holds a row's identifier, which `toId` reads.
    GridMarqueeAdapter(int idRole, std::function<Id(const QVariant&)> toId, typename State::Binding selection,
                       std::function<void(const typename State::Set&)> didEnd)
        : idRole_(idRole), toId_(std::move(toId)), selection_(std::move(selection)), didEnd_(std::move(didEnd)) {}

    State& state() { return state_; }

    MarqueeSelectionNotifier& notifier() override { return state_.notifier(); }
    const std::optional<Rect>& rect() const override { return state_.rect(); }
    bool isActive() const override { return state_.isActive(); }

    void begin(Mode mode, const QAbstractItemModel& model, const std::vector<std::vector<int>>& sectionRows,
               int columns, Point start) override {
        std::vector<std::vector<Id>> sections;
        sections.reserve(sectionRows.size());
        for (const auto& rows : sectionRows) {
            auto& ids = sections.emplace_back();
            ids.reserve(rows.size());
            for (int row : rows) ids.push_back(idOf(model, row));
        }
        state_.begin(mode, selection_, tessaly::MarqueeSelection::gridOrder(sections, columns), columns, start);
    }
    void movePointer(Point location) override { state_.movePointer(location); }
    bool end(Point location) override {
        auto hits = state_.end(location);
        if (!hits) return false;
        if (didEnd_) didEnd_(*hits);
        return true;
    }
    void cancel() override { state_.cancel(); }
    void clickBackground(Mode mode) override { State::clickBackground(mode, selection_); }

    void setLaidOut(const QAbstractItemModel& model, const std::vector<Cell>& cells) override {
        state_.laidOut.clear();
        for (const Cell& cell : cells) {
            Id id = idOf(model, cell.row);
            state_.frames[id] = cell.frame;
            state_.laidOut.insert(std::move(id));
        }
    }
    void setContentFrame(const Rect& frame) override { state_.setContentFrame(frame); }
    void scrollGeometryChanged(const ScrollGeometry& geometry) override { state_.scrollGeometryChanged(geometry); }
    void startAutoscroll(std::shared_ptr<platform::dispatch::Clock> clock,
                         std::function<void(double)> scrollTo) override {
        autoscroll_.reset();
        autoscroll_ = std::make_unique<MarqueeAutoscroll<Id, Hash>>(state_, std::move(clock), std::move(scrollTo));
    }

private:
    Id idOf(const QAbstractItemModel& model, int row) const { return toId_(model.data(model.index(row, 0), idRole_)); }

    State state_;
    int idRole_;
    std::function<Id(const QVariant&)> toId_;
    typename State::Binding selection_;
    std::function<void(const typename State::Set&)> didEnd_;
    std::unique_ptr<MarqueeAutoscroll<Id, Hash>> autoscroll_;
};

} // namespace vodaz
