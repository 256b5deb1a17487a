// The photo processor as the application drives it, on a generated 24-megapixel DNG with the
// full recipe (or --photo FILE, --recipe FILE):
//
//   photo_processor [--photo FILE] [--recipe FILE] [--previews-only]
//
// Prints, in one run: LibRaw's dcraw_emu -w -T and -h -w -T on a copy of the file as the
// yardsticks (when installed); a full-size JPEG export, from file to file with a fresh
// processor, with its peak memory; the size estimate at long edge 1024; a 2400 x 1600 preview
// with its histogram, cold (fresh processor and engine) and from the cached decode after one
// contrast change (alternately without the histogram); contrast changes at 100 % zoom with a
// fifth of the photo in view, alike; an analysis and a colour sample at long
// edge 1024; and the decode cache's resident bytes once it holds six entries. --previews-only
// leaves out the export and the estimate. Every time is wall clock with the process's CPU time
// beside it.

#include "Tessaly/processing/ImageAnalyzer.h"
#include "Tessaly/processing/PhotoProcessor.h"
#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "Tessaly/render/ColorSpaces.h"
#include "Tessaly/render/CoreImageRAWEngine.h"
#include "Tessaly/render/RenderContext.h"
#include "benchmarks/RenderBenchmark.h"
#include "recipe/JSONCoding.h"
#include "tests/fixtures/Fixtures.h"

#include <cstring>
#include <iostream>

namespace {

using namespace render_benchmark;

struct Arguments {
    std::optional<std::filesystem::path> photo;
    std::optional<std::filesystem::path> recipe;
    bool previewsOnly = false;
};

veldra::EditRecipe loadRecipe(const Arguments& arguments) {
    if (!arguments.recipe) return fullRecipe();
    std::ifstream in(*arguments.recipe, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + arguments.recipe->string());
    std::stringstream text;
    text << in.rdbuf();
    return veldra::EditRecipe::decodeWithDefaults(veldra::parseJSON(text.str()));
}

// The canvas's request for the whole photo 2400 pixels wide, histogram on.
tessaly::PreviewRequest previewRequest(double scale) {
    return tessaly::PreviewRequest(scale, std::nullopt, tessaly::RenderQuality::preview, tessaly::PipelineOptions(),
                                   tessaly::AnalysisOverlay(tessaly::AnalysisOverlay::Kind::none(), 1.0, 0.0),
                                   tessaly::ColorSpaces::displayP3(), false, true, true);
}

int run(const Arguments& arguments) {
    fixtures::TemporaryFolder folder;
    const std::filesystem::path path = arguments.photo ? *arguments.photo : fixtures::writeBenchmarkDNG(folder);
    const veldra::EditRecipe recipe = loadRecipe(arguments);
    std::printf("photo %s\n", path.c_str());

    const auto [yardstickFull, yardstickHalf] = measureYardsticks(path);

    if (!arguments.previewsOnly) {
        // As a batch writes one photo: a fresh processor, the file in, a JPEG out.
        fixtures::TemporaryFolder outputs;
        const auto destination = outputs.path() / "export.jpg";
        resetPeakMemory();
        const Timing exported = timingOf([&] {
            tessaly::PhotoProcessor fresh = tessaly::makeApplicationPhotoProcessor();
            fresh.export_(path, recipe, tessaly::ExportSettings(), {},
                          tessaly::SaveAsJPEG::Job(path, destination, false));
        });
        char note[200];
        std::snprintf(note, sizeof note, "%.1f MB, peak %.0f MB %s", double(std::filesystem::file_size(destination)) / 1e6,
                      peakSinceResetMB(), ratioText(exported, yardstickFull).c_str());
        printTiming("full-size JPEG export, file to file", exported, note);

        tessaly::PhotoProcessor estimating = tessaly::makeApplicationPhotoProcessor();
        std::int64_t bytes = 0;
        const Timing estimate = timingOf([&] {
            bytes = estimating.estimatedFileSize(path, recipe, tessaly::ExportSettings(), 1024);
        });
        std::snprintf(note, sizeof note, "%.1f MB estimated", double(bytes) / 1e6);
        printTiming("size estimate at long edge 1024, cold", estimate, note);
        const Timing again = timingOf([&] {
            bytes = estimating.estimatedFileSize(path, recipe, tessaly::ExportSettings(), 1024);
        });
        printTiming("size estimate at long edge 1024, cached decode", again);
    }

    tessaly::PhotoProcessor processor = tessaly::makeApplicationPhotoProcessor();
    const auto size = processor.engine->capabilities(path).pixelSize;
    const double scale = 2400.0 / std::max(size.width, size.height);

    tessaly::PreviewResult result;
    const Timing cold = timingOf([&] { result = processor.renderPreview(path, recipe, previewRequest(scale), {}); });
    char note[160];
    std::snprintf(note, sizeof note, "%lld x %lld %s", static_cast<long long>(result.image.width),
                  static_cast<long long>(result.image.height), ratioText(cold, yardstickHalf).c_str());
    printTiming("2400 px preview with histogram, cold", cold, note);

    // One contrast change after another, alternately with and without the histogram.
    Timing best{1e30, 0}, bestWithout{1e30, 0};
    veldra::EditRecipe changed = recipe;
    for (int i = 0; i < 8; ++i) {
        changed.light.contrast += i % 2 ? 5 : -5;
        auto request = previewRequest(scale);
        request.computeHistogram = i % 2 == 0;
        const Timing t = timingOf([&] { processor.renderPreview(path, changed, request, {}); });
        Timing& kept = request.computeHistogram ? best : bestWithout;
        if (t.milliseconds < kept.milliseconds) kept = t;
    }
    printTiming("2400 px preview from the cached decode", best, "(best of 4 contrast changes)");
    printTiming("the same without the histogram", bestWithout, "(best of 4)");

    // The canvas at 100 % with a fifth of the photo in view: contrast changes, each to a value
    // not rendered before (a value rendered before may find its stages kept).
    auto zoomed = previewRequest(1);
    zoomed.visibleRegion = platform::image::Rect{0.3, 0.3, 0.45, 0.45};
    processor.renderPreview(path, changed, zoomed, {});
    Timing bestZoomed{1e30, 0}, bestZoomedWithout{1e30, 0};
    resetPeakMemory();
    for (int i = 0; i < 8; ++i) {
        changed.light.contrast += 3;
        zoomed.computeHistogram = i % 2 == 0;
        const Timing t = timingOf([&] { processor.renderPreview(path, changed, zoomed, {}); });
        Timing& kept = zoomed.computeHistogram ? bestZoomed : bestZoomedWithout;
        if (t.milliseconds < kept.milliseconds) kept = t;
    }
    std::snprintf(note, sizeof note, "(best of 4 contrast changes; peak %.0f MB over both)", peakSinceResetMB());
    printTiming("100 % zoom, a fifth of the photo in view, from the cached decode", bestZoomed, note);
    printTiming("the same without the histogram", bestZoomedWithout, "(best of 4)");

    // What the colour-target tool and automatic adjustment ask for, at a long edge of 1024.
    const Timing capabilities = timingOf([&] { processor.engine->capabilities(path); });
    printTiming("engine capabilities of the file", capabilities);
    const Timing analysis = timingOf([&] { processor.analyze(path, recipe, 1024); });
    printTiming("analysis at long edge 1024, cold", analysis);
    const Timing analysisAgain = timingOf([&] { processor.analyze(path, recipe, 1024); });
    printTiming("analysis at long edge 1024, cached decode", analysisAgain);
    processor.sampleColor(path, recipe, {0.5, 0.5}, tessaly::ColorSampleStage::pointColor, 0.004, 1024);
    const Timing sample = timingOf([&] {
        processor.sampleColor(path, recipe, {0.3, 0.6}, tessaly::ColorSampleStage::pointColor, 0.004, 1024);
    });
    printTiming("colour sample at long edge 1024, cached decode", sample);

    for (int i = 1; processor.decodeCacheUsage().first < 6; ++i) {
        changed.light.exposure = recipe.light.exposure + 0.1 * i;
        processor.renderPreview(path, changed, previewRequest(scale), {});
    }
    const auto [entries, bytes] = processor.decodeCacheUsage();
    std::printf("decode cache: %zu entries of 2400 px previews, %.1f MB resident\n", entries, double(bytes) / 1e6);
    const Timing full = timingOf([&] {
        processor.image(path, recipe, 1, tessaly::RenderQuality::full, tessaly::PipelineOptions(), {});
    });
    printTiming("full-size decode into the cache", full);
    std::printf("decode cache after a full-size entry: %zu entries, %.1f MB resident\n",
                processor.decodeCacheUsage().first, double(processor.decodeCacheUsage().second) / 1e6);
    std::printf("peak memory of the whole run %.0f MB\n", peakMemoryMB());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        Arguments arguments;
        for (int i = 1; i < argc; ++i) {
            const bool hasValue = i + 1 < argc;
            if (std::strcmp(argv[i], "--photo") == 0 && hasValue) arguments.photo = argv[++i];
            else if (std::strcmp(argv[i], "--recipe") == 0 && hasValue) arguments.recipe = argv[++i];
            else if (std::strcmp(argv[i], "--previews-only") == 0) arguments.previewsOnly = true;
            else throw std::runtime_error(std::string("unknown argument ") + argv[i]);
        }
        return run(arguments);
    } catch (const std::exception& error) {
        std::cerr << "photo_processor: " << error.what() << "\n";
        return 1;
    }
}
