// The Masks panel on a loaded 24-megapixel DNG (or --photo FILE) with 20 masks, the first holding
// a brush of 5,000 dabs; run it with QT_QPA_PLATFORM=offscreen where there is no display:
//
//   mask_detail [--photo FILE]
//
// 1. Selecting each mask in turn, three rounds: timed on the main thread from the selection to
//    the new detail built, and to the panel repainted. Aim: under 16 ms.
// 2. A 100-step drag of the brush mask's Exposure row, 16 ms apart with the event loop turning
//    in between: timed per step, and counted what each step rebuilt or refreshed (the picker,
//    the detail, the component rows, the other slider rows). Aim: only the dragged row.

#include <QApplication>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "VodazVivo/panels/AdjustmentSliderRow.h"
#include "VodazVivo/panels/ContinuousSlider.h"
#include "VodazVivo/panels/ObservedScope.h"
#include "VodazVivo/pointcolor-masks/MaskDetail.h"
#include "VodazVivo/pointcolor-masks/MasksPanel.h"
#include "benchmarks/EditorBenchmark.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using main_thread_benchmark::runUntil;
using Steady = std::chrono::steady_clock;

// The deadline is checked only between calls, so a slow handler can stretch the wait beyond the
// duration. With no events pending the loop spins instead of sleeping.
void turnEventLoop(std::chrono::milliseconds duration) {
    const auto until = Steady::now() + duration;
    while (Steady::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

double since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Sorts a copy, so the caller's samples keep their order. There must be at least one sample, as
// the median and the worst are read without a check.
void report(const char* what, const std::vector<double>& values, const char* aim) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // Both positions are plain indices into the sorted samples: the 60 selections give elements 30
    // and 54, the 100 drag steps give 50 and 90.
    std::printf("%-52s %8.3f ms median, %.3f ms at 90 %%, %.3f ms worst%s\n", what, sorted[sorted.size() / 2],
                sorted[sorted.size() * 9 / 10], sorted.back(), aim);
}

// Appends to the masks the recipe already has. run() takes masks[0] for the brush mask, which
// holds only when the recipe arrives without any.
veldra::EditRecipe withMasks(veldra::EditRecipe recipe) {
    using veldra::MaskShape;
    std::vector<veldra::BrushDab> dabs;
    // The dabs run from x = 0.1 to just under 0.9 while y swings between 0.3 and 0.7 in about
    // eight waves. At i = 2500, x is 0.5 and y about 0.47.
    for (int i = 0; i < 5000; ++i) dabs.push_back({0.1 + 0.8 * i / 5000.0, 0.5 + 0.2 * std::sin(i / 100.0)});
    std::vector<veldra::BrushStroke> strokes{veldra::BrushStroke(std::move(dabs), 0.05, 60, 50, 100, false)};
    for (int i = 0; i < 20; ++i) {
        std::vector<veldra::MaskComponent> components;
        // Only the first mask carries the heavy brush. The others get a luminance range whose
        // first argument grows from 0.05 to 0.95, so they all differ.
        if (i == 0)
            components.emplace_back(veldra::UUID(), MaskShape::brush(strokes), veldra::MaskOperation::add, false);
        else
            components.emplace_back(veldra::UUID(), MaskShape::luminanceRange(0.05 * i, 1, 20),
                                    veldra::MaskOperation::add, false);
        components.emplace_back(veldra::UUID(), MaskShape::radialGradient({0.5, 0.5}, 0.3, 0.2, 40),
                                veldra::MaskOperation::subtract, false);
        recipe.masks.emplace_back(veldra::UUID(), "Mask " + std::to_string(i + 1), std::move(components),
                                  veldra::LocalAdjustments{});
    }
    return recipe;
}

int run(std::optional<std::filesystem::path> photo) {
    fixtures::TemporaryFolder folder;
    const auto path = photo ? *photo : fixtures::writeBenchmarkDNG(folder);
    std::printf("photo %s\n", path.c_str());
    auto session = main_thread_benchmark::loadedEditorSession(path, folder.path());
    if (!session) return 1;
    session->applyEdit(withMasks(session->recipe()), "Masks");
    // Rendering and analysis of the new masks should be over before anything is timed, or they
    // would compete with the main thread.
    runUntil([&] { return !session->isRendering() && !session->isAnalyzing(); }, std::chrono::seconds(300));

    vodaz::MasksPanel panel(session);
    panel.resize(340, 1400);
    panel.show();
    // Lets the panel's first layout and paint happen here and not inside the first sample.
    turnEventLoop(std::chrono::milliseconds(200));

    // 1. Selections.
    std::vector<double> builds;
    std::vector<double> painted;
    // A copy, so the loops below don't depend on the session's recipe staying in place while the
    // selection changes.
    const auto masks = session->recipe().masks;
    for (int round = 0; round < 3; ++round) {
        for (const auto& mask : masks) {
            const auto t0 = Steady::now();
            session->setSelectedMaskID(mask.id);
            // Covers only what happens before setSelectedMaskID() returns. The painted sample
            // starts from the same t0 and so includes this one.
            builds.push_back(since(t0));
            // Qt posts layout requests for later. Delivering them now means that repaint(), which
            // paints before it returns, shows the new geometry.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            panel.repaint();
            painted.push_back(since(t0));
            // Work still queued by this selection runs here, untimed, instead of slowing the next
            // sample.
            turnEventLoop(std::chrono::milliseconds(16));
        }
    }
    std::vector<double> standalone;
    for (const auto& mask : masks) {
        const auto t0 = Steady::now();
        // Built apart from the panel, to tell the cost of the detail itself from the cost of
        // swapping it in. It is destroyed after its sample is taken, so only construction counts.
        vodaz::MaskDetail detail(session, mask.id);
        standalone.push_back(since(t0));
    }
    std::printf("selections: %zu; detail builds: %d\n", builds.size(), panel.detailBuilds());
    report("  of which a detail's construction alone", standalone, "");
    report("selection to detail built, main thread", builds, "  (aim 16 ms)");
    report("selection to panel laid out and repainted", painted, "  (aim 16 ms)");

    // 2. A drag on the brush mask's Exposure.
    session->setSelectedMaskID(masks[0].id);
    turnEventLoop(std::chrono::milliseconds(200));
    // The rows collected below belong to the panel's present detail, so they are fetched only
    // after the brush mask is selected and the events have been handled.
    auto& detail = *panel.detail();
    // Found by position: if the rows were reordered, the drag would move another adjustment.
    auto* exposure = detail.adjustmentRows()[0];
    // Starts at the second row to leave out the dragged one. With the amount row and the shape
    // rows of the components added, a refresh in any of these counts as work beyond the dragged
    // row.
    std::vector<vodaz::AdjustmentSliderRow*> others(detail.adjustmentRows().begin() + 1, detail.adjustmentRows().end());
    others.push_back(detail.amountRow());
    for (auto* row : detail.componentRows())
        for (auto* shapeRow : row->shapeRows()) others.push_back(shapeRow);
    const auto refreshes = [&] {
        int total = 0;
        for (auto* row : others) total += row->scope().refreshCount();
        return total;
    };
    // The counters have been running since before the drag, so their values are noted here and
    // subtracted in the printout.
    const int pickerBefore = panel.pickerBuilds();
    const int detailBefore = panel.detailBuilds();
    const int componentsBefore = detail.componentBuilds();
    const int othersBefore = refreshes();
    const int draggedBefore = exposure->scope().refreshCount();
    std::vector<double> steps;
    // The drag is played by emitting the control's own signals, in the order begin, moves, end,
    // with no mouse events involved.
    Q_EMIT exposure->control()->dragBegan();
    for (int step = 1; step <= 100; ++step) {
        const auto t0 = Steady::now();
        // The value climbs from 0.02 to 2.0, reaching 1.0 at step 50. Slots connected directly run
        // inside this call and are timed; queued work falls to the untimed turn below.
        Q_EMIT exposure->control()->dragMoved(2.0 * step / 100);
        steps.push_back(since(t0));
        turnEventLoop(std::chrono::milliseconds(16));
    }
    Q_EMIT exposure->control()->dragEnded();
    // The counters are read after the last render, so refreshes that it sets off are included.
    runUntil([&] { return !session->isRendering(); }, std::chrono::seconds(120));
    std::printf("drag steps: 100; last step: \"%s\"\n", session->history().entries().back().label.c_str());
    std::printf("rebuilt during the drag: picker %d, detail %d, component rows %d; refreshes: dragged row %d, "
                "other rows %d\n",
                panel.pickerBuilds() - pickerBefore, panel.detailBuilds() - detailBefore,
                detail.componentBuilds() - componentsBefore, exposure->scope().refreshCount() - draggedBefore,
                refreshes() - othersBefore);
    report("drag step up to the preview request, main thread", steps, "");
    // Pool tasks may still be running, and they have to finish before the session and the
    // temporary folder go out of scope.
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return main_thread_benchmark::photoBenchmarkMain<QApplication>(argc, argv, "mask_detail", run);
}
