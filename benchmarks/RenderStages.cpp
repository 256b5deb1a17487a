// Rendering the detail, geometry and point-colour stages on photo-sized images, each built anew
// per iteration as a render builds it, through the shared rendering context.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Tessaly/render/ColorStage.h"
#include "Tessaly/render/DetailStage.h"
#include "Tessaly/render/GeometryStage.h"
#include "Tessaly/render/ImagePipeline.h"
#include "Tessaly/render/KernelLibrary.h"
#include "Tessaly/render/PointColorStage.h"
#include "Tessaly/render/RenderContext.h"
#include "Tessaly/render/ToneStage.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/PixelFormat.h"

namespace {

using namespace tessaly;
using platform::image::Image;
using platform::image::IntRect;
using platform::image::PixelFormat;

// A photo-like half-float image: smooth colour fields, hard-edged shapes and fine texture.
Image photo(std::int64_t width, std::int64_t height) {
    std::vector<std::uint16_t> pixels(std::size_t(width * height * 4));
    std::uint32_t noise = 12345;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const double u = double(x) / double(width), v = double(y) / double(height);
            const bool shape = ((x / 97) + (y / 61)) % 5 == 0;
            noise = noise * 1664525u + 1013904223u;
            const double grain = double(noise >> 24) / 255.0 * 0.02;
            const double r = 0.1 + 0.5 * u + (shape ? 0.3 : 0) + grain;
            const double g = 0.15 + 0.4 * v * (1 - u) + grain;
            const double b = 0.2 + 0.3 * std::sin(6 * u + 3 * v) * 0.5 + (shape ? 0.0 : 0.1) + grain;
            std::uint16_t* p = &pixels[std::size_t((y * width + x) * 4)];
            p[0] = platform::image::floatToHalf(float(r));
            p[1] = platform::image::floatToHalf(float(g));
            p[2] = platform::image::floatToHalf(float(b));
            p[3] = platform::image::floatToHalf(1.0f);
        }
    }
    return Image::fromRGBAHalf(width, height, std::move(pixels));
}

const Image& photo24MP() {
    static const Image image = photo(6000, 4000);
    return image;
}

const Image& photoPreview() {
    static const Image image = photo(2400, 1600);
    return image;
}

// Builds the stage's image each iteration and renders its whole extent into a kept buffer, on
// all cores (argument 1) or on one (argument 0: its CPU time is the whole work, whatever else
// runs on the machine).
void renderEach(benchmark::State& state, const std::function<Image()>& build) {
    platform::image::Context::Options options = RenderContext::shared()->context().options();
    options.parallel = state.range(0) != 0;
    const platform::image::Context context(options);
    // The first build makes the source photo and loads kernels; neither belongs to a render.
    const IntRect first = *build().extent().integral();
    std::vector<float> out(std::size_t(first.width * first.height * 4));
    for (auto _ : state) {
        const Image image = build();
        const IntRect rect = *image.extent().integral();
        out.resize(std::size_t(rect.width * rect.height * 4));
        context.render(image, rect, out.data(), std::size_t(rect.width) * 16, PixelFormat::RGBAf, nullptr);
        benchmark::ClobberMemory();
        state.SetLabel(std::to_string(rect.width) + "x" + std::to_string(rect.height) +
                       (options.parallel ? " all cores" : " one core"));
    }
}

void BM_Sharpening24MP(benchmark::State& state) {
    renderEach(state, [] { return DetailStage::applySharpening(photo24MP(), 60, 1.0, 25, 30, 1.0); });
}
BENCHMARK(BM_Sharpening24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StraightenAndCrop24MP(benchmark::State& state) {
    veldra::Geometry geometry;
    geometry.angle = 3;
    geometry.crop = {0.05, 0.05, 0.9, 0.9};
    renderEach(state, [&] { return GeometryStage::apply(photo24MP(), geometry); });
}
BENCHMARK(BM_StraightenAndCrop24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SharpeningThenGeometry24MP(benchmark::State& state) {
    veldra::Geometry geometry;
    geometry.angle = 3;
    geometry.crop = {0.05, 0.05, 0.9, 0.9};
    renderEach(state, [&] {
        return GeometryStage::apply(DetailStage::applySharpening(photo24MP(), 60, 1.0, 25, 30, 1.0), geometry);
    });
}
BENCHMARK(BM_SharpeningThenGeometry24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The end of a 2400 px preview as a slider change re-renders it: sharpening at the preview's
// scale, straighten and crop, the post-crop vignette and the output roll-off, read back as 8-bit
// sRGB as the screen gets it.
void BM_Tail2400x1600(benchmark::State& state) {
    veldra::Geometry geometry;
    geometry.angle = 2.5;
    geometry.crop = {0.05, 0.05, 0.9, 0.9};
    veldra::PostCropVignette vignette;
    vignette.amount = -20;
    auto build = [&] {
        Image image = DetailStage::applySharpening(photoPreview(), 40, 1.0, 25, 20, 0.4);
        image = DetailStage::applyPostCropVignette(GeometryStage::apply(image, geometry), vignette);
        return ToneStage::applyOutputTransform(image, 30, OutputTransform::standard());
    };
    platform::image::Context::Options options = RenderContext::shared()->context().options();
    options.parallel = state.range(0) != 0;
    const platform::image::Context context(options);
    const IntRect rect = *build().extent().integral();
    std::vector<std::uint8_t> out(std::size_t(rect.width * rect.height * 4));
    for (auto _ : state) {
        context.render(build(), rect, out.data(), std::size_t(rect.width) * 4, PixelFormat::RGBA8,
                       &platform::image::ColorSpace::sRGB());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Tail2400x1600)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Optics24MP(benchmark::State& state) {
    renderEach(state, [] { return DetailStage::applyOptics(photo24MP(), 40, 30, 20); });
}
BENCHMARK(BM_Optics24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The render benchmark's optics and dehaze at the 2400 px preview's size.
void BM_Optics2400x1600(benchmark::State& state) {
    renderEach(state, [] { return DetailStage::applyOptics(photoPreview(), 5, 10, 20); });
}
BENCHMARK(BM_Optics2400x1600)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// After a slider before it moved (each render an exposure of its own, so that no guide is taken
// from the last render).
void BM_Dehaze2400x1600(benchmark::State& state) {
    int round = 0;
    renderEach(state, [&] {
        return ColorStage::applyDehaze(applyKernel("vz_exposure", photoPreview(), {0.001 * (++round % 1000)}), 0.08);
    });
}
BENCHMARK(BM_Dehaze2400x1600)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The interactive preview's size, where dehaze's guides are not reduced, likewise.
void BM_Dehaze600x400(benchmark::State& state) {
    static const Image small = photo(600, 400);
    int round = 0;
    renderEach(state, [&] {
        return ColorStage::applyDehaze(applyKernel("vz_exposure", small, {0.001 * (++round % 1000)}), 0.08);
    });
}
BENCHMARK(BM_Dehaze600x400)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PointColors2400x1600(benchmark::State& state) {
    std::vector<veldra::PointColor> points;
    const veldra::ColorVector picks[] = {{0.6, 0.2, 0.25}, {0.2, 0.3, 0.35}, {0.4, 0.35, 0.1}, {0.3, 0.2, 0.4}};
    for (std::size_t i = 0; i < 4; ++i) {
        veldra::PointColor p(veldra::UUID(), picks[i]);
        p.hueShift = 20 + 10 * double(i);
        p.saturation = -30;
        p.luminance = 15;
        points.push_back(p);
    }
    renderEach(state, [&] { return PointColorStage::apply(photoPreview(), points, std::nullopt); });
}
BENCHMARK(BM_PointColors2400x1600)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
