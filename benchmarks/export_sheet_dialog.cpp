// The export sheet's window over a generated 24-megapixel DNG and the application's real
// processor: from a quality change on the slider to the new byte count on screen, the estimate's
// 0.25 s wait included. Cold: a fresh application model, so the photo is decoded again; warm:
// the next change, with the decode cached. Each reports the main thread's longest stretch.

#include "benchmarks/MainThreadBenchmark.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/export-sheet/widgets/ExportSheetDialog.h"
#include "benchmarks/MainThreadStall.h"
#include "platform/dispatch/MainExecutor.h"
#include "tests/fixtures/Fixtures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>

#include <cstdlib>
#include <memory>

namespace {

using benchmark_support::Stall;

struct Place {
    fixtures::TemporaryFolder folder;
    std::filesystem::path photo;

    Place() {
        for (const char* name : {"home", "data", "config"}) std::filesystem::create_directories(folder / name);
        setenv("HOME", (folder / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        photo = fixtures::writeBenchmarkDNG(folder);
    }
};

Place& place() {
    static Place shared;
    return shared;
}

std::unique_ptr<vodaz::AppModel> makeApp() {
    vodaz::AppModel::Services services;
    services.listVolumes = [] { return std::vector<tessaly::MediaVolume>{}; };
    return std::make_unique<vodaz::AppModel>(std::move(services));
}

// Steps the quality slider as its arrow keys do and runs the event loop until the estimate has a byte
// count again; the milliseconds it took.
double changeQualityAndWait(vodaz::ExportSheetDialog& dialog, QAbstractSlider::SliderAction step, Stall& stall) {
    auto* slider = dialog.findChild<QSlider*>(QStringLiteral("quality"));
    const auto& model = dialog.sheet().model();
    QElapsedTimer elapsed;
    stall.measure([&] {
        elapsed.start();
        slider->triggerAction(step);
        while (model.isEstimating() || !model.estimate() || !model.estimate()->totalBytes)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    });
    return double(elapsed.nsecsElapsed()) / 1e6;
}

void QualityChangeCold(benchmark::State& state) {
    const auto& photo = place().photo;
    Stall stall;
    double worstMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto app = makeApp();
        vodaz::ExportSheetDialog dialog(*app, {photo}, false);
        dialog.show();
        // The first layout and paint of the window belong to opening it, not to the change.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        state.ResumeTiming();
        worstMs = std::max(worstMs, changeQualityAndWait(dialog, QAbstractSlider::SliderSingleStepSub, stall));
    }
    state.counters["worst_ms"] = worstMs;
    state.counters["longest_stall_ms"] = double(stall.longestMs);
    state.counters["longest_busy_ms"] = stall.longestBusyMs;
}

void QualityChangeWarm(benchmark::State& state) {
    auto app = makeApp();
    vodaz::ExportSheetDialog dialog(*app, {place().photo}, false);
    dialog.show();
    Stall warmUp;
    changeQualityAndWait(dialog, QAbstractSlider::SliderSingleStepSub, warmUp);
    Stall stall;
    double worstMs = 0;
    int step = 0;
    for (auto _ : state)
        worstMs = std::max(worstMs, changeQualityAndWait(dialog, ++step % 2 ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderSingleStepSub, stall));
    state.counters["worst_ms"] = worstMs;
    state.counters["longest_stall_ms"] = double(stall.longestMs);
    state.counters["longest_busy_ms"] = stall.longestBusyMs;
}

} // namespace

BENCHMARK(QualityChangeCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(QualityChangeWarm)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    place();
    QApplication application(argc, argv);
    QApplication::setOrganizationName("VodazBenchmarks");
    QApplication::setApplicationName("ExportSheetDialog");
    main_thread_benchmark::runMainTasksOnEventLoop();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
