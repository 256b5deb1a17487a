// The library model on a generated folder of 5,000 small JPEGs with Exif capture dates, a third
// of them with edit documents holding ratings: listing, open to ready (warm file cache) with the
// number of detail batches and the longest main-thread stall (the first open of the run, with
// cold caches, and later ones), each sort, and the visible assets under a rating and type filter.

#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/library/ThumbnailCache.h"
#include "benchmarks/MainThreadStall.h"
#include "tests/fixtures/Fixtures.h"

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>
#include <fmt/format.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <functional>
#include <fstream>
#include <iterator>

namespace {

using benchmark_support::Stall;
using vodaz::LibraryModel;
using vodaz::LibrarySort;

constexpr int photoCount = 5000;

// now() reads the steady clock, but after() discards the task it is given and returns an empty
// token, so nothing scheduled through this clock runs.
class ImmediateClock final : public platform::dispatch::Clock {
public:
    Duration now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
    platform::dispatch::CancellationToken after(Duration, platform::dispatch::Task) override { return {}; }
};

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

// Members are destroyed in reverse order, so the model goes first and the cache and both temporary
// folders it was set up with go after it.
struct Library {
    fixtures::TemporaryFolder folder;
    fixtures::TemporaryFolder storage;
    vodaz::ThumbnailCache cache;
    std::unique_ptr<LibraryModel> model;

    Library() {
        const auto first = folder / "template.jpg";
        // The picture is encoded and given its Exif date once. The loop below then patches a date
        // into copies of the finished bytes, which spares 5,000 rounds of encoding and metadata
        // writing.
        fixtures::writeBitmap(first, fixtures::patchScene(64, 48), fixtures::BitmapFormat::jpeg, {});
        {
            auto image = Exiv2::ImageFactory::open(first.string());
            image->readMetadata();
            image->exifData()["Exif.Photo.DateTimeOriginal"] = "2026:03:05 10:00:00";
            image->writeMetadata();
        }
        const auto bytes = readBytes(first);
        std::filesystem::remove(first);
        // Must be the same text as the date written above, since the search finds the place to
        // patch by it.
        const std::string stamp = "2026:03:05 10:00:00";
        const auto at = std::search(bytes.begin(), bytes.end(), stamp.begin(), stamp.end());
        // Without a match the copy below would write past the end of the buffer.
        if (at == bytes.end()) throw std::runtime_error("no date in the template");
        for (int i = 0; i < photoCount; ++i) {
            auto copy = bytes;
            // Each field is zero-padded, so the result has the stamp's 19 characters and
            // overwrites it without moving any byte of the file. For i = 5 it is 2026:03:08
            // 17:35:05. The day is only ever 1, 8, 15 or 22, because i * 7 modulo 28 is a multiple
            // of 7.
            const std::string date = fmt::format("2026:03:{:02d} {:02d}:{:02d}:{:02d}", 1 + (i * 7) % 28, (i * 13) % 24,
                                                 (i * 31) % 60, i % 60);
            // The match is an iterator into bytes, so it is turned into an offset before it is
            // used on the copy.
            std::copy(date.begin(), date.end(), copy.begin() + (at - bytes.begin()));
            const auto photo = folder / fmt::format("IMG_{}.jpg", i);
            fixtures::writeFile(photo, copy);
            if (i % 3 == 0) {
                veldra::RecipeDocument document;
                // Only multiples of 3 come here, so i % 6 is either 0 or 3: 834 documents get
                // rating 0 and 833 get rating 3.
                document.annotations.rating = i % 6;
                std::ofstream(brenlo::SidecarStore::besidePhotoURL(photo)) << document.encoded();
            }
        }
        model = std::make_unique<LibraryModel>(brenlo::SidecarStore(storage.path(), [](const auto&) { return false; }),
                                               cache, std::make_shared<ImmediateClock>());
    }
};

Library& library() {
    // Built on the first call and shared by the benchmarks, which call library() ahead of their
    // timed loops, so writing the photos is not timed.
    static Library shared;
    return shared;
}

void ListFolder(benchmark::State& state) {
    auto& l = library();
    std::size_t count = 0;
    for (auto _ : state) count = LibraryModel::photoURLs(l.folder.path()).size();
    state.counters["photos"] = double(count);
}


void OpenToReady(benchmark::State& state) {
    auto& l = library();
    // The first open of the run meets cold caches; it is measured on its own.
    Stall first;
    first.measure([&] { QCoro::waitFor(l.model->openFolder(l.folder.path(), false)); });
    int batches = 0;
    const auto connection = QObject::connect(l.model.get(), &LibraryModel::assetsUpdated, [&] { ++batches; });
    Stall later;
    for (auto _ : state) {
        batches = 0;
        later.measure([&] { QCoro::waitFor(l.model->openFolder(l.folder.path(), false)); });
    }
    // The slot holds a reference to the local batches while the model lives on in the shared
    // library, so the connection has to end before this function returns.
    QObject::disconnect(connection);
    state.counters["batches"] = batches;
    state.counters["first_stall_ms"] = double(first.longestMs);
    state.counters["first_busy_ms"] = first.longestBusyMs;
    state.counters["longest_stall_ms"] = double(later.longestMs);
    state.counters["longest_busy_ms"] = later.longestBusyMs;
    state.counters["photos"] = double(l.model->assets().size());
}

void Sort(benchmark::State& state) {
    auto& l = library();
    // The folder is opened here only if no earlier benchmark did so, which lets this one run alone
    // under a name filter.
    if (l.model->assets().empty()) QCoro::waitFor(l.model->openFolder(l.folder.path(), false));
    const auto sort = LibrarySort(state.range(0));
    for (auto _ : state) l.model->setSort(sort);
    state.SetLabel(veldra::rawValue(sort));
}

void FilterByRatingAndType(benchmark::State& state) {
    auto& l = library();
    if (l.model->assets().empty()) QCoro::waitFor(l.model->openFolder(l.folder.path(), false));
    // Set ahead of the loop, so the timing covers visibleAssets() and not the change of filter.
    l.model->setFilter({3, std::nullopt, tessaly::PhotoFileType::jpeg});
    std::size_t visible = 0;
    for (auto _ : state) visible = l.model->visibleAssets().size();
    // The model is shared, so the filter must not stay behind for whatever runs next.
    l.model->setFilter({});
    state.counters["visible"] = double(visible);
}

} // namespace

BENCHMARK(ListFolder)->Unit(benchmark::kMillisecond);
// With a fixed count the benchmark library calls the function once, without trial runs to find an
// iteration count. Trial runs would repeat the separate first open with caches already warm.
BENCHMARK(OpenToReady)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Sort)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(FilterByRatingAndType)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // QCoro::waitFor turns a Qt event loop, which needs an application object, so this main stands
    // in for BENCHMARK_MAIN.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
