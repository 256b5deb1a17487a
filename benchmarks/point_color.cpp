// The targeted-adjustment tool on a generated 24-megapixel DNG (or --photo FILE), with the
// decode cached, through the Qt event loop:
//
//   point_color [--photo FILE] [--x X --y Y]
//
// Prints: an add by sample, end to end (a click on a colour no point colour covers, from the
// press until its step is recorded); the time from a drag's begin until its target is resolved
// (the median of 10 drags on the colour just added); and one apply of a drag to two colour-mixer
// bands on the main thread, a preview request included (the median of 2000). The canvas is the
// editor's, 1200 x 800 points at display scale 2, so previews render meanwhile.

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "benchmarks/MainThreadBenchmark.h"
#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/dispatch/MainExecutor.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/NoSegmentation.h"

namespace {

using Steady = std::chrono::steady_clock;

double millisecondsSince(Steady::time_point from) {
    return std::chrono::duration<double, std::milli>(Steady::now() - from).count();
}

template <typename Done>
bool runUntil(Done done, std::chrono::seconds timeout) {
    const auto deadline = Steady::now() + timeout;
    QTimer wake;
    wake.start(20);
    while (!done() && Steady::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int run(std::optional<std::filesystem::path> photo, platform::image::Point at) {
    fixtures::TemporaryFolder folder;
    const auto path = photo ? *photo : fixtures::writeBenchmarkDNG(folder);
    std::printf("photo %s, point (%.2f, %.2f), %d threads\n", path.c_str(), at.x, at.y,
                QThreadPool::globalInstance()->maxThreadCount());

    auto processor = std::make_shared<const tessaly::PhotoProcessor>(tessaly::makeApplicationPhotoProcessor());
    brenlo::SidecarStore sidecars(folder.path() / "Sidecars", [](const std::filesystem::path&) { return true; });
    auto session = vodaz::EditorSession::make(path, processor, sidecars, std::make_shared<test_support::NoSegmentation>(),
                                              std::nullopt, nullptr);
    // The editor's canvas, so each live change asks for a preview as it does there.
    auto canvas = session->canvas();
    canvas.viewportSize = {1200, 800};
    canvas.displayScale = 2;
    session->setCanvas(canvas);
    auto loading = session->load();
    if (!runUntil([&] { return loading.isReady(); }, std::chrono::seconds(300)) || !session->isLoaded()) {
        std::printf("the photo did not load\n");
        return 1;
    }
    // Caches the decode the samples use.
    auto warming = session->sampleColor(at, tessaly::ColorSampleStage::pointColor);
    if (!runUntil([&] { return warming.isReady() && !session->isRendering(); }, std::chrono::seconds(300))) return 1;
    QThreadPool::globalInstance()->waitForDone();

    // An add by sample: press and release without travel on an uncovered colour.
    const auto steps = session->history().entries().size();
    auto start = Steady::now();
    session->beginColorTargetDrag(at);
    session->endColorTargetDrag();
    if (!runUntil([&] { return !session->colorTargetDrag(); }, std::chrono::seconds(60))) return 1;
    const double addTime = millisecondsSince(start);
    std::printf("%-44s %9.2f ms  (%s)\n", "add by sample, end to end", addTime,
                session->history().entries().size() > steps ? session->history().entries().back().label.c_str()
                                                            : session->notice().value_or("no step").c_str());

    std::vector<double> resolveTimes;
    for (int i = 0; i < 10; ++i) {
        start = Steady::now();
        session->beginColorTargetDrag(at);
        if (!runUntil([&] { return !session->colorTargetDrag() || session->colorTargetDrag()->target; },
                      std::chrono::seconds(60)))
            return 1;
        resolveTimes.push_back(millisecondsSince(start));
        session->endColorTargetDrag();
    }
    std::printf("%-44s %9.2f ms  (aim: under 100 ms)\n", "begin to resolved target (median of 10)",
                median(resolveTimes));

    session->beginInteraction();
    vodaz::ColorTargetDrag drag;
    drag.property = vodaz::ColorProperty::saturation;
    drag.startBands = session->recipe().hsl;
    drag.target = vodaz::ColorTargetDrag::Bands{{{veldra::HSLBand::red, 1.0}, {veldra::HSLBand::orange, 0.4}}};
    session->setColorTargetDrag(drag);
    std::vector<double> applyTimes;
    for (int i = 0; i < 2000; ++i) {
        drag.distance = double(i % 200) - 100;
        session->setColorTargetDrag(drag);
        start = Steady::now();
        session->applyColorTargetDrag();
        applyTimes.push_back(millisecondsSince(start));
        if (i % 100 == 0) QCoreApplication::processEvents();
    }
    std::printf("%-44s %9.4f ms  (aim: under 0.5 ms)\n", "one apply to two bands (median of 2000)",
                median(applyTimes));
    session->commitColorTargetDrag();
    runUntil([&] { return !session->isRendering(); }, std::chrono::seconds(120));
    session->save();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    main_thread_benchmark::runMainTasksOnEventLoop();
    std::optional<std::filesystem::path> photo;
    platform::image::Point at{0.3, 0.3};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--photo") == 0 && i + 1 < argc) {
            photo = argv[++i];
        } else if (std::strcmp(argv[i], "--x") == 0 && i + 1 < argc) {
            at.x = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--y") == 0 && i + 1 < argc) {
            at.y = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: point_color [--photo FILE] [--x X --y Y]\n");
            return 2;
        }
    }
    const int status = run(photo, at);
    platform::dispatch::MainExecutor::bind({});
    return status;
}
