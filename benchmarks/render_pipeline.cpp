// Rendering a photo through the image pipeline: decode, then build and render at interactive,
// preview (2400 px wide from the cached decode) and full quality, with a recipe JSON file.
//
//   render_pipeline --plain [--photo FILE] [--recipe FILE] [--out FILE.tiff]
//   render_pipeline --write-recipe FILE
//   render_pipeline [--photo FILE] [--recipe FILE] [Google Benchmark flags]
//
// Without --photo a 24-megapixel DNG is generated; without --recipe a full recipe is used (every
// global group away from neutral, two masks, two point colours, crop and straighten), which
// --write-recipe stores. --out writes the full render as a 16-bit sRGB TIFF. The plain mode
// prints times and the peak resident memory of the process.

#include "Tessaly/render/CompositeDenoiser.h"
#include "Tessaly/render/CoreImageDenoiser.h"
#include "Tessaly/render/CoreImageRAWEngine.h"
#include "Tessaly/render/CoreMLDenoiser.h"
#include "Tessaly/render/ImagePipeline.h"
#include "Tessaly/render/RenderContext.h"
#include "Tessaly/render/TIFFRepresentation.h"
#include "platform/image/ColorSpace.h"
#include "recipe/EditRecipe.h"
#include "recipe/JSONCoding.h"
#include "tests/fixtures/Fixtures.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>


namespace {

using platform::image::Image;
using Clock = std::chrono::steady_clock;

struct Settings {
    std::optional<std::filesystem::path> photo;
    std::optional<std::filesystem::path> recipe;
    std::optional<std::filesystem::path> out;
    std::optional<std::filesystem::path> writeRecipe;
    bool plain = false;
};

Settings& settings() {
    static Settings shared;
    return shared;
}

veldra::LocalMask localMask(veldra::MaskShape shape, veldra::LocalAdjustments adjustments) {
    return veldra::LocalMask(veldra::UUID(), "Mask",
                             {veldra::MaskComponent(veldra::UUID(), std::move(shape), veldra::MaskOperation::add, false)},
                             adjustments);
}

veldra::EditRecipe fullRecipe() {
    veldra::EditRecipe r;
    r.whiteBalance = veldra::WhiteBalance(veldra::WhiteBalance::Mode::custom, 5200, 8);
    r.light = veldra::LightAdjustments(0.3, 15, -40, 30, 10, -8);
    r.toneMapping = veldra::ToneMappingAdjustments(25, 30);
    r.toneCurve.setPoints(veldra::CurveChannel::rgb, {{0, 0}, {0.25, 0.22}, {0.75, 0.8}, {1, 1}});
    r.color = veldra::ColorAdjustments(20, 5);
    r.hsl.blue = veldra::HSLValue(-10, 15, -5);
    r.hsl.orange = veldra::HSLValue(5, -10, 8);
    r.pointColors.push_back(veldra::PointColor(veldra::UUID(), 0.6, 0.12, 40, 20, 10, 5, 50));
    r.pointColors.push_back(veldra::PointColor(veldra::UUID(), 0.5, 0.1, 230, -15, 20, 0, 40));
    r.colorGrading.shadows = veldra::GradingWheel(220, 15, 0);
    r.colorGrading.highlights = veldra::GradingWheel(45, 10, 0);
    r.presence = veldra::PresenceAdjustments(10, 15, 8);
    r.detail.sharpening = {40, 1.0, 25, 20};
    r.detail.noiseReduction.luminance = 20;
    r.optics.distortion = 5;
    r.optics.vignetting = 10;
    r.optics.defringe = 20;
    r.geometry.angle = 2.5;
    r.geometry.crop = {0.05, 0.05, 0.9, 0.9};
    r.effects.vignette.amount = -20;
    veldra::LocalAdjustments brighter;
    brighter.exposure = 0.5;
    brighter.shadows = 20;
    r.masks.push_back(localMask(veldra::MaskShape::radialGradient({0.5, 0.5}, 0.3, 0.3, 60), brighter));
    veldra::LocalAdjustments cooler;
    cooler.temperature = -20;
    cooler.clarity = 15;
    r.masks.push_back(localMask(veldra::MaskShape::luminanceRange(0.5, 1, 30), cooler));
    return r;
}

veldra::EditRecipe loadRecipe() {
    if (!settings().recipe) return fullRecipe();
    std::ifstream in(*settings().recipe, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + settings().recipe->string());
    std::stringstream text;
    text << in.rdbuf();
    return veldra::EditRecipe::decodeWithDefaults(veldra::parseJSON(text.str()));
}

struct Photo {
    fixtures::TemporaryFolder folder;
    std::filesystem::path path;

    Photo() {
        if (settings().photo) {
            path = *settings().photo;
            return;
        }
        path = fixtures::writeBenchmarkDNG(folder);
    }
};

const Photo& photo() {
    static const Photo shared;
    return shared;
}

tessaly::ImagePipeline makePipeline() {
    // As the application builds it: the classic denoiser, then the neural one when a model is installed.
    auto denoiser = std::make_shared<tessaly::CompositeDenoiser>(std::vector<std::shared_ptr<const tessaly::Denoising>>{
        std::make_shared<tessaly::CoreImageDenoiser>(), tessaly::CoreMLDenoiser::shared()});
    return tessaly::ImagePipeline(std::make_shared<tessaly::CoreImageMaskRenderer>(), denoiser);
}

// Renders the whole image as 8-bit sRGB, as the screen gets it.
void renderForDisplay(const Image& image) {
    const auto rect = *image.extent().integral();
    std::vector<std::uint8_t> pixels(std::size_t(rect.width * rect.height * 4));
    const auto& context = tessaly::RenderContext::shared()->context();
    context.render(image, rect, pixels.data(), std::size_t(rect.width * 4), platform::image::PixelFormat::RGBA8,
                   &platform::image::ColorSpace::sRGB());
    benchmark::DoNotOptimize(pixels.data());
}

// Scales that give a 2400-pixel-wide preview and a quarter of that while dragging a slider.
double previewScale(const tessaly::DecodedImage& full) { return 2400.0 / full.image.extent().width; }

struct Session {
    tessaly::CoreImageRAWEngine engine{4};
    veldra::EditRecipe recipe = loadRecipe();
    tessaly::ImagePipeline pipeline = makePipeline();
};

Session& session() {
    static Session shared;
    return shared;
}

void renderAt(benchmark::State& state, tessaly::RenderQuality quality, double scale, bool reuseDecode) {
    auto& s = session();
    const auto& path = photo().path;
    std::optional<tessaly::DecodedImage> cached;
    if (reuseDecode) cached = s.engine.decodeForPreview(path, s.recipe, scale, quality);
    for (auto _ : state) {
        tessaly::DecodedImage decoded = cached ? *cached : s.engine.decode(path, s.recipe, scale, quality);
        renderForDisplay(s.pipeline.build(tessaly::PipelineInput(decoded, s.recipe)));
    }
}

void InteractiveFromCachedDecode(benchmark::State& state) {
    renderAt(state, tessaly::RenderQuality::interactive, 0.1, true);
}
void PreviewFromCachedDecode(benchmark::State& state) { renderAt(state, tessaly::RenderQuality::preview, 0.4, true); }
void FullDecodeAndRender(benchmark::State& state) { renderAt(state, tessaly::RenderQuality::full, 1, false); }

double peakMemoryMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;  // kilobytes on Linux
}

template <typename F>
double millisecondsOf(F&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int runPlain() {
    auto& s = session();
    const auto& path = photo().path;
    std::printf("photo %s\n", path.c_str());

    std::optional<tessaly::DecodedImage> full;
    double decodeFull = millisecondsOf([&] { full = s.engine.decode(path, s.recipe, 1, tessaly::RenderQuality::full); });
    const auto e = full->image.extent();
    std::printf("full decode          %8.1f ms  (%.0f x %.0f)\n", decodeFull, e.width, e.height);

    const double preview = previewScale(*full);
    struct Level {
        const char* name;
        tessaly::RenderQuality quality;
        double scale;
    };
    for (const Level& level : {Level{"interactive", tessaly::RenderQuality::interactive, preview / 4},
                               Level{"preview", tessaly::RenderQuality::preview, preview}}) {
        std::optional<tessaly::DecodedImage> decoded;
        double decodeTime = millisecondsOf(
            [&] { decoded = s.engine.decodeForPreview(path, s.recipe, level.scale, level.quality); });
        // Again from the live decoder, as every slider move after the first does.
        double cachedDecode = millisecondsOf(
            [&] { decoded = s.engine.decodeForPreview(path, s.recipe, level.scale, level.quality); });
        Image result;
        double render = 1e30;
        for (int i = 0; i < 5; ++i) {
            double build = millisecondsOf([&] { result = s.pipeline.build(tessaly::PipelineInput(*decoded, s.recipe)); });
            double t = millisecondsOf([&] { renderForDisplay(result); }) + build;
            render = std::min(render, t);
        }
        const auto r = result.extent();
        std::printf("%-11s decode %8.1f ms, cached %7.1f ms, render %8.1f ms  (%.0f x %.0f, best of 5)\n",
                    level.name, decodeTime, cachedDecode, render, r.width, r.height);
    }

    Image result;
    double build = millisecondsOf([&] { result = s.pipeline.build(tessaly::PipelineInput(*full, s.recipe)); });
    double render = millisecondsOf([&] { renderForDisplay(result); });
    const auto r = result.extent();
    std::printf("full render          %8.1f ms  (build %.1f ms; %.0f x %.0f)\n", build + render, build, r.width,
                r.height);
    if (settings().out) {
        double write = millisecondsOf([&] {
            tessaly::writeTIFFRepresentation(*tessaly::RenderContext::shared(), result, *settings().out,
                                             platform::image::PixelFormat::RGBA16,
                                             platform::image::ColorSpace::sRGB());
        });
        std::printf("16-bit TIFF          %8.1f ms  -> %s\n", write, settings().out->c_str());
    }
    std::printf("peak memory          %8.0f MB\n", peakMemoryMB());
    return 0;
}

bool takeValue(int& i, int argc, char** argv, const char* flag, std::optional<std::filesystem::path>& into) {
    if (std::strcmp(argv[i], flag) != 0) return false;
    if (i + 1 >= argc) throw std::runtime_error(std::string(flag) + " needs a file");
    into = argv[++i];
    return true;
}

}  // namespace

BENCHMARK(InteractiveFromCachedDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(PreviewFromCachedDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(FullDecodeAndRender)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

int main(int argc, char** argv) {
    try {
        std::vector<char*> rest{argv[0]};
        auto& s = settings();
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--plain") == 0) s.plain = true;
            else if (!takeValue(i, argc, argv, "--photo", s.photo) && !takeValue(i, argc, argv, "--recipe", s.recipe) &&
                     !takeValue(i, argc, argv, "--out", s.out) &&
                     !takeValue(i, argc, argv, "--write-recipe", s.writeRecipe))
                rest.push_back(argv[i]);
        }
        if (s.writeRecipe) {
            const std::string text = veldra::prettyJSONText(veldra::JSON(fullRecipe()));
            const auto temporary = s.writeRecipe->string() + ".tmp";
            std::ofstream(temporary, std::ios::binary) << text;
            std::filesystem::rename(temporary, *s.writeRecipe);
            return 0;
        }
        if (s.plain) return runPlain();
        int count = int(rest.size());
        benchmark::Initialize(&count, rest.data());
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        std::printf("peak memory %.0f MB\n", peakMemoryMB());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "render_pipeline: %s\n", error.what());
        return 1;
    }
}
