// The thumbnail grid at 2560 x 1440 with 5,000 items of size 180 and a stand-in cell (a filled
// box with its name): scrolled from end to end in 24-point steps, each step timed to the end of
// a synchronous repaint, first cold (a fresh grid) and then warm (the same grid again); and a
// band dragged from the top-left cell down over 1,000 cells, the pointer near the bottom edge so
// the grid scrolls itself, each update (a pointer event or an autoscroll round) timed to the end
// of the repaint that shows its selection. A repaint is what the window's next update paints:
// the regions the change marked dirty, painted and flushed synchronously. Median and 99th percentile in milliseconds, with the
// aims (8 ms a frame, 16 ms an update) beside them.
//
//   grid_scroll

#include "VodazVivo/grid/GridMarquee.h"
#include "VodazVivo/grid/ThumbnailGrid.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ids = vodaz::GridMarqueeAdapter<QString>::State::Set;

constexpr int itemCount = 5000, bandTarget = 1000;

class Model : public QStandardItemModel {
public:
    explicit Model(int count) {
        for (int i = 0; i < count; ++i) {
            auto* item = new QStandardItem(QString("IMG_%1.jpg").arg(i, 4, 10, QChar('0')));
            item->setData(item->text(), Qt::UserRole);
            appendRow(item);
        }
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == vodaz::ThumbnailGrid::SelectedRole)
            return selection.contains(QStandardItemModel::data(index, Qt::UserRole).toString());
        return QStandardItemModel::data(index, role);
    }
    void select(Ids ids) {
        selection = std::move(ids);
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0), {vodaz::ThumbnailGrid::SelectedRole});
    }
    Ids selection;
};

class StandIn : public QStyledItemDelegate {
public:
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        painter->fillRect(option.rect.adjusted(0, 0, 0, -22), selected ? QColor(40, 90, 200) : QColor(90, 90, 90));
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(option.rect.adjusted(0, option.rect.height() - 20, 0, 0), Qt::AlignCenter,
                          index.data(Qt::DisplayRole).toString());
    }
};

vodaz::GridMetrics libraryMetrics() {
    vodaz::GridMetrics metrics;
    metrics.minColumnWidth = metrics.cellWidth = metrics.cellHeight = 180;
    metrics.maxColumnWidth = 1.4 * 180;
    return metrics;
}

double since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The main thread's CPU time in milliseconds: beside the wall clock, it shows what other work
// on a shared machine added.
double threadCPU() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Wall-clock and main-thread CPU milliseconds of each sample.
struct Samples {
    std::vector<double> wall, cpu;
    void add(Clock::time_point start, double cpuStart) {
        wall.push_back(since(start));
        cpu.push_back(threadCPU() - cpuStart);
    }
};

struct Figures {
    double median = 0, p99 = 0;
    std::size_t count = 0;
};

Figures figures(std::vector<double> milliseconds) {
    std::sort(milliseconds.begin(), milliseconds.end());
    if (milliseconds.empty()) return {};
    const auto at = [&](double q) { return milliseconds[std::min(milliseconds.size() - 1, std::size_t(q * double(milliseconds.size())))]; };
    return {at(0.5), at(0.99), milliseconds.size()};
}

void report(const char* name, const Samples& samples, double aim) {
    const Figures f = figures(samples.wall), cpu = figures(samples.cpu);
    std::printf("%-32s %5zu samples  median %6.2f ms  p99 %6.2f ms  (main-thread CPU %5.2f / %5.2f)  aim %4.1f ms %s\n",
                name, f.count, f.median, f.p99, cpu.median, cpu.p99, aim, f.median < aim && f.p99 < aim ? "met" : "MISSED");
}


// Paints, now, what the last changes marked dirty, as the window's next update would.
void paintPending(QWidget& widget) { QApplication::sendPostedEvents(widget.window(), QEvent::UpdateRequest); }

Samples scrollEndToEnd(vodaz::ThumbnailGrid& grid) {
    Samples frames;
    grid.scrollToY(0);
    grid.viewport()->repaint();
    const double end = grid.geometry().contentHeight() - grid.geometry().viewportHeight();
    for (double y = 24; y <= end + 24; y += 24) {
        const auto start = Clock::now();
        const double cpu = threadCPU();
        grid.scrollToY(y);
        paintPending(grid);
        frames.add(start, cpu);
    }
    return frames;
}

struct Grid {
    Model model{itemCount};
    StandIn delegate;
    vodaz::ThumbnailGrid grid;
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    vodaz::GridMarqueeAdapter<QString> marquee{
        Qt::UserRole, [](const QVariant& value) { return value.toString(); },
        {[this] { return model.selection; }, [this](Ids ids) { model.select(std::move(ids)); }}, nullptr};

    Grid() {
        grid.setItemDelegate(&delegate);
        grid.setMetrics(libraryMetrics());
        grid.setModel(&model);
        grid.setMarquee(&marquee, clock);
        grid.resize(2560, 1440);
        grid.show();
        QApplication::processEvents();
    }
    ~Grid() { grid.setMarquee(nullptr, nullptr); }

    void mouse(QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, grid.viewport()->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &event);
    }
};

Samples bandWithAutoscroll(Grid& host) {
    Samples updates;
    auto& grid = host.grid;
    grid.scrollToY(0);
    const QRect first = grid.visualRect(host.model.index(0, 0));
    const QPointF start(first.left() - 6, first.top() + 2);
    host.mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Across the columns, then down to just above the bottom edge, in steps a hand makes.
    const double bottom = grid.viewport()->height() - 8;
    const double right = grid.viewport()->width() * 0.6;
    QPointF pointer = start;
    for (int step = 1; step <= 60; ++step) {
        pointer = {start.x() + (right - start.x()) * step / 60, start.y() + (bottom - start.y()) * step / 60};
        const auto begin = Clock::now();
        const double cpu = threadCPU();
        host.mouse(QEvent::MouseMove, pointer, Qt::LeftButton);
        paintPending(grid);
        updates.add(begin, cpu);
    }
    // Held near the bottom: the grid scrolls a round every 16 ms until the band holds 1,000.
    while (host.model.selection.size() < std::size_t(bandTarget)) {
        const auto begin = Clock::now();
        const double cpu = threadCPU();
        host.clock->advance(std::chrono::milliseconds(16));
        paintPending(grid);
        updates.add(begin, cpu);
        if (updates.wall.size() > 100000) break;
    }
    host.mouse(QEvent::MouseButtonRelease, pointer, Qt::NoButton);
    std::printf("band: %zu cells selected, grid scrolled to %.0f of %.0f\n", host.model.selection.size(),
                grid.scrollY(), grid.geometry().contentHeight());
    return updates;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Grid host;
    std::printf("%d items, %d columns, content %.0f points high, %lld child widgets\n", itemCount,
                host.grid.columnCount(), host.grid.geometry().contentHeight(),
                static_cast<long long>(host.grid.findChildren<QWidget*>().size()));
    report("scroll, cold (24-point steps)", scrollEndToEnd(host.grid), 8);
    report("scroll, warm (24-point steps)", scrollEndToEnd(host.grid), 8);
    report("band with autoscroll (updates)", bandWithAutoscroll(host), 16);
    return 0;
}
