// A 500-dab brush stroke painted with the mask tool into a selected brush mask, on a loaded
// 24-megapixel DNG (or --photo FILE) shown on a 2560 x 1440 point canvas; run it with
// QT_QPA_PLATFORM=offscreen where there is no display:
//
//   brush_stroke [--photo FILE]
//
// The stroke is painted twice: into an empty brush, then into one already holding 5,000 dabs.
// Each dab is one pointer movement sent to the mask overlay, 1/120 s apart with the event loop
// turning in between (renders arrive). Reported: the main-thread time of each movement's
// handling (the mask's rewrite, the observed values and the preview request), median and at
// dabs 1 and 500; previews delivered per second while painting; and the time from the release
// to the final preview. Aims: under 2 ms a dab, a preview at least every 33 ms, the final
// preview within 0.3 s.

#include <QApplication>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "VodazVivo/canvas/views/ToolOverlay.h"
#include "VodazVivo/session/EditorSession.h"
#include "benchmarks/EditorBenchmark.h"
#include "benchmarks/MainThreadBenchmark.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using main_thread_benchmark::runUntil;
using main_thread_benchmark::send;
using Steady = std::chrono::steady_clock;

double millisecondsSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

void turnEventLoopUntil(Steady::time_point until) {
    while (Steady::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

veldra::BrushStroke heldStroke(int dabs) {
    std::vector<veldra::BrushDab> positions;
    for (int i = 0; i < dabs; ++i) positions.push_back({0.1 + 0.8 * i / dabs, 0.3 + 0.05 * std::sin(i / 40.0)});
    return veldra::BrushStroke(std::move(positions), 0.05, 60, 50, 100, false);
}

void paint(vodaz::EditorSession& session, vodaz::MaskOverlay& overlay, const char* title) {
    int previews = 0;
    const auto counter =
        QObject::connect(&session, &vodaz::EditorSession::previewChanged, &overlay, [&] { ++previews; });
    const auto interval = std::chrono::microseconds(1'000'000 / 120);
    std::vector<double> handlings;
    const auto start = Steady::now();
    auto next = start;
    const auto at = [&](int dab) {
        const double t = dab / 500.0;
        return QPointF(overlay.width() * (0.15 + 0.7 * t), overlay.height() * (0.6 + 0.1 * std::sin(t * 12)));
    };
    for (int dab = 0; dab < 500; ++dab) {
        const auto t0 = Steady::now();
        send(overlay, dab == 0 ? QEvent::MouseButtonPress : QEvent::MouseMove, at(dab));
        handlings.push_back(millisecondsSince(t0));
        next += interval;
        turnEventLoopUntil(next);
    }
    const double strokeSeconds = millisecondsSince(start) / 1000;
    const int strokePreviews = previews;
    const auto released = Steady::now();
    send(overlay, QEvent::MouseButtonRelease, at(499));
    // The final preview: the last one to arrive once rendering has stopped for good.
    double finalPreview = -1;
    QObject::disconnect(counter);
    const auto last = QObject::connect(&session, &vodaz::EditorSession::previewChanged, &overlay,
                                       [&] { finalPreview = millisecondsSince(released); });
    runUntil([&] { return finalPreview >= 0 && !session.isRendering(); }, std::chrono::seconds(30));
    turnEventLoopUntil(Steady::now() + std::chrono::milliseconds(500));
    runUntil([&] { return !session.isRendering(); }, std::chrono::seconds(30));
    QObject::disconnect(last);

    std::vector<double> sorted = handlings;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s\n", title);
    std::printf("  per dab, main thread: %.3f ms median, %.3f ms at dab 1, %.3f ms at dab 500, %.3f ms worst"
                "  (aim 2 ms)\n",
                sorted[sorted.size() / 2], handlings.front(), handlings.back(), sorted.back());
    std::printf("  previews while painting: %d in %.2f s, %.1f per second  (aim 30)\n", strokePreviews,
                strokeSeconds, strokePreviews / strokeSeconds);
    std::printf("  release to final preview: %.0f ms  (aim 300 ms)\n", finalPreview);
    std::printf("  last step: \"%s\"\n", session.history().entries().back().label.c_str());
}

int run(std::optional<std::filesystem::path> photo) {
    fixtures::TemporaryFolder folder;
    const auto path = photo ? *photo : fixtures::writeBenchmarkDNG(folder);
    std::printf("photo %s\n", path.c_str());
    auto session = main_thread_benchmark::loadedEditorSession(path, folder.path(), {2560, 1440});
    if (!session) return 1;

    session->addMask(veldra::MaskComponent(veldra::UUID(), veldra::MaskShape::brush({}), veldra::MaskOperation::add,
                                           false),
                     "Brush", false);
    session->setMaskDrawingKind(vodaz::MaskDrawingKind::brush);
    runUntil([&] { return !session->isRendering(); }, std::chrono::seconds(60));
    vodaz::MaskOverlay overlay(session);
    overlay.resize(2560, 1440);
    overlay.show();
    turnEventLoopUntil(Steady::now() + std::chrono::milliseconds(200));
    paint(*session, overlay, "stroke into an empty brush");

    session->updateMask(*session->selectedMaskID(), "Held Strokes", false, [](veldra::LocalMask& mask) {
        mask.components = {veldra::MaskComponent(veldra::UUID(), veldra::MaskShape::brush({heldStroke(5000)}),
                                                 veldra::MaskOperation::add, false)};
    });
    runUntil([&] { return !session->isRendering(); }, std::chrono::seconds(60));
    paint(*session, overlay, "stroke into a brush of 5,000 dabs");
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return main_thread_benchmark::photoBenchmarkMain<QApplication>(argc, argv, "brush_stroke", run);
}
