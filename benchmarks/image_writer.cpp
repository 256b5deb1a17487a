// The image writer on a 24-megapixel photo: the generated benchmark DNG decoded and built into
// the edit pipeline once, then written with `all` metadata and a text watermark as JPEG 0.9,
// HEIF 0.75, PNG and 16-bit TIFF (each render of the lazy pipeline included, as in an export),
// and a 1024-pixel JPEG into memory (the size estimate's sample). A second round writes an
// already rendered copy, to show the writer's own share.

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "Tessaly/export/CoreImageExporter.h"
#include "Tessaly/render/CoreImageRAWEngine.h"
#include "Tessaly/render/CoreImageDenoiser.h"
#include "Tessaly/render/CompositeDenoiser.h"
#include "Tessaly/render/ImagePipeline.h"
#include "Tessaly/render/MaskRenderer.h"
#include "platform/image/Filters.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using platform::image::Image;
using Clock = std::chrono::steady_clock;

template <class F>
double bestMilliseconds(int runs, F&& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

tessaly::ExportSettings settingsFor(tessaly::ExportFormat format, double quality) {
    tessaly::ExportSettings settings;
    settings.format = format;
    settings.quality = quality;
    settings.metadata = tessaly::MetadataPolicy::all;
    settings.copyright = "© Benchmark";
    settings.creator = "Benchmark";
    settings.resolutionPPI = 300;
    settings.watermark = tessaly::Watermark(tessaly::Watermark::Text{"© Vodaz benchmark"}, std::nullopt,
                                            tessaly::Watermark::Color::white(), tessaly::Watermark::Position::bottomRight,
                                            20, 3, 0.8);
    return settings;
}

void run(const char* label, const Image& image, const std::filesystem::path& source,
         const fixtures::TemporaryFolder& folder) {
    const tessaly::CoreImageExporter exporter;
    struct Case {
        const char* name;
        tessaly::ExportFormat format;
        double quality;
        int runs;
    };
    std::printf("%s (%lld x %lld)\n", label, (long long)image.extent().width, (long long)image.extent().height);
    for (const auto& c : {Case{"JPEG 0.9", tessaly::ExportFormat::jpeg, 0.9, 3},
                          Case{"HEIF 0.75", tessaly::ExportFormat::heif, 0.75, 1},
                          Case{"PNG", tessaly::ExportFormat::png, 0.9, 1},
                          Case{"TIFF 16-bit", tessaly::ExportFormat::tiff, 0.9, 2}}) {
        const auto settings = settingsFor(c.format, c.quality);
        const auto path = folder / ("out." + tessaly::fileExtension(c.format));
        const double ms = bestMilliseconds(c.runs, [&] { exporter.export_(image, source, path, settings); });
        std::printf("  %-12s %9.1f ms  %7.1f MB\n", c.name, ms, double(std::filesystem::file_size(path)) / 1e6);
    }
    const auto extent = image.extent();
    const double scale = 1024.0 / std::max(extent.width, extent.height);
    const Image sample = *platform::image::lanczosScaleTransform(image, scale, 1);
    std::size_t bytes = 0;
    const double ms = bestMilliseconds(5, [&] {
        bytes = exporter.encodedData(sample, source, settingsFor(tessaly::ExportFormat::jpeg, 0.9)).size();
    });
    std::printf("  %-12s %9.1f ms  %7.3f MB (in memory, 1024 px)\n", "JPEG sample", ms, double(bytes) / 1e6);
}

} // namespace

int main() {
    fixtures::TemporaryFolder folder;
    const auto source = fixtures::writeBenchmarkDNG(folder);
    tessaly::CoreImageRAWEngine engine{4};
    const veldra::EditRecipe recipe;
    auto decoded = engine.decode(source, recipe, 1, tessaly::RenderQuality::full);
    const tessaly::ImagePipeline pipeline(std::make_shared<tessaly::CoreImageMaskRenderer>(),
                                          std::make_shared<tessaly::CoreImageDenoiser>());
    const Image built = pipeline.build(tessaly::PipelineInput(decoded, recipe));
    run("through the pipeline", built, source, folder);

    // The same pixels rendered once into half floats: what the writer alone costs.
    const auto rect = *built.extent().integral();
    std::vector<std::uint16_t> halves(std::size_t(rect.width * rect.height) * 4);
    tessaly::RenderContext::shared()->context().render(built, rect, halves.data(), std::size_t(rect.width) * 8,
                                                       platform::image::PixelFormat::RGBAh, nullptr);
    run("rendered beforehand", Image::fromRGBAHalf(rect.width, rect.height, std::move(halves)), source, folder);
    return 0;
}
