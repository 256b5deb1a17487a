// The Color panel with 16 point colours on a loaded 24-megapixel DNG (or --photo FILE) shown on a
// 1200 x 800 point canvas, through the Qt event loop; run it with QT_QPA_PLATFORM=offscreen where
// there is no display:
//
//   color_panel [--photo FILE]
//
// Prints the main-thread time of one step of a 60-step drag of the selected point colour's Hue
// row (one pointer movement, 16 ms apart with the event loop turning in between; aim under 1 ms),
// and of switching the colour mixer's property with a click on the picker (aim under 5 ms).

#include <QApplication>
#include <QTabBar>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "VodazVivo/panels/AdjustmentSliderRow.h"
#include "VodazVivo/panels/ColorSections.h"
#include "VodazVivo/panels/ContinuousSlider.h"
#include "VodazVivo/pointcolor-masks/PointColorSection.h"
#include "VodazVivo/session/EditorSession.h"
#include "benchmarks/EditorBenchmark.h"
#include "benchmarks/MainThreadBenchmark.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using main_thread_benchmark::runUntil;
using main_thread_benchmark::send;
using Steady = std::chrono::steady_clock;

void turnEventLoop(std::chrono::milliseconds duration) {
    const auto until = Steady::now() + duration;
    while (Steady::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

double elapsed(Steady::time_point since) { return std::chrono::duration<double, std::milli>(Steady::now() - since).count(); }

void report(const char* what, std::vector<double> times, const char* aim) {
    std::sort(times.begin(), times.end());
    std::printf("%-44s %8.3f ms median, %.3f ms at 90 %%, %.3f ms worst over %zu  (aim %s)\n", what,
                times[times.size() / 2], times[times.size() * 9 / 10], times.back(), times.size(), aim);
}

int run(std::optional<std::filesystem::path> photo) {
    fixtures::TemporaryFolder folder;
    const auto path = photo ? *photo : fixtures::writeBenchmarkDNG(folder);
    std::printf("photo %s\n", path.c_str());
    auto session = main_thread_benchmark::loadedEditorSession(path, folder.path());
    if (!session) return 1;
    // 16 point colours around the hue circle.
    for (int i = 0; i < veldra::PointColor::maximumCount; ++i) {
        const double hue = i * 360.0 / veldra::PointColor::maximumCount;
        session->addPointColor(veldra::PointColor(
            veldra::UUID(), veldra::PointColorMath::linearSRGBFromOKLCh({0.65, 0.12, hue})));
    }
    runUntil([&] { return !session->isRendering() && !session->isAnalyzing(); }, std::chrono::seconds(300));

    vodaz::ColorSection panel(session);
    panel.resize(320, 1600);
    panel.show();
    turnEventLoop(std::chrono::milliseconds(200));
    auto& points = *panel.pointColors();
    std::printf("point colours: %zu, swatches: %zu\n", session->recipe().pointColors.size(), points.swatches().size());

    auto& slider = *points.rows()[0]->control();
    std::vector<double> steps;
    const QPointF start = slider.positionFor(0);
    send(slider, QEvent::MouseButtonPress, start);
    turnEventLoop(std::chrono::milliseconds(16));
    for (int step = 1; step <= 60; ++step) {
        const auto t0 = Steady::now();
        send(slider, QEvent::MouseMove, QPointF(start.x() + step * 1.5, start.y()));
        steps.push_back(elapsed(t0));
        turnEventLoop(std::chrono::milliseconds(16));
    }
    send(slider, QEvent::MouseButtonRelease, QPointF(start.x() + 90, start.y()));
    runUntil([&] { return !session->isRendering(); }, std::chrono::seconds(120));
    std::printf("last step: \"%s\"\n", session->history().entries().back().label.c_str());
    report("point colour Hue drag, one step", steps, "1 ms");

    auto& picker = *panel.propertyPicker();
    std::vector<double> switches;
    for (int i = 0; i < 30; ++i) {
        const int index = (picker.currentIndex() + 1) % picker.count();
        const QPointF at = picker.tabRect(index).center();
        const auto t0 = Steady::now();
        send(picker, QEvent::MouseButtonPress, at);
        send(picker, QEvent::MouseButtonRelease, at);
        switches.push_back(elapsed(t0));
        turnEventLoop(std::chrono::milliseconds(16));
    }
    report("switching the mixer's property", switches, "5 ms");
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return main_thread_benchmark::photoBenchmarkMain<QApplication>(argc, argv, "color_panel", run);
}
