// Scanning a large card: the walk over a generated tree of 50,000 photo files (warm file cache),
// pairing those files into shots and grouping them into days, and reading 1,000 JPEGs with their
// Exif capture dates.

#include "Tessaly/media/MediaScanner.h"
#include "tests/fixtures/Fixtures.h"

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>

#include <fmt/format.h>

namespace {

using namespace tessaly;

// 100 camera folders of 250 RAW + JPEG pairs under DCIM, and a few folders elsewhere on the
// card. The files are empty: the walk never opens them.
struct Card {
    fixtures::TemporaryFolder folder;
    // Counts the files under DCIM alone: 100 folders x 250 shots x 2 files = 50,000.
    std::size_t files = 0;

    Card() {
        for (int f = 0; f < 100; ++f) {
            const auto camera = folder / fmt::format("DCIM/{}CANON", 100 + f);
            std::filesystem::create_directories(camera);
            for (int i = 0; i < 250; ++i) {
                for (const char* extension : {"CR3", "JPG"}) {
                    // Numbers run on from folder to folder, so no two shots share a name. Four
                    // digits is only the minimum width: the last shot, f = 99 and i = 249, is
                    // IMG_24999.
                    fixtures::writeFile(camera / fmt::format("IMG_{:04d}.{}", f * 250 + i, extension), {});
                    ++files;
                }
            }
        }
        // Left out of the count on purpose, so the benchmark's check passes only if the number of
        // files found leaves no room for these.
        for (const char* other : {"MISC/A.MOV", "Library/Caches/x.jpg", ".Trashes/y.jpg", "notes.txt"}) {
            // For notes.txt the parent is the card's root, which exists already;
            // create_directories accepts that.
            std::filesystem::create_directories((folder / other).parent_path());
            fixtures::writeFile(folder / other, {});
        }
    }
};

const Card& card() {
    // The benchmark library may call a benchmark function several times while it settles the
    // iteration count. The static keeps the 50,000 files from being written anew each time.
    static const Card shared;
    return shared;
}

void WalkFiftyThousandFiles(benchmark::State& state) {
    const auto& c = card();
    std::size_t found = 0;
    const auto walk = [&] {
        // Reset on each walk, since batches add to it; the check after the loop then sees the last
        // walk's count and not a running total.
        found = 0;
        MediaScanner::photoURLs(c.folder.path(), MediaScanner::maxDepth, MediaScanner::maxFiles, [] { return true; },
                                [&](std::vector<URL> batch) { found += batch.size(); });
    };
    walk();  // warm
    for (auto _ : state) walk();
    // An exact comparison, so extra files fail it as well as missing ones.
    if (found != c.files) state.SkipWithError("the walk missed files");
    state.counters["files"] = double(found);
}

// 50,000 files as the walk reports them, dated over 40 days.
std::vector<MediaFile> cardFiles() {
    std::vector<MediaFile> files;
    const Date start(std::chrono::seconds(1772700000));
    for (int i = 0; i < 25000; ++i) {
        // Same layout as the card, 250 shots to a folder, so i = 24999 lands in 199CANON. The
        // paths are only text here; no files are written for them.
        const auto folder = fmt::format("/media/ana/EOS_DIGITAL/DCIM/{}CANON", 100 + i / 250);
        // One shot every 139 seconds makes about 620 a day, and 25,000 of them span just over 40
        // days. Both files of a shot share folder, number and date, which gives the pairing its
        // matches.
        const Date date = start + std::chrono::seconds(i * 139);
        files.push_back({fmt::format("{}/IMG_{:04d}.CR3", folder, i), true, date, 25'000'000});
        files.push_back({fmt::format("{}/IMG_{:04d}.JPG", folder, i), false, date, 8'000'000});
    }
    return files;
}

void PairAndDaysOfFiftyThousandFiles(benchmark::State& state) {
    const auto files = cardFiles();
    // Naming the zone fixes where one day ends and the next begins, so the result doesn't hang on
    // the machine's own setting.
    const auto calendar = Calendar{"Europe/Berlin"};
    std::size_t days = 0;
    for (auto _ : state) {
        const auto grouped = MediaScanner::days(MediaScanner::pair(files), calendar);
        days = grouped.size();
        benchmark::DoNotOptimize(grouped);
    }
    state.counters["days"] = double(days);
}

struct Photos {
    fixtures::TemporaryFolder folder;
    std::vector<URL> paths;

    Photos() {
        const auto picture = fixtures::patchScene(640, 480);
        for (int i = 0; i < 1000; ++i) {
            const auto path = folder / fmt::format("IMG_{:04d}.JPG", i);
            fixtures::writeBitmap(path, picture, fixtures::BitmapFormat::jpeg, {});
            auto image = Exiv2::ImageFactory::open(path.string());
            image->readMetadata();
            image->exifData()["Exif.Image.Make"] = "Vodaz";
            // One second apart from 14:00:00, so every photo has its own date: i = 75 gives
            // 14:01:15 and the last, i = 999, gives 14:16:39.
            image->exifData()["Exif.Photo.DateTimeOriginal"] =
                fmt::format("2026:03:05 14:{:02d}:{:02d}", (i / 60) % 60, i % 60);
            image->writeMetadata();
            paths.push_back(path);
        }
    }
};

const Photos& photos() {
    static const Photos shared;
    return shared;
}

// One iteration reads the whole set, so the reported time is for 1,000 files and not for one. The
// untimed pass before it brings the files into the system's cache.
template <typename Read>
void readAll(benchmark::State& state, Read read) {
    const auto& p = photos();
    for (const auto& path : p.paths) benchmark::DoNotOptimize(read(path));  // warm
    for (auto _ : state)
        for (const auto& path : p.paths) benchmark::DoNotOptimize(read(path));
}

void MediaFileOfAThousandJPEGs(benchmark::State& state) {
    readAll(state, [](const URL& url) { return MediaScanner::mediaFile(url); });
}

} // namespace

// Asks for at least two seconds of measuring, so that slow passes are still repeated enough for a
// steady average.
BENCHMARK(WalkFiftyThousandFiles)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(PairAndDaysOfFiftyThousandFiles)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(MediaFileOfAThousandJPEGs)->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK_MAIN();
