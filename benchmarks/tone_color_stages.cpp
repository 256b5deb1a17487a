// Rendering cost of the tone and colour stages, all set away from neutral (exposure, contrast,
// highlights, shadows, whites, blacks, local tone mapping, curve, vibrance, saturation, colour
// mixer, grading, dehaze, clarity, texture), over a 2400 x 1600 and a 6000 x 4000 image; and
// tone, clarity and texture one at a time.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <vector>

#include "Tessaly/render/ColorStage.h"
#include "Tessaly/render/ImagePipeline.h"
#include "Tessaly/render/RenderContext.h"
#include "Tessaly/render/ToneStage.h"
#include "platform/image/PixelFormat.h"

using namespace tessaly;
using platform::image::Image;
using platform::image::IntRect;

namespace {

// A photo-like test card: soft colour gradients with fine texture, half floats.
Image testCard(std::int64_t width, std::int64_t height) {
    std::vector<std::uint16_t> pixels(std::size_t(width * height * 4));
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            float u = float(x) / float(width), v = float(y) / float(height);
            float detail = 0.03f * std::sin(float(x) * 0.9f) * std::sin(float(y) * 0.7f);
            std::uint16_t* p = &pixels[std::size_t((y * width + x) * 4)];
            p[0] = platform::image::floatToHalf(0.02f + 0.8f * u * u + detail);
            p[1] = platform::image::floatToHalf(0.05f + 0.5f * v + detail);
            p[2] = platform::image::floatToHalf(0.3f * (1 - u) * v + 0.02f + detail);
            p[3] = platform::image::floatToHalf(1.0f);
        }
    }
    return Image::fromRGBAHalf(width, height, std::move(pixels));
}

veldra::EditRecipe editedRecipe() {
    veldra::EditRecipe recipe;
    recipe.light = veldra::LightAdjustments(0.3, 20, -40, 35, 10, -10);
    recipe.toneMapping.localToneMapping = 30;
    recipe.toneCurve.parametric.shadows = 15;
    recipe.toneCurve.parametric.highlights = -10;
    recipe.color = veldra::ColorAdjustments(25, 10);
    recipe.hsl[veldra::HSLBand::orange] = veldra::HSLValue(10, -20, 5);
    recipe.hsl[veldra::HSLBand::blue] = veldra::HSLValue(-15, 30, -10);
    recipe.colorGrading.shadows = veldra::GradingWheel(220, 20, 0);
    recipe.colorGrading.highlights = veldra::GradingWheel(40, 15, 5);
    recipe.presence = veldra::PresenceAdjustments(20, 25, 15);
    return recipe;
}

// The stages in the pipeline's order.
Image toneAndColour(const Image& input, const veldra::EditRecipe& r) {
    Image image = ToneStage::applyWhiteBalanceAndExposure(input, r);
    image = ColorStage::applyDehaze(image, r.presence.dehaze / 100);
    image = ToneStage::applyTone(image, r.light.shadows / 100, r.light.highlights / 100, r.light.whites / 100,
                                     r.light.blacks / 100, r.light.contrast / 100, r.toneMapping.localToneMapping / 100);
    image = ColorStage::applyClarity(image, r.presence.clarity / 100);
    image = ColorStage::applyTexture(image, r.presence.texture / 100);
    image = ToneStage::applyToneCurve(image, r.toneCurve);
    image = ColorStage::applyVibranceSaturation(image, r.color.vibrance, r.color.saturation);
    image = ColorStage::applyHSL(image, r.hsl);
    return ColorStage::applyColorGrading(image, r.colorGrading);
}

// CPU time of all the process's threads: with the machine shared, process CPU over the cores
// says more about a quiet machine's wall time than the wall time itself.
double processCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void renderStages(benchmark::State& state) {
    const std::int64_t width = state.range(0), height = state.range(1);
    const Image source = testCard(width, height);
    const veldra::EditRecipe recipe = editedRecipe();
    const auto& context = RenderContext::shared()->context();
    std::vector<std::uint16_t> output(std::size_t(width * height * 4));
    auto render = [&](const Image& image) {
        context.render(image, IntRect{0, 0, width, height}, output.data(), std::size_t(width) * 8,
                              platform::image::PixelFormat::RGBAh, nullptr);
    };
    render(toneAndColour(source, recipe));  // first use: kernels loaded, buffers faulted in
    double cpu = processCPUSeconds();
    for (auto _ : state) {
        Image image = toneAndColour(source, recipe);
        render(image);
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["megapixels"] = double(width * height) / 1e6;
    state.counters["process_cpu_ms"] = 1e3 * (processCPUSeconds() - cpu) / double(state.iterations());
}

// One stage alone over the test card (0 none, 1 tone, 2 clarity, 3 texture): what it adds over
// the empty stage is its cost. Each round changes the exposure a little, as a slider before the
// stage would, so that its guides are computed again.
void renderOneStage(benchmark::State& state) {
    const std::int64_t width = 2400, height = 1600;
    const Image source = testCard(width, height);
    const auto stage = [which = state.range(0)](const Image& image) {
        switch (which) {
        case 1: return ToneStage::applyTone(image, 0.2, -0.4, 0.35, 0.1, -0.1, 0.3);
        case 2: return ColorStage::applyClarity(image, 0.25);
        case 3: return ColorStage::applyTexture(image, 0.15);
        default: return image;
        }
    };
    const auto& context = RenderContext::shared()->context();
    std::vector<float> output(std::size_t(width * height * 4));
    int round = 0;
    auto render = [&] {
        veldra::EditRecipe exposed;
        exposed.light.exposure = 0.01 * (1 + round++ % 50);
        const Image image = stage(ToneStage::applyWhiteBalanceAndExposure(source, exposed));
        context.render(image, IntRect{0, 0, width, height}, output.data(), std::size_t(width) * 16,
                       platform::image::PixelFormat::RGBAf, nullptr);
    };
    render();
    double cpu = processCPUSeconds();
    for (auto _ : state) {
        render();
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["process_cpu_ms"] = 1e3 * (processCPUSeconds() - cpu) / double(state.iterations());
}

}  // namespace

BENCHMARK(renderOneStage)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(renderStages)->Args({2400, 1600})->Args({6000, 4000})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
