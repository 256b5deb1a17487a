// Copying 500 files (about 1 GB, 250 RAW + JPEG shots over five days) from a loop-mounted card
// image into day folders through the application model's batch runner, beside `cp -r` of the
// same folder followed by `sync`, in the same run. Each copy is timed until its files are on
// disk; the card's files are read once first, so both copies read from the page cache. The card
// is FAT where the kernel can mount it, else ext2. Needs root; prints why when it cannot run.

#include "benchmarks/MainThreadBenchmark.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/BatchController.h"
#include "platform/dispatch/MainExecutor.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/media/MediaSupport.h"
// The media suite's card image and program runner.
#include "tests/media/MediaSupport.cpp"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using Path = fs::path;

// One shot is 3 MiB + 1 MiB, so 250 shots make 1000 MiB, which has to fit on the 1400M card image
// made in main. Raise the image size along with these.
constexpr int shots = 250;
constexpr std::size_t rawBytes = 3 << 20;
constexpr std::size_t jpegBytes = 1 << 20;

// Random words are made 8 bytes at a time, so size must be a multiple of 8: otherwise the vector
// is shorter than the write that reads from it.
void writeRandom(const Path& path, std::size_t size, std::mt19937_64& random) {
    std::vector<std::uint64_t> words(size / sizeof(std::uint64_t));
    for (auto& word : words) word = random();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), std::streamsize(size));
}

// The fixed seed gives the same bytes on every run. Shot i is dated i % 5 days plus i seconds
// after the start, so shot 7 falls on day 2 and each day gets 50 shots. The folder must exist, as
// opening a stream creates no directories.
std::vector<tessaly::MediaItem> fillCard(const Path& folder) {
    std::mt19937_64 random(7);
    const auto start = tessaly::Date(std::chrono::seconds(1772700000));
    std::vector<tessaly::MediaItem> items;
    for (int i = 0; i < shots; ++i) {
        const auto date = start + std::chrono::hours(24 * (i % 5)) + std::chrono::seconds(i);
        tessaly::MediaItem item{fmt::format("IMG_{:04d}", i), {}};
        for (const auto& [extension, size] : {std::pair{"CR3", rawBytes}, std::pair{"JPG", jpegBytes}}) {
            const auto path = folder / fmt::format("IMG_{:04d}.{}", i, extension);
            writeRandom(path, size, random);
            // The extension is a C string here; without the std::string, == would compare pointers
            // rather than text.
            item.files.push_back(tessaly::MediaFile{path, std::string(extension) == "CR3", date, std::int64_t(size)});
        }
        items.push_back(std::move(item));
    }
    return items;
}

// The last read of a file comes up short and ends the loop, but its bytes have been read by then.
void readAll(const Path& folder) {
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        while (in.read(buffer.data(), std::streamsize(buffer.size()))) {
        }
    }
}

// The sync is inside the timed span, so data still waiting in the page cache counts. It flushes
// the whole system, so earlier writes must be synced before the call.
template <typename Copy>
double secondsOf(Copy copy) {
    QElapsedTimer timer;
    timer.start();
    copy();
    ::sync();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Syncing here keeps the cost of the removal out of the next timed copy.
void removeAndSync(const Path& folder) {
    fs::remove_all(folder);
    ::sync();
}

} // namespace

int main(int argc, char** argv) {
    fixtures::TemporaryFolder home;
    // Set before the application and the model exist, so that paths they derive from these
    // variables fall inside the temporary folder.
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    QCoreApplication application(argc, argv);
    main_thread_benchmark::runMainTasksOnEventLoop();

    media_tests::CardImage card(true, "1400M");
    if (!card.mounted()) {
        fmt::print("card_copy: no card image: {}\n", card.problem());
        // Exit code 0: a machine that cannot mount the card counts as skipped, not failed.
        return 0;
    }
    const auto camera = card.mountPoint() / "DCIM" / "100CANON";
    const auto items = fillCard(camera);
    ::sync();
    readAll(camera);
    fmt::print("card: {} image, {} files, {:.0f} MB\n", card.type(), shots * 2,
               double(shots * (rawBytes + jpegBytes)) / (1 << 20));

    vodaz::AppModel::Services services;
    services.listVolumes = [] { return std::vector<tessaly::MediaVolume>{}; };
    vodaz::AppModel model(std::move(services));

    std::vector<double> cp, ours;
    for (int round = 0; round < 2; ++round) {
        const auto byCp = home.path() / fmt::format("cp-{}", round);
        // The target must not exist yet: cp -r then makes it the copy itself, where an existing
        // folder would receive a 100CANON inside it.
        cp.push_back(secondsOf([&] {
            if (media_tests::run({"cp", "-r", camera.string(), byCp.string()}) != 0) fmt::print("cp failed\n");
        }));
        removeAndSync(byCp);

        const auto byModel = home.path() / fmt::format("model-{}", round);
        // The batch runs on after copyFromDevice returns, so the event loop is turned until its
        // task has finished; only then does secondsOf sync and stop the clock.
        ours.push_back(secondsOf([&] {
            model.copyFromDevice(items, byModel, true, false);
            while (!model.batch()->task().isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }));
        if (!model.batch()->failures().empty())
            fmt::print("copy failed: {}\n", model.batch()->failures().front().message.toStdString());
        if (model.batch()->outputs().size() != std::size_t(shots * 2)) fmt::print("copy missed files\n");
        removeAndSync(byModel);
        fmt::print("round {}: cp -r + sync {:.2f} s, copyFromDevice by date {:.2f} s\n", round + 1, cp.back(),
                   ours.back());
    }
    // The faster of the two rounds stands for each side, which dampens disturbance from other
    // load. Bests of 2.0 s for cp and 3.0 s for the model print a ratio of 1.50.
    const double bestCp = *std::min_element(cp.begin(), cp.end());
    const double bestOurs = *std::min_element(ours.begin(), ours.end());
    fmt::print("best: cp -r + sync {:.2f} s, copyFromDevice {:.2f} s, ratio {:.2f} (aim 1.5)\n", bestCp, bestOurs,
               bestOurs / bestCp);
    return 0;
}
