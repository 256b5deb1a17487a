// edit_mask "add" of a brush through the toolbox, from the call until its reply: a stroke of
// 1,000 points, and a stroke of 10,000 corner-to-corner segments at the smallest size (over
// fourteen million dabs unbounded, so it is widened to the dab bound). Each on the editor's
// photo (shown on a 1200 x 800 point canvas, so the add starts a preview, not awaited) and on a
// background session (the reply then includes saving its edit). The mask goes again between
// iterations, untimed.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "benchmarks/MainThreadBenchmark.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/dispatch/MainExecutor.h"
#include "recipe/EditRecipe.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/NoSegmentation.h"

namespace {

using Path = std::filesystem::path;
using olvani::JSONValue;

// Times the toolbox's mask call on one shared fixture holding two identical photos, one open in an
// editor and one without. The fixture is built on first use; addBrush then prepares the arguments
// and session outside the timing, makes the call, checks for exactly one mask and clears it again
// with the timer paused. `main` must create the Qt application and route main-thread tasks before
// the benchmarks run. It also has to release the fixture's toolbox, editor and model itself, since
// the static holding them is destroyed after the application.
struct Photos {
    fixtures::TemporaryFolder folder;
    std::unique_ptr<vodaz::AppModel> model;
    std::unique_ptr<vodaz::AgentToolbox> toolbox;
    std::shared_ptr<vodaz::EditorSession> editor;

    Path photos() const { return folder.path() / "photos"; }
    Path shown() const { return photos() / "shown.jpg"; }
    Path hidden() const { return photos() / "hidden.jpg"; }

    Photos() {
        // Has to come before the AppModel is made, so that paths taken from these variables fall
        // inside the temporary folder.
        setenv("HOME", (folder.path() / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
        std::filesystem::create_directories(photos());
        std::filesystem::create_directories(folder.path() / "home");
        // Both photos get the same bytes, so the paired benchmarks differ by session and not by
        // picture.
        const auto bytes = fixtures::encodeJPEG(fixtures::patchScene(1536, 1024));
        fixtures::writeFile(shown(), bytes);
        fixtures::writeFile(hidden(), bytes);

        vodaz::AppModel::Services services;
        services.listVolumes = [] { return std::vector<tessaly::MediaVolume>{}; };
        services.makeSegmentation = []() -> std::shared_ptr<const tessaly::SegmentationProviding> {
            return std::make_shared<test_support::NoSegmentation>();
        };
        model = std::make_unique<vodaz::AppModel>(std::move(services));
        QCoro::waitFor(model->library().openFolder(photos(), false));
        toolbox = std::make_unique<vodaz::AgentToolbox>(*model);

        editor = vodaz::EditorSession::make(shown(), model->processor(), model->sidecars(), model->segmentation(),
                                            std::nullopt, nullptr);
        auto canvas = editor->canvas();
        // At a scale of 2, 1200 x 800 points are 2400 x 1600 device pixels. The canvas is changed
        // as a whole and set before the photo loads.
        canvas.viewportSize = {1200, 800};
        canvas.displayScale = 2;
        editor->setCanvas(canvas);
        // Makes shown.jpg the editor's photo. hidden.jpg is given no editor, which is what sends
        // its calls to a background session.
        model->setEditor(editor);
        QCoro::waitFor(editor->load());
    }
};

Photos& photos() {
    static Photos shared;
    return shared;
}

// One stroke through the points, as the arguments of an "add" call.
vodaz::AgentToolbox::Arguments brushAdd(const Path& photo, const std::string& points, double size) {
    // The size is spliced in with six decimals, so 0.002 becomes 0.002000; the points must already
    // be a JSON array.
    auto arguments = JSONValue::parse(R"({"action":"add","adjustments":{"exposure":0.5},"shape":{"kind":"brush",)"
                                      R"("strokes":[{"size":)" +
                                      std::to_string(size) + R"(,"points":)" + points + "}]}}");
    auto object = *arguments.objectValue();
    // The path is added as a value, not spliced into the text above, so its characters need no
    // JSON escaping.
    object["path"] = photo.string();
    return object;
}

// A wandering line of 1,000 points, as a hand would draw it.
std::string wanderingPoints() {
    std::string text = "[";
    for (int i = 0; i < 1000; ++i) {
        // Dividing by 999 makes the last of the 1,000 points land on t = 1. x then runs from 0.1
        // to 0.9 and y stays within 0.2 to 0.8, inside the unit square.
        const double t = double(i) / 999;
        text += (i ? "," : "") + std::string("[") + std::to_string(0.1 + 0.8 * t) + "," +
                std::to_string(0.5 + 0.3 * std::sin(t * 12)) + "]";
    }
    return text + "]";
}

// 10,000 segments from corner to corner and back.
std::string cornerToCornerPoints() {
    std::string text = "[[0,0]";
    // Odd steps go to [1,1] and even ones back to [0,0]. With the starting point that is 10,001
    // points, hence 10,000 segments, ending where they began.
    for (int i = 1; i <= 10'000; ++i) text += i % 2 ? ",[1,1]" : ",[0,0]";
    return text + "]";
}

void addBrush(benchmark::State& state, const Path& photo, const std::string& points, double size) {
    auto& shared = photos();
    const auto arguments = brushAdd(photo, points, size);
    // Fetched before the loop, so opening the session is not timed; the same session is used to
    // check and to reset each iteration.
    const auto session = QCoro::waitFor(shared.toolbox->session(photo));
    for (auto _ : state) {
        auto reply = QCoro::waitFor(shared.toolbox->call("edit_mask", arguments));
        // Exactly one mask also shows that the previous reset worked: a mask left behind would
        // make two.
        if (reply.empty() || session->recipe().masks.size() != 1) state.SkipWithError("no mask was added");
        state.PauseTiming();
        auto recipe = session->recipe();
        recipe.masks.clear();
        session->applyEdit(std::move(recipe), "Reset");
        // Flushed while the timer is paused, to keep the reset's work out of the next timed call.
        shared.toolbox->flushHeadlessSessions();
        state.ResumeTiming();
    }
}

void AddThousandPointBrushOnTheEditorsPhoto(benchmark::State& state) {
    addBrush(state, photos().shown(), wanderingPoints(), 0.08);
}
void AddThousandPointBrushInTheBackground(benchmark::State& state) {
    addBrush(state, photos().hidden(), wanderingPoints(), 0.08);
}
void AddBoundedTenThousandSegmentBrushOnTheEditorsPhoto(benchmark::State& state) {
    addBrush(state, photos().shown(), cornerToCornerPoints(), 0.002);
}
void AddBoundedTenThousandSegmentBrushInTheBackground(benchmark::State& state) {
    addBrush(state, photos().hidden(), cornerToCornerPoints(), 0.002);
}

} // namespace

BENCHMARK(AddThousandPointBrushOnTheEditorsPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(AddThousandPointBrushInTheBackground)->Unit(benchmark::kMillisecond);
BENCHMARK(AddBoundedTenThousandSegmentBrushOnTheEditorsPhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(AddBoundedTenThousandSegmentBrushInTheBackground)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName("VodazBenchmark");
    QCoreApplication::setApplicationName("AgentMaskTool");
    // Comes before the first use of photos(), whose constructor already waits on coroutines.
    main_thread_benchmark::runMainTasksOnEventLoop();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Released in reverse order of dependence: the toolbox refers to the model, and the editor was
    // made from the model's services. The thread pool is drained afterwards, while the application
    // still exists.
    photos().toolbox.reset();
    photos().editor.reset();
    photos().model.reset();
    QThreadPool::globalInstance()->waitForDone();
    benchmark::Shutdown();
    return 0;
}
