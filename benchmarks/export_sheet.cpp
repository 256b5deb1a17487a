// The export sheet model on a generated folder of 5,000 small JPEGs, the first 1,000 with edit
// documents holding a crop: adding the folder (listing and the protected-media probe), and the
// size estimate of 1,000 sources with a warm file cache and the real processor encoding its
// three samples. Each reports the longest main-thread stall while it runs; the estimate also
// the time from the end of its wait to the sizes being shown, and to the byte count.

#include "benchmarks/MainThreadStall.h"
#include "Tessaly/processing/PhotoProcessor.h"
#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "VodazVivo/export-sheet/ExportSheetModel.h"
#include "tests/fixtures/Fixtures.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <fstream>
#include <iterator>

namespace {

using benchmark_support::Stall;
using vodaz::ExportSheetModel;

constexpr int photoCount = 5000;
constexpr int editedCount = 1000;

// The estimate's wait ends at the next turn of the event loop: its 0.25 s is not measured.
class NextTurnClock final : public platform::dispatch::Clock {
public:
    Duration now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
    platform::dispatch::CancellationToken after(Duration, platform::dispatch::Task task) override {
        platform::dispatch::CancellationToken token;
        QTimer::singleShot(0, [token, task = std::move(task)] {
            if (!token.isCancelled()) task();
        });
        return token;
    }
};

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

struct Sources {
    fixtures::TemporaryFolder folder;
    fixtures::TemporaryFolder storage;
    std::vector<std::filesystem::path> edited;

    Sources() {
        const auto first = folder / "template.jpg";
        fixtures::writeBitmap(first, fixtures::patchScene(64, 48), fixtures::BitmapFormat::jpeg, {});
        const auto bytes = readBytes(first);
        std::filesystem::remove(first);
        veldra::RecipeDocument document;
        document.recipe.geometry.crop = {0.1, 0.1, 0.8, 0.8};
        const auto encoded = document.encoded();
        for (int i = 0; i < photoCount; ++i) {
            const auto photo = folder / fmt::format("IMG_{}.jpg", i);
            fixtures::writeFile(photo, bytes);
            if (i < editedCount) {
                std::ofstream(brenlo::SidecarStore::besidePhotoURL(photo)) << encoded;
                edited.push_back(photo);
            }
        }
    }

    brenlo::SidecarStore store() const {
        return brenlo::SidecarStore(storage.path(), [](const auto&) { return false; });
    }
};

Sources& sources() {
    static Sources shared;
    return shared;
}

void AddFolder(benchmark::State& state) {
    auto& s = sources();
    Stall stall;
    std::size_t added = 0;
    for (auto _ : state) {
        ExportSheetModel model({}, {}, tessaly::ExportLook::edits, std::make_shared<NextTurnClock>());
        stall.measure([&] { QCoro::waitFor(model.addSources({s.folder.path()})); });
        added = model.urls().size();
    }
    state.counters["photos"] = double(added);
    state.counters["longest_stall_ms"] = double(stall.longestMs);
    state.counters["longest_busy_ms"] = stall.longestBusyMs;
}

void EstimateWarm(benchmark::State& state) {
    auto& s = sources();
    const auto processor = std::make_shared<const tessaly::PhotoProcessor>(tessaly::makeApplicationPhotoProcessor());
    ExportSheetModel model(s.edited, {}, tessaly::ExportLook::edits, std::make_shared<NextTurnClock>());
    // Warms the file cache, the processor's caches and the thread pool.
    QCoro::waitFor(model.refreshEstimate(processor, s.store()));

    QElapsedTimer sinceStart;
    double sizesMs = 0;
    bool sizesShown = false;
    const auto connection = QObject::connect(&model, &ExportSheetModel::estimateChanged, [&] {
        if (!sizesShown && model.estimate() && !model.estimate()->totalBytes) {
            sizesShown = true;
            sizesMs = double(sinceStart.nsecsElapsed()) / 1e6;
        }
    });
    Stall stall;
    double worstSizesMs = 0;
    for (auto _ : state) {
        sizesShown = false;
        // A changed input, so the estimate is new each time.
        model.updateSettings([](tessaly::ExportSettings& settings) { settings.quality -= 0.001; });
        sinceStart.start();
        stall.measure([&] { QCoro::waitFor(model.refreshEstimate(processor, s.store())); });
        worstSizesMs = std::max(worstSizesMs, sizesMs);
    }
    QObject::disconnect(connection);
    if (!model.estimate() || !model.estimate()->totalBytes) state.SkipWithError("no byte count was estimated");
    state.counters["sources"] = double(model.estimate() ? model.estimate()->count : 0);
    state.counters["sizes_ms"] = worstSizesMs;
    state.counters["longest_stall_ms"] = double(stall.longestMs);
    state.counters["longest_busy_ms"] = stall.longestBusyMs;
}

} // namespace

BENCHMARK(AddFolder)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(EstimateWarm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
