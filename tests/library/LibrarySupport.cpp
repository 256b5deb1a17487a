/*
 * Sets up the process and the files that the library tests run on. A ModelHarness first makes sure
 * that the application exists, then builds a model over its own storage folder, and on destruction
 * lets background work finish while the model is still alive.
 */
#include "tests/library/LibrarySupport.h"

#include <cstdlib>
#include <fstream>

#include <QCoreApplication>
#include <QThreadPool>
#include <exiv2/exiv2.hpp>

namespace library_tests {

void ensureApplication() {
    if (QCoreApplication::instance()) return;
    // Static, so the settings folder lasts as long as the process. The variable is set before the
    // application exists, so that no settings are looked up in the user's folder.
    static const fixtures::TemporaryFolder configuration;
    setenv("XDG_CONFIG_HOME", configuration.path().c_str(), 1);
    // Qt keeps references to argc and argv, so they must live as long as the application.
    static int argc = 1;
    static char name[] = "library_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: background work of the last test (a recent-folder update) may still
    // be running when the process exits.
    new QCoreApplication(argc, argv);
    QCoreApplication::setOrganizationName("Vodaz");
    QCoreApplication::setApplicationName("LibraryTests");
}

// Opening for writing truncates: a file that already exists is emptied.
void touch(const Path& path) { std::ofstream(path) << ""; }

void writePhoto(const Path& path, const std::optional<std::string>& captureDate) {
    fixtures::writeBitmap(path, fixtures::patchScene(16, 12), fixtures::BitmapFormat::jpeg, {});
    if (!captureDate) return;
    auto image = Exiv2::ImageFactory::open(path.string());
    // Loads what the file already holds, so that writing adds the date to it.
    image->readMetadata();
    image->exifData()["Exif.Photo.DateTimeOriginal"] = *captureDate;
    // A fixed offset keeps the capture time independent of the machine's time zone.
    image->exifData()["Exif.Photo.OffsetTimeOriginal"] = "+00:00";
    image->writeMetadata();
}

std::vector<std::string> names(const std::vector<vodaz::PhotoAsset>& assets) {
    std::vector<std::string> result;
    for (const auto& asset : assets) result.push_back(asset.url.filename().native());
    return result;
}

std::vector<std::string> names(const std::vector<Path>& urls) {
    std::vector<std::string> result;
    for (const auto& url : urls) result.push_back(url.filename().native());
    return result;
}

ModelHarness::ModelHarness() : clock(std::make_shared<platform::dispatch::ManualClock>()) {
    ensureApplication();
    model = std::make_unique<vodaz::LibraryModel>(
        brenlo::SidecarStore(storage.path(), [](const Path&) { return false; }), cache, clock);
}

ModelHarness::~ModelHarness() { settleBackgroundWork(); }

void settleBackgroundWork() {
    // The pool comes first: events processed before it is done would miss results posted later.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

// Runs the event loop until the coroutine has finished.
void ModelHarness::open(const Path& folder) { QCoro::waitFor(model->openFolder(folder, false)); }

} // namespace library_tests
