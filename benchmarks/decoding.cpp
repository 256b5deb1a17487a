// Decoding a 24-megapixel RAW photo: a fresh full-size decode, a fresh preview at scale 0.4, and
// a preview re-render through the reusable decoder after an exposure change. LibRaw's own
// `dcraw_emu -w -T` and `dcraw_emu -h -w -T` (Debian package libraw-bin) decode the same file in
// the same run as yardsticks of the full and the half-size decode when it is installed.

#include "Tessaly/render/CoreImageRAWEngine.h"
#include "recipe/EditRecipe.h"
#include "tests/fixtures/Fixtures.h"
#include "benchmarks/BenchmarkSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Photo {
    fixtures::TemporaryFolder folder;
    std::filesystem::path path;

    Photo() {
        path = fixtures::writeBenchmarkDNG(folder);
    }
};

const Photo& photo() {
    static const Photo shared;
    return shared;
}

// A decode by a new engine each time: nothing cached, the file is read each time.
void freshDecode(benchmark::State& state, double scale, tessaly::RenderQuality quality) {
    const auto& path = photo().path;
    const veldra::EditRecipe recipe;
    for (auto _ : state) {
        tessaly::CoreImageRAWEngine engine(4);
        auto decoded = engine.decode(path, recipe, scale, quality);
        benchmark::DoNotOptimize(decoded);
    }
}

void FreshFullDecode(benchmark::State& state) { freshDecode(state, 1.0, tessaly::RenderQuality::full); }
void FreshPreviewDecode(benchmark::State& state) { freshDecode(state, 0.4, tessaly::RenderQuality::preview); }
// Our half-size decode, beside dcraw_emu -h.
void FreshHalfDecode(benchmark::State& state) { freshDecode(state, 0.5, tessaly::RenderQuality::full); }

void ReusedPreviewAfterExposureChange(benchmark::State& state) {
    const auto& path = photo().path;
    tessaly::CoreImageRAWEngine engine(4);
    veldra::EditRecipe recipe;
    engine.decodeForPreview(path, recipe, 0.4, tessaly::RenderQuality::preview);
    int step = 0;
    for (auto _ : state) {
        recipe.light.exposure = (++step % 2) ? 0.3 : -0.3;
        auto decoded = engine.decodeForPreview(path, recipe, 0.4, tessaly::RenderQuality::preview);
        benchmark::DoNotOptimize(decoded);
    }
}

void runDcrawEmu(benchmark::State& state, std::vector<std::string> options) {
    options.push_back(photo().path.string());
    for (auto _ : state) {
        if (const auto failure = benchmark_support::runDcrawEmu(options)) {
            state.SkipWithError(failure->c_str());
            return;
        }
    }
}

void DcrawEmuYardstick(benchmark::State& state) { runDcrawEmu(state, {"-w", "-T"}); }
void DcrawEmuHalfYardstick(benchmark::State& state) { runDcrawEmu(state, {"-h", "-w", "-T"}); }

} // namespace

BENCHMARK(FreshFullDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(DcrawEmuYardstick)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(FreshHalfDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(DcrawEmuHalfYardstick)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(FreshPreviewDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(ReusedPreviewAfterExposureChange)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

BENCHMARK_MAIN();
