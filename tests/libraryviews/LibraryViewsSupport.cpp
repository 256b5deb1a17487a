/*
 * Opens a library model on a temporary folder of small placeholder files whose details come from
 * the test's map. The constructor returns after the folder has finished opening, so tests start
 * with a loaded library.
 */
#include "tests/libraryviews/LibraryViewsSupport.h"

#include <fstream>

#include <QThreadPool>
#include <qcoro/qcorotask.h>


namespace libraryviews_tests {

OpenLibrary::OpenLibrary(const std::map<std::string, Annotated>& photos)
    : clock(std::make_shared<platform::dispatch::ManualClock>()) {
    application();
    library = std::make_unique<vodaz::LibraryModel>(
        brenlo::SidecarStore(storage.path(), [](const std::filesystem::path&) { return false; }), cache, clock);
    for (const auto& [name, annotated] : photos) std::ofstream(folder / name) << "not decoded";
    // Has to be in place before the folder opens. The map is captured by value because the loader
    // outlives the constructor's argument; at() throws for a file the map does not name.
    library->setDetailLoading(
        [photos](const std::filesystem::path& url) {
            vodaz::PhotoAsset asset(url);
            const Annotated& annotated = photos.at(url.filename().string());
            asset.annotations = veldra::PhotoAnnotations(annotated.rating, annotated.flag, annotated.label);
            asset.isEdited = annotated.edited;
            return asset;
        },
        [] { return std::chrono::nanoseconds(0); });
    library->setSort(vodaz::LibrarySort::fileName);
    QCoro::waitFor(library->openFolder(folder.path(), false));
}

OpenLibrary::~OpenLibrary() {
    // Pool jobs finish first, then the events they may have posted are delivered, all while the
    // members still exist.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

} // namespace libraryviews_tests
