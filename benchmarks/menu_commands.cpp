// The menu bar's command set over a library of 5,000 small JPEGs with 1,000 selected: one
// computation of the table, and one full rebuild of the menu bar from it (offscreen).

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/window/CommandMenuBar.h"
#include "VodazVivo/window/VodazCommands.h"
#include "tests/fixtures/Fixtures.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QApplication>
#include <QThreadPool>

#include <fstream>
#include <iterator>

namespace {

constexpr int photoCount = 5000;
// The selection is built from the file numbers 0 to 999, so this must not exceed photoCount or it
// would name files that don't exist.
constexpr int selectedCount = 1000;

// Destruction runs from the last member up: the commands go before the model they were made from,
// and the folder goes last.
struct Library {
    fixtures::TemporaryFolder folder;
    std::unique_ptr<vodaz::AppModel> model;
    std::unique_ptr<vodaz::VodazCommands> commands;

    Library() {
        const auto first = folder / "template.jpg";
        fixtures::writeBitmap(first, fixtures::patchScene(24, 16), fixtures::BitmapFormat::jpeg, {});
        std::ifstream stream(first, std::ios::binary);
        // All photos are copies of these bytes, so the picture is encoded once.
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(stream), {}};
        std::filesystem::remove(first);
        const auto photos = folder / "photos";
        std::filesystem::create_directories(photos);
        for (int i = 0; i < photoCount; ++i) fixtures::writeFile(photos / fmt::format("IMG_{}.jpg", i), bytes);
        model = std::make_unique<vodaz::AppModel>();
        // Waits for the open to finish, so the selection below is made in a library that has its
        // photos.
        QCoro::waitFor(model->library().openFolder(photos, false));
        std::set<std::filesystem::path> selection;
        for (int i = 0; i < selectedCount; ++i) selection.insert(photos / fmt::format("IMG_{}.jpg", i));
        model->library().setSelection(selection);
        commands = std::make_unique<vodaz::VodazCommands>(*model);
    }
};

// Made after the application and gone before it.
std::unique_ptr<Library> shared;

// Valid only between the make_unique and the reset in main; outside that span there is nothing to
// refer to.
Library& library() { return *shared; }

void ComputeTable(benchmark::State& state) {
    auto& shared = library();
    // The table object is made once, ahead of the loop, so an iteration times menus() alone.
    const vodaz::CommandTable table(*shared.commands, {});
    for (auto _ : state) benchmark::DoNotOptimize(table.menus());
}

void RebuildMenuBar(benchmark::State& state) {
    auto& shared = library();
    vodaz::CommandMenuBar bar(*shared.commands, {});
    for (auto _ : state) bar.refresh();
    // Objects passed to deleteLater() wait for an event loop, and this function runs none.
    // Whatever the refreshes left that way is deleted here, outside the timing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

BENCHMARK(ComputeTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RebuildMenuBar)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // Declared before the application, so the folder is removed after it. The variables are set
    // before Qt or the model can look up a path, which points lookups through them at this folder
    // and not the user's own.
    fixtures::TemporaryFolder home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName("VodazBenchmark");
    QCoreApplication::setApplicationName("MenuCommands");
    shared = std::make_unique<Library>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Left to static destruction, the library would outlive the QApplication, which is a local of
    // main.
    shared.reset();
    // Tasks still in the pool finish while the application and the temporary home exist.
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
