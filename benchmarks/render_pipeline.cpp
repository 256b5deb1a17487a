// Rendering a photo through the image pipeline: decode, then build and render at interactive,
// preview (2400 px wide from the cached decode) and full quality, with a recipe JSON file.
//
//   render_pipeline --plain [--photo FILE] [--recipe FILE] [--out FILE.tiff] [--only SECTION,...] [--rounds N] [--trace]
//                   [--graph FILE] [--dump FILE]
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
// the section interactive (not run unless named) re-renders only the interactive preview, --rounds
// changes of each slider (25, or of the one slider --change names), and prints the median and best,
// a loop to profile the small render; preview-loop (not run unless named) does the same at 2400 px;
// --trace prints after each figure the pixels each operation evaluated and the passes of its last
// render, when each started and how long it took (the last of a best-of-4 set); --graph writes the
// graph of each render to a file (the last render's stays), a node a line; --dump writes each
// render's 8-bit pixels and a float render of it (FILE.rgba8, FILE.rgbaf) to compare builds.

#include "Tessaly/render/CompositeDenoiser.h"
#include "Tessaly/render/CoreImageDenoiser.h"
#include "Tessaly/render/CoreImageRAWEngine.h"
#include "Tessaly/render/CoreMLDenoiser.h"
#include "Tessaly/render/ImagePipeline.h"
#include "Tessaly/render/RenderContext.h"
#include "Tessaly/render/TIFFRepresentation.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/Node.h"
#include "platform/memory/BlockPool.h"
#include "platform/memory/LargeBuffer.h"
#include "recipe/EditRecipe.h"
#include "recipe/JSONCoding.h"
#include "benchmarks/RenderBenchmark.h"
#include "tests/fixtures/Fixtures.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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


namespace {

using platform::image::Image;
using namespace render_benchmark;

struct Settings {
    std::optional<std::filesystem::path> photo;
    std::optional<std::filesystem::path> recipe;
    std::optional<std::filesystem::path> out;
    std::optional<std::filesystem::path> writeRecipe;
    std::optional<std::filesystem::path> writePhoto;
    // Plain mode: the graph of every render written here (the last one stays), a node a line.
    std::optional<std::filesystem::path> graph;
    // Plain mode: each render's 8-bit pixels and a float render of the same image written here
    // (FILE.rgba8, FILE.rgbaf; the last render's stay), to compare builds byte for byte.
    std::optional<std::filesystem::path> dump;
    bool plain = false;
    // Plain mode: print, after each render, the pixels each operation evaluated (a profile of the graph).
    bool trace = false;
    // Plain mode: only the sections named (yardstick, export, open, sliders, interactive, tiff); all when empty.
    std::string only;
    // Plain mode: changes per slider in the interactive section.
    int rounds = 25;
    // Plain mode: only this slider's changes in the interactive and preview-loop sections (all when empty).
    std::string change;
};

Settings& settings() {
    static Settings shared;
    return shared;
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

// Pixels evaluated per operation, and the passes of the last render, since the last report,
// when tracing.
struct Trace {
    struct Pass {
        std::string name;
        platform::image::IntRect rect;
        std::chrono::steady_clock::time_point start, end;
        double residentMB, peakMB; // at its end
        double pooledMB[3];        // idle in the buffer pools at its end: shared, scratch, bands
        double taskMs = 0;         // its tasks' time in all, in a render run as one graph of tiles
        int tasks = 0;
    };
    std::mutex lock;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> byOperation; // evaluations, pixels
    std::vector<Pass> passes;
    std::map<const platform::image::Node*, std::pair<double, int>> tasks; // of passes still running: ms, count
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> spans; // of tasks

    void report() {
        std::lock_guard hold(lock);
        std::int64_t total = 0;
        for (const auto& [name, counts] : byOperation) total += counts.second;
        for (const auto& [name, counts] : byOperation)
            std::printf("    %-40s %6lld evaluations %8.2f Mpx\n", name.c_str(), (long long)counts.first,
                        double(counts.second) / 1e6);
        std::printf("    %-40s %6s             %8.2f Mpx\n", "all", "", double(total) / 1e6);
        // The passes of the last render, by start: what ran when, and for how long.
        std::sort(passes.begin(), passes.end(), [](const Pass& a, const Pass& b) { return a.start < b.start; });
        auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        double taskMs = 0;
        auto last = passes.empty() ? std::chrono::steady_clock::time_point{} : passes.front().end;
        for (const Pass& pass : passes) {
            std::printf("    pass %-35s %5lld x %-5lld from %8.1f ms %8.1f ms  resident %5.0f MB (%3.0f idle in pools: %.0f %.0f %.0f), "
                        "peak %5.0f MB",
                        pass.name.c_str(), (long long)pass.rect.width, (long long)pass.rect.height,
                        ms(pass.start - passes.front().start), ms(pass.end - pass.start), pass.residentMB,
                        pass.pooledMB[0] + pass.pooledMB[1] + pass.pooledMB[2], pass.pooledMB[0],
                        pass.pooledMB[1], pass.pooledMB[2], pass.peakMB);
            // Threads its tasks kept busy on average while it ran.
            if (pass.tasks > 0)
                std::printf("  %4d tasks %7.1f ms %4.1f busy", pass.tasks, pass.taskMs,
                            pass.taskMs / std::max(ms(pass.end - pass.start), 1e-3));
            std::printf("\n");
            taskMs += pass.taskMs;
            last = std::max(last, pass.end);
        }
        if (taskMs > 0) {
            std::printf("    threads busy on average over the render %.2f (tasks %.1f ms in %.1f ms)\n",
                        taskMs / ms(last - passes.front().start), taskMs, ms(last - passes.front().start));
            // Where the threads wait: busy threads in each millisecond of the render.
            const auto begin = passes.front().start;
            std::vector<double> busy(static_cast<std::size_t>(ms(last - begin)) + 1, 0.0);
            for (const auto& [from, to] : spans) {
                const double a = std::max(0.0, ms(from - begin)), b = ms(to - begin);
                for (auto i = static_cast<std::size_t>(a); i < busy.size() && double(i) < b; ++i)
                    busy[i] += std::min(b, double(i + 1)) - std::max(a, double(i));
            }
            std::printf("    busy by millisecond:");
            for (std::size_t i = 0; i < busy.size(); ++i) std::printf("%s%.1f", i % 10 ? " " : "\n     ", busy[i]);
            std::printf("\n");
        }
        byOperation.clear();
        passes.clear();
        tasks.clear();
        spans.clear();
    }
};

// An operation's name, colour and warp kernels by their own name ("colorKernel" alone says little).
std::string operationName(const platform::image::Node& node) {
    std::string name = node.operation();
    if (name == "colorKernel" || name == "warpKernel") {
        const auto arguments = node.arguments();
        if (arguments.contains("kernel")) name += " " + arguments["kernel"].get<std::string>();
    }
    return name;
}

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
            const std::string name = operationName(node);
            std::lock_guard hold(trace().lock);
            auto& counts = trace().byOperation[name];
            ++counts.first;
            counts.second += rect.area();
        };
        options.passObserver = [](const platform::image::Node& node, const platform::image::IntRect& rect,
                                  std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
            // A stage is a crop: named by what it holds.
            std::string name = operationName(node);
            for (const platform::image::Node* below = &node;
                 below->operation() == "crop" && below->inputs().size() == 1;) {
                below = below->inputs()[0].node().get();
                if (below->operation() != "crop") name += " of " + operationName(*below);
            }
            const double resident = residentMB(), peak = peakSinceResetMB();
            using platform::memory::BlockPool;
            auto mb = [](const BlockPool& pool) { return double(pool.pooledBytes()) / (1 << 20); };
            std::lock_guard hold(trace().lock);
            const auto tasks = trace().tasks.extract(&node);
            trace().passes.push_back({name, rect, start, end, resident, peak,
                                      {mb(BlockPool::shared()), mb(BlockPool::scratch()), mb(BlockPool::bands())}, tasks ? tasks.mapped().first : 0.0,
                                      tasks ? tasks.mapped().second : 0});
        };
        options.taskObserver = [](const platform::image::Node& node, std::chrono::steady_clock::time_point start,
                                  std::chrono::steady_clock::time_point end) {
            std::lock_guard hold(trace().lock);
            auto& [ms, count] = trace().tasks[&node];
            ms += std::chrono::duration<double, std::milli>(end - start).count();
            ++count;
            trace().spans.emplace_back(start, end);
        };
        return platform::image::Context(options);
    }();
    return traced;
}

// Renders the whole image as 8-bit sRGB, as the screen gets it.
void renderForDisplay(const Image& image) {
    const auto rect = *image.extent().integral();
    // As the exporter reads back: uninitialised, the render writes every byte.
    platform::memory::Buffer<std::uint8_t> pixels(std::size_t(rect.width * rect.height * 4));
    const auto& context = displayContext();
    if (settings().graph) {
        std::ofstream out(*settings().graph, std::ios::binary | std::ios::trunc);
        int index = 0;
        for (const auto& node : image.describeEachNode()) out << index++ << " " << node.dump() << "\n";
    }
    if (settings().trace) {
        std::lock_guard hold(trace().lock);
        trace().byOperation["(rendered " + std::to_string(rect.width) + " x " + std::to_string(rect.height) + ")"].first++;
        trace().passes.clear(); // only the last render's
        trace().tasks.clear();
        trace().spans.clear();
    }
    context.render(image, rect, pixels.data(), std::size_t(rect.width * 4), platform::image::PixelFormat::RGBA8,
                   &platform::image::ColorSpace::sRGB());
    benchmark::DoNotOptimize(pixels.data());
    if (settings().dump) {
        const std::string base = settings().dump->string();
        std::ofstream(base + ".rgba8", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(rect.width * rect.height * 4));
        const std::vector<float> floats = context.renderFloat(image, rect);
        std::ofstream(base + ".rgbaf", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(floats.data()), std::streamsize(floats.size() * sizeof(float)));
    }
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
                     tessaly::RenderQuality quality, double* buildMilliseconds = nullptr) {
    double decode = 0, build = 0;
    Timing timing = timingOf([&] {
        std::optional<tessaly::DecodedImage> decoded;
        decode = millisecondsOf([&] { decoded = engine.decodeForPreview(path, recipe, scale, quality); });
        std::optional<Image> image;
        build = millisecondsOf([&] { image = pipeline.build(tessaly::PipelineInput(*decoded, recipe)); });
        renderForDisplay(*image);
    });
    timing.decodeMilliseconds = decode;
    if (buildMilliseconds) *buildMilliseconds = build;
    return timing;
}

bool wanted(const char* section) {
    const std::string& only = settings().only;
    // The loops only when named: the full run's figures stay those of earlier runs.
    if (only.empty()) return std::strcmp(section, "interactive") != 0 && std::strcmp(section, "preview-loop") != 0;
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
    if (wanted("yardstick")) {
        const auto measured = measureYardsticks(path);
        yardstickFull = measured.full;
        yardstickHalf = measured.half;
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

    // The interactive preview alone, many changes of each slider: the best and the median, for
    // profiling the small render and for figures steadier than a best of 4 on a busy machine.
    // The section preview-loop does the same at 2400 px.
    for (const Level& level : {Level{"interactive", tessaly::RenderQuality::interactive, preview / 4},
                               Level{"preview-loop", tessaly::RenderQuality::preview, preview}}) {
        if (!wanted(level.name)) continue;
        veldra::EditRecipe recipe = s.recipe;
        const double scale = level.scale;
        previewRender(s.engine, s.pipeline, path, recipe, scale, level.quality);
        for (const Change& change : changes) {
            if (!settings().change.empty() && settings().change != change.name) continue;
            std::vector<Timing> timings;
            std::vector<double> decodes, builds;
            for (int i = 0; i < settings().rounds; ++i) {
                // Steps alternate in sign and grow: every value is new.
                change.apply(recipe, (i % 2 ? 1.0 : -1.0) * (i + 1));
                double build = 0;
                timings.push_back(previewRender(s.engine, s.pipeline, path, recipe, scale, level.quality, &build));
                decodes.push_back(timings.back().decodeMilliseconds);
                builds.push_back(build);
            }
            auto median = [](std::vector<double> values) {
                std::sort(values.begin(), values.end());
                return values[values.size() / 2];
            };
            std::sort(timings.begin(), timings.end(),
                      [](const Timing& a, const Timing& b) { return a.milliseconds < b.milliseconds; });
            const std::string label = std::string(level.name) + " alone after " + change.name;
            char note[128];
            std::snprintf(note, sizeof note, "(median of %zu, best %.1f ms; decoder %.1f, build %.1f ms)",
                          timings.size(), timings.front().milliseconds, median(decodes), median(builds));
            printTiming(label.c_str(), timings[timings.size() / 2], note);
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
    const auto& pool = platform::memory::BlockPool::shared();
    std::printf("render buffers newly mapped %.0f MB, %llu taken again\n", double(pool.freshBytes()) / 1e6,
                static_cast<unsigned long long>(pool.reusedBlocks()));
    const auto& bands = platform::memory::BlockPool::bands();
    std::printf("bands of held buffers newly mapped %.0f MB, %llu taken again\n", double(bands.freshBytes()) / 1e6,
                static_cast<unsigned long long>(bands.reusedBlocks()));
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
            else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) s.rounds = std::max(1, std::atoi(argv[++i]));
            else if (std::strcmp(argv[i], "--change") == 0 && i + 1 < argc) s.change = argv[++i];
            else if (!takeValue(i, argc, argv, "--photo", s.photo) && !takeValue(i, argc, argv, "--recipe", s.recipe) &&
                     !takeValue(i, argc, argv, "--out", s.out) && !takeValue(i, argc, argv, "--graph", s.graph) &&
                     !takeValue(i, argc, argv, "--dump", s.dump) &&
                     !takeValue(i, argc, argv, "--write-recipe", s.writeRecipe) &&
                     !takeValue(i, argc, argv, "--write-photo", s.writePhoto))
                rest.push_back(argv[i]);
        }
        if (s.trace) render_benchmark::afterTiming() = [] { trace().report(); };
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
