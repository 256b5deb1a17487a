// Image analysis of the block the editor analyses (640 x 427 linear pixels) and the display
// histogram of a 320 x 213 read-back, on every core and on one. The pixels are a photo-like
// test card: a bright sky over a dark, textured foreground with a little noise and a few
// clipped highlights.

#include <benchmark/benchmark.h>

#include <tbb/task_arena.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "Tessaly/processing/ImageAnalyzer.h"

namespace {

std::vector<float> testCard(std::int64_t width, std::int64_t height) {
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.004f);
    std::vector<float> pixels;
    pixels.reserve(static_cast<std::size_t>(width * height * 4));
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const float u = static_cast<float>(x) / static_cast<float>(width);
            const float v = static_cast<float>(y) / static_cast<float>(height);
            const float texture = 0.5f + 0.5f * std::sin(static_cast<float>(x) * 0.31f) * std::sin(static_cast<float>(y) * 0.17f);
            float r, g, b;
            if (v < 0.4f) { // sky, with the sun in one corner
                const float sun = (u - 0.8f) * (u - 0.8f) + (v - 0.1f) * (v - 0.1f) < 0.002f ? 4.0f : 0.0f;
                r = 0.35f + 0.3f * v + sun;
                g = 0.45f + 0.3f * v + sun;
                b = 0.8f + 0.1f * u + sun;
            } else {
                r = 0.02f + 0.08f * texture * u;
                g = 0.03f + 0.1f * texture;
                b = 0.01f + 0.03f * texture * (1 - u);
            }
            pixels.insert(pixels.end(), {r + noise(random), g + noise(random), b + noise(random), 1.0f});
        }
    }
    return pixels;
}

const tessaly::ImageAnalyzer analyzer;

void Analysis640x427(benchmark::State& state) {
    const auto pixels = testCard(640, 427);
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        arena.execute([&] { benchmark::DoNotOptimize(analyzer.analyze(pixels, 640, 427)); });
    }
}

void DisplayHistogram320x213(benchmark::State& state) {
    const auto pixels = testCard(320, 213);
    tbb::task_arena arena(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        arena.execute([&] { benchmark::DoNotOptimize(analyzer.histogram(pixels, 320, 213, 0.999, 0.001)); });
    }
}

const int allCores = tbb::task_arena::automatic;

} // namespace

BENCHMARK(Analysis640x427)->Arg(allCores)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DisplayHistogram320x213)->Arg(allCores)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
