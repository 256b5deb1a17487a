// Start-up of the application model with the real services: 20 user presets and remembered
// export settings with a folder in a temporary home. The first construction of the process (the
// shared render context, kernels and denoiser made once) is timed apart from later ones, and
// each later one is split into the parts the model builds. Volume listing runs off this path.

#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "Tessaly/render/VisionSegmentationProvider.h"
#include "VodazVivo/app/AppModel.h"
#include "tests/fixtures/Fixtures.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <chrono>
#include <cstdlib>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

struct Home {
    fixtures::TemporaryFolder folder;
    Home() {
        setenv("HOME", (folder / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    }
    // Once the application has its name, so that the settings land where the model reads them.
    void populate() const {
        const auto exports = folder / "home/Exports";
        std::filesystem::create_directories(exports);
        const brenlo::PresetStore presets(brenlo::PresetStore::defaultFolderURL());
        for (int i = 0; i < 20; ++i) {
            auto recipe = veldra::EditRecipe::neutral();
            recipe.light.exposure = 0.1 * i;
            presets.save(veldra::Preset(veldra::UUID(), fmt::format("Preset {}", i),
                                        {veldra::EditCategory::light, veldra::EditCategory::color}, recipe, false));
        }
        tessaly::ExportSettings settings;
        settings.quality = 0.8;
        settings.outputDirectory = exports;
        vodaz::AppModel::saveExportSettings(settings, tessaly::ExportLook::edits);
    }
};

Home& home() {
    static Home shared;
    return shared;
}

void settle() {
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

void ConstructModel(benchmark::State& state) {
    home();
    for (auto _ : state) {
        auto model = std::make_unique<vodaz::AppModel>();
        benchmark::DoNotOptimize(model.get());
        state.PauseTiming();
        if (model->presets().size() < 20 || !model->exportSettings().outputDirectory)
            state.SkipWithError("the presets or the remembered folder did not load");
        model.reset();
        settle();
        state.ResumeTiming();
    }
}

// The same construction with each step timed through the model's services.
void ConstructModelParts(benchmark::State& state) {
    home();
    std::map<std::string, double> totals;
    double whole = 0;
    for (auto _ : state) {
        vodaz::AppModel::Services services;
        services.makeProcessor = [&] {
            const auto start = Clock::now();
            auto processor = tessaly::makeApplicationPhotoProcessor();
            totals["processor_ms"] += milliseconds(Clock::now() - start);
            return processor;
        };
        services.makeSegmentation = [&] {
            const auto start = Clock::now();
            auto provider = std::make_shared<const tessaly::VisionSegmentationProvider>();
            totals["segmentation_ms"] += milliseconds(Clock::now() - start);
            return provider;
        };
        services.loadExportSettings = [&] {
            const auto start = Clock::now();
            auto remembered = vodaz::AppModel::loadExportSettings();
            totals["export_settings_ms"] += milliseconds(Clock::now() - start);
            return remembered;
        };
        services.loadPresets = [&](const brenlo::PresetStore& store) {
            const auto start = Clock::now();
            auto presets = store.all();
            totals["presets_ms"] += milliseconds(Clock::now() - start);
            return presets;
        };
        const auto start = Clock::now();
        auto model = std::make_unique<vodaz::AppModel>(services);
        whole += milliseconds(Clock::now() - start);
        state.PauseTiming();
        model.reset();
        settle();
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    double parts = 0;
    for (const auto& [name, total] : totals) {
        state.counters[name] = total / runs;
        parts += total / runs;
    }
    state.counters["rest_ms"] = whole / runs - parts;
}

} // namespace

BENCHMARK(ConstructModel)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(ConstructModelParts)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

int main(int argc, char** argv) {
    home();
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName("VodazBenchmark");
    QCoreApplication::setApplicationName("AppModel");
    home().populate();
    // The first model of the process also makes what every later one shares.
    const auto start = Clock::now();
    auto first = std::make_unique<vodaz::AppModel>();
    fmt::print("first construction of the process: {:.1f} ms ({} presets)\n", milliseconds(Clock::now() - start),
               first->presets().size());
    first.reset();
    settle();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
