// Scanning a card into the gallery: generated trees of 5,000 and 50,000 photo files (RAW + JPEG
// pairs, warm file cache) walked by the gallery's real scan. Reports the time to the final list
// and the main thread's time per published list (storing it, regrouping the days, pruning the
// selection); the aim is under 16 ms per publish at 5,000 files.

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <functional>
#include <memory>
#include <utility>

#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "tests/fixtures/Fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times the main thread's handling of each list the walk posts: the posted calls reach the
// application object, so their delivery is the main thread's whole share of a publish.
class TimingApplication final : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;

    // Counts a delivery only when it published; `published` tells.
    std::function<bool()> publishedSince;
    double publishSeconds = 0, longestPublish = 0;

    bool notify(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::MetaCall || !publishedSince) return QCoreApplication::notify(receiver, event);
        const auto start = Clock::now();
        const bool result = QCoreApplication::notify(receiver, event);
        if (publishedSince()) {
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            publishSeconds += seconds;
            longestPublish = std::max(longestPublish, seconds);
        }
        return result;
    }
};

TimingApplication* timing() { return static_cast<TimingApplication*>(QCoreApplication::instance()); }

// Folders of 250 pairs under DCIM; the files are empty, since only their names and dates count.
struct Card {
    fixtures::TemporaryFolder folder;

    explicit Card(int files) {
        for (int i = 0; i < files / 2; ++i) {
            const auto camera = folder / fmt::format("DCIM/{}CANON", 100 + i / 250);
            if (i % 250 == 0) std::filesystem::create_directories(camera);
            for (const char* extension : {"CR3", "JPG"})
                fixtures::writeFile(camera / fmt::format("IMG_{:05d}.{}", i, extension), {});
        }
    }
};

const Card& card(int files) {
    static std::map<int, std::unique_ptr<Card>> cards;
    auto& made = cards[files];
    if (!made) made = std::make_unique<Card>(files);
    return *made;
}

void ScanIntoGallery(benchmark::State& state) {
    const int files = int(state.range(0));
    const auto& tree = card(files);
    double publishes = 0, shots = 0;
    timing()->publishSeconds = timing()->longestPublish = 0;
    for (auto _ : state) {
        vodaz::DeviceGalleryModel gallery(
            tessaly::MediaVolume(tree.folder.path(), "CARD", true, true, false, true), std::nullopt);
        // The model prunes the selection once per published list.
        int published = 0, counted = 0;
        QObject::connect(&gallery, &vodaz::DeviceGalleryModel::selectionChanged, [&] { ++published; });
        timing()->publishedSince = [&] { return std::exchange(counted, published) != published; };
        const auto start = Clock::now();
        gallery.startScan();
        while (gallery.isScanning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        timing()->publishedSince = nullptr;
        publishes += published;
        shots = double(gallery.items().size());
    }
    state.counters["shots"] = shots;
    state.counters["publishes"] = publishes / double(state.iterations());
    state.counters["main_ms_per_publish"] = 1000 * timing()->publishSeconds / std::max(1.0, publishes);
    state.counters["main_ms_longest_publish"] = 1000 * timing()->longestPublish;
}
BENCHMARK(ScanIntoGallery)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    TimingApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
