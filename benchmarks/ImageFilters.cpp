// Rendering the heavy named filters on photo-sized images through the graph's context.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/image/Context.h"
#include "platform/image/Filters.h"

namespace {

using namespace platform::image;

Image photo(std::int64_t width, std::int64_t height) {
    std::vector<float> pixels(std::size_t(width * height * 4));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = float((i * 2654435761u) % 1000) / 1000.0f;
    return Image::fromRGBAFloat(width, height, std::move(pixels));
}

// Renders image over rect into a buffer kept across iterations.
void renderEach(benchmark::State& state, const std::function<Image()>& build, const IntRect& rect) {
    const Context context;
    std::vector<float> out(std::size_t(rect.width * rect.height * 4));
    for (auto _ : state) {
        // Built anew each time, as the pipeline does per render: nothing is cached across renders.
        const Image image = build();
        context.render(image, rect, out.data(), std::size_t(rect.width) * 16, PixelFormat::RGBAf, nullptr);
        benchmark::ClobberMemory();
    }
}

// Edge-clamped blur, as the render stages use it.
void BM_GaussianBlur(benchmark::State& state) {
    const std::int64_t width = state.range(0), height = width * 2 / 3;
    const double sigma = double(state.range(1));
    const Image source = photo(width, height);
    renderEach(
        state, [&] { return gaussianBlur(source.clampedToExtent(), sigma).cropped(source.extent()); },
        {0, 0, width, height});
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " sigma " + std::to_string(state.range(1)));
}
BENCHMARK(BM_GaussianBlur)->ArgsProduct({{2450, 6000}, {2, 30, 210}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LanczosDownscale(benchmark::State& state) {
    const Image source = photo(6000, 4000);
    renderEach(state, [&] { return *lanczosScaleTransform(source, 0.4, 1); }, {0, 0, 2400, 1600});
    state.SetLabel("6000x4000 -> 2400x1600");
}
BENCHMARK(BM_LanczosDownscale)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PerspectiveTransform(benchmark::State& state) {
    const Image source = photo(6000, 4000);
    renderEach(
        state,
        [&] { return perspectiveTransform(source, {0, 3700}, {6000, 4000}, {5800, 0}, {300, 150})->cropped(source.extent()); },
        {0, 0, 6000, 4000});
    state.SetLabel("6000x4000");
}
BENCHMARK(BM_PerspectiveTransform)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
