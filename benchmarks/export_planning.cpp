// Output planning of a large batch: 5,000 photos of one folder named "{date}_{seq:4}_{name}",
// with 200 outputs of an earlier run already present, planned and resolved against the real
// file system; and the capture dates of 500 JPEGs read from their Exif (warm file cache).

#include "Tessaly/export/ExportPlan.h"
#include "Tessaly/export/SaveAsJPEG.h"
#include "tests/fixtures/Fixtures.h"

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
using namespace tessaly;

ExportSettings datedSettings() {
    ExportSettings settings;
    settings.fileNameTemplate = "{date}_{seq:4}_{name}";
    return settings;
}

// The planning batch: 5,000 RAW files (empty: planning never reads them) with one date each,
// and 200 outputs of an earlier run of the same settings, half of them written by this system.
struct Batch {
    fixtures::TemporaryFolder folder;
    std::vector<URL> sources;
    std::map<URL, veldra::Date> dates;

    Batch() {
        const veldra::Date day(std::chrono::seconds(1709645400));
        for (int i = 1; i <= 5000; ++i) {
            const auto path = folder / fmt::format("IMG_{:04d}.CR3", i);
            fixtures::writeFile(path, {});
            sources.push_back(path);
            dates.emplace(path, day + std::chrono::seconds(i));
        }
        const auto settings = datedSettings();
        const auto zone = currentTimeZone();
        for (int i = 1; i <= 200; ++i) {
            const auto& source = sources[static_cast<std::size_t>(i * 25 - 1)];
            fixtures::writeFile(folder / settings.fileName(source, i * 25, dates.at(source), zone), {});
        }
    }
};

const Batch& batch() {
    static const Batch shared;
    return shared;
}

void PlanFiveThousandSources(benchmark::State& state) {
    const auto& b = batch();
    const auto settings = datedSettings();
    const auto lookup = [&](const URL& url) -> std::optional<veldra::Date> { return b.dates.at(url); };
    const auto exists = [](const URL& url) { return fs::exists(url); };
    std::size_t conflicts = 0;
    for (auto _ : state) {
        auto planned = ExportPlan::proposals(
            b.sources, settings,
            ExportPlan::Folders(settings, b.folder / "fallback", ExportPlan::canWrite, [](const URL&) { return false; }),
            exists, SaveAsJPEG::isWrittenByVodaz, lookup);
        conflicts = 0;
        std::vector<SaveAsJPEG::Job> jobs;
        for (const auto& proposal : planned.proposals) {
            conflicts += proposal.conflict;
            if (auto job = planned.planner.resolve(proposal, SaveAsJPEG::Conflict::keepBoth)) jobs.push_back(*job);
        }
        benchmark::DoNotOptimize(jobs);
    }
    state.counters["conflicts"] = static_cast<double>(conflicts);
}

struct Photos {
    fixtures::TemporaryFolder folder;
    std::vector<URL> paths;

    Photos() {
        const auto picture = fixtures::patchScene(64, 48);
        for (int i = 0; i < 500; ++i) {
            const auto path = folder / fmt::format("IMG_{:04d}.jpg", i);
            fixtures::writeBitmap(path, picture, fixtures::BitmapFormat::jpeg, {});
            auto image = Exiv2::ImageFactory::open(path.string());
            image->readMetadata();
            image->exifData()["Exif.Image.Make"] = "Vodaz";
            image->exifData()["Exif.Image.Model"] = "Fixture";
            image->exifData()["Exif.Photo.DateTimeOriginal"] = fmt::format("2024:03:05 14:{:02d}:{:02d}", i / 60, i % 60);
            image->writeMetadata();
            paths.push_back(path);
        }
    }
};

const Photos& photos() {
    static const Photos shared;
    return shared;
}

void ReadFiveHundredCaptureDates(benchmark::State& state) {
    const auto& p = photos();
    const auto settings = datedSettings();
    (void)ExportPlan::captureDates(p.paths, settings); // warm the file cache
    for (auto _ : state) {
        auto dates = ExportPlan::captureDates(p.paths, settings);
        if (dates.size() != p.paths.size()) state.SkipWithError("a capture date was not read");
        benchmark::DoNotOptimize(dates);
    }
}

} // namespace

BENCHMARK(PlanFiveThousandSources)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(ReadFiveHundredCaptureDates)->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK_MAIN();
