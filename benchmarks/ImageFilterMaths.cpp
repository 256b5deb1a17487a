// Timings of the filters' pixel maths on photo-sized buffers.

#include "platform/image/math/GaussianBlur.h"
#include "platform/image/math/LanczosScale.h"
#include "platform/image/math/PerspectiveTransform.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace platform::image::math;

// Four floats per pixel with no padding, so the row stride, counted in floats, is 4 * width. A
// view borrows the data and must not outlive its buffer.
struct Buffer {
    int width, height;
    std::vector<float> data;
    Buffer(int w, int h) : width(w), height(h), data(4 * static_cast<std::size_t>(w) * h) {
        // A repeatable scattered pattern in 0...0.999, the same in each run: index 0 gives 0,
        // index 1 gives 2654435761 % 1000 = 761, so 0.761.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
    }
    PixelView view() { return {data.data(), width, height, 4 * static_cast<std::ptrdiff_t>(width)}; }
};

void BM_GaussianBlur(benchmark::State& state) {
    // Integer division: 2450 gives a height of 1633, 6000 gives 4000.
    const int width = static_cast<int>(state.range(0)), height = width * 2 / 3;
    const double sigma = static_cast<double>(state.range(1));
    Buffer image(width, height), out(width, height);
    for (auto _ : state) {
        gaussianBlur(PixelView(image.view()), 0, 0, out.view(), sigma);
        // Makes the compiler treat the output as read, so the writes are not optimised away.
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " sigma " + std::to_string(state.range(1)));
}
BENCHMARK(BM_GaussianBlur)
    ->ArgsProduct({{2450, 6000}, {2, 30, 210}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LanczosDownscale(benchmark::State& state) {
    // The output size matches the 0.4 scale: 6000 * 0.4 = 2400 and 4000 * 0.4 = 1600.
    Buffer source(6000, 4000), out(2400, 1600);
    for (auto _ : state) {
        lanczosScale(PixelView(source.view()), 0, 0, out.view(), 0, 0, 0.4, 0.4);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LanczosDownscale)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PerspectiveTransform(benchmark::State& state) {
    Buffer source(6000, 4000), out(6000, 4000);
    const Quad corners{{300, 150}, {5800, 0}, {6000, 4000}, {0, 3700}};
    // Computed once outside the loop, so only the warp is timed. Both results are dereferenced
    // unchecked: changed corners must still give an invertible mapping.
    const Matrix3 inverse = *invertHomography(*perspectiveHomography(0, 0, 6000, 4000, corners));
    for (auto _ : state) {
        perspectiveWarp(PixelView(source.view()), 0, 0, out.view(), 0, 0, inverse);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PerspectiveTransform)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
