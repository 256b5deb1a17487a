// Merging a bracket of three generated 24-megapixel DNGs (2 EV apart, noisy) and writing the
// half-float TIFF, with the peak resident memory above the start. LibRaw's `dcraw_emu -w -T`
// (Debian package libraw-bin) decoding the same three files is the yardstick, in the same run.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "Tessaly/processing/RadianceHDRMerger.h"
#include "benchmarks/BenchmarkSupport.h"
#include "tests/fixtures/Fixtures.h"

// Both benchmarks work on one set of DNG files, which bracket() generates on its first call and
// keeps in a temporary folder until the process ends. One reads, merges, writes and deletes the
// result in each iteration; the other passes the same files to dcraw_emu one at a time. Both call
// bracket() before their timed loop, so generating the files is not timed.
extern char** environ;

namespace {

struct Bracket {
    fixtures::TemporaryFolder folder;
    std::vector<std::filesystem::path> photos;
    Bracket() {
        const auto scene = fixtures::patchScene(6000, 4000);
        const double times[] = {1.0 / 400, 1.0 / 100, 1.0 / 25};
        for (int i = 0; i < 3; ++i) {
            fixtures::DNGOptions options;
            options.noise = 8;
            // White level and exposure time both grow fourfold per frame, so they agree on 2 EV: i
            // = 0, 1, 2 gives 0.05, 0.2, 0.8 beside 1/400, 1/100, 1/25.
            options.sceneWhite = 0.05 * std::exp2(2 * i);
            options.exposureTime = times[i];
            options.fNumber = 8;
            options.iso = 100;
            options.seed = unsigned(i + 1);
            photos.push_back(folder / ("bracket" + std::to_string(i) + ".dng"));
            fixtures::writeFile(photos.back(), fixtures::makeDNG(scene, options));
        }
    }
};

const Bracket& bracket() {
    static const Bracket shared;
    return shared;
}

void MergeAndWrite3x24MP(benchmark::State& state) {
    const auto& photos = bracket().photos;
    const auto output = bracket().folder / "bracket0-HDR.tif";
    double peak = 0;
    for (auto _ : state) {
        // Keeps the highest peak of the iterations, not the last. Deleting the file is part of the
        // measured work too, so it counts towards the time.
        peak = std::max(peak, benchmark_support::peakMegabytesDuring([&] {
            const auto frames = tessaly::BracketFrame::frames(photos);
            const auto merged = tessaly::RadianceHDRMerger().merge(frames, {});
            const auto written = tessaly::RadianceHDRMerger::write(merged, output);
            std::filesystem::remove(written);
        }));
    }
    state.counters["peak_MB_above_start"] = peak;
}

void DcrawEmuYardstick3x24MP(benchmark::State& state) {
    const auto& photos = bracket().photos;
    for (auto _ : state) {
        for (const auto& photo : photos) {
            if (const auto failure = benchmark_support::runDcrawEmu({"-w", "-T", photo.string()})) {
                state.SkipWithError(failure->c_str());
                return;
            }
        }
    }
}

} // namespace

BENCHMARK(MergeAndWrite3x24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(DcrawEmuYardstick3x24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
