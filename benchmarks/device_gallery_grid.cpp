// The card gallery at 2560 x 1440 over 5,000 shots across 60 days (a third of them RAW + JPEG
// pairs, so their cells carry two badges), size 200, thumbnails of the JPEGs (hard links of 10
// of 1600 x 1200) through the real loader: the grid scrolled from end to end in 24-point steps,
// each step timed to the end of a synchronous repaint, first cold (nothing loaded yet) and then
// warm (the loader's cache and the cells' pixmaps filled); and a band dragged from the first
// cell down over 1,000 cells, the pointer near the bottom edge so the grid scrolls itself, each
// update (a pointer event or an autoscroll round) timed to the end of its repaint. Thumbnail
// deliveries run between steps, untimed, as the event loop would run them. Median and 99th
// percentile in milliseconds beside the aims (8 ms a frame, 16 ms a band update).
//
//   device_gallery_grid

#include "benchmarks/MainThreadBenchmark.h"
#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "VodazVivo/devicegallery/DeviceGalleryArea.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/grid/ThumbnailRequests.h"
#include "VodazVivo/library/ThumbnailLoader.h"
#include "platform/dispatch/MainExecutor.h"
#include "tests/fixtures/Fixtures.h"

#include <QApplication>
#include <QMouseEvent>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int itemCount = 5000, dayCount = 60, distinct = 10, bandTarget = 1000;

double since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void report(const char* name, std::vector<double> samples, double aim) {
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) return;
    const auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * double(samples.size())))]; };
    std::printf("%-34s %5zu samples  median %6.2f ms  p99 %6.2f ms  aim %4.1f ms %s\n", name, samples.size(), at(0.5),
                at(0.99), aim, at(0.5) < aim && at(0.99) < aim ? "met" : "MISSED");
}

void paintPending(QWidget& widget) { QApplication::sendPostedEvents(widget.window(), QEvent::UpdateRequest); }

std::vector<double> scrollEndToEnd(vodaz::DeviceGalleryArea& area) {
    auto& grid = area.grid();
    std::vector<double> frames;
    grid.scrollToY(0);
    grid.viewport()->repaint();
    const double end = grid.geometry().contentHeight() - grid.geometry().viewportHeight();
    for (double y = 24; y <= end + 24; y += 24) {
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        grid.scrollToY(y);
        paintPending(grid);
        frames.push_back(since(start));
    }
    return frames;
}

void mouse(QWidget* viewport, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

std::vector<double> bandWithAutoscroll(vodaz::DeviceGalleryArea& area, vodaz::DeviceGalleryModel& gallery,
                                       platform::dispatch::ManualClock& clock) {
    std::vector<double> updates;
    auto& grid = area.grid();
    grid.scrollToY(0);
    paintPending(grid);
    const QRect first = grid.visualRect(area.rows().index(0));
    // In the gap left of the first cell, on the background.
    const QPointF start(first.left() - 5, first.top() + 2);
    auto* viewport = grid.viewport();
    mouse(viewport, QEvent::MouseButtonPress, start, Qt::LeftButton);
    const double bottom = viewport->height() - 8;
    const double right = viewport->width() * 0.6;
    QPointF pointer = start;
    for (int step = 1; step <= 60; ++step) {
        pointer = {start.x() + (right - start.x()) * step / 60, start.y() + (bottom - start.y()) * step / 60};
        const auto begin = Clock::now();
        mouse(viewport, QEvent::MouseMove, pointer, Qt::LeftButton);
        paintPending(grid);
        updates.push_back(since(begin));
    }
    while (gallery.selection().size() < std::size_t(bandTarget) && updates.size() < 100000) {
        const auto begin = Clock::now();
        clock.advance(std::chrono::milliseconds(16));
        paintPending(grid);
        updates.push_back(since(begin));
    }
    mouse(viewport, QEvent::MouseButtonRelease, pointer, Qt::NoButton);
    std::printf("band: %zu shots selected, grid scrolled to %.0f of %.0f\n", gallery.selection().size(),
                grid.scrollY(), grid.geometry().contentHeight());
    return updates;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication application(argc, argv);
    main_thread_benchmark::runMainTasksOnEventLoop();

    fixtures::TemporaryFolder folder;
    const fs::path card = folder / "card";
    fs::create_directories(card / "DCIM");
    const fixtures::Picture picture = fixtures::patchScene(1600, 1200);
    for (int i = 0; i < distinct; ++i) {
        fixtures::BitmapOptions options;
        options.quality = 85 + i;
        fixtures::writeBitmap(folder / ("original-" + std::to_string(i) + ".jpg"), picture,
                              fixtures::BitmapFormat::jpeg, options);
    }
    using namespace std::chrono;
    const auto firstDay = sys_days{year{2026} / December / 20} + hours{12};
    std::vector<tessaly::MediaItem> items;
    for (int i = 0; i < itemCount; ++i) {
        const std::string name = "IMG_" + std::to_string(10000 + i);
        const fs::path jpeg = card / "DCIM" / (name + ".JPG");
        fs::create_hard_link(folder / ("original-" + std::to_string(i % distinct) + ".jpg"), jpeg);
        const auto date = time_point_cast<microseconds>(firstDay - days{i % dayCount} + seconds{i});
        tessaly::MediaItem item{name, {}};
        if (i % 3 == 0) item.files.push_back({card / "DCIM" / (name + ".CR3"), true, date, 30'000'000});
        item.files.push_back({jpeg, false, date, 8'000'000});
        items.push_back(std::move(item));
    }
    auto gallery = std::make_shared<vodaz::DeviceGalleryModel>(
        tessaly::MediaVolume(card, "EOS_DIGITAL", true, true, false, 64'000'000'000, 12'000'000'000, true),
        std::nullopt);
    gallery->setItems(std::move(items));

    brenlo::SidecarStore sidecars(folder / "storage", [](const fs::path&) { return false; });
    vodaz::ThumbnailLoader loader(tessaly::makeApplicationPhotoProcessor(), sidecars);
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    vodaz::DeviceGalleryArea area(
        gallery, {}, [&loader](fs::path url, int pixelSize) { return loader.thumbnail(std::move(url), pixelSize); },
        clock);
    area.resize(2560, 1440);
    area.show();
    QApplication::processEvents();
    std::printf("%d shots over %zu days, %d columns, content %.0f points high\n", area.rows().rowCount(),
                gallery->days().size(), area.grid().columnCount(), area.grid().geometry().contentHeight());
    report("scroll, cold (24-point steps)", scrollEndToEnd(area), 8);
    report("scroll, warm (24-point steps)", scrollEndToEnd(area), 8);
    report("band with autoscroll (updates)", bandWithAutoscroll(area, *gallery, *clock), 16);
    clock->discardPending();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
