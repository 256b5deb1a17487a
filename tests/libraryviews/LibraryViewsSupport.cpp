#include "tests/libraryviews/LibraryViewsSupport.h"

#include <fstream>

#include <QDir>
#include <QWidget>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace libraryviews_tests {

namespace {

QApplication* app = nullptr;

// Deletes the application when the tests end: a static one would outlive Qt's own globals.
class ApplicationEnvironment : public testing::Environment {
public:
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone();
        delete app;
        app = nullptr;
    }
};
const auto* const environment = testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

QApplication& application() {
    static const fixtures::TemporaryFolder configuration;
    static int argc = 1;
    static char name[] = "libraryviews_tests";
    static char* argv[] = {name, nullptr};
    if (!app) {
        setenv("XDG_CONFIG_HOME", configuration.path().c_str(), 1);
        app = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName("Vodaz");
        QCoreApplication::setApplicationName("LibraryViewsTests");
    }
    return *app;
}

OpenLibrary::OpenLibrary(const std::map<std::string, Annotated>& photos)
    : clock(std::make_shared<platform::dispatch::ManualClock>()) {
    application();
    library = std::make_unique<vodaz::LibraryModel>(
        brenlo::SidecarStore(storage.path(), [](const std::filesystem::path&) { return false; }), cache, clock);
    for (const auto& [name, annotated] : photos) std::ofstream(folder / name) << "not decoded";
    library->setDetailLoading(
        [photos](const std::filesystem::path& url) {
            vodaz::PhotoAsset asset(url);
            const Annotated& annotated = photos.at(url.filename().string());
            asset.annotations = veldra::PhotoAnnotations(annotated.rating, annotated.flag, veldra::ColorLabel::none);
            return asset;
        },
        [] { return std::chrono::nanoseconds(0); });
    library->setSort(vodaz::LibrarySort::fileName);
    QCoro::waitFor(library->openFolder(folder.path(), false));
}

OpenLibrary::~OpenLibrary() {
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

void saveScreenshot(QWidget& widget, const QString& name) {
    const QString folder = QCoreApplication::applicationDirPath() + "/../screenshots";
    QDir().mkpath(folder);
    widget.grab().save(folder + "/" + name + ".png");
}

} // namespace libraryviews_tests
