// The library grid's thumbnails: 512-pixel thumbnails of 200 generated 4000 x 3000 photos (half
// JPEG, half DNG with an embedded preview; every fifth edited), produced by the thumbnail loader
// with 8 requests in flight, first cold (empty cache, fresh loader) and then warm (every request
// answered by the cache), with the bytes the cache then holds.
//
//   thumbnails [--photos N]
//
// The photos are 20 distinct files, each linked under ten names, so the run needs about 300 MB
// of disk rather than 3 GB; every name is a photo of its own to the loader. LibRaw's
// dcraw_emu -h -w -T (half-size decode) on one of the DNGs is the yardstick. Each kind of photo
// is also timed alone, cold, with a loader of its own. Times are wall clock with the process's
// CPU time beside them.

#include "Brenlo/SidecarStore.h"
#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "VodazVivo/library/ThumbnailLoader.h"
#include "benchmarks/RenderBenchmark.h"
#include "tests/fixtures/Fixtures.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <cstring>
#include <iostream>

namespace {

namespace fs = std::filesystem;
using namespace render_benchmark;
using vodaz::ThumbnailLoader;

constexpr int width = 4000, height = 3000, distinct = 10, inFlight = 8, pixelSize = 512;

std::vector<fs::path> makePhotos(const fixtures::TemporaryFolder& folder, const brenlo::SidecarStore& sidecars, int count) {
    const fixtures::Picture picture = fixtures::patchScene(width, height);
    std::vector<fs::path> originals;
    for (int i = 0; i < distinct; ++i) {
        const fs::path jpeg = folder / ("original-" + std::to_string(i) + ".jpg");
        fixtures::BitmapOptions options;
        options.quality = 88 + i;
        fixtures::writeBitmap(jpeg, picture, fixtures::BitmapFormat::jpeg, options);
        originals.push_back(jpeg);

        fixtures::DNGOptions dng;
        dng.seed = unsigned(i + 1);
        dng.noise = 4;
        dng.previewLongEdge = 1024 + 64 * i;
        const fs::path raw = folder / ("original-" + std::to_string(i) + ".dng");
        fixtures::writeFile(raw, fixtures::makeDNG(picture, dng));
        originals.push_back(raw);
    }
    fs::create_directories(folder / "photos");
    std::vector<fs::path> photos;
    veldra::EditRecipe edit;
    edit.light.exposure = 0.4;
    edit.light.contrast = 15;
    edit.color.vibrance = 20;
    for (int i = 0; i < count; ++i) {
        const fs::path& original = originals[std::size_t(i) % originals.size()];
        const fs::path photo = folder / "photos" / ("IMG_" + std::to_string(1000 + i) + original.extension().string());
        fs::create_hard_link(original, photo);
        if (i % 5 == 4)
            sidecars.save(veldra::RecipeDocument(sidecars.sourceReference(photo), edit, {}), photo, true);
        photos.push_back(photo);
    }
    return photos;
}

// As the grid asks: a window of requests in flight, each awaited on the main thread.
QCoro::Task<int> loadAll(const ThumbnailLoader& loader, const std::vector<fs::path>& photos) {
    std::size_t next = 0;
    int produced = 0;
    auto worker = [&]() -> QCoro::Task<void> {
        while (next < photos.size()) {
            const fs::path& photo = photos[next++];
            // Named, not a temporary of the co_await: GCC 12 would destroy it twice.
            auto task = loader.thumbnail(photo, pixelSize);
            if (co_await task) ++produced;
        }
    };
    std::vector<QCoro::Task<void>> workers;
    for (int i = 0; i < inFlight; ++i) workers.push_back(worker());
    for (auto& task : workers) co_await task;
    co_return produced;
}

int run(int count) {
    fixtures::TemporaryFolder folder;
    const brenlo::SidecarStore sidecars(folder / "Sidecars", [](const fs::path&) { return false; });
    const auto photos = makePhotos(folder, sidecars, count);
    std::printf("%d photos of %d x %d (%d distinct files), %d edited, %d in flight, %d threads in the pool\n", count,
                width, height, 2 * distinct, count / 5, inFlight, QThreadPool::globalInstance()->maxThreadCount());

    if (auto program = yardstick()) {
        const fs::path dng = folder / "original-0.dng";
        fixtures::TemporaryFolder copies;
        const fs::path copy = copies / "yardstick.dng";
        fs::copy_file(dng, copy);
        runYardstick(*program, {"-h", "-w", "-T"}, copy); // warms the file cache
        printTiming("dcraw_emu -h -w -T (half size), one DNG", runYardstick(*program, {"-h", "-w", "-T"}, copy));
    } else {
        std::printf("dcraw_emu is not installed: no yardstick\n");
    }

    const auto kindOf = [&](const fs::path& photo) {
        const std::string type = photo.extension() == ".dng" ? "DNG" : "JPEG";
        return fs::exists(brenlo::SidecarStore::besidePhotoURL(photo)) ? "edited " + type : type;
    };
    for (const std::string kind : {"JPEG", "DNG", "edited JPEG", "edited DNG"}) {
        std::vector<fs::path> some;
        for (const auto& photo : photos)
            if (kindOf(photo) == kind) some.push_back(photo);
        ThumbnailLoader alone(tessaly::makeApplicationPhotoProcessor(), sidecars);
        int made = 0;
        const Timing t = timingOf([&] { made = QCoro::waitFor(loadAll(alone, some)); });
        char label[96], note[96];
        std::snprintf(label, sizeof label, "cold, %s alone: %zu thumbnails", kind.c_str(), some.size());
        std::snprintf(note, sizeof note, "%.1f ms of CPU each, %d made", 1000 * t.cpuSeconds / double(some.size()), made);
        printTiming(label, t, note);
    }

    ThumbnailLoader loader(tessaly::makeApplicationPhotoProcessor(), sidecars);
    int produced = 0;
    const Timing cold = timingOf([&] { produced = QCoro::waitFor(loadAll(loader, photos)); });
    char note[96];
    std::snprintf(note, sizeof note, "%d of %d made (aim 3 s)", produced, count);
    printTiming("cold: 200 thumbnails of 512 px", cold, note);

    Timing warm{1e30, 0};
    for (int round = 0; round < 5; ++round) {
        const Timing t = timingOf([&] { produced = QCoro::waitFor(loadAll(loader, photos)); });
        if (t.milliseconds < warm.milliseconds) warm = t;
    }
    std::snprintf(note, sizeof note, "%d of %d from the cache, best of 5 (aim 10 ms)", produced, count);
    printTiming("warm: the same requests again", warm, note);
    std::printf("cache: %zu entries, %.1f MB of pixels\n", loader.cache().count(), double(loader.cache().byteCount()) / 1e6);
    std::printf("peak memory of the whole run %.0f MB\n", peakMemoryMB());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        QCoreApplication application(argc, argv);
        int count = 200;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--photos") == 0 && i + 1 < argc) count = std::max(1, std::atoi(argv[++i]));
            else throw std::runtime_error(std::string("unknown argument ") + argv[i]);
        }
        return run(count);
    } catch (const std::exception& error) {
        std::cerr << "thumbnails: " << error.what() << "\n";
        return 1;
    }
}
