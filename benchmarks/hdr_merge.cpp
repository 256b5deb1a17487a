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
#include "tests/fixtures/Fixtures.h"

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

long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Samples the resident size while the body runs; the peak above the size before it.
template <typename Body>
double peakMegabytesDuring(Body body) {
    const long before = residentBytes();
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), residentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    body();
    done = true;
    sampler.join();
    return double(peak - before) / (1 << 20);
}

void MergeAndWrite3x24MP(benchmark::State& state) {
    const auto& photos = bracket().photos;
    const auto output = bracket().folder / "bracket0-HDR.tif";
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, peakMegabytesDuring([&] {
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
            std::string command = "dcraw_emu", white = "-w", tiff = "-T", path = photo.string();
            char* arguments[] = {command.data(), white.data(), tiff.data(), path.data(), nullptr};
            pid_t child = 0;
            if (posix_spawnp(&child, "dcraw_emu", nullptr, nullptr, arguments, environ) != 0) {
                state.SkipWithError("dcraw_emu is not installed (Debian package libraw-bin)");
                return;
            }
            int status = 0;
            waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                state.SkipWithError("dcraw_emu failed");
                return;
            }
        }
    }
}

} // namespace

BENCHMARK(MergeAndWrite3x24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(DcrawEmuYardstick3x24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
