// The agent toolbox's photo resolution and session cache: 500 "paths" resolved in a library
// folder of 5,000 photos (written as listed, and through a linked folder, which makes every
// listed photo be resolved once), and a hit on a cached background session.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "benchmarks/MainThreadBenchmark.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/dispatch/MainExecutor.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using Path = std::filesystem::path;
using olvani::JSONValue;

// Measures path resolution and session lookup against one shared library, built on first use from
// identical tiny JPEGs. Both path benchmarks run through resolve(), which first checks that the
// folder was fully listed and then asks for the same photos by either spelling of the folder. The
// cache benchmark opens its session once and then times only the repeated lookup. `main` sets up
// the Qt application and main-thread tasks beforehand, and takes down the toolbox and model before
// that application ends.
constexpr int libraryCount = 5000;
constexpr int pathCount = 500;

struct Library {
    fixtures::TemporaryFolder folder;
    std::unique_ptr<vodaz::AppModel> model;
    std::unique_ptr<vodaz::AgentToolbox> toolbox;

    Path photos() const { return folder.path() / "photos"; }

    Library() {
        // Set before the model is made, so that settings and data found through these variables
        // stay in the temporary folder.
        setenv("HOME", (folder.path() / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
        std::filesystem::create_directories(photos());
        std::filesystem::create_directories(folder.path() / "home");
        const auto bytes = fixtures::encodeJPEG(fixtures::patchScene(24, 16));
        // The numbers are not padded, IMG_0 to IMG_4999; paths() rebuilds these names and must
        // spell them the same way.
        for (int i = 0; i < libraryCount; ++i) fixtures::writeFile(photos() / ("IMG_" + std::to_string(i) + ".jpg"), bytes);
        // The link sits outside the photo folder, so opening that folder does not list the photos
        // twice. Paths through it differ as text but name the same files.
        std::filesystem::create_directory_symlink(photos(), folder.path() / "home/linked");

        vodaz::AppModel::Services services;
        services.listVolumes = [] { return std::vector<tessaly::MediaVolume>{}; };
        model = std::make_unique<vodaz::AppModel>(std::move(services));
        // Waits for the folder to open before the toolbox is made, as resolve() relies on the
        // listed assets.
        QCoro::waitFor(model->library().openFolder(photos(), false));
        toolbox = std::make_unique<vodaz::AgentToolbox>(*model);
    }

    // Every tenth photo of the library, under the folder given.
    vodaz::AgentToolbox::Arguments paths(const Path& under) const {
        // Multiplying before dividing gives i * 5000 / 500 = 10i, so the names run from IMG_0 and
        // IMG_10 up to IMG_4990. Dividing first would give 0 for all of them.
        JSONValue::Array paths;
        for (int i = 0; i < pathCount; ++i)
            paths.push_back((under / ("IMG_" + std::to_string(i * libraryCount / pathCount) + ".jpg")).string());
        return {{"paths", std::move(paths)}};
    }
};

Library& library() {
    static Library shared;
    return shared;
}

void resolve(benchmark::State& state, const Path& under) {
    auto& shared = library();
    // A shorter list would make resolution look cheaper than it is.
    if (shared.model->library().assets().size() != libraryCount) state.SkipWithError("the library did not list");
    const auto arguments = shared.paths(under);
    for (auto _ : state) {
        auto urls = shared.toolbox->requiredPhotoURLs("paths", arguments);
        if (urls.size() != pathCount) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(urls);
    }
}

void ResolvePathsAsListed(benchmark::State& state) { resolve(state, library().photos()); }
void ResolvePathsThroughALink(benchmark::State& state) { resolve(state, library().folder.path() / "home/linked"); }

void HitCachedSession(benchmark::State& state) {
    auto& shared = library();
    const auto photo = shared.photos() / "IMG_7.jpg";
    // The first call opens the session outside the timing, and holding the result gives the loop
    // something to compare with.
    const auto session = QCoro::waitFor(shared.toolbox->session(photo));
    for (auto _ : state) {
        auto hit = shared.toolbox->headlessSession(photo);
        // Compares identity: an equal but newly made session would count as a miss.
        if (hit != session) state.SkipWithError("missed the cache");
        benchmark::DoNotOptimize(hit);
    }
}

} // namespace

BENCHMARK(ResolvePathsAsListed)->Unit(benchmark::kMillisecond);
BENCHMARK(ResolvePathsThroughALink)->Unit(benchmark::kMillisecond);
BENCHMARK(HitCachedSession)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName("VodazBenchmark");
    QCoreApplication::setApplicationName("AgentToolbox");
    main_thread_benchmark::runMainTasksOnEventLoop();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The toolbox was built on the model, so it goes first; the pool is then drained while the
    // application is still alive.
    library().toolbox.reset();
    library().model.reset();
    QThreadPool::globalInstance()->waitForDone();
    benchmark::Shutdown();
    return 0;
}
