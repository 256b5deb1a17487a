// The library area at 2560 x 1440 over 5,000 generated JPEG photos (hard links of 10 of
// 1600 x 1200), a third of them rated, flagged, labelled or edited so their cells carry badges,
// thumbnails through the real loader: the grid scrolled from end to end in 24-point steps, each
// step timed to the end of a synchronous repaint of the photo cells, first cold (nothing
// loaded yet) and then warm (the loader's cache and the cells' pixmaps filled where they fit).
// Thumbnail deliveries run between the steps, untimed, as the event loop would run them. Median
// and 99th percentile in milliseconds beside the aim of 8 ms a frame.
//
//   library_grid

#include "benchmarks/MainThreadBenchmark.h"
#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "VodazVivo/grid/ThumbnailGrid.h"
#include "VodazVivo/grid/ThumbnailRequests.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/library/ThumbnailCache.h"
#include "VodazVivo/libraryviews/LibraryGridArea.h"
#include "platform/dispatch/MainExecutor.h"
#include "tests/fixtures/Fixtures.h"

#include <QApplication>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int itemCount = 5000, distinct = 10;

double since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void report(const char* name, std::vector<double> samples, double aim, int delivered) {
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) return;
    const auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * double(samples.size())))]; };
    std::printf("%-28s %5zu frames  median %6.2f ms  p99 %6.2f ms  aim %4.1f ms %s  (%d thumbnails shown)\n", name,
                samples.size(), at(0.5), at(0.99), aim, at(0.5) < aim && at(0.99) < aim ? "met" : "MISSED", delivered);
}

std::vector<double> scrollEndToEnd(vodaz::LibraryGridArea& area, int& delivered) {
    auto& grid = area.grid();
    std::vector<double> frames;
    int arrived = 0;
    const auto connection = QObject::connect(&area.thumbnails(), &vodaz::ThumbnailRequests::thumbnailChanged,
                                             [&arrived] { ++arrived; });
    grid.scrollToY(0);
    grid.viewport()->repaint();
    const double end = grid.geometry().contentHeight() - grid.geometry().viewportHeight();
    for (double y = 24; y <= end + 24; y += 24) {
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        grid.scrollToY(y);
        QApplication::sendPostedEvents(grid.window(), QEvent::UpdateRequest);
        frames.push_back(since(start));
        if (frames.size() % 500 == 0) std::fprintf(stderr, "%zu steps, %d thumbnails\n", frames.size(), arrived);
    }
    QObject::disconnect(connection);
    delivered = arrived;
    return frames;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication application(argc, argv);
    main_thread_benchmark::runMainTasksOnEventLoop();

    fixtures::TemporaryFolder folder;
    fs::create_directories(folder / "photos");
    const fixtures::Picture picture = fixtures::patchScene(1600, 1200);
    for (int i = 0; i < distinct; ++i) {
        fixtures::BitmapOptions options;
        options.quality = 85 + i;
        fixtures::writeBitmap(folder / ("original-" + std::to_string(i) + ".jpg"), picture,
                              fixtures::BitmapFormat::jpeg, options);
    }
    for (int i = 0; i < itemCount; ++i)
        fs::create_hard_link(folder / ("original-" + std::to_string(i % distinct) + ".jpg"),
                             folder / "photos" / ("IMG_" + std::to_string(10000 + i) + ".jpg"));

    brenlo::SidecarStore sidecars(folder / "storage", [](const fs::path&) { return false; });
    vodaz::ThumbnailCache cache;
    vodaz::LibraryModel library(sidecars, cache, std::make_shared<platform::dispatch::ManualClock>());
    library.setDetailLoading(
        [](const fs::path& url) {
            vodaz::PhotoAsset asset(url);
            const int n = std::stoi(url.stem().string().substr(4));
            if (n % 3 == 0) {
                asset.annotations = veldra::PhotoAnnotations(n % 6, veldra::PhotoFlag(n % 3 + (n / 3) % 2),
                                                             veldra::ColorLabel(1 + n % 5));
                asset.isEdited = n % 2 == 0;
            }
            return asset;
        },
        [] { return std::chrono::nanoseconds(0); });
    library.setSort(vodaz::LibrarySort::fileName);
    const auto openStart = Clock::now();
    QCoro::waitFor(library.openFolder(folder / "photos", false));
    std::printf("folder opened in %.0f ms\n", since(openStart));

    vodaz::ThumbnailLoader loader(tessaly::makeApplicationPhotoProcessor(), sidecars);
    vodaz::LibraryGridArea area(
        library, {},
        [&loader](fs::path url, int pixelSize) { return loader.thumbnail(std::move(url), pixelSize); });
    area.resize(2560, 1440);
    area.show();
    QApplication::processEvents();
    std::printf("%zu photos, %d columns, content %.0f points high\n", library.visibleAssets().size(),
                area.grid().columnCount(), area.grid().geometry().contentHeight());
    int delivered = 0;
    auto cold = scrollEndToEnd(area, delivered);
    report("scroll, cold (24-point steps)", std::move(cold), 8, delivered);
    auto warm = scrollEndToEnd(area, delivered);
    report("scroll, warm (24-point steps)", std::move(warm), 8, delivered);
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
