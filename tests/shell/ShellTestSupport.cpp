/*
 * Sets up what the window tests stand on. A global environment, registered before main() runs,
 * creates the QApplication and binds the main executor to its event loop, so tasks for the main
 * thread arrive as queued calls. Around each test, WindowTest then clears the settings and points
 * HOME and the data folder into its own temporary folder. The teardown steps rely on their order:
 * work in flight is drained while the executor and the application still exist.
 */
#include "tests/shell/ShellTestSupport.h"

#include "tests/support/CoreApplication.h"

#include <QApplication>
#include <QSettings>

#include <cstdlib>

#include "platform/dispatch/MainExecutor.h"

namespace window_tests {

namespace {

// Deleted when the tests end: a static one would outlive Qt's own globals.
QApplication* app = nullptr;

class ApplicationEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // Static, so the folder outlasts the application that reads its settings from there.
        static const fixtures::TemporaryFolder configuration;
        setenv("XDG_CONFIG_HOME", configuration.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", configuration.path().c_str(), 1);
        // QApplication keeps references to argc and argv, so both must live as long as it does.
        static int argc = 1;
        static char name[] = "window_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        QApplication::setOrganizationName("VodazTests");
        QApplication::setApplicationName("WindowTests");
        platform::dispatch::MainExecutor::adoptCurrentThread();
        platform::dispatch::MainExecutor::bind([](platform::dispatch::Task task) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
        });
    }
    void TearDown() override {
        // Drains first, because the bound function posts to the application's instance; only after
        // that may the binding and the application go.
        settle();
        platform::dispatch::MainExecutor::bind({});
        delete app;
        app = nullptr;
    }
};

// GoogleTest takes ownership of the environment, so it isn't deleted here.
const auto* const environment = testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace

void settle() { test_support::drainPool(); }

void writePhoto(const Path& path) {
    fixtures::writeBitmap(path, fixtures::patchScene(24, 16), fixtures::BitmapFormat::jpeg, {});
}

void writePNG(const Path& path) {
    fixtures::writeBitmap(path, fixtures::patchScene(24, 16), fixtures::BitmapFormat::png8, {});
}

Path saveScreenshot(QWidget& widget, const std::string& name) {
    const Path folder = Path(QCoreApplication::applicationDirPath().toStdString()).parent_path() / "screenshots" / "window";
    std::filesystem::create_directories(folder);
    const Path file = folder / (name + ".png");
    // Lets pending layout requests settle first.
    QCoreApplication::processEvents();
    EXPECT_TRUE(widget.grab().save(QString::fromStdString(file.string())));
    return file;
}

void WindowTest::SetUp() {
    // Cleared here and again in TearDown(): the settings folder is shared by the whole run, unlike
    // HOME and the data folder.
    QSettings().clear();
    for (const char* name : {"home", "data", "photos"}) std::filesystem::create_directories(folder.path() / name);
    setenv("HOME", (folder.path() / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder.path() / "data").c_str(), 1);
    vodaz::AppModel::setExportDestinationUnavailable(false);
}

void WindowTest::TearDown() {
    clock->discardPending();
    settle();
    QSettings().clear();
}

std::unique_ptr<vodaz::AppModel> WindowTest::makeModel() {
    vodaz::AppModel::Services services;
    services.listVolumes = [] { return std::vector<tessaly::MediaVolume>{}; };
    services.clock = clock;
    return std::make_unique<vodaz::AppModel>(std::move(services));
}

} // namespace window_tests
