// The editor session as the editor drives it, on a generated 24-megapixel DNG (or --photo FILE)
// shown on a 1200 x 800 point canvas at display scale 2, through the Qt event loop and its
// timers:
//
//   editor_session [--photo FILE]
//
// Prints, in one run: LibRaw's dcraw_emu -h -w -T on a copy of the file as the yardstick (when
// installed); from creating the session (which starts its reads) and loading it, cold, to the
// first interactive and the first final preview; then 60 exposure changes 16 ms apart, each
// asking for an interactive preview: the time per delivered preview, the previews dropped, the
// time from the last change to the final preview, and the main thread's longest busy stretch;
// then one slider write with 200 observed values registered; then the time a save of the
// document blocks the main thread; then the automatic tasks, each cold (a new session and
// processor, so no decode is cached): Auto with its analysis, Recover Dynamic Range, Select Sky
// and Auto Straighten, each with the main thread's longest busy stretch while it ran.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "VodazVivo/pointcolor-masks/MaskSummary.h"
#include "VodazVivo/session/EditorSession.h"
#include "benchmarks/MainThreadBenchmark.h"
#include "benchmarks/RenderBenchmark.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/NoSegmentation.h"

namespace {

using Steady = std::chrono::steady_clock;

double millisecondsBetween(Steady::time_point from, Steady::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The main thread's longest stretch without turning its event loop: the largest gap between
// the ticks of a 1 ms timer, less the tick itself.
class BusyMeter {
public:
    BusyMeter() {
        heartbeat_.setTimerType(Qt::PreciseTimer);
        heartbeat_.setInterval(1);
        QObject::connect(&heartbeat_, &QTimer::timeout, [this] {
            const auto now = Steady::now();
            if (last_) longest_ = std::max(longest_, millisecondsBetween(*last_, now) - 1);
            last_ = now;
        });
        heartbeat_.start();
    }
    void reset() {
        longest_ = 0;
        last_.reset();
    }
    double longest() const { return longest_; }

private:
    QTimer heartbeat_;
    std::optional<Steady::time_point> last_;
    double longest_ = 0;
};

using main_thread_benchmark::runUntil;

// Times one automatic task, cold: a new processor and an unloaded session, whose task makes
// every decode it needs. Prints its time and the main thread's longest busy stretch.
template <typename Task>
bool timeAutomaticTask(const char* name, const std::filesystem::path& photo, const std::filesystem::path& folder,
                       BusyMeter& busy, Task task) {
    auto processor = std::make_shared<const tessaly::PhotoProcessor>(tessaly::makeApplicationPhotoProcessor());
    brenlo::SidecarStore sidecars(folder / "Sidecars", [](const std::filesystem::path&) { return true; });
    auto session = vodaz::EditorSession::make(photo, processor, sidecars, nullptr, std::nullopt, nullptr);
    // Loaded first, as the editor's photo is (only a loaded session edits); the load's analysis
    // is forgotten, so the tasks that need one make it. Neither is part of the task.
    auto loading = session->load();
    if (!runUntil([&] { return loading.isReady(); }, std::chrono::seconds(300)) || !session->isLoaded()) {
        std::printf("%s: the photo did not load\n", name);
        return false;
    }
    session->setAnalysis(std::nullopt);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    busy.reset();
    const auto start = Steady::now();
    auto running = task(*session);
    if (!runUntil([&] { return running.isReady(); }, std::chrono::seconds(300))) {
        std::printf("%s did not end\n", name);
        return false;
    }
    const double elapsed = millisecondsBetween(start, Steady::now());
    const double longestBusy = busy.longest();
    std::string outcome = session->history().entries().size() > 1 ? session->history().entries().back().label
                                                                    : "no step";
    if (session->notice()) outcome += "; notice: " + *session->notice();
    std::printf("%-52s %9.1f ms  main thread busy at most %.1f ms  (%s)\n", name, elapsed, longestBusy,
                outcome.c_str());
    // A step schedules a save; let it run while the session still lives.
    session->save();
    return true;
}

// How long each of `count` runs of `body(i)` took, in microseconds.
template <typename Body>
std::vector<double> microsecondsOfEach(int count, Body body) {
    std::vector<double> times;
    times.reserve(count);
    for (int i = 0; i < count; ++i) {
        const auto before = Steady::now();
        body(i);
        times.push_back(std::chrono::duration<double, std::micro>(Steady::now() - before).count());
    }
    return times;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A slider write as a drag makes it, with 200 values observed as the inspector and the canvas
// register them: 61 recipe values, 8 values of each of 16 point colours, 10 mask values and the
// masks list.
// Times 2,000 writes one by one during a gesture (each also asks for an interactive preview, as
// in a drag), the observed-value update alone, and writes outside a gesture (each asks for a
// final preview and works out canResetAll); the recipe is put back afterwards.
bool measureObservedWrites(vodaz::EditorSession& session) {
    using veldra::EditRecipe;
    const auto original = session.recipe();
    auto recipe = original;
    for (int i = 0; i < 16; ++i) recipe.pointColors.push_back(veldra::PointColor(veldra::UUID(), {0.2, 0.4, 0.1}));
    for (int i = 0; i < 2; ++i) recipe.masks.push_back(veldra::LocalMask(veldra::UUID(), "Mask", {}, {}));
    session.setRecipe(recipe);

    std::vector<vodaz::RecipeValueObserving*> observed;
    const auto observe = [&](const auto& keyPath) { observed.push_back(&session.observedValue(keyPath, keyPath)); };
    observe(VZ_KEY_PATH(EditRecipe, light.exposure));
    observe(VZ_KEY_PATH(EditRecipe, light.contrast));
    observe(VZ_KEY_PATH(EditRecipe, light.highlights));
    observe(VZ_KEY_PATH(EditRecipe, light.shadows));
    observe(VZ_KEY_PATH(EditRecipe, light.whites));
    observe(VZ_KEY_PATH(EditRecipe, light.blacks));
    observe(VZ_KEY_PATH(EditRecipe, whiteBalance.temperature));
    observe(VZ_KEY_PATH(EditRecipe, whiteBalance.tint));
    observe(VZ_KEY_PATH(EditRecipe, whiteBalance.mode));
    observe(VZ_KEY_PATH(EditRecipe, toneMapping.localToneMapping));
    observe(VZ_KEY_PATH(EditRecipe, toneMapping.highlightCompression));
    observe(VZ_KEY_PATH(EditRecipe, toneCurve));
    observe(VZ_KEY_PATH(EditRecipe, color.vibrance));
    observe(VZ_KEY_PATH(EditRecipe, color.saturation));
    observe(VZ_KEY_PATH(EditRecipe, colorGrading.blending));
    observe(VZ_KEY_PATH(EditRecipe, colorGrading.balance));
    observe(VZ_KEY_PATH(EditRecipe, presence.texture));
    observe(VZ_KEY_PATH(EditRecipe, presence.clarity));
    observe(VZ_KEY_PATH(EditRecipe, presence.dehaze));
    observe(VZ_KEY_PATH(EditRecipe, detail.sharpening.amount));
    observe(VZ_KEY_PATH(EditRecipe, detail.sharpening.radius));
    observe(VZ_KEY_PATH(EditRecipe, detail.sharpening.detail));
    observe(VZ_KEY_PATH(EditRecipe, detail.sharpening.masking));
    observe(VZ_KEY_PATH(EditRecipe, detail.noiseReduction.luminance));
    observe(VZ_KEY_PATH(EditRecipe, detail.noiseReduction.color));
    observe(VZ_KEY_PATH(EditRecipe, optics.distortion));
    observe(VZ_KEY_PATH(EditRecipe, optics.vignetting));
    observe(VZ_KEY_PATH(EditRecipe, optics.defringe));
    observe(VZ_KEY_PATH(EditRecipe, optics.lensCorrection));
    observe(VZ_KEY_PATH(EditRecipe, effects.vignette.amount));
    observe(VZ_KEY_PATH(EditRecipe, effects.vignette.midpoint));
    observe(VZ_KEY_PATH(EditRecipe, effects.vignette.roundness));
    observe(VZ_KEY_PATH(EditRecipe, effects.vignette.feather));
    observe(VZ_KEY_PATH(EditRecipe, effects.vignette.highlights));
    observe(VZ_KEY_PATH(EditRecipe, geometry.crop));
    observe(VZ_KEY_PATH(EditRecipe, geometry.aspectRatio));
    observe(VZ_KEY_PATH(EditRecipe, geometry.angle));
    observe(VZ_KEY_PATH(EditRecipe, pointColors));
    observe(VZ_KEY_PATH(EditRecipe, raw.decoderVersion));
    observe(VZ_KEY_PATH(EditRecipe, raw.moireReduction));
    // A hue, saturation and luminance triple, as the colour mixer and grading sections observe them.
#define OBSERVE_HUE_SATURATION_LUMINANCE(band)                                                                         \
    observe(VZ_KEY_PATH(EditRecipe, band.hue));                                                                        \
    observe(VZ_KEY_PATH(EditRecipe, band.saturation));                                                                 \
    observe(VZ_KEY_PATH(EditRecipe, band.luminance))
    OBSERVE_HUE_SATURATION_LUMINANCE(hsl.red);
    OBSERVE_HUE_SATURATION_LUMINANCE(hsl.orange);
    OBSERVE_HUE_SATURATION_LUMINANCE(hsl.yellow);
    OBSERVE_HUE_SATURATION_LUMINANCE(hsl.green);
    OBSERVE_HUE_SATURATION_LUMINANCE(colorGrading.shadows);
    OBSERVE_HUE_SATURATION_LUMINANCE(colorGrading.midtones);
    OBSERVE_HUE_SATURATION_LUMINANCE(colorGrading.highlights);
#undef OBSERVE_HUE_SATURATION_LUMINANCE
    const auto pointColorValue = [](veldra::UUID id, double veldra::PointColor::*member) {
        return [id, member](const EditRecipe& r) {
            for (const auto& color : r.pointColors)
                if (color.id == id) return color.*member;
            return 0.0;
        };
    };
    const std::pair<const char*, double veldra::PointColor::*> pointColorMembers[] = {
        {"hueShift", &veldra::PointColor::hueShift}, {"saturation", &veldra::PointColor::saturation},
        {"luminance", &veldra::PointColor::luminance}, {"range", &veldra::PointColor::range},
        {"hueRange", &veldra::PointColor::hueRange}, {"saturationRange", &veldra::PointColor::saturationRange},
        {"luminanceRange", &veldra::PointColor::luminanceRange}, {"hue", &veldra::PointColor::hue},
    };
    for (const auto& color : recipe.pointColors)
        for (const auto& [name, member] : pointColorMembers)
            observed.push_back(&session.observedValue<double>(vodaz::PointColorValueKey{color.id, name},
                                                              pointColorValue(color.id, member)));
    const std::pair<const char*, double veldra::LocalAdjustments::*> maskMembers[] = {
        {"adjustments.exposure", &veldra::LocalAdjustments::exposure},
        {"adjustments.contrast", &veldra::LocalAdjustments::contrast},
        {"adjustments.highlights", &veldra::LocalAdjustments::highlights},
        {"adjustments.shadows", &veldra::LocalAdjustments::shadows},
        {"adjustments.whites", &veldra::LocalAdjustments::whites},
    };
    for (const auto& mask : recipe.masks)
        for (const auto& [name, member] : maskMembers)
            observed.push_back(&session.observedValue<std::optional<double>>(
                vodaz::MaskValueKey(mask.id, name), [id = mask.id, member = member](const EditRecipe& r) {
                    for (const auto& m : r.masks)
                        if (m.id == id) return std::optional(m.adjustments.*member);
                    return std::optional<double>();
                }));
    observed.push_back(&session.observedValue<std::vector<vodaz::MaskSummary>>(vodaz::MasksSection::observedKey,
                                                                             vodaz::MasksSection::maskSummaries));
    std::printf("%-52s %9zu\n", "observed values registered", observed.size());

    const auto exposure = VZ_KEY_PATH(EditRecipe, light.exposure);
    session.beginInteraction();
    const auto writes = microsecondsOfEach(2000, [&](int i) { session.setValue(0.001 * (i + 1), exposure); });
    const auto updates = microsecondsOfEach(2000, [&](int) { session.recipeDidChange(); });
    session.setInteractionStart(std::nullopt);
    // Outside a gesture (a key press on a slider) a write also works out canResetAll.
    const auto singleWrites = microsecondsOfEach(2000, [&](int i) { session.setValue(-0.001 * (i + 1), exposure); });
    std::printf("%-52s %9.2f us  (aim 50 us)\n", "slider write with 200 observed values, median", median(writes));
    std::printf("%-52s %9.2f us\n", "the 200 observed values' update alone, median", median(updates));
    std::printf("%-52s %9.2f us\n", "the same write outside a gesture, median", median(singleWrites));
    session.setRecipe(original);
    if (!runUntil([&] { return !session.isRendering(); }, std::chrono::seconds(120))) {
        std::printf("the renders after the writes did not finish\n");
        return false;
    }
    return true;
}

int run(std::optional<std::filesystem::path> photo) {
    fixtures::TemporaryFolder folder;
    const std::filesystem::path path = photo ? *photo : fixtures::writeBenchmarkDNG(folder);
    std::printf("photo %s\n", path.c_str());

    std::optional<render_benchmark::Timing> yardstickHalf;
    if (auto program = render_benchmark::yardstick()) {
        fixtures::TemporaryFolder copies;
        const auto copy = copies.path() / path.filename();
        std::filesystem::copy_file(path, copy);
        render_benchmark::runYardstick(*program, {"-h", "-w", "-T"}, copy); // warms the file cache
        yardstickHalf = render_benchmark::runYardstick(*program, {"-h", "-w", "-T"}, copy);
        render_benchmark::printTiming("dcraw_emu -h -w -T (half)", *yardstickHalf);
    } else {
        std::printf("dcraw_emu is not installed: no yardstick\n");
    }

    auto processor = std::make_shared<const tessaly::PhotoProcessor>(tessaly::makeApplicationPhotoProcessor());
    brenlo::SidecarStore sidecars(folder.path() / "Sidecars", [](const std::filesystem::path&) { return true; });
    BusyMeter busy;

    struct Delivery {
        Steady::time_point at;
        bool interactive;
    };
    std::vector<Delivery> deliveries;
    const auto start = Steady::now();
    auto session = vodaz::EditorSession::make(path, processor, sidecars, std::make_shared<test_support::NoSegmentation>(),
                                              std::nullopt, nullptr);
    auto canvas = session->canvas();
    canvas.viewportSize = {1200, 800};
    canvas.displayScale = 2;
    session->setCanvas(canvas);
    QObject::connect(session.get(), &vodaz::EditorSession::previewChanged, [&] {
        // An interactive render is half as wide as the final one.
        const auto size = session->displayedImageSize();
        const double finalWidth = size.width * session->canvas().previewLayout(size, false, false).scale;
        deliveries.push_back({Steady::now(), session->preview()->outputSize.width < finalWidth * 0.75});
    });
    auto loading = session->load();
    if (!runUntil([&] { return session->isLoaded() || session->loadError(); }, std::chrono::seconds(300)) ||
        session->loadError()) {
        std::printf("loading failed: %s\n", session->loadError().value_or("timeout").c_str());
        return 1;
    }
    const auto loadedAt = Steady::now();
    if (!runUntil([&] { return !deliveries.empty() && !deliveries.back().interactive; }, std::chrono::seconds(300))) {
        std::printf("no final preview\n");
        return 1;
    }
    const double loaded = millisecondsBetween(start, loadedAt);
    const double firstInteractive = millisecondsBetween(start, deliveries.front().at);
    const double firstFinal = millisecondsBetween(start, deliveries.back().at);
    std::printf("%-52s %9.1f ms\n", "load to loaded (document, metadata, capabilities)", loaded);
    std::printf("%-52s %9.1f ms  (aim 500 ms)\n", "load to first interactive preview, cold", firstInteractive);
    std::printf("%-52s %9.1f ms\n", "load to first final preview, cold", firstFinal);
    if (yardstickHalf)
        std::printf("%-52s %9.2fx\n", "first interactive / dcraw_emu -h", firstInteractive / yardstickHalf->milliseconds);
    runUntil([&] { return !session->isRendering(); }, std::chrono::seconds(60));

    // The drag: 60 exposure changes 16 ms apart.
    deliveries.clear();
    busy.reset();
    const int droppedBefore = session->renderQueue().droppedCount();
    const int submittedBefore = session->renderQueue().lastID();
    int changes = 0;
    Steady::time_point firstChange, lastChange;
    QTimer drag;
    drag.setTimerType(Qt::PreciseTimer);
    drag.setInterval(16);
    QObject::connect(&drag, &QTimer::timeout, [&] {
        auto recipe = session->recipe();
        recipe.light.exposure = 0.02 * ++changes;
        session->setRecipe(recipe);
        session->requestPreview(true);
        lastChange = Steady::now();
        if (changes == 1) firstChange = lastChange;
        if (changes == 60) drag.stop();
    });
    drag.start();
    const bool settled = runUntil(
        [&] { return changes == 60 && !deliveries.empty() && !deliveries.back().interactive && !session->isRendering(); },
        std::chrono::seconds(300));
    if (!settled) {
        std::printf("the drag did not settle\n");
        return 1;
    }
    const double longestBusy = busy.longest();
    std::vector<Steady::time_point> interactive;
    for (const auto& delivery : deliveries)
        if (delivery.interactive && delivery.at <= lastChange + std::chrono::milliseconds(220))
            interactive.push_back(delivery.at);
    const double dragSpan = millisecondsBetween(firstChange, interactive.empty() ? lastChange : interactive.back());
    std::printf("%-52s %9d\n", "changes", changes);
    std::printf("%-52s %9d\n", "renders submitted", session->renderQueue().lastID() - submittedBefore);
    std::printf("%-52s %9zu\n", "interactive previews delivered during the drag", interactive.size());
    std::printf("%-52s %9d\n", "previews dropped", session->renderQueue().droppedCount() - droppedBefore);
    if (!interactive.empty())
        std::printf("%-52s %9.1f ms  (aim 33 ms)\n", "time per delivered preview",
                    dragSpan / double(interactive.size()));
    std::printf("%-52s %9.1f ms  (settle 220 ms included)\n", "last change to final preview",
                millisecondsBetween(lastChange, deliveries.back().at));
    std::printf("%-52s %9.1f ms\n", "main thread's longest busy stretch", longestBusy);
    std::printf("%-52s %9.1f MB\n", "peak resident memory", render_benchmark::peakMemoryMB());

    if (!measureObservedWrites(*session)) return 1;

    // Saving blocks the main thread: the median of 20 saves of the current document, then of
    // one holding a brush mask of 5,000 dabs.
    const auto medianSave = [&] { return median(microsecondsOfEach(20, [&](int) { session->save(); })) / 1000; };
    std::printf("%-52s %9.2f ms  (aim 16 ms)\n", "save of a typical document", medianSave());
    std::vector<veldra::BrushDab> dabs;
    for (int i = 0; i < 5000; ++i) dabs.push_back({0.1 + 0.8 * (i % 100) / 100.0, 0.1 + 0.8 * (i / 100) / 50.0});
    auto recipe = session->recipe();
    recipe.masks.push_back(veldra::LocalMask(
        veldra::UUID(), "Brush",
        {veldra::MaskComponent(veldra::UUID(),
                               veldra::MaskShape::brush({veldra::BrushStroke(std::move(dabs), 0.05, 60, 50, 100, false)}),
                               veldra::MaskOperation::add, false)},
        veldra::LocalAdjustments()));
    session->setRecipe(recipe);
    std::printf("%-52s %9.2f ms\n", "save of a document with 5,000 brush dabs", medianSave());
    if (session->saveStatus().state != brenlo::EditSaveStatus::State::saved) {
        std::printf("saving failed: %s\n", session->saveStatus().reason.c_str());
        return 1;
    }
    session.reset();

    std::printf("automatic tasks, each cold (aims: Auto 600 ms, Select Sky 1500 ms, busy 16 ms)\n");
    const bool ran =
        timeAutomaticTask("Auto (analysis included)", path, folder.path(), busy,
                          [](vodaz::EditorSession& s) { return s.autoAdjust(false); }) &&
        timeAutomaticTask("Recover Dynamic Range (analysis included)", path, folder.path(), busy,
                          [](vodaz::EditorSession& s) { return s.recoverDynamicRange(); }) &&
        timeAutomaticTask("Select Sky", path, folder.path(), busy,
                          [](vodaz::EditorSession& s) { return s.selectSky(); }) &&
        timeAutomaticTask("Auto Straighten", path, folder.path(), busy,
                          [](vodaz::EditorSession& s) { return s.autoStraighten(); });
    return ran ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    return main_thread_benchmark::photoBenchmarkMain<QCoreApplication>(argc, argv, "editor_session", run);
}
