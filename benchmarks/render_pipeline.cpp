// Rendering a photo through the image pipeline: decode, then build and render at interactive,
// preview (2400 px wide from the cached decode) and full quality, with a recipe JSON file.
//
//   render_pipeline --plain [--photo FILE] [--recipe FILE] [--out FILE.tiff] [--only SECTION,...] [--trace]
//   render_pipeline --write-recipe FILE
//   render_pipeline --write-photo FILE.dng
//   render_pipeline [--photo FILE] [--recipe FILE] [Google Benchmark flags]
//
// Without --photo a 24-megapixel DNG is generated; without --recipe a full recipe is used (every
// global group away from neutral, two masks, two point colours, crop and straighten), which
// --write-recipe stores (--write-photo stores the generated DNG, so profiles need not include making it). --out writes the full render as a 16-bit sRGB TIFF. The plain mode
// prints, in one run: LibRaw's dcraw_emu on a copy of the same file (full: -w -T, half: -h -w -T;
// skipped when it is not installed) as the yardstick; full export (decode, render, 8-bit
// read-back) with the recipe and with the neutral one, each with its peak memory; open to the
// first 2400-pixel preview with a fresh engine; and the re-render of the 2400-pixel and the
// interactive preview after one change each of exposure, shadows, a point colour's hue and a
// mask's amount. Every time is wall clock with the process's CPU time beside it. --only runs
// just the named sections (yardstick, export, open, sliders, tiff), for profiling one of them;
// --trace prints after each figure the pixels each operation evaluated (the last of a best-of-4 set).

#include "Tessaly/render/CompositeDenoiser.h"
#include "Tessaly/render/CoreImageDenoiser.h"
#include "Tessaly/render/CoreImageRAWEngine.h"
#include "Tessaly/render/CoreMLDenoiser.h"
#include "Tessaly/render/ImagePipeline.h"
#include "Tessaly/render/RenderContext.h"
#include "Tessaly/render/TIFFRepresentation.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/Node.h"
#include "recipe/EditRecipe.h"
#include "recipe/JSONCoding.h"
#include "tests/fixtures/Fixtures.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using platform::image::Image;
using Clock = std::chrono::steady_clock;

struct Settings {
    std::optional<std::filesystem::path> photo;
    std::optional<std::filesystem::path> recipe;
    std::optional<std::filesystem::path> out;
    std::optional<std::filesystem::path> writeRecipe;
    std::optional<std::filesystem::path> writePhoto;
    bool plain = false;
    // Plain mode: print, after each render, the pixels each operation evaluated (a profile of the graph).
    bool trace = false;
    // Plain mode: only the sections named (yardstick, export, open, sliders, tiff); all when empty.
    std::string only;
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

// Pixels evaluated per operation since the last report, when tracing.
struct Trace {
    std::mutex lock;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> byOperation; // evaluations, pixels

    void report() {
        std::lock_guard hold(lock);
        std::int64_t total = 0;
        for (const auto& [name, counts] : byOperation) total += counts.second;
        for (const auto& [name, counts] : byOperation)
            std::printf("    %-40s %6lld evaluations %8.2f Mpx\n", name.c_str(), (long long)counts.first,
                        double(counts.second) / 1e6);
        std::printf("    %-40s %6s             %8.2f Mpx\n", "all", "", double(total) / 1e6);
        byOperation.clear();
    }
};

Trace& trace() {
    static Trace shared;
    return shared;
}

// The shared context, or with --trace one with the same options that counts evaluations.
const platform::image::Context& displayContext() {
    if (!settings().trace) return tessaly::RenderContext::shared()->context();
    static const platform::image::Context traced = [] {
        auto options = tessaly::RenderContext::shared()->context().options();
        options.evaluationObserver = [](const platform::image::Node& node, const platform::image::IntRect& rect) {
            std::lock_guard hold(trace().lock);
            auto& counts = trace().byOperation[node.operation()];
            ++counts.first;
            counts.second += rect.area();
        };
        return platform::image::Context(options);
    }();
    return traced;
}

// Renders the whole image as 8-bit sRGB, as the screen gets it.
void renderForDisplay(const Image& image) {
    const auto rect = *image.extent().integral();
    std::vector<std::uint8_t> pixels(std::size_t(rect.width * rect.height * 4));
    const auto& context = displayContext();
    if (settings().trace) {
        std::lock_guard hold(trace().lock);
        trace().byOperation["(rendered " + std::to_string(rect.width) + " x " + std::to_string(rect.height) + ")"].first++;
    }
    context.render(image, rect, pixels.data(), std::size_t(rect.width * 4), platform::image::PixelFormat::RGBA8,
                   &platform::image::ColorSpace::sRGB());
    benchmark::DoNotOptimize(pixels.data());
}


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

// The process's peak resident memory since the last reset, in MB (VmHWM; reset through clear_refs).
double peakSinceResetMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    }
    return peakMemoryMB();
}

void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <typename F>
double millisecondsOf(F&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Wall time and CPU time of one piece of work, this process's or its children's.
struct Timing {
    double milliseconds = 0;
    double cpuSeconds = 0;
    double decodeMilliseconds = 0; // of which the decoder's part, where measured
};

template <typename F>
Timing timingOf(F&& work, int who = RUSAGE_SELF) {
    const double cpu = cpuSeconds(who);
    const double ms = millisecondsOf(std::forward<F>(work));
    return {ms, cpuSeconds(who) - cpu};
}

// The yardstick's path when it is installed: dcraw_emu on PATH.
std::optional<std::filesystem::path> yardstick() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty()) continue;
        std::filesystem::path candidate = std::filesystem::path(folder) / "dcraw_emu";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Runs dcraw_emu with the arguments then the file (no shell); its wall and CPU time.
Timing runYardstick(const std::filesystem::path& program, std::vector<std::string> arguments,
                    const std::filesystem::path& file) {
    arguments.insert(arguments.begin(), program.string());
    arguments.push_back(file.string());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int status = 0;
    Timing timing = timingOf(
        [&] {
            pid_t child = 0;
            if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
                throw std::runtime_error("cannot start " + program.string());
            }
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        },
        RUSAGE_CHILDREN);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("dcraw_emu failed");
    return timing;
}

void printTiming(const char* label, const Timing& t, const char* note = "") {
    std::printf("%-44s %9.1f ms  cpu %7.2f s  %s\n", label, t.milliseconds, t.cpuSeconds, note);
    if (settings().trace) trace().report();
}

std::string ratioText(const Timing& ours, const std::optional<Timing>& theirs) {
    if (!theirs || theirs->milliseconds <= 0) return "";
    char text[96];
    std::snprintf(text, sizeof text, "(%.2fx wall, %.2fx cpu)", ours.milliseconds / theirs->milliseconds,
                  theirs->cpuSeconds > 0 ? ours.cpuSeconds / theirs->cpuSeconds : 0.0);
    return text;
}

// One full export: decode at full size, build, render to 8-bit sRGB.
Timing fullExport(tessaly::CoreImageRAWEngine& engine, const tessaly::ImagePipeline& pipeline,
                  const std::filesystem::path& path, const veldra::EditRecipe& recipe) {
    return timingOf([&] {
        tessaly::DecodedImage decoded = engine.decode(path, recipe, 1, tessaly::RenderQuality::full);
        renderForDisplay(pipeline.build(tessaly::PipelineInput(decoded, recipe)));
    });
}

// A preview render as a slider move asks for it: from the live decoder, build, 8-bit read-back.
Timing previewRender(tessaly::CoreImageRAWEngine& engine, const tessaly::ImagePipeline& pipeline,
                     const std::filesystem::path& path, const veldra::EditRecipe& recipe, double scale,
                     tessaly::RenderQuality quality) {
    double decode = 0;
    Timing timing = timingOf([&] {
        std::optional<tessaly::DecodedImage> decoded;
        decode = millisecondsOf([&] { decoded = engine.decodeForPreview(path, recipe, scale, quality); });
        renderForDisplay(pipeline.build(tessaly::PipelineInput(*decoded, recipe)));
    });
    timing.decodeMilliseconds = decode;
    return timing;
}

bool wanted(const char* section) {
    const std::string& only = settings().only;
    if (only.empty()) return true;
    std::stringstream names(only);
    for (std::string name; std::getline(names, name, ',');)
        if (name == section) return true;
    return false;
}

int runPlain() {
    auto& s = session();
    const auto& path = photo().path;
    std::printf("photo %s\n", path.c_str());

    // The yardstick first, on a copy (it writes its TIFF beside the file it reads).
    std::optional<Timing> yardstickFull, yardstickHalf;
    if (!wanted("yardstick")) {
    } else if (auto program = yardstick()) {
        fixtures::TemporaryFolder folder;
        const auto copy = folder.path() / path.filename();
        std::filesystem::copy_file(path, copy);
        runYardstick(*program, {"-w", "-T"}, copy);  // warms the file cache as our first decode is warmed
        yardstickFull = runYardstick(*program, {"-w", "-T"}, copy);
        yardstickHalf = runYardstick(*program, {"-h", "-w", "-T"}, copy);
        printTiming("dcraw_emu -w -T (full)", *yardstickFull);
        printTiming("dcraw_emu -h -w -T (half)", *yardstickHalf);
    } else {
        std::printf("dcraw_emu is not installed: no yardstick\n");
    }

    // Full exports, each in an engine of its own, with the peak memory each reaches.
    const veldra::EditRecipe neutral;
    if (wanted("export"))
    for (const auto& [label, recipe] : {std::pair{"full export, neutral recipe", &neutral},
                                        std::pair{"full export, full recipe", &std::as_const(s.recipe)}}) {
        tessaly::CoreImageRAWEngine engine{4};
        resetPeakMemory();
        const Timing t = fullExport(engine, s.pipeline, path, *recipe);
        char note[160];
        std::snprintf(note, sizeof note, "peak %.0f MB %s", peakSinceResetMB(), ratioText(t, yardstickFull).c_str());
        printTiming(label, t, note);
    }

    // Open: a fresh engine, the photo's size, then the first 2400-pixel preview.
    double preview = 2400.0 / s.engine.capabilities(path).pixelSize.width;
    if (wanted("open")) {
        tessaly::CoreImageRAWEngine engine{4};
        const Timing open = timingOf([&] {
            const auto size = engine.capabilities(path).pixelSize;
            preview = 2400.0 / size.width;
            tessaly::DecodedImage decoded =
                engine.decodeForPreview(path, s.recipe, preview, tessaly::RenderQuality::preview);
            renderForDisplay(s.pipeline.build(tessaly::PipelineInput(decoded, s.recipe)));
        });
        printTiming("open to first 2400 px preview", open, ratioText(open, yardstickHalf).c_str());
    }

    // One slider change each, at both preview sizes: the best of a few changes, each to a value
    // not rendered before (a value seen before may come back from the render context's cache).
    struct Change {
        const char* name;
        std::function<void(veldra::EditRecipe&, double)> apply; // by a step of +-1, +-2, ...
    };
    const std::vector<Change> changes = {
        {"exposure", [](veldra::EditRecipe& r, double step) { r.light.exposure += 0.1 * step; }},
        {"shadows", [](veldra::EditRecipe& r, double step) { r.light.shadows += 2 * step; }},
        {"point colour hue", [](veldra::EditRecipe& r, double step) {
             if (!r.pointColors.empty()) r.pointColors.front().hueShift += 2 * step;
         }},
        {"mask amount", [](veldra::EditRecipe& r, double step) {
             if (!r.masks.empty()) r.masks.front().amount -= 2 * std::abs(step);
         }},
    };
    struct Level {
        const char* name;
        tessaly::RenderQuality quality;
        double scale;
    };
    if (wanted("sliders"))
    for (const Level& level : {Level{"2400 px preview", tessaly::RenderQuality::preview, preview},
                               Level{"interactive preview", tessaly::RenderQuality::interactive, preview / 4}}) {
        tessaly::CoreImageRAWEngine& engine = s.engine;
        veldra::EditRecipe recipe = s.recipe;
        previewRender(engine, s.pipeline, path, recipe, level.scale, level.quality);  // the photo as opened
        for (const Change& change : changes) {
            Timing best{1e30, 0};
            for (int i = 0; i < 4; ++i) {
                // Steps -1, +2, -3, +4: values -1, +1, -2, +2 from where it started, each new.
                change.apply(recipe, (i % 2 ? 1.0 : -1.0) * (i + 1));
                Timing t = previewRender(engine, s.pipeline, path, recipe, level.scale, level.quality);
                if (t.milliseconds < best.milliseconds) best = t;
            }
            const std::string label = std::string(level.name) + " after " + change.name;
            char note[64];
            std::snprintf(note, sizeof note, "(best of 4; decoder %.1f ms)", best.decodeMilliseconds);
            printTiming(label.c_str(), best, note);
        }
    }

    if (settings().out && wanted("tiff")) {
        tessaly::DecodedImage decoded = s.engine.decode(path, s.recipe, 1, tessaly::RenderQuality::full);
        const Image result = s.pipeline.build(tessaly::PipelineInput(decoded, s.recipe));
        double write = millisecondsOf([&] {
            tessaly::writeTIFFRepresentation(*tessaly::RenderContext::shared(), result, *settings().out,
                                             platform::image::PixelFormat::RGBA16,
                                             platform::image::ColorSpace::sRGB());
        });
        std::printf("16-bit TIFF %9.1f ms  -> %s\n", write, settings().out->c_str());
    }
    std::printf("peak memory of the whole run %.0f MB\n", peakMemoryMB());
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
            else if (std::strcmp(argv[i], "--trace") == 0) s.trace = true;
            else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) s.only = argv[++i];
            else if (!takeValue(i, argc, argv, "--photo", s.photo) && !takeValue(i, argc, argv, "--recipe", s.recipe) &&
                     !takeValue(i, argc, argv, "--out", s.out) &&
                     !takeValue(i, argc, argv, "--write-recipe", s.writeRecipe) &&
                     !takeValue(i, argc, argv, "--write-photo", s.writePhoto))
                rest.push_back(argv[i]);
        }
        if (s.writeRecipe) {
            const std::string text = veldra::prettyJSONText(veldra::JSON(fullRecipe()));
            const auto temporary = s.writeRecipe->string() + ".tmp";
            std::ofstream(temporary, std::ios::binary) << text;
            std::filesystem::rename(temporary, *s.writeRecipe);
            return 0;
        }
        if (s.writePhoto) {
            const auto temporary = s.writePhoto->string() + ".tmp";
            std::filesystem::copy_file(photo().path, temporary, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::rename(temporary, *s.writePhoto);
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
