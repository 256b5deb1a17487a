// The culling aid: assessing 100 photos of 24 megapixels (JPEGs of five aspect ratios, both
// orientations, made from real photographs) with every aspect and 4 at a time, with the peak
// resident memory during the run; as the yardstick in the same run, only loading the same
// files (decode and scale, nothing measured) 4 at a time. Then grouping 500 photos from a
// random distance matrix.

#include "Tessaly/media/PhotoAssessment.h"
#include "benchmarks/BenchmarkSupport.h"
#include "tests/fixtures/Fixtures.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

namespace {

using tessaly::PhotoAssessment;

struct Photos {
    fixtures::TemporaryFolder folder;
    std::vector<std::filesystem::path> urls;

    Photos() {
        // Five aspects near 24 MP, landscape and portrait, from two scenes: ten files, each
        // listed ten times.
        const std::pair<int, int> sizes[] = {{6000, 4000}, {5657, 4243}, {6532, 3674}, {4899, 4899}, {6928, 3464}};
        const char* scenes[] = {"messi5.jpg", "fruits.jpg"};
        std::vector<std::filesystem::path> files;
        int index = 0;
        for (const auto& [w, h] : sizes) {
            for (int turn = 0; turn < 2; ++turn) {
                const int width = turn ? h : w, height = turn ? w : h;
                const auto picture = fixtures::examplePhoto(scenes[index % 2], width, height);
                files.push_back(folder / ("photo" + std::to_string(index++) + ".jpg"));
                fixtures::writeFile(files.back(), fixtures::encodeJPEG(picture, 90));
            }
        }
        for (int round = 0; round < 10; ++round) urls.insert(urls.end(), files.begin(), files.end());
    }
};

const Photos& photos() {
    static const Photos shared;
    return shared;
}

void Assess100Photos24MP(benchmark::State& state) {
    const auto& urls = photos().urls;
    const std::set<PhotoAssessment::Aspect> all(PhotoAssessment::allAspects().begin(), PhotoAssessment::allAspects().end());
    double peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, benchmark_support::peakMegabytesDuring([&] {
            auto report = PhotoAssessment::assess(urls, all, PhotoAssessment::duplicateDistance, 4);
            if (report.photos.size() != urls.size()) state.SkipWithError("a photo was not measured");
            benchmark::DoNotOptimize(report);
        }));
    }
    state.counters["peak_MB_above_start"] = peak;
    state.counters["photos"] = double(urls.size());
}

void YardstickLoad100Photos24MP(benchmark::State& state) {
    const auto& urls = photos().urls;
    for (auto _ : state) {
        std::atomic<std::size_t> next{0};
        std::vector<std::jthread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&] {
                for (std::size_t i = next++; i < urls.size(); i = next++) {
                    auto loaded = PhotoAssessment::loadSourceImage(urls[i]);
                    if (loaded) benchmark::DoNotOptimize(PhotoAssessment::analysisPixels(loaded->image));
                }
            });
        }
    }
}

void Group500PhotosFromRandomMatrix(benchmark::State& state) {
    const int n = 500;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> distance(0.0, 1.5);
    std::vector<std::vector<double>> matrix(n, std::vector<double>(n, 0));
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) matrix[i][j] = matrix[j][i] = distance(random);
    }
    std::size_t groups = 0;
    for (auto _ : state) {
        auto clusters = PhotoAssessment::duplicateClusters(matrix, PhotoAssessment::duplicateDistance);
        groups = clusters.size();
        benchmark::DoNotOptimize(clusters);
    }
    state.counters["groups"] = double(groups);
}

} // namespace

BENCHMARK(Assess100Photos24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(YardstickLoad100Photos24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(Group500PhotosFromRandomMatrix)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
