// A 100-move drag of a point in the Tone Curve panel's point editor, on a loaded 24-megapixel
// DNG (or --photo FILE) shown on a 1200 x 800 point canvas; run it with QT_QPA_PLATFORM=offscreen
// where there is no display:
//
//   curve_drag [--photo FILE]
//
// Each move is one pointer movement sent to the editor, 16 ms apart with the event loop turning
// in between (renders arrive). Timed per move on the main thread: the movement's handling (the
// list write, the observed values' update and the editor's scope) and the editor's repaint with
// its 128-entry table, done at once with repaint(). Aim: under 2 ms.

#include <QApplication>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "VodazVivo/panels/CurveViews.h"
#include "VodazVivo/panels/ToneCurveSection.h"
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

int run(std::optional<std::filesystem::path> photo) {
    fixtures::TemporaryFolder folder;
    const auto path = photo ? *photo : fixtures::writeBenchmarkDNG(folder);
    std::printf("photo %s\n", path.c_str());
    auto session = main_thread_benchmark::loadedEditorSession(path, folder.path());
    if (!session) return 1;

    vodaz::ToneCurveSection panel(session);
    panel.resize(320, 400);
    panel.show();
    turnEventLoop(std::chrono::milliseconds(200));
    auto& editor = *panel.curveEditor();
    const double width = editor.width();
    const double height = editor.height();

    std::vector<double> timings;
    std::vector<double> handlings;
    // A click in the middle adds a point, which the moves then drag along the diagonal.
    send(editor, QEvent::MouseButtonPress, QPointF(width * 0.2, height * 0.8));
    turnEventLoop(std::chrono::milliseconds(16));
    for (int move = 1; move <= 100; ++move) {
        const double t = 0.2 + 0.6 * move / 100;
        const QPointF position(width * t, height * (1 - t + 0.1 * std::sin(move / 5.0)));
        const auto t0 = Steady::now();
        send(editor, QEvent::MouseMove, position);
        handlings.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
        editor.repaint();
        timings.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
        turnEventLoop(std::chrono::milliseconds(16));
    }
    send(editor, QEvent::MouseButtonRelease, QPointF(width * 0.8, height * 0.2));
    runUntil([&] { return !session->isRendering(); }, std::chrono::seconds(120));

    std::printf("moves: 100; points: %zu; last step: \"%s\"\n", session->recipe().toneCurve.rgb.size(),
                session->history().entries().back().label.c_str());
    const auto report = [](const char* what, const std::vector<double>& values, const char* aim) {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const auto worst = std::max_element(values.begin(), values.end()) - values.begin();
        std::printf("%-52s %8.3f ms median, %.3f ms at 90 %%, %.3f ms worst (move %d)%s\n", what,
                    sorted[sorted.size() / 2], sorted[sorted.size() * 9 / 10], sorted.back(), int(worst) + 1, aim);
    };
    report("move to repainted editor, main thread", timings, "  (aim 2 ms)");
    report("  of which the movement up to the preview request", handlings, "");
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return main_thread_benchmark::photoBenchmarkMain<QApplication>(argc, argv, "curve_drag", run);
}
