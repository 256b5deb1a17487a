// A 60-step Exposure drag in the inspector, every section present, on a loaded 24-megapixel DNG
// (or --photo FILE) shown on a 1200 x 800 point canvas, through the Qt event loop; run it with
// QT_QPA_PLATFORM=offscreen where there is no display:
//
//   inspector_drag [--photo FILE]
//
// Each step is one pointer movement sent to the Exposure slider, 16 ms apart with the event loop
// turning in between (renders arrive, widgets paint). Prints per step: the main-thread time from
// the movement to the session's preview request (the movement's whole handling, which ends with
// the request; aim under 1 ms), how many observed scopes ran and which, and which widgets
// repainted (aim: only the Exposure row's). First of all, the time to build the inspector
// with every section expanded (aim under 50 ms) and to lay it out and paint it once.

#include <QApplication>
#include <QPaintEvent>
#include <QRegion>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VodazVivo/panels/AdjustmentSliderRow.h"
#include "VodazVivo/panels/CollapsibleSection.h"
#include "VodazVivo/panels/ContinuousSlider.h"
#include "VodazVivo/panels/InspectorView.h"
#include "VodazVivo/panels/LightSection.h"
#include "VodazVivo/panels/ObservedScope.h"
#include "benchmarks/EditorBenchmark.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using main_thread_benchmark::runUntil;
using main_thread_benchmark::send;
using Steady = std::chrono::steady_clock;

// Counts paint events per widget, with the painted area in the window's coordinates.
class PaintCounter final : public QObject {
public:
    std::map<const QWidget*, int> paints;
    QRegion area;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            const auto* widget = static_cast<const QWidget*>(watched);
            ++paints[widget];
            area += static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(widget->window(), QPoint()));
        }
        return false;
    }
};

void turnEventLoop(std::chrono::milliseconds duration) {
    const auto until = Steady::now() + duration;
    while (Steady::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// The row a widget belongs to, or none.
const vodaz::AdjustmentSliderRow* rowOf(const QWidget* widget) {
    for (auto* w = widget; w; w = w->parentWidget())
        if (auto* row = qobject_cast<const vodaz::AdjustmentSliderRow*>(w)) return row;
    return nullptr;
}

int run(std::optional<std::filesystem::path> photo) {
    fixtures::TemporaryFolder folder;
    const auto path = photo ? *photo : fixtures::writeBenchmarkDNG(folder);
    std::printf("photo %s\n", path.c_str());
    auto session = main_thread_benchmark::loadedEditorSession(path, folder.path());
    if (!session) return 1;

    // Every section expanded, so that every row that exists is shown. Building it, up to its
    // first layout and paint, is main-thread time the user waits for on opening a photo.
    // A first inspector expands every section, as the setting then keeps them for the next; it
    // also pays for Qt's style and fonts, once per process.
    {
        const auto firstStart = std::chrono::steady_clock::now();
        vodaz::InspectorView first(session, nullptr);
        for (const auto panel : veldra::allCases<vodaz::InspectorPanel>()) first.setExpanded(panel, true);
        std::printf("%-52s %8.3f ms\n", "first inspector: built, then every section expanded",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - firstStart).count());
    }
    const auto buildStart = std::chrono::steady_clock::now();
    vodaz::InspectorView view(session, nullptr);
    const auto built = std::chrono::steady_clock::now();
    view.resize(320, 1400);
    view.show();
    view.repaint();
    const auto shown = std::chrono::steady_clock::now();
    std::printf("%-52s %8.3f ms  (aim 50 ms)\n", "building the inspector, all sections expanded",
                std::chrono::duration<double, std::milli>(built - buildStart).count());
    std::printf("%-52s %8.3f ms\n", "... and its first layout and paint",
                std::chrono::duration<double, std::milli>(shown - built).count());
    turnEventLoop(std::chrono::milliseconds(200));

    auto* light = static_cast<vodaz::LightSection*>(view.section(vodaz::InspectorPanel::light)->body());
    std::vector<const vodaz::ObservedScope*> scopes{&light->modeScope()};
    for (const auto* row : view.findChildren<vodaz::AdjustmentSliderRow*>()) scopes.push_back(&row->scope());
    auto* exposureRow = light->sliderRows()[2];
    auto& slider = *exposureRow->control();
    std::printf("observed scopes in the inspector: %zu\n", scopes.size());

    PaintCounter painted;
    for (auto* widget : view.findChildren<QWidget*>()) widget->installEventFilter(&painted);

    std::vector<double> handling;
    int requestsMissing = 0;
    std::map<int, int> scopesRunPerStep;
    int foreignScopeRuns = 0;
    std::set<std::string> foreignPainters;
    int exposurePaintSteps = 0;
    int stepsPaintingOutsideTheRow = 0;

    const QPointF start = slider.positionFor(0);
    send(slider, QEvent::MouseButtonPress, start);
    turnEventLoop(std::chrono::milliseconds(16));
    for (int step = 1; step <= 60; ++step) {
        std::vector<int> before;
        for (const auto* scope : scopes) before.push_back(scope->refreshCount());
        painted.paints.clear();
        painted.area = QRegion();
        const int requestsBefore = session->renderQueue().lastID();

        const QPointF position(start.x() + step * 1.5, start.y());
        const auto t0 = Steady::now();
        send(slider, QEvent::MouseMove, position);
        handling.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
        if (session->renderQueue().lastID() == requestsBefore) ++requestsMissing;

        turnEventLoop(std::chrono::milliseconds(16));
        int ran = 0;
        for (std::size_t i = 0; i < scopes.size(); ++i) {
            const int runs = scopes[i]->refreshCount() - before[i];
            ran += runs;
            if (runs && scopes[i] != &exposureRow->scope()) ++foreignScopeRuns;
        }
        ++scopesRunPerStep[ran];
        bool exposurePainted = false;
        for (const auto& [widget, count] : painted.paints) {
            const auto* row = rowOf(widget);
            if (row == exposureRow) {
                exposurePainted = true;
            } else {
                foreignPainters.insert(std::string(widget->metaObject()->className()) +
                                       (row ? " in row " + row->slider().title.toStdString() : ""));
            }
        }
        exposurePaintSteps += exposurePainted;
        const QRect rowArea(exposureRow->mapTo(&view, QPoint()), exposureRow->size());
        if (!(painted.area - QRegion(rowArea)).isEmpty()) ++stepsPaintingOutsideTheRow;
    }
    send(slider, QEvent::MouseButtonRelease, QPointF(start.x() + 90, start.y()));
    runUntil([&] { return !session->isRendering(); }, std::chrono::seconds(120));

    std::vector<double> sorted = handling;
    std::sort(sorted.begin(), sorted.end());
    std::printf("steps: 60; last step: \"%s\"\n", session->history().entries().back().label.c_str());
    const auto worst = std::max_element(handling.begin(), handling.end()) - handling.begin();
    std::printf("%-52s %8.3f ms median, %.3f ms at 90 %%, %.3f ms worst (step %d)  (aim 1 ms)\n",
                "movement to preview request, main thread", sorted[sorted.size() / 2], sorted[sorted.size() * 9 / 10],
                sorted.back(), int(worst) + 1);
    std::printf("%-52s %d\n", "steps without a preview request", requestsMissing);
    for (const auto& [count, steps] : scopesRunPerStep)
        std::printf("%-52s %d steps\n", ("scopes run in a step: " + std::to_string(count)).c_str(), steps);
    std::printf("%-52s %d\n", "runs of scopes other than Exposure's", foreignScopeRuns);
    std::printf("%-52s %d of 60\n", "steps in which the Exposure row repainted", exposurePaintSteps);
    std::printf("%-52s %zu\n", "other widgets that painted during the drag", foreignPainters.size());
    for (const auto& name : foreignPainters) std::printf("    %s\n", name.c_str());
    std::printf("%-52s %d\n", "steps that painted outside the Exposure row's area", stepsPaintingOutsideTheRow);
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return main_thread_benchmark::photoBenchmarkMain<QApplication>(argc, argv, "inspector_drag", run);
}
