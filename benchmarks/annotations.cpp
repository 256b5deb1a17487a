// Rating 1,000 photos that have no edit documents yet, in one change, on the main thread as the
// menus do it: every photo gets a new document written atomically, the open library shows each
// one, and one undo step is registered. The floors beside it are the same 1,000 documents
// written straight through the sidecar store, one save each and all in one batch.

#include "benchmarks/MainThreadBenchmark.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "platform/dispatch/MainExecutor.h"
#include "tests/fixtures/Fixtures.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QThreadPool>

#include <cstdlib>
#include <fstream>

namespace {

using Path = std::filesystem::path;

// Compares a rating change made through the application model with the bare cost of writing the
// same number of documents. The benchmarks share one photo folder and one model, and each
// iteration first deletes the documents with the timer paused, so that each write creates a new
// file. `main` calls home() before creating the Qt application, because that sets the environment,
// and model() after main-thread tasks are routed, because opening the folder waits on a coroutine.
constexpr int photoCount = 1000;

struct Home {
    fixtures::TemporaryFolder folder;
    std::vector<Path> photos;
    Home() {
        setenv("HOME", (folder / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        const auto library = folder / "photos";
        std::filesystem::create_directories(library);
        // One picture is encoded and the other 999 are file copies, which keeps the setup short.
        const auto first = library / "IMG_0000.jpg";
        fixtures::writeBitmap(first, fixtures::patchScene(24, 16), fixtures::BitmapFormat::jpeg, {});
        photos.push_back(first);
        for (int i = 1; i < photoCount; ++i) {
            photos.push_back(library / fmt::format("IMG_{:04}.jpg", i));
            std::filesystem::copy_file(first, photos.back());
        }
    }
    // Removing a file that does not exist is not an error, so this also works before the first
    // documents are written.
    void removeDocuments() const {
        for (const auto& photo : photos) std::filesystem::remove(brenlo::SidecarStore::besidePhotoURL(photo));
    }
};

Home& home() {
    static Home shared;
    return shared;
}

vodaz::AppModel& model() {
    // The model is held by a pointer that is never deleted, so no destructor runs for it after the
    // Qt application has gone.
    static auto* shared = [] {
        vodaz::AppModel::Services services;
        services.listVolumes = [] { return std::vector<tessaly::MediaVolume>{}; };
        auto* made = new vodaz::AppModel(services);
        QCoro::waitFor(made->library().openFolder(home().folder / "photos", false));
        return made;
    }();
    return *shared;
}

void RateWithoutDocuments(benchmark::State& state) {
    auto& app = model();
    platform::undo::UndoManager undo;
    app.setUndoManager(&undo);
    int rating = 0;
    for (auto _ : state) {
        state.PauseTiming();
        home().removeDocuments();
        // Cycles through 1 to 5: 0 gives 1, 4 gives 5 and 5 gives 1 again. The rating is therefore
        // never 0 and differs from the one before.
        rating = rating % 5 + 1;
        state.ResumeTiming();
        app.setRating(vodaz::AppModel::AnnotationChange::rating, home().photos, rating);
        state.PauseTiming();
        if (app.errorMessage()) state.SkipWithError(app.errorMessage()->toStdString().c_str());
        // Drops the step just registered, so that undo history does not build up from one
        // iteration to the next.
        undo.removeAllActions();
        state.ResumeTiming();
    }
    // The undo manager is local to this function, so the model must let go of it before returning.
    app.setUndoManager(nullptr);
    state.counters["photos"] = photoCount;
}

void WriteDocumentsOnly(benchmark::State& state) {
    const auto& store = model().sidecars();
    for (auto _ : state) {
        state.PauseTiming();
        home().removeDocuments();
        state.ResumeTiming();
        for (const auto& photo : home().photos) {
            // The source reference and the document are made inside the timed part here, whereas
            // WriteDocumentsTogether prepares them before its loop. The gap between the two is
            // thus not due to batching alone.
            const veldra::RecipeDocument document(store.sourceReference(photo), veldra::EditRecipe::neutral(),
                                                  veldra::PhotoAnnotations(3, veldra::PhotoFlag::none, veldra::ColorLabel::none));
            store.save(document, photo, true);
        }
    }
    state.counters["photos"] = photoCount;
}

void WriteDocumentsTogether(benchmark::State& state) {
    const auto& store = model().sidecars();
    std::vector<veldra::RecipeDocument> documents;
    std::vector<brenlo::SidecarStore::SaveRequest> requests;
    for (const auto& photo : home().photos)
        documents.emplace_back(store.sourceReference(photo), veldra::EditRecipe::neutral(),
                               veldra::PhotoAnnotations(3, veldra::PhotoFlag::none, veldra::ColorLabel::none));
    // The requests point into `documents`, so they are built in a second pass, once that vector
    // has stopped growing; a reallocation would leave the pointers dangling.
    for (std::size_t i = 0; i < documents.size(); ++i) requests.push_back({&documents[i], home().photos[i], true});
    for (auto _ : state) {
        state.PauseTiming();
        home().removeDocuments();
        state.ResumeTiming();
        // Each outcome carries its own error, so one failed document is noticed even when the
        // others were saved.
        for (const auto& outcome : store.save(requests))
            if (outcome.error) state.SkipWithError("a document was not saved");
    }
    state.counters["photos"] = photoCount;
}

} // namespace

// Real time is reported because waiting for the disk would not show up as CPU time. The count is
// fixed at 5, as each iteration handles 1,000 files.
BENCHMARK(RateWithoutDocuments)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(WriteDocumentsOnly)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(WriteDocumentsTogether)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv) {
    home();
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName("VodazBenchmark");
    QCoreApplication::setApplicationName("Annotations");
    main_thread_benchmark::runMainTasksOnEventLoop();
    // Opens the folder now, so that listing it falls outside the first benchmark.
    model();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
