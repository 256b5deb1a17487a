// Start-up of the main window on a large folder, as `Vodaz+ --open-folder FOLDER` starts it: the
// time from the program's entry to the window's first paint, to the folder listed and to every
// photo's details loaded, and the main thread's longest stall meanwhile (the largest gap between
// ticks of a 2 ms timer, less the 2 ms). A plain timing program, run by hand:
//
//   QT_QPA_PLATFORM=offscreen build/bin/window_startup [--photos N] [FOLDER]
//
// Without FOLDER it writes N small JPEGs (5000 by default) into a temporary folder first.

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "benchmarks/MainThreadBenchmark.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/window/AppDelegate.h"
#include "VodazVivo/window/ContentModel.h"
#include "VodazVivo/window/ContentView.h"
#include "platform/dispatch/MainExecutor.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
using Path = std::filesystem::path;

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Notes the first paint of the watched widget.
class FirstPaint final : public QObject {
public:
    std::optional<Clock::time_point> at;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !at) at = Clock::now();
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv) {
    const auto entry = Clock::now();
    int photos = 5000;
    std::optional<Path> folder;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--photos" && i + 1 < argc)
            photos = std::atoi(argv[++i]);
        else
            folder = Path(argument);
    }
    // Settings, data and the runtime folder of their own, so the user's are left alone.
    const fixtures::TemporaryFolder home;
    for (const auto& [name, sub] : {std::pair{"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                                    {"XDG_RUNTIME_DIR", "run"}}) {
        std::filesystem::create_directories(home.path() / sub);
        std::filesystem::permissions(home.path() / sub, std::filesystem::perms::owner_all);
        setenv(name, (home.path() / sub).c_str(), 1);
    }
    std::optional<fixtures::TemporaryFolder> generated;
    if (!folder) {
        generated.emplace();
        folder = generated->path() / "photos";
        std::filesystem::create_directories(*folder);
        const auto bytes = fixtures::encodeJPEG(fixtures::patchScene(320, 213));
        for (int i = 0; i < photos; ++i) fixtures::writeFile(*folder / fmt::format("IMG_{:05}.jpg", i), bytes);
        fmt::print("wrote {} JPEGs in {:.0f} ms (not counted)\n", photos, milliseconds(Clock::now() - entry));
    }
    const auto start = generated ? Clock::now() : entry;

    QApplication application(argc, argv);
    QApplication::setOrganizationName("VodazBenchmark");
    QApplication::setApplicationName("WindowStartup");
    main_thread_benchmark::runMainTasksOnEventLoop();

    auto model = std::make_unique<vodaz::AppModel>();
    vodaz::AppDelegate delegate([](const vodaz::QuitWarning&) { return true; });
    vodaz::ContentView window(*model, delegate,
                              vodaz::WindowStartup{{"Vodaz+", "--open-folder", folder->string()}, {}, {}, {}});
    FirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
    window.resize(1280, 800);

    // The main thread's stalls: the widest gap between ticks of a short timer.
    QElapsedTimer ticks;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    qint64 longestGapEnd = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = ticks.nsecsElapsed();
        if (now - lastTick > longestGap) {
            longestGap = now - lastTick;
            longestGapEnd = now;
        }
        lastTick = now;
    });
    constexpr int tickMilliseconds = 2;

    std::optional<Clock::time_point> listed;
    std::optional<Clock::time_point> detailed;
    auto& library = model->library();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!listed && library.folder() == folder && !library.isLoading() && !library.assets().empty())
            listed = Clock::now();
        if (listed && !detailed && !library.isLoadingDetails()) {
            detailed = Clock::now();
            QCoreApplication::quit();
        }
    });
    QTimer::singleShot(std::chrono::minutes(5), [] { QCoreApplication::quit(); });

    int refreshes = 0;
    QObject::connect(&window.contentModel(), &vodaz::ContentModel::changed, [&] { ++refreshes; });
    const auto shown = Clock::now();
    window.show();
    ticks.start();
    tick.start(tickMilliseconds);
    watch.start(1);
    application.exec();

    const auto stall = std::max<qint64>(0, longestGap - qint64(tickMilliseconds) * 1'000'000);
    fmt::print("folder: {} photos\n", library.assets().size());
    fmt::print("entry to first painted window: {:.1f} ms (aim 500)\n",
               firstPaint.at ? milliseconds(*firstPaint.at - start) : -1.0);
    fmt::print("show at {:.1f} ms\n", milliseconds(shown - start));
    fmt::print("entry to folder listed: {:.1f} ms\n", listed ? milliseconds(*listed - start) : -1.0);
    fmt::print("entry to every photo's details: {:.1f} ms\n", detailed ? milliseconds(*detailed - start) : -1.0);
    fmt::print("longest main-thread stall after show: {:.1f} ms (aim 50), ending {:.1f} ms after show\n",
               double(stall) / 1e6, double(longestGapEnd) / 1e6);
    fmt::print("window refreshes: {}\n", refreshes);
    model.reset();
    platform::dispatch::MainExecutor::bind({});
    return 0;
}
