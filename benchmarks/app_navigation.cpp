// Opening the last photo of a folder of 5,000 in the editor, on the main thread: the asset
// lookup, the history, saving and replacing the previous session, making the new one. The
// session's load runs later in its own task and is not timed; it is let finish between runs.
// Two photos take turns, so that every run makes a new session.

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "tests/fixtures/Fixtures.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <cstdlib>

namespace {

constexpr int photoCount = 5000;

struct Setup {
    fixtures::TemporaryFolder folder;
    std::unique_ptr<vodaz::AppModel> model;
    std::filesystem::path photos = folder / "photos";
    std::filesystem::path link = folder / "linked";

    Setup() {
        setenv("HOME", (folder / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    }

    // 5,000 names for one small JPEG (hard links), and a link to the folder.
    void populate() {
        std::filesystem::create_directories(photos);
        const auto original = folder / "original.jpg";
        fixtures::writeBitmap(original, fixtures::patchScene(24, 16), fixtures::BitmapFormat::jpeg, {});
        for (int i = 0; i < photoCount; ++i)
            std::filesystem::create_hard_link(original, photos / fmt::format("IMG_{:05}.jpg", i));
        std::filesystem::create_directory_symlink(photos, link);

        vodaz::AppModel::Services services;
        services.listVolumes = [] { return std::vector<tessaly::MediaVolume>{}; };
        model = std::make_unique<vodaz::AppModel>(services);
        auto open = model->openFolder(photos, false, vodaz::HistoryRecording::visit);
        while (model->library().isLoading() || model->library().isLoadingDetails()) settle();
    }

    static void settle() {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
};

Setup& setup() {
    static Setup shared;
    return shared;
}

void openLastPhoto(benchmark::State& state, const std::filesystem::path& folder) {
    auto& model = *setup().model;
    const std::filesystem::path turns[] = {folder / fmt::format("IMG_{:05}.jpg", photoCount - 1),
                                           folder / fmt::format("IMG_{:05}.jpg", photoCount - 2)};
    int turn = 0;
    for (auto _ : state) {
        model.openPhoto(turns[turn]);
        state.PauseTiming();
        if (model.library().assets().size() != std::size_t(photoCount) ||
            model.editor()->url() != setup().photos / turns[turn].filename())
            state.SkipWithError("the photo did not open as the folder's asset");
        // The load and the replaced session end before the next run.
        while (!model.editor()->isLoaded() && !model.editor()->loadError()) Setup::settle();
        Setup::settle();
        turn = 1 - turn;
        state.ResumeTiming();
    }
}

void OpenLastPhoto(benchmark::State& state) { openLastPhoto(state, setup().photos); }
// Through a link to the folder: the folder is resolved and the asset found by name.
void OpenLastPhotoThroughLink(benchmark::State& state) { openLastPhoto(state, setup().link); }

} // namespace

BENCHMARK(OpenLastPhoto)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(OpenLastPhotoThroughLink)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

int main(int argc, char** argv) {
    setup();
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName("VodazBenchmark");
    QCoreApplication::setApplicationName("AppNavigation");
    setup().populate();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    setup().model.reset();
    Setup::settle();
    return 0;
}
